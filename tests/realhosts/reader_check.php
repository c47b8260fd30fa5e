<?php
/*
 * Compares what a real 7-Zip host shows of a PHAR with PHP's own view of it (the JSON of
 * tests/fixtures/describe_phar.php).
 *
 *   php reader_check.php list DESCRIBE.json LIST.txt
 *       LIST.txt is the output of `7z l -slt` (times in UTC). Every entry PHP knows must be
 *       listed with its size, packed size, CRC, time, permissions, method and metadata flag,
 *       the stub as item 0, nothing else; and the archive's alias, metadata flag, API version
 *       and verified signature must match.
 *   php reader_check.php extracted DESCRIBE.json DIR
 *       DIR holds the output of `7z x`: every file with PHP's content, every folder as a
 *       folder, the stub as _STUB_.
 *   php reader_check.php archive LIST.txt KEY VALUE...
 *       Archive properties of the listing: each KEY must show VALUE ("-" for absent).
 *
 * Prints one line per problem and exits with 1 when there is any.
 */

function fail_with(array $problems): void
{
    foreach ($problems as $p) {
        fwrite(STDERR, "  $p\n");
    }
    exit($problems ? 1 : 0);
}

// The archive block and the item blocks of `7z l -slt`.
function parse_listing(string $file): array
{
    $lines = preg_split('/\r?\n/', file_get_contents($file));
    $archive = [];
    $items = [];
    $state = 'before';
    $current = null;
    foreach ($lines as $line) {
        if ($state === 'before') {
            if ($line === '--') {
                $state = 'archive';
            }
            continue;
        }
        if ($state === 'archive') {
            if ($line === '----------') {
                $state = 'items';
                continue;
            }
            if (preg_match('/^(.+?) = (.*)$/', $line, $m)) {
                $archive[$m[1]] = $m[2];
            } elseif (trim($line) !== '') {
                $archive[trim($line)] = true;  // "ERRORS:", "CRC Error" and the like
            }
            continue;
        }
        if (trim($line) === '') {
            if ($current !== null) {
                $items[] = $current;
            }
            $current = null;
            continue;
        }
        if (preg_match('/^(.+?) = ?(.*)$/', $line, $m)) {
            $current[$m[1]] = $m[2];
        }
    }
    if ($current !== null) {
        $items[] = $current;
    }
    return [$archive, $items];
}

function perms_of(string $mode): ?int
{
    if (!preg_match('/([r-][w-][xsS-][r-][w-][xsS-][r-][w-][xtT-])$/', $mode, $m)) {
        return null;
    }
    $bits = 0;
    foreach (str_split($m[1]) as $i => $c) {
        if ($c !== '-' && $c !== 'S' && $c !== 'T') {
            $bits |= 1 << (8 - $i);
        }
    }
    return $bits;
}

function method_of(string $compression): string
{
    return ['none' => 'Store', 'GZ' => 'Deflate', 'BZ2' => 'BZip2'][$compression] ?? 'Unknown';
}

function check_list(array $php, string $listFile): array
{
    [$archive, $items] = parse_listing($listFile);
    $problems = [];
    if (($archive['Type'] ?? '') !== 'Phar') {
        $problems[] = 'not listed as Phar';
    }
    if (!$items || ($items[0]['Path'] ?? '') !== '_STUB_') {
        $problems[] = 'item 0 is not _STUB_';
        return $problems;
    }
    $stub = array_shift($items);
    if ((int)($stub['Size'] ?? 0) <= 0 || ($stub['Size'] ?? '') !== ($stub['Packed Size'] ?? '')) {
        $problems[] = 'stub sizes: ' . json_encode($stub);
    }
    $ours = [];
    foreach ($items as $item) {
        $ours[str_replace('\\', '/', $item['Path'] ?? '')] = $item;
    }
    if (count($items) !== $php['manifestCount']) {
        $problems[] = sprintf('%d entries listed, PHP has %d', count($items), $php['manifestCount']);
    }
    foreach ($php['entries'] as $e) {
        $name = $e['name'];
        $item = $ours[$name] ?? null;
        if ($item === null) {
            $problems[] = "missing: $name";
            continue;
        }
        $expect = [
            'Size' => (string)$e['size'],
            'Packed Size' => (string)$e['compressedSize'],
            // No time, and the ends of the field (which stand for any time before 1970 and
            // after 2106), list as none.
            'Modified' => in_array($e['mtime'], [0, 1, 0xFFFFFFFF], true)
                ? '' : gmdate('Y-m-d H:i:s', $e['mtime']) . '.0000000',
            'Method' => method_of($e['compression']),
            'Has metadata' => $e['hasMetadata'] ? '+' : '-',
        ];
        if ($e['crc32'] !== null) {
            $expect['CRC'] = $e['crc32'];
        }
        foreach ($expect as $key => $value) {
            if (($item[$key] ?? null) !== $value) {
                $problems[] = "$name: $key is " . json_encode($item[$key] ?? null) . ", PHP says $value";
            }
        }
        $perms = perms_of($item['Mode'] ?? '');
        if ($perms !== $e['perms']) {
            $problems[] = sprintf('%s: mode %s, PHP says %o', $name, $item['Mode'] ?? '-', $e['perms']);
        }
    }
    $version = implode('', array_map('intval', explode('.', $php['apiVersion'])));
    $expectArchive = [
        'Label' => $php['alias'],
        'Has metadata' => $php['hasMetadata'] ? '+' : null,
        'Version' => str_pad($version, 4, '0'),
        'Signature' => $php['signature']['hash'] ?? null,
    ];
    foreach ($expectArchive as $key => $value) {
        if (($archive[$key] ?? null) !== $value) {
            $problems[] = "archive $key is " . json_encode($archive[$key] ?? null) . ', PHP says ' . json_encode($value);
        }
    }
    return $problems;
}

function check_extracted(array $php, string $dir): array
{
    $problems = [];
    if (!is_file("$dir/_STUB_")) {
        $problems[] = 'no _STUB_';
    }
    foreach ($php['entries'] as $e) {
        $path = "$dir/{$e['name']}";
        if ($e['isDir']) {
            if (!is_dir($path)) {
                $problems[] = "not a folder: {$e['name']}";
            }
            continue;
        }
        if (!is_file($path)) {
            $problems[] = "not extracted: {$e['name']}";
        } elseif (md5_file($path) !== $e['md5']) {
            $problems[] = "content differs: {$e['name']}";
        }
    }
    return $problems;
}

function check_archive(string $listFile, array $pairs): array
{
    [$archive] = parse_listing($listFile);
    $problems = [];
    for ($i = 0; $i + 1 < count($pairs); $i += 2) {
        [$key, $value] = [$pairs[$i], $pairs[$i + 1]];
        $got = $archive[$key] ?? '-';
        if ($got === true) {
            $got = '+';
        }
        if ($got !== $value) {
            $problems[] = "archive $key is " . json_encode($got) . ", expected $value";
        }
    }
    return $problems;
}

$mode = $argv[1] ?? '';
switch ($mode) {
    case 'list':
        fail_with(check_list(json_decode(file_get_contents($argv[2]), true), $argv[3]));
    case 'extracted':
        fail_with(check_extracted(json_decode(file_get_contents($argv[2]), true), $argv[3]));
    case 'archive':
        fail_with(check_archive($argv[2], array_slice($argv, 3)));
    default:
        fwrite(STDERR, "usage: php reader_check.php list|extracted|archive ...\n");
        exit(2);
}
