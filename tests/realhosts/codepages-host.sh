#!/usr/bin/env bash
# Code pages of entry names in a real host, with PHP as the judge of the names' bytes.
# Usage: codepages-host.sh linux|windows PLUGIN WORKDIR [CACHEDIR]
#
# A name that the chosen code page cannot hold, and a code page the system does not have,
# are refused before anything is written, with the host's words for the cause. Names that
# are not UTF-8 stay apart: on Linux through x and u with no -mcp (the host writes their
# bytes to disk as they are), on both hosts with -mcp=1252; no new name of them goes in, as
# PHP reads none.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
. "$here/private-host.sh"

command -v php > /dev/null || fail "php-cli is needed to read the archives back"
cpphp() { php "$here/codepage_phar.php" "$@"; }
private_host_in_scratch "$@"

if [ "$side" = windows ]; then
  # Wine's words for ERROR_NO_UNICODE_TRANSLATION; Windows itself says "No mapping for the
  # Unicode character exists in the target multi-byte code page."
  unmappable="No Unicode translation."
  invalid="Invalid parameter."
else
  unmappable="Invalid or incomplete multibyte or wide character"
  invalid="E_INVALIDARG : One or more arguments are invalid"
fi

# Refusals: each leaves no new archive, and an archive being updated as it was.
mkdir -p src
printf 'zhong\n' > src/中.txt
printf 'ri\n' > src/日.txt
printf 'a\n' > src/a.txt
(cd src && run ../old-a.txt a -tPhar ../old.phar a.txt)
expect_rc old-a.txt 0
while IFS='|' read -r what expected archive args; do
  [ -n "$what" ] || continue
  read -r -a argv <<< "$args"
  before=$( [ -f "$archive" ] && md5sum < "$archive" || echo none)
  (cd src && run ../refused.txt "${argv[@]}")
  expect_rc refused.txt 2
  expect_text refused.txt "$expected"
  expect_text refused.txt "Everything is Ok" 0
  after=$( [ -f "$archive" ] && md5sum < "$archive" || echo none)
  if [ "$before" = none ]; then
    [ -s "$archive" ] && fail "$what: an archive was written"
    rm -f "$archive"
  fi
  [ "$before" = "$after" ] || fail "$what: $archive changed"
  ls ./*.tmp > /dev/null 2>&1 && fail "$what: a temporary file was left"
  echo "ok: $what: '$expected'"
done <<EOF
CJK names in 1252|$unmappable|cjk.phar|a -tPhar -mcp=1252 ../cjk.phar 中.txt 日.txt
a CJK name after one that fits|$unmappable|cjk.phar|a -tPhar -mcp=1252 ../cjk.phar a.txt 中.txt
a CJK name added to an archive|$unmappable|old.phar|u -mcp=1252 ../old.phar 中.txt
no such code page|$invalid|new.phar|a -tPhar -mcp=99999 ../new.phar a.txt
no such code page for an update|$invalid|old.phar|u -mcp=99999 ../old.phar 中.txt
an alias 1252 cannot hold|$invalid|alias.phar|a -tPhar -mcp=1252 -ma=中.phar ../alias.phar a.txt
EOF
run l99999.txt l -mcp=99999 old.phar
expect_rc l99999.txt 2
expect_text l99999.txt "$invalid"
echo "ok: 7z l -mcp=99999 is refused"

# Two Latin-1 names of an older archive: on Linux without -mcp each keeps its bytes through x
# and u, on Windows they read in the ANSI code page, still apart. A new archive of them is
# refused: PHP reads no name that is not UTF-8.
if [ "$side" = windows ]; then not_utf8="$unmappable"; else not_utf8="Invalid or incomplete multibyte or wide character"; fi
cpphp pair pair.phar
printf '%s\n' 636166e82e747874 636166e92e747874 > pair-names.txt
rm -rf px && run px.txt x -y -opx pair.phar
expect_rc px.txt 0
rm -f px/_STUB_
[ "$(find px -type f | wc -l)" = 2 ] || { ls px >&2; fail "7z x: the two Latin-1 names are not two files"; }
if [ "$side" = linux ]; then
  [ "$(cat px/$'caf\xe9.txt')" = e9 ] && [ "$(cat px/$'caf\xe8.txt')" = e8 ] ||
    { ls px | od -c >&2; fail "7z x: the files do not have the names' bytes"; }
  (cd px && run ../pa.txt a -tPhar ../back.phar .)
  expect_rc pa.txt 2
  expect_text pa.txt "$not_utf8"
  [ -s back.phar ] && fail "7z a of Latin-1 names wrote an archive"
  rm -f back.phar
  printf 'e9 again\n' > px/$'caf\xe9.txt'
  touch -d @1700000000 px/$'caf\xe9.txt'
  (cd px && run ../pu.txt u ../pair.phar .)
  expect_rc pu.txt 0
  cpphp names pair.phar | diff pair-names.txt - >&2 || fail "7z u: PHP sees other names"
  rm -rf bx && run bx.txt x -obx pair.phar
  expect_rc bx.txt 0
  [ "$(cat bx/$'caf\xe9.txt')" = "e9 again" ] && [ "$(cat bx/$'caf\xe8.txt')" = e8 ] ||
    fail "7z u: the update did not land on its own name"
  cpphp pair pair.phar
  echo "ok: two Latin-1 names keep their bytes through x and u; a new archive of them is refused"
else
  [ "$(cat px/café.txt)" = e9 ] && [ "$(cat px/cafè.txt)" = e8 ] ||
    { ls px >&2; fail "7z x: the Latin-1 names do not read in the ANSI code page"; }
  echo "ok: two Latin-1 names read apart in the ANSI code page"
fi

# With -mcp=1252 the same names come back on both hosts, whatever the disk's names are; an
# update replaces their entries under their own bytes, and a new name in 1252 is refused.
rm -rf cx && run cx.txt x -y -mcp=1252 -ocx pair.phar
expect_rc cx.txt 0
rm -f cx/_STUB_
[ "$(cat cx/café.txt)" = e9 ] && [ "$(cat cx/cafè.txt)" = e8 ] ||
  { ls cx >&2; fail "7z x -mcp=1252: the names"; }
(cd cx && run ../ca.txt a -tPhar -mcp=1252 ../back1252.phar .)
expect_rc ca.txt 2
expect_text ca.txt "$not_utf8"
[ -s back1252.phar ] && fail "7z a -mcp=1252 of Latin-1 names wrote an archive"
rm -f back1252.phar
printf 'e8 again\n' > cx/cafè.txt
touch -d @1700000000 cx/cafè.txt
(cd cx && run ../cu.txt u -mcp=1252 ../pair.phar cafè.txt)
expect_rc cu.txt 0
cpphp names pair.phar | diff pair-names.txt - >&2 || fail "7z u -mcp=1252: PHP sees other names"
rm -rf cux && run cux.txt x -y -mcp=1252 -ocux pair.phar
[ "$(cat cux/cafè.txt)" = "e8 again" ] || fail "7z u -mcp=1252: the update did not land on its own name"
echo "ok: -mcp=1252 gives the Latin-1 bytes back through x and u; 7z a of them is refused"

echo "all code-page checks passed on the $side host"
