#!/usr/bin/env python3
"""The least any PHAR writer must do with a folder: read every file once while computing its
CRC-32 and, over everything written, SHA-256, and write the bytes to one output file. The
writer's figures are compared with this.

    limit.py FOLDER OUTPUT
"""
import hashlib
import os
import sys
import zlib

CHUNK = 1 << 20


def main() -> None:
    folder, output = sys.argv[1], sys.argv[2]
    signature = hashlib.sha256()
    buffer = bytearray(CHUNK)
    view = memoryview(buffer)
    with open(output, "wb", buffering=0) as out:
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                crc = 0
                with open(os.path.join(root, name), "rb", buffering=0) as f:
                    while True:
                        n = f.readinto(buffer)
                        if not n:
                            break
                        chunk = view[:n]
                        crc = zlib.crc32(chunk, crc)
                        signature.update(chunk)
                        out.write(chunk)
        out.write(signature.digest())


if __name__ == "__main__":
    main()
