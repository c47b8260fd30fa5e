#!/usr/bin/env bash
# Reproducible archives in a real 7-Zip host, judged by PHP.
# Usage: repro-host.sh linux|windows PLUGIN WORKDIR [CACHEDIR]
#
# One tree is made twice under conditions that differ in everything a machine can vary: the
# order its files are created in, the file system (the disk, and tmpfs), the umask, the time
# zone, file times a day apart, the number of threads, and (in the Windows run, with the Linux
# plug-in of KAV_LINUX_PLUGIN) the platform, a third build then made by 7z.exe under the
# second tree's conditions. Each pair of builds, with fixed times from -mts or
# SOURCE_DATE_EPOCH, stored, GZ, BZip2, SHA-512 and RSA-signed, has one SHA-256, and PHP
# verifies and reads both. Without fixed times the pair differs, so the conditions do reach
# the archive. A PHP-built archive is then re-timed in one command (7z u -mtsa -mk ... -x!*):
# PHP verifies it, and every entry keeps its data, sizes, CRC, flags and metadata.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
. "$here/private-host.sh"

command -v php > /dev/null || fail "php-cli is needed to make and read the archives"
command -v openssl > /dev/null || fail "openssl is needed to make the keys and the data"
[ -f /usr/share/zoneinfo/Asia/Kolkata ] || fail "tzdata is needed for a second time zone"
phpx() { php -d phar.readonly=0 "$here/repro_phar.php" "$@"; }
private_host_in_scratch "$@"
kind=$1
rm -rf "$work/keys" "$work/runs"
mkdir -p "$work/keys" "$work/runs"
keys=$work/keys
runs=$work/runs

# The second file system: tmpfs, mounted for the test where it may be (as root), else the
# system's own /dev/shm; the first is the work folder's disk.
other_fs=$work/tmpfs
mkdir -p "$other_fs"
if ! mountpoint -q "$other_fs"; then
  mount -t tmpfs -o size=64m kav-repro "$other_fs" 2> /dev/null || true
fi
if [ "$(stat -f -c %T "$other_fs")" != tmpfs ] && [ "$(stat -f -c %T /dev/shm 2> /dev/null)" = tmpfs ]; then
  other_fs=$(mktemp -d /dev/shm/kav-repro.XXXXXX)
fi
cleanup_fs() {
  if mountpoint -q "$work/tmpfs"; then umount "$work/tmpfs" 2> /dev/null || true; fi
  case $other_fs in /dev/shm/kav-repro.*) rm -rf "$other_fs" ;; esac
}
if [ "$kind" = windows ]; then
  trap 'cleanup_fs; wineserver -k > /dev/null 2>&1 < /dev/null || true' EXIT
else
  trap cleanup_fs EXIT
fi
[ "$(stat -f -c %T "$work")" != "$(stat -f -c %T "$other_fs")" ] ||
  echo "note: the two trees share a file system type ($(stat -f -c %T "$work")): no tmpfs here"
echo "ok: trees on $(stat -f -c %T "$work") and $(stat -f -c %T "$other_fs")"

# The peer that builds the second archive of each pair: on Windows the Linux host with the
# Linux plug-in, where one is given (the test command builds it first); else this host.
peer=self
if [ "$kind" = windows ]; then
  linux_plugin=${KAV_LINUX_PLUGIN:-}
  if [ -n "$linux_plugin" ] && [ -f "$linux_plugin" ]; then
    peer=linux
    rm -rf "$work/peer" && mkdir -p "$work/peer/Formats"
    cp "${KAV_P7ZIP_DIR:-/usr/lib/p7zip}/7z" "${KAV_P7ZIP_DIR:-/usr/lib/p7zip}/7z.so" "$work/peer/"
    cp "$linux_plugin" "$work/peer/Formats/Phar.so"
    echo "ok: the second build of each pair by the Linux plug-in $linux_plugin"
  else
    echo "note: no Linux plug-in (KAV_LINUX_PLUGIN=${linux_plugin:-unset}): both builds under Wine"
  fi
fi

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$keys/rsa.pem" 2> /dev/null ||
  fail "openssl genpkey"
openssl pkey -in "$keys/rsa.pem" -pubout -out "$keys/rsa.pub" 2> /dev/null || fail "openssl pkey -pubout"
openssl ecparam -name prime256v1 -genkey -noout -out "$keys/ec.pem" 2> /dev/null || fail "openssl ecparam"
openssl ec -in "$keys/ec.pem" -pubout -out "$keys/ec.pub" 2> /dev/null || fail "openssl ec -pubout"
# Bytes that do not compress, the same every run.
head -c 30000 /dev/zero > "$work/zeros.bin"
openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f -iv 0 -in "$work/zeros.bin" \
  -out "$work/random.bin" 2> /dev/null || fail "openssl enc"

day_one=1700000000                 # the files' times of the first tree
day_two=$((day_one + 86400))       # and of the second, a day later
fixed=1600000000                   # the time the builds give every entry

# make_tree DIR ORDER UMASK TIME: the tree, its files made in ORDER (forward or reverse)
# under UMASK, every file and folder given TIME. It holds a stored-size file, text that
# compresses (3 MB of it, several BZip2 blocks), bytes that do not, a UTF-8 name, a deep
# folder and an empty one.
tree_files=(a.txt "b/readme.md" "b/c/deep.php" big.txt random.bin "caf$(printf '\xc3\xa9').txt")
make_tree() {
  local dir=$1 order=$2 mask=$3 time=$4 names=() i
  rm -rf "$dir"
  mkdir -p "$dir"
  if [ "$order" = reverse ]; then
    for ((i = ${#tree_files[@]} - 1; i >= 0; i--)); do names+=("${tree_files[i]}"); done
  else
    names=("${tree_files[@]}")
  fi
  (
    umask "$mask"
    cd "$dir"
    [ "$order" = reverse ] && mkdir -p empty
    for name in "${names[@]}"; do
      mkdir -p "$(dirname "$name")"
      case $name in
        a.txt) printf 'a\n' > "$name" ;;
        b/readme.md) printf '# readme\nsome words, some words, some words\n' > "$name" ;;
        b/c/deep.php) printf '<?php\necho "deep";\n' > "$name" ;;
        big.txt) seq 1 400000 > "$name" ;;
        random.bin) cp "$work/random.bin" "$name" ;;
        *) printf 'caf\xc3\xa9\n' > "$name" ;;
      esac
    done
    [ "$order" = reverse ] || mkdir -p empty
    find . -exec touch -h -d "@$time" {} +
  )
}
tree_a=$work/tree-a
tree_b=$other_fs/tree-b
make_tree "$tree_a" forward 022 "$day_one"
make_tree "$tree_b" reverse 077 "$day_two"
[ "$(stat -c %a "$tree_b/a.txt")" = 600 ] && [ "$(stat -c %a "$tree_a/a.txt")" = 644 ] ||
  fail "the umask did not reach the trees"

peer_host() { "$work/peer/7z" "$@"; }
# build WHO OUT TREE TZ ARGS...: 7z a -tPhar ARGS of the tree's content by this host (WHO
# self) or the peer (WHO peer), in the time zone TZ; env SOURCE_DATE_EPOCH passes through.
# -mk=rsa names the RSA key in the path that host takes.
build() {
  local who=$1 out=$2 tree=$3 zone=$4 args=() arg
  shift 4
  rm -f "$out"
  if [ "$who" = peer ] && [ "$peer" = linux ]; then
    for arg in "$@"; do [ "$arg" = -mk=rsa ] && arg=-mk=$keys/rsa.pem; args+=("$arg"); done
    (cd "$tree" && TZ=$zone peer_host a -tPhar "${args[@]}" "$out" . > "$out.log" 2>&1 < /dev/null) ||
      { cat "$out.log" >&2; fail "the Linux peer's 7z a ${args[*]} failed"; }
  else
    for arg in "$@"; do [ "$arg" = -mk=rsa ] && arg=-mk=$(hpath "$keys/rsa.pem"); args+=("$arg"); done
    (cd "$tree" && export TZ=$zone && run "$out.log" a -tPhar "${args[@]}" "$(hpath "$out")" .)
    expect_rc "$out.log" 0
  fi
}
digest() { sha256sum < "$1" | cut -d' ' -f1; }
# PHP verifies the archive and reads every file of the tree from it, with the signature TYPE.
php_reads() {
  local file=$1 type=$2
  phpx read "$file" "$tree_a" > "$file.read" || fail "PHP does not read $file as the tree"
  [ "$(cat "$file.read")" = "$type" ] || fail "$file: PHP names the signature $(cat "$file.read"), expected $type"
}

# pair NAME TYPE OPTIONS...: the two builds, the first of tree A in UTC on all threads, the
# second of tree B in another zone on one thread (the peer's, and with a Linux peer also this
# host's), have one digest.
pair() {
  local name=$1 type=$2 a f builds
  shift 2
  a=$runs/$name-a.phar
  builds=("$a" "$runs/$name-b.phar")
  build self "$a" "$tree_a" UTC "$@"
  build peer "$runs/$name-b.phar" "$tree_b" Asia/Kolkata -mmt=1 "$@"
  if [ "$peer" = linux ]; then
    builds+=("$runs/$name-c.phar")
    build self "$runs/$name-c.phar" "$tree_b" Asia/Kolkata -mmt=1 "$@"
  fi
  for f in "${builds[@]}"; do
    case " $* " in *" -mk=rsa "*) cp "$keys/rsa.pub" "$f.pubkey" ;; esac
    php_reads "$f" "$type"
    [ "$(digest "$a")" = "$(digest "$f")" ] || {
      phpx records "$a" > "$a.records"
      phpx records "$f" > "$f.records"
      diff "$a.records" "$f.records" >&2 || true
      fail "$name: the builds $(basename "$a") and $(basename "$f") differ ($*)"
    }
  done
  echo "ok: $name: one SHA-256 for ${#builds[@]} builds, $(digest "$a" | cut -c1-16)... ($*)"
}

# Without fixed times the day between the trees shows: the conditions reach the archive.
build self "$runs/control-a.phar" "$tree_a" UTC -mp=420
build peer "$runs/control-b.phar" "$tree_b" Asia/Kolkata -mp=420
[ "$(digest "$runs/control-a.phar")" != "$(digest "$runs/control-b.phar")" ] ||
  fail "the trees a day apart give one archive without fixed times"
echo "ok: without fixed times the builds differ"

pair store SHA-256 "-mts=$fixed" -mp=420
pair deflate SHA-256 "-mts=$fixed" -mp=420 -mm=Deflate
pair bzip2 SHA-256 "-mts=$fixed" -mp=420 -mm=BZip2 -mx=9
pair sha512 SHA-512 "-mts=$fixed" -mp=420 -mh=sha512 -ma=app.phar
pair rsa OpenSSL_SHA256 "-mts=$fixed" -mp=420 -mm=Deflate -mk=rsa
export SOURCE_DATE_EPOCH=$fixed
pair source-date-epoch SHA-256 -mp=420 -mm=Deflate
unset SOURCE_DATE_EPOCH

# The times themselves: every entry has the fixed time; BZip2 and Deflate compressed the
# text, and the bytes that do not compress are stored.
phpx records "$runs/store-a.phar" | awk -F'\t' -v t="$fixed" 'NR > 2 && $3 != t { bad = 1 } END { exit bad }' ||
  fail "-mts: an entry without the fixed time"
phpx records "$runs/store-a.phar" | awk -F'\t' 'NR > 2 && $1 == "empty/" && $6 != "000001ed" { bad = 1 } END { exit bad }' ||
  fail "-mp=420: the empty folder is not 755"
phpx records "$runs/bzip2-a.phar" > bzip2.records
grep -qP '^big\.txt\t.*\t000021a4\t' bzip2.records &&
  grep -qP '^random\.bin\t.*\t000001a4\t' bzip2.records || { cat bzip2.records >&2; fail "-mm=BZip2: not compressed as expected"; }
echo "ok: every entry has the fixed time, the empty folder 755, big.txt compressed and random.bin stored"

# SOURCE_DATE_EPOCH is a ceiling: older times stay; the option wins over it; a value that is
# no decimal number is refused before anything is written.
build self "$runs/older.phar" "$tree_a" UTC -mp=420
SOURCE_DATE_EPOCH=$day_two build self "$runs/ceiling.phar" "$tree_a" UTC -mp=420
cmp -s "$runs/older.phar" "$runs/ceiling.phar" || fail "SOURCE_DATE_EPOCH changed times older than itself"
SOURCE_DATE_EPOCH=$fixed build self "$runs/both.phar" "$tree_a" UTC -mp=420 -mts=$((fixed + 5))
phpx records "$runs/both.phar" | awk -F'\t' -v t=$((fixed + 5)) 'NR > 2 && $3 != t { bad = 1 } END { exit bad }' ||
  fail "-mts does not win over SOURCE_DATE_EPOCH"
rm -f "$runs/bad.phar"
(cd "$tree_a" && export SOURCE_DATE_EPOCH=yesterday && run "$runs/bad.log" a -tPhar "$(hpath "$runs/bad.phar")" .)
[ "$(cat "$runs/bad.log.rc")" != 0 ] && [ ! -e "$runs/bad.phar" ] || fail "SOURCE_DATE_EPOCH=yesterday was taken"
(cd "$tree_a" && run "$runs/badopt.log" a -tPhar -mts=-1 "$(hpath "$runs/bad.phar")" .)
[ "$(cat "$runs/badopt.log.rc")" != 0 ] && [ ! -e "$runs/bad.phar" ] || fail "-mts=-1 was taken"
echo "ok: SOURCE_DATE_EPOCH keeps older times, -mts wins over it, malformed values are refused"

# EC signatures (Linux): the signed bytes are the same; the signature too only where OpenSSL
# offers deterministic nonces (3.2 and later).
if [ "$kind" != windows ]; then
  for side in a b; do
    tree=$tree_a && [ $side = b ] && tree=$tree_b
    build self "$runs/ec-$side.phar" "$tree" UTC "-mts=$fixed" -mp=420 "-mk=$keys/ec.pem"
    cp "$keys/ec.pub" "$runs/ec-$side.phar.pubkey"
    php_reads "$runs/ec-$side.phar" OpenSSL_SHA256
    size=$(( $(stat -c %s "$runs/ec-$side.phar") - 12 - $(tail -c 12 "$runs/ec-$side.phar" | head -c 4 | od -An -tu4 | tr -d ' ') ))
    head -c "$size" "$runs/ec-$side.phar" > "$runs/ec-$side.signed"
  done
  cmp -s "$runs/ec-a.signed" "$runs/ec-b.signed" || fail "EC: the signed bytes differ"
  version=$(openssl version | awk '{print $2}')
  if printf '3.2.0\n%s\n' "$version" | sort -V -C; then
    cmp -s "$runs/ec-a.phar" "$runs/ec-b.phar" || fail "EC with OpenSSL $version: the signatures differ"
    echo "ok: EC: one archive (OpenSSL $version signs with deterministic nonces)"
  else
    echo "ok: EC: the signed bytes are one, the signatures differ (OpenSSL $version has no deterministic nonces)"
  fi
fi

# Re-timing PHP's own build in one command: every entry kept as it is, its data copied,
# the manifest and the signature written anew. -mts alone leaves kept entries as they were.
phpx build "$tree_a" "$runs/php-rsa.phar" gz "$keys/rsa.pem" || fail "PHP could not build the archive"
phpx build "$tree_a" "$runs/php-sha.phar" gz || fail "PHP could not build the archive"
for name in php-rsa php-sha; do
  f=$runs/$name.phar
  cp "$f" "$f.before"
  [ "$name" = php-rsa ] && cp "$keys/rsa.pub" "$f.pubkey"
  key=() && [ "$name" = php-rsa ] && key=("-mk=$(hpath "$keys/rsa.pem")")
  (cd "$work/t" && run "$f.ts.log" u "-mts=$fixed" "${key[@]}" "$(hpath "$f")" '-x!*')
  expect_rc "$f.ts.log" 0
  phpx records "$f" > "$f.ts.records"
  phpx records "$f.before" > "$f.records"
  diff "$f.records" "$f.ts.records" >&2 || fail "$name: -mts changed kept entries"
  (cd "$work/t" && run "$f.u.log" u "-mtsa=$fixed" "${key[@]}" "$(hpath "$f")" '-x!*')
  expect_rc "$f.u.log" 0
  expect_text "$f.u.log" "Files read from disk: 0"
  type=SHA-256 && [ "$name" = php-rsa ] && type=OpenSSL_SHA256
  phpx read "$f" "$tree_a" > "$f.read" || fail "$name: PHP does not read the re-timed archive"
  [ "$(cat "$f.read")" = "$type" ] || fail "$name: PHP names the signature $(cat "$f.read"), expected $type"
  phpx records "$f" > "$f.after"
  # The same stub, header and entries, with the data of each as it was; only times changed.
  awk -F'\t' -v OFS='\t' -v t="$fixed" 'NR > 2 { $3 = t } { print }' "$f.records" > "$f.expected"
  diff "$f.expected" "$f.after" >&2 || fail "$name: the re-timed archive is not PHP's with new times"
  grep -qP '\t000011a4\t' "$f.after" || fail "$name: PHP's entries were not compressed"
  echo "ok: $name: 7z u -mtsa=$fixed${key:+ -mk} -x!* re-times PHP's archive; PHP verifies it, every entry's data as before"
done
# An archive with the files' own times, re-timed, is the build with fixed times.
cp "$runs/control-a.phar" "$runs/retimed.phar"
(cd "$work/t" && run "$runs/retimed.log" u "-mtsa=$fixed" "$(hpath "$runs/retimed.phar")" '-x!*')
expect_rc "$runs/retimed.log" 0
cmp -s "$runs/retimed.phar" "$runs/store-a.phar" || fail "re-timing the files' times does not give the -mts build"
echo "ok: re-timing an archive of the files' own times gives the build with fixed times"
# Back to no time, as PHP wrote it: the digest-signed archive is PHP's own again, byte for byte.
(cd "$work/t" && run "$runs/zero.log" u -mtsa=0 "$(hpath "$runs/php-sha.phar")" '-x!*')
expect_rc "$runs/zero.log" 0
cmp -s "$runs/php-sha.phar" "$runs/php-sha.phar.before" || fail "-mtsa=0 does not give back PHP's archive"
echo "ok: 7z u -mtsa=0 gives back PHP's own bytes"
# The Linux peer re-times the same archive to the same bytes.
if [ "$peer" = linux ]; then
  cp "$runs/php-rsa.phar.before" "$runs/peer-rsa.phar"
  cp "$keys/rsa.pub" "$runs/peer-rsa.phar.pubkey"
  (cd "$work/t" && peer_host u "-mtsa=$fixed" "-mk=$keys/rsa.pem" "$runs/peer-rsa.phar" '-x!*' > "$runs/peer-u.log" 2>&1 < /dev/null) ||
    { cat "$runs/peer-u.log" >&2; fail "the Linux peer's 7z u -mtsa failed"; }
  cmp -s "$runs/peer-rsa.phar" "$runs/php-rsa.phar" || fail "the Linux and the Windows re-timed archive differ"
  echo "ok: Linux and Windows re-time PHP's archive to the same bytes"
fi
echo "PASS: reproducible archives ($kind)"
