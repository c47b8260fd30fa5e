<?php
/*
 * PHP's Phar class on an archive of the host tests, for the PHP sides of the tests: an archive
 * PHP refuses ends the script with exit code 1 and PHP's reason on standard error.
 */
function open_phar(string $path): Phar
{
    try {
        return new Phar(realpath($path));
    } catch (Throwable $e) {
        fwrite(STDERR, "PHP refuses " . basename($path) . ": " . $e->getMessage() . "\n");
        exit(1);
    }
}
