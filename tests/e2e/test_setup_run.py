"""The setup command after extraction under Wine, with setup_probe (a small Windows program of the project)
packed into the payload as the setup: its parameters and current folder, a command taken whole as a file
name, a setup left running, an installer window in another process that the stub waits for before it
deletes, and a whole run into a temporary folder that is gone afterwards, also once the file is signed."""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import command_line  # noqa: E402
from test_archive_check import sign  # noqa: E402
from test_driver import DriverCase, tree  # noqa: E402
from test_driver_progress import prefix_temp_folder  # noqa: E402

README = b"Read me before the setup.\r\n"


class SetupRun(DriverCase):
    def setUp(self):
        super().setUp()
        self.probe_path = harness.win32_program("setup_probe.exe")
        self.probe = harness.read_file(self.probe_path)
        self.log = self.tmp.file("probe.log")

    def payload(self):
        return {"setup.exe": self.probe, "tools/setup.exe": self.probe, "readme.txt": README}

    def package(self, name, extra=None, **options):
        options.setdefault("skip_dialog", True)
        options.setdefault("overwrite", True)
        files = self.payload()
        files.update(extra or {})
        return self.make_package(name=name, files=files, **options)

    def env(self, **extra):
        env = {"SETUP_PROBE_LOG": harness.to_windows(self.log)}
        env.update(extra)
        return env

    def run_with(self, package, steps, env, prefix="en", total=90):
        return harness.winauto(["run " + command_line(harness.to_windows(package))] + steps, prefix=prefix,
                               total=total, env=env)

    def records(self):
        """The probe's records: (verb, [values])."""
        if not os.path.exists(self.log):
            return []
        out = []
        with open(self.log, encoding="utf-8") as f:
            for line in f:
                verb, rest = (line.rstrip("\n").split(" ", 1) + [""])[:2]
                out.append((verb, harness.parse_fields(rest)[0]))
        return out

    def values(self, verb):
        return [v for r, v in self.records() if r == verb]

    def test_parameters_and_folder(self):
        cases = (
            ("setup.exe /s", ["/s"], ""),
            ("setup.exe", [], ""),
            ("tools\\setup.exe", [], "tools"),
            # Parameters with dots and a path of their own: the folder is the program's, not theirs.
            ("setup.exe /log C:\\logs\\setup.log", ["/log", "C:\\logs\\setup.log"], ""),
            ("tools\\setup.exe /log=a.txt", ["/log=a.txt"], "tools"),
        )
        for n, (command, args, folder) in enumerate(cases):
            with self.subTest(command):
                if os.path.exists(self.log):
                    os.remove(self.log)
                dest = self.tmp.file(f"dest{n}")
                package = self.package(f"package{n}.exe", dest=harness.to_windows(dest), run=command)
                t = self.run_with(package, ["wait-exit"], self.env())
                self.assertExit(t, 0)
                self.assertBoxes(t, [])
                self.assertIn("setup.exe", t.processes.values(), str(t))
                # The records were written before the setup went idle, which the stub waits for.
                self.assertEqual(self.values("arg"), [[a] for a in args], self.records())
                expected_folder = harness.to_windows(os.path.join(dest, folder) if folder else dest)
                self.assertEqual(self.values("cwd"), [[expected_folder]], self.records())
                own = harness.to_windows(os.path.join(dest, folder, "setup.exe"))
                self.assertEqual(self.values("self"), [[own]], self.records())

    def test_command_taken_whole_as_a_file_name_starts_nothing(self):
        # Without a ".exe" that ends the program's name, the whole text is the file's name, which does not
        # exist here. Nothing is shown.
        dest = self.tmp.file("dest")
        package = self.package("package.exe", dest=harness.to_windows(dest), run="setup.bin /log=a.txt",
                               delete_after=True)
        t = self.run_with(package, ["wait-exit"], self.env())
        self.assertExit(t, 0)
        self.assertBoxes(t, [])
        self.assertEqual(t.processes, {}, str(t))
        self.assertEqual(self.records(), [])
        # The deletion still follows.
        self.assertEqual(tree(dest), {"tools": b""})

    def test_without_the_delete_flag_the_stub_ends_while_the_setup_runs(self):
        # Started without winauto, which would end the setup left running once the stub is gone: here the
        # setup runs on after the stub has ended, and finishes by itself.
        dest = self.tmp.file("dest")
        package = self.package("package.exe", dest=harness.to_windows(dest), run="setup.exe /quiet")
        proc = harness.start_wine([package], env=self.env(SETUP_PROBE_SLEEP_MS="4000"))
        self.assertEqual(harness.stop_wine(proc, timeout=60), 0)
        self.assertEqual(self.values("arg"), [["/quiet"]], self.records())
        self.assertEqual(self.values("end"), [], "the stub waited for the setup")
        self.assertEqual(tree(dest)["readme.txt"], README)
        deadline = time.time() + 30
        while not self.values("end") and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.values("end"), [[]], self.records())

    def test_installer_window_is_waited_for_before_the_files_go(self):
        # The setup hands over to an installer window of class "MsiDialogCloseClass" in another process and
        # quits at once. The stub finds the window, waits until it has closed, and only then deletes.
        dest = self.tmp.file("dest")
        ready, close = self.tmp.file("window.ready"), self.tmp.file("window.close")
        package = self.package("package.exe", dest=harness.to_windows(dest), run="setup.exe",
                               delete_after=True)
        env = self.env(SETUP_PROBE_HANDOVER=harness.to_windows(self.probe_path),
                       SETUP_PROBE_READY=harness.to_windows(ready),
                       SETUP_PROBE_CLOSE=harness.to_windows(close),
                       SETUP_PROBE_SEES=harness.to_windows(os.path.join(dest, "readme.txt")))
        t = self.run_with(package, [
            "timeout 40",
            "wait-file " + harness.quote(harness.to_windows(ready)),
            "sleep 2500",
            "touch " + harness.quote(harness.to_windows(close)),
            "wait-exit",
        ], env)
        self.assertExit(t, 0)
        self.assertBoxes(t, [])
        self.assertEqual(self.values("handover"), [["ok"]], self.records())
        self.assertEqual(self.values("window"), [["MsiDialogCloseClass", "Probe installer"]], self.records())
        verbs = [r for r, _ in self.records()]
        self.assertIn("closed", verbs, self.records())
        # When the window closed, the extracted files were still there; after the run they are gone.
        closing = verbs.index("closing")
        self.assertEqual(self.records()[closing + 1],
                         ("sees", [harness.to_windows(os.path.join(dest, "readme.txt")), "yes"]))
        self.assertEqual(tree(dest), {"tools": b""})

    def test_whole_run_into_a_temporary_folder(self):
        # What publishers ship: a check, extraction into %temp%\~name\, the setup waited for, then the files
        # and the folder gone; and the same file once signed.
        windows_temp, linux_temp = prefix_temp_folder("en")
        name = f"setup-{os.getpid()}.exe"
        folder = os.path.join(linux_temp, "~" + name)
        shutil.rmtree(folder, ignore_errors=True)
        self.addCleanup(shutil.rmtree, folder, True)
        # The progress dialog of so small a payload can come and go between two looks of winauto (which
        # polls): a file that takes a while to write keeps it up long enough to be seen.
        filler = {"data.bin": os.urandom(48 << 20)}
        package = self.package(name, extra=filler, dest="%temp%", run="setup.exe", delete_after=True,
                               crc=True)
        env = self.env(SETUP_PROBE_SLEEP_MS="1500", SETUP_PROBE_SEES="readme.txt;tools\\setup.exe")
        for signed in (False, True):
            with self.subTest(signed=signed):
                if signed:
                    if not (shutil.which("osslsigncode") and shutil.which("openssl")):
                        self.skipTest("osslsigncode or openssl is not installed")
                    sign(package, self.tmp.path)
                if os.path.exists(self.log):
                    os.remove(self.log)
                t = self.run_with(package, ["timeout 40", "wait-exit"], env)
                self.assertExit(t, 0)
                self.assertBoxes(t, [])
                self.assertProgressShownAndClosed(t)
                folder_seen = windows_temp.rstrip("\\") + "\\~" + name
                self.assertEqual(self.values("cwd"), [[folder_seen]], self.records())
                self.assertEqual(self.values("sees"), [["readme.txt", "yes"], ["tools\\setup.exe", "yes"]])
                self.assertEqual(self.values("end"), [[]], "the setup ran to its end")
                self.assertFalse(os.path.exists(folder), str(t))


if __name__ == "__main__":
    harness.main()
