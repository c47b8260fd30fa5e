#!/usr/bin/env bash
# The edges of what a PHAR is, in a real host with PHP as the judge: PHP's zip-, tar-, gzip-
# and bzip2-based archives go to the host's own handlers, an update that would leave no
# entry or a name PHP cannot read is refused with the archive left as it was, and updates
# keep the digest type the archive's author chose.
# Usage: edges-host.sh linux|windows PLUGIN WORKDIR [CACHEDIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
. "$here/private-host.sh"

command -v php > /dev/null || fail "php-cli is needed to make and read the archives"
phpx() { php -d phar.readonly=0 "$here/edges-phar.php" "$@"; }
private_host_in_scratch "$@"

if [ "$side" = windows ]; then
  no_entries_text="No more data available."
  bad_name_text="Invalid name."
else
  no_entries_text="No data available"
  bad_name_text="Invalid argument"
fi

# expect_refused OUT ARCHIVE SUM TEXT: the run in OUT failed with TEXT and left ARCHIVE with
# the md5 SUM (or absent, for SUM "none") and no temporary file beside it.
expect_refused() {
  local out=$1 archive=$2 sum=$3 text=$4
  expect_rc "$out" 2
  expect_text "$out" "$text"
  if [ "$sum" = none ]; then
    [ ! -e "$archive" ] || fail "$out: $archive was written"
  else
    [ "$(md5sum < "$archive")" = "$sum" ] || fail "$out: $archive changed"
  fi
  ! ls "$(dirname "$archive")"/*.tmp > /dev/null 2>&1 || fail "$out: a temporary file was left"
}

# PHP's other containers, each named app.phar and holding a stored PHAR: the host's own
# handler lists the outer archive, and extracts PHP's outer x.txt, not the inner PHAR's.
rm -rf containers && mkdir containers && cd containers
phpx containers made
for kind in zip:zip tar:tar gz:gzip bz2:bzip2; do
  dir=made/${kind%%:*} type=${kind#*:}
  run "l-$type.txt" l "$dir/app.phar"
  expect_rc "l-$type.txt" 0
  grep -qx "Type = $type" "l-$type.txt" || { cat "l-$type.txt" >&2; fail "7z l of PHP's $type-based app.phar: not Type = $type"; }
  case $type in
    zip | tar)
      grep -q "vendor${sep//\\/\\\\}tool.phar" "l-$type.txt" || { cat "l-$type.txt" >&2; fail "7z l of the $type: no vendor/tool.phar"; }
      rm -rf "out-$type" && run "x-$type.txt" x "-oout-$type" "$dir/app.phar" x.txt
      expect_rc "x-$type.txt" 0
      [ "$(cat "out-$type/x.txt")" = "$(php "$here/edges-phar.php" read "$dir/app.phar" x.txt)" ] ||
        fail "7z x of the $type-based app.phar: x.txt is not PHP's"
      ;;
  esac
done
echo "ok: PHP's zip-, tar-, gzip- and bzip2-based app.phar go to the host's own handlers"
cd ..

# An update that would leave no entry: refused, the old archive byte-identical, and a new
# archive of nothing not written at all. PHP opens neither.
rm -rf empty && mkdir -p empty/src && cd empty
phpx make one.phar sha256 "a.txt=only entry"
sum=$(md5sum < one.phar)
run d.txt d one.phar a.txt
expect_refused d.txt one.phar "$sum" "$no_entries_text"
(cd src && run ../a.txt a -tPhar ../new.phar missing.txt)
expect_refused a.txt new.phar none "$no_entries_text"
[ "$(php "$here/edges-phar.php" read one.phar a.txt)" = "only entry" ] || fail "PHP no longer reads one.phar"
echo "ok: 7z d of the last entry and 7z a of nothing refused with '$no_entries_text'"
cd ..

# Renaming the stub, or an entry to the stub's name: refused, the archive as it was.
rm -rf stub && mkdir stub && cd stub
phpx make s.phar sha256 "a.txt=a" "b.txt=b"
sum=$(md5sum < s.phar)
run rn-stub.txt rn s.phar _STUB_ stub.php
expect_refused rn-stub.txt s.phar "$sum" "$bad_name_text"
run rn-to.txt rn s.phar a.txt _STUB_
expect_refused rn-to.txt s.phar "$sum" "$bad_name_text"
printf 'a.txt\nb.txt\n' | diff - <(php "$here/edges-phar.php" names s.phar) >&2 || fail "PHP's view of s.phar changed"
echo "ok: 7z rn of and to _STUB_ refused with '$bad_name_text'"
cd ..

# On Linux a "\" is a character of a file's name, which PHP cannot read: refused before a
# byte is written, as PHP's buildFromDirectory refuses it.
if [ "$side" = linux ]; then
  rm -rf backslash && mkdir -p backslash/src && cd backslash
  printf 'x\n' > 'src/a\b.txt'
  printf 'y\n' > src/ok.txt
  (cd src && run ../a.txt a -tPhar ../b.phar .)
  expect_refused a.txt b.phar none "$bad_name_text"
  phpx make r.phar sha256 "a.txt=a" "b.txt=b"
  sum=$(md5sum < r.phar)
  run rn.txt rn r.phar a.txt 'x\a.txt'
  expect_refused rn.txt r.phar "$sum" "$bad_name_text"
  echo "ok: a name with '\\' refused with '$bad_name_text'"
  cd ..
fi

# Updates keep the digest type; -mh still chooses one; a new archive is SHA-256.
rm -rf digest && mkdir -p digest/src && cd digest
printf 'new\n' > src/new.txt
for hash in md5:MD5 sha1:SHA-1 sha512:SHA-512; do
  name=${hash%%:*} type=${hash#*:}
  phpx make "$name.phar" "$name" "a.txt=a" "b.txt=b" "c.txt=c"
  run "rn-$name.txt" rn "$name.phar" a.txt renamed.txt
  expect_rc "rn-$name.txt" 0
  run "d-$name.txt" d "$name.phar" b.txt
  expect_rc "d-$name.txt" 0
  (cd src && run "../u-$name.txt" u "../$name.phar" new.txt)
  expect_rc "u-$name.txt" 0
  [ "$(php "$here/edges-phar.php" hash "$name.phar")" = "$type" ] || fail "7z rn, d and u of a $type archive: PHP reads $(php "$here/edges-phar.php" hash "$name.phar")"
  printf 'c.txt\nnew.txt\nrenamed.txt\n' | diff - <(php "$here/edges-phar.php" names "$name.phar") >&2 ||
    fail "7z rn, d and u of the $type archive: PHP's entries"
done
run mh.txt rn -mh=sha256 sha512.phar c.txt c2.txt
expect_rc mh.txt 0
[ "$(php "$here/edges-phar.php" hash sha512.phar)" = SHA-256 ] || fail "7z rn -mh=sha256 did not change the digest"
(cd src && run ../new.txt a -tPhar ../made.phar new.txt)
expect_rc new.txt 0
[ "$(php "$here/edges-phar.php" hash made.phar)" = SHA-256 ] || fail "a new archive is not SHA-256"
echo "ok: rn, d and u keep MD5, SHA-1 and SHA-512; -mh=sha256 changes it; a new archive is SHA-256"
cd ..

echo "all edge checks passed on the $side host"
