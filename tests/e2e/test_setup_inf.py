"""INF setup commands under Wine: the stub hands the INF file to Wine's own rundll32 and setupapi
(InstallHinfSection DefaultInstall), whose CopyFiles section copies a file of the payload into a folder of
the prefix. For a setup that needs 64-bit Windows (kind "6") in the 64-bit prefix, the file-system
redirection is off while the installer runs, so the installer is the 64-bit one and sees the 64-bit system
folder, and on again afterwards, so the files extracted to the (redirected) system folder are the ones
deleted."""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_driver import DriverCase, tree  # noqa: E402

INF = """[Version]
Signature="$Windows NT$"

[DefaultInstall]
CopyFiles=ProbeFiles

[DestinationDirs]
ProbeFiles={destination}

[ProbeFiles]
{name}

[SourceDisksNames]
1="vazsfx probe"

[SourceDisksFiles]
{name}=1
"""


def prefix_root(prefix):
    root = subprocess.run([os.path.join(harness.SOURCE_DIR, "scripts", "wine-prefix"), prefix],
                          capture_output=True, text=True, check=True).stdout.strip()
    return os.path.join(root, "drive_c", "windows")


class InfSetup(DriverCase):
    def setUp(self):
        super().setUp()
        self.unique = f"vazsfx-{os.getpid()}-{self.id().rsplit('.', 1)[-1][5:20]}"
        self.name = self.unique + ".txt"
        self.content = ("copied by the INF installer for " + self.unique + "\r\n").encode()

    def inf_package(self, destination, dest, run="driver\\probe.inf", **options):
        files = {run.replace("\\", "/"): INF.format(destination=destination, name=self.name),
                 os.path.dirname(run.replace("\\", "/")) + "/" + self.name: self.content}
        return self.make_package(files=files, dest=dest, run=run, skip_dialog=True, overwrite=True, **options)

    def remove_later(self, *paths):
        for path in paths:
            self.addCleanup(lambda p=path: shutil.rmtree(p, ignore_errors=True) if os.path.isdir(p)
                            else (os.remove(p) if os.path.exists(p) else None))

    def test_inf_copies_its_file_and_is_waited_for(self):
        windows = prefix_root("en")
        target = os.path.join(windows, self.unique)
        self.remove_later(target)
        # A folder with blanks in its name: the installer gets the INF's short path.
        dest = self.tmp.file("inf dest with blanks")
        package = self.inf_package(f"10,{self.unique}", harness.to_windows(dest))
        t = self.run_package(package, ["timeout 60", "wait-exit"])
        self.assertExit(t, 0)
        self.assertBoxes(t, [])
        self.assertIn("rundll32.exe", t.processes.values(), str(t))
        # The stub ended only after the installer: the copy is there, and nothing was left running.
        self.assertEqual(harness.read_file(os.path.join(target, self.name)), self.content)
        self.assertEqual(t.left, [], str(t))
        # Without the delete flag the payload stays.
        self.assertIn("driver/probe.inf", tree(dest))

    def test_64_bit_setup_installs_with_the_redirection_off(self):
        # The payload goes to %SystemDir%\FOLDER, which a 32-bit program's file operations send to syswow64.
        # The real system32\FOLDER holds another INF (planted here) that copies another file. The INF that
        # the installer gets tells which folder it saw; the files left behind tell where the deletion looked.
        windows = prefix_root("en")
        for x64 in (True, False):
            with self.subTest(x64=x64):
                folder = f"{self.unique}-{int(x64)}"
                extracted = os.path.join(windows, "syswow64", folder)
                planted = os.path.join(windows, "system32", folder)
                planted_name = "planted-" + self.name
                copies = [os.path.join(windows, where, name) for where in ("system32", "syswow64")
                          for name in (self.name, planted_name)]
                self.remove_later(extracted, planted, *copies)
                os.makedirs(os.path.join(planted, "driver"))
                with open(os.path.join(planted, "driver", "probe.inf"), "w") as f:
                    f.write(INF.format(destination="11", name=planted_name))
                with open(os.path.join(planted, "driver", planted_name), "wb") as f:
                    f.write(b"planted\r\n")
                package = self.inf_package("11", "%SystemDir%\\" + folder, delete_after=True, x64=x64,
                                           name=f"package{int(x64)}.exe")
                t = self.run_package(package, ["timeout 60", "wait-exit"])
                self.assertExit(t, 0)
                self.assertBoxes(t, [])
                found = sorted(os.path.relpath(p, windows) for p in copies if os.path.exists(p))
                if x64:
                    # Off while the installer ran: the 64-bit installer read system32's INF and copied into
                    # the 64-bit system folder.
                    self.assertEqual(found, [os.path.join("system32", planted_name)], str(t))
                else:
                    self.assertEqual(found, [os.path.join("syswow64", self.name)], str(t))
                # On again afterwards: the extracted files were deleted where they had been written.
                self.assertEqual(tree(extracted), {"driver": b""}, str(t))
                self.assertEqual(sorted(tree(planted)),
                                 ["driver", "driver/" + planted_name, "driver/probe.inf"])
                for path in copies:
                    if os.path.exists(path):
                        os.remove(path)

if __name__ == "__main__":
    harness.main()
