#!/usr/bin/env bash
# The compression benchmark's data set, made once and kept: about 1,500 text files of
# 512 MiB in all (10 KiB to 700 KiB each, in 30 folders), words drawn from a small
# vocabulary so that Deflate packs them some three to four times.
# Usage: make_data.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
[ -f "$dir/text.done" ] && exit 0
rm -rf "$dir/text"
python3 - "$dir/text" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1500)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 10)))
         for _ in range(3000)]
# A pool of lines to draw from keeps the making fast; files differ in their choice and order.
lines = [' '.join(rng.choice(words) for _ in range(rng.randint(4, 14))) + '\n' for _ in range(200000)]
total, target, i = 0, 512 << 20, 0
while total < target:
    size = min(rng.randint(10 << 10, 700 << 10), target - total)
    folder = os.path.join(root, 'd%02d' % (i % 30))
    os.makedirs(folder, exist_ok=True)
    out, n = [], 0
    while n < size:
        line = lines[rng.randrange(len(lines))]
        out.append(line)
        n += len(line)
    data = ''.join(out)[:size]
    with open(os.path.join(folder, 'f%04d.txt' % i), 'w') as f:
        f.write(data)
    total += size
    i += 1
PY
touch "$dir/text.done"
