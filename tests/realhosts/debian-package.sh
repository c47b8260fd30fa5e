#!/usr/bin/env bash
# The Debian package as a user installs it: cpack makes it from the build, apt installs it,
# and Debian's own 7z (/usr/bin/7z) lists, tests and extracts the sample archive through it;
# then the package is removed and the machine is left as it was. Needs root (or sudo).
# Usage: debian-package.sh BUILDDIR WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
root=$(cd "$here/../.." && pwd)

build=$(cd "$1" && pwd)
work=$2
readonly package=7zip-phar-plugin
readonly installed=/usr/lib/p7zip/Formats/Phar.so
readonly system_7z=/usr/bin/7z
[ -x "$system_7z" ] || fail "no $system_7z (package p7zip-full)"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo -n)
export DEBIAN_FRONTEND=noninteractive

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
cd "$work"

(cd "$build" && cpack -G DEB -B "$work/cpack") > cpack.txt 2>&1 || { cat cpack.txt >&2; fail "cpack -G DEB"; }
debs=("$work"/cpack/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
echo "ok: cpack made $(basename "$deb")"

# The package holds the plug-in and nothing else, and names the host it plugs into.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' > contents.txt
[ "$(cat contents.txt)" = ".$installed" ] || { cat contents.txt >&2; fail "the package holds other files"; }
dpkg-deb -f "$deb" Package Depends > control.txt
grep -qx "Package: $package" control.txt || fail "the package is not named $package"
grep -qE '^Depends: (.*, )?p7zip-full(,|$| )' control.txt || { cat control.txt >&2; fail "no dependency on p7zip-full"; }
echo "ok: the package holds $installed and depends on p7zip-full"

# Leave the machine as it was: a package that was installed before stays installed (now from
# this build); a plug-in copied in by hand is put back after the removal.
was_installed=false
dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q 'install ok installed' && was_installed=true
backup=
if ! $was_installed && [ -e "$installed" ]; then
  backup=$work/Phar.so.before
  cp -p "$installed" "$backup"
fi
restore() {
  if ! $was_installed; then
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=120 remove -y "$package" > remove.txt 2>&1 || cat remove.txt >&2
    [ -z "$backup" ] || "${sudo[@]}" cp -p "$backup" "$installed"
  fi
}
trap restore EXIT

"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=120 install -y "$deb" > install.txt 2>&1 || { cat install.txt >&2; fail "apt-get install of the package"; }
[ -f "$installed" ] || fail "apt installed no $installed"
dpkg -L "$package" | grep -qx "$installed" || fail "dpkg does not know $installed as the package's"
echo "ok: apt-get install ./$(basename "$deb")"

host() { "$system_7z" "$@" 2>&1; }
cp "$root/samples/sample.phar" sample.phar
rc=0
host i > info.txt || rc=$?
[ "$rc" -eq 0 ] || { cat info.txt >&2; fail "7z i exited with $rc"; }
check_info info.txt "${installed//./\\.}"
rc=0
host l sample.phar > list.txt || rc=$?
if [ "$rc" -ne 0 ] || ! grep -q '^Type = Phar$' list.txt; then
  cat list.txt >&2
  fail "$system_7z l sample.phar did not list through the installed plug-in (exit code $rc)"
fi
for entry in docs/readme.txt docs/license.txt docs/notes/todo.txt; do
  grep -qE " ${entry//./\\.}\$" list.txt || { cat list.txt >&2; fail "$entry is not listed"; }
done
echo "ok: $system_7z l sample.phar"
rc=0
host t sample.phar > test.txt || rc=$?
[ "$rc" -eq 0 ] && grep -q '^Everything is Ok' test.txt || { cat test.txt >&2; fail "7z t sample.phar"; }
rc=0
host x -y -oout sample.phar > extract.txt || rc=$?
[ "$rc" -eq 0 ] || { cat extract.txt >&2; fail "7z x sample.phar"; }
[ "$(cat out/docs/readme.txt)" = "This is a sample PHAR archive." ] || fail "readme.txt extracted wrong"
echo "ok: $system_7z t and x sample.phar"

trap - EXIT
restore
if ! $was_installed; then
  [ ! -e "$installed" ] || [ -n "$backup" ] || fail "apt-get remove left $installed behind"
  rc=0
  host l sample.phar > list-after.txt || rc=$?
  [ -n "$backup" ] || ! grep -q '^Type = Phar$' list-after.txt ||
    fail "the system 7z still lists PHAR archives after the removal"
  echo "ok: apt-get remove $package"
fi
