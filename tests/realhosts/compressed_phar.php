<?php
/*
 * PHP-made archives with compressed entries for the host tests, and PHP's own extraction.
 *
 *   php -d phar.readonly=0 compressed_phar.php make DIR
 *       Writes into DIR:
 *       gz.phar, bz2.phar  every file entry compressed with compressFiles (Phar::GZ, Phar::BZ2):
 *                          a 0-byte file, a multi-megabyte file, 300 files in 10 folders and
 *                          an empty folder, whose directory entry is then marked compressed
 *                          too (flag 0x1000 / 0x2000 set in its record, signature made again)
 *       mixed.phar         the same files, stored, GZ and BZ2 in turn (PharFileInfo::compress)
 *       damaged.phar       GZ and BZ2 entries, each damaged in one way after PHP wrote them
 *                          (the signature made again over the changed bytes), named for the
 *                          result the host must show: see damaged_entries() below
 *   php -d phar.readonly=0 compressed_phar.php extract PHAR DIR
 *       PHP's extractTo of the whole archive into DIR.
 *   php compressed_phar.php content ENTRY
 *       The bytes of damaged.phar's ENTRY as PHP wrote them (PHP refuses the damaged archive
 *       as a whole).
 */

function text_bytes(string $seed, int $size): string
{
    $out = '';
    $i = 0;
    while (strlen($out) < $size) {
        $out .= "$seed line " . $i . ' ' . substr(md5("$seed$i"), 0, 12 + $i % 20) . "\n";
        $i++;
    }
    return substr($out, 0, $size);
}

function add_files(Phar $phar): void
{
    $phar->addFromString('empty.txt', '');
    $phar->addFromString('big/text.log', text_bytes('big', 3 * 1024 * 1024 + 123));
    for ($d = 0; $d < 10; $d++) {
        for ($f = 0; $f < 30; $f++) {
            $phar->addFromString(sprintf('tree/d%02d/f%03d.txt', $d, $f),
                                 text_bytes("f$d-$f", 100 + 97 * $f));
        }
    }
    $phar->addEmptyDir('folder/empty');
}

// The manifest records: for each entry its name and the offsets of its fields in the file,
// and where its data starts.
function records(string $bytes): array
{
    $pos = strpos($bytes, '__HALT_COMPILER();') + 18;
    if (substr($bytes, $pos, 3) === ' ?>') {
        $pos += 3;
        if ($bytes[$pos] === "\r") {
            $pos++;
        }
        if ($bytes[$pos] === "\n") {
            $pos++;
        }
    }
    $u32 = fn($at) => unpack('V', $bytes, $at)[1];
    $manifestLength = $u32($pos);
    $dataAt = $pos + 4 + $manifestLength;
    $count = $u32($pos + 4);
    $p = $pos + 4 + 10;
    $p += 4 + $u32($p);  // alias
    $p += 4 + $u32($p);  // metadata
    $records = [];
    for ($i = 0; $i < $count; $i++) {
        $nameLength = $u32($p);
        $name = substr($bytes, $p + 4, $nameLength);
        $at = $p + 4 + $nameLength;
        $records[$name] = ['size' => $at, 'packed' => $at + 8, 'crc' => $at + 12,
                           'flags' => $at + 16, 'data' => $dataAt,
                           'packedSize' => $u32($at + 8)];
        $dataAt += $u32($at + 8);
        $p = $at + 20;
        $p += 4 + $u32($p);  // metadata
    }
    return $records;
}

function put_u32(string &$bytes, int $at, int $value): void
{
    $bytes = substr_replace($bytes, pack('V', $value), $at, 4);
}

// Makes the SHA-256 trailer again over the changed bytes.
function resign(string $bytes): string
{
    $body = substr($bytes, 0, strlen($bytes) - 8 - 32);
    return $body . hash('sha256', $body, true) . pack('V', 3) . 'GBMB';
}

function make_archive(string $path, callable $fill): void
{
    @unlink($path);
    $phar = new Phar($path);
    $phar->startBuffering();
    $fill($phar);
    $phar->setSignatureAlgorithm(Phar::SHA256);
    $phar->stopBuffering();
    unset($phar);
}

function mark_directory_compressed(string $path, int $flag): void
{
    $bytes = file_get_contents($path);
    $r = records($bytes)['folder/empty/'];
    $flags = unpack('V', $bytes, $r['flags'])[1];
    put_u32($bytes, $r['flags'], $flags | $flag);
    file_put_contents($path, resign($bytes));
}

// name => how the entry's bytes are changed; the name says what the host must report.
function damaged_entries(): array
{
    return [
        'ok.txt' => null,
        'data_error_changed_byte.txt' => 'first byte',
        'data_error_size_smaller.txt' => 'size smaller',
        'unexpected_end_size_larger.txt' => 'size larger',
        'unexpected_end_truncated.txt' => 'truncated',
        'unsupported_method_unknown_flag.txt' => 'unknown flag',
        'crc_failed.txt' => 'crc',
    ];
}

function make_damaged(string $path): void
{
    $names = [];
    make_archive($path, function (Phar $phar) use (&$names) {
        foreach (damaged_entries() as $name => $damage) {
            foreach (['gz' => Phar::GZ, 'bz2' => Phar::BZ2] as $kind => $method) {
                $entry = "$kind/$name";
                $phar->addFromString($entry, text_bytes($entry, 50000));
                $phar[$entry]->compress($method);
                $names[$entry] = $damage;
            }
        }
    });
    $bytes = file_get_contents($path);
    // Truncation shortens the data region; the later entries' data moves with it.
    $cut = [];
    foreach (records($bytes) as $entry => $r) {
        switch ($names[$entry]) {
            case 'first byte':
                $bytes[$r['data']] = "\xFF";
                break;
            case 'size smaller':
                put_u32($bytes, $r['size'], 1000);
                break;
            case 'size larger':
                put_u32($bytes, $r['size'], 50001);
                break;
            case 'unknown flag':
                $flags = unpack('V', $bytes, $r['flags'])[1];
                put_u32($bytes, $r['flags'], ($flags & ~0xF000) | 0x3000);
                break;
            case 'crc':
                $crc = unpack('V', $bytes, $r['crc'])[1];
                put_u32($bytes, $r['crc'], $crc ^ 0x10);
                break;
            case 'truncated':
                put_u32($bytes, $r['packed'], intdiv($r['packedSize'], 2));
                $cut[] = [$r['data'] + intdiv($r['packedSize'], 2),
                          $r['packedSize'] - intdiv($r['packedSize'], 2)];
                break;
        }
    }
    foreach (array_reverse($cut) as [$at, $length]) {
        $bytes = substr_replace($bytes, '', $at, $length);
    }
    file_put_contents($path, resign($bytes));
}

$mode = $argv[1] ?? '';
if ($mode === 'make' && $argc === 3) {
    $dir = $argv[2];
    @mkdir($dir, 0777, true);
    foreach (['gz' => [Phar::GZ, 0x1000], 'bz2' => [Phar::BZ2, 0x2000]] as $name => [$method, $flag]) {
        make_archive("$dir/$name.phar", function (Phar $phar) use ($method) {
            add_files($phar);
            $phar->compressFiles($method);
        });
        mark_directory_compressed("$dir/$name.phar", $flag);
    }
    make_archive("$dir/mixed.phar", function (Phar $phar) {
        add_files($phar);
        $i = 0;
        foreach (new RecursiveIteratorIterator($phar) as $file) {
            $method = [null, Phar::GZ, Phar::BZ2][$i++ % 3];
            if ($method !== null) {
                $file->compress($method);
            }
        }
    });
    make_damaged("$dir/damaged.phar");
    exit(0);
}
if ($mode === 'extract' && $argc === 4) {
    $phar = new Phar($argv[2]);
    $phar->extractTo($argv[3], null, true);
    exit(0);
}
if ($mode === 'content' && $argc === 3) {
    echo text_bytes($argv[2], 50000);
    exit(0);
}
fwrite(STDERR, "usage: php -d phar.readonly=0 compressed_phar.php make DIR | extract PHAR DIR | content ENTRY\n");
exit(2);
