#!/usr/bin/env bash
# Builds the Linux plug-in and the Windows plug-in and runs every test of both builds:
# unit tests, tests of the built plug-in, and the plug-in inside the real 7-Zip hosts
# (Linux 7z, and 7z.exe under Wine); then the sanitizer builds of the Linux tests.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

bash "$root/scripts/setup.sh" || exit 1

failed=()
# Set for the sanitizer builds, which build only the programs that their tests run.
targets=()
run_build() {
  local name=$1
  shift
  local dir=$root/build/$name
  echo "=== $name: configure and build"
  # Setup installed PHP, so a test that needs it fails here rather than skip.
  if ! cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKAV_BUILD_TESTS=ON -DKAV_REQUIRE_PHP=ON "$@" > /dev/null ||
     ! cmake --build "$dir" -j"$jobs" ${targets[@]+"${targets[@]}"}; then
    failed+=("$name build")
    return
  fi
  echo "=== $name: tests"
  # A hung test fails on its own instead of holding up the whole run. One test more than
  # processors: the tests wait now and then (for the processes they start, Wine's server,
  # files), and the extra one fills those gaps.
  (cd "$dir" && ctest --output-on-failure -j"$((jobs + 1))" --timeout 900) || failed+=("$name tests")
}

# The Linux build also installs its Debian package for a moment, as a user would (needs root).
run_build linux -DKAV_TEST_DEB_PACKAGE=ON
run_build windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
# The plug-in and its tests under AddressSanitizer with UndefinedBehaviorSanitizer, and the
# tests in which threads meet under ThreadSanitizer (Linux only; the host runs stay in the plain build).
if [ "$(uname -s)" = Linux ]; then
  targets=(--target unit_tests plugin_tests)
  run_build asan -DKAV_SANITIZE=address,undefined
  run_build tsan -DKAV_SANITIZE=thread
  targets=()
fi

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "All tests passed."
