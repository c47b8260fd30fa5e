<?php
/*
 * PHP's side of the real-host tests of large archives: PHP makes the archives and trees the
 * host reads, and reads back what the host wrote.
 *
 *   php size_phar.php tree DIR COUNT
 *       COUNT files with paths of 40 to 60 bytes below DIR.
 *   php -d phar.readonly=0 size_phar.php build ARCHIVE DIR
 *       an archive of the files below DIR; prints the manifest length.
 *   php -d phar.readonly=0 size_phar.php same ARCHIVE DIR
 *       PHP reads every entry of ARCHIVE and finds the files below DIR, no more, no fewer.
 *   php -d phar.readonly=0 size_phar.php stub ARCHIVE SIZE
 *       one entry and a stub of SIZE bytes that ends in the terminator.
 *   php -d phar.readonly=0 size_phar.php stub-of ARCHIVE FILE
 *       PHP's stub of ARCHIVE starts with the bytes of FILE up to their terminator.
 *   php size_phar.php large ARCHIVE
 *       an unsigned archive whose data passes 4 GiB: 2.4 GB and 2.0 GB of zeros, written as
 *       holes, then a 23-byte entry.
 *   php -d phar.require_hash=0 size_phar.php read-all ARCHIVE
 *       PHP reads every entry (checking its CRC) and prints name, size and md5 of each.
 *
 * Exits with 1 and a reason when PHP refuses something or a check fails.
 */
require_once __DIR__ . '/open_phar.php';

if ($argc < 3) {
    fwrite(STDERR, "usage: php size_phar.php tree|build|same|stub|stub-of|large|read-all PATH ...\n");
    exit(2);
}
[$self, $mode, $path] = $argv;

function bail(string $why): void
{
    fwrite(STDERR, "$why\n");
    exit(1);
}

// Paths of 40 to 60 bytes, spread over 100 folders.
function entry_path(int $i): string
{
    $path = sprintf("dir%02d/file-%05d-", $i % 100, $i);
    return str_pad($path, 40 + $i % 21, "abcdefghij") . ".txt";
}

function entry_content(int $i): string
{
    return "entry $i\n";
}


switch ($mode) {
    case 'build':
        // From a folder: PHP adds entries one by one in quadratic time, a folder in one pass.
        @unlink($path);
        $phar = new Phar($path);
        $phar->buildFromDirectory(realpath($argv[3]));
        $stubLength = strlen($phar->getStub());
        unset($phar);
        echo unpack('V', file_get_contents($path, false, null, $stubLength, 4))[1], "\n";
        break;

    case 'tree':
        $count = (int)$argv[3];
        for ($i = 0; $i < $count; ++$i) {
            $file = "$path/" . entry_path($i);
            @mkdir(dirname($file), 0755, true);
            file_put_contents($file, entry_content($i));
        }
        break;

    case 'same':
        $dir = realpath($argv[3]);
        $want = [];
        $files = new RecursiveIteratorIterator(new RecursiveDirectoryIterator($dir, FilesystemIterator::SKIP_DOTS));
        foreach ($files as $file) {
            if ($file->isFile()) {
                $want[substr($file->getPathname(), strlen($dir) + 1)] = md5_file($file->getPathname());
            }
        }
        $phar = open_phar($path);
        $got = [];
        foreach (new RecursiveIteratorIterator($phar) as $entry) {
            $name = substr($entry->getPathname(), strlen('phar://' . realpath($path)) + 1);
            $got[$name] = md5(file_get_contents($entry->getPathname()));
        }
        ksort($want);
        ksort($got);
        if ($want !== $got) {
            bail(sprintf("PHP sees %d entries, the tree has %d files; first difference: %s", count($got),
                         count($want), json_encode(array_slice(array_diff_assoc($want, $got), 0, 3))));
        }
        echo count($got), " entries\n";
        break;

    case 'stub':
        $size = (int)$argv[3];
        @unlink($path);
        $phar = new Phar($path);
        $stub = "<?php echo 'big stub';\n";
        $stub .= "/*" . str_repeat("s", $size - strlen($stub) - strlen("*/__HALT_COMPILER();") - 2) . "*/";
        $phar->setStub($stub . "__HALT_COMPILER();");
        $phar->addFromString("a.txt", "after a big stub\n");
        break;

    case 'stub-of':
        $want = file_get_contents($argv[3]);
        $want = substr($want, 0, strpos($want, "__HALT_COMPILER();") + 18);
        $stub = open_phar($path)->getStub();
        if (strncmp($stub, $want, strlen($want)) !== 0) {
            bail("PHP's stub differs: " . strlen($stub) . " bytes, expected " . strlen($want) . " and more");
        }
        echo strlen($stub), " bytes\n";
        break;

    case 'large':
        $sizes = [2400000000, 2000000000];
        $tail = "the entry past 4 GiB.\n\n";
        $crcs = [];
        $zeros = str_repeat("\0", 1 << 20);
        foreach ($sizes as $size) {
            $h = hash_init('crc32b');
            for ($left = $size; $left > 0; $left -= strlen($zeros)) {
                hash_update($h, $left >= strlen($zeros) ? $zeros : substr($zeros, 0, $left));
            }
            $crcs[] = hexdec(hash_final($h));
        }
        $entries = [["first.bin", $sizes[0], $crcs[0]], ["second.bin", $sizes[1], $crcs[1]],
                    ["tail.txt", strlen($tail), crc32($tail)]];
        $manifest = pack('V', 3) . "\x11\x10" . pack('V', 0) . pack('V', 0) . pack('V', 0);
        foreach ($entries as [$name, $size, $crc]) {
            $manifest .= pack('V', strlen($name)) . $name . pack('VVVVVV', $size, 1600000000, $size, $crc, 0644, 0);
        }
        $f = fopen($path, 'wb');
        fwrite($f, "<?php __HALT_COMPILER(); ?>\r\n" . pack('V', strlen($manifest)) . $manifest);
        fseek($f, $sizes[0] + $sizes[1], SEEK_CUR);
        fwrite($f, $tail);
        fclose($f);
        break;

    case 'read-all':
        $phar = open_phar($path);
        foreach (new RecursiveIteratorIterator($phar) as $entry) {
            $in = fopen($entry->getPathname(), 'rb');
            if ($in === false) {
                bail("PHP cannot read " . $entry->getFilename());
            }
            $h = hash_init('md5');
            $n = 0;
            while (!feof($in)) {
                $chunk = fread($in, 1 << 20);
                if ($chunk === false) {
                    bail("PHP cannot read " . $entry->getFilename());
                }
                hash_update($h, $chunk);
                $n += strlen($chunk);
            }
            fclose($in);
            echo $entry->getFilename(), "\t", $n, "\t", hash_final($h), "\n";
        }
        break;

    default:
        bail("unknown mode $mode");
}
