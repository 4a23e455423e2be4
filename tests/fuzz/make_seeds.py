#!/usr/bin/env python3
"""Makes the fuzz targets' seed corpora (tests/fuzz/corpus/<target>/) with the peers the fixtures come
from: Python's zipfile and zlib (also with Zip64 records forced), Info-ZIP zip (traditional encryption, data
descriptors, Zip64 records) and 7zz (AES, Deflate64). Each seed carries the option bytes its target reads first (see each *_fuzz.cpp). Run it
again to refresh the seeds; scripts/fuzz merges what raises coverage into the same folders."""
import hashlib
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
PASSWORD = "password"


def put(target, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    name = "seed-" + hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def have(tool):
    return shutil.which(tool) is not None


def local_entries(archive):
    """(header offset, data offset, method, flags, compressed size) of each local header."""
    out = []
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        for info in z.infolist():
            at = info.header_offset
            name_length, extra_length = struct.unpack_from("<HH", archive, at + 26)
            data = at + 30 + name_length + extra_length
            out.append((at, data, info.compress_type, info.flag_bits, info.compress_size, info.filename))
    return out


def python_zips():
    text = b"The quick brown fox jumps over the lazy dog. " * 20
    zips = []
    for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", method) as z:
            z.writestr("a.txt", text)
            z.writestr("folder/", b"")
            z.writestr("folder/b.bin", bytes(range(256)) * 2)
            info = zipfile.ZipInfo("s\u00fc\u00df/\u65e5\u672c.txt")
            info.external_attr = 0x21
            z.writestr(info, b"utf-8 name")
        zips.append(buffer.getvalue())
    return zips


def other_tool_zips():
    """Names and times as other tools write them: the Unicode path field beside a name in code page 437,
    the extended timestamp and the NTFS times, a name with a control character, and an entry of a method
    without a decoder here (bzip2)."""
    raw = "\u00d6lf\u00e4sser.txt".encode("cp437")
    unicode_path = bytes([1]) + struct.pack("<I", zlib.crc32(raw)) + "\u00d6lf\u00e4sser.txt".encode("utf-8")
    extra = (struct.pack("<HH", 0x7075, len(unicode_path)) + unicode_path +
             struct.pack("<HHBI", 0x5455, 5, 1, 1600000001) +
             struct.pack("<HHIHH", 0x000A, 32, 0, 1, 24) + struct.pack("<QQQ", 132000000000000000, 0, 0))
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo("_" * len(raw), (2020, 2, 29, 13, 37, 58))
        info.extra = extra
        z.writestr(info, b"named by the field")
        z.writestr(zipfile.ZipInfo("tab\there.txt", (2020, 2, 29, 13, 37, 58)), b"control character")
        z.writestr(zipfile.ZipInfo("packed.bin", (2020, 2, 29, 13, 37, 58)), b"bzip2 " * 40,
                   compress_type=zipfile.ZIP_BZIP2)
    return {"other-tools": buffer.getvalue().replace(b"_" * len(raw), raw)}


def tool_zips(work):
    zips = {}
    src = os.path.join(work, "src")
    os.makedirs(os.path.join(src, "sub"))
    with open(os.path.join(src, "one.txt"), "wb") as f:
        f.write(b"one two three four five six seven eight nine ten\n" * 30)
    with open(os.path.join(src, "sub", "two.bin"), "wb") as f:
        f.write(bytes((i * 7) & 0xFF for i in range(3000)))
    if have("zip"):
        out = os.path.join(work, "trad.zip")
        subprocess.run(["zip", "-q", "-r", "-P", PASSWORD, out, "."], cwd=src, check=True)
        zips["traditional"] = open(out, "rb").read()
        # Written to a pipe: data descriptors, sizes in the central directory only.
        piped = subprocess.run(["zip", "-q", "-", "one.txt"], cwd=src, check=True, capture_output=True)
        zips["descriptor"] = piped.stdout
    if have("7zz"):
        for label, options in (("aes256", ["-mem=AES256", "-p" + PASSWORD]),
                               ("aes128", ["-mem=AES128", "-p" + PASSWORD, "-mm=Copy"]),
                               ("deflate64", ["-mm=Deflate64"])):
            out = os.path.join(work, label + ".zip")
            subprocess.run(["7zz", "a", "-tzip", "-bd", "-bso0", out, "."] + options, cwd=src, check=True)
            zips[label] = open(out, "rb").read()
    return zips


def zip64_zips(work):
    """Archives with Zip64 end records, locators and extra fields: Python's zipfile with every offset
    beyond its limit (written to a file, and to a stream, which gives data descriptors with 64-bit sizes),
    and Info-ZIP's zip -fz."""
    zips = {}
    files = {"a.txt": b"zip64 " * 200, "sub/b.bin": bytes(range(256)) * 3, "c.txt": b"c"}

    class Unseekable(io.RawIOBase):
        def __init__(self, f):
            self.f = f

        def writable(self):
            return True

        def seekable(self):
            return False

        def write(self, b):
            return self.f.write(b)

    limit = zipfile.ZIP64_LIMIT
    zipfile.ZIP64_LIMIT = 0
    try:
        for label, stream in (("zip64-python", False), ("zip64-python-stream", True)):
            buffer = io.BytesIO()
            with zipfile.ZipFile(Unseekable(buffer) if stream else buffer, "w", zipfile.ZIP_DEFLATED) as z:
                for name, data in files.items():
                    info = zipfile.ZipInfo(name, (2020, 2, 29, 13, 37, 58))
                    info.compress_type = zipfile.ZIP_STORED if name.endswith(".bin") else zipfile.ZIP_DEFLATED
                    with z.open(info, "w", force_zip64=True) as out:
                        out.write(data)
            zips[label] = buffer.getvalue()
    finally:
        zipfile.ZIP64_LIMIT = limit
    if have("zip"):
        src = os.path.join(work, "src64")
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        out = os.path.join(work, "fz.zip")
        subprocess.run(["zip", "-q", "-r", "-X", "-fz", out, "."], cwd=src, check=True)
        zips["zip64-fz"] = open(out, "rb").read()
    return zips


def settings_block(destination="", setup="", question="", caption="", kind=b"3", flags=(0, 1, 0, 1), crc=0):
    def text(value, units):
        raw = value.encode("utf-16-le")[: 2 * (units - 1)]
        return raw + b"\0" * (2 * units - len(raw))
    block = b"TAVREN" + kind + b"U" + text(destination, 260) + text(setup, 128)
    block += struct.pack("<5I", *flags, crc) + text(caption, 32) + text(question, 64)
    assert len(block) == 996
    return block


def main():
    if os.path.isdir(CORPUS):
        for target in os.listdir(CORPUS):
            for name in os.listdir(os.path.join(CORPUS, target)):
                if name.startswith("seed-"):
                    os.remove(os.path.join(CORPUS, target, name))
    with tempfile.TemporaryDirectory() as work:
        zips = dict(("python%d" % i, z) for i, z in enumerate(python_zips()))
        zips.update(tool_zips(work))
        zips.update(other_tool_zips())
        zip64 = zip64_zips(work)

    # Whole archives, with a few option bytes each (answers, code page, second run).
    for i, (label, z) in enumerate(sorted(zips.items())):
        put("archive", bytes([0x00]) + z)
        put("archive", bytes([0x80 | (i % 8)]) + z)
        put("mksfx", bytes([0x02]) + z)
    put("archive", bytes([0x21]) + zips["python1"])
    put("archive", bytes([0x48]) + zips["python0"])
    for i, (label, z) in enumerate(sorted(zip64.items())):
        put("archive", bytes([0x00]) + z)
        put("archive", bytes([0x83 | (i % 4)]) + z)
        put("mksfx", bytes([0x02]) + z)

    # Whole self-extracting files: settings block and archive.
    for opts, block in ((0x04, settings_block()),
                        (0x05, settings_block(setup="setup.exe", question="Install?", caption="Q")),
                        (0x06, settings_block(kind=b"6", setup="x.msi", flags=(1, 0, 1, 1))),
                        (0x84, settings_block(flags=(1, 1, 0, 0)))):
        put("sfx", bytes([opts]) + block + zips["python1"])
    put("sfx", bytes([0x84]) + settings_block() + zips.get("aes256", zips["python0"]))
    put("sfx", bytes([0x04]) + settings_block() + zip64["zip64-python"])
    for block in (settings_block("%ProgramFiles%\\Tool", "setup.exe /q", "Go?", "Cap"),
                  settings_block("%temp%", "", "", "", b"6", (1, 0, 1, 1), 0x12345678),
                  settings_block("%Desktop%\\x", "a" * 127), settings_block("\U0001F600" * 130)):
        put("settings", block)

    # Raw streams for the decoders.
    text = b"Deflate streams of several kinds: " + bytes(range(256)) + b"abcabcabcabc" * 50
    for level in (0, 1, 9):
        c = zlib.compressobj(level, zlib.DEFLATED, -15)
        stream = c.compress(text) + c.flush()
        put("inflate", bytes([0]) + stream)
    c = zlib.compressobj(9, zlib.DEFLATED, -15, 9, zlib.Z_FIXED)
    put("inflate", bytes([2]) + c.compress(text) + c.flush())
    if "deflate64" in zips:
        for at, data, method, flags, size, name in local_entries(zips["deflate64"]):
            if method == 9 and size:
                put("inflate", bytes([1]) + zips["deflate64"][data:data + size])
                put("inflate", bytes([3]) + zips["deflate64"][data:data + size])
    for label in ("aes256", "aes128"):
        if label in zips:
            for at, data, method, flags, size, name in local_entries(zips[label]):
                if flags & 1 and size:
                    strength = 3 if label == "aes256" else 1
                    put("aes", bytes([strength, 0, 0]) + zips[label][data:data + size])
                    put("aes", bytes([strength, 1, 0]) + zips[label][data:data + size])
    # The legacy decoders start from short streams; the fuzzer grows them.
    for seed in (b"\x00" * 8, b"\x41\x42\x43\x44\x45\x46\x47\x48" * 4, bytes(range(64))):
        put("unshrink", b"\x00\x02\x00" + b"\x00" + seed)
        for factor in range(4):
            put("unreduce", b"\x00\x02\x00" + bytes([factor]) + seed)
        for explode_flags in range(4):
            put("explode", b"\x00\x02\x00" + bytes([explode_flags]) + seed)

    for line in ('"C:\\sfx.exe" /o /h "C:\\in\\a.zip" "D:\\out"', "sfx.exe /e:setup.exe a.zip",
                 'x /e:"set up.exe" /d /n "a b.zip"', "x C:/dir/a.zip", "x /x a.zip"):
        put("command_line", line.encode("utf-16-le"))

    pe = bytearray(0x800)
    pe[0:2] = b"MZ"
    struct.pack_into("<I", pe, 0x3C, 0x80)
    pe[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<HH", pe, 0x84, 0x14C, 2)
    struct.pack_into("<HH", pe, 0x94, 224, 0x102)
    struct.pack_into("<H", pe, 0x98, 0x10B)
    for i, (name, pointer, size) in enumerate(((b".text", 0x200, 0x400), (b".rsrc", 0x600, 0x200))):
        at = 0x80 + 248 + 40 * i
        pe[at:at + len(name)] = name
        struct.pack_into("<II", pe, at + 16, size, pointer)
    put("mksfx", bytes([1]) + bytes(pe))
    return 0


if __name__ == "__main__":
    sys.exit(main())
