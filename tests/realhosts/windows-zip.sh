#!/usr/bin/env bash
# The Windows zip as a user installs it: cpack makes it from the build, its Formats folder is
# copied next to a private 7z.exe as its INSTALL.txt says, and 7z.exe under Wine lists the
# sample archive through it and creates an archive with the options as the note writes them.
# Usage: windows-zip.sh BUILDDIR WORKDIR [CACHEDIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
. "$here/private-host.sh"
root=$(cd "$here/../.." && pwd)

build=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
cache=${3:-}
# The Wine prefix is kept between runs: its first start is the slow part.
find "$work" -mindepth 1 -maxdepth 1 ! -name prefix ! -name _deps -exec rm -rf {} +
cd "$work"

(cd "$build" && cpack -G ZIP -B "$work/cpack") > cpack.txt 2>&1 || { cat cpack.txt >&2; fail "cpack -G ZIP"; }
zips=("$work"/cpack/*.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || fail "cpack made no single .zip: ${zips[*]}"
mkdir unpacked
(cd unpacked && cmake -E tar xf "${zips[0]}")
top=(unpacked/*)
[ ${#top[@]} -eq 1 ] || fail "the zip has more than one top folder"
(cd "${top[0]}" && find . -type f | sort) > contents.txt
printf './Formats/Phar.dll\n./INSTALL.txt\n' | cmp -s - contents.txt ||
  { cat contents.txt >&2; fail "the zip holds other files than Formats/Phar.dll and INSTALL.txt"; }
grep -q 'Formats' "${top[0]}/INSTALL.txt" || fail "INSTALL.txt does not say where the plug-in goes"
echo "ok: cpack made $(basename "${zips[0]}") with Formats/Phar.dll and INSTALL.txt"

private_host windows "${top[0]}/Formats" "$work" "$cache"
run info.txt i
expect_rc info.txt 0
check_info info.txt '\\Formats\\Phar\.dll'
cp "$root/samples/sample.phar" sample.phar
run list.txt l sample.phar
if [ "$(cat list.txt.rc)" -ne 0 ] || ! grep -q '^Type = Phar$' list.txt || ! grep -qE ' docs[/\\]readme\.txt$' list.txt; then
  cat list.txt >&2
  fail "7z.exe l sample.phar did not list through the installed plug-in (exit code $(cat list.txt.rc))"
fi
echo "ok: 7z.exe l sample.phar"

# The example of INSTALL.txt and the README: the number form of -mp.
mkdir -p src/sub
printf 'made on Windows\n' > src/sub/a.txt
run create.txt a -tPhar -mh=sha512 -mp=493 -ma=app.phar app.phar 'src\'
expect_rc create.txt 0
run created.txt l -slt app.phar
for line in 'Label = app.phar' 'Method = Store SHA512' 'Mode = -rwxr-xr-x'; do
  grep -q "^$line\$" created.txt || { cat created.txt >&2; fail "no \"$line\" in the new archive"; }
done
echo "ok: 7z.exe a -tPhar -mh=sha512 -mp=493 -ma=app.phar"
