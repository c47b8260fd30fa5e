<?php
/*
 * PHP's side of the host tests of updates, standard input and times: PHP makes the archives
 * the host updates and reads back what the host wrote through our plug-in.
 *
 *   php -d phar.readonly=0 updates-phar.php make ARCHIVE ARCHIVE_META [NAME CONTENT PERMS META]...
 *       an archive made with PHP's Phar class; each entry with its octal permissions and its
 *       metadata, a PHP value in JSON ("-" for none, as for the archive's ARCHIVE_META).
 *   php updates-phar.php show ARCHIVE
 *       the archive's metadata as JSON, then one line per entry, sorted: name, md5 of the
 *       content, octal permissions, modification time as PHP reads it, metadata as JSON.
 *   php updates-phar.php read ARCHIVE NAME
 *       the content of one entry, as PHP reads it.
 */
require_once __DIR__ . '/open_phar.php';

[$self, $mode, $path] = $argv + [null, null, null];

switch ($mode) {
case 'make':
    @unlink($path);
    $phar = new Phar($path);
    if ($argv[3] !== '-') $phar->setMetadata(json_decode($argv[3], true));
    foreach (array_chunk(array_slice($argv, 4), 4) as [$name, $content, $perms, $meta]) {
        $phar->addFromString($name, $content);
        $phar[$name]->chmod(octdec($perms));
        if ($meta !== '-') $phar[$name]->setMetadata(json_decode($meta, true));
    }
    break;

case 'show':
    $phar = open_phar($path);
    echo 'archive', "\t", json_encode($phar->getMetadata()), "\n";
    $lines = [];
    foreach (new RecursiveIteratorIterator($phar) as $entry) {
        $content = file_get_contents($entry->getPathname());
        if ($content === false) {
            echo "PHP cannot read ", $entry->getFilename(), "\n";
            exit(1);
        }
        $lines[] = sprintf("%s\t%s\t%o\t%d\t%s", $entry->getFilename(), md5($content),
                           $entry->getPerms() & 0777, $entry->getMTime(),
                           json_encode($entry->getMetadata()));
    }
    sort($lines, SORT_STRING);
    foreach ($lines as $l) echo $l, "\n";
    break;

case 'read':
    open_phar($path);
    $content = file_get_contents('phar://' . realpath($path) . '/' . $argv[3]);
    if ($content === false) exit(1);
    echo $content;
    break;

default:
    fwrite(STDERR, "usage: php -d phar.readonly=0 updates-phar.php make|show|read ARCHIVE ...\n");
    exit(2);
}
