#!/usr/bin/env bash
# The reader in a real 7-Zip host, checked against PHP's own view of the same archives.
# Usage: reader-hosts.sh linux|windows PLUGIN WORKDIR [CACHEDIR]
#
# PHP's Phar class makes the reference archives (tests/fixtures/make_fixtures.php) into the
# work folder; describe_phar.php gives PHP's view of each. For every archive `7z l -slt`,
# `7z t` and `7z x` must agree with it: names, sizes, CRCs, times, permissions, metadata
# flags, content; damaged copies must be flagged as the reader promises; and hostile names
# must not write outside the output folder.
#
# Times are compared in UTC (TZ=UTC for both hosts). The Windows host gets -mcp=65001 (names
# are UTF-8, as they are without it) and prints through -sccUTF-8.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
. "$here/private-host.sh"

command -v php > /dev/null || fail "php is needed for the reference archives (package php-cli)"
private_host "$@"
kind=$1
export TZ=UTC
rm -rf "$work/fx" "$work/runs" "$work/hostile"
mkdir -p "$work/runs"
[ "$kind" = windows ] && host_options+=(-mcp=65001)

php -d phar.readonly=0 "$fixtures_dir/make_fixtures.php" "$work/fx" > /dev/null ||
  fail "PHP could not make the reference archives"
describe() {
  php -d phar.readonly=0 -d phar.require_hash=0 "$fixtures_dir/describe_phar.php" "$1" > "$2" ||
    fail "PHP refuses $1: $(cat "$2")"
}

# Archives PHP reads and whose stored entries all extract.
clean=(sig_md5 sig_sha1 sig_sha256 sig_sha512 alias_metadata permissions empty_dir zero_byte
       large many_entries utf8_names custom_stub padded_manifest mtimes unsigned)
# Archives with compressed entries, which extract as well.
compressed=(compressed_gz compressed_bz2 compressed_mixed)

check_archive_against_php() {
  local name=$1 json=$2 r=$work/runs/$1
  mkdir -p "$r"
  run "$r/list.txt" l -slt "$(hpath "$work/fx/$name.phar")"
  expect_rc "$r/list.txt" 0
  php "$here/reader_check.php" list "$json" "$r/list.txt" || fail "$name: listing differs from PHP's view"
  run "$r/extract.txt" x -y "-o$(hpath "$r/out")" "$(hpath "$work/fx/$name.phar")"
  php "$here/reader_check.php" extracted "$json" "$r/out" ||
    { cat "$r/extract.txt" >&2; fail "$name: extracted files differ from PHP's"; }
  run "$r/test.txt" t "$(hpath "$work/fx/$name.phar")"
}

for name in "${clean[@]}" "${compressed[@]}"; do
  describe "$work/fx/$name.phar" "$work/fx/$name.json"
  check_archive_against_php "$name" "$work/fx/$name.json"
  expect_rc "$work/runs/$name/extract.txt" 0
  expect_rc "$work/runs/$name/test.txt" 0
  expect_text "$work/runs/$name/test.txt" "Everything is Ok"
  echo "ok: $name"
done

# Compressed archives against PHP's own extractTo: GZ, BZ2 and mixed entries (an empty file,
# megabytes, hundreds of files in folders, a folder entry marked compressed), and PHP's own
# tool phar8.2.phar, whose entries are Deflate; then damaged compressed data.
c=$work/compressed
rm -rf "$c"
mkdir -p "$c"
php -d phar.readonly=0 "$here/compressed_phar.php" make "$c" ||
  fail "PHP could not make the compressed archives"
php_tool=$(command -v phar8.2.phar || true)
[ -n "$php_tool" ] || fail "no phar8.2.phar (package php8.2-cli)"
cp "$(readlink -f "$php_tool")" "$c/phar82.phar"
for name in gz bz2 mixed phar82; do
  php -d phar.readonly=0 "$here/compressed_phar.php" extract "$c/$name.phar" "$c/$name-php" ||
    fail "PHP cannot extract $name.phar"
  run "$c/$name-x.txt" x -y "-o$(hpath "$c/$name-7z")" "$(hpath "$c/$name.phar")"
  expect_rc "$c/$name-x.txt" 0
  rm -f "$c/$name-7z/_STUB_"
  diff -r "$c/$name-php" "$c/$name-7z" > "$c/$name.diff" ||
    { head -20 "$c/$name.diff" >&2; fail "$name.phar: extracted files differ from PHP's extractTo"; }
  run "$c/$name-t.txt" t "$(hpath "$c/$name.phar")"
  expect_rc "$c/$name-t.txt" 0
  expect_text "$c/$name-t.txt" "Everything is Ok"
  echo "ok: compressed $name.phar as PHP extracts it"
done
run "$c/damaged-t.txt" t "$(hpath "$c/damaged.phar")"
expect_rc "$c/damaged-t.txt" 2
run "$c/damaged-x.txt" x -y "-o$(hpath "$c/damaged-7z")" "$(hpath "$c/damaged.phar")"
expect_rc "$c/damaged-x.txt" 2
# One error line for the entry; the separator in the name is either, as the host shows it.
expect_item_error() {
  local file=$1 error=$2 name=$3 n
  n=$(grep -cE "^ERROR: $error : ${name%%/*}[/\\]${name#*/}\$" "$file" || true)
  [ "$n" = 1 ] || { cat "$file" >&2; fail "$file: \"$error : $name\" $n times, expected 1"; }
}
for op in t x; do
  f=$c/damaged-$op.txt
  for method in gz bz2; do
    expect_item_error "$f" "Data Error" "$method/data_error_changed_byte.txt"
    expect_item_error "$f" "Data Error" "$method/data_error_size_smaller.txt"
    expect_item_error "$f" "Unexpected end of data" "$method/unexpected_end_size_larger.txt"
    expect_item_error "$f" "Unexpected end of data" "$method/unexpected_end_truncated.txt"
    expect_item_error "$f" "Unsupported Method" "$method/unsupported_method_unknown_flag.txt"
    expect_item_error "$f" "CRC Failed" "$method/crc_failed.txt"
  done
  expect_text "$f" "ERROR:" 12
done
# The host never received more than Size bytes of the entry whose Size is too small, and
# the intact entries beside the damaged ones came out as PHP wrote them.
for method in gz bz2; do
  [ "$(wc -c < "$c/damaged-7z/$method/data_error_size_smaller.txt")" -le 1000 ] ||
    fail "more than Size bytes reached the host"
  php "$here/compressed_phar.php" content "$method/ok.txt" > "$c/$method-ok.php.txt"
  cmp -s "$c/damaged-7z/$method/ok.txt" "$c/$method-ok.php.txt" || fail "$method/ok.txt differs from PHP's"
done
echo "ok: damaged compressed entries"

# Signature states: an OpenSSL archive is verified with the key PHP put beside it and stays
# read-only; a mismatch or a broken trailer flags the archive, which still lists.
arch() { php "$here/reader_check.php" archive "$@" || fail "archive properties of $1"; }
r=$work/runs/states
mkdir -p "$r"
run "$r/openssl.txt" l -slt "$(hpath "$work/fx/sig_openssl.phar")"
expect_rc "$r/openssl.txt" 0
arch "$r/openssl.txt" Method "Store OPENSSL" Read-only + "Verified with" sig_openssl.phar.pubkey ERRORS: -
run "$r/sha256.txt" l -slt "$(hpath "$work/fx/sig_sha256.phar")"
arch "$r/sha256.txt" Method "Store SHA256" Read-only - ERRORS: -
run "$r/unsigned.txt" l -slt "$(hpath "$work/fx/unsigned.phar")"
arch "$r/unsigned.txt" Method "Store" Read-only - Signature - ERRORS: -
for name in tampered_stub tampered_data broken_gbmb; do
  run "$r/$name.txt" l -slt "$(hpath "$work/fx/$name.phar")"
  expect_rc "$r/$name.txt" 2
  expect_text "$r/$name.txt" "Path = data${sep}numbers.bin" 1
done
arch "$r/tampered_stub.txt" ERRORS: + "CRC Error" + Read-only + Signature - Method "Store SHA256"
arch "$r/tampered_data.txt" ERRORS: + "CRC Error" + Read-only + Signature -
arch "$r/broken_gbmb.txt" ERRORS: + "Headers Error" + Read-only + Signature - Method "Store"
run "$r/tampered_data-test.txt" t "$(hpath "$work/fx/tampered_data.phar")"
expect_rc "$r/tampered_data-test.txt" 2
expect_text "$r/tampered_data-test.txt" "CRC Failed" 1
run "$r/tampered_stub-test.txt" t "$(hpath "$work/fx/tampered_stub.phar")"
expect_rc "$r/tampered_stub-test.txt" 2
expect_text "$r/tampered_stub-test.txt" "CRC Failed" 0

# PHP refuses an archive without entries; ours lists the stub and verifies the signature.
run "$r/empty.txt" l -slt "$(hpath "$work/fx/empty.phar")"
expect_rc "$r/empty.txt" 0
expect_text "$r/empty.txt" "Path = " 2
arch "$r/empty.txt" Method SHA256 ERRORS: -
echo "ok: signature states"

# A truncated copy: its manifest describes data past the end of the file, so it opens cut
# short, its incomplete entries reported. A changed data byte in an unsigned archive: that
# entry's CRC fails.
head -c 3000000 "$work/fx/large.phar" > "$work/fx/truncated.phar"
run "$r/truncated.txt" t "$(hpath "$work/fx/truncated.phar")"
expect_rc "$r/truncated.txt" 2
expect_text "$r/truncated.txt" "Unexpected end of archive"
expect_text "$r/truncated.txt" "The archive is cut short: its entry data ends at byte"
expect_text "$r/truncated.txt" "Unexpected end of data"
php -r '$b = file_get_contents($argv[1]); $b[strlen($b) - 2] = chr(ord($b[strlen($b) - 2]) ^ 1); file_put_contents($argv[2], $b);' \
  "$work/fx/unsigned.phar" "$work/fx/unsigned_flipped.phar"
run "$r/flipped.txt" t "$(hpath "$work/fx/unsigned_flipped.phar")"
expect_rc "$r/flipped.txt" 2
expect_text "$r/flipped.txt" "CRC Failed" 1
echo "ok: truncated and changed archives"

# A test of a signed archive reads it once: the open's digest pass gives the stored entries'
# CRCs. On Linux the bytes the host reads are counted under strace: the file once, plus the
# first MiB that the open parses before the pass. (Under Wine the server opens the file and
# the client reads a descriptor it was handed, so there the results are checked alone.)
# A stored entry changed after signing, its digest made anew, fails its CRC alone.
o=$work/onepass
rm -rf "$o" && mkdir -p "$o"
php -d phar.readonly=0 -r '
  $p = new Phar($argv[1] . "/once.phar");
  $p->setSignatureAlgorithm(Phar::SHA256);
  $p["a.txt"] = "alpha alpha";
  $p["b.txt"] = "bravo bravo";
  $p["big.bin"] = str_repeat("0123456789abcdef", 400000);
  $b = file_get_contents($argv[1] . "/once.phar");
  $b[strpos($b, "bravo bravo")] = "B";
  $n = strlen($b) - 8 - 32;
  file_put_contents($argv[1] . "/changed.phar",
                    substr($b, 0, $n) . hash("sha256", substr($b, 0, $n), true) . substr($b, $n + 32));
' "$o" || fail "PHP could not make the archives tested in one pass"
for name in once changed; do
  if [ "$kind" = linux ]; then
    command -v strace > /dev/null || fail "strace is needed to count the bytes the host reads"
    rc=0
    strace -f -s 0 -e trace=openat,read,pread64,close -o "$o/$name.strace" \
      "${host_command[@]}" t "$o/$name.phar" "${host_options[@]}" > "$o/$name.txt" 2>&1 < /dev/null || rc=$?
    echo "$rc" > "$o/$name.txt.rc"
    size=$(wc -c < "$o/$name.phar")
    read_bytes=$(awk -v NAME="$name.phar" -f "$here/bytes-read.awk" "$o/$name.strace")
    [ "$read_bytes" -ge "$size" ] && [ "$read_bytes" -le $((size + (2 << 20))) ] ||
      { cat "$o/$name.txt" >&2; fail "7z t of $name.phar read $read_bytes bytes of its $size"; }
  else
    run "$o/$name.txt" t "$(hpath "$o/$name.phar")"
  fi
done
expect_rc "$o/once.txt" 0
expect_text "$o/once.txt" "Everything is Ok"
expect_rc "$o/changed.txt" 2
expect_text "$o/changed.txt" "CRC Failed" 1
expect_text "$o/changed.txt" "b.txt" 1
expect_text "$o/changed.txt" "ERRORS:" 0
echo "ok: a signed archive tested in one pass"

# The plain listing: the stub row, and the empty folder as a folder.
run "$r/plain.txt" l "$(hpath "$work/fx/empty_dir.phar")"
expect_rc "$r/plain.txt" 0
grep -qE ' _STUB_$' "$r/plain.txt" || { cat "$r/plain.txt" >&2; fail "no _STUB_ row"; }
grep -qE ' D\.\.\.\. .* empty$' "$r/plain.txt" || { cat "$r/plain.txt" >&2; fail "empty is not listed as a folder"; }
echo "ok: plain listing"

# Hostile names write nothing outside the output folder.
h=$work/hostile
mkdir -p "$h/target"
names=("../up.txt" "../../up2.txt" "sub/../../dotdot.txt" "$h/abs.txt" "/abs-root-kav7z.txt")
if [ "$kind" = windows ]; then
  names+=("..\\backslash.txt" "Z:\\${h//\//\\}\\drive.txt" "C:\\kav7z-drive.txt")
fi
php "$here/reader_hostile.php" "$h/hostile.phar" "${names[@]}"
touch "$h/marker"
sleep 1
run "$h/extract.txt" x -y "-o$(hpath "$h/target")" "$(hpath "$h/hostile.phar")"
outside=$(find "$h" -mindepth 1 -newer "$h/marker" -not -path "$h/target" -not -path "$h/target/*" \
               -not -name 'extract.txt*' -print)
[ -z "$outside" ] || fail "hostile names wrote outside the target folder: $outside"
[ ! -e /abs-root-kav7z.txt ] || fail "an absolute name was written at the root"
if [ "$kind" = windows ]; then
  [ ! -e "$WINEPREFIX/drive_c/kav7z-drive.txt" ] || fail "a drive-qualified name was written to C:"
fi
inside=$(find "$h/target" -type f | wc -l)
[ "$inside" -ge "${#names[@]}" ] || { cat "$h/extract.txt" >&2; fail "only $inside of ${#names[@]} hostile entries landed inside the target"; }
echo "ok: hostile names stay inside the output folder"
