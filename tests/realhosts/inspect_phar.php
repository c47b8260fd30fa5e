<?php
/*
 * PHP's side of the host test of what 7-Zip shows of an archive without running it: metadata
 * read as a tree with the classes of its objects, and what a PHP needs to open the archive.
 *
 *   php -d phar.readonly=0 inspect_phar.php metadata FOLDER
 *       array.phar: an array as the archive's metadata, none for its entries;
 *       object.phar: a string as the archive's metadata, an object of the class Tool\Plugin
 *       (with a protected and a private property and an array) as the metadata of
 *       "plugin.php", an array holding an ArrayObject and a reference to it as that of
 *       "list.txt", none for "plain.txt";
 *       string.phar: a string as the metadata of its one entry.
 *   php -d phar.readonly=0 inspect_phar.php kinds FOLDER
 *       one archive for each kind of entry and signature: gz.phar, bz2.phar, md5.phar,
 *       sha1.phar, sha256.phar, sha512.phar, openssl.phar, openssl_sha256.phar and
 *       openssl_sha512.phar (with FOLDER/key.pem and each one's .pubkey beside it).
 *   php inspect_phar.php open ARCHIVE
 *       prints "opened" when this PHP opens the archive and reads every entry, else the
 *       reason it gives.
 */
namespace Tool {
  class Plugin {
    public $name = 'cleanup';
    protected $paths = ['/tmp', 'var/cache'];
    private $force = true;
  }
}

namespace {
  [$self, $mode, $path] = $argv;
  if ($mode === 'open') {
    try {
      $phar = new Phar($path);
      foreach (new RecursiveIteratorIterator($phar) as $file) file_get_contents($file->getPathname());
      echo "opened\n";
    } catch (Throwable $e) {
      echo $e->getMessage(), "\n";
    }
    exit;
  }
  function fresh($file) { @unlink($file); return new Phar($file); }
  if ($mode === 'metadata') {
    $phar = fresh("$path/array.phar");
    $phar->setMetadata(['version' => '1.2', 'authors' => ['ann', 'bob'], 'stable' => true]);
    $phar['index.php'] = '<?php echo "hi";';

    $phar = fresh("$path/object.phar");
    $phar->setMetadata('built by ci');
    $phar['plugin.php'] = '<?php';
    $phar['plugin.php']->setMetadata(new Tool\Plugin);
    $list = new ArrayObject([1, 2]);
    $phar['list.txt'] = 'list';
    $phar['list.txt']->setMetadata(['items' => $list, 'again' => $list]);
    $phar['plain.txt'] = 'plain';

    $phar = fresh("$path/string.phar");
    $phar['a.txt'] = 'a';
    $phar['a.txt']->setMetadata("caf\xC3\xA9");
    exit;
  }
  $key = "$path/key.pem";
  if (!file_exists($key)) {
    $pair = openssl_pkey_new(['private_key_bits' => 2048, 'private_key_type' => OPENSSL_KEYTYPE_RSA]);
    openssl_pkey_export($pair, $pem);
    file_put_contents($key, $pem);
  }
  $pem = file_get_contents($key);
  $public = openssl_pkey_get_details(openssl_pkey_get_private($pem))['key'];
  $kinds = [
    'gz' => [Phar::GZ, null], 'bz2' => [Phar::BZ2, null],
    'md5' => [0, Phar::MD5], 'sha1' => [0, Phar::SHA1], 'sha256' => [0, Phar::SHA256],
    'sha512' => [0, Phar::SHA512], 'openssl' => [0, Phar::OPENSSL],
    'openssl_sha256' => [0, Phar::OPENSSL_SHA256], 'openssl_sha512' => [0, Phar::OPENSSL_SHA512],
  ];
  foreach ($kinds as $name => [$compression, $signature]) {
    $phar = fresh("$path/$name.phar");
    $phar['a.txt'] = str_repeat("entry data\n", 100);
    $phar['b.txt'] = 'b';
    if ($compression) $phar['a.txt']->compress($compression);
    if ($signature === null) continue;
    if ($signature >= Phar::OPENSSL) {
      $phar->setSignatureAlgorithm($signature, $pem);
      file_put_contents("$path/$name.phar.pubkey", $public);
    } else {
      $phar->setSignatureAlgorithm($signature);
    }
  }
}
