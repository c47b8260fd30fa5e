#!/usr/bin/env bash
# Builds the Linux plug-in, puts it into a private copy of 7-Zip and shows 7-Zip listing
# the Phar format. It installs only what that needs (no test toolchain) and builds without
# the tests, in a folder of its own, so that the test build's settings stay as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/demo-plugin
demo=$root/build/demo

bash "$root/scripts/setup.sh" demo
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAV_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" -j"$(nproc)" --target phar > /dev/null

rm -rf "$demo"
mkdir -p "$demo/7z/Formats"
cp /usr/lib/p7zip/7z /usr/lib/p7zip/7z.so "$demo/7z/"
cp "$build/bin/Phar.so" "$demo/7z/Formats/"

echo "7-Zip with the plug-in: $demo/7z/7z"
echo
"$demo/7z/7z" i > "$demo/info.txt"
echo "Libs:"
sed -n '/^Libs:/,/^$/p' "$demo/info.txt" | grep -E '^ *[0-9]+ :'
echo
echo "Formats (columns: library, capabilities, name, extension):"
grep -E '^ *[0-9]+ .[^ ]*( [^ ]+)? +Phar +' "$demo/info.txt"

# Creating an archive of a small folder, then listing it.
rm -rf "$demo/site"
mkdir -p "$demo/site/lib"
printf '<?php\nrequire __DIR__ . "/lib/greet.php";\necho greet("PHAR"), "\\n";\n' > "$demo/site/index.php"
printf '<?php\nfunction greet(string $who): string { return "Hello, $who!"; }\n' > "$demo/site/lib/greet.php"
rm -f "$demo/site.phar"
echo
echo "Creating an archive: 7z a -tPhar site.phar ."
(cd "$demo/site" && "$demo/7z/7z" a -tPhar ../site.phar . > "$demo/add.txt") ||
  { cat "$demo/add.txt"; exit 1; }
echo
echo "Listing it: 7z l site.phar"
"$demo/7z/7z" l "$demo/site.phar" | sed -n '/^Path = /,$p'

# The sample archive (made by PHP, see samples/README.md), listed and tested by 7-Zip
# through the plug-in.
sample=$root/samples/sample.phar
echo
echo "7z l $sample"
"$demo/7z/7z" l "$sample" | sed -n '/^--$/,$p'
echo
echo "7z t $sample"
"$demo/7z/7z" t "$sample" | sed -n '/^Testing archive/,$p'
