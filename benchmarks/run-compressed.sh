#!/usr/bin/env bash
# Extracting and testing GZ entries in the real Linux host, every figure beside references
# measured in the same run, on two sets of compressible text that PHP archived with
# compressFiles(Phar::GZ) (compressed/make_data.sh): "text", 1,500 files of 100 to 600 KiB,
# and "mixed", 1,500 files of 1 KiB to 4 MiB with 65% of the bytes in files over 1 MiB; each
# 512 MiB; and "large", 8 files of 24 to 64 MiB, each decoded ahead in pieces. For each set:
#   - 7z x of the PHAR against 7z x of a Deflate zip of the same files followed by one SHA-256
#     pass over the PHAR (the open's signature check), target at most 0.5x (0.35x for "large");
#   - 7z t of the PHAR against 7z t of the zip plus the SHA-256 pass, the same targets;
#   - 7z x against PHP's extractTo of the same archive, target at least 4x faster;
#   - the host's peak memory extracting and testing the PHAR and the zip: the PHAR's within
#     the zip's plus 64 MiB.
#   BUILD_DIR  build folder (default: ../build-bench-compressed next to the source tree)
#   DATA_DIR   where the data sets and archives are made once and kept (default: $BUILD_DIR/data)
#   RUNS       hyperfine runs per command (default 5)
#   SETS       the sets to run (default: "text mixed large")
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh"
read_settings build-bench-compressed 5
need_tools hyperfine php python3 /usr/bin/time
sets="${SETS:-text mixed large}"

build_plugin

private_host "$build_dir/compressed-run"
SETS="$sets" bash "$here/compressed/make_data.sh" "$data" "$sz"
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

for set in $sets; do
  phar="$data/$set.phar"
  zip="$data/$set.zip"
  bench_prepare="rm -rf $out/x && sync"
  bench "$set-x" "$runs" 1 \
    "zip x + sha256=$sz x -y -o$out/x $zip > /dev/null && $sz h -scrcSHA256 $phar > /dev/null" \
    "7z x=$sz x -y -o$out/x $phar > /dev/null"
  bench "$set-t" "$runs" 1 \
    "zip t + sha256=$sz t $zip > /dev/null && $sz h -scrcSHA256 $phar > /dev/null" \
    "zip t=$sz t $zip > /dev/null" \
    "7z t=$sz t $phar > /dev/null"
  # PHP is slower: two runs, the archive already in the cache.
  bench "$set-php" 2 0 \
    "php x=php -d memory_limit=-1 -r '(new Phar(\$argv[1]))->extractTo(\$argv[2], null, true);' $phar $out/x"
  rm -rf "$out/x"
  peak "$sz" x -y "-o$out/x" "$phar" > "$work/$set-peak-x-phar"
  rm -rf "$out/x"
  peak "$sz" x -y "-o$out/x" "$zip" > "$work/$set-peak-x-zip"
  rm -rf "$out/x"
  peak "$sz" t "$phar" > "$work/$set-peak-t-phar"
  peak "$sz" t "$zip" > "$work/$set-peak-t-zip"
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

PYTHONPATH="$here" python3 -B - "$work" "$data" "$load_start" "$load_end" $sets <<'PY'
import os, sys
from results import machine, medians, tree_bytes

work, data, load_start, load_end = sys.argv[1:5]
print(machine(load_start, load_end))

def row(label, ratio, target, ok):
    print("  %-36s %8.2fx  %-8s %s" % (label, ratio, target, "ok" if ok else "MISSED"))

def kib(name):
    return int(open(os.path.join(work, name)).read().split()[-1])

for name in sys.argv[5:]:
    m = medians(work, name + "-x", name + "-t", name + "-php")
    total = tree_bytes(os.path.join(data, name)) / 1e6
    files = sum(len(f) for _, _, f in os.walk(os.path.join(data, name)))
    print("set %s: %d text files, %.0f MB; PHAR (GZ) %.0f MB, zip (Deflate) %.0f MB" % (
        name, files, total, os.path.getsize(os.path.join(data, name + ".phar")) / 1e6,
        os.path.getsize(os.path.join(data, name + ".zip")) / 1e6))
    print("  %-20s %9s %9s" % ("", "median s", "MB/s out"))
    for cmd in ("zip x + sha256", "7z x", "php x", "zip t + sha256", "zip t", "7z t"):
        print("  %-20s %9.3f %9.1f" % (cmd, m[cmd], total / m[cmd]))
    print("ratios")
    # The large set's entries decode on every core at once: its target is the tighter one.
    limit = 0.35 if name == "large" else 0.5
    r = m["7z x"] / m["zip x + sha256"]
    row("7z x / (zip x + SHA-256)", r, "<= %.2f" % limit, r <= limit)
    r = m["7z t"] / m["zip t + sha256"]
    row("7z t / (zip t + SHA-256)", r, "<= %.2f" % limit, r <= limit)
    r = m["php x"] / m["7z x"]
    row("php x / 7z x (speed-up)", r, ">= 4", r >= 4)
    for cmd in ("x", "t"):
        phar, zip_ = kib("%s-peak-%s-phar" % (name, cmd)), kib("%s-peak-%s-zip" % (name, cmd))
        print("  peak memory of 7z %s (MiB): phar %.1f, zip %.1f, limit %.1f %s" % (
            cmd, phar / 1024, zip_ / 1024, zip_ / 1024 + 64, "ok" if phar <= zip_ + 65536 else "MISSED"))
PY
