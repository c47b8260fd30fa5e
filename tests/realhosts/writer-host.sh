#!/usr/bin/env bash
# Creating and updating archives through the plug-in in a real host, every result read back
# by PHP (names, contents, permissions, times, signature, alias, metadata) and by our own
# reader (7z l, 7z t).
# Usage: writer-host.sh linux PLUGIN WORKDIR
#        writer-host.sh windows PLUGIN WORKDIR [CACHEDIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
. "$here/private-host.sh"

command -v php > /dev/null || fail "php-cli is needed to read the archives back"
phpx() { php -d phar.readonly=0 "$here/writer-phar.php" "$@"; }
private_host "$@"
side=$1
rm -rf "$work/t"
mkdir -p "$work/t"
# Names are UTF-8 without -mcp on both hosts; on Windows the explicit form is given too.
name_options=()
[ "$side" != windows ] || name_options=(-mcp=65001)

cd "$work/t"

# The tree: folders, an empty file, a file of several MiB, UTF-8 names, fixed times.
mkdir -p src/sub/deeper "src/ünïcödé"
printf 'hello\n' > src/hello.txt
: > src/empty.bin
printf 'deep\n' > src/sub/deeper/deep.txt
printf 'script\n' > src/sub/run.sh
head -c 5000000 /dev/urandom > src/sub/big.bin
printf 'utf-8\n' > "src/ünïcödé/日本語.txt"
chmod 644 src/hello.txt src/empty.bin src/sub/deeper/deep.txt src/sub/big.bin "src/ünïcödé/日本語.txt"
chmod 755 src/sub/run.sh
i=0
find src -type f | sort | while read -r f; do
  i=$((i + 1))
  touch -d "@$((1600000000 + i * 1000))" "$f"
done

if [ "$side" = windows ]; then
  # The Windows host makes up the mode 0777 for every writable file; that is no mode, and
  # the file gets the default 0666.
  host_perms=666
else
  host_perms=
fi

# Our reader lists and tests the archive without complaint; entries under z/ are PHP's
# compressed ones, which it lists but does not extract.
check_our_reader() {
  local archive=$1
  run reader-l.txt l "$archive"
  expect_rc reader-l.txt 0
  grep -q 'Headers Error\|CRC Error' reader-l.txt && { cat reader-l.txt >&2; fail "7z l $archive: errors"; }
  run reader-t.txt t "$archive" '-x!z'
  expect_rc reader-t.txt 0
  expect_text reader-t.txt 'Everything is Ok'
}

check_php_view() {
  local archive=$1 expected=$2
  phpx list "$archive" > got.txt || { cat got.txt >&2; fail "PHP cannot read $archive"; }
  diff "$expected" got.txt >&2 || fail "PHP's view of $archive differs from what went in"
}

check_signature() {
  local archive=$1 type=$2 alias=$3
  phpx signature "$archive" > sig.txt || { cat sig.txt >&2; fail "PHP cannot open $archive"; }
  [ "$(sed -n 1p sig.txt)" = "$type" ] || { cat sig.txt >&2; fail "$archive: signature not $type"; }
  [ "$(sed -n 2p sig.txt)" = "alias $alias" ] || { cat sig.txt >&2; fail "$archive: alias not $alias"; }
}

phpx dir src $host_perms > expected-src.txt

# 7z a with every signature type.
for h in md5:MD5 sha1:SHA-1 sha256:SHA-256 sha512:SHA-512; do
  option=${h%%:*}
  php_name=${h#*:}
  rm -f "a-$option.phar"
  (cd src && run ../a.log a -tPhar "${name_options[@]}" "-mh=$option" "../a-$option.phar" .)
  expect_rc a.log 0
  check_php_view "a-$option.phar" expected-src.txt
  check_signature "a-$option.phar" "$php_name" -
  check_our_reader "a-$option.phar"
  echo "ok: 7z a -mh=$option"
done

# Alias and permissions.
rm -f alias.phar
(cd src && run ../a.log a -tPhar "${name_options[@]}" -ma=app.phar -mp=493 ../alias.phar .)
expect_rc a.log 0
phpx dir src 755 > expected-755.txt
check_php_view alias.phar expected-755.txt
check_signature alias.phar SHA-256 app.phar
check_our_reader alias.phar
echo "ok: 7z a -ma=app.phar -mp=493"
if [ "$side" = linux ]; then
  rm -f quoted.phar
  (cd src && run ../a.log a -tPhar '-mp="750"' ../quoted.phar .)
  expect_rc a.log 0
  phpx dir src 750 > expected-750.txt
  check_php_view quoted.phar expected-750.txt
  echo "ok: 7z a -mp='\"750\"'"
fi
(cd src && run ../a.log a -tPhar -ma=a/b ../refused.phar .)
[ "$(cat a.log.rc)" -ne 0 ] || fail "an alias with / was accepted"
echo "ok: an alias PHP cannot open is refused"

# 7z u on an archive PHP made: replace one file, add one, re-sign with SHA-512.
phpx make orig.phar
cp orig.phar u.phar
phpx list orig.phar > expected-orig.txt
mkdir -p upd/s upd/new
printf 'replaced by 7-Zip\n' > upd/s/replace.txt
printf 'added by 7-Zip\n' > upd/new/added.txt
chmod 644 upd/s/replace.txt upd/new/added.txt
touch -d @1700000000 upd/s/replace.txt upd/new/added.txt
(cd upd && run ../u.log u -mh=sha512 ../u.phar s/replace.txt new/added.txt)
expect_rc u.log 0
# Where the host has no mode of the file to give (Windows), the replaced entry keeps its own.
old_perms=$(grep "^s/replace.txt	" expected-orig.txt | cut -f4)
{
  grep -v "^s/replace.txt	" expected-orig.txt
  phpx dir upd $host_perms | if [ "$side" = windows ]; then
    awk -F'\t' -v OFS='\t' -v p="$old_perms" '$1 == "s/replace.txt" { $4 = p } 1'
  else
    cat
  fi
} | LC_ALL=C sort > expected-u.txt
phpx list u.phar | LC_ALL=C sort > got-sorted.txt
diff expected-u.txt got-sorted.txt >&2 || fail "7z u: PHP's view differs"
phpx signature u.phar > sig.txt
diff - sig.txt >&2 <<'EOF' || fail "7z u: signature, alias or metadata"
SHA-512
alias orig.phar
metadata {"made":"by PHP"}
EOF
check_our_reader u.phar
echo "ok: 7z u of a PHP archive with gzip, bzip2, metadata and alias"

# 7z d and 7z rn.
run d.log d u.phar new/added.txt
expect_rc d.log 0
grep -v "^new/added.txt	" expected-u.txt > expected-d.txt
phpx list u.phar | LC_ALL=C sort > got-sorted.txt
diff expected-d.txt got-sorted.txt >&2 || fail "7z d: PHP's view differs"
check_our_reader u.phar
echo "ok: 7z d"
run rn.log rn u.phar s/plain.txt s/renamed.txt
expect_rc rn.log 0
sed 's#^s/plain.txt	#s/renamed.txt	#' expected-d.txt | LC_ALL=C sort > expected-rn.txt
phpx list u.phar | LC_ALL=C sort > got-sorted.txt
diff expected-rn.txt got-sorted.txt >&2 || fail "7z rn: PHP's view differs"
check_our_reader u.phar
# The host passes a renamed entry's old time and mode on, as our reader lists them.
cp a-sha256.phar rn.phar
run rn.log rn rn.phar sub/run.sh sub/run2.sh
expect_rc rn.log 0
sed 's#^sub/run.sh	#sub/run2.sh	#' expected-src.txt | LC_ALL=C sort > expected-rn2.txt
phpx list rn.phar | LC_ALL=C sort > got-sorted.txt
diff expected-rn2.txt got-sorted.txt >&2 || fail "7z rn: time or mode of the renamed entry"
echo "ok: 7z rn"

# Archives that must not be updated stay as they were.
php -d phar.readonly=0 "$here/../fixtures/make_fixtures.php" fixtures > /dev/null
cp a-sha256.phar damaged.phar
printf 'X' | dd of=damaged.phar bs=1 seek=100 conv=notrunc status=none
cp fixtures/sig_openssl.phar openssl.phar
for archive in damaged.phar openssl.phar; do
  before=$(md5sum < "$archive")
  (cd upd && run ../refused.log u "../$archive" new/added.txt)
  [ "$(cat refused.log.rc)" -ne 0 ] || { cat refused.log >&2; fail "7z u of $archive succeeded"; }
  [ "$(md5sum < "$archive")" = "$before" ] || fail "7z u changed $archive"
  ls ./*.tmp > /dev/null 2>&1 && fail "7z u of $archive left a temporary file"
  echo "ok: 7z u of $archive refused, the archive untouched"
done
. "$here/writer-compress.sh"
echo "all writer checks passed on the $side host"
