<?php
/*
 * PHP's Phar class on an archive of the host tests, for the PHP sides of the tests: an archive
 * PHP refuses ends the script with exit code 1 and PHP's reason on standard error. Also the
 * manifest's records read straight from an archive's bytes, as they are stored.
 */
function open_phar(string $path): Phar
{
    try {
        return new Phar(realpath($path));
    } catch (Throwable $e) {
        fwrite(STDERR, "PHP refuses " . basename($path) . ": " . $e->getMessage() . "\n");
        exit(1);
    }
}

// The entry records of an archive's manifest, straight from its bytes and in their order: each
// its name as stored and its fields (size, time, packed, crc, flags, meta).
function manifest_records(string $path): array
{
    $data = file_get_contents($path);
    $at = strpos($data, '__HALT_COMPILER();') + 18;
    while (strpos(" ?>\r\n", $data[$at]) !== false) $at++;
    $count = unpack('V', $data, $at + 4)[1];
    $at += 14;
    $at += 4 + unpack('V', $data, $at)[1];
    $at += 4 + unpack('V', $data, $at)[1];
    $records = [];
    for ($i = 0; $i < $count; $i++) {
        $length = unpack('V', $data, $at)[1];
        $name = substr($data, $at + 4, $length);
        $at += 4 + $length;
        $fields = unpack('Vsize/Vtime/Vpacked/Vcrc/Vflags/Vmeta', $data, $at);
        $at += 24 + $fields['meta'];
        $records[] = ['name' => $name] + $fields;
    }
    return $records;
}
