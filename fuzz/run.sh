#!/usr/bin/env bash
# Builds the fuzz targets and runs one of them for a number of seconds:
#
#   bash fuzz/run.sh open|update|manifest|metadata SECONDS [libFuzzer options...]
#
# The seed corpus is made fresh for every run: PHP's reference archives
# (tests/fixtures/make_fixtures.php) and the test builder's archives (fuzz_seeds); the update
# target's seeds get its five option bytes in front, the manifest target's are the manifests
# cut out of them behind a byte of rules, the metadata target's PHP's serialize() of values of
# every kind behind a byte of bounds. Inputs found during the run go to a
# temporary folder that is removed afterwards unless FUZZ_CORPUS names a folder to keep them
# in. A crash leaves its input in FUZZ_ARTIFACTS (default build/fuzz-artifacts/TARGET/) and
# fails the run. FUZZ_BUILD overrides the build folder (default build/fuzz).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-}
seconds=${2:-}
if [[ $target != open && $target != update && $target != manifest && $target != metadata ]] ||
   ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "usage: $0 open|update|manifest|metadata SECONDS [libFuzzer options...]" >&2
  exit 2
fi
shift 2

build=${FUZZ_BUILD:-$root/build/fuzz}
artifacts=${FUZZ_ARTIFACTS:-$root/build/fuzz-artifacts/$target}
max_len=$((4 * 1024 * 1024))

# Several runs may share one build folder: the first to take the lock builds.
mkdir -p "$build"
(
  flock 9
  cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 > "$build/configure.log" ||
    { cat "$build/configure.log" >&2; exit 1; }
  cmake --build "$build" -j"$(nproc)" > "$build/build.log" 2>&1 ||
    { tail -50 "$build/build.log" >&2; exit 1; }
) 9> "$build/.lock"

work=$(mktemp -d "${TMPDIR:-/tmp}/kav-fuzz-$target.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/php" "$work/builder" "$work/seeds" "$artifacts"
php -d phar.readonly=0 "$root/tests/fixtures/make_fixtures.php" "$work/php" > /dev/null
"$build/bin/fuzz_seeds" "$work/builder"

# Big archives only slow every run down; the small ones show every feature.
seed_limit=$((1024 * 1024))
n=0
if [ "$target" = metadata ]; then
  php "$root/fuzz/metadata_seeds.php" "$work/seeds"
fi
for f in "$work"/php/*.phar "$work"/builder/*.phar; do
  [ "$target" != metadata ] || break
  [ "$(stat -c %s "$f")" -le "$seed_limit" ] || continue
  n=$((n + 1))
  if [ "$target" = open ]; then
    cp "$f" "$work/seeds/$n"
    # PHP's OpenSSL-signed archives also with their key and with another key beside them.
    for key in "$f.pubkey" "$work/php/other_key.pubkey"; do
      [ -f "$f.pubkey" ] && [ -f "$key" ] || continue
      n=$((n + 1))
      php -r '$k = file_get_contents($argv[2]);
        file_put_contents($argv[3], file_get_contents($argv[1]) . $k . pack("V", strlen($k)) . "PKEY");' \
        "$f" "$key" "$work/seeds/$n"
    done
  elif [ "$target" = manifest ]; then
    # From the end of the stub on (the terminator, then as much of " ?>" and a line end as
    # is there), by name and by content, through windows of 20 and 147 bytes.
    for rules in 0 255; do
      php -r '$d = file_get_contents($argv[1]);
        $p = strpos($d, "__HALT_COMPILER();"); if ($p === false) exit;
        $e = $p + 18; $m = 0;
        while ($m < 3 && $e < strlen($d) && $d[$e] === " ?>"[$m]) { $e++; $m++; }
        if ($m === 3 && $e < strlen($d)) {
          if ($d[$e] === "\r") { $e++; if ($e < strlen($d) && $d[$e] === "\n") $e++; }
          elseif ($d[$e] === "\n") { $e++; if ($e < strlen($d) && $d[$e] === "\r") $e++; }
        }
        file_put_contents($argv[3], chr((int) $argv[2]) . substr($d, $e));' \
        "$f" "$rules" "$work/seeds/$n-$rules"
    done
  else
    # No options; SHA-1 and permissions 0644 with the host's hashers; the text "sha512"
    # without the old stub; a host "_STUB_" instead of it; one beside it.
    for options in '\x00\x00\x00\x00\x00' '\x03\xa4\x07\x01\x05' '\x06\x00\x08\x02\x40' \
                   '\x00\x00\x10\x01\x80' '\x04\x00\x18\x02\xc3'; do
      { printf "$options"; cat "$f"; } > "$work/seeds/$n-${options//\\x/}"
    done
  fi
done

corpus=${FUZZ_CORPUS:-$work/corpus}
mkdir -p "$corpus"
echo "fuzz_$target: $seconds s, $(ls "$work/seeds" | wc -l) seeds, corpus $corpus"
"$build/bin/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 \
  -timeout=60 -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$corpus" "$work/seeds"
