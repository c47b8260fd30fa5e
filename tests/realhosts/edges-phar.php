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
 *   php -d phar.readonly=0 edges-phar.php verdict FOLDER HEXNAME
 *       what PHP's writer makes of the name (given in hex): "as:STORED" when offsetSet,
 *       addFromString or addFile (else buildFromDirectory, of a file of that name where the
 *       file system can hold one) stores an entry that PHP reads back, lists and extracts;
 *       "unreachable" when PHP stores it but cannot reach it; "refused" when every way
 *       throws. Each try writes an archive of its own in FOLDER.
 *   php -d phar.readonly=0 edges-phar.php stub ARCHIVE STUB NAME=CONTENT ...
 *       an archive of these files with the stub STUB.
 *   php edges-phar.php tree ARCHIVE             every file PHP reads from the archive: name,
 *                                               md5 of the content, sorted
 */
require_once __DIR__ . '/open_phar.php';

// The names in the manifest of an archive, straight from its bytes.
function manifest_names(string $path): array
{
    return array_column(manifest_records($path), 'name');
}

// What one way of PHP's writer makes of a name: null when it throws, else [stored name,
// whether PHP reads it back through phar://, its iteration and extractTo].
function write_and_read(string $folder, string $how, string $name): ?array
{
    $n = md5("$how $name");
    $archive = "$folder/verdict-$n.phar";
    $source = "$folder/source-$n";
    @unlink($archive);
    try {
        $phar = new Phar($archive);
        $phar['keep.txt'] = 'keep';
        switch ($how) {
        case 'offsetSet': $phar[$name] = 'data'; break;
        case 'addFromString': $phar->addFromString($name, 'data'); break;
        case 'addFile':
            file_put_contents("$source.txt", 'data');
            $phar->addFile("$source.txt", $name);
            break;
        case 'buildFromDirectory':
            // Only where the file system keeps the path as it is given, but for a "./" in
            // front, which PHP's reading of a folder never stores.
            $rest = substr($name, 0, 2) === './' ? substr($name, 2) : null;
            if ($rest === null || $rest === '' || preg_match('#(^|/)\.{0,2}(/|$)#', $rest)) return null;
            $file = "$source/$name";
            if (!@mkdir(dirname($file), 0777, true) && !is_dir(dirname($file))) return null;
            if (substr($name, -1) === '/' || @file_put_contents($file, 'data') !== 4) return null;
            $phar->buildFromDirectory($source);
            break;
        }
        unset($phar);
    } catch (Throwable $e) {
        return null;
    }
    $stored = array_values(array_diff(manifest_names($archive), ['keep.txt']));
    if (count($stored) !== 1) return ['', false];
    $root = 'phar://' . realpath($archive) . '/';
    $read = @file_get_contents($root . $stored[0]) === 'data';
    $listed = false;
    try {
        $all = new RecursiveIteratorIterator(new Phar($archive), RecursiveIteratorIterator::SELF_FIRST);
        foreach ($all as $entry)
            $listed = $listed || substr($entry->getPathname(), strlen($root)) === $stored[0];
        (new Phar($archive))->extractTo("$folder/out-$n", null, true);
        $extracted = @file_get_contents("$folder/out-$n/" . $stored[0]) === 'data';
    } catch (Throwable $e) {
        $extracted = false;
    }
    return [$stored[0], $read && $listed && $extracted];
}

function name_verdict(string $folder, string $name): string
{
    $unreachable = false;
    foreach (['offsetSet', 'addFromString', 'addFile', 'buildFromDirectory'] as $how) {
        $result = write_and_read($folder, $how, $name);
        if ($result === null) continue;
        if ($result[1]) return 'as:' . $result[0];
        $unreachable = true;
    }
    return $unreachable ? 'unreachable' : 'refused';
}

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

case 'verdict':
    // A name PHP cannot iterate can make its iteration run away with memory.
    ini_set('memory_limit', '256M');
    echo name_verdict($path, hex2bin($argv[3])), "\n";
    break;

case 'stub':
    $phar = new Phar($path);
    foreach (array_slice($argv, 4) as $pair) {
        [$name, $content] = explode('=', $pair, 2);
        $phar[$name] = $content;
    }
    $phar->setStub($argv[3]);
    break;

case 'tree':
    $root = 'phar://' . realpath($path) . '/';
    $lines = [];
    foreach (new RecursiveIteratorIterator(open_phar($path)) as $entry) {
        $name = substr($entry->getPathname(), strlen($root));
        $lines[] = $name . "\t" . md5(file_get_contents($entry->getPathname()));
    }
    sort($lines, SORT_STRING);
    foreach ($lines as $l) echo $l, "\n";
    break;

default:
    fwrite(STDERR, "unknown mode $mode\n");
    exit(2);
}
