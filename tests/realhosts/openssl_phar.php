<?php
/*
 * The OpenSSL-signed archives of the host test, made and judged by PHP.
 *
 *   php -d phar.readonly=0 openssl_phar.php make DIR KEY.pem PUB.pem OTHERPUB.pem RSAPUB.pem \
 *       ECKEY.pem ECPUB.pem
 *       For every OpenSSL signature type this PHP offers, DIR/T.phar signed with KEY.pem
 *       and copies of it, each with the key file the case needs beside it:
 *         T-verified (its key), T-rsakey (its key as PKCS #1, RSAPUB.pem), T-name (an entry name byte changed), T-data (a data byte),
 *         T-sig (a signature byte), T-wrongkey (OTHERPUB.pem), T-nokey (none),
 *         T-bomkey (its key with a UTF-8 byte-order mark and CR LF line ends), T-textkey (its
 *         key below a line of text), T-bomdata (a data byte changed, the T-bomkey key),
 *         T-notpem (a key file that is no PEM), T-length (a signature length past the file),
 *         T-swapmd5, T-swapsha1, T-swapsha256, T-swapsha512 (the stub replaced by other code
 *         and the OpenSSL trailer by a valid digest of that kind, its key beside it),
 *         T-cleared (the same stub, the signature flag cleared and the trailer cut off);
 *       and T-ec, signed with the elliptic-curve key ECKEY.pem, ECPUB.pem beside it.
 *       Then digest-plain, signed by PHP with SHA-256 and no key beside it, and copies of it
 *       whose trailer names a type PHP does not know, after an entry was changed and its CRC
 *       fixed: digest-type5, digest-type7, digest-type32, digest-type0 ("GBMB" intact) and
 *       digest-nomagic5 (its magic changed too).
 *       Prints one line per case: "NAME TYPE", TYPE the method word of the signature
 *       ("-" for none).
 *   php verdict DIR/NAME.phar
 *       PHP's verdict on opening the archive: "ok", or the reason it refuses.
 */

function type_words(): array
{
    $types = ['OPENSSL' => Phar::OPENSSL];
    $supported = Phar::getSupportedSignatures();
    if (in_array('OpenSSL_SHA256', $supported, true)) {
        $types['OPENSSL_SHA256'] = Phar::OPENSSL_SHA256;
    }
    if (in_array('OpenSSL_SHA512', $supported, true)) {
        $types['OPENSSL_SHA512'] = Phar::OPENSSL_SHA512;
    }
    return $types;
}

function flip(string $bytes, int $at): string
{
    $bytes[$at] = chr(ord($bytes[$at]) ^ 0x20);
    return $bytes;
}

function place(string $dir, string $name, string $bytes, ?string $key): void
{
    file_put_contents("$dir/$name.phar", $bytes);
    if ($key !== null) {
        file_put_contents("$dir/$name.phar.pubkey", $key);
    }
}

function signed(string $path, int $type, ?string $private): string
{
    @unlink($path);
    $phar = new Phar($path);
    $phar->setStub("<?php echo 'signed'; __HALT_COMPILER();");
    $phar->addFromString('hello.txt', "Hello from an OpenSSL-signed archive\n");
    $phar->addFromString('data/bytes.bin', str_repeat("\x00\x01\x02\xfe\xff", 200));
    if ($private === null) {
        $phar->setSignatureAlgorithm($type);
    } else {
        $phar->setSignatureAlgorithm($type, $private);
    }
    unset($phar);
    $bytes = file_get_contents($path);
    unlink($path);
    return $bytes;
}

// Where the manifest's global flags lie: after the stub's terminator, the closing tag PHP
// puts after it and a line end, the manifest length, the entry count and the API version.
function flags_at(string $bytes): int
{
    $at = strpos($bytes, '__HALT_COMPILER();') + 18;
    if (substr($bytes, $at, 3) === ' ?>') $at += 3;
    if ($bytes[$at] === "\r") $at++;
    if ($bytes[$at] === "\n") $at++;
    return $at + 4 + 4 + 2;
}

// An attacker's copy: other code in the stub, and the OpenSSL trailer swapped for a valid
// digest (PHP's type codes 1 to 4), or the signature flag cleared and the trailer cut off.
function swapped(string $good, ?string $digest): string
{
    $length = unpack('V', substr($good, -12, 4))[1];
    $body = str_replace("echo 'signed';", "echo 'EVIL!!';", substr($good, 0, strlen($good) - 12 - $length));
    if ($digest === null) {
        $at = flags_at($body);
        return substr_replace($body, pack('V', unpack('V', substr($body, $at, 4))[1] & ~0x10000), $at, 4);
    }
    $codes = ['md5' => 1, 'sha1' => 2, 'sha256' => 3, 'sha512' => 4];
    return $body . hash($digest, $body, true) . pack('V', $codes[$digest]) . 'GBMB';
}

// A digest-signed archive whose entry was changed and its CRC fixed, and whose trailer then
// names `type`; with `magic` false the trailer's magic is changed too.
function unknown_type(string $plain, int $type, bool $magic): string
{
    $changed = str_replace('Hello from', 'Jello from', substr($plain, 0, -40));
    $crcAt = strpos($changed, 'hello.txt') + 9 + 12;
    $changed = substr_replace($changed, pack('V', crc32("Jello from an OpenSSL-signed archive\n")), $crcAt, 4);
    return $changed . hash('sha256', $changed, true) . pack('V', $type) . ($magic ? 'GBMB' : 'GBMX');
}

function make(string $dir, string $private, string $public, string $other, string $rsaPublic,
              string $ecPrivate, string $ecPublic): void
{
    foreach (type_words() as $word => $type) {
        $base = strtolower($word);
        $good = signed("$dir/$base.phar", $type, $private);
        $length = unpack('V', substr($good, -12, 4))[1];
        $signatureAt = strlen($good) - 12 - $length;
        $pastTheEnd = substr_replace($good, pack('V', strlen($good)), -12, 4);
        $cases = [
            'verified' => [$good, $public],
            'rsakey' => [$good, $rsaPublic],
            'name' => [flip($good, strpos($good, 'hello.txt')), $public],
            'data' => [flip($good, strpos($good, 'Hello from')), $public],
            'sig' => [flip($good, $signatureAt + 7), $public],
            'wrongkey' => [$good, $other],
            // The key as people save it: Notepad's "UTF-8 with BOM" with CR LF line ends, or
            // pasted below a line of text; PHP's OpenSSL reads both.
            'bomkey' => [$good, "\xEF\xBB\xBF" . str_replace("\n", "\r\n", $public)],
            'textkey' => [$good, "The signing key of this archive:\n" . $public],
            'bomdata' => [flip($good, strpos($good, 'Hello from')), "\xEF\xBB\xBF" . str_replace("\n", "\r\n", $public)],
            'nokey' => [$good, null],
            'notpem' => [$good, "this is not a public key\n"],
            'length' => [$pastTheEnd, $public],
            'swapmd5' => [swapped($good, 'md5'), $public],
            'swapsha1' => [swapped($good, 'sha1'), $public],
            'swapsha256' => [swapped($good, 'sha256'), $public],
            'swapsha512' => [swapped($good, 'sha512'), $public],
            'cleared' => [swapped($good, null), $public],
        ];
        $words = ['swapmd5' => 'MD5', 'swapsha1' => 'SHA1', 'swapsha256' => 'SHA256',
                  'swapsha512' => 'SHA512', 'cleared' => '-'];
        foreach ($cases as $case => [$bytes, $key]) {
            place($dir, "$base-$case", $bytes, $key);
            echo "$base-$case " . ($words[$case] ?? $word) . "\n";
        }
        // A path of its own: PHP keeps what it knows of an archive by path for the whole run.
        place($dir, "$base-ec", signed("$dir/$base-ec-new.phar", $type, $ecPrivate), $ecPublic);
        echo "$base-ec $word\n";
    }
    $plain = signed("$dir/digest-new.phar", Phar::SHA256, null);
    place($dir, 'digest-plain', $plain, null);
    echo "digest-plain SHA256\n";
    foreach ([5, 7, 32, 0] as $type) {
        place($dir, "digest-type$type", unknown_type($plain, $type, true), null);
        echo "digest-type$type -\n";
    }
    place($dir, 'digest-nomagic5', unknown_type($plain, 5, false), null);
    echo "digest-nomagic5 -\n";
}

function verdict(string $path): void
{
    try {
        $phar = new Phar($path);
        foreach (new RecursiveIteratorIterator($phar) as $file) {
            $file->getContent();
        }
        echo "ok\n";
    } catch (Throwable $e) {
        echo $e->getMessage(), "\n";
    }
}

switch ($argv[1] ?? '') {
    case 'make':
        make($argv[2], ...array_map('file_get_contents', array_slice($argv, 3, 6)));
        break;
    case 'verdict':
        verdict($argv[2]);
        break;
    default:
        fwrite(STDERR, "usage: php openssl_phar.php make DIR KEY PUB OTHERPUB RSAPUB ECKEY ECPUB | verdict PHAR\n");
        exit(2);
}
