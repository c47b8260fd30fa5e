#!/usr/bin/env bash
# Every kind of host run under valgrind with the plug-in loaded: listing, testing and
# extracting the sample archive and all of PHP's reference archives (damaged ones included),
# then creating, adding to, updating and deleting from archives with options. Any memory
# error or definite leak fails the test; so does a host run that should succeed and fails.
# Usage: linux-7z-valgrind-ops.sh PLUGIN WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
. "$here/private-host.sh"
root=$(cd "$here/../.." && pwd)

command -v php > /dev/null || fail "php is needed for the reference archives"
rm -rf "$2"
private_host linux-valgrind "$1" "$2"
cd "$work"
cp "$root/samples/sample.phar" sample.phar
php -d phar.readonly=0 "$root/tests/fixtures/make_fixtures.php" php > /dev/null ||
  fail "the reference archives could not be made"

# run_valgrind EXPECT NAME ARGS...: EXPECT is "ok" when the host must succeed, "any" when
# only memcheck's verdict counts (damaged archives and unsupported methods end in errors).
run_valgrind() {
  local expect=$1 name=$2
  shift 2
  run "$name.txt" "$@"
  [ "$expect" != ok ] || expect_rc "$name.txt" 0
  echo "ok: valgrind clean: 7z $*"
}

expect_content() {
  local file=$1 text=$2
  [ -f "$file" ] || fail "$file was not extracted"
  [ "$(cat "$file")" = "$text" ] || fail "$file holds other bytes than \"$text\""
}

run_valgrind ok list-sample l sample.phar
grep -q '^Type = Phar' list-sample.txt || fail "the sample was not listed by the Phar handler"
run_valgrind ok test-sample t sample.phar
run_valgrind ok extract-sample x -y -oout-sample sample.phar
expect_content out-sample/docs/readme.txt "This is a sample PHAR archive."
expect_content out-sample/docs/notes/todo.txt "$(printf '1. Open\n2. List\n3. Extract')"

# PHP's archives, intact and damaged, each through one host run per command.
run_valgrind any list-php l -an '-ai!php/*.phar'
run_valgrind any test-php t -an '-ai!php/*.phar'
run_valgrind any extract-php x -y -oout-php -an '-ai!php/*.phar'
# The GZ and BZ2 archives among them decode through the host's own decoders.
! grep -q 'Unsupported Method' extract-php.txt || fail "compressed entries were refused"
made=$(find php -name '*.phar' | wc -l)
[ "$(grep -c '^Type = Phar$' list-php.txt)" -eq "$made" ] ||
  fail "not all $made reference archives were listed by the Phar handler"
run_valgrind ok test-signed t -an '-ai!php/sig_md5.phar' '-ai!php/sig_sha1.phar' \
  '-ai!php/sig_sha256.phar' '-ai!php/sig_sha512.phar'

# From standard input: a compressed and signed archive whole, and one cut short.
for name in sig_sha512 compressed_mixed; do
  run_input "stdin-$name.txt" pipe "php/$name.phar" x -si -tPhar -y "-oout-stdin-$name"
  expect_rc "stdin-$name.txt" 0
  echo "ok: valgrind clean: 7z x -si -tPhar < php/$name.phar"
done
head -c 300 php/sig_sha512.phar > cut.phar
run_input stdin-cut.txt pipe cut.phar t -si -tPhar
expect_rc stdin-cut.txt 2
echo "ok: valgrind clean: 7z t -si -tPhar of a stream cut short"

# Writing: a new archive with every option, then adding, updating and deleting entries.
mkdir -p src/dir/sub
printf 'first\n' > src/dir/a.txt
printf 'second\n' > src/dir/sub/b.txt
run_valgrind ok create a -tPhar -mh=sha512 '-mp="755"' -ma=made.phar made.phar ./src/dir
run_valgrind ok test-created t made.phar
run created-props.txt l -slt made.phar
expect_rc created-props.txt 0
for line in 'Label = made.phar' 'Method = Store SHA512' 'Mode = -rwxr-xr-x'; do
  grep -q "^$line\$" created-props.txt || { cat created-props.txt >&2; fail "no \"$line\" in the new archive"; }
done
printf 'second, changed\n' > src/dir/sub/b.txt
printf 'third\n' > src/dir/c.txt
run_valgrind ok update u made.phar ./src/dir
run_valgrind ok delete d made.phar dir/a.txt
run_valgrind ok extract-updated x -y -oout-made made.phar
expect_content out-made/dir/sub/b.txt "second, changed"
expect_content out-made/dir/c.txt "third"
[ ! -e out-made/dir/a.txt ] || fail "the deleted entry is still in the archive"

# Adding to PHP's archive keeps its stub, alias and entries.
cp sample.phar added.phar
run_valgrind ok add-to-php a added.phar ./src/dir/c.txt
run_valgrind ok test-added t added.phar
text=$(php -r 'echo file_get_contents("phar://" . $argv[1] . "/c.txt");' "$PWD/added.phar") ||
  fail "PHP cannot read the archive the host added to"
[ "$text" = "third" ] || fail "PHP reads other bytes from the archive the host added to: $text"
echo "ok: PHP reads the archive the host added to"
