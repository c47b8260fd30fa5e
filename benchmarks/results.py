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
