"""Faults under Wine, each injected for real, with what the user sees, the exit code and what is left on disk
(the fault table of docs/RELIABILITY.md): names past 260 bytes and one too long to hold, a damaged entry
between two sound ones, a disk that fills up (a small tmpfs as a drive of the prefix) answered Cancel and
answered Retry once room is made, a file held open without sharing, a read-only file replaced, the archive
cut short while the stub reads it, a destination on a drive that does not exist, and a setup command with a
path in its parameters."""

import os
import subprocess
import sys
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import quote  # noqa: E402
from test_driver import EN, FOLDER_FORBIDDEN, IDCANCEL, IDOK, IDRETRY, DriverCase, tree  # noqa: E402

INVALID_FILENAME = 6
ERROR_SHARING_VIOLATION, ERROR_DISK_FULL = 32, 112
PROGRESS_CAPTION = "Decompressing..."


def levels(count, length, file):
    return "".join(chr(ord("a") + i % 26) * (length - 2) + str(i % 10) + "/" for i in range(count)) + file


def noise(size, seed):
    """Bytes that do not compress (so that a payload's size is its data's)."""
    out, x = bytearray(size), seed * 2654435761 & 0xFFFFFFFF
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = x >> 24
    return bytes(out)


def prefix_drive(letter, prefix="en"):
    """The dosdevices link of a drive letter in a prefix (made once by scripts/wine-prefix)."""
    status = subprocess.run([os.path.join(harness.SOURCE_DIR, "scripts", "wine-prefix"), prefix],
                            capture_output=True, text=True, check=True)
    return os.path.join(status.stdout.strip(), "dosdevices", letter + ":")


def on_signal(signal, action, done):
    """Runs `action` once winauto touches `signal`, then touches `done` (winauto waits for it)."""
    def watch():
        deadline = time.time() + 60
        while not os.path.exists(signal) and time.time() < deadline:
            time.sleep(0.01)
        if os.path.exists(signal):
            action()
        open(done, "w").close()
    thread = threading.Thread(target=watch, daemon=True)
    thread.start()
    return thread


class Faults(DriverCase):
    def package_of(self, archive, dest, name="package.exe", **options):
        """A package of a ZIP file that extracts into `dest` (a Linux path, or a Windows text) unasked."""
        options.setdefault("skip_dialog", True)
        options.setdefault("overwrite", True)
        options.setdefault("open_folder", False)
        dest = dest if ":" in dest else harness.to_windows(dest)
        return harness.make_sfx(self.tmp.file(name), archive, use_mksfx=True, dest=dest, **options)

    def test_long_names_and_one_too_long(self):
        deep = levels(6, 62, "file.txt")  # 380 bytes
        too_long = levels(9, 110, "end.txt")  # 997 bytes
        files = {deep: b"deep file\r\n", too_long: b"refused", "after.txt": b"after"}
        dest = self.tmp.file("long")
        package = self.make_package(files=files, dest=harness.to_windows(dest), skip_dialog=True, overwrite=True)
        t = self.run_package(package, ["wait caption=VAZ-IDA", f"click {IDOK}", "wait-exit"])
        self.assertExit(t, -1)
        # The name as the record holds it: its beginning (518 units, separators as the platform's) and "…".
        shown = too_long.replace("/", "\\")[:518] + "\u2026"
        # (winauto tells a box's icon from the screen, which it cannot do beside so long a text.)
        boxes = [(b.caption, b.msgbox["buttons"], b.text, b.owner) for b in t.message_boxes()]
        self.assertEqual(boxes, [("VAZ-IDA", [IDOK], EN[INVALID_FILENAME].replace("%s", shown), "")], str(t))
        self.assertGreater(len(harness.to_windows(os.path.join(dest, deep))), 260)
        self.assertEqual(tree(dest), {**folders_of(deep), deep: files[deep], "after.txt": b"after"})

    def test_damaged_entry_between_two_sound_ones(self):
        archive = harness.make_zip(self.tmp.file("three.zip"), {"a.txt": b"first sound entry",
                                                                "b.txt": b"the damaged entry",
                                                                "c.txt": b"second sound entry"},
                                   zipfile.ZIP_STORED)
        data = bytearray(harness.read_file(archive))
        data[data.index(b"the damaged entry")] ^= 0x20
        with open(archive, "wb") as f:
            f.write(data)
        dest = self.tmp.file("damaged")
        t = self.run_package(self.package_of(archive, dest), ["wait caption=VAZ-IDA", f"click {IDOK}", "wait-exit"])
        self.assertExit(t, -1)
        boxes = [(b.caption, b.msgbox["icon"], b.text) for b in t.message_boxes()]
        self.assertEqual(boxes, [("VAZ-IDA", "error", "CRC Error!")], str(t))
        self.assertEqual(tree(dest), {"a.txt": b"first sound entry", "c.txt": b"second sound entry"})

    def mount_small_disk(self, megabytes=1):
        """A tmpfs of that size as drive R: of the en prefix; skips when it cannot be mounted."""
        mount = self.tmp.file("disk")
        os.mkdir(mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={megabytes}m", "tmpfs", mount],
                          capture_output=True).returncode != 0:
            self.skipTest("a tmpfs cannot be mounted here (needs root)")
        self.addCleanup(subprocess.run, ["umount", "-l", mount], capture_output=True)
        link = prefix_drive("r")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(mount, link)
        self.addCleanup(lambda: os.path.lexists(link) and os.remove(link))
        return mount

    def test_full_disk_answered_cancel(self):
        mount = self.mount_small_disk()
        archive = harness.make_zip(self.tmp.file("big.zip"), {"small.txt": b"fits", "big.bin": noise(2 << 20, 1),
                                                              "after.txt": b"never reached"}, zipfile.ZIP_STORED)
        package = self.package_of(archive, "R:\\out")
        t = self.run_package(package, ["wait caption=VAZ-IDA", f"click {IDCANCEL}", "wait-exit"])
        self.assertExit(t, -1)
        self.assertBoxes_owned(t, [("VAZ-IDA", "error", [IDRETRY, IDCANCEL], harness.system_error_text(ERROR_DISK_FULL))])
        self.assertEqual(tree(os.path.join(mount, "out")), {"small.txt": b"fits"})

    def test_full_disk_answered_retry_once_room_is_made(self):
        mount = self.mount_small_disk()
        filler = os.path.join(mount, "filler.bin")
        with open(filler, "wb") as f:
            f.write(noise(700 << 10, 2))
        big = noise(600 << 10, 3)
        archive = harness.make_zip(self.tmp.file("big.zip"), {"big.bin": big, "after.txt": b"after"},
                                   zipfile.ZIP_STORED)
        package = self.package_of(archive, "R:\\out")
        signal, done = self.tmp.file("room please"), self.tmp.file("room made")
        seen = {}
        watcher = on_signal(signal, lambda: (seen.update(partial=os.path.exists(os.path.join(mount, "out", "big.bin"))),
                                             os.remove(filler)), done)
        t = self.run_package(package, ["wait caption=VAZ-IDA", "touch " + quote(harness.to_windows(signal)),
                                       "wait-file " + quote(harness.to_windows(done)), f"click {IDRETRY}",
                                       "wait-exit"])
        watcher.join(5)
        self.assertExit(t, 0)
        self.assertBoxes_owned(t, [("VAZ-IDA", "error", [IDRETRY, IDCANCEL], harness.system_error_text(ERROR_DISK_FULL))])
        self.assertEqual(seen, {"partial": False})  # the partial file was gone while the question stood
        self.assertEqual(tree(os.path.join(mount, "out")), {"big.bin": big, "after.txt": b"after"})

    def assertBoxes_owned(self, t, expected):
        """Boxes about one entry's data are owned by the progress dialog."""
        boxes = [(b.caption, b.msgbox["icon"], b.msgbox["buttons"], b.text) for b in t.message_boxes()]
        self.assertEqual(boxes, expected, str(t))
        self.assertTrue(all(b.owner for b in t.message_boxes()), str(t))

    def test_file_held_open_without_sharing_answered_cancel(self):
        dest = self.tmp.file("held")
        os.mkdir(dest)
        held = os.path.join(dest, "readme.txt")
        with open(held, "wb") as f:
            f.write(b"held by another program")
        files = {"first.txt": b"first", "readme.txt": b"new text", "last.txt": b"last"}
        package = self.make_package(files=files, dest=harness.to_windows(dest), skip_dialog=True, overwrite=True)
        release, ready = self.tmp.file("release"), self.tmp.file("ready")
        holder = harness.start_wine([harness.win32_program("hold_file.exe"), harness.to_windows(held),
                                     harness.to_windows(release), harness.to_windows(ready), "60"])
        try:
            deadline = time.time() + 30
            while not os.path.exists(ready) and time.time() < deadline:
                time.sleep(0.05)
            t = self.run_package(package, ["wait caption=VAZ-IDA", f"click {IDCANCEL}", "wait-exit"])
        finally:
            open(release, "w").close()
            harness.stop_wine(holder)
        self.assertExit(t, -1)
        self.assertBoxes_owned(t, [("VAZ-IDA", "error", [IDRETRY, IDCANCEL],
                                    harness.system_error_text(ERROR_SHARING_VIOLATION))])
        self.assertEqual(tree(dest), {"first.txt": b"first", "readme.txt": b"held by another program",
                                      "last.txt": b"last"})

    def test_read_only_file_replaced_with_overwrite_on(self):
        dest = self.tmp.file("readonly")
        os.mkdir(dest)
        old = os.path.join(dest, "readme.txt")
        with open(old, "wb") as f:
            f.write(b"old read-only text")
        os.chmod(old, 0o444)
        package = self.make_package(files={"readme.txt": b"new text"}, dest=harness.to_windows(dest),
                                    skip_dialog=True, overwrite=True)
        t = self.run_package(package, ["wait-exit"])
        self.assertExit(t, 0)
        self.assertBoxes(t, [])
        self.assertEqual(tree(dest), {"readme.txt": b"new text"})

    def test_archive_cut_short_while_the_stub_reads_it(self):
        big = noise(48 << 20, 4)
        archive = harness.make_zip(self.tmp.file("long.zip"), {"first.txt": b"first", "big.bin": big,
                                                               "after.txt": b"after"}, zipfile.ZIP_STORED)
        dest = self.tmp.file("cut")
        package = self.package_of(archive, dest)
        size = os.path.getsize(package)
        signal, done = self.tmp.file("cut now"), self.tmp.file("cut done")
        watcher = on_signal(signal, lambda: os.truncate(package, size - (8 << 20)), done)
        t = self.run_package(package, [f"wait caption={PROGRESS_CAPTION}", "touch " + quote(harness.to_windows(signal)),
                                       "wait caption=VAZ-IDA", f"click {IDOK}", "wait-exit"])
        watcher.join(5)
        self.assertExit(t, -1)
        boxes = [(b.caption, b.msgbox["icon"], b.text) for b in t.message_boxes()]
        self.assertEqual(boxes, [("VAZ-IDA", "error", "CRC Error!")], str(t))
        self.assertEqual(tree(dest), {"first.txt": b"first"})  # nothing half-written

    def test_destination_on_a_drive_that_does_not_exist(self):
        self.assertFalse(os.path.lexists(prefix_drive("q")))
        archive = harness.make_zip(self.tmp.file("a.zip"), {"a.txt": b"a"}, zipfile.ZIP_STORED)
        package = self.package_of(archive, "Q:\\out")
        t = self.run_package(package, ["wait caption=VAZ-IDA", f"click {IDOK}", "wait-exit"])
        self.assertExit(t, -1)
        self.assertBoxes(t, [("VAZ-IDA", "error", [IDOK], EN[FOLDER_FORBIDDEN])])
        # No extraction began, and nothing was started.
        self.assertEqual(self.progress_windows(t), [], str(t))
        self.assertEqual(t.processes, {}, str(t))


def folders_of(name):
    """The folders a file's name implies, as tree() reports them."""
    parts = name.split("/")[:-1]
    return {"/".join(parts[:i + 1]): b"" for i in range(len(parts))}


if __name__ == "__main__":
    harness.main()
