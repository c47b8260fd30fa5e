#!/usr/bin/env bash
# Archives with large manifests in the real Linux host, every figure beside references
# measured in the same run:
#   - 7z l of 20,000 small files with paths of 30 to 50 bytes (a manifest past 1 MiB), made
#     by PHP, against 7z l of a tar of the same files;
#   - 7z a -tPhar of those files against 7z a -ttar of them;
#   - the host's peak memory listing 18,000 and 200,000 entries (paths of 40 to 60 bytes),
#     against its own listing a tar of the same files.
# Targets: 7z l within 1.2x of the tar's, 7z a -tPhar within 1.0x of -ttar.
#   BUILD_DIR  build folder (default: ../build-bench-manifest next to the source tree)
#   DATA_DIR   where the data sets and archives are made once and kept (default: $BUILD_DIR/data)
#   RUNS       hyperfine runs per command (default 10)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh"
read_settings build-bench-manifest 10
need_tools hyperfine php python3 tar /usr/bin/time

build_plugin

# name, count, shortest path, longest path
make_set() {
  local name=$1 count=$2 shortest=$3 longest=$4
  [ -f "$data/$name.done" ] && return
  rm -rf "$data/$name" "$data/$name.phar" "$data/$name.tar"
  python3 - "$data/$name" "$count" "$shortest" "$longest" <<'PY'
import os, random, sys
root, count, shortest, longest = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(count)
for i in range(count):
    path = "d%02d/f%06d-" % (i % 100, i)
    path += "x" * (rng.randint(shortest, longest) - len(path))
    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
    with open(os.path.join(root, path), "wb") as f:
        f.write(b"%d\n" % i * rng.randint(1, 40))
PY
  php -d phar.readonly=0 -d memory_limit=-1 -r '
    $p = new Phar($argv[1]);
    $p->buildFromDirectory($argv[2]);' "$data/$name.tmp.phar" "$data/$name"
  mv "$data/$name.tmp.phar" "$data/$name.phar"
  tar -C "$data/$name" -cf "$data/$name.tar" .
  touch "$data/$name.done"
}
mkdir -p "$data"
make_set s20k 20000 30 50
make_set s18k 18000 40 60
make_set s200k 200000 40 60

private_host "$build_dir/manifest-run"
export TMPDIR="$work/tmp"

hyperfine --runs "$runs" --warmup 2 --export-json "$work/list.json" \
  -n "7z l phar" "$sz l $data/s20k.phar > /dev/null" \
  -n "7z l tar" "$sz l $data/s20k.tar > /dev/null" > "$work/list.txt"
hyperfine --runs "$runs" --warmup 1 --prepare "rm -f $out/*" --export-json "$work/add.json" \
  -n "7z a -tPhar" "cd $data/s20k && $sz a -tPhar -bd $out/a.phar . > /dev/null" \
  -n "7z a -ttar" "cd $data/s20k && $sz a -ttar -bd $out/a.tar . > /dev/null" > "$work/add.txt"
rm -f "$out"/*

memory=()
for set in s18k s200k; do
  memory+=("$set $(peak "$sz" l "$data/$set.phar") $(peak "$sz" l "$data/$set.tar") \
$(peak "$sz" t "$data/$set.phar") $(peak "$sz" t "$data/$set.tar")")
done

manifest_length() {
  php -d phar.require_hash=0 -r '$p = new Phar($argv[1]); $n = strlen($p->getStub());
    echo unpack("V", file_get_contents($argv[1], false, null, $n, 4))[1];' "$1"
}
PYTHONPATH="$here" python3 -B - "$work" "$(manifest_length "$data/s20k.phar")" "$(manifest_length "$data/s18k.phar")" \
  "$(manifest_length "$data/s200k.phar")" "${memory[@]}" <<'PY'
import os, sys
from results import medians
work = sys.argv[1]
lengths = {"s20k": int(sys.argv[2]), "s18k": int(sys.argv[3]), "s200k": int(sys.argv[4])}
m = medians(work, "list", "add")
def row(label, ratio, target, ok):
    print("  %-28s %8.2fx  %-8s %s" % (label, ratio, target, "ok" if ok else "MISSED"))
print("20,000 files, paths of 30 to 50 bytes, manifest %d bytes" % lengths["s20k"])
for cmd in ("7z l phar", "7z l tar", "7z a -tPhar", "7z a -ttar"):
    print("  %-28s %8.3f s" % (cmd, m[cmd]))
row("7z l phar / 7z l tar", m["7z l phar"] / m["7z l tar"], "<= 1.20", m["7z l phar"] / m["7z l tar"] <= 1.2)
row("7z a -tPhar / 7z a -ttar", m["7z a -tPhar"] / m["7z a -ttar"], "<= 1.00",
    m["7z a -tPhar"] / m["7z a -ttar"] <= 1.0)
print("peak memory of the host (MiB): phar, tar of the same files")
for peaks in sys.argv[5:]:
    name, lp, lt, tp, tt = peaks.split()
    print("  %-6s (manifest %9d bytes)  7z l %7.1f %7.1f   7z t %7.1f %7.1f"
          % (name, lengths[name], int(lp) / 1024, int(lt) / 1024, int(tp) / 1024, int(tt) / 1024))
PY
