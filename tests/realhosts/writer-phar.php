<?php
/*
 * PHP's side of the real-host writer tests: PHP reads what the host wrote through our
 * plug-in, and makes the archives the host then updates.
 *
 *   php -d phar.readonly=0 writer-phar.php list ARCHIVE
 *       one line per file: name, size, md5 of the content, octal permissions, mtime,
 *       compression; sorted by name. Every content is read through PHP's stream wrapper.
 *   php -d phar.readonly=0 writer-phar.php dir FOLDER [PERMS]
 *       the same lines for the files below FOLDER, with PERMS (octal) instead of their own
 *       permissions when given.
 *   php -d phar.readonly=0 writer-phar.php signature ARCHIVE
 *       PHP's name of the signature type, then the alias and the metadata as PHP reads them.
 *   php -d phar.readonly=0 writer-phar.php make ARCHIVE
 *       an archive with stored, gzip and bzip2 entries, archive and entry metadata and an alias.
 *
 * An archive PHP refuses prints the reason and exits with 1.
 */
require_once __DIR__ . '/open_phar.php';

if ($argc < 3) {
    fwrite(STDERR, "usage: php -d phar.readonly=0 writer-phar.php list|dir|signature|make PATH\n");
    exit(2);
}
[$self, $mode, $path] = $argv;

function line(string $name, string $content, int $perms, int $mtime, string $compression): string
{
    return sprintf("%s\t%d\t%s\t%o\t%d\t%s", $name, strlen($content), md5($content), $perms,
                   $mtime, $compression);
}


switch ($mode) {
case 'list':
    $phar = open_phar($path);
    $lines = [];
    $root = 'phar://' . realpath($path) . '/';
    foreach (new RecursiveIteratorIterator($phar) as $entry) {
        $name = substr($entry->getPathname(), strlen($root));
        $content = file_get_contents($entry->getPathname());
        if ($content === false) {
            echo "PHP cannot read $name\n";
            exit(1);
        }
        $compression = $entry->isCompressed(Phar::GZ) ? 'gz' : ($entry->isCompressed(Phar::BZ2) ? 'bz2' : 'none');
        $lines[] = line($name, $content, $entry->getPerms() & 0777, $entry->getMTime(), $compression);
    }
    sort($lines, SORT_STRING);
    foreach ($lines as $l) echo $l, "\n";
    break;

case 'dir':
    $perms = isset($argv[3]) ? octdec($argv[3]) : null;
    $base = rtrim(realpath($path), '/') . '/';
    $lines = [];
    $files = new RecursiveIteratorIterator(new RecursiveDirectoryIterator($base, FilesystemIterator::SKIP_DOTS));
    foreach ($files as $file) {
        if (!$file->isFile()) continue;
        $name = substr($file->getPathname(), strlen($base));
        $lines[] = line($name, file_get_contents($file->getPathname()),
                        $perms ?? (fileperms($file->getPathname()) & 0777), filemtime($file->getPathname()), 'none');
    }
    sort($lines, SORT_STRING);
    foreach ($lines as $l) echo $l, "\n";
    break;

case 'signature':
    $phar = open_phar($path);
    $signature = $phar->getSignature();
    echo $signature === false ? 'none' : $signature['hash_type'], "\n";
    echo 'alias ', $phar->getAlias() === realpath($path) ? '-' : $phar->getAlias(), "\n";
    echo 'metadata ', $phar->hasMetadata() ? json_encode($phar->getMetadata()) : '-', "\n";
    break;

case 'make':
    @unlink($path);
    $phar = new Phar($path, 0, 'orig.phar');
    $phar->addFromString('s/plain.txt', "stored by PHP\n");
    $phar->addFromString('s/meta.txt', "with metadata\n");
    $phar['s/meta.txt']->setMetadata(['entry' => 1]);
    $phar->addFromString('s/replace.txt', "old content\n");
    $phar->addFromString('z/gz.txt', str_repeat("gzip me ", 200));
    $phar->addFromString('z/bz.txt', str_repeat("bzip2 me ", 200));
    $phar['z/gz.txt']->compress(Phar::GZ);
    $phar['z/bz.txt']->compress(Phar::BZ2);
    $phar->setMetadata(['made' => 'by PHP']);
    break;

default:
    fwrite(STDERR, "unknown mode $mode\n");
    exit(2);
}
