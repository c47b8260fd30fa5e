#!/usr/bin/env bash
# The benchmark data sets, made once and kept:
#   DIR/big    1 GiB in 64 files of 16 MiB, in 4 folders (incompressible bytes)
#   DIR/small  20,000 files of 100 to 4,000 bytes in 100 folders
#   DIR/huge   2 GiB: the files of big twice, as hard links
# Usage: make_data.sh DIR
set -euo pipefail
source "$(dirname "$0")/../common.sh"
dir=$1
mkdir -p "$dir"
if [ ! -f "$dir/big.done" ]; then
  rm -rf "$dir/big"
  for d in 0 1 2 3; do
    mkdir -p "$dir/big/d$d"
    for f in $(seq 0 15); do
      head -c $((16 * 1024 * 1024)) /dev/urandom > "$dir/big/d$d/f$f.bin"
    done
  done
  touch "$dir/big.done"
fi
if [ ! -f "$dir/small.done" ]; then
  rm -rf "$dir/small"
  make_small_files "$dir/small"
  touch "$dir/small.done"
fi
if [ ! -f "$dir/huge.done" ]; then
  rm -rf "$dir/huge"
  mkdir -p "$dir/huge"
  cp -al "$dir/big" "$dir/huge/a"
  cp -al "$dir/big" "$dir/huge/b"
  touch "$dir/huge.done"
fi
