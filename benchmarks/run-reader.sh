#!/usr/bin/env bash
# The reader's speed and memory in the real Linux host, every figure beside references
# measured in the same run, on archives made by PHP:
#   - 7z l (open with the SHA-256 check) of 1 GiB in 2,048 files, against reading the archive
#     while computing SHA-256 with OpenSSL (hash_limit, benchmarks/limit/HashLimit.cpp);
#   - 7z t of it, against reading it while computing SHA-256 and CRC-32 (hash_limit, both);
#   - 7z x of it, against its limit: that hash pass, then the host writing the same files out
#     of a tar (7z x of a tar of the same files);
#   - each of them against PHP doing the same on the same archive;
#   - 7z l of 20,000 small files, against 7z l of a tar of the same files;
#   - 7z l of the 1 GiB archive not in the page cache (its pages dropped before each run),
#     against the same read and SHA-256 pass from the disk;
#   - the host's peak memory with each archive against its own for the tar of the same files.
# Targets: l within 1.10x, t within 1.10x, x within 1.15x of their references; at least 5x
# (l, t) and 4x (x) faster than PHP; the 20,000-entry listing within 1.2x of the tar's; peak memory under
# 40 MiB above the host's own.
#   BUILD_DIR  build folder (default: ../build-bench-reader next to the source tree)
#   DATA_DIR   where the data sets and archives are made once and kept (default: $BUILD_DIR/data)
#   RUNS       hyperfine runs per command (default 5)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh"
read_settings build-bench-reader 5
need_tools hyperfine php python3 tar /usr/bin/time

build_plugin hash_limit
limit="$build_dir/bin/hash_limit"
bash "$here/reader/make_data.sh" "$data"

private_host "$build_dir/reader-run"
php_ops="php -d phar.readonly=0 -d memory_limit=-1 $here/reader/php_ops.php"

bench_prepare="rm -rf $out/x && sync"

big="$data/big.phar"
bench l "$runs" 1 \
  "sha256=$limit read $big sha256 > /dev/null" \
  "7z l=$sz l $big > /dev/null"
bench t "$runs" 1 \
  "sha256+crc32=$limit read $big sha256 crc32 > /dev/null" \
  "7z t=$sz t $big > /dev/null"
bench x "$runs" 1 \
  "limit=$limit read $big sha256 crc32 > /dev/null && $sz x -y -o$out/x $data/big.tar > /dev/null" \
  "7z x=$sz x -y -o$out/x $big > /dev/null"
# PHP is far slower: two runs each, the archive already in the cache.
bench php 2 0 \
  "php l=$php_ops list $big" \
  "php t=$php_ops test $big" \
  "php x=$php_ops extract $big $out/x"
bench small "$runs" 1 \
  "7z l small.phar=$sz l $data/small.phar > /dev/null" \
  "7z l small.tar=$sz l $data/small.tar > /dev/null"

# From the disk: the archive's cached pages are dropped before each run.
hyperfine --runs "$runs" --prepare "dd if=$big iflag=nocache count=0 status=none" \
  --export-json "$work/cold.json" \
  -n "sha256 cold" "$limit read $big sha256 > /dev/null" \
  -n "7z l cold" "$sz l $big > /dev/null" > "$work/cold.txt"

# Peak memory of the host, with our archive and with the tar of the same files.
memory=()
for op_and_archive in "l big" "t big" "x big" "l small" "t small"; do
  set -- $op_and_archive
  op=$1 name=$2
  extra=()
  [ "$op" = x ] && extra=(-y "-o$out/x")
  rm -rf "$out/x"
  p=$(peak "$sz" "$op" "${extra[@]}" "$data/$name.phar")
  rm -rf "$out/x"
  t=$(peak "$sz" "$op" "${extra[@]}" "$data/$name.tar")
  memory+=("$op $name $p $t")
done
rm -rf "$out/x"

PYTHONPATH="$here" python3 -B - "$work" "$data" "${memory[@]}" <<'PY'
import os, sys
from results import medians

work, data = sys.argv[1], sys.argv[2]
m = medians(work, "l", "t", "x", "php", "small", "cold")

mb = os.path.getsize(os.path.join(data, "big.phar")) / 1e6
print("1 GiB archive: %.0f MB, 2,048 files, made by PHP" % mb)
print("  %-36s %9s %9s" % ("", "median s", "MB/s"))
for cmd in ("sha256", "7z l", "php l", "sha256+crc32", "7z t", "php t", "limit", "7z x", "php x"):
    print("  %-36s %9.3f %9.1f" % (cmd, m[cmd], mb / m[cmd]))

def row(label, ratio, target, ok):
    print("  %-36s %8.2fx  %-8s %s" % (label, ratio, target, "ok" if ok else "MISSED"))

print("ratios")
row("7z l / (read + SHA-256)", m["7z l"] / m["sha256"], "<= 1.10", m["7z l"] / m["sha256"] <= 1.10)
row("7z t / (read + SHA-256 + CRC-32)", m["7z t"] / m["sha256+crc32"], "<= 1.10",
    m["7z t"] / m["sha256+crc32"] <= 1.10)
row("7z x / limit", m["7z x"] / m["limit"], "<= 1.15", m["7z x"] / m["limit"] <= 1.15)
for op, target in (("l", 5), ("t", 5), ("x", 4)):
    speedup = m["php " + op] / m["7z " + op]
    row("php %s / 7z %s (speed-up)" % (op, op), speedup, ">= %d" % target, speedup >= target)
small = m["7z l small.phar"] / m["7z l small.tar"]
print("20,000 small files: 7z l %.3f s, of the tar %.3f s" % (m["7z l small.phar"], m["7z l small.tar"]))
row("7z l small.phar / 7z l small.tar", small, "<= 1.20", small <= 1.20)
print("not in the page cache: 7z l %.3f s, read + SHA-256 %.3f s" % (m["7z l cold"], m["sha256 cold"]))
row("7z l / (read + SHA-256), from disk", m["7z l cold"] / m["sha256 cold"], "<= 1.10",
    m["7z l cold"] / m["sha256 cold"] <= 1.10)
print("peak memory of the host (MiB): phar, tar of the same files, difference (target < 40)")
for peaks in sys.argv[3:]:
    op, name, p, t = peaks.split()
    diff = (int(p) - int(t)) / 1024
    print("  7z %s %-6s %8.1f %8.1f %+8.1f  %s" % (op, name, int(p) / 1024, int(t) / 1024, diff,
                                                "ok" if diff < 40 else "MISSED"))
PY
