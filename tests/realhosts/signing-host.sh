#!/usr/bin/env bash
# Signing with a private key (-mk) in a real 7-Zip host, judged by PHP and by openssl.
# Usage: signing-host.sh linux|windows PLUGIN WORKDIR [CACHEDIR]
#
# 7z a signs a tree with every OpenSSL type, with the key in both PEM forms; PHP opens each
# archive with the .pubkey beside it and names the type, and the signature is the one
# `openssl dgst -sign` makes over the same bytes (PKCS #1 v1.5 is deterministic, so both
# builds write the same bytes). 7z u, d and rn with -mk change a PHP-signed archive, verified
# first where its .pubkey lies beside it; without -mk, or tampered, it stays as it was. An
# encrypted key takes -p. Every refusal (a key that is none, a missing file, a password that
# is missing or wrong, options that do not go together) leaves nothing written. With the
# .pubkey beside the archive, -mk must be its private half: another key is refused and the
# archive stays byte for byte as it was; without a .pubkey the key signs anew.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
. "$here/private-host.sh"

command -v php > /dev/null || fail "php is needed to check the archives (package php-cli)"
command -v openssl > /dev/null || fail "openssl is needed to make the keys (package openssl)"
php -r 'exit(function_exists("openssl_verify") ? 0 : 1);' || fail "PHP has no OpenSSL extension"
private_host "$@"
kind=$1
export TZ=UTC
rm -rf "$work/keys" "$work/tree" "$work/runs"
mkdir -p "$work/keys" "$work/tree/sub" "$work/runs"
keys=$work/keys
runs=$work/runs
sphp() { php -d phar.readonly=0 "$here/signing_phar.php" "$@"; }

# An RSA key as PKCS #8 ("PRIVATE KEY") and as PKCS #1 ("RSA PRIVATE KEY"), the same key
# encrypted with a password (PBKDF2 with HMAC-SHA256 and AES-256 as OpenSSL 3 writes it, and
# with HMAC-SHA1 and AES-128 as older versions did), an elliptic-curve key, and files that hold
# no private key.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$keys/rsa.pem" 2> /dev/null ||
  fail "openssl genpkey"
openssl pkey -in "$keys/rsa.pem" -pubout -out "$keys/rsa.pub" 2> /dev/null || fail "openssl pkey -pubout"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$keys/other.pem" 2> /dev/null ||
  fail "openssl genpkey"
openssl rsa -in "$keys/rsa.pem" -traditional -out "$keys/rsa1.pem" 2> /dev/null || fail "openssl rsa -traditional"
openssl pkcs8 -topk8 -v2 aes-256-cbc -in "$keys/rsa.pem" -passout pass:s3cret -out "$keys/enc.pem" 2> /dev/null ||
  fail "openssl pkcs8 -topk8"
openssl pkcs8 -topk8 -v2 aes-128-cbc -v2prf hmacWithSHA1 -in "$keys/rsa.pem" -passout pass:s3cret \
  -out "$keys/enc1.pem" 2> /dev/null || fail "openssl pkcs8 -topk8 -v2prf hmacWithSHA1"
openssl ecparam -name prime256v1 -genkey -noout -out "$keys/ec.pem" 2> /dev/null || fail "openssl ecparam"
openssl ec -in "$keys/ec.pem" -pubout -out "$keys/ec.pub" 2> /dev/null || fail "openssl ec -pubout"
grep -q 'BEGIN PRIVATE KEY' "$keys/rsa.pem" && grep -q 'BEGIN RSA PRIVATE KEY' "$keys/rsa1.pem" &&
  grep -q 'BEGIN ENCRYPTED PRIVATE KEY' "$keys/enc.pem" || fail "openssl wrote other PEM forms"
printf 'no key in here\n' > "$keys/garbage.pem"

printf 'hello\n' > "$work/tree/a.txt"
printf 'in a folder\n' > "$work/tree/sub/b.txt"
head -c 3000 /dev/urandom > "$work/tree/sub/bytes.bin"

# The host's words for each refusal; on Windows as Wine's system texts have them.
if [ "$kind" = windows ]; then
  readonly_text="Write protected."; invalid_text="Invalid parameter."
  nokey_text="Invalid data."; missing_text="File not found."
  unsupported_text="Request not supported."
  nopassword_text="Access denied."; wrongpassword_text="Invalid password."
  mismatch_text="No match found."
else
  readonly_text="Read-only file system"; invalid_text="One or more arguments are invalid"
  nokey_text="Required key not available"; missing_text="No such file or directory"
  unsupported_text="Operation not supported"
  nopassword_text="Permission denied"; wrongpassword_text="Key was rejected by service"
  mismatch_text="Key was rejected by service"
fi

digest_of() {
  case $1 in openssl) echo sha1 ;; openssl_sha256) echo sha256 ;; openssl_sha512) echo sha512 ;; esac
}

# signed_by_openssl FILE TYPE KEY: the archive's signature is openssl's over its signed bytes.
signed_by_openssl() {
  local f=$1 type=$2 key=$3
  sphp signed "$f" > "$f.signed"
  sphp signature "$f" > "$f.sig"
  openssl dgst "-$(digest_of "$type")" -sign "$key" -out "$f.expected" "$f.signed" || fail "openssl dgst -sign"
  cmp -s "$f.sig" "$f.expected" || fail "$f: the signature is not the one openssl makes"
}

# A run in the tree, so that the archive holds its files under their relative names.
in_tree() { (cd "$work/tree" && run "$@"); }

# refused OUT TEXT FILE...: the run ended with TEXT and wrote none of the files.
refused() {
  local out=$1 text=$2
  shift 2
  expect_rc "$out" 2
  expect_text "$out" "$text"
  local f
  for f in "$@"; do [ ! -e "$f" ] || fail "$out: the refused run left $f"; done
}

# 1. New archives of every type, with both key forms; the plug-in verifies them too.
for type in openssl openssl_sha256 openssl_sha512; do
  for form in rsa rsa1; do
    r=$runs/a-$type-$form
    mkdir -p "$r"
    f=$r/new.phar
    in_tree "$r/a.txt" a -tPhar "-mk=$(hpath "$keys/$form.pem")" "-mh=$type" "$(hpath "$f")" a.txt sub
    expect_rc "$r/a.txt" 0
    cp "$keys/rsa.pub" "$f.pubkey"
    sphp check "$f" "$type" "$work/tree" || fail "$type with $form.pem"
    signed_by_openssl "$f" "$type" "$keys/rsa.pem"
    run "$r/t.txt" t "$(hpath "$f")"
    expect_rc "$r/t.txt" 0
    expect_text "$r/t.txt" "Everything is Ok" 1
    expect_text "$r/t.txt" "WARNING" 0
    run "$r/l.txt" l -slt "$(hpath "$f")"
    expect_text "$r/l.txt" "Verified with = new.phar.pubkey" 1
    echo "ok: 7z a -mh=$type with $form.pem: PHP verifies it, openssl signs the same bytes alike"
  done
done

# 2. Without -mh a new archive gets OPENSSL_SHA256.
r=$runs/a-default
mkdir -p "$r"
in_tree "$r/a.txt" a -tPhar "-mk=$(hpath "$keys/rsa.pem")" "$(hpath "$r/new.phar")" a.txt
expect_rc "$r/a.txt" 0
cp "$keys/rsa.pub" "$r/new.phar.pubkey"
mkdir -p "$r/tree" && cp "$work/tree/a.txt" "$r/tree/"
sphp check "$r/new.phar" openssl_sha256 "$r/tree" || fail "-mk without -mh"
echo "ok: 7z a -mk without -mh signs with OPENSSL_SHA256"

# 3. Updates of a PHP-signed archive. Without -mk it stays read-only; with -mk and its key
# beside it, u, d and rn keep the old type and PHP verifies each result.
r=$runs/update
mkdir -p "$r/tree/sub"
f=$r/php.phar
sphp make "$f" "$keys/rsa.pem" openssl || fail "PHP could not sign its archive"
cp "$keys/rsa.pub" "$f.pubkey"
sphp check "$f" openssl "$r/tree" || fail "PHP's own archive"
cp "$f" "$r/before.phar"
in_tree "$r/u0.txt" u "$(hpath "$f")" a.txt
refused "$r/u0.txt" "$readonly_text" "$f.tmp"
cmp -s "$f" "$r/before.phar" || fail "the refused update changed the archive"
in_tree "$r/u1.txt" u "-mk=$(hpath "$keys/rsa.pem")" "$(hpath "$f")" a.txt
expect_rc "$r/u1.txt" 0
printf 'hello from PHP\n' > "$r/tree/hello.txt"
printf 'kept\n' > "$r/tree/sub/kept.txt"
cp "$work/tree/a.txt" "$r/tree/"
sphp check "$f" openssl "$r/tree" || fail "after 7z u -mk"
signed_by_openssl "$f" openssl "$keys/rsa.pem"
run "$r/d.txt" d "-mk=$(hpath "$keys/rsa.pem")" "$(hpath "$f")" a.txt
expect_rc "$r/d.txt" 0
rm "$r/tree/a.txt"
sphp check "$f" openssl "$r/tree" a.txt || fail "after 7z d -mk"
run "$r/rn.txt" rn "-mk=$(hpath "$keys/rsa1.pem")" "$(hpath "$f")" hello.txt renamed.txt
expect_rc "$r/rn.txt" 0
mv "$r/tree/hello.txt" "$r/tree/renamed.txt"
sphp check "$f" openssl "$r/tree" hello.txt || fail "after 7z rn -mk"
echo "ok: 7z u/d/rn -mk of a PHP-signed archive: PHP verifies each; without -mk: $readonly_text"

# 3b. -mk and the shipped key must be a pair: another private key is refused before a byte is
# written, for u, d and rn, and the archive stays as it was; PHP still verifies it. Without the
# .pubkey nothing tells the keys apart: the other key signs, and PHP then refuses the result
# with the old key.
cp "$f" "$r/paired.before"
for op in "u|$(hpath "$f")|a.txt" "d|$(hpath "$f")|renamed.txt" "rn|$(hpath "$f")|renamed.txt again.txt"; do
  IFS='|' read -r cmd archive rest <<< "$op"
  read -r -a names <<< "$rest"
  in_tree "$r/other-$cmd.txt" "$cmd" "-mk=$(hpath "$keys/other.pem")" "$archive" "${names[@]}"
  refused "$r/other-$cmd.txt" "$mismatch_text" "$f.tmp"
  cmp -s "$f" "$r/paired.before" || fail "7z $cmd with another key changed the archive"
done
sphp check "$f" openssl "$r/tree" hello.txt || fail "after the refused updates with another key"
mkdir -p "$r/apart"
cp "$f" "$r/apart/php.phar"
in_tree "$r/other-nopub.txt" u "-mk=$(hpath "$keys/other.pem")" "$(hpath "$r/apart/php.phar")" a.txt
expect_rc "$r/other-nopub.txt" 0
cp "$keys/rsa.pub" "$r/apart/php.phar.pubkey"
if sphp check "$r/apart/php.phar" openssl "$r/tree" 2> /dev/null; then
  fail "PHP verifies an archive signed with another key"
fi
echo "ok: -mk with another key than the .pubkey's: u, d, rn refused ($mismatch_text); without the .pubkey it signs"

# 3c. The pinned key (-mpk) stands for the .pubkey: it checks the archive when the update opens
# it, and -mk must be its pair.
mkdir -p "$r/pinned"
cp "$r/paired.before" "$r/pinned/php.phar"
in_tree "$r/pinned-other.txt" u "-mk=$(hpath "$keys/other.pem")" "-mpk=$(hpath "$keys/rsa.pub")" \
  "$(hpath "$r/pinned/php.phar")" a.txt
refused "$r/pinned-other.txt" "$mismatch_text" "$r/pinned/php.phar.tmp"
cmp -s "$r/pinned/php.phar" "$r/paired.before" || fail "7z u -mpk with another key changed the archive"
in_tree "$r/pinned-wrong.txt" u "-mk=$(hpath "$keys/rsa.pem")" "-mpk=$(hpath "$keys/ec.pub")" \
  "$(hpath "$r/pinned/php.phar")" a.txt
refused "$r/pinned-wrong.txt" "$readonly_text" "$r/pinned/php.phar.tmp"
in_tree "$r/pinned-pair.txt" u "-mk=$(hpath "$keys/rsa.pem")" "-mpk=$(hpath "$keys/rsa.pub")" \
  "$(hpath "$r/pinned/php.phar")" a.txt
expect_rc "$r/pinned-pair.txt" 0
cp "$keys/rsa.pub" "$r/pinned/php.phar.pubkey"
sphp check "$r/pinned/php.phar" openssl "$r/tree" || fail "after 7z u -mk -mpk"
echo "ok: 7z u -mk -mpk: another private key refused ($mismatch_text), another pinned key read-only, the pair signs"

# 4. A tampered archive with its key beside it stays read-only, also with -mk.
cp "$f" "$r/tampered.phar"
cp "$keys/rsa.pub" "$r/tampered.phar.pubkey"
printf 'X' | dd of="$r/tampered.phar" bs=1 seek=40 conv=notrunc 2> /dev/null
cp "$r/tampered.phar" "$r/tampered.before"
in_tree "$r/u2.txt" u "-mk=$(hpath "$keys/rsa.pem")" "$(hpath "$r/tampered.phar")" a.txt
refused "$r/u2.txt" "$readonly_text" "$r/tampered.phar.tmp"
cmp -s "$r/tampered.phar" "$r/tampered.before" || fail "the tampered archive changed"
echo "ok: a tampered archive stays read-only with -mk"

# 5. Without its .pubkey the old signature cannot be checked: the warning says so, and the
# update with -mk goes ahead; PHP verifies the result with the key given afterwards.
r=$runs/nokey
mkdir -p "$r/tree/sub"
f=$r/php.phar
sphp make "$f" "$keys/rsa.pem" openssl_sha512 || fail "PHP could not sign its archive"
run "$r/l.txt" l "$(hpath "$f")"
expect_text "$r/l.txt" "The OpenSSL signature was not checked: no public key file php.phar.pubkey"
in_tree "$r/u.txt" u "-mk=$(hpath "$keys/rsa.pem")" "$(hpath "$f")" a.txt
expect_rc "$r/u.txt" 0
cp "$keys/rsa.pub" "$f.pubkey"
printf 'hello from PHP\n' > "$r/tree/hello.txt"
printf 'kept\n' > "$r/tree/sub/kept.txt"
cp "$work/tree/a.txt" "$r/tree/"
sphp check "$f" openssl_sha512 "$r/tree" || fail "after 7z u -mk without the .pubkey"
echo "ok: without the .pubkey 7z u -mk goes ahead after the warning; PHP verifies the result"

# 6. An encrypted key: the right password signs; a wrong or missing one writes nothing.
r=$runs/encrypted
mkdir -p "$r"
for run in enc:right enc:wrong enc:missing enc1:right; do
  key=${run%%:*} pw=${run#*:}
  case $pw in right) p=(-ps3cret) ;; wrong) p=(-pwrong) ;; missing) p=() ;; esac
  f=$r/$key-$pw.phar
  in_tree "$r/$key-$pw.txt" a -tPhar "-mk=$(hpath "$keys/$key.pem")" ${p[@]+"${p[@]}"} "$(hpath "$f")" a.txt sub
  case $pw in
    right)
      expect_rc "$r/$key-$pw.txt" 0
      cp "$keys/rsa.pub" "$f.pubkey"
      sphp check "$f" openssl_sha256 "$work/tree" || fail "encrypted key $key with its password"
      signed_by_openssl "$f" openssl_sha256 "$keys/rsa.pem"
      ;;
    wrong) refused "$r/$key-$pw.txt" "$wrongpassword_text" "$f" ;;
    missing) refused "$r/$key-$pw.txt" "$nopassword_text" "$f" ;;
  esac
  echo "ok: encrypted key $key, password $pw"
done

# 7. Files that hold no private key, a missing file, and options that do not go together:
# refused before anything is written, for a new archive and for an update (an OpenSSL type
# without a key finds the signed archive read-only first).
r=$runs/refusals
mkdir -p "$r"
sphp make "$r/old.phar" "$keys/rsa.pem" openssl_sha256 || fail "PHP could not sign its archive"
cp "$keys/rsa.pub" "$r/old.phar.pubkey"
cp "$r/old.phar" "$r/old.before"
while IFS='|' read -r what text utext args; do
  read -r -a extra <<< "$args"
  in_tree "$r/$what-a.txt" a -tPhar "${extra[@]}" "$(hpath "$r/$what.phar")" a.txt
  refused "$r/$what-a.txt" "$text" "$r/$what.phar"
  in_tree "$r/$what-u.txt" u "${extra[@]}" "$(hpath "$r/old.phar")" a.txt
  refused "$r/$what-u.txt" "$utext" "$r/old.phar.tmp"
  cmp -s "$r/old.phar" "$r/old.before" || fail "$what: the refused update changed the archive"
  echo "ok: $what refused: $text"
done << LIST
pubkey|$nokey_text|$nokey_text|-mk=$(hpath "$keys/rsa.pub")
garbage|$nokey_text|$nokey_text|-mk=$(hpath "$keys/garbage.pem")
missing|$missing_text|$missing_text|-mk=$(hpath "$keys/none.pem")
nokeyoption|$invalid_text|$readonly_text|-mh=openssl_sha512
digesttype|$invalid_text|$invalid_text|-mk=$(hpath "$keys/rsa.pem") -mh=sha256
LIST

# 8. An elliptic-curve key: libcrypto signs with it, the CryptoAPI's RSA provider cannot.
r=$runs/ec
mkdir -p "$r"
in_tree "$r/a.txt" a -tPhar "-mk=$(hpath "$keys/ec.pem")" -mh=openssl_sha256 "$(hpath "$r/ec.phar")" a.txt sub
if [ "$kind" = windows ]; then
  refused "$r/a.txt" "$unsupported_text" "$r/ec.phar"
  echo "ok: an elliptic-curve key is refused: $unsupported_text"
else
  expect_rc "$r/a.txt" 0
  cp "$keys/ec.pub" "$r/ec.phar.pubkey"
  sphp check "$r/ec.phar" openssl_sha256 "$work/tree" || fail "elliptic-curve key"
  run "$r/t.txt" t "$(hpath "$r/ec.phar")"
  expect_text "$r/t.txt" "Everything is Ok" 1
  expect_text "$r/t.txt" "WARNING" 0
  echo "ok: an elliptic-curve key signs; PHP and the plug-in verify it"
fi
