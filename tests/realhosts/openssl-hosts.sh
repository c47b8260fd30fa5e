#!/usr/bin/env bash
# OpenSSL-signed archives in a real 7-Zip host, with keys made for the run by `openssl
# genrsa` and archives signed by PHP for every OpenSSL type it offers (openssl_phar.php).
# Usage: openssl-hosts.sh linux|linux-valgrind|windows PLUGIN WORKDIR [CACHEDIR]
# linux-valgrind runs the Linux host under memcheck, on the OPENSSL_SHA256 cases only: any
# memory error or definite leak fails the test.
#
# With its key beside it an intact archive tests clean and lists as PHP sees it, with the
# signature PHP reports and the key file that verified it, also when the key file has a
# byte-order mark, CR LF line ends or a line of text before the key, as PHP reads it. A
# changed name, data or signature byte, or another key, fails the test with a CRC error and
# an error text that names the key file, as PHP refuses the archive. Without
# a usable key the archive reads as it is and the host shows the warning that the signature
# was not checked (so too on Windows for an elliptic-curve key, which the CryptoAPI's RSA
# provider cannot use). A signature length that runs past the file is a headers error.
# Updating such an archive is refused, and the archive stays as it was.
#
# As PHP decides by the key file beside the archive, so does the host: with it, an archive
# whose stub was replaced and whose OpenSSL trailer was swapped for a valid digest, or whose
# signature flag was cleared, fails with an error that names the key file, and u, d and rn
# refuse it with and without -mk. A trailer that names a type PHP does not know is a headers
# error. The listing shows the verifying key's fingerprint, as openssl computes it. The pinned
# key of -mpk checks l, t and x without a key file: only the archive that key signed passes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
. "$here/private-host.sh"

command -v php > /dev/null || fail "php is needed to sign the archives (package php-cli)"
command -v openssl > /dev/null || fail "openssl is needed to make the keys (package openssl)"
private_host "$@"
kind=$1
export TZ=UTC
rm -rf "$work/fx" "$work/runs"
mkdir -p "$work/fx" "$work/runs"
[ "$kind" != linux-valgrind ] || only=openssl_sha256

arch() { php "$here/reader_check.php" archive "$@" || fail "archive properties of $1"; }

# Two throwaway RSA keys: one signs, the other is the wrong key.
keys=$work/keys
rm -rf "$keys" && mkdir -p "$keys"
for k in signer other; do
  openssl genrsa -out "$keys/$k.pem" 2048 > /dev/null 2>&1 || fail "openssl genrsa"
  openssl rsa -in "$keys/$k.pem" -pubout -out "$keys/$k.pub" > /dev/null 2>&1 || fail "openssl rsa -pubout"
done
# The signer's public key also in the PKCS #1 form ("RSA PUBLIC KEY"), which PHP reads too.
openssl rsa -in "$keys/signer.pem" -RSAPublicKey_out -out "$keys/signer.rsa.pub" > /dev/null 2>&1 ||
  fail "openssl rsa -RSAPublicKey_out"
# An elliptic-curve key: libcrypto checks its signatures, the CryptoAPI's RSA provider cannot.
openssl ecparam -name prime256v1 -genkey -noout -out "$keys/ec.pem" > /dev/null 2>&1 ||
  fail "openssl ecparam -genkey"
openssl ec -in "$keys/ec.pem" -pubout -out "$keys/ec.pub" > /dev/null 2>&1 || fail "openssl ec -pubout"
php -d phar.readonly=0 "$here/openssl_phar.php" make "$work/fx" "$keys/signer.pem" "$keys/signer.pub" \
  "$keys/other.pub" "$keys/signer.rsa.pub" "$keys/ec.pem" "$keys/ec.pub" > "$work/cases.txt" ||
  fail "PHP could not sign the archives"
types=$(awk '{print $2}' "$work/cases.txt" | sort -u | tr '\n' ' ')
echo "PHP offers: $types"
[ "$(grep -c -- '-verified ' "$work/cases.txt")" -ge 1 ] || fail "PHP made no OpenSSL-signed archive"

# The fingerprints the listing must show: SHA-256 of the DER public key.
fingerprint() { openssl pkey -pubin -in "$1" -outform DER | sha256sum | cut -d' ' -f1; }
fp_signer=$(fingerprint "$keys/signer.pub")
fp_ec=$(fingerprint "$keys/ec.pub")
if [ "$kind" = windows ]; then refusal="Write protected."; else refusal="Read-only file system"; fi

while read -r name word; do
  [ -z "${only:-}" ] || [ "${name%-*}" = "$only" ] || continue
  case=${name##*-}
  [ "$word" != - ] || word=
  f=$work/fx/$name.phar
  r=$work/runs/$name
  mkdir -p "$r"
  verdict=$(php "$here/openssl_phar.php" verdict "$f")
  run "$r/list.txt" l -slt "$(hpath "$f")"
  run "$r/test.txt" t "$(hpath "$f")"
  # Windows checks RSA signatures only: an elliptic-curve key there leaves the archive unchecked.
  [ "$case" = ec ] && { [ "$kind" = windows ] && case=unusable || case=verified; }
  case $case in
    verified | rsakey | bomkey | textkey)
      [ "$verdict" = ok ] || fail "$name: PHP refuses the intact archive: $verdict"
      php -d phar.readonly=0 "$fixtures_dir/describe_phar.php" "$f" > "$r/php.json" ||
        fail "$name: PHP cannot describe it"
      expect_rc "$r/list.txt" 0
      php "$here/reader_check.php" list "$r/php.json" "$r/list.txt" ||
        fail "$name: listing differs from PHP's view"
      [ "${name%-ec}" != "$name" ] && fp=$fp_ec || fp=$fp_signer
      arch "$r/list.txt" Method "Store $word" "Verified with" "$name.phar.pubkey" Read-only + \
        ERRORS: - WARNINGS: - "Key fingerprint" "$fp"
      expect_rc "$r/test.txt" 0
      expect_text "$r/test.txt" "Everything is Ok" 1
      expect_text "$r/test.txt" "WARNING" 0
      run "$r/extract.txt" x -y "-o$(hpath "$r/out")" "$(hpath "$f")"
      expect_rc "$r/extract.txt" 0
      php "$here/reader_check.php" extracted "$r/php.json" "$r/out" ||
        { cat "$r/extract.txt" >&2; fail "$name: extracted files differ from PHP's"; }
      ;;
    name | data | sig | wrongkey | bomdata)
      [ "$verdict" != ok ] || fail "$name: PHP opens the archive"
      mismatch="The OpenSSL signature does not match the public key in $name.phar.pubkey"
      expect_rc "$r/list.txt" 2
      arch "$r/list.txt" ERRORS: + "CRC Error" + Signature - "Verified with" - Method "Store $word" \
        ERROR "$mismatch"
      expect_rc "$r/test.txt" 2
      expect_text "$r/test.txt" "CRC Error"
      expect_text "$r/test.txt" "$mismatch"
      expect_text "$r/test.txt" "Everything is Ok" 0
      ;;
    notpem)
      # PHP refuses a key file that holds no key; so does the host, as an error of its own.
      [ "$verdict" != ok ] || fail "$name: PHP opens the archive"
      error="$name.phar.pubkey is not a PEM public key"
      expect_rc "$r/list.txt" 2
      arch "$r/list.txt" ERRORS: + "CRC Error" + Signature - "Verified with" - ERROR "$error"
      expect_rc "$r/test.txt" 2
      expect_text "$r/test.txt" "$error"
      expect_text "$r/test.txt" "Everything is Ok" 0
      ;;
    swapmd5 | swapsha1 | swapsha256 | swapsha512 | cleared)
      [ "$verdict" != ok ] || fail "$name: PHP opens the archive"
      if [ "$case" = cleared ]; then what="the archive has no signature"
      else what="the archive's signature is a digest, $word"; fi
      error="The public key in $name.phar.pubkey requires an OpenSSL signature, but $what"
      expect_rc "$r/list.txt" 2
      arch "$r/list.txt" ERRORS: + "CRC Error" + Signature - "Verified with" - ERROR "$error" \
        Method "Store${word:+ $word}" Read-only +
      expect_rc "$r/test.txt" 2
      expect_text "$r/test.txt" "$error"
      expect_text "$r/test.txt" "Everything is Ok" 0
      # Read-only: u, d and rn refuse it with the signer's own key and without one, and write
      # nothing.
      cp "$f" "$r/before.phar"
      printf 'new\n' > "$r/new.txt"
      for op in "u -mk=$(hpath "$keys/signer.pem") $(hpath "$f") $(hpath "$r/new.txt")" \
                "u $(hpath "$f") $(hpath "$r/new.txt")" "d -mk=$(hpath "$keys/signer.pem") $(hpath "$f") hello.txt" \
                "rn $(hpath "$f") hello.txt renamed.txt"; do
        read -r -a args <<< "$op"
        run "$r/update.txt" "${args[@]}"
        expect_rc "$r/update.txt" 2
        expect_text "$r/update.txt" "$refusal" 1
        cmp -s "$f" "$r/before.phar" || fail "$name: 7z ${args[0]} changed the archive"
      done
      ;;
    plain)
      [ "$verdict" = ok ] || fail "$name: PHP refuses the archive: $verdict"
      expect_rc "$r/test.txt" 0
      expect_text "$r/test.txt" "Everything is Ok" 1
      ;;
    type5 | type7 | type32 | type0 | nomagic5)
      [ "$verdict" != ok ] || fail "$name: PHP opens the archive"
      if [ "$case" = nomagic5 ]; then
        error="The signature flag is set, but the archive does not end in a signature trailer"
      else
        error=$(printf 'The signature is of an unknown type (0x%X)' "${case#type}")
      fi
      expect_rc "$r/list.txt" 2
      arch "$r/list.txt" ERRORS: + "Headers Error" + Signature - Method Store ERROR "$error" Read-only +
      expect_rc "$r/test.txt" 2
      expect_text "$r/test.txt" "$error"
      expect_text "$r/test.txt" "Everything is Ok" 0
      ;;
    nokey | unusable)
      [ "$case" = unusable ] || [ "$verdict" != ok ] || fail "$name: PHP opens the archive"
      case $case in
        nokey) why="no public key file $name.phar.pubkey" ;;
        unusable) why="$name.phar.pubkey holds a key of a kind this system cannot check" ;;
      esac
      expect_rc "$r/list.txt" 0
      arch "$r/list.txt" ERRORS: - WARNINGS: + "Unsupported feature" + Signature - "Verified with" - \
        WARNING "The OpenSSL signature was not checked: $why" Method "Store $word" Read-only + \
        "Key fingerprint" -
      expect_rc "$r/test.txt" 0
      expect_text "$r/test.txt" "The OpenSSL signature was not checked: $why"
      expect_text "$r/test.txt" "Archives with Warnings: 1" 1
      run "$r/extract.txt" x -y "-o$(hpath "$r/out")" "$(hpath "$f")"
      expect_rc "$r/extract.txt" 0
      cmp -s "$r/out/hello.txt" <(printf 'Hello from an OpenSSL-signed archive\n') ||
        fail "$name: hello.txt extracted wrong"
      ;;
    length)
      [ "$verdict" != ok ] || fail "$name: PHP opens the archive"
      expect_rc "$r/list.txt" 2
      arch "$r/list.txt" ERRORS: + "Headers Error" + Signature - Method "Store $word"
      expect_rc "$r/test.txt" 2
      ;;
    *) fail "unknown case $name" ;;
  esac
  echo "ok: $name ($word): PHP says: $verdict"
done < "$work/cases.txt"

# The private key is not ours: an update of a signed archive is refused, verified or not,
# with the host's words for a read-only archive, and the archive is left as it was.
for name in ${only:-openssl}-verified ${only:-openssl}-nokey; do
  f=$work/fx/$name.phar
  cp "$f" "$work/runs/$name/before.phar"
  printf 'new\n' > "$work/runs/$name/new.txt"
  run "$work/runs/$name/update.txt" u "$(hpath "$f")" "$(hpath "$work/runs/$name/new.txt")"
  expect_rc "$work/runs/$name/update.txt" 2
  expect_text "$work/runs/$name/update.txt" "$refusal" 1
  cmp -s "$f" "$work/runs/$name/before.phar" || fail "$name: the refused update changed the archive"
  [ ! -e "$f.tmp" ] || fail "$name: the refused update left $f.tmp"
  echo "ok: $name: update refused: $refusal"
done

# The pinned key: -mpk names the key that must have signed the archive, for l, t and x, with
# no key file beside it. Only an OpenSSL signature that this key verifies passes.
t=${only:-openssl}
r=$work/runs/pinned
mkdir -p "$r"
signer=$(hpath "$keys/signer.pub")
run "$r/l.txt" l -slt "-mpk=$signer" "$(hpath "$work/fx/$t-nokey.phar")"
expect_rc "$r/l.txt" 0
arch "$r/l.txt" "Verified with" "$signer" "Key fingerprint" "$fp_signer" ERRORS: - WARNINGS: -
run "$r/t.txt" t "-mpk=$signer" "$(hpath "$work/fx/$t-nokey.phar")"
expect_rc "$r/t.txt" 0
expect_text "$r/t.txt" "Everything is Ok" 1
expect_text "$r/t.txt" "WARNING" 0
run "$r/x.txt" x -y "-o$(hpath "$r/out")" "-mpk=$signer" "$(hpath "$work/fx/$t-nokey.phar")"
expect_rc "$r/x.txt" 0
cmp -s "$r/out/hello.txt" <(printf 'Hello from an OpenSSL-signed archive\n') || fail "pinned: hello.txt extracted wrong"
echo "ok: -mpk with the signer's key: l shows it and its fingerprint, t and x pass"
mkdir -p "$r/unreadable.pub"
while IFS='|' read -r what key archive error; do
  run "$r/$what.txt" t "-mpk=$key" "$(hpath "$work/fx/$archive.phar")"
  expect_rc "$r/$what.txt" 2
  expect_text "$r/$what.txt" "$error"
  expect_text "$r/$what.txt" "Everything is Ok" 0
  run "$r/$what-x.txt" x -y "-o$(hpath "$r/$what-out")" "-mpk=$key" "$(hpath "$work/fx/$archive.phar")"
  expect_rc "$r/$what-x.txt" 2
  echo "ok: -mpk refuses $what: $error"
done << LIST
digest|$signer|digest-plain|The public key in $signer requires an OpenSSL signature, but the archive's signature is a digest, SHA256
otherkey|$(hpath "$keys/other.pub")|$t-nokey|The OpenSSL signature does not match the public key in $(hpath "$keys/other.pub")
besideother|$signer|$t-wrongkey|The public key file $t-wrongkey.phar.pubkey beside the archive holds another key than $signer
swapped|$signer|$t-swapsha256|The public key in $signer requires an OpenSSL signature, but the archive's signature is a digest, SHA256
missing|$(hpath "$keys/none.pub")|$t-nokey|There is no public key file $(hpath "$keys/none.pub")
unreadable|$(hpath "$r/unreadable.pub")|$t-nokey|The public key file $(hpath "$r/unreadable.pub") could not be read
LIST

if [ "$kind" = linux-valgrind ]; then
  check_memcheck
  echo "ok: valgrind clean in $(ls "$work"/vg | wc -l) host runs"
fi
