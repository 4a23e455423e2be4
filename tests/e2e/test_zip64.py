"""Zip64 archives under Wine: the stub as a plain unzipper on archives made by the peers (Info-ZIP zip -fz,
Python's zipfile with Zip64 forced) and on a sparse archive whose entries lie beyond 4 GiB, and a
self-extracting file whose payload is a Zip64 archive. Every file comes out as the peers extract it, with
no box but the ones asked for, and exit code 0.

What takes minutes is in tests/large (scripts/test --large): self-extracting files of 3 GB and of 4 GiB - 1,
entries of more than 4 GiB, and 7zz's archive of more than 65,535 entries under Wine."""

import os
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import command_line  # noqa: E402

EN = harness.string_table("en")
INVALID_FILENAME = 6
IDOK = 1

PYTHON_ZIP64 = """
import io, os, sys, zipfile
zipfile.ZIP64_LIMIT = 0  # every offset beyond the limit: Zip64's
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def seekable(self): return False
    def write(self, b): return self.f.write(b)
with open(sys.argv[1], 'wb') as f:
    out = Unseekable(f) if len(sys.argv) > 2 else f
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        for folder, dirs, files in sorted(os.walk('.')):
            for d in sorted(dirs):
                z.write(os.path.join(folder, d)[2:])
            for name in sorted(files):
                path = os.path.join(folder, name)[2:]
                info = zipfile.ZipInfo.from_file(path)
                info.compress_type = zipfile.ZIP_STORED if name.endswith('.bin') else zipfile.ZIP_DEFLATED
                with open(path, 'rb') as src, z.open(info, 'w', force_zip64=True) as dst:
                    dst.write(src.read())
"""


def source_files():
    text = b"".join(b"line %d of the Zip64 test\r\n" % i for i in range(20000))
    return {
        "readme.txt": text,
        "empty.txt": b"",
        "sub/mid.bin": bytes((i * 7919 + (i >> 9)) & 0xFF for i in range(200000)),
        "sub/deeper/small.txt": b"small\r\n",
    }


def tree(folder):
    """{relative name with /: bytes, or None for a folder} of everything below a folder."""
    found = {}
    for root, dirs, names in os.walk(folder):
        for d in dirs:
            found[os.path.relpath(os.path.join(root, d), folder).replace(os.sep, "/")] = None
        for n in names:
            path = os.path.join(root, n)
            found[os.path.relpath(path, folder).replace(os.sep, "/")] = harness.read_file(path)
    return found


def has_zip64_locator(archive):
    data = harness.read_file(archive)
    end = data.rfind(b"PK\x05\x06")
    return end >= 20 and data[end - 20:end - 16] == b"PK\x06\x07"


# ---- a sparse archive with entries beyond 4 GiB ----

GAP = 0x110000000 + 12345  # the refused entry's data: 4.25 GiB of nothing


def zip64_extra(*values):
    return struct.pack("<HH", 1, 8 * len(values)) + b"".join(struct.pack("<Q", v) for v in values)


def local_header(name, method, crc, compressed, uncompressed):
    extra = zip64_extra(uncompressed, compressed)
    return (struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, method, 0x6000, 0x5021, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                        len(name), len(extra)) + name + extra)


def central_header(name, method, crc, compressed, uncompressed, offset):
    values, sizes, place = [], (compressed, uncompressed), offset
    big_sizes = max(sizes) >= 0xFFFFFFFF
    if big_sizes:
        values += [uncompressed, compressed]
    if offset >= 0xFFFFFFFF:
        values.append(offset)
        place = 0xFFFFFFFF
    extra = zip64_extra(*values) if values else b""
    return (struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, method, 0x6000, 0x5021, crc,
                        0xFFFFFFFF if big_sizes else compressed, 0xFFFFFFFF if big_sizes else uncompressed,
                        len(name), len(extra), 0, 0, 0, 0x20, place) + name + extra)


def write_sparse_archive(path, entries):
    """entries: (name, method, data, stored). A stored entry named 'skip;me.bin' with GAP bytes of a hole
    comes first; the others follow it beyond 4 GiB, then the central directory and the Zip64 records."""
    refused = b"skip;me.bin"
    head = local_header(refused, 0, 0, GAP, GAP)
    at = len(head) + GAP
    tail, central, offsets = b"", b"", []
    for name, method, data, stored in entries:
        offsets.append(at + len(tail))
        tail += local_header(name.encode(), method, zlib.crc32(data), len(stored), len(data)) + stored
    central += central_header(refused, 0, 0, GAP, GAP, 0)
    for (name, method, data, stored), offset in zip(entries, offsets):
        central += central_header(name.encode(), method, zlib.crc32(data), len(stored), len(data), offset)
    directory = at + len(tail)
    tail += central
    record = at + len(tail)
    count = len(entries) + 1
    tail += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(central), directory)
    tail += struct.pack("<IIQI", 0x07064B50, 0, record, 1)
    tail += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    with open(path, "wb") as f:
        f.write(head)
        f.seek(at)  # a hole: the file takes no room for the gap
        f.write(tail)


class Zip64(harness.Case):
    def unzip_with_stub(self, archive, dest, steps=None, total=120):
        cmdline = (command_line(harness.to_windows(harness.stub_path())) + " /h /o /n " +
                   command_line(harness.to_windows(archive), harness.to_windows(dest)))
        return harness.winauto(["run " + cmdline] + (steps or []) + ["wait-exit"], total=total)

    def make_source(self):
        src = self.tmp.file("src")
        for name, data in source_files().items():
            self.tmp.write(os.path.join("src", name), data)
        os.makedirs(os.path.join(src, "emptydir"))
        return src

    def test_peer_archives_as_unzipper(self):
        if not shutil.which("zip") or not shutil.which("unzip"):
            self.skipTest("zip or unzip missing")
        src = self.make_source()
        peers = {
            "zip -fz": ["zip", "-q", "-r", "-X", "-fz", "{out}", "."],
            "zipfile, Zip64 forced": [sys.executable, "-c", PYTHON_ZIP64, "{out}"],
            "zipfile, Zip64 forced, to a stream": [sys.executable, "-c", PYTHON_ZIP64, "{out}", "stream"],
        }
        for n, (label, command) in enumerate(peers.items()):
            with self.subTest(peer=label):
                archive = self.tmp.file(f"peer {n}.zip")
                subprocess.run([a.replace("{out}", archive) for a in command], cwd=src, check=True)
                self.assertTrue(has_zip64_locator(archive))
                theirs = self.tmp.file(f"unzip{n}")
                subprocess.run(["unzip", "-q", archive, "-d", theirs], check=True)
                dest = self.tmp.file(f"dest {n}")
                t = self.unzip_with_stub(archive, dest)
                self.assertExit(t, 0)
                self.assertEqual(t.message_boxes(), [], str(t))
                self.assertEqual(tree(dest), tree(theirs))
                for name, data in source_files().items():
                    self.assertEqual(harness.read_file(os.path.join(dest, name)), data, name)

    def test_entries_beyond_4_gib(self):
        deflater = zlib.compressobj(9, zlib.DEFLATED, -15)
        large = bytes((i * 131 + (i >> 7) * 17) & 0xFF for i in range(1700000))
        entries = [
            ("stored.txt", 0, b"stored beyond 4 GiB\r\n" * 3000, None),
            ("sub/inflated.bin", 8, large, deflater.compress(large) + deflater.flush()),
            ("last.txt", 0, b"end", None),
        ]
        entries = [(n, m, d, s if s is not None else d) for n, m, d, s in entries]
        archive = self.tmp.file("beyond 4 GiB.zip")
        write_sparse_archive(archive, entries)
        self.assertGreater(os.path.getsize(archive), 0x100000000)
        dest = self.tmp.file("dest")
        refusal = EN[INVALID_FILENAME].replace("%s", "skip;me.bin")
        t = self.unzip_with_stub(archive, dest, ["wait caption=VAZ-IDA", f"click {IDOK}"])
        self.assertExit(t, -1)  # the refused name is an entry lost, though the walk went on
        self.assertEqual([(b.caption, b.msgbox["icon"], b.text) for b in t.message_boxes()],
                         [("VAZ-IDA", "warning", refusal)], str(t))
        self.assertEqual(tree(dest), {"stored.txt": entries[0][2], "sub": None, "sub/inflated.bin": large,
                                      "last.txt": b"end"})

    def test_self_extracting_file_with_zip64_payload(self):
        src = self.make_source()
        archive = self.tmp.file("payload.zip")
        subprocess.run([sys.executable, "-c", PYTHON_ZIP64, archive], cwd=src, check=True)
        self.assertTrue(has_zip64_locator(archive))
        dest = self.tmp.file("dest")
        package = harness.make_sfx(self.tmp.file("package.exe"), archive, dest=harness.to_windows(dest),
                                   skip_dialog=True, overwrite=True, open_folder=False, crc=True,
                                   use_mksfx=True)
        t = harness.winauto(["run " + command_line(harness.to_windows(package)), "wait-exit"], total=120)
        self.assertExit(t, 0)
        self.assertEqual(t.message_boxes(), [], str(t))
        self.assertEqual(tree(dest), tree(src))


if __name__ == "__main__":
    harness.main()
