#!/usr/bin/env bash
# The plug-in in the real Linux host: a private copy of 7z with the plug-in in its Formats/.
# Usage: linux-7z.sh PLUGIN WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

plugin=$1
work=$2
host_dir=${KAV_P7ZIP_DIR:-/usr/lib/p7zip}
[ -x "$host_dir/7z" ] && [ -f "$host_dir/7z.so" ] || fail "no 7z and 7z.so in $host_dir (package p7zip-full)"

rm -rf "$work"
mkdir -p "$work/7z/Formats"
work=$(cd "$work" && pwd)
cp "$host_dir/7z" "$host_dir/7z.so" "$work/7z/"
cp "$plugin" "$work/7z/Formats/Phar.so"
cd "$work"

host() { "$work/7z/7z" "$@" 2>&1; }

rc=0
host i > info.txt || rc=$?
[ "$rc" -eq 0 ] || { cat info.txt >&2; fail "7z i exited with $rc"; }
check_info info.txt '/Formats/Phar\.so'

make_sample_phar x.phar
check_listing x.phar list.txt
check_listing x.phar list-forced.txt -tPhar
check_test_and_extract x.phar
check_create
