#!/usr/bin/env bash
# The edges of what a PHAR is, in a real host with PHP as the judge: PHP's zip-, tar-, gzip-
# and bzip2-based archives go to the host's own handlers, an update that would leave no
# entry or a name PHP cannot read is refused with the archive left as it was, the stub
# survives every update, and updates keep the digest type the archive's author chose.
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
  not_utf8_text="No Unicode translation."
  exists_text="File exists."
  no_stub_end_text="Bad format."
else
  no_entries_text="No data available"
  bad_name_text="Invalid argument"
  not_utf8_text="Invalid or incomplete multibyte or wide character"
  exists_text="File exists"
  no_stub_end_text="Exec format error"
fi
tool_stub="#!/usr/bin/env php
<?php echo 'tool runs', PHP_EOL; __HALT_COMPILER(); ?>
"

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

# The stub survives every update: a synchronizing update from a tree without "_STUB_" keeps
# it, and the tool still runs.
rm -rf keep && mkdir -p keep/sync && cd keep
phpx stub s.phar "$tool_stub" "a.txt=a" "b.txt=b"
printf 'new a\n' > sync/a.txt
(cd sync && run ../u.txt u -up0q0r2x1y2z1w2 ../s.phar .)
expect_rc u.txt 0
[ "$(php s.phar)" = "tool runs" ] || fail "7z u -up0q0r2x1y2z1w2: the archive's stub is gone"
printf 'a.txt\n' | diff - <(php "$here/edges-phar.php" names s.phar) >&2 || fail "7z u -up0q0r2x1y2z1w2: PHP's entries"
echo "ok: a synchronizing update keeps the stub; the tool runs"
cd ..

# An ordinary entry named "_STUB_", and entries in a folder "_STUB_": the stub is listed
# apart as ".phar/stub.php", everything extracts (and goes back in as it was), and deleting
# "_STUB_" deletes the entry.
rm -rf stubentry && mkdir stubentry && cd stubentry
phpx stub e.phar "$tool_stub" "_STUB_=entry" "a.txt=a"
php -r 'echo (new Phar($argv[1]))->getStub();' "$PWD/e.phar" > stub.txt
run l.txt l -slt e.phar
expect_rc l.txt 0
expect_text l.txt "Path = $(host_path .phar/stub.php)" 1
expect_text l.txt "Path = _STUB_" 1
rm -rf out && run x.txt x -oout e.phar
expect_rc x.txt 0
[ "$(cat out/_STUB_)" = entry ] && [ "$(cat out/a.txt)" = a ] && cmp -s out/.phar/stub.php stub.txt ||
  fail "7z x of an archive with an entry named _STUB_"
(cd out && run ../back.txt a -tPhar ../back.phar .)
expect_rc back.txt 0
[ "$(php back.phar)" = "tool runs" ] || fail "7z a of the extracted tree: the stub is not the archive's"
printf '_STUB_\na.txt\n' | diff - <(php "$here/edges-phar.php" names back.phar) >&2 ||
  fail "7z a of the extracted tree: PHP's entries"
run d.txt d e.phar _STUB_
expect_rc d.txt 0
[ "$(php e.phar)" = "tool runs" ] || fail "7z d _STUB_: the archive's stub is gone"
printf 'a.txt\n' | diff - <(php "$here/edges-phar.php" names e.phar) >&2 || fail "7z d _STUB_: PHP's entries"
phpx stub f.phar "$tool_stub" "_STUB_/x.php=x" "_STUB_/y/z.php=z" "a.txt=a"
rm -rf fout && run fx.txt x -ofout f.phar
expect_rc fx.txt 0
(cd fout && find . -type f ! -path './.phar/*' | sed 's#^\./##' | LC_ALL=C sort | while read -r f; do
  printf '%s\t%s\n' "$f" "$(md5sum < "$f" | cut -d' ' -f1)"; done) > got.txt
php "$here/edges-phar.php" tree f.phar | diff - got.txt >&2 || fail "7z x of entries in a folder _STUB_"
echo "ok: an entry _STUB_ and a folder _STUB_ beside the stub, listed as .phar/stub.php"
cd ..

# One name, one entry: a rename onto a file or folder the archive has is refused, the
# archive as it was; a stub file without its terminator is refused with a text that says so.
rm -rf clash && mkdir -p clash/src && cd clash
phpx make r.phar sha256 "top.txt=t" "dir1/same.txt=1" "dir2/same.txt=2"
sum=$(md5sum < r.phar)
run rn-file.txt rn r.phar top.txt "$(host_path dir1/same.txt)"
expect_refused rn-file.txt r.phar "$sum" "$exists_text"
run rn-dir.txt rn r.phar dir1 dir2
expect_refused rn-dir.txt r.phar "$sum" "$exists_text"
printf '<?php echo 1;\n' > src/_STUB_
printf 'a\n' > src/a.txt
(cd src && run ../a.txt a -tPhar ../n.phar .)
expect_refused a.txt n.phar none "$no_stub_end_text"
echo "ok: renames onto taken names refused with '$exists_text', a stub without its end with '$no_stub_end_text'"
cd ..

# Names: each goes in as PHP's writer stores it and reads it back, or is refused before a
# byte is written, through rn, a -si and a of a file of that name; PHP's verdict on each
# name is taken in the same run. The name is printf's text; "ways" says which ways try it:
# r rn, s -si, a a of a file on Linux, A a of a file on both hosts, L on Linux only.
# PHP's "as:NAME" is what its writer stores and reads back, "unreachable" what it stores
# and cannot read back, list or extract, "refused" what it throws on.
rm -rf names && mkdir names && cd names
printf data > data.txt
while IFS='|' read -r spelled ours php_says ways; do
  [ -n "$spelled" ] || continue
  case $ways in *L*) [ "$side" = linux ] || continue ;; esac
  name=$(printf '%b' "$spelled")
  rm -rf verdict && mkdir verdict
  got=$(php -d phar.readonly=0 "$here/edges-phar.php" verdict "$PWD/verdict" \
    "$(printf '%s' "$name" | od -An -tx1 | tr -d ' \n')")
  [ "$got" = "$php_says" ] || fail "PHP's writer makes '$got' of '$spelled', not '$php_says'"
  # What the plug-in stores, PHP's writer stores and reads back; what PHP cannot give back,
  # the plug-in refuses.
  case $ours:$php_says in
    "as:${ours#as:}:as:${ours#as:}" | refused:*:*) ;;
    *) fail "'$spelled': stored as '$ours' where PHP's writer gives '$php_says'" ;;
  esac
  refusal=$bad_name_text
  [ "$ours" = refused:utf8 ] && refusal=$not_utf8_text
  ways_here=${ways//[AL]/}
  [ "$side" = windows ] && ways_here=${ways_here//a/}
  case $ways in *A*) ways_here="${ways_here}a" ;; esac
  for way in $(printf '%s' "$ways_here" | fold -w1); do
    rm -rf src w.phar && mkdir src
    case $way in
      r)
        phpx make w.phar sha256 "src.txt=data" "keep.txt=keep"
        sum=$(md5sum < w.phar)
        run out.txt rn w.phar src.txt "$name" ;;
      s)
        sum=none
        run_input out.txt pipe data.txt a -tPhar "-si$name" w.phar ;;
      a)
        sum=none
        mkdir -p "src/$(dirname "$name")" && printf data > "src/$name"
        (cd src && run ../out.txt a -tPhar ../w.phar .) ;;
    esac
    what="'$spelled' through $way"
    if [ "${ours%%:*}" = refused ]; then
      expect_refused out.txt w.phar "$sum" "$refusal"
    else
      expect_rc out.txt 0
      [ "$(php "$here/edges-phar.php" read w.phar "${ours#as:}")" = data ] || fail "$what: PHP does not read ${ours#as:}"
      php "$here/edges-phar.php" names w.phar | grep -vx keep.txt | diff <(printf '%s\n' "${ours#as:}") - >&2 ||
        fail "$what: PHP's entries"
    fi
  done
  echo "ok: '$spelled' ($ways_here): $ours; PHP's writer: $php_says"
done << 'TABLE'
a.txt|as:a.txt|as:a.txt|rsA
/abs.txt|as:abs.txt|as:abs.txt|rs
./y.txt|as:y.txt|as:y.txt|rs
d/.pharrc|as:d/.pharrc|as:d/.pharrc|rsA
café 😀.txt|as:café 😀.txt|as:café 😀.txt|rsA
...|as:...|as:...|rsL
x//y.txt|refused:invalid|refused|rs
a/./b.txt|refused:invalid|refused|rs
x/../y.txt|refused:invalid|refused|rs
../y.txt|refused:invalid|unreachable|rsL
a/.../b|refused:invalid|unreachable|rs
y.txt/|refused:invalid|as:y.txt|rsL
st*r.txt|refused:invalid|refused|raL
new\nline.txt|refused:invalid|refused|raL
tab\t.txt|refused:invalid|refused|rsaL
ctl\x01.txt|refused:invalid|refused|rsaL
caf\xe9.txt|refused:utf8|refused|aL
.pharignore|refused:invalid|unreachable|rsA
.phar.json|refused:invalid|unreachable|rsA
.phar/x.txt|refused:invalid|refused|rsA
TABLE
# -spf keeps the path from the file system's root; the plug-in stores it without the leading
# "/", as PHP's writer does (on Windows the drive letter is the first folder).
rm -rf spf && mkdir spf && printf data > spf/ok.txt
run spf.txt a -tPhar -spf spf.phar "$(hpath "$PWD/spf/ok.txt")"
expect_rc spf.txt 0
if [ "$side" = windows ]; then stored="Z:$PWD/spf/ok.txt"; else stored=${PWD#/}/spf/ok.txt; fi
[ "$(php "$here/edges-phar.php" read spf.phar "$stored")" = data ] || fail "7z a -spf: PHP does not read $stored"
echo "ok: 7z a -spf stores $stored"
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
