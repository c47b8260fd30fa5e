#!/usr/bin/env bash
# The reader's benchmark data sets and their archives, made once and kept:
#   DIR/big          1 GiB in 2,048 files of 512 KiB, in 32 folders (incompressible bytes)
#   DIR/small        20,000 files of 100 to 4,000 bytes in 100 folders
#   DIR/big.phar, DIR/small.phar   made by PHP's Phar::buildFromDirectory (SHA-256 signature)
#   DIR/big.tar, DIR/small.tar     the same files as tar archives, for the host's own figures
# Usage: make_data.sh DIR
set -euo pipefail
source "$(dirname "$0")/../common.sh"
dir=$1
mkdir -p "$dir"
make_once "$dir/big" make_big_files
make_once "$dir/small" make_small_files
for set in big small; do
  if [ ! -f "$dir/$set.phar" ]; then
    php_build "$dir/$set.phar" "$dir/$set"
  fi
  if [ ! -f "$dir/$set.tar" ]; then
    tar -C "$dir/$set" -cf "$dir/$set.tar.tmp" .
    mv "$dir/$set.tar.tmp" "$dir/$set.tar"
  fi
done
