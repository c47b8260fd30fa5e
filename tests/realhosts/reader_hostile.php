<?php
/*
 * Writes a PHAR whose entry names are taken as given, which PHP's Phar class would refuse or
 * normalise: "../x", "/abs/x" and the like. Each entry is stored, holds "hostile NAME\n", and
 * the archive has no signature.
 *
 *   php reader_hostile.php OUT.phar NAME...
 */
if ($argc < 3) {
    fwrite(STDERR, "usage: php reader_hostile.php OUT.phar NAME...\n");
    exit(2);
}
$names = array_slice($argv, 2);
$records = '';
$data = '';
foreach ($names as $name) {
    $content = "hostile $name\n";
    $records .= pack('V', strlen($name)) . $name
        . pack('VVVVVV', strlen($content), 1600000000, strlen($content), crc32($content), 0644, 0);
    $data .= $content;
}
$manifest = pack('V', count($names)) . "\x11\x10" . pack('VVV', 0, 0, 0) . $records;
file_put_contents($argv[1], "<?php __HALT_COMPILER(); ?>\r\n" . pack('V', strlen($manifest)) . $manifest . $data);
