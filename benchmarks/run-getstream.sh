#!/usr/bin/env bash
# Peak memory of GetStream of a 1 GiB stored entry: builds the plug-in and
# benchmarks/getstream/GetStreamMemory.cpp, which opens a generated archive through the
# plug-in and reads the entry's stream to its end; prints the program's peak resident memory
# before GetStream and after reading (target: under 8 MiB above).
#   BUILD_DIR        build folder (default: ../build-bench-getstream next to the source tree)
#   SIZE_MIB         the entry's size (default 1024)
#   BASELINE_PLUGIN  another Phar.so (an older build, say) measured the same way beside it
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh"
read_settings build-bench-getstream 1
size="${SIZE_MIB:-1024}"

build_plugin getstream_memory

echo "$(nproc) cores, $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo); load $(cut -d' ' -f1-3 /proc/loadavg)"
run() {  # label, plug-in
  echo "== $1"
  local report
  report=$("$build_dir/bin/getstream_memory" "$2" "$size")
  echo "$report"
  awk '/above$/ { verdict = ($(NF - 1) < 8) ? "ok" : "ABOVE TARGET"; print "  " $(NF - 1) " MiB above, target < 8: " verdict }' <<< "$report"
}
run "this build" "$build_dir/bin/Phar.so"
if [ -n "${BASELINE_PLUGIN:-}" ]; then
  run "baseline $BASELINE_PLUGIN" "$BASELINE_PLUGIN"
fi
