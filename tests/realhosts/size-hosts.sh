#!/usr/bin/env bash
# Large PHARs and PHARs under any name, in a real 7-Zip host, checked against PHP.
# Usage: size-hosts.sh linux|windows PLUGIN WORKDIR [CACHEDIR]
#
# - 18,000 entries with paths of 40 to 60 bytes (a manifest past 1 MiB) made by PHP:
#   listed, extracted and tested against PHP's view; the same tree through `7z a -tPhar`,
#   read back by PHP;
# - a stub of 1.2 MB made by PHP, and one the host adds as a _STUB_ file;
# - PHP archives named x.phar.php and without extension, with and without -tPhar, and one
#   the host creates as made.phar.php and lists again;
# - a 3 GiB file that is no PHAR, declined at once;
# - a file of 4 GiB, refused as an entry before anything is written;
# - on Linux, when the disk has room: an archive whose data passes 4 GiB, listed, tested,
#   extracted, updated and read back by PHP.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
. "$here/private-host.sh"

command -v php > /dev/null || fail "php is needed (package php-cli)"
sizephp() { php -d phar.readonly=0 -d phar.require_hash=0 "$here/size_phar.php" "$@"; }
private_host "$@"
kind=$1
export TZ=UTC
rm -rf "$work/t"
mkdir -p "$work/t"
# Names are UTF-8. A -mcp switch also goes to the host's own handlers, and one of them
# refuses it ("Invalid parameter") for a file that no format takes: such runs go without.
plain_options=("${host_options[@]}")
[ "$kind" != windows ] || host_options+=(-mcp=65001)

describe() {
  php -d phar.readonly=0 -d phar.require_hash=0 "$fixtures_dir/describe_phar.php" "$1" > "$2" ||
    fail "PHP refuses $1: $(cat "$2")"
}
# Listing, extraction and test agree with PHP's view of the archive, or of the same bytes
# under a name PHP takes (its Phar class opens only names that hold ".phar").
check_against_php() {
  local archive=$1 as=${2:-$1} r=$work/t/runs/$(basename "$1")
  mkdir -p "$r"
  describe "$as" "$r/php.json"
  run "$r/list.txt" l -slt "$(hpath "$archive")"
  expect_rc "$r/list.txt" 0
  php "$here/reader_check.php" list "$r/php.json" "$r/list.txt" || fail "$archive: listing differs from PHP's view"
  run "$r/extract.txt" x -y "-o$(hpath "$r/out")" "$(hpath "$archive")"
  expect_rc "$r/extract.txt" 0
  php "$here/reader_check.php" extracted "$r/php.json" "$r/out" || fail "$archive: extracted files differ from PHP's"
  run "$r/test.txt" t "$(hpath "$archive")"
  expect_rc "$r/test.txt" 0
  expect_text "$r/test.txt" "Everything is Ok"
}
cd "$work/t"

# 18,000 entries: PHP's archive through the host, and the host's archive through PHP.
sizephp tree tree 18000
length=$(sizephp build many.phar tree)
[ "$length" -gt 1048576 ] || fail "PHP's manifest of 18,000 entries is only $length bytes"
check_against_php "$work/t/many.phar"
echo "ok: PHP's archive of 18,000 entries (manifest $length bytes)"
(cd tree && run ../a-many.txt a -tPhar "$(hpath "$work/t/made.phar")" .)
expect_rc a-many.txt 0
sizephp same made.phar tree > same.txt || fail "PHP's view of the host's 18,000-entry archive: $(cat same.txt)"
run t-made.txt t "$(hpath "$work/t/made.phar")"
expect_rc t-made.txt 0
echo "ok: 7z a -tPhar of 18,000 files, read back by PHP: $(cat same.txt)"

# A stub of 1.2 MB, from PHP and from the host.
sizephp stub stub.phar 1200000
check_against_php "$work/t/stub.phar"
mkdir -p stubsrc
cp "runs/stub.phar/out/_STUB_" stubsrc/_STUB_
echo "after" > stubsrc/after.txt
(cd stubsrc && run ../a-stub.txt a -tPhar "$(hpath "$work/t/hoststub.phar")" .)
expect_rc a-stub.txt 0
sizephp stub-of hoststub.phar stubsrc/_STUB_ > stub-of.txt || fail "PHP's stub of the host's archive: $(cat stub-of.txt)"
check_against_php "$work/t/hoststub.phar"
echo "ok: stubs of 1.2 MB ($(cat stub-of.txt) as PHP reads the host's)"

# Any name: PHP's archive as app.phar.php and as "tool", with and without -tPhar.
mkdir -p small
echo "small" > small/s.txt
sizephp build small.phar small > /dev/null
cp small.phar app.phar.php
cp small.phar tool
for name in app.phar.php tool; do
  for forced in "" -tPhar; do
    run "l-$name$forced.txt" l $forced "$(hpath "$work/t/$name")"
    expect_rc "l-$name$forced.txt" 0
    expect_text "l-$name$forced.txt" "s.txt"
  done
  check_against_php "$work/t/$name" "$work/t/small.phar"
  echo "ok: $name listed with and without -tPhar"
done
(cd small && run ../a-php.txt a -tPhar "$(hpath "$work/t/made.phar.php")" s.txt)
expect_rc a-php.txt 0
run l-made.txt l "$(hpath "$work/t/made.phar.php")"
expect_rc l-made.txt 0
expect_text l-made.txt "s.txt"
sizephp same made.phar.php small > same-php.txt || fail "PHP's view of made.phar.php: $(cat same-php.txt)"
echo "ok: made.phar.php created and reopened"

# A large file that is no PHAR is declined at once, by content and with -tPhar.
truncate -s 3G disk.img
name_options=("${host_options[@]}")
host_options=("${plain_options[@]}")
for forced in "" -tPhar; do
  run "l-disk$forced.txt" l $forced "$(hpath "$work/t/disk.img")"
  expect_rc "l-disk$forced.txt" 2
  expect_text "l-disk$forced.txt" "Cannot open the file as"
done
host_options=("${name_options[@]}")
rm -f disk.img
echo "ok: a 3 GiB file that is no PHAR declined"

# A file of 4 GiB cannot be an entry (its sizes are 32-bit): refused as too large before
# anything is written, and no archive is left behind. Wine has no text for the Windows code.
if [ "$kind" = windows ]; then too_large="Error #800700DF"; else too_large="errno=27 : File too large"; fi
mkdir -p four
truncate -s 4G four/big.bin
(cd four && run ../a-four.txt a -tPhar "$(hpath "$work/t/four.phar")" big.bin)
expect_rc a-four.txt 2
expect_text a-four.txt "$too_large"
[ ! -e four.phar ] || fail "a half-written four.phar was left behind"
rm -rf four
echo "ok: a file of 4 GiB refused as too large, nothing left behind"

# Entry data past 4 GiB. The archive is sparse, but extracting, updating and PHP's reading
# write the gigabytes for real.
if [ "$kind" = linux ]; then
  free_kib=$(df -Pk "$work/t" | awk 'NR == 2 {print $4}')
  if [ "$free_kib" -lt $((14 * 1024 * 1024)) ]; then
    echo "SKIP: the archive past 4 GiB needs 14 GiB free in $work/t, $((free_kib / 1024)) MiB are"
  else
    sizephp large large.phar
    run l-large.txt l -slt large.phar
    expect_rc l-large.txt 0
    expect_text l-large.txt "Size = 23"
    run t-large.txt t large.phar
    expect_rc t-large.txt 0
    expect_text t-large.txt "Everything is Ok"
    run x-large.txt x -y -olarge large.phar tail.txt
    expect_rc x-large.txt 0
    [ "$(cat large/tail.txt)" = "the entry past 4 GiB." ] || fail "tail.txt extracted wrong: $(head -c 100 large/tail.txt)"
    echo "new" > new.txt
    run u-large.txt a large.phar new.txt
    expect_rc u-large.txt 0
    sizephp read-all large.phar > php-large.txt || fail "PHP cannot read the updated archive"
    tail_md5=$(printf 'the entry past 4 GiB.\n\n' | md5sum | cut -d' ' -f1)
    grep -qP "^tail.txt\t23\t$tail_md5\$" php-large.txt || { cat php-large.txt >&2; fail "PHP reads tail.txt wrong after the update"; }
    grep -qP "^first.bin\t2400000000\t" php-large.txt || { cat php-large.txt >&2; fail "PHP reads first.bin wrong"; }
    grep -qP "^new.txt\t4\t" php-large.txt || { cat php-large.txt >&2; fail "PHP misses new.txt"; }
    rm -rf large.phar large
    echo "ok: an archive past 4 GiB listed, tested, extracted, updated and read by PHP"
  fi
fi
echo "all size checks passed ($kind)"
