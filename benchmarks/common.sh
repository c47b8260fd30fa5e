# The setup the benchmark scripts share; sourced by them, never run on its own.
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The settings of every run script: BUILD_DIR (default: the folder named here, next to the
# source tree), DATA_DIR (default: $BUILD_DIR/data) and RUNS (default: the count given).
read_settings() {  # default build folder, default runs
  build_dir="${BUILD_DIR:-$(dirname "$source_dir")/$1}"
  data="${DATA_DIR:-$build_dir/data}"
  runs="${RUNS:-$2}"
}

need_tools() {  # tools that must be on the PATH
  local tool
  for tool in "$@"; do
    command -v "$tool" > /dev/null || { echo "needs $tool" >&2; exit 1; }
  done
}

# A Release build of the plug-in in $build_dir; further targets are benchmark programs, so
# naming any builds the benchmarks too.
build_plugin() {  # benchmark targets to build beside the plug-in
  local options=()
  [ $# -gt 0 ] && options=(-DKAV_BUILD_BENCHMARKS=ON)
  cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKAV_BUILD_TESTS=OFF \
    "${options[@]}" > /dev/null
  cmake --build "$build_dir" -j"$(nproc)" --target phar "$@" > /dev/null
}

# A fresh work folder with a private copy of the host whose Formats/ holds the plug-in just
# built: sets work, sz (the host) and out (a folder for what the commands write); $work/tmp is
# there for TMPDIR.
private_host() {  # work folder
  work=$1
  rm -rf "$work"
  mkdir -p "$work/7z/Formats" "$work/out" "$work/tmp"
  cp /usr/lib/p7zip/7z /usr/lib/p7zip/7z.so "$work/7z/"
  cp "$build_dir/bin/Phar.so" "$work/7z/Formats/"
  sz="$work/7z/7z"
  out="$work/out"
}

# hyperfine over name=command pairs, its results in $work/NAME.json and its table in
# $work/NAME.txt; before each run it runs $bench_prepare (set by the script). Commands that
# write files have it end in `sync`: each run then starts with nothing of the run before it
# still to be written back, whose writeback would otherwise slow whichever command came next.
bench() {  # result name, runs, warm-up runs, then name=command pairs
  local name=$1 n=$2 warmup=$3
  shift 3
  local args=()
  for pair in "$@"; do args+=(-n "${pair%%=*}" "${pair#*=}"); done
  hyperfine --runs "$n" --warmup "$warmup" --prepare "$bench_prepare" \
    --export-json "$work/$name.json" "${args[@]}" > "$work/$name.txt"
}

# The peak resident memory of a command in KiB, its output dropped.
peak() { /usr/bin/time -f '%M' "$@" 2>&1 > /dev/null | tail -1; }

# Makes a data set once: unless FOLDER.done says it is complete, empties FOLDER and runs the
# command with it, then leaves FOLDER.done (a run cut short makes it again).
make_once() {  # folder, then the command that fills it
  local folder=$1
  shift
  [ -f "$folder.done" ] && return
  rm -rf "$folder"
  "$@" "$folder"
  touch "$folder.done"
}

# 1 GiB in 2,048 files of 512 KiB of incompressible bytes, in 32 folders.
make_big_files() {  # folder
  python3 - "$1" <<'PY'
import os, sys
root = sys.argv[1]
for i in range(2048):
    folder = os.path.join(root, "d%02d" % (i % 32))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%04d.bin" % i), "wb") as f:
        f.write(os.urandom(512 * 1024))
PY
}

# 20,000 files of 100 to 4,000 bytes in 100 folders, cut from one random megabyte.
make_small_files() {  # folder
  python3 - "$1" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20000)
pool = os.urandom(1 << 20)
for i in range(20000):
    folder = os.path.join(root, "d%02d" % (i % 100))
    os.makedirs(folder, exist_ok=True)
    size = rng.randint(100, 4000)
    start = rng.randint(0, len(pool) - size)
    with open(os.path.join(folder, "f%05d" % i), "wb") as f:
        f.write(pool[start:start + size])
PY
}

# PHP's Phar::buildFromDirectory of a folder with a SHA-256 signature, its entries compressed
# with Phar::GZ when asked; written under a temporary name so that a run cut short leaves no
# archive behind.
php_build() {  # archive, folder, [gz]
  local compress=""
  [ "${3:-}" = gz ] && compress='$p->compressFiles(Phar::GZ);'
  rm -f "$1.tmp.phar"
  php -d phar.readonly=0 -d memory_limit=-1 -r '
    $p = new Phar($argv[1]);
    $p->startBuffering();
    $p->buildFromDirectory($argv[2]);
    '"$compress"'
    $p->setSignatureAlgorithm(Phar::SHA256);
    $p->stopBuffering();' "$1.tmp.phar" "$2"
  mv "$1.tmp.phar" "$1"
}
