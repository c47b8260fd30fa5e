<?php
/*
 * PHP's side of the host tests of names, modes and folders: PHP reads what the host wrote
 * through our plug-in, and makes the archives the host then reads.
 *
 *   php -d phar.readonly=0 entries-phar.php list ARCHIVE
 *       one line per folder ("d", name) and per file ("f", name, size, md5 of the content),
 *       sorted; a folder is listed whether it has an entry of its own or not.
 *   php -d phar.readonly=0 entries-phar.php entries ARCHIVE
 *       the manifest's own entries: name, "dir" or "file", octal permissions.
 *   php -d phar.readonly=0 entries-phar.php extract ARCHIVE FOLDER
 *       PHP's extractTo into FOLDER.
 *   php -d phar.readonly=0 entries-phar.php make ARCHIVE NAME=CONTENT|NAME/ [PERMS] ...
 *       an archive with these files (and, for a NAME ending in "/", empty folders made with
 *       addEmptyDir), each with the octal permissions that follow it when given.
 *   php entries-phar.php latin1 ARCHIVE
 *       an unsigned archive, written byte by byte, whose one entry has the Windows-1252
 *       name "caf\xE9.txt" (PHP itself refuses to make such a name).
 *   php entries-phar.php unknown ARCHIVE
 *       an unsigned archive with "packed.bin", whose compression flags (0x3000) no reader
 *       knows, and a stored "plain.txt".
 */
require_once __DIR__ . '/open_phar.php';

// An unsigned archive of raw entries: [name, content, flags].
function raw_phar(string $path, array $entries): void
{
    $records = '';
    $data = '';
    foreach ($entries as [$name, $content, $flags]) {
        $records .= pack('V', strlen($name)) . $name
            . pack('VVVVVV', strlen($content), 1600000000, strlen($content), crc32($content), $flags, 0);
        $data .= $content;
    }
    $manifest = pack('V', count($entries)) . "\x11\x00" . pack('V', 0) . pack('V', 0) . pack('V', 0) . $records;
    file_put_contents($path, "<?php __HALT_COMPILER(); ?>\r\n" . pack('V', strlen($manifest)) . $manifest . $data);
}

[$self, $mode, $path] = $argv + [null, null, null];


switch ($mode) {
case 'list':
    $phar = open_phar($path);
    $root = 'phar://' . realpath($path) . '/';
    $lines = [];
    $all = new RecursiveIteratorIterator($phar, RecursiveIteratorIterator::SELF_FIRST);
    foreach ($all as $entry) {
        $name = substr($entry->getPathname(), strlen($root));
        if ($entry->isDir()) {
            $lines[] = "d\t$name";
            continue;
        }
        $content = file_get_contents($entry->getPathname());
        if ($content === false) {
            echo "PHP cannot read $name\n";
            exit(1);
        }
        $lines[] = sprintf("f\t%s\t%d\t%s", $name, strlen($content), md5($content));
    }
    sort($lines, SORT_STRING);
    foreach ($lines as $l) echo $l, "\n";
    break;

case 'entries':
    // Straight from the manifest: a directory entry is a name ending in "/".
    $lines = [];
    foreach (manifest_records($path) as $r) {
        $name = $r['name'];
        $lines[] = sprintf("%s\t%s\t%o", rtrim($name, '/'), substr($name, -1) === '/' ? 'dir' : 'file',
                           $r['flags'] & 0777);
    }
    sort($lines, SORT_STRING);
    foreach ($lines as $l) echo $l, "\n";
    break;

case 'extract':
    open_phar($path)->extractTo($argv[3], null, true);
    break;

case 'make':
    @unlink($path);
    $phar = new Phar($path);
    $last = null;
    foreach (array_slice($argv, 3) as $arg) {
        if ($last !== null && preg_match('/^[0-7]{3}$/', $arg)) {
            $phar[$last]->chmod(octdec($arg));
            continue;
        }
        if (substr($arg, -1) === '/') {
            $phar->addEmptyDir(rtrim($arg, '/'));
            $last = $arg;
            continue;
        }
        [$name, $content] = explode('=', $arg, 2);
        $phar->addFromString($name, $content);
        $last = $name;
    }
    break;

case 'latin1':
    raw_phar($path, [["caf\xE9.txt", "latin\n", 0644]]);
    break;

case 'unknown':
    raw_phar($path, [['packed.bin', "not really packed\n", 0x3000 | 0644], ['plain.txt', "plain\n", 0644]]);
    break;

default:
    fwrite(STDERR, "usage: php -d phar.readonly=0 entries-phar.php list|entries|extract|make|latin1|unknown ARCHIVE ...\n");
    exit(2);
}
