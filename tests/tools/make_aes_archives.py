#!/usr/bin/env python3
"""Makes the AES archives that the crypto tests read on Linux and under Wine: three files (random bytes,
text, and one shorter than a block) zipped by 7zz with AES-128, AES-192 and AES-256, each stored and
deflated, beside the original files. The tests skip when the folder is missing (no 7zz).

    make_aes_archives.py OUT_DIR"""

import os
import random
import shutil
import subprocess
import sys


def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    src = os.path.join(out, "src")
    os.makedirs(src)
    rng = random.Random(15)
    files = {
        "random.bin": bytes(rng.getrandbits(8) for _ in range(70001)),
        "text.txt": b"".join(b"line %d of the text\n" % (i % 89) for i in range(6000)),
        "short.txt": b"abc",
    }
    for name, data in files.items():
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    for bits in (128, 192, 256):
        for method in ("Copy", "Deflate"):
            zip_path = os.path.join(out, "aes%d-%s.zip" % (bits, method.lower()))
            subprocess.run(["7zz", "a", "-bd", "-tzip", "-mem=AES%d" % bits, "-pSECRET", "-mm=" + method,
                            zip_path] + sorted(files), cwd=src, check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(out, "done"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
