"""Self-extracting files and archives of several gigabytes, under Wine and through the Linux engine
(sfx-extract). They take minutes and up to about 16 GB of disk, so they stay out of the default run:
scripts/test --large runs them. Data is made here (a keyed AES-CTR stream over zeros from openssl, or zeros
in sparse files) and every file is deleted as soon as it has been checked.

- A self-extracting file of about 3.3 GB made by mksfx from Info-ZIP's archive (no Zip64 records): a stored
  entry that crosses the 2 GiB and 3 GiB offsets, a deflated one behind it, and the archive check over all
  of it.
- Zip64 archives with one entry of 4 GiB + 1 MiB of zeros, stored, deflated and Deflate64, through the stub
  as a plain unzipper and through sfx-extract.
- mksfx at Windows' limit: a self-extracting file of exactly 4 GiB - 1 bytes, extracted by sfx-extract, and
  one of 4 GiB - 512 bytes (the most Wine 8.0 starts) under Wine.
- 7zz's archive of 65,600 entries through the stub as a plain unzipper under Wine.

Environment as for tests/e2e (SFX_WIN32_BUILD, SFX_HOST_BUILD, SFX_WINE_PREFIX)."""

import hashlib
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
from harness import command_line  # noqa: E402

GIB = 1 << 30
KEY, IV = "000102030405060708090a0b0c0d0e0f", "f0e0d0c0b0a090807060504030201000"
IDOK = 1


def keyed_stream(path, size):
    """Writes `size` bytes of AES-128-CTR keystream (a fixed key over zeros) and returns their SHA-256."""
    command = (f"openssl enc -aes-128-ctr -K {KEY} -iv {IV} -nosalt -in /dev/zero 2>/dev/null | "
               f"head -c {size} | tee '{path}' | sha256sum")
    out = subprocess.run(["bash", "-o", "pipefail", "-c", command], capture_output=True, text=True)
    digest = out.stdout.split()[0] if out.stdout else ""
    if os.path.getsize(path) != size or len(digest) != 64:
        raise RuntimeError(f"could not make {size} bytes of test data: {out.stderr}")
    return digest


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 24)
            if not block:
                return h.hexdigest()
            h.update(block)


def all_zeros(path, size):
    """Whether the file holds exactly `size` zero bytes."""
    if os.path.getsize(path) != size:
        return False
    return subprocess.run(["cmp", "-s", "-n", str(size), path, "/dev/zero"]).returncode == 0


def sfx_extract(archive, dest):
    tool = os.path.join(harness.HOST_BUILD, "tools", "sfx-extract")
    result = subprocess.run([tool, archive, dest], capture_output=True, text=True, timeout=3600)
    return result.returncode, result.stdout + result.stderr


def zeros_crc(size):
    crc, block = 0, bytes(1 << 24)
    while size:
        n = min(size, len(block))
        crc = zlib.crc32(block[:n] if n < len(block) else block, crc)
        size -= n
    return crc


def write_stored_zeros_zip64(path, name, size, crc):
    """A Zip64 archive with one stored entry of `size` zero bytes, written sparse (the data is a hole)."""
    name = name.encode()
    extra = struct.pack("<HHQQ", 1, 16, size, size)
    local = (struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0x6000, 0x5021, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                         len(name), len(extra)) + name + extra)
    central_extra = struct.pack("<HHQQ", 1, 16, size, size)
    central = (struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0x6000, 0x5021, crc, 0xFFFFFFFF,
                           0xFFFFFFFF, len(name), len(central_extra), 0, 0, 0, 0x20, 0) + name + central_extra)
    directory = len(local) + size
    record = directory + len(central)
    tail = (central + struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, len(central), directory) +
            struct.pack("<IIQI", 0x07064B50, 0, record, 1) +
            struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))
    with open(path, "wb") as f:
        f.write(local)
        f.seek(directory)
        f.write(tail)


class Large(harness.Case):
    def setUp(self):
        super().setUp()
        free = shutil.disk_usage(self.tmp.path).free
        if free < 16 * GIB:
            self.skipTest(f"{free / GIB:.1f} GiB free where {self.tmp.path} is; these tests need 16")
        self.started = time.time()

    def tearDown(self):
        print(f"\n  {self.id().split('.')[-1]}: {time.time() - self.started:.0f} s", file=sys.stderr)

    def run_stub(self, cmdline, steps=(), total=3600):
        return harness.winauto(["timeout 3600", "run " + cmdline] + list(steps) + ["wait-exit"],
                               total=total)

    def unzip_with_stub(self, archive, dest, steps=()):
        return self.run_stub(command_line(harness.to_windows(harness.stub_path())) + " /h /o /n " +
                             command_line(harness.to_windows(archive), harness.to_windows(dest)), steps)

    def test_3gb_self_extracting_file(self):
        src = self.tmp.file("src")
        os.makedirs(src)
        size = 3300000000  # from behind the stub across 2 GiB and 3 GiB
        digest = keyed_stream(os.path.join(src, "big.bin"), size)
        tail = b"".join(b"line %d behind the big entry\r\n" % i for i in range(100000))
        self.tmp.write("src/tail.txt", tail)
        archive = self.tmp.file("payload.zip")
        # -n .bin: the big file stored, the text deflated, in this order.
        subprocess.run(["zip", "-q", "-X", "-n", ".bin", archive, "big.bin", "tail.txt"], cwd=src, check=True)
        shutil.rmtree(src)
        with open(archive, "rb") as f:
            f.seek(-22, os.SEEK_END)
            end = f.read(22)
        self.assertEqual(end[:4], b"PK\x05\x06")
        self.assertGreater(struct.unpack_from("<I", end, 16)[0], 3 * GIB, "the directory lies beyond 3 GiB")
        dest = self.tmp.file("dest")
        package = harness.make_sfx(self.tmp.file("package.exe"), archive, dest=harness.to_windows(dest),
                                   skip_dialog=True, overwrite=True, open_folder=False, crc=True,
                                   use_mksfx=True, timeout=1800)
        os.remove(archive)
        self.assertLess(os.path.getsize(package), 4 * GIB)

        t = self.run_stub(command_line(harness.to_windows(package)))
        self.assertExit(t, 0)
        self.assertEqual(t.message_boxes(), [], str(t))
        self.assertEqual(os.path.getsize(os.path.join(dest, "big.bin")), size)
        self.assertEqual(sha256(os.path.join(dest, "big.bin")), digest)
        self.assertEqual(harness.read_file(os.path.join(dest, "tail.txt")), tail)
        shutil.rmtree(dest)

        status, printed = sfx_extract(package, dest)
        self.assertEqual((status, printed), (0, ""))
        self.assertEqual(sha256(os.path.join(dest, "big.bin")), digest)
        self.assertEqual(harness.read_file(os.path.join(dest, "tail.txt")), tail)

    def test_entries_over_4_gib_of_zeros(self):
        size = 4 * GIB + (1 << 20)
        crc = zeros_crc(size)
        zeros = self.tmp.file("zeros")
        os.makedirs(zeros)
        with open(os.path.join(zeros, "zeros.bin"), "wb") as f:
            f.truncate(size)
        archives = {"stored": self.tmp.file("stored.zip")}
        write_stored_zeros_zip64(archives["stored"], "zeros.bin", size, crc)
        if shutil.which("7zz"):
            for method in ("Deflate", "Deflate64"):
                archives[method] = self.tmp.file(method + ".zip")
                subprocess.run(["7zz", "a", "-tzip", f"-mm={method}", "-mx=1", "-bso0", "-bsp0", archives[method],
                                "zeros.bin"], cwd=zeros, check=True)
        shutil.rmtree(zeros)
        for method, archive in archives.items():
            with self.subTest(method=method):
                dest = self.tmp.file("dest-" + method)
                t = self.unzip_with_stub(archive, dest)
                self.assertExit(t, 0)
                self.assertEqual(t.message_boxes(), [], str(t))
                self.assertTrue(all_zeros(os.path.join(dest, "zeros.bin"), size))
                shutil.rmtree(dest)
                status, printed = sfx_extract(archive, dest)
                self.assertEqual((status, printed), (0, ""))
                self.assertTrue(all_zeros(os.path.join(dest, "zeros.bin"), size))
                shutil.rmtree(dest)
        if "Deflate" not in archives:
            self.skipTest("7zz missing: the deflated entries were not made")

    def package_of_size(self, total, name="limit.bin"):
        """A self-extracting file made by mksfx of exactly `total` bytes: one stored entry of zeros (its
        archive written sparse), extracted into dest/ without a question."""
        stub = os.path.getsize(harness.stub_path())
        overhead = 30 + len(name) + 46 + len(name) + 22
        size = total - stub - harness.SETTINGS_BLOCK_SIZE - overhead
        crc = zeros_crc(size)
        archive = self.tmp.file("limit.zip")
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0x6000, 0x5021, crc, size, size, len(name), 0)
        central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 10, 10, 0, 0, 0x6000, 0x5021, crc, size, size,
                              len(name), 0, 0, 0, 0, 0x20, 0)
        directory = len(local) + len(name) + size
        with open(archive, "wb") as f:
            f.write(local + name.encode())
            f.seek(directory)
            f.write(central + name.encode() +
                    struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central) + len(name), directory, 0))
        package = harness.make_sfx(self.tmp.file("limit.exe"), archive, dest=harness.to_windows(self.tmp.file("dest")),
                                   skip_dialog=True, overwrite=True, open_folder=False, use_mksfx=True,
                                   timeout=1800)
        os.remove(archive)
        self.assertEqual(os.path.getsize(package), total)
        return package, size

    def test_mksfx_at_the_4_gib_limit(self):
        # Windows starts executables up to 4 GiB - 1 bytes: mksfx builds up to there, and the stub's engine
        # reads the whole file (sfx-extract; the program's own file on Linux).
        dest, name = self.tmp.file("dest"), "limit.bin"
        package, size = self.package_of_size(0xFFFFFFFF, name)
        status, printed = sfx_extract(package, dest)
        self.assertEqual((status, printed), (0, ""))
        self.assertTrue(all_zeros(os.path.join(dest, name), size))
        shutil.rmtree(dest)
        os.remove(package)

        # Wine 8.0 starts no executable above 4 GiB - 512 bytes (CreateProcessW fails with 193, a bad
        # format): under Wine the largest file it starts.
        package, size = self.package_of_size(0xFFFFFE00, name)
        t = self.run_stub(command_line(harness.to_windows(package)))
        self.assertExit(t, 0)
        self.assertEqual(t.message_boxes(), [], str(t))
        self.assertTrue(all_zeros(os.path.join(dest, name), size))

    def test_more_than_65535_entries_under_wine(self):
        if not shutil.which("7zz"):
            self.skipTest("7zz missing")
        src = self.tmp.file("many")
        expected = {}
        for f in range(41):
            os.makedirs(os.path.join(src, "d%02d" % f))
            for i in range(1600):
                name = "d%02d/f%04d.txt" % (f, i)
                expected[name] = b"%d.%d" % (f, i)
                with open(os.path.join(src, name), "wb") as out:
                    out.write(expected[name])
        archive = self.tmp.file("many.zip")
        subprocess.run(["7zz", "a", "-tzip", "-mx=1", "-bso0", "-bsp0", archive, "."], cwd=src, check=True)
        with open(archive, "rb") as f:
            f.seek(-42, os.SEEK_END)
            self.assertEqual(f.read(4), b"PK\x06\x07", "7zz wrote Zip64 end records")
        shutil.rmtree(src)
        dest = self.tmp.file("dest")
        t = self.unzip_with_stub(archive, dest)
        self.assertExit(t, 0)
        self.assertEqual(t.message_boxes(), [], str(t))
        found = {}
        for root, _, names in os.walk(dest):
            for n in names:
                path = os.path.join(root, n)
                found[os.path.relpath(path, dest)] = harness.read_file(path)
        self.assertEqual(found, expected)


if __name__ == "__main__":
    harness.main()
