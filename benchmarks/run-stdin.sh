#!/usr/bin/env bash
# Reading a PHAR from standard input against reading the same archive as a file, in the real
# Linux host, one run of each side by side (hyperfine, RUNS rounds): `cat app.phar | 7z x -si
# -tPhar` against `7z x app.phar`, on
#   - a tool archive of 13,000 small files, GZ-compressed by PHP, SHA-512 signed;
#   - 1 GiB stored in 2,048 files of 512 KiB (SHA-256), the reader's set, its files deleted
#     once the archive is made so that the disk holds at most the archive and one extraction.
# Checks that both extractions are the same bytes, then times them and takes the host's peak
# memory for each. Targets: time within 1.1x of the file's, peak memory within 64 MiB of it.
#   BUILD_DIR  build folder (default: ../build-bench-stdin next to the source tree)
#   DATA_DIR   where the archives are made once and kept (default: $BUILD_DIR/data)
#   RUNS       hyperfine runs per command (default 5)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh"
read_settings build-bench-stdin 5
need_tools hyperfine php python3 /usr/bin/time

build_plugin
mkdir -p "$data"
make_tool_files() {  # folder: 13,000 PHP-like text files in 260 folders
  python3 - "$1" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(13000)
words = ["function", "return", "$value", "array", "class", "public", "static", "=>", "if", "null"]
for i in range(13000):
    folder = os.path.join(root, "src", "d%03d" % (i % 260))
    os.makedirs(folder, exist_ok=True)
    n = rng.randint(20, 400)
    text = "<?php\n" + "\n".join(" ".join(rng.choice(words) for _ in range(8)) for _ in range(n)) + "\n"
    with open(os.path.join(folder, "f%05d.php" % i), "w") as f:
        f.write(text)
PY
}
if [ ! -f "$data/tool.phar" ]; then
  make_once "$data/tool" make_tool_files
  php -d phar.readonly=0 -d memory_limit=-1 -r '
    $p = new Phar($argv[1]); $p->startBuffering(); $p->buildFromDirectory($argv[2]);
    $p->compressFiles(Phar::GZ); $p->setSignatureAlgorithm(Phar::SHA512); $p->stopBuffering();' \
    "$data/tool.phar" "$data/tool"
  rm -rf "$data/tool" "$data/tool.done"
fi
if [ ! -f "$data/big.phar" ]; then
  make_once "$data/big" make_big_files
  php_build "$data/big.phar" "$data/big"
  rm -rf "$data/big" "$data/big.done"
fi

load_start=$(cut -d' ' -f1 /proc/loadavg)
private_host "$build_dir/stdin-run"
bench_prepare="rm -rf $out/x && sync"
memory=()
for name in tool big; do
  a="$data/$name.phar"
  rm -rf "$out/x" "$out/y"
  cat "$a" | "$sz" x -si -tPhar -y "-o$out/x" > /dev/null
  "$sz" x -y "-o$out/y" "$a" > /dev/null
  diff -r "$out/x" "$out/y" > /dev/null || { echo "$name: -si extracts other bytes" >&2; exit 1; }
  rm -rf "$out/x" "$out/y"
  bench "$name" "$runs" 1 \
    "$name file=$sz x -y -o$out/x $a > /dev/null && sync" \
    "$name stdin=cat $a | $sz x -si -tPhar -y -o$out/x > /dev/null && sync"
  f=$(peak "$sz" x -y "-o$out/x" "$a")
  rm -rf "$out/x"
  s=$(peak sh -c "cat '$a' | '$sz' x -si -tPhar -y '-o$out/x'")
  rm -rf "$out/x"
  memory+=("$name $f $s")
done

PYTHONPATH="$here" python3 -B - "$work" "$load_start" "${memory[@]}" <<'PY'
import sys
from results import machine, medians
work = sys.argv[1]
m = medians(work, "tool", "big")
print(machine(sys.argv[2], open("/proc/loadavg").read().split()[0]))
for row in sys.argv[3:]:
    name, f, s = row.split()
    file_time, stdin_time = m[name + " file"], m[name + " stdin"]
    print(f"{name}: 7z x file {file_time:.3f} s, -si {stdin_time:.3f} s, "
          f"{stdin_time / file_time:.2f}x (<= 1.10x); peak {int(f) / 1024:.1f} MiB against "
          f"{int(s) / 1024:.1f} MiB for -si (within 64 MiB: {'yes' if int(s) - int(f) <= 65536 else 'no'})")
PY
