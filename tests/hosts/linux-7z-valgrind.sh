#!/usr/bin/env bash
# The real Linux host under valgrind, loading the plug-in, listing formats, listing and
# testing the sample archive and creating one: any memory error or definite leak fails the test.
# Usage: linux-7z-valgrind.sh PLUGIN WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

plugin=$1
work=$2
host_dir=${KAV_P7ZIP_DIR:-/usr/lib/p7zip}
command -v valgrind > /dev/null || fail "valgrind is not installed"

rm -rf "$work"
mkdir -p "$work/7z/Formats"
cp "$host_dir/7z" "$host_dir/7z.so" "$work/7z/"
cp "$plugin" "$work/7z/Formats/Phar.so"
cd "$work"
make_sample_phar x.phar

# The host's own exit codes (2 for an archive it could not open) are not valgrind's verdict.
readonly memcheck_failed=99
run_valgrind() {
  local log=$1
  shift
  local rc=0
  valgrind -q --error-exitcode=$memcheck_failed --leak-check=full \
    --errors-for-leak-kinds=definite --suppressions="$here/../valgrind.supp" \
    --log-file="$log" "$@" > /dev/null 2>&1 || rc=$?
  if [ "$rc" -eq "$memcheck_failed" ] || [ -s "$log" ]; then
    cat "$log" >&2
    fail "valgrind found errors in: $*"
  fi
  echo "ok: valgrind clean: $*"
}
run_valgrind info.vg ./7z/7z i
run_valgrind list.vg ./7z/7z l -tPhar x.phar
run_valgrind test.vg ./7z/7z t x.phar
mkdir -p src
printf 'made by 7-Zip\n' > src/b.txt
run_valgrind create.vg ./7z/7z a -tPhar new.phar ./src/b.txt
