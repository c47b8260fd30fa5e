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
make_big() {  # folder
  for d in 0 1 2 3; do
    mkdir -p "$1/d$d"
    for f in $(seq 0 15); do
      head -c $((16 * 1024 * 1024)) /dev/urandom > "$1/d$d/f$f.bin"
    done
  done
}
make_huge() {  # folder
  mkdir -p "$1"
  cp -al "$dir/big" "$1/a"
  cp -al "$dir/big" "$1/b"
}
make_once "$dir/big" make_big
make_once "$dir/small" make_small_files
make_once "$dir/huge" make_huge
