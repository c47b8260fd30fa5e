#!/usr/bin/env bash
# Damaged copies of an archive PHP made, opened by their name: each says what happened and
# where, as the host's own formats do, `7z t` fails, the entries the copy holds whole
# extract byte for byte, and no update touches it. Under another name, tried by content,
# the copies cut short or converted are no archive.
# Usage: damage-host.sh linux|windows PLUGIN WORKDIR [CACHEDIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
. "$here/private-host.sh"

command -v php > /dev/null || fail "php-cli is needed to make the archives"
private_host_in_scratch "$@"
php -d phar.readonly=0 "$here/inspect_phar.php" kinds "$PWD"
# a.txt, 1100 bytes of text, then b.txt, one byte; SHA-256 signed.
size=$(stat -c %s sha256.phar)
data_end=$((size - 40))
head -c $((data_end - 1)) sha256.phar > cut-entry.phar
head -c $((data_end + 30)) sha256.phar > cut-signature.phar
{ cat sha256.phar; printf '<html>\n'; } > appended.phar
php -r 'file_put_contents($argv[2], str_replace("\n", "\r\n", file_get_contents($argv[1])));' sha256.phar crlf.phar
php -r 'echo file_get_contents("phar://" . $argv[1] . "/a.txt");' "$PWD/sha256.phar" > a.want

check_damage() {
  local file=$1 flag=$2 text=$3 a_result=$4
  run t.txt t "$file"
  expect_rc t.txt 2
  expect_text t.txt "$flag"
  expect_text t.txt "$text"
  run slt.txt l -slt "$file"
  expect_text slt.txt 'Read-only = +' 1
  rm -rf out
  run x.txt x -oout "$file"
  expect_rc x.txt 2
  if [ "$a_result" = ok ]; then
    cmp out/a.txt a.want || fail "$file: a.txt is not PHP's"
  fi
  cp "$file" before.phar
  printf 'new\n' > new.txt
  run u.txt u "$file" new.txt
  [ "$(cat u.txt.rc)" != 0 ] || fail "$file: 7z u changed a damaged archive"
  cmp "$file" before.phar || fail "$file: 7z u changed it"
}

check_damage cut-entry.phar 'Unexpected end of archive' \
  "The archive is cut short: its entry data ends at byte $data_end, the file at byte $((data_end - 1)); 1 of its 2 entries, from b.txt on, are incomplete" ok
expect_text x.txt "Unexpected end of data : b.txt" 1
[ ! -e out/b.txt ] || fail "cut-entry.phar: the incomplete b.txt was written"

check_damage cut-signature.phar 'Unexpected end of archive' \
  "The archive is cut short inside its signature: the entry data ends at byte $data_end, and the 30 bytes after it are no whole signature" ok
check_damage appended.phar 'There are data after the end of archive' \
  "7 bytes follow the signature, which ends at byte $size; the signature matches the archive in front of them" ok
check_damage crlf.phar 'ERROR' \
  'Its line ends were converted to CRLF, as by a text-mode transfer: with them put back to LF the signature matches' any
# Every byte moved: each entry fails its CRC, as it fails PHP's.
expect_text x.txt "CRC Failed : a.txt" 1
echo "ok: damaged copies say what happened, fail the test, extract what they hold whole, stay as they are"

# Tried by content, under another name, the copy whose entry data is cut is no archive; the
# others open as before: the trailer at the end broken (said as such), or the digest not
# matching (a CRC error alone).
cp cut-entry.phar cut-entry.bin
run l.txt l cut-entry.bin
expect_rc l.txt 2
expect_text l.txt 'Cannot open the file as archive'
no_trailer='The signature flag is set, but the archive does not end in a signature trailer'
for row in "cut-signature|Headers Error|$no_trailer" "appended|Headers Error|$no_trailer" "crlf|CRC Error|"; do
  IFS='|' read -r file flag text <<< "$row"
  cp "$file.phar" "$file.bin"
  run t.txt t "$file.bin"
  expect_rc t.txt 2
  expect_text t.txt "$flag"
  if [ -n "$text" ]; then
    expect_text t.txt "$text"
  else
    expect_text t.txt 'ERROR =' 0
  fi
done
echo "ok: under another name they are what they were"

echo "all damage checks passed on the $side host"
