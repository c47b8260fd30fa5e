<?php
/*
 * PHP's side of the README's examples: archives made for them, and PHP's view of what the
 * host wrote.
 *   php -d phar.readonly=0 readme_phar.php make app|zip|cut|damaged ARCHIVE
 *       app: entries index.php and lib.php, SHA-256; zip: the same converted to a zip;
 *       cut: app cut short in its entry data; damaged: app with a byte of lib.php changed;
 *       sigcut: app without the last 4 bytes of its signature's trailer;
 *       openssl: app signed with OPENSSL_SHA256 by the private key app.key beside it.
 *   php readme_phar.php sig ARCHIVE            the signature's type as PHP names it
 *   php readme_phar.php alias ARCHIVE          the alias
 *   php readme_phar.php perms ARCHIVE ENTRY    the entry's permission bits in octal
 *   php readme_phar.php compressed ARCHIVE ENTRY   GZ, BZ2 or none
 *   php readme_phar.php stub ARCHIVE           the stub, line ends written as \r and \n
 *   php readme_phar.php names ARCHIVE          the entries, one a line
 */
[$script, $command, $a, $b] = $argv + [null, null, null, null];

function app_phar(string $path, ?string $key = null): void
{
    @unlink($path);
    $phar = new Phar($path);
    $phar->startBuffering();
    $phar['index.php'] = "<?php require 'lib.php';\n";
    $phar['lib.php'] = "<?php echo 'lib';\n";
    if ($key === null) $phar->setSignatureAlgorithm(Phar::SHA256);
    else $phar->setSignatureAlgorithm(Phar::OPENSSL_SHA256, $key);
    $phar->stopBuffering();
}

switch ($command) {
    case 'make':
        $path = $b;
        if ($a === 'zip') {
            app_phar("$path.tmp.phar");
            (new Phar("$path.tmp.phar"))->convertToExecutable(Phar::ZIP, Phar::NONE, '.zip.phar');
            rename(preg_replace('/\.tmp\.phar$/', '.tmp.zip.phar', "$path.tmp.phar"), $path);
            unlink("$path.tmp.phar");
            break;
        }
        app_phar($path, $a === 'openssl' ? file_get_contents(dirname($path) . '/app.key') : null);
        if ($a === 'openssl') break;
        $bytes = file_get_contents($path);
        $at = strpos($bytes, "<?php echo 'lib';");
        if ($a === 'cut') file_put_contents($path, substr($bytes, 0, $at + 5));
        if ($a === 'sigcut') file_put_contents($path, substr($bytes, 0, -4));
        if ($a === 'damaged') { $bytes[$at + 6] = 'X'; file_put_contents($path, $bytes); }
        break;
    case 'sig':
        echo (new Phar($a))->getSignature()['hash_type'], "\n";
        break;
    case 'alias':
        echo (new Phar($a))->getAlias(), "\n";
        break;
    case 'perms':
        printf("%o\n", (new Phar($a))[$b]->getPerms() & 0777);
        break;
    case 'compressed':
        $entry = (new Phar($a))[$b];
        echo $entry->isCompressed(Phar::GZ) ? 'GZ' : ($entry->isCompressed(Phar::BZ2) ? 'BZ2' : 'none'), "\n";
        break;
    case 'stub':
        echo addcslashes((new Phar($a))->getStub(), "\r\n"), "\n";
        break;
    case 'names':
        $phar = new Phar($a);
        foreach (new RecursiveIteratorIterator($phar) as $file)
            echo substr($file->getPathname(), strlen("phar://" . realpath($a)) + 1), "\n";
        break;
    default:
        fwrite(STDERR, "unknown command $command\n");
        exit(2);
}
