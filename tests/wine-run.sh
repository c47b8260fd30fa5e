#!/usr/bin/env bash
# Runs a Windows test program under Wine with a private, quiet prefix.
set -euo pipefail
: "${WINEPREFIX:=${TMPDIR:-/tmp}/kav7z-wineprefix}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
exec wine "$@"
