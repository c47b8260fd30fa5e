#!/usr/bin/env bash
# Names, modes, folders, times and refusals through the plug-in in a real host, with PHP as
# the judge of what the archives hold: nothing may be lost on the way in or out.
# Usage: entries-host.sh linux|windows PLUGIN WORKDIR [CACHEDIR]
#
# No -mcp but where another code page is the point: names are UTF-8 by default on both
# hosts. The Windows host prints through -sccUTF-8 so that its listings can be read here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
. "$here/private-host.sh"

command -v php > /dev/null || fail "php-cli is needed to read the archives back"
phpx() { php -d phar.readonly=0 "$here/entries-phar.php" "$@"; }
private_host_in_scratch "$@"

# The tree below a folder as PHP's list mode prints an archive.
tree_view() {
  (cd "$1" && find . -mindepth 1 | sed 's#^\./##' | LC_ALL=C sort | while IFS= read -r p; do
    if [ -d "$p" ]; then
      printf 'd\t%s\n' "$p"
    else
      printf 'f\t%s\t%s\t%s\n' "$p" "$(stat -c %s "$p")" "$(md5sum < "$p" | cut -d' ' -f1)"
    fi
  done) | LC_ALL=C sort
}
expect_php_view() {
  local archive=$1 expected=$2 what=$3
  phpx list "$archive" > php-view.txt || { cat php-view.txt >&2; fail "$what: PHP cannot read $archive"; }
  diff "$expected" php-view.txt >&2 || fail "$what: PHP's view of $archive differs"
}
# The paths of `7z l -slt`, with the host's separator.
listed_paths() { sed -n "s/^Path = //p" "$1" | tail -n +2 | grep -vx _STUB_ | LC_ALL=C sort; }

# Names outside the Basic Multilingual Plane, CJK and accented names: the host's own, PHP's
# and ours agree through a, l, x and u, with no duplicate after the update.
rm -rf names && mkdir -p names/src/日本 && cd names
printf 'smile\n' > "src/emoji 😀.txt"
printf 'cjk\n' > "src/日本/語.txt"
printf 'umlaut\n' > "src/Grüße.txt"
touch -d @1600000000 src/* src/日本/*
tree_view src > expected.txt
(cd src && run ../a.txt a -tPhar ../n.phar .)
expect_rc a.txt 0
expect_php_view n.phar expected.txt "7z a of UTF-8 names"
run l.txt l -slt n.phar
expect_rc l.txt 0
# A folder with files in it has no entry of its own.
printf '%s\n' "emoji 😀.txt" "Grüße.txt" "日本${sep}語.txt" | LC_ALL=C sort > expected-paths.txt
listed_paths l.txt | diff expected-paths.txt - >&2 || fail "7z l: names differ"
rm -rf out && run x.txt x -oout n.phar
expect_rc x.txt 0
rm -f out/_STUB_
diff expected.txt <(tree_view out) >&2 || fail "7z x: names or contents differ"
printf 'smile again\n' > "src/emoji 😀.txt"
touch -d @1600000100 "src/emoji 😀.txt"
tree_view src > expected-u.txt
(cd src && run ../u.txt u ../n.phar "emoji 😀.txt")
expect_rc u.txt 0
expect_php_view n.phar expected-u.txt "7z u of a name outside the BMP"
# An update of PHP's own archive finds PHP's entry of that name.
phpx make php-emoji.phar "emoji 😀.txt=from php" "other.txt=other"
(cd src && run ../pu.txt u ../php-emoji.phar "emoji 😀.txt")
expect_rc pu.txt 0
printf 'f\temoji 😀.txt\t12\t%s\nf\tother.txt\t5\t%s\n' "$(md5sum < "src/emoji 😀.txt" | cut -d' ' -f1)" \
  "$(printf other | md5sum | cut -d' ' -f1)" > expected-pu.txt
expect_php_view php-emoji.phar expected-pu.txt "7z u of PHP's name outside the BMP"
echo "ok: emoji and CJK names through a, l, x and u"

# PHP's UTF-8 names list and extract as they are; a Windows-1252 name of an older archive
# still reads, in the host's ANSI code page on Windows and with -mcp=1252 on both.
phpx make php.phar "Grüße.txt=php" "日本/語.txt=php cjk"
run pl.txt l -slt php.phar
printf '%s\n' "Grüße.txt" "日本${sep}語.txt" | LC_ALL=C sort | diff - <(listed_paths pl.txt) >&2 ||
  fail "7z l of PHP's UTF-8 names"
rm -rf pout && run px.txt x -opout php.phar
expect_rc px.txt 0
[ "$(cat pout/Grüße.txt)" = php ] && [ "$(cat pout/日本/語.txt)" = "php cjk" ] || fail "7z x of PHP's UTF-8 names"
php "$here/entries-phar.php" latin1 latin1.phar
run l1.txt l -slt -mcp=1252 latin1.phar
grep -qx 'Path = café.txt' l1.txt || { cat l1.txt >&2; fail "-mcp=1252 does not decode the Windows-1252 name"; }
if [ "$side" = windows ]; then
  run l0.txt l -slt latin1.phar
  grep -qx 'Path = café.txt' l0.txt || { cat l0.txt >&2; fail "the ANSI code page does not decode the Windows-1252 name"; }
fi
echo "ok: PHP's UTF-8 names and a single-byte name"
cd ..

# Modes: 7z x makes the files and folders PHP's extractTo makes, modes included (Linux; the
# Windows host has no POSIX modes to apply). The listing shows the type with the bits.
if [ "$side" = linux ]; then
  rm -rf modes && mkdir modes && cd modes
  umask 022
  phpx make m.phar "run.sh=script" 755 "secret.txt=secret" 600 "plain.txt=plain" 644 "empty/" "sub/x.txt=x" 640
  rm -rf php-out 7z-out
  phpx extract m.phar php-out
  run x.txt x -o7z-out m.phar
  expect_rc x.txt 0
  rm -f 7z-out/_STUB_
  modes_of() { (cd "$1" && find . -mindepth 1 -printf '%M %P\n' | LC_ALL=C sort -k2); }
  diff <(modes_of php-out) <(modes_of 7z-out) >&2 || fail "7z x: modes differ from PHP's extractTo"
  run l.txt l -slt m.phar
  grep -qx 'Mode = -rwxr-xr-x' l.txt && grep -qx 'Mode = -rw-------' l.txt && grep -qx 'Mode = drwxrwxrwx' l.txt ||
    { cat l.txt >&2; fail "7z l -slt: modes without their file type"; }
  echo "ok: modes 0755, 0600, 0644 and a folder after 7z x equal PHP's extractTo"
  cd ..
fi

# Folders: an empty folder is an entry of its own (as PHP's addEmptyDir makes it) through a,
# rn, d and u, and 7z l -slt says which items are folders.
rm -rf folders && mkdir -p folders/src/empty folders/src/a/b folders/src/full && cd folders
printf 'f\n' > src/f.txt
printf 'in full\n' > src/full/in.txt
tree_view src > expected.txt
(cd src && run ../a.txt a -tPhar ../f.phar .)
expect_rc a.txt 0
expect_php_view f.phar expected.txt "7z a of empty folders"
phpx entries f.phar | grep -P '\tdir\t' | cut -f1,2 > dirs.txt
printf 'a/b\tdir\nempty\tdir\n' | diff - dirs.txt >&2 || fail "7z a: the folder entries are not the empty folders"
run l.txt l -slt f.phar
[ "$(grep -c '^Folder = +' l.txt)" = 2 ] && [ "$(grep -c '^Folder = -' l.txt)" = 3 ] ||
  { cat l.txt >&2; fail "7z l -slt: Folder lines"; }
run rn.txt rn f.phar empty renamed
expect_rc rn.txt 0
sed 's#^d\tempty$#d\trenamed#' expected.txt | LC_ALL=C sort > expected-rn.txt
expect_php_view f.phar expected-rn.txt "7z rn of an empty folder"
# "a" has no entry of its own: it goes with the last entry below it.
run d.txt d f.phar "$(host_path a/b)"
expect_rc d.txt 0
grep -v -e $'^d\ta/b$' -e $'^d\ta$' expected-rn.txt > expected-d.txt
expect_php_view f.phar expected-d.txt "7z d of an empty folder"
mkdir src/later
mkdir -p src/renamed && printf 'inside\n' > src/renamed/inside.txt
(cd src && run ../u.txt u ../f.phar later "$(host_path renamed/inside.txt)")
expect_rc u.txt 0
{ cat expected-d.txt; printf 'd\tlater\n'; tree_view src | grep -F 'renamed/inside.txt'; } | LC_ALL=C sort > expected-u.txt
expect_php_view f.phar expected-u.txt "7z u of a new empty folder and a file into a folder entry"
rm -rf out && run x.txt x -oout f.phar
expect_rc x.txt 0
[ -d out/renamed ] && [ -d out/later ] && [ ! -e out/a ] && [ ! -e out/empty ] || fail "7z x: folders"
echo "ok: empty folders through a, rn, d, u and x"
cd ..

# An update of an unchanged tree whose times have fractions of a second rewrites nothing.
rm -rf same && mkdir -p same/src/d same/src/e && cd same
printf 'one\n' > src/one.txt
printf 'two\n' > src/d/two.txt
touch -d '2021-03-04 05:06:07.891' src/one.txt src/d/two.txt src/d src/e
(cd src && run ../a.txt a -tPhar ../s.phar .)
expect_rc a.txt 0
before=$(md5sum < s.phar)
(cd src && run ../u.txt u -bb3 ../s.phar .)
expect_rc u.txt 0
grep -E '^U ' u.txt && fail "7z u of an unchanged tree updated items"
[ "$(md5sum < s.phar)" = "$before" ] || fail "7z u of an unchanged tree changed the archive"
echo "ok: 7z u of an unchanged tree leaves the archive byte-identical"
cd ..

# Archives that must not be updated are refused with a text that says so, and left as they were.
rm -rf refused && mkdir -p refused/upd && cd refused
php -d phar.readonly=0 "$here/../fixtures/make_fixtures.php" fixtures > /dev/null
phpx make damaged.phar "a.txt=some text to damage"
printf 'X' | dd of=damaged.phar bs=1 seek=$(($(stat -c %s damaged.phar) - 50)) conv=notrunc status=none
cp fixtures/sig_openssl.phar openssl.phar
printf 'new\n' > upd/new.txt
if [ "$side" = windows ]; then refusal="Write protected."; else refusal="Read-only file system"; fi
for archive in damaged.phar openssl.phar; do
  before=$(md5sum < "$archive")
  (cd upd && run ../u.txt u "../$archive" new.txt)
  expect_rc u.txt 2
  grep -qF "$refusal" u.txt || { cat u.txt >&2; fail "7z u of $archive: the refusal does not say '$refusal'"; }
  [ "$(md5sum < "$archive")" = "$before" ] || fail "7z u changed $archive"
  ls ./*.tmp > /dev/null 2>&1 && fail "7z u of $archive left a temporary file"
done
echo "ok: 7z u of a damaged and an OpenSSL-signed archive says '$refusal'"
cd ..

# An entry that cannot be extracted leaves no file behind, so that a later update of the
# folder cannot store an empty file in its place.
rm -rf unsupported && mkdir unsupported && cd unsupported
php "$here/entries-phar.php" unknown unknown.phar
run x.txt x -oout unknown.phar
expect_rc x.txt 2
grep -q 'Unsupported Method' x.txt || { cat x.txt >&2; fail "7z x: no Unsupported Method"; }
[ -e out/packed.bin ] && fail "7z x left a file for an entry it cannot extract"
[ "$(cat out/plain.txt)" = plain ] || fail "7z x: the stored entry"
echo "ok: no file for an entry with an unknown method"
cd ..

# Symbolic links: refused before anything is written; with -l the host stores what the link
# points to (Linux; the Windows host follows links itself).
if [ "$side" = linux ]; then
  rm -rf links && mkdir -p links/src && cd links
  printf 'target\n' > src/target.txt
  ln -s target.txt src/link.txt
  (cd src && run ../a.txt a -tPhar ../l.phar .)
  expect_rc a.txt 2
  grep -q 'Operation not supported' a.txt || { cat a.txt >&2; fail "7z a of a link: the refusal"; }
  [ -s l.phar ] && fail "7z a of a link wrote an archive"
  rm -f l.phar
  (cd src && run ../al.txt a -tPhar -l ../l.phar .)
  expect_rc al.txt 0
  printf 'f\tlink.txt\t7\t%s\nf\ttarget.txt\t7\t%s\n' "$(printf 'target\n' | md5sum | cut -d' ' -f1)" \
    "$(printf 'target\n' | md5sum | cut -d' ' -f1)" > expected.txt
  expect_php_view l.phar expected.txt "7z a -l of a link"
  echo "ok: a tree with a symbolic link is refused, and stored with -l as what it points to"
  cd ..
fi

# Paths on the command line with the host's separator find their entries; on Windows the
# made-up modes of new files are no modes (0666, 0444 for a read-only file, 0777 for a
# folder) and -mp still applies.
rm -rf paths && mkdir -p paths/src/docs paths/src/emptydir && cd paths
printf 'readme\n' > src/docs/readme.txt
printf 'a\n' > src/docs/a.txt
printf 'ro\n' > src/ro.txt
chmod 644 src/docs/*.txt
chmod 444 src/ro.txt
chmod 755 src/emptydir
(cd src && run ../a.txt a -tPhar ../p.phar .)
expect_rc a.txt 0
if [ "$side" = windows ]; then
  printf 'docs/a.txt\tfile\t666\ndocs/readme.txt\tfile\t666\nemptydir\tdir\t777\nro.txt\tfile\t444\n' > expected-modes.txt
else
  printf 'docs/a.txt\tfile\t644\ndocs/readme.txt\tfile\t644\nemptydir\tdir\t755\nro.txt\tfile\t444\n' > expected-modes.txt
fi
phpx entries p.phar | diff expected-modes.txt - >&2 || fail "7z a: permissions of new entries"
(cd src && run ../ap.txt a -tPhar -mp=493 ../p755.phar docs)
expect_rc ap.txt 0
printf 'docs/a.txt\tfile\t755\ndocs/readme.txt\tfile\t755\n' | diff - <(phpx entries p755.phar) >&2 ||
  fail "7z a -mp=493: permissions"
# Every value names the bits it sets, no bits at all included; one without a value is refused.
mp_zero=(-mp=0 -mp=1)
[ "$side" = windows ] || mp_zero+=('-mp="000"')
for option in "${mp_zero[@]}"; do
  rm -f mp.phar
  (cd src && run ../ap.txt a -tPhar "$option" ../mp.phar docs)
  expect_rc ap.txt 0
  bits=0 && [ "$option" != -mp=1 ] || bits=1
  printf 'docs/a.txt\tfile\t%s\ndocs/readme.txt\tfile\t%s\n' $bits $bits | diff - <(phpx entries mp.phar) >&2 ||
    fail "7z a $option: permissions"
done
rm -f mp.phar
(cd src && run ../ap.txt a -tPhar -mp ../mp.phar docs)
expect_rc ap.txt 2
[ ! -e mp.phar ] || fail "7z a -mp without a value wrote an archive"
echo "ok: 7z a -mp=0, -mp=1 and -mp alone"
run l.txt l p.phar
grep -qE " docs\\${sep}readme\\.txt\$" l.txt || { cat l.txt >&2; fail "7z l: not listed with '$sep'"; }
rm -rf out && run x.txt x -oout p.phar "$(host_path docs/readme.txt)"
expect_rc x.txt 0
[ "$(cat out/docs/readme.txt)" = readme ] && [ ! -e out/docs/a.txt ] || fail "7z x of one path"
run rn.txt rn p.phar "$(host_path docs/a.txt)" "$(host_path docs/b.txt)"
expect_rc rn.txt 0
run d.txt d p.phar "$(host_path docs/readme.txt)"
expect_rc d.txt 0
printf 'changed\n' > src/docs/b.txt
touch -d @1700000000 src/docs/b.txt
(cd src && run ../u.txt u ../p.phar "$(host_path docs/b.txt)")
expect_rc u.txt 0
phpx list p.phar | cut -f1,2 > got.txt
printf 'd\tdocs\nd\temptydir\nf\tdocs/b.txt\nf\tro.txt\n' | diff - got.txt >&2 ||
  fail "7z rn, d and u with '$sep' paths"
grep -c . got.txt > /dev/null
echo "ok: paths with '$sep' in l, x, rn, d and u; permissions of new entries"
cd ..

echo "all entry checks passed on the $side host"
