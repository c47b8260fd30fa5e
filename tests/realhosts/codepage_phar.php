<?php
/*
 * Archives of the code-page host test, and PHP's view of their names.
 *
 *   php codepage_phar.php pair ARCHIVE
 *       an unsigned archive, written byte by byte (PHP itself refuses to make such names),
 *       with the Latin-1 names "caf\xE9.txt" holding "e9\n" and "caf\xE8.txt" holding "e8\n".
 *   php codepage_phar.php names ARCHIVE
 *       the entry names as PHP lists them (scandir of phar://, which gives a name's bytes
 *       even where PHP's reader refuses the entry), in hex, one a line, sorted.
 */

function raw_phar(string $path, array $entries): void
{
    $records = '';
    $data = '';
    foreach ($entries as $name => $content) {
        $records .= pack('V', strlen($name)) . $name
            . pack('VVVVVV', strlen($content), 1600000000, strlen($content), crc32($content), 0644, 0);
        $data .= $content;
    }
    $manifest = pack('V', count($entries)) . "\x11\x00" . pack('V', 0) . pack('V', 0) . pack('V', 0) . $records;
    file_put_contents($path, "<?php __HALT_COMPILER(); ?>\r\n" . pack('V', strlen($manifest)) . $manifest . $data);
}

[$self, $mode, $path] = $argv + [null, null, null];

switch ($mode) {
case 'pair':
    raw_phar($path, ["caf\xE9.txt" => "e9\n", "caf\xE8.txt" => "e8\n"]);
    break;

case 'names':
    $list = @scandir('phar://' . realpath($path));
    if ($list === false) {
        fwrite(STDERR, 'PHP cannot list ' . basename($path) . "\n");
        exit(1);
    }
    $names = array_map('bin2hex', array_diff($list, ['.', '..']));
    sort($names);
    echo implode("\n", $names), "\n";
    break;

default:
    fwrite(STDERR, "usage: php codepage_phar.php pair|names ARCHIVE\n");
    exit(2);
}
