# Creating and updating with compression in a real host, every result read back by PHP.
# Sourced by writer-host.sh, whose run, phpx, name_options and check_our_reader it uses.
# Our own reader tests and extracts every archive written here too.
compress_check() { php -d phar.readonly=0 "$here/compress_check.php" "$@"; }
# Our reader lists and tests what we wrote, and extracts the bytes that went in.
check_listed() {
  check_our_reader "$1"
  rm -rf cx && mkdir cx
  (cd cx && run ../cx.log x "../$1")
  expect_rc cx.log 0
  rm -f cx/_STUB_
  diff -r "$2" cx >&2 || fail "7z x $1: the extracted files differ"
}

# Compressible text in several files, one of a few MiB, an empty one, one of random bytes
# (stored, as compression would make it larger) and a nested one.
rm -rf csrc && mkdir -p csrc/docs/deeper
awk 'BEGIN { for (i = 0; i < 60000; i++) printf "line %d: the quick brown fox jumps over the lazy dog\n", i }' > csrc/big.txt
for i in 1 2 3 4 5; do
  awk -v n="$i" 'BEGIN { for (i = 0; i < 500 * n; i++) printf "file %d, record %d\n", n, i }' > "csrc/docs/f$i.txt"
done
printf 'short text, short text, short text, short text\n' > csrc/docs/deeper/short.txt
: > csrc/empty.txt
head -c 4000 /dev/urandom > csrc/random.bin

# Each case: the compression class PHP must see, then the options.
while read -r class options; do
  rm -f c.phar
  # shellcheck disable=SC2086
  (cd csrc && run ../c.log a -tPhar "${name_options[@]}" $options ../c.phar .)
  expect_rc c.log 0
  compress_check c.phar csrc "$class" >&2 || fail "7z a $options: PHP's view"
  check_listed c.phar csrc
  echo "ok: 7z a $options"
done <<'CASES'
gz   -mm=Deflate
gz   -m0=Deflate
gz   -mm=deflate -mx=1
gz   -mm=Deflate -mx=9
gz   -mx=7
gz   -mx9
bz2  -mm=BZip2
bz2  -mm=BZip2 -mx=1
bz2  -m0=BZip2 -mx=9
none -mm=Copy
none -mm=Deflate -mx=0
none -mx=0
gz   -mm=Deflate -mmt=1
bz2  -mm=BZip2 -mmt=off
gz   -mm=Deflate -mmt=3
CASES

# The level reaches the host's encoder: the highest level packs these files tighter.
for level in 1 9; do
  (cd csrc && run ../c.log a -tPhar "${name_options[@]}" -mm=Deflate "-mx=$level" "../x$level.phar" .)
  expect_rc c.log 0
done
[ "$(stat -c %s x9.phar)" -lt "$(stat -c %s x1.phar)" ] || fail "-mx=9 is not smaller than -mx=1"
echo "ok: the level reaches the encoder"

(cd csrc && run ../c.log a -tPhar -mm=LZMA ../refused.phar .)
[ "$(cat c.log.rc)" -ne 0 ] || fail "-mm=LZMA was accepted"
echo "ok: a method PHAR cannot hold is refused"

# 7z u into a compressed archive: the kept entries stay as they were, byte for byte, the new
# ones follow the options of the update.
rm -f cu.phar && cp x9.phar cu.phar
mkdir -p cupd/docs
awk 'BEGIN { for (i = 0; i < 3000; i++) printf "added record %d\n", i }' > cupd/docs/added.txt
(cd cupd && run ../c.log u "${name_options[@]}" -mm=BZip2 ../cu.phar docs/added.txt)
expect_rc c.log 0
rm -rf cexp && cp -r csrc cexp && cp cupd/docs/added.txt cexp/docs/
php -d phar.readonly=0 -r '
  $old = new Phar(realpath($argv[1])); $new = new Phar(realpath($argv[2])); $bad = 0;
  foreach (new RecursiveIteratorIterator($old) as $e) {
    $n = substr($e->getPathname(), strlen("phar://" . realpath($argv[1])) + 1);
    $f = $new[$n];
    if ($f->getCompressedSize() != $e->getCompressedSize() || $f->isCompressed(Phar::GZ) != $e->isCompressed(Phar::GZ)) { echo "$n changed\n"; $bad = 1; }
  }
  if (!$new["docs/added.txt"]->isCompressed(Phar::BZ2)) { echo "docs/added.txt is not bzip2\n"; $bad = 1; }
  exit($bad);' x9.phar cu.phar >&2 || fail "7z u -mm=BZip2: kept or new entries"
# Both classes are in use now, and every entry reads back as it went in.
compress_check cu.phar cexp gz docs/added.txt=bz2 >&2 || fail "7z u -mm=BZip2: PHP's view"
check_listed cu.phar cexp
echo "ok: 7z u -mm=BZip2 into a Deflate archive"
