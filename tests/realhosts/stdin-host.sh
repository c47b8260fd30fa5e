#!/usr/bin/env bash
# Archives PHP made, read from standard input (`7z l|t|x -si -tPhar`), through a pipe and
# redirected from the file: the listing is the file's, the extraction byte for byte the same
# as from the file, stored, GZ and BZip2 entries, digests and OpenSSL signatures (checked
# against a pinned key only); a changed signature, a pinned key the archive does not pass, and
# a stream cut short fail the operation.
# Usage: stdin-host.sh linux|windows PLUGIN WORKDIR [CACHEDIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
. "$here/private-host.sh"

command -v php > /dev/null || fail "php-cli is needed to make the archives"
private_host_in_scratch "$@"
php -d phar.readonly=0 "$here/inspect_phar.php" kinds "$PWD"

# The same entries as from the file, and the listing's rows.
for name in sha256 md5 sha1 sha512 gz bz2 openssl_sha256; do
  for how in pipe redirect; do
    run_input l.txt "$how" "$name.phar" l -si -tPhar
    expect_rc l.txt 0
    run file-l.txt l "$name.phar"
    diff <(grep -E '^ +[.D]' l.txt) <(grep -E '^ +[.D]' file-l.txt) > /dev/null ||
      { cat l.txt file-l.txt >&2; fail "$name.phar: the listing from $how is not the file's"; }
    run_input t.txt "$how" "$name.phar" t -si -tPhar
    expect_rc t.txt 0
    expect_text t.txt 'Everything is Ok'
    rm -rf from-stdin from-file
    run_input x.txt "$how" "$name.phar" x -si -tPhar -ofrom-stdin
    expect_rc x.txt 0
    run fx.txt x "$name.phar" -ofrom-file
    diff -r from-stdin from-file || fail "$name.phar: extracted from $how, not as from the file"
  done
  echo "ok: $name.phar from standard input lists, tests and extracts as the file"
done
# PHP's own view of an entry.
php -r 'echo file_get_contents("phar://" . $argv[1] . "/a.txt");' "$PWD/gz.phar" > a.want
cmp from-stdin/a.txt a.want || fail "a.txt is not PHP's"

# An OpenSSL signature against the pinned key; a digest or another key fail.
run_input t.txt pipe openssl_sha256.phar t -si -tPhar -mpk=openssl_sha256.phar.pubkey
expect_rc t.txt 0
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out other.key 2> /dev/null
openssl pkey -in other.key -pubout -out other.pub
run_input t.txt pipe openssl_sha256.phar t -si -tPhar -mpk=other.pub
expect_rc t.txt 2
expect_text t.txt 'CRC Failed'
run_input t.txt pipe sha256.phar t -si -tPhar -mpk=openssl.phar.pubkey
expect_rc t.txt 2
expect_text t.txt 'CRC Failed'
echo "ok: a pinned key decides at the end of the stream"

# A changed stub: every entry is whole, the digest is not.
php -r '$b = file_get_contents($argv[1]); $b[10] = "X"; file_put_contents($argv[2], $b);' sha256.phar changed.phar
rm -rf out
run_input x.txt pipe changed.phar x -si -tPhar -oout
expect_rc x.txt 2
expect_text x.txt 'CRC Failed'
cmp out/a.txt from-file/a.txt || fail "changed.phar: a.txt, which is whole, was not extracted"
echo "ok: a digest that does not match fails the extraction, the entries written stay"

# Cut short inside the entries and inside the signature.
size=$(stat -c %s sha256.phar)
head -c $((size - 60)) sha256.phar > cut-entry.phar
head -c $((size - 10)) sha256.phar > cut-signature.phar
run_input t.txt pipe cut-entry.phar t -si -tPhar
expect_rc t.txt 2
expect_text t.txt 'Unexpected end of data : b.txt'
run_input t.txt pipe cut-signature.phar t -si -tPhar
expect_rc t.txt 2
expect_text t.txt 'Unexpected end'
# A stream that ends inside the stub is no archive.
head -c 100 sha256.phar > cut-stub.phar
run_input t.txt pipe cut-stub.phar t -si -tPhar
expect_rc t.txt 2
expect_text t.txt 'Cannot open the file as [Phar] archive'
echo "ok: a stream cut short fails the operation"

# A stored archive of 48 MiB signed with MD5, the slowest digest: through a pipe the stream
# comes faster than MD5 hashes, which then reads what it fell behind on from a temporary
# file. The digest the trailer names is checked, whichever it is; with no place for the file
# the stream waits for it instead.
mkdir -p big-src
for i in 1 2 3 4 5 6; do head -c $((8 << 20)) /dev/urandom > "big-src/part$i.bin"; done
php -d phar.readonly=0 -r '
  $p = new Phar($argv[1]); $p->buildFromDirectory($argv[2]);
  $p->setSignatureAlgorithm(Phar::MD5);' "$PWD/big-md5.phar" "$PWD/big-src"
php -r '$b = file_get_contents($argv[1]); $b[10] = "X"; file_put_contents($argv[2], $b);' \
  big-md5.phar big-changed.phar
run_input t.txt pipe big-md5.phar t -si -tPhar
expect_rc t.txt 0
expect_text t.txt 'Everything is Ok'
rm -rf out
run_input x.txt pipe big-md5.phar x -si -tPhar -oout
expect_rc x.txt 0
rm out/_STUB_
diff -r out big-src || fail "big-md5.phar: extracted from a pipe, not the files PHP archived"
run_input t.txt pipe big-changed.phar t -si -tPhar
expect_rc t.txt 2
expect_text t.txt 'CRC Failed : #0'
if [ "$1" = linux ]; then
  TMPDIR=$PWD/no-such-folder run_input t.txt pipe big-md5.phar t -si -tPhar
  expect_rc t.txt 0
  TMPDIR=$PWD/no-such-folder run_input t.txt pipe big-changed.phar t -si -tPhar
  expect_rc t.txt 2
fi
rm -rf big-src out big-md5.phar big-changed.phar
echo "ok: a large stream whose digest is slower than the pipe is checked at its end"
