#!/usr/bin/env bash
# Fetches 7-Zip for Windows into the cache once, before the tests that run it.
# Usage: fetch-windows-7zip.sh CACHEDIR (or $KAV_7ZIP_BIN_CACHE)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
host_dir=$(fetch_windows_7zip "${KAV_7ZIP_BIN_CACHE:-$1}")
echo "ok: $host_dir"
