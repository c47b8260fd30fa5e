<?php
// PHP's side of the signing host test.
//   make FILE KEY TYPE          a PHP-signed archive: hello.txt and sub/kept.txt, signed with
//                               the private key file KEY by the OpenSSL TYPE (openssl,
//                               openssl_sha256, openssl_sha512)
//   check FILE TYPE TREE [GONE] PHP opens FILE (its .pubkey beside it), names the signature
//                               TYPE, and holds every file of the folder TREE with its bytes;
//                               GONE: a comma-separated list of names it must not hold
//   signed FILE                 the bytes in front of the signature, on standard output
//   signature FILE              the signature's bytes, on standard output
const TYPES = [
    'openssl' => [Phar::OPENSSL, 'OpenSSL'],
    'openssl_sha256' => [Phar::OPENSSL_SHA256, 'OpenSSL_SHA256'],
    'openssl_sha512' => [Phar::OPENSSL_SHA512, 'OpenSSL_SHA512'],
];

function fail(string $why): never
{
    fwrite(STDERR, "$why\n");
    exit(1);
}

function trailer(string $file): array
{
    $bytes = file_get_contents($file);
    $length = unpack('V', substr($bytes, -12, 4))[1];
    $start = strlen($bytes) - 12 - $length;
    return [substr($bytes, 0, $start), substr($bytes, $start, $length)];
}

switch ($argv[1] ?? '') {
    case 'make':
        [, , $file, $key, $type] = $argv;
        $phar = new Phar($file);
        $phar->addFromString('hello.txt', "hello from PHP\n");
        $phar->addFromString('sub/kept.txt', "kept\n");
        $phar->setSignatureAlgorithm(TYPES[$type][0], file_get_contents($key));
        exit(0);
    case 'check':
        [, , $file, $type, $tree] = $argv;
        $gone = isset($argv[5]) && $argv[5] !== '' ? explode(',', $argv[5]) : [];
        try {
            $phar = new Phar($file);
        } catch (Throwable $e) {
            fail("PHP refuses $file: " . $e->getMessage());
        }
        $signature = $phar->getSignature();
        if ($signature['hash_type'] !== TYPES[$type][1]) {
            fail("$file: PHP names the signature {$signature['hash_type']}, expected " . TYPES[$type][1]);
        }
        $files = new RecursiveIteratorIterator(new RecursiveDirectoryIterator($tree, FilesystemIterator::SKIP_DOTS));
        foreach ($files as $path => $info) {
            $name = substr($path, strlen($tree) + 1);
            if (!isset($phar[$name])) fail("$file: PHP finds no $name");
            if ($phar[$name]->getContent() !== file_get_contents($path)) fail("$file: $name differs");
        }
        foreach ($gone as $name) {
            if (isset($phar[$name])) fail("$file: PHP still finds $name");
        }
        exit(0);
    case 'signed':
        echo trailer($argv[2])[0];
        exit(0);
    case 'signature':
        echo trailer($argv[2])[1];
        exit(0);
}
fail('usage: php signing_phar.php make|check|signed|signature ...');
