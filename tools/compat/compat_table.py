#!/usr/bin/env python3
"""Makes archives the way other tools write them (7zz, Info-ZIP zip, Python's zipfile, and records written
here from the ZIP application note), extracts each with unzip, 7zz, sfx-extract and the stub under Wine (a
quiet run with a log), and prints a Markdown table of what each did: exit code, what came out, and what it
said. docs/RELIABILITY.md keeps the table.

    tools/compat/compat_table.py [--keep DIR] [--no-wine]

Needs the host build's sfx-extract, the win32 build's sfx.exe and winauto (for the stub under Wine), zip,
unzip and 7zz. Archives are made in a temporary folder (or DIR) and are not kept in the repository."""

import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402

MTIME = 1600000001  # an odd second: no DOS time holds it
SFX_EXTRACT = os.path.join(ROOT, "build", "host", "tools", "sfx-extract")


def run(args, cwd=None, env=None):
    p = subprocess.run(args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def source(folder, files):
    os.makedirs(folder, exist_ok=True)
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (MTIME, MTIME))
    return folder


TEXT = b"".join(b"line %d of a compressible file\r\n" % (i % 37) for i in range(3000))
NAMES = {"Ölfässer.txt": b"oel", "你好.txt": b"nihao", "plain.txt": TEXT}


def unicode_path_field(raw, name):
    data = bytes([1]) + struct.pack("<I", zlib.crc32(raw)) + name.encode("utf-8")
    return struct.pack("<HH", 0x7075, len(data)) + data


def patched(path, changes):
    data = bytearray(open(path, "rb").read())
    changes(data)
    with open(path, "wb") as f:
        f.write(data)


def zipfile_archive(path, entries, standins=()):
    """entries: (ZipInfo or name, data); standins: (ASCII stand-in, raw bytes) replaced afterwards."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in entries:
            z.writestr(info, data)
    for standin, raw in standins:
        patched(path, lambda d, s=standin, r=raw: d.__setitem__(slice(None), d.replace(s, r)))


def info(name, extra=b"", date=(2020, 2, 29, 13, 37, 58)):
    i = zipfile.ZipInfo(name, date)
    i.extra = extra
    i.compress_type = zipfile.ZIP_DEFLATED
    return i


def end_record(data):
    return data.rfind(b"PK\x05\x06")


def make_archives(out):
    src = source(os.path.join(out, "src"), NAMES)
    utc = dict(os.environ, TZ="UTC0")
    made = []

    def peer(label, name, command):
        path = os.path.join(out, name)
        subprocess.run([a.replace("{out}", path) for a in command], cwd=src, env=utc, check=True,
                       stdout=subprocess.DEVNULL)
        made.append((label, path, True))

    def ours(label, name, build, timed=False):
        path = os.path.join(out, name)
        build(path)
        made.append((label, path, timed))

    if shutil.which("7zz"):
        peer("7zz, non-ASCII names, `-mcu=off` (NTFS times in the central header)", "7zz.zip",
             ["7zz", "a", "-tzip", "-mcu=off", "{out}", "."])
        for method in ("BZip2", "LZMA", "PPMd", "Deflate64"):
            peer(f"7zz `-mm={method}`", f"7zz-{method}.zip", ["7zz", "a", "-tzip", f"-mm={method}", "{out}", "."])
    if shutil.which("zip"):
        peer("Info-ZIP zip (extended timestamp)", "zip.zip", ["zip", "-q", "-r", "{out}", "."])
        noise = random.Random(24).randbytes(300000)
        split = source(os.path.join(out, "split-src"), {"noise.bin": noise})
        subprocess.run(["zip", "-q", "-s", "100k", os.path.join(out, "split.zip"), "noise.bin"], cwd=split,
                       env=utc, check=True)
        made.append(("Info-ZIP zip `-s 100k` of 300 kB (the last of 4 parts)", os.path.join(out, "split.zip"),
                     True))

    raw437, raw936 = "Ölfässer.txt".encode("cp437"), "你好.txt".encode("gbk")
    ours("Unicode path field beside names in code pages 437 and 936", "unicode-path.zip",
         lambda p: zipfile_archive(p, [(info("_" * 12, unicode_path_field(raw437, "Ölfässer.txt")), b"oel"),
                                       (info("@" * 8, unicode_path_field(raw936, "你好.txt")), b"nihao")],
                                   [(b"_" * 12, raw437), (b"@" * 8, raw936)]))
    ours("zipfile: names with a tab and a bell character", "control.zip",
         lambda p: zipfile_archive(p, [("tab\there.txt", b"t"), ("bell\x07.txt", b"b"), ("fine.txt", b"f")]))

    def mismatch(p):
        zipfile_archive(p, [("listed.txt", b"what the listing shows"), ("other.txt", b"o")])
        # The local header's name only: "hidden.exe" where the directory says "listed.txt".
        patched(p, lambda d: d.__setitem__(slice(30, 40), b"hidden.exe"))
    ours("zipfile: local name `hidden.exe`, central name `listed.txt`", "mismatch.zip", mismatch)
    ours("zipfile: DOS date 0 (the year the file got)", "date0.zip",
         lambda p: (zipfile_archive(p, [(info("date0.txt"), b"d")]),
                    patched(p, lambda d: [struct.pack_into("<HH", d, 10, 0, 0),
                                          struct.pack_into("<HH", d, d.find(b"PK\x01\x02") + 12, 0, 0)])),
         timed="year")

    def end_patch(p, at, fmt, *values):
        zipfile_archive(p, [("one.txt", b"1"), ("two.txt", b"2")])
        patched(p, lambda d: struct.pack_into(fmt, d, end_record(d) + at, *values))
    ours("zipfile: end record's directory offset past the end", "bad-offset.zip",
         lambda p: end_patch(p, 16, "<I", 0x7FFFFF00))
    ours("zipfile: end record names disk 1", "disk1.zip", lambda p: end_patch(p, 4, "<H", 1))

    def bad_locator(p):
        zipfile.ZIP64_LIMIT = 0
        try:
            with zipfile.ZipFile(p, "w") as z:
                with z.open("one.txt", "w", force_zip64=True) as f:
                    f.write(b"1")
        finally:
            zipfile.ZIP64_LIMIT = (1 << 31) - 1
        patched(p, lambda d: [d.__setitem__(d.rfind(b"PK\x06\x07") + 3, 8),
                              struct.pack_into("<I", d, end_record(d) + 16, 0xFFFFFFFF)])
    ours("zipfile: Zip64 locator with a wrong signature (end record holds -1)", "bad-locator.zip", bad_locator)

    def strong(p):
        zipfile_archive(p, [("strong.bin", b"x" * 40), ("plain.txt", b"p")])
        patched(p, lambda d: [struct.pack_into("<H", d, 6, 0x41),
                              struct.pack_into("<H", d, d.find(b"PK\x01\x02") + 8, 0x41)])
    ours("PKWARE strong encryption (flag bits 0 and 6)", "strong.zip", strong)
    ours("zipfile: a name of 32,767 bytes, then a short one", "long-name.zip",
         lambda p: zipfile_archive(p, [("n" * 32767, b"long"), ("after.txt", b"a")]))
    return made


def listing(folder):
    found = []
    for root, dirs, names in os.walk(folder):
        for n in names:
            found.append(os.path.relpath(os.path.join(root, n), folder))
    return sorted(found)


def short(text, room=90):
    text = " ".join(text.replace("\t", "\\t").replace("\x07", "\\a").split())
    return text if len(text) <= room else text[:24] + "…" + text[-(room - 25):]


def describe(code, folder, timed, said=""):
    files = listing(folder) if os.path.isdir(folder) else []
    shown = ", ".join(f"`{n if len(n) < 40 else n[:12] + '…'}`".replace("\t", "\\t").replace("\x07", "\\a")
                      for n in files) or "nothing"
    text = f"{code}: {shown}"
    if timed == "year" and files:
        text += "; " + time.strftime("%Y", time.gmtime(os.stat(os.path.join(folder, files[0])).st_mtime))
    elif timed and files:
        right = all(int(os.stat(os.path.join(folder, n)).st_mtime) == MTIME for n in files)
        text += "; times right" if right else "; times wrong"
    if said:
        text += f"; says \"{short(said)}\""
    return text


def said_by_unzip(output):
    for key in ("skipping", "unsupported compression", "error", "warning", "bad zipfile offset",
                "cannot find", "multi-part"):
        for line in output.splitlines():
            if key in line.lower():
                return line
    return ""


def said_by_7zz(output):
    for line in output.splitlines():
        if "ERROR" in line or "Unsupported" in line or "Headers Error" in line or "Can not open" in line:
            return line
    return ""


def stub_under_wine(archive, dest, log):
    cmdline = (harness.command_line(harness.to_windows(harness.stub_path())) + " /q /l:" +
               harness.command_line(harness.to_windows(log)) + " /h /o /n " +
               harness.command_line(harness.to_windows(archive), harness.to_windows(dest)))
    t = harness.winauto(["run " + cmdline, "wait-exit"], prefix="compat", total=120)
    code = t.exit_code
    lines = []
    if os.path.exists(log):
        for line in open(log, encoding="utf-8", errors="replace"):
            if " message " in line:
                lines.append(short(line.split(" message ", 1)[1].split(" -> ")[0].split('" "', 1)[-1].rstrip('"'), 60))
    code = -1 if code == 0xFFFFFFFF else code
    return code, "; ".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--keep")
    parser.add_argument("--no-wine", action="store_true")
    options = parser.parse_args()
    out = options.keep or tempfile.mkdtemp(prefix="sfx-compat-")
    os.makedirs(out, exist_ok=True)
    wine = not options.no_wine
    if wine:
        harness.private_display()
    rows = ["| archive | unzip | 7zz | sfx-extract | stub under Wine (`/q`, log) |", "|---|---|---|---|---|"]
    for n, (label, archive, timed) in enumerate(make_archives(out)):
        cells = []
        dest = os.path.join(out, f"unzip{n}")
        code, said = run(["unzip", "-o", archive, "-d", dest])
        cells.append(describe(code, dest, timed, said_by_unzip(said)))
        dest = os.path.join(out, f"7zz{n}")
        code, said = run(["7zz", "x", "-y", "-o" + dest, archive])
        cells.append(describe(code, dest, timed, said_by_7zz(said)))
        dest = os.path.join(out, f"sfx{n}")
        code, said = run([SFX_EXTRACT, archive, dest])
        boxes = "; ".join(short(m.split(": ", 1)[-1], 60) for m in said.split("MessageBox [")[1:])
        cells.append(describe(-1 if code == 255 else code, dest, timed, boxes))
        if wine:
            dest = os.path.join(out, f"stub{n}")
            code, boxes = stub_under_wine(archive, dest, os.path.join(out, f"stub{n}.log"))
            cells.append(describe(code, dest, timed, boxes))
        else:
            cells.append("")
        rows.append(f"| {label} | " + " | ".join(c.replace("|", "\\|").replace("\n", " ") for c in cells) + " |")
    print("\n".join(rows))
    if not options.keep:
        shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
