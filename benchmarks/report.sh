#!/usr/bin/env bash
# Runs the reader and the writer benchmarks one after the other and writes one report from
# their figures: each of our figures beside the peers measured in the same run, the ratio,
# the target, and what bounds the figure.
#   OUT                 the report (default, in the source tree: docs/performance.md on a
#                       processor with SHA instructions, docs/performance-without-sha.md on
#                       one without)
#   READER_BUILD_DIR    BUILD_DIR of run-reader.sh (default: its own default)
#   WRITER_BUILD_DIR    BUILD_DIR of run-writer.sh (default: its own default)
#   READER_DATA_DIR, WRITER_DATA_DIR   their DATA_DIR (the two data sets must not share one)
#   RUNS                passed on to both
#   REPORT_ONLY=1       write the report from the last run's results without running again
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(dirname "$here")"
if grep -qw sha_ni /proc/cpuinfo; then
  out="${OUT:-$source_dir/docs/performance.md}"
  other="performance-without-sha.md"
else
  out="${OUT:-$source_dir/docs/performance-without-sha.md}"
  other="performance.md"
fi
reader_build="${READER_BUILD_DIR:-$(dirname "$source_dir")/build-bench-reader}"
writer_build="${WRITER_BUILD_DIR:-$(dirname "$source_dir")/build-bench-writer}"
reader_data="${READER_DATA_DIR:-$reader_build/data}"
writer_data="${WRITER_DATA_DIR:-$writer_build/data}"
for script in run-reader.sh run-writer.sh; do
  [ -f "$here/$script" ] || { echo "benchmarks/$script is missing" >&2; exit 1; }
done

# The benchmarks' printed output and the extra reading figure are kept beside their results,
# so that REPORT_ONLY=1 can write the report again from the last run.
logs="$reader_build/report"
if [ -z "${REPORT_ONLY:-}" ]; then
  mkdir -p "$logs"
  date -u '+%Y-%m-%d %H:%M UTC' > "$logs/started.txt"
  # How busy the machine was: load averages at the start and the end of the run.
  cut -d' ' -f1-3 /proc/loadavg > "$logs/load.txt"
  echo "=== reader benchmarks" >&2
  BUILD_DIR="$reader_build" DATA_DIR="$reader_data" bash "$here/run-reader.sh" | tee "$logs/reader.txt" >&2
  # Reading the big archive alone, for what bounds the reader's figures.
  hyperfine --runs 3 --warmup 1 --export-json "$logs/read.json" \
    -n cat "cat $reader_data/big.phar > /dev/null" > /dev/null
  echo "=== writer benchmarks" >&2
  BUILD_DIR="$writer_build" DATA_DIR="$writer_data" bash "$here/run-writer.sh" | tee "$logs/writer.txt" >&2
  echo "=== item stream memory" >&2
  BUILD_DIR="$writer_build" bash "$here/run-getstream.sh" | tee "$logs/getstream.txt" >&2
  cut -d' ' -f1-3 /proc/loadavg >> "$logs/load.txt"
fi
load="$(paste -sd';' "$logs/load.txt" 2>/dev/null || echo unknown)"
started=$(cat "$logs/started.txt")

machine="$(nproc) cores, $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo), $(awk '/^MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)"
# The instructions that bound the hashes: SHA-256 (sha_ni) and CRC-32 by carry-less
# multiplication (pclmulqdq, vpclmulqdq).
cpu_flags="$(awk '/^flags/ {
  n = split("sha_ni pclmulqdq vpclmulqdq", want, " "); out = ""
  for (i = 1; i <= n; ++i) { has = 0; for (j = 3; j <= NF; ++j) if ($j == want[i]) has = 1
    out = out (out == "" ? "" : ", ") want[i] (has ? " yes" : " no") }
  print out; exit }' /proc/cpuinfo)"
# awk reads all of it: a reader that stops early would fail the pipe.
host_version="$(/usr/lib/p7zip/7z i 2>/dev/null | awk 'NF && !/^p7zip/ && !found {print; found = 1}')"
php_version="$(php -r 'echo PHP_VERSION;')"
commit="$(git -C "$source_dir" rev-parse --short HEAD 2>/dev/null || echo unknown)"
# SHA-256 on its own over 1 MiB blocks, in bytes per second: what a hash pass could reach.
sha256_speed="$(openssl speed -evp sha256 -bytes 1048576 -seconds 2 2>/dev/null |
  awk 'END { v = $NF; sub(/k$/, "", v); printf "%.0f", v * 1000 }')"
mkdir -p "$(dirname "$out")"

PYTHONPATH="$here" python3 -B - "$out" "$reader_build/reader-run" "$reader_data" "$writer_build/writer-run" "$writer_data" \
  "$logs/reader.txt" "$logs/writer.txt" "$started" "$machine" "$host_version" "$php_version" \
  "$commit" "$sha256_speed" "$cpu_flags" "$load" "$other" <<'PY'
import os, re, sys
from results import medians, tree_bytes

(out, reader_work, reader_data, writer_work, writer_data, reader_log, writer_log, started,
 machine, host_version, php_version, commit, sha256_speed, cpu_flags, load, other) = sys.argv[1:]
sha256_mbs = float(sha256_speed) / 1e6


def tree_mb(path):
    return tree_bytes(path) / 1e6


lines = []
emit = lines.append


def table(rows):
    emit("| Operation | Ours | Peer | Peer's figure | Ratio | Target | Met |")
    emit("|---|---|---|---|---|---|---|")
    for op, ours, peer, theirs, ratio, target, ok in rows:
        emit("| %s | %s | %s | %s | %s | %s | %s |" % (
            op, ours, peer, theirs, ratio, target, "" if ok is None else ("yes" if ok else "**no**")))
    emit("")


def speed(seconds, mb):
    return "%.3f s (%.0f MB/s)" % (seconds, mb / seconds)


emit("# Performance")
emit("")
emit("Made by `benchmarks/report.sh` from one run of `benchmarks/run-reader.sh` and "
     "`benchmarks/run-writer.sh` (commit %s, started %s). Every figure is the median of "
     "hyperfine's runs of the real Linux host (`%s`) with the plug-in in a private "
     "`Formats/`, and every peer was measured in the same run on the same machine: %s "
     "(%s); PHP %s. The ratio is ours over the peer's time; for PHP it is PHP's time over ours "
     "(the speed-up). Load averages (1, 5, 15 minutes) at the start and the end of the run: "
     "%s." % (commit, started, host_version, machine, cpu_flags, php_version,
              " and ".join(load.split(";"))))
emit("")
emit("The figures of a processor %s SHA instructions are in [%s](%s)." % (
    "without" if "sha_ni yes" in cpu_flags else "with", other, other))
emit("")
summary_at = len(lines)

# Reader.
m = medians(reader_work, "l", "t", "x", "php", "small", "cold")
mb = os.path.getsize(os.path.join(reader_data, "big.phar")) / 1e6
emit("## Reader")
emit("")
emit("A %.0f MB archive of 2,048 files made by PHP (SHA-256 signature), and one of 20,000 "
     "small files." % mb)
emit("")
read_s = medians(os.path.dirname(reader_log), "read")["cat"]
read_mbs, host_mbs = mb / read_s, mb / m["sha256"]
emit("Reading the big archive alone (`cat`) ran at %.0f MB/s in this run, SHA-256 alone at "
     "%.0f MB/s (`openssl speed`), and the limit's pass (reading with OpenSSL's SHA-256) at "
     "%.0f MB/s: %s." % (
         read_mbs, sha256_mbs, host_mbs,
         "reading the file is the slower of the two, so the disk bounds the big archive's "
         "figures and their peers alike" if read_mbs < sha256_mbs else
         "hashing is the slower of the two, so the processor bounds the big archive's figures "
         "and their peers alike"))
emit("")


def within(ours, peer, limit):
    r = ours / peer
    return "%.2fx" % r, "<= %.2fx" % limit, r <= limit


def faster(ours, php, limit):
    r = php / ours
    return "%.1fx faster" % r, ">= %gx faster" % limit, r >= limit


rows = []
r = within(m["7z l"], m["sha256"], 1.10)
rows.append(("`7z l`", speed(m["7z l"], mb), "reading the file with OpenSSL's SHA-256 (`hash_limit read`)",
             speed(m["sha256"], mb)) + r)
r = within(m["7z t"], m["sha256+crc32"], 1.10)
rows.append(("`7z t`", speed(m["7z t"], mb), "reading it with SHA-256 and CRC-32 (carry-less where the processor has it)",
             speed(m["sha256+crc32"], mb)) + r)
r = within(m["7z x"], m["limit"], 1.15)
rows.append(("`7z x`", speed(m["7z x"], mb), "that hash pass, then the host extracting a tar of the same files",
             speed(m["limit"], mb)) + r)
for op, target in (("l", 5), ("t", 5), ("x", 4)):
    r = faster(m["7z " + op], m["php " + op], target)
    rows.append(("`7z %s`" % op, speed(m["7z " + op], mb), "PHP's Phar doing the same",
                 speed(m["php " + op], mb)) + r)
r = within(m["7z l cold"], m["sha256 cold"], 1.10)
rows.append(("`7z l`, not in the page cache", speed(m["7z l cold"], mb),
             "the same read and SHA-256 pass from the disk", speed(m["sha256 cold"], mb)) + r)
r = within(m["7z l small.phar"], m["7z l small.tar"], 1.20)
rows.append(("`7z l`, 20,000 files", "%.3f s" % m["7z l small.phar"], "`7z l` of a tar of the same files",
             "%.3f s" % m["7z l small.tar"]) + r)
table(rows)

memory = []
for line in open(reader_log):
    g = re.match(r"\s+7z (\w) (\w+)\s+([\d.]+)\s+([\d.]+)\s+([+-][\d.]+)", line)
    if g:
        memory.append(g.groups())
if memory:
    emit("Peak memory of the host (MiB), against its own with a tar of the same files "
         "(target: under 40 MiB above):")
    emit("")
    emit("| Operation | With the PHAR | With the tar | Above |")
    emit("|---|---|---|---|")
    for op, name, p, t, d in memory:
        emit("| `7z %s` %s | %s | %s | %s |" % (op, name, p, t, d))
    emit("")

emit("What bounds each figure:")
emit("")
emit("- `7z l` opens the archive, and opening checks the signature, so it reads every byte "
     "once and hashes it with SHA-256 (the host's hasher; OpenSSL's is no faster). The work "
     "buffer starts on a page, so the kernel's copy of the cached file costs what `cat` costs, "
     "and in the Linux build the hashing runs on a second thread beside the reads: SHA-256 "
     "alone bounds it, and it can beat its peer, which reads and hashes in turn. From the "
     "disk the overlap hides the reads as well.")
emit("- `7z t` is that open plus a pass over every entry with CRC-32 (by carry-less "
     "multiplication where the processor has it, some 20 GB/s with VPCLMULQDQ): SHA-256 and "
     "CRC-32 over the whole file bound it, which is what its peer computes, but it reads the "
     "file twice (the open's pass, then the test's) where its peer reads it once; the second "
     "read, at the speed of `cat`, is what it adds.")
emit("- `7z x` is those passes plus writing the files out: its floor is the hash pass followed "
     "by the host's own extraction of the same files from a tar.")
emit("- PHP's Phar checks the signature when it opens the archive too, so it makes the same "
     "SHA-256 pass: where that pass bounds both, the speed-up over PHP stays small.")
emit("- The 20,000-entry listing is bound by work per entry (the host's property calls and "
     "printing, which the tar listing shares, and the plug-in's manifest records) plus the "
     "signature pass over the whole archive, which the tar has not.")
emit("- Peak memory above the host's own is the handler's 1 MiB work buffer and its entry list; "
     "the hashing thread uses half of that buffer at a time and adds only its stack.")
emit("")

# Writer.
emit("## Writer")
emit("")
for s, what in (("big", "64 files of 16 MiB"), ("small", "20,000 files of 100 to 4,000 bytes")):
    w = medians(writer_work, s, s + "-php")
    smb = tree_mb(os.path.join(writer_data, s))
    emit("### `7z a -tPhar`, %.0f MB in %s" % (smb, what))
    emit("")
    rows = []
    r = within(w["phar"], w["limit"], 1.5)
    rows.append(("`7z a -tPhar`", speed(w["phar"], smb),
                 "reading the files with CRC-32 and SHA-256 and writing one file (`hash_limit pack`)",
                 speed(w["limit"], smb)) + r)
    r = faster(w["phar"], w["php"], 10)
    rows.append(("`7z a -tPhar`", speed(w["phar"], smb), "PHP's `Phar::buildFromDirectory`",
                 speed(w["php"], smb)) + r)
    ratio = w["phar"] / w["tar"]
    rows.append(("`7z a -tPhar`", speed(w["phar"], smb), "the host's own `7z a -ttar`",
                 speed(w["tar"], smb), "%.2fx" % ratio,
                 "<= 1.00x" if s == "small" else "(for information)",
                 ratio <= 1.0 if s == "small" else None))
    table(rows)

u = medians(writer_work, "update")
emit("### `7z u` adding one small file to a 1 GiB archive")
emit("")
table([("`7z u`", "%.3f s" % u["7z u one file"],
        "reading the old archive with SHA-256, a plain copy, reading the copy with SHA-256",
        "%.3f s" % u["limit"]) + within(u["7z u one file"], u["limit"], 1.25),
       ("`7z u`", "%.3f s" % u["7z u one file"], "a plain copy of the archive (`cp`)",
        "%.3f s" % u["copy of the archive"], "%.2fx" % (u["7z u one file"] / u["copy of the archive"]),
        "(for information)", None)])

for line in open(writer_log):
    g = re.search(r"peak memory writing a ([\d.]+) GiB archive: ([\d.]+) MiB; host's tar writer: "
                  r"([\d.]+) MiB; ([-\d.]+) MiB above", line)
    if g:
        emit("Peak memory writing a %s GiB archive: %s MiB, against %s MiB for the host's own tar "
             "writer: %s MiB above (target: under 40)." % g.groups())
        emit("")

emit("What bounds each figure:")
emit("")
emit("- Writing 1 GiB: every new entry of 1 MiB or more that the host can seek in is read "
     "once with CRC-32 and read again into the archive under SHA-256 (smaller ones are staged "
     "in a temporary stream and copied from there), so it reads the data twice where the limit "
     "reads it once; CRC-32 and SHA-256 over every byte, which the limit computes too, bound "
     "it. The tar writer hashes nothing. PHP writes the same bytes with the same hashes, so the "
     "speed-up over it cannot pass PHP's time over the limit's.")
emit("- Writing 20,000 small files is bound by the host opening and reading each file, as its "
     "tar writer does, and by SHA-256 over the whole archive, which the tar has not.")
emit("- `7z u` first opens the old archive, which checks its signature (a SHA-256 pass over "
     "all of it), then copies every kept entry byte for byte into the new archive under "
     "SHA-256: its limit is those two hash passes and one plain copy of the file. Kept "
     "entries are copied straight from the old archive in the final pass, never staged.")
emit("- Peak memory above the host's own is the work buffer and the memory blocks of the "
     "temporary streams before they spill to disk.")
emit("")

# Item streams: what GetStream of a large stored entry holds.
getstream_log = os.path.join(os.path.dirname(reader_log), "getstream.txt")
if os.path.exists(getstream_log):
    text = open(getstream_log).read()
    g = re.search(r"GetStream of a (\d+) MiB stored entry.*\n.*: ([\d.]+) before GetStream, "
                  r"([\d.]+) after reading, ([-\d.]+) above", text)
    if g:
        emit("## Item streams")
        emit("")
        emit("GetStream of a %s MiB stored entry, read to its end in 1 MiB reads "
             "(`benchmarks/run-getstream.sh`: a generated archive, opened through the plug-in by "
             "objects of the test host): peak resident memory %s MiB before GetStream, %s MiB "
             "after reading, %s MiB above (target: under 8). The stream reads the entry from the "
             "archive's stream as it is read, so what it holds does not grow with the entry."
             % g.groups())
        emit("")

big = medians(writer_work, "big", "big-php")
summary = ["## Every ratio of this run", "",
           "| Command | Plug-in | Limit (same run) | Ratio | Target | Met |", "|---|---|---|---|---|---|"]
def srow(command, ours, limit, what, target):
    r = ours / limit
    summary.append("| %s | %.3f s | %s %.3f s | %.2fx | <= %.2fx | %s |" % (
        command, ours, what, limit, r, target, "yes" if r <= target else "**no**"))
srow("`7z l` (open + verify)", m["7z l"], m["sha256"], "read + SHA-256", 1.10)
srow("`7z t`", m["7z t"], m["sha256+crc32"], "read + SHA-256 + CRC-32", 1.10)
srow("`7z x`", m["7z x"], m["limit"], "read + SHA-256 + CRC-32, unpack a tar", 1.15)
srow("`7z a -tPhar` (1 GiB)", big["phar"], big["limit"], "pack + CRC-32 + SHA-256", 1.5)
srow("`7z u` of one small file", u["7z u one file"], u["limit"],
     "read + SHA-256, copy, read + SHA-256", 1.25)
speedups = [(m["php l"] / m["7z l"], 5), (m["php t"] / m["7z t"], 5), (m["php x"] / m["7z x"], 4),
            (big["php"] / big["phar"], 10)]
summary.append("| against PHP (`new Phar`, verify + read all, `extractTo`, `buildFromDirectory`) | | | %s "
               "faster | >= %s | %s |" % (
                   ", ".join("%.1fx" % v for v, _ in speedups), ", ".join("%dx" % t for _, t in speedups),
                   ", ".join("yes" if v >= t else "**no**" for v, t in speedups)))
summary.append("")
lines[summary_at:summary_at] = summary

emit("## The benchmarks' own output")
emit("")
for title, log in (("Reader", reader_log), ("Writer", writer_log), ("Item streams", getstream_log)):
    if not os.path.exists(log):
        continue
    emit("%s:" % title)
    emit("")
    emit("```")
    lines.extend(l.rstrip("\n") for l in open(log))
    emit("```")
    emit("")

with open(out, "w") as f:
    f.write("\n".join(lines).rstrip("\n") + "\n")
print("wrote " + out)
PY
