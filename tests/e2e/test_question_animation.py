"""The progress dialog's animation around the worker's questions, as the screen shows it under Wine: it stands
still while the replace question and while the password question are up, and plays again afterwards (here
while the worker's "CRC Error!" box is up). Each window in front is moved aside so that the progress dialog
can be seen."""

import os
import shutil
import struct
import subprocess
import sys
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import command_line, quote  # noqa: E402
from test_driver_progress import capture_window  # noqa: E402
from test_password_dialog import STEP_TIMEOUT, typed  # noqa: E402

PROGRESS = "Decompressing..."
CLIP_HEIGHT, CLIP_LEFT, CLIP_WIDTH = 60, 50, 272
PASSWORD = "st1ll"


def corrupt_crc(archive, name):
    """Flips a bit of an entry's CRC-32 in its local and its central header."""
    with zipfile.ZipFile(archive) as z:
        local = z.getinfo(name).header_offset
    data = bytearray(harness.read_file(archive))
    struct.pack_into("<I", data, local + 14, struct.unpack_from("<I", data, local + 14)[0] ^ 1)
    central = data.find(b"PK\x01\x02" + data[local + 4:local + 8])
    while central >= 0:
        name_len = struct.unpack_from("<H", data, central + 28)[0]
        if data[central + 46:central + 46 + name_len] == name.encode():
            struct.pack_into("<I", data, central + 16, struct.unpack_from("<I", data, central + 16)[0] ^ 1)
            break
        central = data.find(b"PK\x01\x02", central + 4)
    with open(archive, "wb") as f:
        f.write(data)


class QuestionAnimation(harness.Case):
    def test_clip_stands_still_during_the_questions_and_plays_after(self):
        if not (os.environ.get("DISPLAY") and shutil.which("xdotool") and shutil.which("xwd")):
            self.skipTest("needs a display shared with Wine, xdotool and xwd")
        src = self.tmp.file("src")
        os.mkdir(src)
        for name, data in (("exists.txt", b"archived\r\n"), ("secret.txt", b"encrypted\r\n" * 10)):
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        archive = self.tmp.file("three.zip")
        for args in (["exists.txt"], ["-P", PASSWORD, "secret.txt"]):
            subprocess.run(["zip", "-q", "-X", archive] + args, cwd=src, check=True, timeout=60)
        with zipfile.ZipFile(archive, "a", zipfile.ZIP_STORED) as z:
            z.writestr("bad.txt", b"these bytes do not match their CRC-32\r\n")
        corrupt_crc(archive, "bad.txt")
        dest = self.tmp.file("out")
        os.mkdir(dest)
        with open(os.path.join(dest, "exists.txt"), "wb") as f:
            f.write(b"existing\r\n")
        package = harness.make_sfx(self.tmp.file("anim.exe"), archive, use_mksfx=True,
                                   dest=harness.to_windows(dest), skip_dialog=True, open_folder=False)

        signals = {stage: (self.tmp.file(stage + ".shown"), self.tmp.file(stage + ".captured"))
                   for stage in ("replace", "password", "after")}

        def show(stage):
            shown, captured = signals[stage]
            return ["move 0 0", "touch " + quote(harness.to_windows(shown)),
                    "wait-file " + quote(harness.to_windows(captured))]

        script = [
            "run " + command_line(harness.to_windows(package)),
            "wait caption=" + quote("Confirm File Replace"),
            *show("replace"),
            "click 7",
            "wait caption=" + quote("Password needed"),
            *show("password"),
            *typed(PASSWORD),
            "click 1",
            "wait caption=VAZ-IDA text=" + quote("CRC Error!"),
            *show("after"),
            "click 1",
            "wait-exit",
        ]
        result = {}
        runner = threading.Thread(
            target=lambda: result.update(t=harness.winauto(script, step_timeout=STEP_TIMEOUT)))
        runner.start()
        pictures = {}
        try:
            for stage, (shown, captured) in signals.items():
                deadline = time.time() + 60
                while not os.path.exists(shown) and runner.is_alive() and time.time() < deadline:
                    time.sleep(0.05)
                if os.path.exists(shown):
                    first = capture_window(PROGRESS)
                    time.sleep(0.5)
                    pictures[stage] = (first, capture_window(PROGRESS))
                open(captured, "w").close()
        finally:
            for _, captured in signals.values():
                open(captured, "w").close()
            runner.join(120)
        t = result.get("t")
        self.assertIsNotNone(t)
        self.assertExit(t, -1)  # bad.txt was lost to its CRC-32
        self.assertEqual(sorted(pictures), sorted(signals), str(t))
        if any(None in pair for pair in pictures.values()):
            self.skipTest("the progress dialog's window is not alone on this display")

        def clip_changes(pair):
            (width, _, a), (_, _, b) = pair
            self.assertGreaterEqual(width, CLIP_LEFT + CLIP_WIDTH)
            clip = range(CLIP_LEFT, CLIP_LEFT + CLIP_WIDTH)
            return sum(a[y][x] != b[y][x] for y in range(CLIP_HEIGHT) for x in clip)

        self.assertEqual(clip_changes(pictures["replace"]), 0, "the clip moves behind the replace question")
        self.assertEqual(clip_changes(pictures["password"]), 0, "the clip moves behind the password question")
        self.assertGreater(clip_changes(pictures["after"]), 0, "the clip does not play again")
        self.assertEqual(sorted(os.listdir(dest)), ["exists.txt", "secret.txt"])
        self.assertEqual(harness.read_file(os.path.join(dest, "exists.txt")), b"existing\r\n")


if __name__ == "__main__":
    harness.main()
