<?php
// PHP's side of the reproducible-build host test.
//   build TREE FILE COMPRESSION [KEY]  PHP's own build of the folder TREE: buildFromDirectory,
//                                      metadata on the archive and on its first entry, every
//                                      entry compressed with COMPRESSION (gz, bz2 or none),
//                                      signed with the private key file KEY when given
//                                      (OpenSSL with SHA-256), else with PHP's default digest
//   records FILE                       the archive as it lies in the file: its stub, header,
//                                      alias and metadata, then one line per entry of the
//                                      manifest with every field and the digest of its stored
//                                      (compressed) bytes, tab-separated
//   read FILE TREE                     PHP opens FILE (with FILE.pubkey beside it for an
//                                      OpenSSL signature), which verifies it, and holds the
//                                      files of TREE with their bytes and nothing else but
//                                      its folders; prints the signature's type
function fail(string $why): never
{
    fwrite(STDERR, "$why\n");
    exit(1);
}

function u32(string $bytes, int $at): int
{
    if ($at + 4 > strlen($bytes)) fail('the manifest runs past the end of the file');
    return unpack('V', substr($bytes, $at, 4))[1];
}

function tree_files(string $tree): array
{
    $files = [];
    $all = new RecursiveIteratorIterator(new RecursiveDirectoryIterator($tree, FilesystemIterator::SKIP_DOTS));
    foreach ($all as $path => $info) {
        if ($info->isFile()) $files[substr($path, strlen($tree) + 1)] = file_get_contents($path);
    }
    ksort($files, SORT_STRING);
    return $files;
}

switch ($argv[1] ?? '') {
    case 'build':
        [, , $tree, $file, $compression] = $argv;
        $phar = new Phar($file);
        $phar->startBuffering();
        $phar->buildFromDirectory($tree);
        $phar->setMetadata(['built' => 'by PHP']);
        $first = array_key_first(tree_files($tree));
        $phar[$first]->setMetadata(['first' => true]);
        if ($compression === 'gz') $phar->compressFiles(Phar::GZ);
        if ($compression === 'bz2') $phar->compressFiles(Phar::BZ2);
        if (isset($argv[5])) $phar->setSignatureAlgorithm(Phar::OPENSSL_SHA256, file_get_contents($argv[5]));
        $phar->stopBuffering();
        exit(0);
    case 'records':
        $bytes = file_get_contents($argv[2]);
        $end = strpos($bytes, '__HALT_COMPILER();');
        if ($end === false) fail("$argv[2]: no stub end");
        $at = $end + 18;
        if (substr($bytes, $at, 3) === ' ?>') $at += 3;
        if (substr($bytes, $at, 2) === "\r\n") $at += 2;
        elseif ($bytes[$at] === "\n" || $bytes[$at] === "\r") $at += 1;
        printf("stub\t%s\n", md5(substr($bytes, 0, $at)));
        $length = u32($bytes, $at);
        $manifest = $at + 4;
        $data = $manifest + $length;
        $count = u32($bytes, $manifest);
        $api = bin2hex(substr($bytes, $manifest + 4, 2));
        $flags = u32($bytes, $manifest + 6);
        $p = $manifest + 10;
        $alias = substr($bytes, $p + 4, u32($bytes, $p));
        $p += 4 + strlen($alias);
        $metadata = substr($bytes, $p + 4, u32($bytes, $p));
        $p += 4 + strlen($metadata);
        printf("header\t%d\t%s\t%08x\t%s\t%s\n", $count, $api, $flags, $alias, $metadata);
        for ($i = 0; $i < $count; $i++) {
            $name = substr($bytes, $p + 4, u32($bytes, $p));
            $p += 4 + strlen($name);
            [$size, $time, $packed, $crc, $entryFlags] =
                [u32($bytes, $p), u32($bytes, $p + 4), u32($bytes, $p + 8), u32($bytes, $p + 12), u32($bytes, $p + 16)];
            $entryMetadata = substr($bytes, $p + 24, u32($bytes, $p + 20));
            $p += 24 + strlen($entryMetadata);
            printf("%s\t%d\t%d\t%d\t%08x\t%08x\t%s\t%s\n", $name, $size, $time, $packed, $crc,
                   $entryFlags, $entryMetadata, md5(substr($bytes, $data, $packed)));
            $data += $packed;
        }
        exit(0);
    case 'read':
        [, , $file, $tree] = $argv;
        try {
            $phar = new Phar($file);
        } catch (Throwable $e) {
            fail("PHP refuses $file: " . $e->getMessage());
        }
        $held = [];
        foreach (new RecursiveIteratorIterator($phar) as $path => $info) {
            $name = substr($path, strlen('phar://' . realpath($file)) + 1);
            if ($info->isFile()) $held[$name] = $info->getContent();
        }
        ksort($held, SORT_STRING);
        $expected = tree_files($tree);
        if (array_keys($held) !== array_keys($expected)) {
            fail("$file: PHP holds " . implode(',', array_keys($held)) . ', the tree ' . implode(',', array_keys($expected)));
        }
        foreach ($expected as $name => $content) {
            if ($held[$name] !== $content) fail("$file: $name differs");
        }
        echo $phar->getSignature()['hash_type'], "\n";
        exit(0);
}
fail('usage: php repro_phar.php build|records|read ...');
