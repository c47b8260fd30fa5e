#!/usr/bin/env bash
# Creating a Deflate-compressed PHAR in the real Linux host, against 7-Zip's own zip writer
# of the same files with the same method and level (which compresses on every processor):
#   7z a -tPhar -mm=Deflate -mx=5   against   7z a -tzip -mm=Deflate -mx=5
# on the 1,500 text files of 512 MiB that run-compressed.sh extracts (compressed/make_data.sh),
# PHP reading every entry of the result back. Also
# the plug-in on one thread (-mmt=1), to show what the parallel compression gives, and the
# peak memory of both writers. Target: within 1.2x of the zip writer.
#   BUILD_DIR  build folder (default: ../build-bench-compressed next to the source tree, whose
#              data set run-compressed.sh shares)
#   DATA_DIR   where the data set is made once and kept (default: $BUILD_DIR/data)
#   RUNS       hyperfine runs per command (default 5)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh"
read_settings build-bench-compressed 5
need_tools hyperfine php python3 /usr/bin/time

build_plugin

private_host "$build_dir/compress-run"
bash "$here/compressed/make_data.sh" "$data" "$sz"
src="$data/text"
# Entries larger than what stays in memory pass through temporary files; keep them on the
# same disk as the output.
export TMPDIR="$work/tmp"

bench_prepare="rm -f $out/*"
bench create "$runs" 1 \
  "zip=cd $src && $sz a -tzip -mm=Deflate -mx=5 -bd $out/a.zip . > /dev/null" \
  "phar=cd $src && $sz a -tPhar -mm=Deflate -mx=5 -bd $out/a.phar . > /dev/null"
hyperfine --runs 2 --warmup 0 --prepare "rm -f $out/*" --export-json "$work/create-mt1.json" \
  -n "phar -mmt=1" "cd $src && $sz a -tPhar -mm=Deflate -mx=5 -mmt=1 -bd $out/a.phar . > /dev/null" \
  > "$work/create-mt1.txt"

rm -f "$out"/*
zip_kib=$(cd "$src" && peak "$sz" a -tzip -mm=Deflate -mx=5 -bd "$out/a.zip" .)
phar_kib=$(cd "$src" && peak "$sz" a -tPhar -mm=Deflate -mx=5 -bd "$out/a.phar" .)

# PHP reads every entry back, compressed as asked and with the bytes that went in.
php -d phar.readonly=0 -r '
  $p = new Phar($argv[1]); $root = realpath($argv[2]); $n = 0; $gz = 0;
  foreach (new RecursiveIteratorIterator($p) as $e) {
    $name = substr($e->getPathname(), strlen("phar://" . $argv[1]) + 1);
    if (file_get_contents($e->getPathname()) !== file_get_contents("$root/$name")) { echo "differs: $name\n"; exit(1); }
    $n++; $gz += $e->isCompressed(Phar::GZ) ? 1 : 0;
  }
  echo "PHP read $n entries back, $gz of them GZ\n";' "$out/a.phar" "$src"

PYTHONPATH="$here" python3 -B - "$work" "$src" "$out" "$phar_kib" "$zip_kib" <<'PY'
import os, sys
from results import medians, tree_bytes
work, src, out, phar_kib, zip_kib = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
m = medians(work, "create", "create-mt1")
files = sum(len(f) for _, _, f in os.walk(src))
mb = tree_bytes(src) / 1e6
cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
print("%d files, %.0f MB; %d processors (%s)" % (files, mb, os.cpu_count(), cpu))
print("%-34s %10s %10s" % ("", "median s", "MB/s"))
for cmd in ("zip", "phar", "phar -mmt=1"):
    print("  %-32s %10.3f %10.1f" % ("7z a " + cmd, m[cmd], mb / m[cmd]))
ratio = m["phar"] / m["zip"]
print("  %-32s %21.2fx  <= 1.20x %s" % ("phar / zip", ratio, "ok" if ratio <= 1.2 else "MISSED"))
print("  %-32s %21.2fx" % ("phar -mmt=1 / phar", m["phar -mmt=1"] / m["phar"]))
print("sizes: phar %.1f MB, zip %.1f MB" % (os.path.getsize(os.path.join(out, "a.phar")) / 1e6,
                                            os.path.getsize(os.path.join(out, "a.zip")) / 1e6))
print("peak memory: phar %.1f MiB, zip %.1f MiB" % (phar_kib / 1024, zip_kib / 1024))
PY
