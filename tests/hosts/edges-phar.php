<?php
/*
 * PHP's side of the host tests at the edges of what a PHAR is: PHP makes the archives and
 * judges what the host left of them.
 *
 *   php -d phar.readonly=0 edges-phar.php containers FOLDER
 *       FOLDER/{zip,tar,gz,bz2}/app.phar: PHP's zip- and tar-based executables and its
 *       gzip- and bzip2-compressed whole archive, each holding x.txt ("outer x") and a
 *       stored vendor/tool.phar, a PHAR of its own whose x.txt is "inner x".
 *   php -d phar.readonly=0 edges-phar.php make ARCHIVE HASH NAME=CONTENT ...
 *       an archive of these files signed with HASH (md5, sha1, sha256, sha512).
 *   php edges-phar.php read ARCHIVE NAME        the entry's content as PHP reads it
 *   php edges-phar.php hash ARCHIVE             the signature's type, as "SHA-512"
 *   php edges-phar.php names ARCHIVE            the entries' names, sorted
 */
require_once __DIR__ . '/open_phar.php';

[$self, $mode, $path] = $argv + [null, null, null];
$hashes = ['md5' => Phar::MD5, 'sha1' => Phar::SHA1, 'sha256' => Phar::SHA256, 'sha512' => Phar::SHA512];

switch ($mode) {
case 'containers':
    @mkdir($path, 0777, true);
    $inner = new Phar("$path/tool.phar");
    $inner['x.txt'] = 'inner x';
    unset($inner);
    $outer = new Phar("$path/app.phar");
    $outer['x.txt'] = 'outer x';
    $outer->addFile("$path/tool.phar", 'vendor/tool.phar');
    $outer->setStub("<?php __HALT_COMPILER(); ?>\n");
    $made = [
        'zip' => $outer->convertToExecutable(Phar::ZIP, Phar::NONE, '.phar.zip')->getPath(),
        'tar' => $outer->convertToExecutable(Phar::TAR, Phar::NONE, '.phar.tar')->getPath(),
        'gz' => $outer->compress(Phar::GZ)->getPath(),
        'bz2' => $outer->compress(Phar::BZ2)->getPath(),
    ];
    foreach ($made as $kind => $file) {
        @mkdir("$path/$kind");
        copy($file, "$path/$kind/app.phar");
    }
    break;

case 'make':
    $phar = new Phar($path);
    foreach (array_slice($argv, 4) as $pair) {
        [$name, $content] = explode('=', $pair, 2);
        $phar[$name] = $content;
    }
    $phar->setSignatureAlgorithm($hashes[$argv[3]]);
    break;

case 'read':
    open_phar($path);
    $content = @file_get_contents('phar://' . realpath($path) . '/' . $argv[3]);
    if ($content === false) {
        fwrite(STDERR, "PHP cannot read {$argv[3]} from $path\n");
        exit(1);
    }
    echo $content;
    break;

case 'hash':
    echo open_phar($path)->getSignature()['hash_type'], "\n";
    break;

case 'names':
    $names = [];
    foreach (new RecursiveIteratorIterator(open_phar($path)) as $entry)
        $names[] = substr($entry->getPathname(), strlen('phar://' . realpath($path) . '/'));
    sort($names, SORT_STRING);
    foreach ($names as $name) echo $name, "\n";
    break;

default:
    fwrite(STDERR, "unknown mode $mode\n");
    exit(2);
}
