"""The archive check under Wine: self-extracting files made by mksfx --crc, sound, with one byte changed in
the payload archive, in the stub image or in the settings block, in English and Japanese; dialog 103 with
its bar while a large archive is read; and files signed with osslsigncode after they were built."""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import command_line, quote  # noqa: E402
from test_driver import IDOK, PAYLOAD, DriverCase  # noqa: E402

EN = harness.string_table("en")
JA = harness.string_table("ja")
CRC_CHECK_ERROR = 8
CRC_DIALOG_TEXT = "CRC checking..."
CRC_BAR = 1004


def flip(path, offset):
    with open(path, "r+b") as f:
        f.seek(offset)
        byte = f.read(1)
        f.seek(offset)
        f.write(bytes([byte[0] ^ 0x01]))


def sign(path, tmp):
    """Signs a file in place with osslsigncode and a throw-away certificate made by openssl."""
    key, cert = os.path.join(tmp, "key.pem"), os.path.join(tmp, "cert.pem")
    if not os.path.exists(key):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-days", "2", "-subj", "/CN=vazsfx test publisher"], check=True,
                       capture_output=True, timeout=120)
    signed = path + ".signed"
    subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "vazsfx test", "-in", path,
                    "-out", signed], check=True, capture_output=True, timeout=120)
    os.replace(signed, path)


class ArchiveCheck(DriverCase):
    def crc_package(self, name="package.exe", **options):
        dest = self.tmp.file(name + ".out")
        options.setdefault("skip_dialog", True)
        options.setdefault("overwrite", True)
        package = self.make_package(name=name, dest=harness.to_windows(dest), crc=True, **options)
        return package, dest

    def assertCrcMessage(self, t, text=EN[CRC_CHECK_ERROR]):
        boxes = [(b.caption, b.msgbox["icon"], b.msgbox["buttons"], b.text) for b in t.message_boxes()]
        self.assertEqual(boxes, [("Warning", "error", [IDOK], text)], str(t))
        self.assertEqual(t.message_boxes()[0].owner, "", str(t))

    def test_sound_archive_extracts_without_a_message(self):
        package, dest = self.crc_package()
        t = self.run_package(package, ["wait-exit"])
        self.assertExit(t, 0)
        self.assertBoxes(t, [])
        self.assertExtracted(dest, PAYLOAD)

    def test_changed_payload_byte(self):
        cases = (
            # With a setup command the run stops: nothing is extracted and nothing is started.
            ("with a setup command", {"run": "setup.exe"}, -1, False),
            # Without one the user is warned and extraction goes on.
            ("without a setup command", {}, 0, True),
        )
        for what, options, code, extracted in cases:
            with self.subTest(what):
                package, dest = self.crc_package(name=what.replace(" ", "_") + ".exe", **options)
                size = os.path.getsize(package)
                flip(package, size - 40)
                t = self.run_package(package, ["wait caption=Warning", f"click {IDOK}", "wait-exit"])
                self.assertExit(t, code)
                self.assertCrcMessage(t)
                self.assertEqual(t.processes, {}, str(t))
                if extracted:
                    self.assertExtracted(dest, PAYLOAD)
                else:
                    self.assertFalse(os.path.exists(dest))

    def test_bytes_in_front_of_the_payload_are_not_covered(self):
        stub_size = os.path.getsize(harness.stub_path())
        cases = (
            # The DOS stub's text: the program still runs with it changed.
            ("stub image", 0x60),
            # Behind the terminator of the (empty) question text: of no meaning to the stub.
            ("settings block", stub_size + harness.SETTINGS_BLOCK_SIZE - 1),
        )
        for what, offset in cases:
            with self.subTest(what):
                package, dest = self.crc_package(name=what.replace(" ", "_") + ".exe")
                flip(package, offset)
                t = self.run_package(package, ["wait-exit"])
                self.assertExit(t, 0)
                self.assertBoxes(t, [])
                self.assertExtracted(dest, PAYLOAD)

    def test_japanese_message_names_the_program(self):
        package, dest = self.crc_package(run="setup.exe")
        flip(package, os.path.getsize(package) - 1)
        t = self.run_package(package, ["wait caption=Warning", f"click {IDOK}", "wait-exit"], prefix="ja")
        self.assertExit(t, -1)
        self.assertCrcMessage(t, JA[CRC_CHECK_ERROR].replace("%s", harness.to_windows(package)))

    def test_dialog_and_its_bar_while_a_large_archive_is_read(self):
        # 3 MiB of stored bytes: the check reads long enough to be watched. It gives up its time slice after
        # every block, so on a busy machine it takes a while.
        data = bytes((i * 2654435761 >> 11) & 0xFF for i in range(3 * 1024 * 1024))
        package, dest = self.crc_package(files={"large.bin": data})
        stub_size = os.path.getsize(harness.stub_path())
        covered = os.path.getsize(package) - stub_size - harness.SETTINGS_BLOCK_SIZE
        t = harness.winauto([
            "run " + command_line(harness.to_windows(package)),
            f"on text={quote(CRC_DIALOG_TEXT)} => watch {CRC_BAR}",
            "timeout 100",
            "wait-exit",
        ], total=120)
        self.assertExit(t, 0)
        self.assertBoxes(t, [])
        dialogs = [w for w in t.windows if w.control(CRC_BAR) is not None and w.caption == ""]
        self.assertEqual(len(dialogs), 1, str(t))
        self.assertEqual(dialogs[0].cls, "#32770", str(t))
        self.assertIn(f"gone #{dialogs[0].number}", t.lines, str(t))
        bars = [b for b in t.watched(CRC_BAR) if "hidden" not in b.flags]
        self.assertTrue(bars, str(t))
        self.assertEqual({b.values["range"] for b in bars}, {f"0..{covered // 102400}"}, str(t))
        positions = [int(b.values["pos"]) for b in bars]
        self.assertEqual(positions, sorted(positions), str(t))
        self.assertLessEqual(positions[-1], covered // 102400, str(t))
        with open(os.path.join(dest, "large.bin"), "rb") as f:
            self.assertEqual(f.read(), data)

    # ---- files signed after they were built ----

    def require_signing_tools(self):
        for tool in ("osslsigncode", "openssl"):
            if not shutil.which(tool):
                self.skipTest(f"{tool} is not installed (scripts/bootstrap installs it)")

    def test_signed_file_passes_and_a_changed_payload_byte_fails(self):
        self.require_signing_tools()
        package, dest = self.crc_package(run="setup.exe")
        unsigned_size = os.path.getsize(package)
        sign(package, self.tmp.path)
        self.assertGreater(os.path.getsize(package), unsigned_size)
        # The builder reads the signed file's check as the stub does.
        info = subprocess.run([harness.mksfx_path(), "--info", package], capture_output=True, text=True,
                              timeout=60)
        self.assertIn("(matches the archive)", info.stdout, info.stdout + info.stderr)

        t = self.run_package(package, ["wait-exit"])
        self.assertExit(t, 0)
        self.assertBoxes(t, [])
        self.assertExtracted(dest, PAYLOAD)

        shutil.rmtree(dest)
        flip(package, unsigned_size - 30)
        t = self.run_package(package, ["wait caption=Warning", f"click {IDOK}", "wait-exit"])
        self.assertExit(t, -1)
        self.assertCrcMessage(t)
        self.assertFalse(os.path.exists(dest))


if __name__ == "__main__":
    harness.main()
