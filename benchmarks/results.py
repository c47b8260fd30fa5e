"""Reading the benchmark scripts' results back; imported by their Python parts."""
import json
import os


def medians(work, *names):
    """Median seconds of every command in the hyperfine results WORK/NAME.json, by name."""
    found = {}
    for name in names:
        for r in json.load(open(os.path.join(work, name + ".json")))["results"]:
            found[r["command"]] = r["median"]
    return found


def tree_bytes(path):
    """The size of every file below a folder, in bytes."""
    total = 0
    for root, _, files in os.walk(path):
        total += sum(os.path.getsize(os.path.join(root, f)) for f in files)
    return total


def machine(load_start, load_end):
    """One line on the machine of the run: processors, model, the instructions the checksum
    and digest code can use, and the load averages at the start and the end."""
    info = open("/proc/cpuinfo").read()
    flags = info.split()
    cpu = next((l.split(":", 1)[1].strip() for l in info.splitlines()
                if l.startswith("model name")), "?")
    have = [f for f in ("sha_ni", "pclmulqdq", "vpclmulqdq", "avx512f") if f in flags]
    return "%d processors (%s; %s); load %s at the start, %s at the end" % (
        os.cpu_count(), cpu, " ".join(have) or "none of sha_ni/pclmulqdq/vpclmulqdq/avx512f",
        load_start, load_end)
