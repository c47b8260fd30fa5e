<?php
/*
 * PHP's view of an archive the host wrote with compression:
 *
 *   php compress_check.php ARCHIVE FOLDER CLASS [NAME=CLASS ...]
 *
 * Every file below FOLDER must be an entry with the same content, read through PHP's stream
 * wrapper, and no other entry may exist. CLASS is gz, bz2 or none: with gz or bz2 every
 * entry that compresses well (PHP's own compressor saves a tenth) must be compressed in that
 * class and no entry in another; with none no entry may be compressed. The manifest's
 * global flags must mark exactly the classes the entries use, as PHP's own writer does.
 * NAME=CLASS gives one entry a class of its own.
 * Prints one line per problem and exits with 1 when there is any.
 */
require_once __DIR__ . '/open_phar.php';

[$self, $archive, $folder, $class] = $argv;
$bits = ['gz' => Phar::GZ, 'bz2' => Phar::BZ2, 'none' => 0];
$classOf = [];
foreach (array_slice($argv, 4) as $override) {
    [$name, $c] = explode('=', $override, 2);
    $classOf[$name] = $c;
}
$problems = [];

$phar = open_phar($archive);

$expected = [];
$root = realpath($folder);
foreach (new RecursiveIteratorIterator(new RecursiveDirectoryIterator($root, FilesystemIterator::SKIP_DOTS)) as $f) {
    if ($f->isFile()) $expected[substr($f->getPathname(), strlen($root) + 1)] = file_get_contents($f->getPathname());
}

$used = 0;
$prefix = 'phar://' . realpath($archive) . '/';
foreach (new RecursiveIteratorIterator($phar) as $entry) {
    $name = substr($entry->getPathname(), strlen($prefix));
    $content = file_get_contents($entry->getPathname());
    if (!array_key_exists($name, $expected)) {
        $problems[] = "$name: not in $folder";
        continue;
    }
    if ($content !== $expected[$name]) $problems[] = "$name: content differs";
    $gz = $entry->isCompressed(Phar::GZ);
    $bz2 = $entry->isCompressed(Phar::BZ2);
    $used |= ($gz ? 0x1000 : 0) | ($bz2 ? 0x2000 : 0);
    $c = $classOf[$name] ?? $class;
    $bit = $bits[$c];
    $size = strlen($expected[$name]);
    $worth = $bit == Phar::GZ ? strlen(gzdeflate($expected[$name])) < 0.9 * $size
           : ($bit == Phar::BZ2 ? strlen(bzcompress($expected[$name])) < 0.9 * $size : false);
    if ($bit == 0 && ($gz || $bz2)) $problems[] = "$name: compressed";
    if ($bit == Phar::GZ && $bz2) $problems[] = "$name: bzip2 instead of gzip";
    if ($bit == Phar::BZ2 && $gz) $problems[] = "$name: gzip instead of bzip2";
    if ($worth && !$entry->isCompressed($bit)) $problems[] = "$name: stored, not $c";
    unset($expected[$name]);
}
foreach ($expected as $name => $content) $problems[] = "$name: missing";

// The global flags follow the manifest length, behind the stub's end.
$bytes = file_get_contents($archive);
$end = strpos($bytes, '__HALT_COMPILER(); ?>') + 21;
if ($bytes[$end] == "\r") $end++;
if ($bytes[$end] == "\n") $end++;
$flags = unpack('V', substr($bytes, $end + 10, 4))[1];
if (($flags & 0xF000) != $used) $problems[] = sprintf("global flags %08x for classes %04x", $flags, $used);

foreach ($problems as $p) echo $p, "\n";
exit($problems ? 1 : 0);
