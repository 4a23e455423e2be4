"""A publisher's self-extracting file under Wine: made by mksfx with the publisher's icon and version
information, it runs to exit 0; Windows reads the version texts and numbers with GetFileVersionInfoW and
VerQueryValueW and picks and draws the publisher's icon images from group icon 100; signed with
osslsigncode (a throwaway certificate made here) it verifies against that certificate, still runs and
still carries its version; and mksfx.exe under Wine makes the same file byte for byte."""

import os
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import command_line  # noqa: E402

# (size, bits, png): distinct sizes, so that every size has one image for the loader to pick.
IMAGES = [(16, 4, False), (20, 8, False), (24, 24, False), (32, 32, False), (48, 8, False), (64, 32, False),
          (256, 32, True)]

VERSION = {
    "CompanyName": "Rocket Skates Ltd.",
    "FileDescription": "Rocket Skates セットアップ",
    "FileVersion": "2.1.0.7",
    "ProductName": "Rocket Skates",
    "ProductVersion": "3.4 beta",
    "LegalCopyright": "© 2024 Rocket Skates Ltd.",
    "OriginalFilename": "skates-setup.exe",
}

UTF8 = {"LC_ALL": "C.UTF-8"}

PAYLOAD = {"readme.txt": b"Rocket Skates\r\n", "docs/manual.txt": b"Strap them on.\r\n" * 500}


# ---- icons made here (the pixels are computed again for the comparison) ----

def palette_colour(index, seed):
    return ((index * 53 + seed * 17) & 0xFF, (index * 97 + 40) & 0xFF, (index * 29 + 200) & 0xFF)


def pixel(size, bits, png, seed, x, y):
    """(red, green, blue) of a pixel."""
    if not png and bits <= 8:
        return palette_colour((x + 3 * y + seed) % (1 << bits), seed)
    return ((x * 255 // size + seed * 31) & 0xFF, (y * 255 // size) & 0xFF, (((x ^ y) * 7) + seed) & 0xFF)


def bitmap(size, bits, seed):
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0, 0, 0)
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in (palette_colour(i, seed) for i in range(1 << bits))) \
        if bits <= 8 else b""
    row_bytes = (size * bits + 31) // 32 * 4
    rows = []
    for y in reversed(range(size)):  # bottom-up
        row = bytearray(row_bytes)
        for x in range(size):
            if bits <= 8:
                index = (x + 3 * y + seed) % (1 << bits)
                if bits == 4:
                    row[x // 2] |= index << (0 if x % 2 else 4)
                else:
                    row[x] = index
            else:
                r, g, b = pixel(size, bits, False, seed, x, y)
                row[x * bits // 8:x * bits // 8 + 3] = bytes((b, g, r))
                if bits == 32:
                    row[x * 4 + 3] = 255
        rows.append(bytes(row))
    mask = bytes((size + 31) // 32 * 4 * size)  # every pixel opaque
    return header + palette + b"".join(rows) + mask


def png_image(size, seed):
    raw = b"".join(b"\0" + b"".join(bytes(pixel(size, 32, True, seed, x, y)) + b"\xff" for x in range(size))
                   for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icon_file(images):
    """The .ico bytes and each image's data."""
    datas = [png_image(size, seed) if png else bitmap(size, bits, seed)
             for seed, (size, bits, png) in enumerate(images, 1)]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (size, bits, png), data in zip(images, datas):
        directory += struct.pack("<BBBBHHII", size & 0xFF, size & 0xFF, (1 << bits) if bits < 8 else 0, 0, 1, bits,
                                 len(data), offset)
        offset += len(data)
    return directory + b"".join(datas), datas


def drawn_pixels(size, bits, png, seed):
    """The CRC-32 of the pixels as resource_probe reads them back: rows from the top, blue, green, red."""
    return zlib.crc32(b"".join(bytes(reversed(pixel(size, bits, png, seed, x, y)))
                               for y in range(size) for x in range(size)))


# ---- the class ----

class Publisher(harness.Case):
    def setUp(self):
        super().setUp()
        self.mksfx = harness.mksfx_path()
        self.assertIsNotNone(self.mksfx, "the host build's mksfx is needed")
        ico, self.image_data = icon_file(IMAGES)
        self.icon = self.tmp.write("skates.ico", ico)
        self.archive = harness.make_zip(self.tmp.file("payload.zip"), PAYLOAD)
        self.dest = self.tmp.file("dest")

    def options(self, icon, archive, out, dest):
        args = ["--stub", harness.stub_path(), "--icon", icon, "--dest", dest, "--no-dialog", "--overwrite",
                "--no-open", "-o", out]
        for key, value in VERSION.items():
            args += ["--version-info", f"{key}={value}"]
        return args + [archive]

    def build(self, name="skates-setup.exe"):
        out = self.tmp.file(name)
        result = subprocess.run([self.mksfx] + self.options(self.icon, self.archive, out,
                                                             harness.to_windows(self.dest)),
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return out

    def probe(self, *args):
        status, out, err = harness.wine([harness.win32_program("resource_probe.exe")] + list(args))
        self.assertEqual(status, 0, err)
        return out.splitlines()

    def assertVersion(self, path):
        lines = self.probe("version", harness.to_windows(path))
        self.assertEqual(lines[0], "fixed file=2.1.0.7 product=3.4.0.0", lines)
        strings = dict(line[len("string "):].split("=", 1) for line in lines[1:])
        for key, value in VERSION.items():
            self.assertEqual(strings.get(key), value, key)
        self.assertEqual(strings.get("InternalName"), "sfx", "a key not set keeps the stub's text")

    def assertRuns(self, path):
        shutil.rmtree(self.dest, ignore_errors=True)
        t = harness.winauto(["run " + command_line(harness.to_windows(path)), "wait-exit"])
        self.assertExit(t, 0)
        self.assertEqual([w for w in t.windows if w.msgbox is not None], [], str(t))
        for name, data in PAYLOAD.items():
            with open(os.path.join(self.dest, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_windows_reads_the_version_and_draws_the_icon_and_the_file_runs(self):
        out = self.build()
        self.assertVersion(out)
        lines = self.probe("icon", harness.to_windows(out), *[str(size) for size, _, _ in IMAGES])
        self.assertEqual(len(lines), len(IMAGES), lines)
        for seed, ((size, bits, png), data, line) in enumerate(zip(IMAGES, self.image_data, lines), 1):
            with self.subTest(size=size):
                fields = dict(f.split("=") for f in line.split()[2:])
                # The loader picks the publisher's image of that size, holding the icon file's bytes, and
                # draws the pixels the icon file has.
                self.assertEqual(int(fields["bytes"], 16), zlib.crc32(data), line)
                self.assertEqual(int(fields["pixels"], 16), drawn_pixels(size, bits, png, seed), line)
        self.assertRuns(out)

    def test_signed_file_verifies_runs_and_keeps_its_version(self):
        for tool in ("openssl", "osslsigncode"):
            self.assertIsNotNone(shutil.which(tool), f"{tool} is not installed (scripts/bootstrap installs it)")
        out = self.build("unsigned.exe")
        key, cert = self.tmp.file("key.pem"), self.tmp.file("cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=Rocket Skates Test Publisher",
                        "-addext", "extendedKeyUsage=codeSigning"], check=True, capture_output=True, timeout=60)
        signed = self.tmp.file("skates-setup.exe")
        sign = subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Rocket Skates",
                               "-h", "sha256", "-in", out, "-out", signed], capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(sign.returncode, 0, sign.stdout + sign.stderr)

        def verify(path, *options):
            r = subprocess.run(["osslsigncode", "verify", *options, path], capture_output=True, text=True,
                               timeout=60)
            return r.returncode, r.stdout + r.stderr

        status, text = verify(signed, "-CAfile", cert)
        self.assertEqual(status, 0, text)
        self.assertIn("Signature verification: ok", text)
        self.assertNotIn("Calculated PE checksum", text)
        # The check is real: without the certificate as its authority, or with one byte of the archive
        # changed, verification fails.
        status, text = verify(signed, "-CAfile", "/etc/ssl/certs/ca-certificates.crt")
        self.assertNotEqual(status, 0, text)
        tampered = self.tmp.file("tampered.exe")
        data = bytearray(harness.read_file(signed))
        data[data.find(b"PK\x03\x04") + 30] ^= 0x20  # the first entry's name
        with open(tampered, "wb") as f:
            f.write(data)
        status, text = verify(tampered, "-CAfile", cert)
        self.assertNotEqual(status, 0, text)

        self.assertVersion(signed)
        self.assertRuns(signed)

    def test_windows_builder_makes_the_same_file(self):
        builder = os.path.join(harness.WIN32_BUILD, "tools", "mksfx.exe")
        linux = self.build("linux.exe")
        windows = self.tmp.file("windows.exe")
        args = self.options(harness.to_windows(self.icon), harness.to_windows(self.archive),
                            harness.to_windows(windows), harness.to_windows(self.dest))
        args[1] = harness.to_windows(harness.stub_path())
        # The texts outside ASCII reach Wine's command line through a UTF-8 locale.
        status, _, err = harness.wine([builder] + args, timeout=120, env=UTF8)
        self.assertEqual(status, 0, err)
        self.assertEqual(harness.read_file(windows), harness.read_file(linux))
        status, info, err = harness.wine([builder, "--info", harness.to_windows(windows)], env=UTF8)
        self.assertEqual(status, 0, err)
        self.assertIn("program icon: 16x16 4-bit, 20x20 8-bit, 24x24 24-bit, 32x32 32-bit, 48x48 8-bit, "
                      "64x64 32-bit, 256x256 32-bit PNG", info.replace("\r\n", "\n"))
        self.assertIn('FileDescription: "Rocket Skates セットアップ"', info)


if __name__ == "__main__":
    harness.main()
