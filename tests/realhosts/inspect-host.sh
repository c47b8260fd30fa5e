#!/usr/bin/env bash
# What the host shows of a PHAR without running it, on archives PHP makes: metadata read as a
# tree, the warning that names the classes of serialized objects in `l`, `t` and `x` and the
# entries that hold them in `l -slt`, and what a PHP needs to open each kind of archive,
# against what PHP itself does with it.
# Usage: inspect-host.sh linux|windows PLUGIN WORKDIR [CACHEDIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
. "$here/private-host.sh"

command -v php > /dev/null || fail "php-cli is needed to make the archives"
private_host_in_scratch "$@"
php -d phar.readonly=0 "$here/inspect_phar.php" metadata "$PWD"
php -d phar.readonly=0 "$here/inspect_phar.php" kinds "$PWD"

warning='The metadata holds serialized PHP objects (PHP before 8.0 creates them, running their code, whenever it opens the archive): Tool\Plugin, ArrayObject'
# The value of a property of the archive (the part before the first ----------) or of the
# item PATH in a `l -slt` listing; nothing when it is not there.
archive_value() { sed -n '/^----------$/q; s/^'"$2"' = //p' "$1"; }
item_value() { awk -v path="$2" -v name="$3 = " '
  /^Path = / { current = substr($0, 8) }
  current == path && index($0, name) == 1 { print substr($0, length(name) + 1) }' "$1"; }
expect_value() {
  [ "$1" = "$2" ] || fail "$3: \"$1\", expected \"$2\""
}

# An array, a string: the tree, and no warning.
run slt.txt l -slt array.phar
expect_rc slt.txt 0
expect_value "$(archive_value slt.txt Comment)" '["version" => "1.2", "authors" => [0 => "ann", 1 => "bob"], "stable" => true]' "array.phar: the archive's comment"
expect_value "$(archive_value slt.txt 'Metadata objects')" '' "array.phar: objects"
expect_text slt.txt WARNING 0
run slt.txt l -slt string.phar
expect_rc slt.txt 0
expect_value "$(item_value slt.txt a.txt Comment)" '"café"' "string.phar: a.txt's comment"
expect_text slt.txt WARNING 0
echo "ok: metadata of arrays and strings shown as a tree, without a warning"

# Objects: the warning in l, t and x, which end as with any warning; -slt names the classes
# where they are.
run l.txt l object.phar
expect_rc l.txt 0
expect_text l.txt "$warning" 1
run t.txt t object.phar
expect_rc t.txt 0
expect_text t.txt "$warning"
expect_text t.txt 'Archives with Warnings: 1' 1
rm -rf out
run x.txt x -oout object.phar
expect_rc x.txt 0
expect_text x.txt "$warning"
cmp out/plugin.php <(printf '<?php') || fail "7z x: plugin.php differs"
run slt.txt l -slt object.phar
expect_rc slt.txt 0
expect_value "$(archive_value slt.txt WARNING)" "$warning" "object.phar: the warning"
expect_value "$(archive_value slt.txt Comment)" '"built by ci"' "object.phar: the archive's comment"
expect_value "$(archive_value slt.txt 'Metadata objects')" '' "object.phar: the archive's objects"
expect_value "$(item_value slt.txt plugin.php Comment)" 'object Tool\Plugin {"name" => "cleanup", "paths" (protected) => [0 => "/tmp", 1 => "var/cache"], "force" (private Tool\Plugin) => true}' "plugin.php's comment"
expect_value "$(item_value slt.txt plugin.php 'Metadata objects')" 'Tool\Plugin' "plugin.php's objects"
expect_value "$(item_value slt.txt list.txt Comment)" '["items" => object ArrayObject {0 => 0, 1 => [0 => 1, 1 => 2], 2 => [], 3 => null}, "again" => same object as value 2]' "list.txt's comment"
expect_value "$(item_value slt.txt list.txt 'Metadata objects')" 'ArrayObject' "list.txt's objects"
expect_value "$(item_value slt.txt plain.txt 'Metadata objects')" '' "plain.txt's objects"
expect_value "$(archive_value slt.txt Read-only)" '-' "object.phar: read-only"
echo "ok: objects in the metadata: a warning in l, t and x; -slt names them where they are"

# The warning takes nothing from the archive: it updates as any other, its metadata kept.
printf 'new\n' > new.txt
run u.txt u object.phar new.txt
expect_rc u.txt 0
php -r '$p = new Phar($argv[1]);
  echo serialize($p["plugin.php"]->getMetadata()), " ", file_get_contents($p["new.txt"]->getPathname());' \
  "$PWD/object.phar" | tr '\0' '~' > php.txt
[ "$(cat php.txt)" = 'O:11:"Tool\Plugin":3:{s:4:"name";s:7:"cleanup";s:8:"~*~paths";a:2:{i:0;s:4:"/tmp";i:1;s:9:"var/cache";}s:18:"~Tool\Plugin~force";b:1;} new' ] ||
  { cat -v php.txt >&2; fail "PHP after 7z u: metadata or new entry"; }
echo "ok: an archive with objects in its metadata updates"

# What a PHP needs, for each kind, and what PHP 8.2 does with it: every archive opens with
# all of its extensions, and without bz2 (a module of its own in Debian's PHP, so that
# `php -n` has it not) exactly the archives that name it are refused.
declare -A requires=(
  [gz]='PHP 5.3 or later with phar, zlib' [bz2]='PHP 5.3 or later with phar, bz2'
  [md5]='PHP 5.3 or later with phar' [sha1]='PHP 5.3 or later with phar'
  [sha256]='PHP 5.3 or later with phar' [sha512]='PHP 5.3 or later with phar'
  [openssl]='PHP 5.3 or later with phar, openssl'
  [openssl_sha256]='PHP 8.1 or later with phar, openssl'
  [openssl_sha512]='PHP 8.1 or later with phar, openssl'
)
for kind in "${!requires[@]}"; do
  run slt.txt l -slt "$kind.phar"
  expect_rc slt.txt 0
  expect_value "$(archive_value slt.txt Requires)" "${requires[$kind]}" "$kind.phar: Requires"
  [ "$(php "$here/inspect_phar.php" open "$PWD/$kind.phar")" = opened ] || fail "PHP does not open $kind.phar"
  bare=$(php -n -d extension=phar "$here/inspect_phar.php" open "$PWD/$kind.phar")
  if [[ ${requires[$kind]} == *bz2* ]]; then
    expect_value "$bare" "bz2 extension is required for bzip2 compressed .phar file \"$PWD/$kind.phar\"" "PHP without bz2, $kind.phar"
  else
    expect_value "$bare" opened "PHP without bz2, $kind.phar"
  fi
  # An OpenSSL signature that PHP cannot check keeps it from opening the archive.
  if [[ ${requires[$kind]} == *openssl* ]]; then
    cp "$kind.phar" "nokey-$kind.phar"
    expect_value "$(php "$here/inspect_phar.php" open "$PWD/nokey-$kind.phar")" "phar \"$PWD/nokey-$kind.phar\" openssl signature could not be verified: openssl public key could not be read" "PHP, $kind.phar without its key"
  fi
done
echo "ok: the requirements of each kind, as PHP opens them"

echo "all inspection checks passed on the $side host"
