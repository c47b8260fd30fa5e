#!/usr/bin/env bash
# The writer's speed and memory in the real Linux host, every figure beside references
# measured in the same run:
#   - 7z a -tPhar of 1 GiB in 64 files and of 20,000 small files, against the limit (reading
#     the files while computing CRC-32 and SHA-256 and writing one file: hash_limit pack,
#     benchmarks/limit/HashLimit.cpp),
#     against 7z a -ttar of the same files and against PHP's Phar::buildFromDirectory;
#   - 7z u adding one small file to a 1 GiB archive, against its limit: reading the old archive
#     with SHA-256 (the open's check), a plain copy of it, and reading the copy with SHA-256
#     (the new archive's signature);
#   - the host's peak memory while writing a 2 GiB archive, against its own for a tar.
# Targets: within 1.5x of the limit (7z u: 1.25x); at least 10x faster than PHP; for the small
# files no slower than 7-Zip's own tar writer; peak memory under 40 MiB above the host's own.
#   BUILD_DIR  build folder (default: ../build-bench-writer next to the source tree)
#   DATA_DIR   where the data sets are made once and kept (default: $BUILD_DIR/data)
#   RUNS       hyperfine runs per command (default 5)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh"
read_settings build-bench-writer 5
need_tools hyperfine php python3 /usr/bin/time

build_plugin hash_limit
limit="$build_dir/bin/hash_limit"
bash "$here/writer/make_data.sh" "$data"

private_host "$build_dir/writer-run"
# The entry data is staged in a temporary file; keep it on the same disk as the output.
export TMPDIR="$work/tmp"

bench_prepare="rm -f $out/* && sync"

for set in big small; do
  src="$data/$set"
  bench "$set" "$runs" 1 \
    "limit=$limit pack $src $out/limit.bin > /dev/null" \
    "phar=cd $src && $sz a -tPhar -bd $out/a.phar . > /dev/null" \
    "tar=cd $src && $sz a -ttar -bd $out/a.tar . > /dev/null"
  # PHP is some 20 times slower: two runs, the files already in the cache.
  bench "$set-php" 2 0 \
    "php=php -d phar.readonly=0 -r '\$p = new Phar(\"$out/php.phar\"); \$p->buildFromDirectory(\"$src\");'"
done

# One small file added to a 1 GiB archive. The fresh copy that each run starts from is written
# back before the run, as is what the run before wrote.
(cd "$data/big" && "$sz" a -tPhar -bd "$work/base.phar" . > /dev/null)
printf 'one more\n' > "$work/new.txt"
hyperfine --runs "$runs" --warmup 1 --prepare "cp $work/base.phar $out/u.phar && sync" \
  --export-json "$work/update.json" \
  -n "copy of the archive" "cp $work/base.phar $out/copy.phar" \
  -n "limit" "$limit read $out/u.phar sha256 > /dev/null && cp $out/u.phar $out/copy.phar && $limit read $out/copy.phar sha256 > /dev/null" \
  -n "7z u one file" "cd $work && $sz u -bd $out/u.phar new.txt > /dev/null" > "$work/update.txt"
rm -f "$work/base.phar"

# Peak memory: a 2 GiB archive against the host's own tar writer of the same files.
rm -f "$out"/*
phar_kib=$(cd "$data/huge" && peak "$sz" a -tPhar -bd "$out/huge.phar" .)
phar_size=$(stat -c %s "$out/huge.phar")
rm -f "$out"/*
tar_kib=$(cd "$data/huge" && peak "$sz" a -ttar -bd "$out/huge.tar" .)
rm -f "$out"/*

PYTHONPATH="$here" python3 -B - "$work" "$data" "$phar_kib" "$tar_kib" "$phar_size" <<'PY'
import os, sys
from results import medians, tree_bytes

work, data, phar_kib, tar_kib, phar_size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])

print("%-34s %10s %10s %9s  %s" % ("", "median s", "MB/s", "ratio", "target"))
for s in ("big", "small"):
    m = medians(work, s, s + "-php")
    mb = tree_bytes(os.path.join(data, s)) / 1e6
    print("%s: %.0f MB in %s" % (s, mb, "64 files" if s == "big" else "20,000 files"))
    for cmd in ("limit", "phar", "tar", "php"):
        print("  %-32s %10.3f %10.1f" % (cmd, m[cmd], mb / m[cmd]))
    rows = [("phar / limit", m["phar"] / m["limit"], "<= 1.50x", m["phar"] / m["limit"] <= 1.5),
            ("php / phar (speed-up)", m["php"] / m["phar"], ">= 10x", m["php"] / m["phar"] >= 10),
            ("phar / tar", m["phar"] / m["tar"], "<= 1.00x" if s == "small" else "(info)",
             m["phar"] / m["tar"] <= 1.0 if s == "small" else None)]
    for label, ratio, target, ok in rows:
        verdict = "" if ok is None else ("ok" if ok else "MISSED")
        print("  %-32s %10s %10s %8.2fx  %s %s" % (label, "", "", ratio, target, verdict))
u = medians(work, "update")
print("7z u adding one file to a 1 GiB archive: %.3f s (a plain copy of the archive: %.3f s)"
      % (u["7z u one file"], u["copy of the archive"]))
print("  %-32s %10.3f %10s %8.2fx  <= 1.25x %s" % (
    "7z u / limit (%.3f s)" % u["limit"], u["7z u one file"], "", u["7z u one file"] / u["limit"],
    "ok" if u["7z u one file"] / u["limit"] <= 1.25 else "MISSED"))
extra = (phar_kib - tar_kib) / 1024
print("peak memory writing a %.2f GiB archive: %.1f MiB; host's tar writer: %.1f MiB; "
      "%.1f MiB above (target < 40) %s" % (phar_size / 2**30, phar_kib / 1024, tar_kib / 1024, extra,
                                          "ok" if extra < 40 else "MISSED"))
PY
