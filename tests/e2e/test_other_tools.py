"""Archives as other tools write them, through the stub as a plain unzipper under Wine: names in a DOS code
page beside the Unicode path field, times from Info-ZIP's extended timestamp and 7zz's NTFS field in two time
zones, and the messages for a method without a decoder and for PKWARE's strong encryption, in English and
Japanese, each naming the entry while the walk goes on and the run fails."""

import os
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import command_line  # noqa: E402

IDOK = 1
UNSUPPORTED_METHOD = 15
UNSUPPORTED_ENCRYPTION = 16
STRINGS = {"en": harness.string_table("en"), "ja": harness.string_table("ja")}
MTIME = 1600000001  # an odd second: no DOS time holds it


def printf(form, *values):
    """wsprintfW's %s and %d, in order."""
    out, values = "", list(values)
    i = 0
    while i < len(form):
        if form[i] == "%" and form[i + 1] in "sd":
            out += str(values.pop(0))
            i += 2
        else:
            out += form[i]
            i += 1
    return out


def unicode_path_field(raw, name):
    data = bytes([1]) + struct.pack("<I", zlib.crc32(raw)) + name.encode("utf-8")
    return struct.pack("<HH", 0x7075, len(data)) + data


def write_raw_names(path, entries):
    """A zip of (raw name bytes, unicode name, data): each name stored as its raw bytes, without the UTF-8
    flag, with the Unicode path field in the local and the central header. zipfile writes ASCII stand-ins
    of the same length, replaced afterwards."""
    standins = []
    with zipfile.ZipFile(path, "w") as z:
        for n, (raw, name, data) in enumerate(entries):
            standin = (b"%d" % n).rjust(len(raw), b"_")
            standins.append((standin, raw))
            info = zipfile.ZipInfo(standin.decode("ascii"), (2020, 2, 29, 13, 37, 58))
            info.extra = unicode_path_field(raw, name)
            z.writestr(info, data)
    archive = harness.read_file(path)
    for standin, raw in standins:
        archive = archive.replace(standin, raw)
    with open(path, "wb") as f:
        f.write(archive)


def set_flags(path, name, flags):
    """Sets the general-purpose flags of the named entry in its local and central header."""
    data = bytearray(harness.read_file(path))
    raw = name.encode("ascii")
    for signature, flag_at, name_at in ((b"PK\x03\x04", 6, 30), (b"PK\x01\x02", 8, 46)):
        at = data.find(signature)
        while at >= 0:
            if data[at + name_at:at + name_at + len(raw)] == raw:
                struct.pack_into("<H", data, at + flag_at, flags)
            at = data.find(signature, at + 4)
    with open(path, "wb") as f:
        f.write(data)


class OtherTools(harness.Case):
    def unzip(self, archive, dest, steps=(), prefix=None, env=None):
        cmdline = (command_line(harness.to_windows(harness.stub_path())) + " /h /o /n " +
                   command_line(harness.to_windows(archive), harness.to_windows(dest)))
        return harness.winauto(["run " + cmdline] + list(steps) + ["wait-exit"], prefix=prefix, env=env,
                               total=120)

    def test_unicode_path_field_names_in_both_code_pages(self):
        archive = self.tmp.file("names.zip")
        write_raw_names(archive, [("Ölfässer.txt".encode("cp437"), "Ölfässer.txt", b"oel"),
                                  ("你好.txt".encode("gbk"), "你好.txt", b"nihao")])
        for prefix in ("en", "ja"):
            with self.subTest(prefix=prefix):
                dest = self.tmp.file("names-" + prefix)
                t = self.unzip(archive, dest, prefix=prefix)
                self.assertExit(t, 0)
                self.assertEqual(t.message_boxes(), [], str(t))
                self.assertEqual(sorted(os.listdir(dest)), sorted(["Ölfässer.txt", "你好.txt"]))

    def test_times_of_info_zip_and_7zz_in_two_time_zones(self):
        if not shutil.which("zip") or not shutil.which("7zz"):
            self.skipTest("zip or 7zz missing")
        src = self.tmp.file("src")
        self.tmp.write("src/timed.txt", b"timed")
        os.utime(os.path.join(src, "timed.txt"), (MTIME, MTIME))
        env = dict(os.environ, TZ="UTC0")
        subprocess.run(["zip", "-q", self.tmp.file("zip.zip"), "timed.txt"], cwd=src, env=env, check=True)
        subprocess.run(["7zz", "a", "-tzip", self.tmp.file("7zz.zip"), "timed.txt"], cwd=src, env=env,
                       check=True, stdout=subprocess.DEVNULL)
        for zone in ("JST-9", "EST5EDT"):
            for archive in ("zip.zip", "7zz.zip"):
                with self.subTest(zone=zone, archive=archive):
                    dest = self.tmp.file(zone + "-" + archive)
                    t = self.unzip(self.tmp.file(archive), dest, env={"TZ": zone})
                    self.assertExit(t, 0)
                    self.assertEqual(int(os.stat(os.path.join(dest, "timed.txt")).st_mtime), MTIME)

    def test_unsupported_method_and_encryption_named_in_both_languages(self):
        archive = self.tmp.file("unsupported.zip")
        text = b"".join(b"line %d of a compressible file\r\n" % (i % 37) for i in range(3000))
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("first.txt", b"first")
            z.writestr(zipfile.ZipInfo("packed.bin"), text, compress_type=zipfile.ZIP_BZIP2)
            z.writestr("strong.bin", b"not really strongly encrypted")
            z.writestr("last.txt", b"last")
        set_flags(archive, "strong.bin", 0x41)
        for prefix in ("en", "ja"):
            with self.subTest(prefix=prefix):
                strings = STRINGS[prefix]
                dest = self.tmp.file("dest-" + prefix)
                t = self.unzip(archive, dest, ["wait caption=VAZ-IDA", f"click {IDOK}"] * 2, prefix=prefix)
                self.assertExit(t, -1)
                self.assertEqual([(b.caption, b.msgbox["icon"], b.text) for b in t.message_boxes()],
                                 [("VAZ-IDA", "error", printf(strings[UNSUPPORTED_METHOD], "packed.bin", 12,
                                                              " (bzip2)")),
                                  ("VAZ-IDA", "error", printf(strings[UNSUPPORTED_ENCRYPTION], "strong.bin"))],
                                 str(t))
                self.assertEqual(sorted(os.listdir(dest)), ["first.txt", "last.txt"])


if __name__ == "__main__":
    harness.main()
