#!/usr/bin/env bash
# Builds and runs the stream and hasher benchmarks, then prints every figure beside the
# reference measured in the same run, their ratio and the target it is held to.
#   BUILD_DIR  build folder (default: ../build-bench next to the source tree)
#   REPS       repetitions of each benchmark, run in random order so that a busy machine
#              weighs on figure and reference alike; medians are compared (default 9)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="${BUILD_DIR:-$(dirname "$source_dir")/build-bench}"
reps="${REPS:-9}"

cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKAV_BUILD_TESTS=OFF \
  -DKAV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target StreamsBench >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# OpenSSL's own speed for each digest over 1 MiB blocks, in bytes per second.
for alg in md5 sha1 sha256 sha512; do
  openssl speed -evp "$alg" -bytes 1048576 -seconds 2 2>/dev/null |
    awk -v alg="$alg" 'END { v = $NF; sub(/k$/, "", v); printf "%s %.0f\n", alg, v * 1000 }'
done >"$work/openssl.txt"

"$build_dir/bin/StreamsBench" --benchmark_repetitions="$reps" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json \
  --benchmark_out="$work/bench.json" --benchmark_out_format=json >/dev/null

python3 - "$work/bench.json" "$work/openssl.txt" <<'PY'
import json, re, sys

runs = json.load(open(sys.argv[1]))["benchmarks"]
# Medians over the repetitions; a single repetition reports only the run itself.
median = {}
for r in runs:
    if "bytes_per_second" not in r or r.get("error_occurred"):
        continue
    if r.get("aggregate_name") == "median" or r.get("run_type") == "iteration":
        median[re.sub(r"/(iterations|min_time|repeats):[^/]*", "", r["run_name"])] = \
            r["bytes_per_second"]
openssl = dict(line.split() for line in open(sys.argv[2]) if line.strip())

def gbs(v):
    return "%8.2f GB/s" % (v / 1e9)

rows = []
def compare(label, name, ref_label, ref, target):
    value = median.get(name)
    if value is None or not ref:
        rows.append((label, "missing", ref_label, "", "", ">= %.2fx" % target, "n/a"))
        return
    ratio = value / ref
    rows.append((label, gbs(value), ref_label, gbs(ref), "%.2fx" % ratio, ">= %.2fx" % target,
                 "ok" if ratio >= target else "BELOW"))

compare("Tkav7zCRC32Hasher", "BM_Crc32Hasher", "zlib crc32", median.get("BM_ZlibCrc32"), 0.9)
compare("CRC-32 byte-at-a-time loop", "BM_Crc32Bytewise", "zlib crc32",
        median.get("BM_ZlibCrc32"), 0.0)
for alg in ("md5", "sha1", "sha256", "sha512"):
    compare("%s hasher (platform layer)" % alg.upper(), "BM_Digest/" + alg,
            "openssl speed -evp " + alg, float(openssl.get(alg, 0)), 0.9)
    compare("%s hasher (platform layer)" % alg.upper(), "BM_Digest/" + alg,
            "EVP in the same process", median.get("BM_EvpDigest/" + alg), 0.9)
compare("CopyStreamToEnd, 1 MiB buffer, one pass", "BM_CopyStreamToEnd/one_pass",
        "memcpy, same chunks", median.get("BM_Memcpy/one_pass"), 0.9)
compare("CopyStreamToEnd, 1 MiB buffer, two passes", "BM_CopyStreamToEnd/two_pass",
        "memcpy twice, same chunks", median.get("BM_Memcpy/two_pass"), 0.9)
for block in ("1MiB", "16MiB"):
    compare("Tkav7zTempStream 1 GiB w+r, %s block" % block, "BM_TempStream/%s_block" % block,
            "plain file w+r", median.get("BM_PlainFile"), 0.8)

widths = [max(len(r[i]) for r in rows) for i in range(7)]
header = ("figure", "value", "reference", "ref value", "ratio", "target", "")
print("  ".join(h.ljust(w) for h, w in zip(header, widths)))
for r in rows:
    print("  ".join(c.ljust(w) for c, w in zip(r, widths)))
PY
