<?php
// PHP's own way of doing what the benchmarks time in 7-Zip:
//   php php_ops.php list FILE.phar      open (verifying the signature) and list every entry
//   php php_ops.php test FILE.phar      read every entry (PHP checks each CRC on reading)
//   php php_ops.php extract FILE.phar DIR
[$op, $file] = [$argv[1], $argv[2]];
$phar = new Phar($file);
$entries = new RecursiveIteratorIterator($phar);
switch ($op) {
    case 'list':
        $n = 0;
        foreach ($entries as $entry) {
            $n += $entry->getSize() >= 0;
        }
        break;
    case 'test':
        foreach ($entries as $entry) {
            $in = fopen($entry->getPathname(), 'rb');
            while (!feof($in)) {
                fread($in, 1 << 20);
            }
            fclose($in);
        }
        break;
    case 'extract':
        $phar->extractTo($argv[3], null, true);
        break;
}
