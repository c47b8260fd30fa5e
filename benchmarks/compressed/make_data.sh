#!/usr/bin/env bash
# The compressed-entry benchmark's data set and archives, made once and kept:
#   DIR/text         1,500 compressible text files, 512 MiB in all, in 30 folders
#   DIR/text.phar    made by PHP: buildFromDirectory, then compressFiles(Phar::GZ), SHA-256
#   DIR/text.zip     the same files as a Deflate zip made by the host (-mx=5), for its figures
# Usage: make_data.sh DIR SEVENZIP
set -euo pipefail
source "$(dirname "$0")/../common.sh"
mkdir -p "$1"
dir=$(cd "$1" && pwd)
sz=$2
make_text() {  # folder
  python3 - "$1" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1500)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 11)))
         for _ in range(6000)]
total = 512 * 1024 * 1024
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
make_once "$dir/text" make_text
if [ ! -f "$dir/text.phar" ]; then
  php_build "$dir/text.phar" "$dir/text" gz
fi
if [ ! -f "$dir/text.zip" ]; then
  rm -f "$dir/text.tmp.zip"
  (cd "$dir/text" && "$sz" a -tzip -mm=Deflate -mx=5 "$dir/text.tmp.zip" . > /dev/null)
  mv "$dir/text.tmp.zip" "$dir/text.zip"
fi
