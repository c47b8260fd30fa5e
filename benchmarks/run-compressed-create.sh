#!/usr/bin/env bash
# Creating compressed PHARs in the real Linux host, against 7-Zip's own zip writer of the
# same files with the same method and level (which compresses on every processor):
#   7z a -tPhar -mm=Deflate -mx=5   against   7z a -tzip -mm=Deflate -mx=5
# on the two 512 MiB text sets that run-compressed.sh extracts (compressed/make_data.sh: "text"
# of 100 to 600 KiB files, "mixed" of 1 KiB to 4 MiB files), PHP reading every entry of each
# result back; the plug-in on one thread (-mmt=1) too, to show what the parallel compression
# gives, and the peak memory of both writers. Target: at most 1.0x the zip writer, the peak
# memory within the zip writer's plus 64 MiB, the archive the same on one thread as on all.
# Also one 9.6 MB text file with -mm=BZip2 -mx=9 (one entry, whose encoder gets the threads),
# against zip with the same switches: target at most 1.3x.
#   BUILD_DIR  build folder (default: ../build-bench-compressed next to the source tree, whose
#              data set run-compressed.sh shares)
#   DATA_DIR   where the data set is made once and kept (default: $BUILD_DIR/data)
#   RUNS       hyperfine runs per command (default 5)
#   SETS       the sets to run (default: "text mixed")
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh"
read_settings build-bench-compressed 5
need_tools hyperfine php python3 /usr/bin/time cmp
sets="${SETS:-text mixed}"

build_plugin

private_host "$build_dir/compress-run"
bash "$here/compressed/make_data.sh" "$data" "$sz"
# Entries larger than what stays in memory pass through temporary files; keep them on the
# same disk as the output.
export TMPDIR="$work/tmp"
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

bench_prepare="rm -f $out/* && sync"
for set in $sets; do
  src="$data/$set"
  bench "$set-create" "$runs" 1 \
    "zip=cd $src && $sz a -tzip -mm=Deflate -mx=5 -bd $out/a.zip . > /dev/null" \
    "phar=cd $src && $sz a -tPhar -mm=Deflate -mx=5 -bd $out/a.phar . > /dev/null"
  hyperfine --runs 1 --warmup 0 --prepare "rm -f $out/*" --export-json "$work/$set-create-mt1.json" \
    -n "phar -mmt=1" "cd $src && $sz a -tPhar -mm=Deflate -mx=5 -mmt=1 -bd $out/a1.phar . > /dev/null" \
    > "$work/$set-create-mt1.txt"
  rm -f "$out"/*
  (cd "$src" && "$sz" a -tPhar -mm=Deflate -mx=5 -mmt=1 -bd "$out/a1.phar" . > /dev/null)
  (cd "$src" && peak "$sz" a -tzip -mm=Deflate -mx=5 -bd "$out/a.zip" .) > "$work/$set-peak-zip"
  (cd "$src" && peak "$sz" a -tPhar -mm=Deflate -mx=5 -bd "$out/a.phar" .) > "$work/$set-peak-phar"
  if cmp -s "$out/a.phar" "$out/a1.phar"; then echo same > "$work/$set-same"; else echo differ > "$work/$set-same"; fi
  # PHP reads every entry back, compressed as asked and with the bytes that went in.
  php -d phar.readonly=0 -r '
    $p = new Phar($argv[1]); $root = realpath($argv[2]); $n = 0; $gz = 0;
    foreach (new RecursiveIteratorIterator($p) as $e) {
      $name = substr($e->getPathname(), strlen("phar://" . $argv[1]) + 1);
      if (file_get_contents($e->getPathname()) !== file_get_contents("$root/$name")) { echo "differs: $name\n"; exit(1); }
      $n++; $gz += $e->isCompressed(Phar::GZ) ? 1 : 0;
    }
    echo "PHP read $n entries back, $gz of them GZ\n";' "$out/a.phar" "$src"
done

# One big file, BZip2 at the highest level.
big="$data/big.txt"
bench_prepare="rm -f $out/* && sync"
bench bzip2 "$runs" 1 \
  "zip bzip2=cd $data && $sz a -tzip -mm=BZip2 -mx=9 -bd $out/b.zip big.txt > /dev/null" \
  "phar bzip2=cd $data && $sz a -tPhar -mm=BZip2 -mx=9 -bd $out/b.phar big.txt > /dev/null"
rm -f "$out"/*
(cd "$data" && "$sz" a -tPhar -mm=BZip2 -mx=9 -mmt=1 -bd "$out/b1.phar" big.txt > /dev/null)
(cd "$data" && "$sz" a -tPhar -mm=BZip2 -mx=9 -bd "$out/b.phar" big.txt > /dev/null)
if cmp -s "$out/b.phar" "$out/b1.phar"; then echo same > "$work/bzip2-same"; else echo differ > "$work/bzip2-same"; fi
php -r '$p = new Phar($argv[1]); $e = $p["big.txt"];
  if (!$e->isCompressed(Phar::BZ2) || file_get_contents($e->getPathname()) !== file_get_contents($argv[2])) { echo "differs\n"; exit(1); }
  echo "PHP read big.txt back, BZ2\n";' "$out/b.phar" "$big"
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

PYTHONPATH="$here" python3 -B - "$work" "$data" "$load_start" "$load_end" $sets <<'PY'
import os, sys
from results import machine, medians, tree_bytes
work, data, load_start, load_end = sys.argv[1:5]
print(machine(load_start, load_end))

def kib(name):
    return int(open(os.path.join(work, name)).read().split()[-1])

for name in sys.argv[5:]:
    src = os.path.join(data, name)
    m = medians(work, name + "-create", name + "-create-mt1")
    files = sum(len(f) for _, _, f in os.walk(src))
    mb = tree_bytes(src) / 1e6
    print("set %s: %d files, %.0f MB" % (name, files, mb))
    print("  %-32s %10s %10s" % ("", "median s", "MB/s"))
    for cmd in ("zip", "phar", "phar -mmt=1"):
        print("  %-32s %10.3f %10.1f" % ("7z a " + cmd, m[cmd], mb / m[cmd]))
    ratio = m["phar"] / m["zip"]
    print("  %-32s %21.2fx  <= 1.00x %s" % ("phar / zip", ratio, "ok" if ratio <= 1.0 else "MISSED"))
    print("  %-32s %21.2fx" % ("phar -mmt=1 / phar", m["phar -mmt=1"] / m["phar"]))
    phar, zip_ = kib(name + "-peak-phar"), kib(name + "-peak-zip")
    print("  peak memory (MiB): phar %.1f, zip %.1f, limit %.1f %s" % (
        phar / 1024, zip_ / 1024, zip_ / 1024 + 64, "ok" if phar <= zip_ + 65536 else "MISSED"))
    print("  archive on one thread and on all: %s" % open(os.path.join(work, name + "-same")).read().strip())
m = medians(work, "bzip2")
ratio = m["phar bzip2"] / m["zip bzip2"]
print("one file of %.1f MB, -mm=BZip2 -mx=9: zip %.3f s, phar %.3f s, %.2fx  <= 1.30x %s" % (
    os.path.getsize(os.path.join(data, "big.txt")) / 1e6, m["zip bzip2"], m["phar bzip2"], ratio,
    "ok" if ratio <= 1.3 else "MISSED"))
print("  archive on one thread and on all: %s" % open(os.path.join(work, "bzip2-same")).read().strip())
PY
