"""Self-extracting files that mksfx packed from a folder itself, run under Wine: the stub extracts a tree
equal to the input (contents, Japanese and accented names in the English prefix, whose ANSI code page is
1252, and in the Japanese one, 932; the empty folder; the read-only bit; the times), an AES-256 build opens
through the password dialog, and mksfx.exe under Wine packs a folder of the Z: drive into a file that
extracts the same."""

import os
import random
import shutil
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import command_line, quote  # noqa: E402
from test_password_dialog import IDOK, STEP_TIMEOUT, typed  # noqa: E402

PASSWORD = "Open Sesame 7"
CAPTION = "Password needed"

# (name, contents or None for a folder, modification time, read-only)
NODES = [
    ("MyApp/", None, 1600000000, False),
    ("MyApp/readme.txt", b"".join(b"line %d of the readme\r\n" % (i % 97) for i in range(20000)), 1600000001,
     False),
    ("MyApp/bin/", None, 1600000100, False),
    # Does not shrink: stored.
    ("MyApp/bin/tool.bin", random.Random(5).randbytes(30000), 1500000002, False),
    ("MyApp/bin/empty.dat", b"", 1400000004, False),
    ("MyApp/docs/", None, 1600000200, False),
    ("MyApp/docs/日本語のファイル.txt", "日本語".encode("utf-8"), 1600000300, False),
    ("MyApp/docs/café.txt", b"cafe", 1600000302, False),
    ("MyApp/docs/Ünïcödé/", None, 1600000400, False),
    ("MyApp/docs/Ünïcödé/naïve ñ.txt", b"naive", 1600000402, False),
    ("MyApp/empty/", None, 1600000500, False),
    ("MyApp/locked.txt", b"read only", 1600000600, True),
]


def make_tree(root):
    for name, data, _, read_only in NODES:
        path = os.path.join(root, name)
        if data is None:
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            if read_only:
                os.chmod(path, 0o444)
    for name, _, modified, _ in sorted(NODES, reverse=True):
        os.utime(os.path.join(root, name), (modified, modified))


class PackedUnderWine(harness.Case):
    def assertTreeEqual(self, root, what):
        found = set()
        for folder, folders, files in os.walk(root):
            rel = os.path.relpath(folder, root)
            for name in folders:
                found.add(os.path.normpath(os.path.join(rel, name)).replace(os.sep, "/") + "/")
            for name in files:
                found.add(os.path.normpath(os.path.join(rel, name)).replace(os.sep, "/"))
        self.assertEqual(found, {n for n, _, _, _ in NODES}, what)
        for name, data, modified, read_only in NODES:
            if data is None:
                continue
            with self.subTest(what=what, name=name):
                path = os.path.join(root, name)
                self.assertEqual(harness.read_file(path), data)
                info = os.stat(path)
                self.assertEqual(not info.st_mode & stat.S_IWUSR, read_only)
                # DOS times keep even seconds; an odd one is rounded up, as zip does.
                self.assertEqual(int(info.st_mtime), modified + (modified & 1))

    def pack(self, out, extra=()):
        tool = harness.mksfx_path()
        if not tool:
            self.skipTest("mksfx is not built")
        src = self.tmp.file("src")
        if not os.path.isdir(src):
            make_tree(src)
        self.dest = self.tmp.file("out")
        shutil.rmtree(self.dest, ignore_errors=True)
        os.makedirs(self.dest)
        args = [tool, "--stub", harness.stub_path(), "--dest", harness.to_windows(self.dest), "--no-dialog",
                "--overwrite", "--no-open", "-o", out, *extra, os.path.join(src, "MyApp")]
        subprocess.run(args, check=True, capture_output=True, timeout=120)
        return out

    def test_tree_comes_out_equal_in_both_code_pages(self):
        for prefix in ("en", "ja"):
            with self.subTest(prefix=prefix):
                package = self.pack(self.tmp.file(f"setup-{prefix}.exe"))
                t = harness.winauto(["run " + command_line(harness.to_windows(package)), "wait-exit"],
                                    prefix=prefix, total=120)
                self.assertExit(t, 0)
                self.assertEqual(t.message_boxes(), [], str(t))
                self.assertTreeEqual(self.dest, prefix)

    def test_encrypted_build_opens_through_the_password_dialog(self):
        password_file = self.tmp.write("password.txt", (PASSWORD + "\n").encode())
        package = self.pack(self.tmp.file("secret.exe"), ["--password-file", password_file])
        # The password is asked once and kept for every later entry.
        t = harness.winauto([
            "run " + command_line(harness.to_windows(package)),
            f"wait caption={quote(CAPTION)}",
            *typed(PASSWORD),
            f"click {IDOK}",
            "wait-exit",
        ], step_timeout=STEP_TIMEOUT, total=180)
        self.assertExit(t, 0)
        self.assertEqual(t.message_boxes(), [], str(t))
        self.assertTreeEqual(self.dest, "AES-256")

    def test_mksfx_exe_packs_a_folder_of_the_z_drive(self):
        mksfx_exe = os.path.join(harness.WIN32_BUILD, "tools", "mksfx.exe")
        if not os.path.isfile(mksfx_exe):
            self.skipTest("mksfx.exe is not built")
        src = self.tmp.file("src")
        make_tree(src)
        self.dest = self.tmp.file("out")
        os.makedirs(self.dest)
        package = self.tmp.file("from-windows.exe")
        status, out, err = harness.wine([mksfx_exe, "--stub", harness.to_windows(harness.stub_path()), "--dest",
                                         harness.to_windows(self.dest), "--no-dialog", "--overwrite", "--no-open",
                                         "-o", harness.to_windows(package),
                                         harness.to_windows(os.path.join(src, "MyApp"))], timeout=180)
        self.assertEqual(status, 0, out + err)
        status, info, err = harness.wine([mksfx_exe, "--info", harness.to_windows(package)], timeout=60)
        self.assertEqual(status, 0, err)
        self.assertIn("payload entries: 12 (7 files, 5 folders)", info)
        self.assertIn("payload methods: deflated 1, stored 6", info)
        t = harness.winauto(["run " + command_line(harness.to_windows(package)), "wait-exit"], total=120)
        self.assertExit(t, 0)
        self.assertEqual(t.message_boxes(), [], str(t))
        self.assertTreeEqual(self.dest, "mksfx.exe")


if __name__ == "__main__":
    harness.main()
