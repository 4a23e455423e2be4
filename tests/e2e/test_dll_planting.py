"""DLL planting: a self-extracting file started from a folder that holds DLLs of the names programs look
for (version, uxtheme, dwmapi, cryptbase, mpr, propsys, userenv, winmm, msimg32), and from a current folder
that holds them too, with Wine told to prefer such native DLLs over its own. Each planted DLL writes a
marker file when it is loaded. A whole run with every dialog the stub shows (the stored question, the
destination dialog with the network forms typed, the progress dialog, the replace and password questions,
a CRC error, the folder opened at the end) must load none of them;
a probe that searches its own folder shows that the rig does catch a load.

The stub restricts the search as its first instruction, then loads the common controls (out of its import
table for that reason) and msimg32.dll, which the theme library asks for by name and Wine would look for
in the program's folder first, from the system folder. One gap is left under Wine, an expected failure of
its own (the whole run plants the eight other names): version.dll is imported by Wine's user32.dll and so
loaded while the stub's import table is resolved, before the stub's first instruction. Windows' user32.dll
does not import it, so there nothing asks for it before the restriction; closing it under Wine would need
user32 out of the import table."""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import command_line, quote  # noqa: E402

PLANTED = ["version", "uxtheme", "dwmapi", "cryptbase", "mpr", "propsys", "userenv", "winmm", "msimg32"]
OVERRIDES = {"WINEDLLOVERRIDES": ",".join(PLANTED) + "=n,b"}
# Loaded under Wine whatever the stub does (see above): a test of its own.
KNOWN_LOADS = ["version"]
WHOLE_RUN = [name for name in PLANTED if name not in KNOWN_LOADS]
IDOK, IDYES = 1, 6
EDIT = 1004
PROGRESS_CAPTION = "Decompressing..."
DESTINATION_CAPTION = "Confirm Extracting"
REPLACE_CAPTION = "Confirm File Replace"
PASSWORD_CAPTION = "Password needed"


class DllPlanting(harness.Case):
    def plant(self, folder, names=PLANTED):
        os.makedirs(folder, exist_ok=True)
        dll = harness.win32_program("planted.dll")
        for name in names:
            shutil.copyfile(dll, os.path.join(folder, name + ".dll"))

    def loaded(self, *folders):
        found = []
        for folder in folders:
            for name in sorted(os.listdir(folder)):
                if name.endswith(".loaded"):
                    data = harness.read_file(os.path.join(folder, name))
                    found.append(f"{name} by {data.decode('utf-16-le', 'replace')}")
        return found

    def test_probe_searching_its_folder_loads_the_planted_dll(self):
        folder = self.tmp.file("probe")
        self.plant(folder)
        probe = os.path.join(folder, "probe.exe")
        shutil.copyfile(harness.win32_program("load_library_probe.exe"), probe)
        status, _, err = harness.wine([probe, "version.dll"], cwd=folder, env=OVERRIDES, timeout=60)
        self.assertEqual(status, 0, err[-2000:])
        self.assertEqual([n.split(" ")[0] for n in self.loaded(folder)], ["version.dll.loaded"])

    def test_whole_run_loads_no_planted_dll(self):
        downloads, current = self.tmp.file("Downloads"), self.tmp.file("current")
        self.plant(downloads, WHOLE_RUN)
        self.plant(current, WHOLE_RUN)
        dest = self.tmp.file("out")
        files = {"readme.txt": b"read me\r\n", "docs/guide.txt": b"guide\r\n" * 100,
                 "big.bin": bytes((i * 7919 + (i >> 8)) & 0xFF for i in range(4 * 1024 * 1024))}
        archive = harness.make_zip(self.tmp.file("payload.zip"), files, harness.zipfile.ZIP_DEFLATED)
        # One more entry whose stored CRC-32 is wrong: the run shows "CRC Error!" for it.
        with harness.zipfile.ZipFile(archive, "a", harness.zipfile.ZIP_STORED) as z:
            z.writestr("damaged.txt", b"damaged entry")
        data = bytearray(harness.read_file(archive))
        local = data.rfind(b"PK\x03\x04", 0, data.find(b"damaged.txt"))
        data[local + 14] ^= 0xFF
        central = data.rfind(b"PK\x01\x02", 0, data.rfind(b"damaged.txt"))
        data[central + 16] ^= 0xFF
        with open(archive, "wb") as f:
            f.write(data)
        # And an entry that Info-ZIP encrypts: the password question.
        src = self.tmp.file("src")
        os.makedirs(src)
        with open(os.path.join(src, "secret.txt"), "wb") as f:
            f.write(b"secret contents\r\n" * 20)
        subprocess.run(["zip", "-q", "-X", "-P", "pl4nted", archive, "secret.txt"], cwd=src, check=True,
                       timeout=60)
        # A file of the archive already there: the replace question.
        os.makedirs(dest)
        with open(os.path.join(dest, "readme.txt"), "wb") as f:
            f.write(b"older\r\n")
        package = harness.make_sfx(os.path.join(downloads, "setup.exe"), archive, use_mksfx=True,
                                   dest=harness.to_windows(dest), question="Extract the files?",
                                   question_caption="Planted", open_folder=True)
        script = [
            "hwmouse 0 0",
            "cwd " + quote(harness.to_windows(current)),
            "run " + command_line(harness.to_windows(package)),
            "wait caption=Planted", f"click {IDYES}",
            # The destination dialog; the network forms make the completion ask the network provider.
            f"wait caption={quote(DESTINATION_CAPTION)}",
            f"type {EDIT} " + quote("\\\\"), f"type {EDIT} " + quote("\\\\SERVER\\"), "sleep 300",
            # Typed with a closing backslash: a folder without subfolders offers nothing, so no popup
            # stands between OK and the dialog's end.
            f"type {EDIT} " + quote(harness.to_windows(dest) + "\\"), "sleep 300", f"press {IDOK}",
            f"wait caption={quote(PROGRESS_CAPTION)}",
            f"wait caption={quote(REPLACE_CAPTION)}", f"click {IDYES}",
            "wait caption=VAZ-IDA", f"click {IDOK}",
            f"wait caption={quote(PASSWORD_CAPTION)}", f"focus {EDIT}", "keys pl4nted", f"click {IDOK}",
            "wait-exit",
        ]
        t = harness.winauto(script, env=OVERRIDES, total=120)
        self.assertExit(t, -1)  # the damaged entry was lost: the run fails
        texts = [b.text for b in t.message_boxes()]
        self.assertIn("Extract the files?", texts, str(t))
        self.assertIn("CRC Error!", texts, str(t))
        self.assertEqual(harness.read_file(os.path.join(dest, "readme.txt")), files["readme.txt"])
        self.assertEqual(harness.read_file(os.path.join(dest, "secret.txt")), b"secret contents\r\n" * 20)
        self.assertFalse(os.path.exists(os.path.join(dest, "damaged.txt")))
        self.assertEqual(self.loaded(downloads, current), [], str(t))

    def start_beside(self, name):
        """Runs a quiet extraction (the progress dialog and its animation shown) from a folder that holds
        one planted DLL; returns the loads recorded there."""
        downloads, out = self.tmp.file(name, "Downloads"), self.tmp.file(name, "out")
        self.plant(downloads, [name])
        package = harness.make_sfx(os.path.join(downloads, "setup.exe"), use_mksfx=True,
                                   dest=harness.to_windows(out), overwrite=True, skip_dialog=True,
                                   open_folder=False)
        status, _, err = harness.wine([package], cwd=downloads, env=OVERRIDES, timeout=60)
        # A run that ended early would load nothing and prove nothing.
        self.assertEqual(status, 0, err[-2000:])
        self.assertTrue(os.listdir(out), "nothing extracted")
        return self.loaded(downloads)

    @harness.unittest.expectedFailure
    def test_planted_version_dll_is_not_loaded(self):
        self.assertEqual(self.start_beside("version"), [])

    def test_planted_theme_dlls_are_not_loaded(self):
        # uxtheme.dll comes with the common controls' start-up, msimg32.dll with the theme library's first
        # drawing: each planted alone, so that one's load cannot hide behind the other's.
        for name in ["uxtheme", "msimg32"]:
            with self.subTest(name=name):
                self.assertEqual(self.start_beside(name), [])


if __name__ == "__main__":
    harness.main()
