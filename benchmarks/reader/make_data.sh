#!/usr/bin/env bash
# The reader's benchmark data sets and their archives, made once and kept:
#   DIR/big          1 GiB in 2,048 files of 512 KiB, in 32 folders (incompressible bytes)
#   DIR/small        20,000 files of 100 to 4,000 bytes in 100 folders
#   DIR/big.phar, DIR/small.phar   made by PHP's Phar::buildFromDirectory (SHA-256 signature)
#   DIR/big.tar, DIR/small.tar     the same files as tar archives, for the host's own figures
# Usage: make_data.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
if [ ! -f "$dir/big.done" ]; then
  rm -rf "$dir/big"
  python3 - "$dir/big" <<'PY'
import os, sys
root = sys.argv[1]
for i in range(2048):
    folder = os.path.join(root, "d%02d" % (i % 32))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%04d.bin" % i), "wb") as f:
        f.write(os.urandom(512 * 1024))
PY
  touch "$dir/big.done"
fi
if [ ! -f "$dir/small.done" ]; then
  rm -rf "$dir/small"
  python3 - "$dir/small" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20000)
pool = os.urandom(1 << 20)
for i in range(20000):
    folder = os.path.join(root, "d%02d" % (i % 100))
    os.makedirs(folder, exist_ok=True)
    size = rng.randint(100, 4000)
    start = rng.randint(0, len(pool) - size)
    with open(os.path.join(folder, "f%05d" % i), "wb") as f:
        f.write(pool[start:start + size])
PY
  touch "$dir/small.done"
fi
for set in big small; do
  if [ ! -f "$dir/$set.phar" ]; then
    rm -f "$dir/$set.phar.tmp.phar"
    php -d phar.readonly=0 -d memory_limit=-1 -r '
      $p = new Phar($argv[1]);
      $p->startBuffering();
      $p->buildFromDirectory($argv[2]);
      $p->setSignatureAlgorithm(Phar::SHA256);
      $p->stopBuffering();' "$dir/$set.phar.tmp.phar" "$dir/$set"
    mv "$dir/$set.phar.tmp.phar" "$dir/$set.phar"
  fi
  if [ ! -f "$dir/$set.tar" ]; then
    tar -C "$dir/$set" -cf "$dir/$set.tar.tmp" .
    mv "$dir/$set.tar.tmp" "$dir/$set.tar"
  fi
done
