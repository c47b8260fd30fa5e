#!/usr/bin/env bash
# The compressed-entry benchmark's data set and archives, made once and kept:
#   DIR/text         1,500 compressible text files, 512 MiB in all, in 30 folders
#   DIR/text.phar    made by PHP: buildFromDirectory, then compressFiles(Phar::GZ), SHA-256
#   DIR/text.zip     the same files as a Deflate zip made by the host (-mx=5), for its figures
#   DIR/mixed        1,500 text files of 1 KiB to 4 MiB, 512 MiB in all, 65% of the bytes in
#                    files over 1 MiB, where one entry's decoding can keep a core busy alone
#   DIR/mixed.phar   and DIR/mixed.zip: as for text
#   DIR/large        8 text files of 24 to 64 MiB, each past what is decoded whole ahead
#   DIR/large.phar   and DIR/large.zip: as for text
#   DIR/big.txt      one 9.6 MB text file, for BZip2 -mx=9 of one entry
# Usage: make_data.sh DIR SEVENZIP; SETS names the sets to make (default: "text mixed").
set -euo pipefail
source "$(dirname "$0")/../common.sh"
mkdir -p "$1"
dir=$(cd "$1" && pwd)
sz=$2
make_text() {  # folder, then mixed or large for those sizes
  python3 - "$@" <<'PY'
import math, os, random, sys
root = sys.argv[1]
kind = sys.argv[2] if len(sys.argv) > 2 else "text"
mixed = kind == "mixed"
rng = random.Random(1500)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 11)))
         for _ in range(6000)]
total = 512 * 1024 * 1024
if kind == "large":
    sizes = [rng.randint(24 * 1024 * 1024, 64 * 1024 * 1024) for _ in range(8)]
elif mixed:
    # About 65% of the bytes in files of 1 to 4 MiB, the rest log-uniform from 1 KiB to 1 MiB.
    large = []
    while sum(large) < 0.65 * total:
        large.append(rng.randint(1024 * 1024 + 1, 4 * 1024 * 1024))
    small = [int(math.exp(rng.uniform(math.log(1024), math.log(1024 * 1024))))
             for _ in range(1500 - len(large))]
    scale = (total - sum(large)) / sum(small)
    small = [max(1024, min(1024 * 1024, int(s * scale))) for s in small]
    sizes = large + small
    rng.shuffle(sizes)
    sizes[-1] = max(1024, sizes[-1] + total - sum(sizes))
else:
    sizes = [rng.randint(100 * 1024, 600 * 1024) for _ in range(1500)]
    scale = total / sum(sizes)
    sizes = [int(s * scale) for s in sizes]
    sizes[-1] += total - sum(sizes)
for i, size in enumerate(sizes):
    folder = os.path.join(root, "d%02d" % (i % 30))
    os.makedirs(folder, exist_ok=True)
    parts, n = [], 0
    while n < size:
        line = " ".join(rng.choices(words, k=rng.randint(4, 14))) + " %d;\n" % rng.randint(0, 99999)
        parts.append(line)
        n += len(line)
    with open(os.path.join(folder, "f%04d.txt" % i), "w") as f:
        f.write("".join(parts)[:size])
PY
}
make_mixed() { make_text "$1" mixed; }
make_large() { make_text "$1" large; }
for set in ${SETS:-text mixed}; do
  make_once "$dir/$set" "make_$set"
  if [ ! -f "$dir/$set.phar" ]; then
    php_build "$dir/$set.phar" "$dir/$set" gz
  fi
  if [ ! -f "$dir/$set.zip" ]; then
    rm -f "$dir/$set.tmp.zip"
    (cd "$dir/$set" && "$sz" a -tzip -mm=Deflate -mx=5 "$dir/$set.tmp.zip" . > /dev/null)
    mv "$dir/$set.tmp.zip" "$dir/$set.zip"
  fi
done
# One file cut from the mixed set: 9.6 MB of text.
if [ -f "$dir/mixed.done" ] && [ ! -f "$dir/big.txt" ]; then
  (set +o pipefail; cat "$dir"/mixed/d0*/*.txt | head -c 9600000 > "$dir/big.tmp.txt")
  mv "$dir/big.tmp.txt" "$dir/big.txt"
fi
