#!/usr/bin/env bash
# Updates that must lose nothing, in a real host, with PHP as the judge: a replaced entry
# keeps its metadata, data from standard input is stored whatever its size, times the
# format cannot hold never hide an edit from `7z u`, an entry without a time (as PHP
# writes every entry) lists and extracts as one, differential updates and the switches zip
# takes finish, and a full temporary folder says so.
# Usage: updates-host.sh linux|windows PLUGIN WORKDIR [CACHEDIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
. "$here/private-host.sh"

command -v php > /dev/null || fail "php-cli is needed to make and read the archives"
phpx() { php -d phar.readonly=0 "$here/updates-phar.php" "$@"; }
umask 022
private_host_in_scratch "$@"

md5() { md5sum < "$1" | cut -d' ' -f1; }
expect_php_show() {
  local archive=$1 expected=$2 what=$3
  phpx show "$archive" > show.txt || { cat show.txt >&2; fail "$what: PHP cannot read $archive"; }
  diff "$expected" show.txt >&2 || fail "$what: PHP's view of $archive differs"
}

# A replaced entry keeps its metadata, through `u` and through `a` of a name the archive has;
# a new entry has none; the archive's metadata stays. Where the host has no mode of the file
# to give (Windows), the entry keeps its permissions, as PHP keeps them.
rm -rf meta && mkdir -p meta/src && cd meta
phpx make m.phar '{"app":"demo"}' a.txt old-a 755 '{"k":"v"}' b.txt old-b 640 '"s"' c.txt old-c 600 '[1,2]'
printf 'new a' > src/a.txt
printf 'new b!' > src/b.txt
printf 'fresh' > src/n.txt
chmod 700 src/a.txt
chmod 604 src/b.txt
touch -d @1700000000 src/*.txt
(cd src && run ../u.txt u ../m.phar a.txt n.txt)
expect_rc u.txt 0
(cd src && run ../a.txt a ../m.phar b.txt)
expect_rc a.txt 0
if [ "$side" = windows ]; then a_mode=755 b_mode=640 n_mode=666; else a_mode=700 b_mode=604 n_mode=644; fi
{
  printf 'archive\t{"app":"demo"}\n'
  printf 'a.txt\t%s\t%s\t1700000000\t{"k":"v"}\n' "$(md5 src/a.txt)" "$a_mode"
  printf 'b.txt\t%s\t%s\t1700000000\t"s"\n' "$(md5 src/b.txt)" "$b_mode"
  printf 'c.txt\t%s\t600\t0\t[1,2]\n' "$(printf old-c | md5sum | cut -d' ' -f1)"
  printf 'n.txt\t%s\t%s\t1700000000\tnull\n' "$(md5 src/n.txt)" "$n_mode"
} > expected.txt
expect_php_show m.phar expected.txt "7z u and 7z a of changed entries"
echo "ok: replaced entries keep their metadata (and on Windows their permissions); new ones have none"
cd ..

# Standard input has no size for the host to give: small and large data, from a pipe and
# redirected from a file, into a new archive (stored and compressed) and replacing an entry
# with metadata, which it keeps.
rm -rf stdin && mkdir stdin && cd stdin
printf 'hi\n' > small.txt
seq 1 300000 > large.txt
while read -r how data options; do
  what="$how of $data${options:+ with $options}"
  rm -f p.phar
  # shellcheck disable=SC2086
  run_input a.txt "$how" "$data" a -sih.txt -tPhar $options p.phar
  expect_rc a.txt 0
  phpx read p.phar h.txt > got.txt || fail "7z a -si, $what: PHP cannot read h.txt"
  cmp -s "$data" got.txt || fail "7z a -si, $what: PHP reads other bytes"

  phpx make u.phar - h.txt old 644 '{"from":"php"}' keep.txt kept 644 -
  run_input u.txt "$how" "$data" u -sih.txt u.phar
  expect_rc u.txt 0
  phpx show u.phar | cut -f1,2,5 > show.txt || { cat show.txt >&2; fail "7z u -si, $what: PHP cannot read the archive"; }
  printf 'archive\tnull\nh.txt\t%s\t{"from":"php"}\nkeep.txt\t%s\tnull\n' "$(md5 "$data")" \
    "$(printf kept | md5sum | cut -d' ' -f1)" | diff - show.txt >&2 || fail "7z u -si, $what"
  echo "ok: 7z a and 7z u -si, $what"
done << 'EOF'
pipe small.txt
redirect small.txt
pipe large.txt
redirect large.txt
pipe large.txt -mm=Deflate
EOF
# Refused once more than a 32-bit size holds has arrived, with the old archive left as it was.
phpx make u.phar - h.txt old 644 -
before=$(md5 u.phar)
for command in "a -tPhar big.phar" "u u.phar"; do
  # shellcheck disable=SC2086
  run_input big.txt zeros 4294967296 $command -sih.txt
  expect_rc big.txt 2
  if [ "$side" = windows ]; then expect_text big.txt "Error #800700DF"; else expect_text big.txt "errno=27 : File too large"; fi
done
[ ! -e big.phar ] || fail "7z a -si of 4 GiB left an archive"
[ "$(md5 u.phar)" = "$before" ] || fail "7z u -si of 4 GiB changed the archive"
ls ./*.tmp > /dev/null 2>&1 && fail "7z u -si of 4 GiB left a temporary file"
echo "ok: 4 GiB from standard input refused once it has arrived"
cd ..

# Files dated before 1970 and after 2106 are stored with the nearest time the field holds,
# never wrapped, and an edit of the same size is never taken for an older file: whether the
# editor gives the file the current time or the old date stays.
rm -rf times && mkdir times && cd times
while read -r edit; do
  rm -rf src t.phar && mkdir src
  printf 'old one' > src/old.txt
  printf 'far one' > src/far.txt
  touch -d '1965-06-01 12:00:00' src/old.txt
  touch -d '2200-01-01 00:00:00' src/far.txt
  (cd src && run ../a.txt a -tPhar ../t.phar old.txt far.txt)
  expect_rc a.txt 0
  phpx show t.phar | cut -f1,4 > show.txt || { cat show.txt >&2; fail "PHP cannot read t.phar"; }
  printf 'archive\nfar.txt\t4294967295\nold.txt\t1\n' | diff - show.txt >&2 ||
    fail "7z a: times before 1970 and after 2106 are not the nearest the field holds"
  printf 'old two' > src/old.txt
  printf 'far two' > src/far.txt
  if [ "$edit" = "date kept" ]; then
    touch -d '1965-06-01 12:00:00' src/old.txt
    touch -d '2200-01-01 00:00:00' src/far.txt
  fi
  (cd src && run ../u.txt u ../t.phar old.txt far.txt)
  expect_rc u.txt 0
  [ "$(phpx read t.phar old.txt)" = "old two" ] && [ "$(phpx read t.phar far.txt)" = "far two" ] ||
    { cat u.txt >&2; fail "7z u after an edit ($edit) kept the old content"; }
  echo "ok: files dated 1965 and 2200 through a, an edit ($edit) and u"
done << 'EOF'
current time
date kept
EOF
cd ..

# PHP writes no time for the entries it adds: 7z lists them without one, extracts them with
# the current time, as PHP's extractTo does, and `7z u` takes an edited file beside such an
# entry for a changed one, also when the file is older than the archive.
rm -rf notime && mkdir -p notime/src && cd notime
phpx make z.phar - a.txt 'php a' 644 - b.txt 'php b' 644 -
phpx show z.phar | cut -f1,4 | grep -qxF "$(printf 'a.txt\t0')" ||
  fail "PHP gave its entry a time: the archive no longer shows an entry without one"
run l.txt l -slt z.phar
expect_rc l.txt 0
sed -n '/^Path = a.txt$/,/^$/p' l.txt | grep -qx 'Modified = ' ||
  { cat l.txt >&2; fail "7z l -slt: the entry without a time shows one"; }
run ls.txt l z.phar
grep -qE '^ +\.\.\.\.\. +5 +5 +a\.txt$' ls.txt || { cat ls.txt >&2; fail "7z l: the entry without a time shows one"; }
before=$(date +%s)
rm -rf out && run x.txt x -oout z.phar
expect_rc x.txt 0
after=$(date +%s)
mtime=$(stat -c %Y out/a.txt)
[ "$mtime" -ge $((before - 1)) ] && [ "$mtime" -le $((after + 1)) ] ||
  fail "7z x: the entry without a time got $(date -d "@$mtime"), not the current time"
printf 'PHP A' > src/a.txt
touch -d '1 hour ago' src/a.txt
(cd src && run ../u.txt u ../z.phar a.txt)
expect_rc u.txt 0
[ "$(phpx read z.phar a.txt)" = "PHP A" ] || { cat u.txt >&2; fail "7z u kept the old content beside an entry without a time"; }
[ "$(phpx read z.phar b.txt)" = "php b" ] || fail "7z u changed the other entry"
echo "ok: an entry without a time lists and extracts as one, and 7z u sees the edit beside it"
cd ..

# A differential update (anti-items for what is gone) finishes, as for zip: on the archive
# itself (-uq3) the entry goes; into a new archive (-u- ... !new.phar) only the changes go,
# and the stub, left out as the host leaves out every unchanged item, stays.
rm -rf diff && mkdir -p diff/src && cd diff
phpx make base.phar - a.txt 'old a' 644 - b.txt 'old b' 644 -
printf 'new a' > src/a.txt
printf 'new c' > src/c.txt
touch -d @1700000000 src/*.txt
cp base.phar q3.phar
(cd src && run ../q3.txt u -uq3 ../q3.phar .)
expect_rc q3.txt 0
phpx show q3.phar | cut -f1,2 > show.txt || { cat show.txt >&2; fail "7z u -uq3: PHP cannot read the archive"; }
printf 'archive\tnull\na.txt\t%s\nc.txt\t%s\n' "$(md5 src/a.txt)" "$(md5 src/c.txt)" | diff - show.txt >&2 ||
  fail "7z u -uq3: PHP's view"
(cd src && run ../new.txt u ../base.phar -u- '-up0q3r2x2y2z0w2!../new.phar' .)
expect_rc new.txt 0
phpx show new.phar | cut -f1,2 > show-new.txt || { cat show-new.txt >&2; fail "the differential archive: PHP cannot read it"; }
printf 'archive\tnull\na.txt\t%s\nc.txt\t%s\n' "$(md5 src/a.txt)" "$(md5 src/c.txt)" | diff - show-new.txt >&2 ||
  fail "the differential archive: PHP's view"
echo "ok: 7z u -uq3 and a differential update into a new archive"
cd ..

# Switches that ask for what a PHAR does anyway are taken, as zip and tar take them: any
# thread count, the modification time and no other times. The others stay refused.
rm -rf switches && mkdir switches && cd switches
printf 'x\n' > x.txt
if [ "$side" = windows ]; then invalid="Invalid parameter."; else invalid="E_INVALIDARG : One or more arguments are invalid"; fi
for switch in -mmt=0 -mtm=on -mtc=off -mta=off -mtm -mtm+ -mtc-; do
  rm -f s.phar
  run s.txt a -tPhar "$switch" s.phar x.txt
  expect_rc s.txt 0
  [ "$(phpx read s.phar x.txt)" = x ] || fail "7z a $switch: PHP does not read the entry"
done
for switch in -mtm=off -mtm- -mtc=on -mtc -mta=on -mta -mtp=1 -mtr=on; do
  rm -f s.phar
  run s.txt a -tPhar "$switch" s.phar x.txt
  expect_rc s.txt 2
  expect_text s.txt "$invalid"
  [ -s s.phar ] && fail "7z a $switch wrote an archive"
done
echo "ok: -mmt=0, -mtm=on, -mtc=off and -mta=off taken; other time switches refused"
cd ..

# A full temporary folder (Linux): the host's own words, "No space left on device", and no
# archive. A small tmpfs holds TMPDIR. Only where the test is not root, and so may not mount
# one, is this skipped, with a note; root (as in CI) must mount it.
if [ "$side" = linux ]; then
  rm -rf full && mkdir -p full/tmp && cd full
  if mount -t tmpfs -o size=512k tmpfs tmp 2> mount.txt; then
    head -c 12000000 /dev/urandom > big.bin
    (export TMPDIR=$PWD/tmp && run a.txt a -tPhar -mm=Deflate f.phar big.bin)
    umount tmp
    expect_rc a.txt 2
    expect_text a.txt "No space left on device"
    [ -s f.phar ] && fail "7z a with a full TMPDIR wrote an archive"
    echo "ok: a full TMPDIR says 'No space left on device'"
  elif [ "$(id -u)" = 0 ]; then
    cat mount.txt >&2
    fail "root could not mount a small tmpfs for the full TMPDIR"
  else
    echo "note: skipped the full TMPDIR: no tmpfs could be mounted here ($(cat mount.txt))"
  fi
  cd ..
fi

echo "all update checks passed on the $side host"
