#!/usr/bin/env bash
# Builds the Linux plug-in, puts it into a private copy of 7-Zip and shows 7-Zip listing
# the Phar format.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/linux
demo=$root/build/demo

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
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
