#!/usr/bin/env bash
# The benchmark data sets, made once and kept:
#   DIR/big    1 GiB in 64 files of 16 MiB, in 4 folders (incompressible bytes)
#   DIR/small  20,000 files of 100 to 4,000 bytes in 100 folders
#   DIR/huge   2 GiB: the files of big twice, as hard links
# Usage: make_data.sh DIR
set -euo pipefail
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
if [ ! -f "$dir/huge.done" ]; then
  rm -rf "$dir/huge"
  mkdir -p "$dir/huge"
  cp -al "$dir/big" "$dir/huge/a"
  cp -al "$dir/big" "$dir/huge/b"
  touch "$dir/huge.done"
fi
