#!/usr/bin/env bash
# A PHAR in the host next to an archive of the host's own formats made by the same host from
# the same files: the statistics and -bb3 lines of a, u and d, the physical size, the
# attribute column and what x makes of it, and the metadata PHP wrote, shown as a comment.
# Usage: alike-host.sh linux|windows PLUGIN WORKDIR [CACHEDIR]
#
# The zip handler lists a file that was read-only on Windows with R (and A); on Linux it
# drops the Windows attributes of a zip made there, so the attribute column is compared with
# a 7z archive on Linux, which keeps them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
. "$here/private-host.sh"

command -v php > /dev/null || fail "php-cli is needed to make the archives with metadata"
private_host_in_scratch "$@"

# The count of "Files read from disk", and the -bb3 lines that name an item, sorted.
files_read() { sed -n 's/^Files read from disk: //p' "$1"; }
item_lines() { grep -E '^[-+U=RD.] ' "$1" | LC_ALL=C sort || true; }
# What the zip's lines become for the PHAR: a folder with files in it has no entry of its
# own, and the stub is an item of the archive, kept by every update.
as_phar_lines() { { grep -vxF "= d$sep" || true; echo "= _STUB_"; } | LC_ALL=C sort; }

make_tree() {
  rm -rf src
  mkdir -p src/d src/empty
  printf 'one\n' > src/a.txt
  printf 'two\n' > src/d/b.txt
  printf 'ro\n' > src/ro.txt
  chmod 444 src/ro.txt
  touch -d @1600000000 src/a.txt src/d/b.txt src/ro.txt
}

# The same tree and the same steps, once as zip and once as PHAR.
for format in zip Phar; do
  rm -rf "$format" && mkdir "$format" && cd "$format"
  make_tree
  (cd src && run ../a.txt a -bb3 "-t$format" "../x.$format" .)
  expect_rc a.txt 0
  printf 'changed\n' > src/a.txt
  printf 'new\n' > src/n.txt
  (cd src && run ../u.txt u -bb3 "../x.$format" .)
  expect_rc u.txt 0
  run d.txt d -bb3 "x.$format" "d${sep}b.txt"
  expect_rc d.txt 0
  cd ..
done
for step in a u d; do
  [ "$(files_read "Phar/$step.txt")" = "$(files_read "zip/$step.txt")" ] ||
    { cat "zip/$step.txt" "Phar/$step.txt" >&2; fail "7z $step: files read from disk differ from zip's"; }
done
[ "$(files_read Phar/a.txt)" = 3 ] && [ "$(files_read Phar/u.txt)" = 2 ] && [ "$(files_read Phar/d.txt)" = 0 ] ||
  { cat Phar/a.txt Phar/u.txt Phar/d.txt >&2; fail "files read from disk: not 3, 2 and 0"; }
diff <(item_lines zip/a.txt) <(item_lines Phar/a.txt) >&2 || fail "7z a -bb3: the lines differ from zip's"
for step in u d; do
  diff <(item_lines "zip/$step.txt" | as_phar_lines) <(item_lines "Phar/$step.txt") >&2 ||
    fail "7z $step -bb3: the lines differ from zip's"
done
expect_text Phar/u.txt "= ro.txt" 1
expect_text Phar/u.txt "U a.txt" 1
expect_text Phar/d.txt "= empty$sep" 1
echo "ok: files read from disk and -bb3 lines of a, u and d as for zip"

# A file the host cannot open counts as not read, for zip and for PHAR alike.
if command -v python3 > /dev/null; then
  for format in zip Phar; do
    rm -rf "socket-$format" && mkdir -p "socket-$format/src" && cd "socket-$format"
    printf 'one\n' > src/a.txt
    printf 'two\n' > src/z.txt
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' src/sock
    (cd src && run ../a.txt a "-t$format" "../x.$format" .)
    cd ..
  done
  [ "$(files_read socket-Phar/a.txt)" = "$(files_read socket-zip/a.txt)" ] && [ "$(files_read socket-Phar/a.txt)" = 2 ] ||
    { cat socket-zip/a.txt socket-Phar/a.txt >&2; fail "files read from disk with a file that cannot be opened"; }
  expect_rc socket-Phar/a.txt "$(cat socket-zip/a.txt.rc)"
  echo "ok: a file that cannot be opened is not counted as read"
fi

# The physical size is the file's, shown once, as for zip.
for archive in zip/x.zip Phar/x.Phar; do
  run slt.txt l -slt "$archive"
  expect_rc slt.txt 0
  expect_text slt.txt "Physical Size = $(stat -c %s "$archive")" 1
done
echo "ok: Physical Size is the size of the file"

# Bytes after an unsigned archive's data are told as for a zip: a warning of data after the
# end, which the host will not update. A PHAR cut short inside its data reports an unexpected
# end of the archive, as a zip does, and fails as a zip does.
rm -rf ends && mkdir ends && cd ends
make_sample_phar s.phar
cp ../zip/x.zip s.zip
for kind in phar zip; do
  cp "s.$kind" "tail.$kind" && printf 'JUNK' >> "tail.$kind"
  head -c $(($(stat -c %s "s.$kind") - 2)) "s.$kind" > "cut.$kind"
  run "tail-$kind.txt" l "tail.$kind"
  expect_text "tail-$kind.txt" "There are data after the end of archive"
  expect_text "tail-$kind.txt" "Tail Size = 4" 1
  printf 'x\n' > new.txt
  run "u-$kind.txt" u "tail.$kind" new.txt
  expect_text "u-$kind.txt" "There is some data block after the end of the archive"
done
run cut-zip.txt l cut.zip
expect_text cut-zip.txt "Unexpected end of archive"
run cut-phar.txt l cut.phar
expect_text cut-phar.txt "Unexpected end of archive"
[ "$(cat cut-phar.txt.rc)" = 2 ] || { cat cut-phar.txt >&2; fail "a PHAR cut short did not fail"; }
for step in tail u cut; do
  [ "$(cat "$step-phar.txt.rc")" = "$(cat "$step-zip.txt.rc")" ] ||
    { cat "$step-zip.txt" "$step-phar.txt" >&2; fail "$step: exit code differs from zip's"; }
done
[ "$(md5sum < tail.phar)" = "$( (cat s.phar; printf JUNK) | md5sum)" ] || fail "7z u changed an archive with a tail"
echo "ok: data after the end and an archive cut short as for zip"
cd ..

# Attributes: the folder and read-only columns of the listing, and the modes after x, as
# for the reference archive.
if [ "$side" = windows ]; then reference=zip; else reference=7z; fi
rm -rf attrib && mkdir attrib && cd attrib
make_tree
(cd src && run ../ref.txt a "-t$reference" "../ref.$reference" . && run ../phar.txt a -tPhar ../x.phar .)
expect_rc ref.txt 0
expect_rc phar.txt 0
# The first two letters of the attribute column (folder, read-only) of each listed name.
columns() {
  run list.txt l "$1"
  expect_rc list.txt 0
  awk '$3 ~ /^[D.][R.][H.][S.][A.]$/ { print $NF, substr($3, 1, 2) }' list.txt | grep -E '^(a\.txt|ro\.txt|empty) ' | LC_ALL=C sort
}
columns "ref.$reference" > ref-columns.txt
columns x.phar > phar-columns.txt
printf 'a.txt ..\nempty D.\nro.txt .R\n' | diff - phar-columns.txt >&2 || fail "7z l: attribute column of the PHAR"
diff ref-columns.txt phar-columns.txt >&2 || fail "7z l: attribute column differs from $reference's"
modes() {
  rm -rf "$2" && run x.txt x "-o$2" "$1"
  expect_rc x.txt 0
  (cd "$2" && find a.txt ro.txt empty -printf '%M %p\n' | LC_ALL=C sort -k2)
}
modes "ref.$reference" out-ref > ref-modes.txt
modes x.phar out-phar > phar-modes.txt
diff ref-modes.txt phar-modes.txt >&2 || fail "7z x: modes differ from $reference's"
[ "$(stat -c %A out-phar/ro.txt)" = -r--r--r-- ] || fail "7z x: ro.txt is not read-only"
echo "ok: attribute column and modes after x as for $reference"
cd ..

# Metadata: PHP's serialize() text read as a tree in the comment of the archive and of each
# entry, bytes that are not printable UTF-8 escaped, a large value cut; nothing unprintable
# reaches the console.
rm -rf meta && mkdir meta && cd meta
php -d phar.readonly=0 "$here/metadata_phar.php" "$PWD/m.phar"
run slt.txt l -slt m.phar
expect_rc slt.txt 0
expect_text slt.txt 'Comment = ["owner" => "ops\x0Ateam", "n" => 3, "path" => "a\\b"]' 1
expect_text slt.txt 'Comment = "caf\xE9 \x00 ok"' 1
expect_text slt.txt "Comment = \"$(printf 'q%.0s' $(seq 4095)) ... [cut: first 4096 characters shown]" 1
expect_text slt.txt 'Has metadata = +' 3
LC_ALL=C grep -nP '[\x00-\x08\x0B-\x1F\x7F]' slt.txt >&2 && fail "7z l -slt printed control bytes"
# The entries' comments in the order of the listing: latin.txt, big.txt, plain.txt (none).
[ "$(grep -c '^Comment = $' slt.txt)" = 2 ] || { cat slt.txt >&2; fail "7z l -slt: the stub and plain.txt should have no comment"; }
echo "ok: metadata shown as comments"
cd ..

echo "all checks against the host's own formats passed on the $side host"
