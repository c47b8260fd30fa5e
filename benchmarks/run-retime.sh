#!/usr/bin/env bash
# Re-timing an archive that PHP built, in the real Linux host: 7z u -mtsa=TIME ... -x!* of
# 2,000 PHP sources compressed with Phar::GZ and signed with SHA-256, which copies every
# entry's data as it is and writes the manifest and the signature anew, and the same with an
# RSA key (-mk), against a plain copy of the file. The result is checked once before the runs:
# PHP verifies it, and every entry keeps its stored bytes, sizes, CRC, flags and metadata.
# Target: close to the copy (the data is copied, never compressed again); beside them the
# host's 7z l of the archive, which starts the host, opens the archive and checks its
# signature, as the update does before it writes a byte.
#   BUILD_DIR  build folder (default: ../build-bench-retime next to the source tree)
#   DATA_DIR   where the data set and the archive are made once and kept (default: $BUILD_DIR/data)
#   RUNS       hyperfine runs per command (default 30)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh"
read_settings build-bench-retime 30
need_tools hyperfine php python3 openssl

build_plugin

# 2,000 files of PHP-like text, 200 bytes to 40 KiB, in 50 folders.
make_sources() {  # folder
  python3 - "$1" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(2000)
words = ["function", "return", "$value", "array", "public", "static", "class", "new",
         "=>", "if", "else", "foreach", "as", "null", "true", "false", "$this->", "string"]
for i in range(2000):
    folder = os.path.join(root, "src%02d" % (i % 50))
    os.makedirs(folder, exist_ok=True)
    size = rng.randint(200, 40960)
    text = ["<?php\n"]
    length = 6
    while length < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(3, 12))) + ";\n"
        text.append(line)
        length += len(line)
    with open(os.path.join(folder, "File%04d.php" % i), "w") as f:
        f.write("".join(text)[:size])
PY
}
mkdir -p "$data"
make_once "$data/sources" make_sources
[ -f "$data/gz.phar" ] || php_build "$data/gz.phar" "$data/sources" gz
[ -f "$data/rsa.pem" ] || openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 \
  -out "$data/rsa.pem" 2> /dev/null

private_host "$build_dir/retime-run"
export TMPDIR="$work/tmp"
fixed=1600000000

# The fresh copy that each run starts from is written back before the run, as is what the run
# before wrote. Once, before the runs: the re-timed archives are PHP's with new times, and PHP verifies them.
records() { php "$source_dir/tests/realhosts/repro_phar.php" records "$1"; }
records "$data/gz.phar" | awk -F'\t' -v OFS='\t' -v t="$fixed" 'NR > 2 { $3 = t } { print }' > "$work/expected"
openssl pkey -in "$data/rsa.pem" -pubout -out "$out/signed.phar.pubkey" 2> /dev/null
for kind in digest signed; do
  key=() && [ "$kind" = signed ] && key=("-mk=$data/rsa.pem")
  cp "$data/gz.phar" "$out/$kind.phar"
  (cd "$out" && "$sz" u -bd "-mtsa=$fixed" "${key[@]}" "$kind.phar" '-x!*' > /dev/null)
  records "$out/$kind.phar" | diff "$work/expected" - > /dev/null ||
    { echo "the re-timed archive ($kind) is not PHP's with new times" >&2; exit 1; }
  php "$source_dir/tests/realhosts/repro_phar.php" read "$out/$kind.phar" "$data/sources" > /dev/null ||
    { echo "PHP does not verify and read the re-timed archive ($kind)" >&2; exit 1; }
done

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
bench_prepare="cp $data/gz.phar $out/a.phar && rm -f $out/copy.phar && sync"
bench retime "$runs" 2 \
  "7z u -mtsa=cd $out && $sz u -bd -mtsa=$fixed a.phar '-x!*' > /dev/null" \
  "7z u -mtsa -mk=cd $out && $sz u -bd -mtsa=$fixed -mk=$data/rsa.pem a.phar '-x!*' > /dev/null" \
  "cp=cp $data/gz.phar $out/copy.phar" \
  "7z l=$sz l $data/gz.phar > /dev/null"
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

PYTHONPATH="$here" python3 -B - "$work" "$data/gz.phar" "$load_start" "$load_end" <<'PY'
import os, sys
from results import medians, machine
work, archive, load_start, load_end = sys.argv[1:5]
m = medians(work, "retime")
print(machine(load_start, load_end))
print("2,000 files compressed by PHP with Phar::GZ, archive of %d bytes" % os.path.getsize(archive))
floor = m["7z l"] + m["cp"]
for cmd in ("7z u -mtsa", "7z u -mtsa -mk", "cp", "7z l"):
    print("  %-20s %8.3f s  %6.2fx the copy  %6.2fx 7z l + the copy" % (cmd, m[cmd], m[cmd] / m["cp"], m[cmd] / floor))
PY
