<?php
/*
 * PHP's side of the host tests that read metadata: an archive with metadata of its own and
 * of its entries, as PHP's Phar class writes it (serialize() text).
 *
 *   php -d phar.readonly=0 metadata_phar.php ARCHIVE
 *       the archive's metadata: an array of a string with a line end, a number and a
 *       string with a backslash; "latin.txt": a string with a Windows-1252 byte and a NUL;
 *       "big.txt": a string of 5000 bytes; "plain.txt": none.
 */
[$self, $path] = $argv;
@unlink($path);
$phar = new Phar($path);
$phar->setMetadata(['owner' => "ops\nteam", 'n' => 3, 'path' => 'a\\b']);
$phar['latin.txt'] = 'latin';
$phar['latin.txt']->setMetadata("caf\xE9 \x00 ok");
$phar['big.txt'] = 'big';
$phar['big.txt']->setMetadata(str_repeat('q', 5000));
$phar['plain.txt'] = 'plain';
