#!/usr/bin/env bash
# Extracting GZ entries in the real Linux host, every figure beside references measured in
# the same run, on 1,500 compressible text files (512 MiB) that PHP archived with
# compressFiles(Phar::GZ):
#   - 7z x of the PHAR, against 7z x of a Deflate zip of the same files followed by one SHA-256
#     pass over the PHAR (the open's signature check), target within 1.2x;
#   - 7z x against PHP's extractTo of the same archive, target at least 2x faster;
#   - 7z t of the PHAR beside 7z t of the zip, for what bounds the decoding;
#   - the host's peak memory extracting the PHAR and the zip.
#   BUILD_DIR  build folder (default: ../build-bench-compressed next to the source tree)
#   DATA_DIR   where the data set and archives are made once and kept (default: $BUILD_DIR/data)
#   RUNS       hyperfine runs per command (default 5)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh"
read_settings build-bench-compressed 5
need_tools hyperfine php python3 /usr/bin/time

build_plugin

private_host "$build_dir/compressed-run"
bash "$here/compressed/make_data.sh" "$data" "$sz"
phar="$data/text.phar"
zip="$data/text.zip"

bench_prepare="rm -rf $out/x"

bench x "$runs" 1 \
  "zip x + sha256=$sz x -y -o$out/x $zip > /dev/null && $sz h -scrcSHA256 $phar > /dev/null" \
  "7z x=$sz x -y -o$out/x $phar > /dev/null"
bench t "$runs" 1 \
  "zip t=$sz t $zip > /dev/null" \
  "7z t=$sz t $phar > /dev/null"
# PHP is slower: two runs, the archive already in the cache.
bench php 2 0 \
  "php x=php -d memory_limit=-1 -r '(new Phar(\$argv[1]))->extractTo(\$argv[2], null, true);' $phar $out/x"

rm -rf "$out/x"
peak_phar=$(peak "$sz" x -y "-o$out/x" "$phar")
rm -rf "$out/x"
peak_zip=$(peak "$sz" x -y "-o$out/x" "$zip")
rm -rf "$out/x"

PYTHONPATH="$here" python3 -B - "$work" "$data" "$peak_phar" "$peak_zip" <<'PY'
import os, sys
from results import medians, tree_bytes

work, data, peak_phar, peak_zip = sys.argv[1:]
m = medians(work, "x", "t", "php")
total = tree_bytes(os.path.join(data, "text")) / 1e6
print("%d processors; 1,500 text files, %.0f MB; PHAR (GZ) %.0f MB, zip (Deflate) %.0f MB" % (
    os.cpu_count(), total, os.path.getsize(os.path.join(data, "text.phar")) / 1e6,
    os.path.getsize(os.path.join(data, "text.zip")) / 1e6))
print("  %-20s %9s %9s" % ("", "median s", "MB/s out"))
for cmd in ("zip x + sha256", "7z x", "php x", "zip t", "7z t"):
    print("  %-20s %9.3f %9.1f" % (cmd, m[cmd], total / m[cmd]))

def row(label, ratio, target, ok):
    print("  %-36s %8.2fx  %-8s %s" % (label, ratio, target, "ok" if ok else "MISSED"))

print("ratios")
row("7z x / (zip x + SHA-256)", m["7z x"] / m["zip x + sha256"], "<= 1.20",
    m["7z x"] / m["zip x + sha256"] <= 1.20)
row("php x / 7z x (speed-up)", m["php x"] / m["7z x"], ">= 2", m["php x"] / m["7z x"] >= 2)
row("7z t / zip t", m["7z t"] / m["zip t"], "(none)", True)
print("peak memory of the host (MiB): phar %.1f, zip %.1f" % (int(peak_phar) / 1024,
                                                              int(peak_zip) / 1024))
PY
