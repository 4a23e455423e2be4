"""Unattended runs under Wine: a packaged file run with /q shows no window at all (not the stored question,
the archive check, the destination dialog, the folder or replace questions, the progress dialog nor any
message), extracts into the stored destination or the one /t: names, and ends with an exit code that tells
the outcome (the setup's own, 3010 included); /x extracts without running the setup; /l: keeps a UTF-8 log;
/? shows the switches in English and Japanese."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import command_line  # noqa: E402
from test_driver import IDOK, PAYLOAD, DriverCase, tree, with_folders  # noqa: E402

SWITCHES_HELP = 14
JAPANESE_NAME = "日本語の説明.txt"


class Unattended(DriverCase):
    def run_switches(self, package, switches, prefix="en", env=None, total=90):
        cmdline = command_line(harness.to_windows(package)) + " " + switches
        return harness.winauto(["run " + cmdline, "wait-exit"], prefix=prefix, total=total, env=env)

    def log_lines(self, path):
        """The log's lines without the time in front (each begins "YYYY-MM-DD hh:mm:ss ")."""
        with open(path, "rb") as f:
            text = f.read().decode("utf-8")
        self.assertTrue(text.endswith("\r\n"), text)
        lines = text[:-2].split("\r\n")
        for line in lines:
            self.assertRegex(line, r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ")
        return [line[20:] for line in lines]

    def assertNoWindow(self, t):
        self.assertEqual(t.windows, [], str(t))

    def test_quiet_run_shows_no_window(self):
        # Everything that would ask: the question, the archive check, the destination dialog, the folder
        # question (the folder does not exist) and, in a second run, the replace question.
        dest = self.tmp.file("stored dest")
        files = dict(PAYLOAD)
        files[JAPANESE_NAME] = "説明\r\n".encode("utf-8")
        package = self.make_package(files=files, dest=harness.to_windows(dest), question="Install the files?",
                                    question_caption="Sample setup", crc=True, open_folder=True)
        log = self.tmp.file("logs", "run log.txt")
        os.makedirs(os.path.dirname(log))
        for run in (1, 2):
            with self.subTest(run=run):
                if run == 2:
                    with open(os.path.join(dest, "readme.txt"), "wb") as f:
                        f.write(b"an older readme")
                t = self.run_switches(package, '/q /l:"%s"' % harness.to_windows(log))
                self.assertExit(t, 0)
                self.assertNoWindow(t)
                self.assertEqual(t.processes, {}, "no folder opened")
                self.assertExtracted(dest, files)
        lines = self.log_lines(log)
        self.assertEqual([l for l in lines if l.startswith("start ")], 2 * [
            'start "%s" /q /l:"%s"' % (harness.to_windows(package), harness.to_windows(log))])
        self.assertEqual([l for l in lines if l.startswith("message ")], 2 * [
            'message "Sample setup" "Install the files?" -> Yes (not shown: quiet run)'])
        self.assertIn('extracted "%s"' % JAPANESE_NAME, lines)
        self.assertIn('extracted "bin\\data.bin"', lines)
        self.assertEqual([l for l in lines if l.startswith("end ")], ["end exit 0", "end exit 0"])

    def test_target_replaces_the_stored_destination(self):
        stored = self.tmp.file("stored")
        package = self.make_package(dest=harness.to_windows(stored), open_folder=True)
        target = self.tmp.file("some where", "else")
        t = self.run_switches(package, '/q /t:"%s"' % harness.to_windows(target))
        self.assertExit(t, 0)
        self.assertNoWindow(t)
        self.assertExtracted(target, PAYLOAD)
        self.assertFalse(os.path.exists(stored))
        # A keyword, as a stored destination may have it (winauto passes the command line as it stands).
        name = "sfx-e2e-%d" % os.getpid()
        t = self.run_switches(package, "/q /t:%WinDir%\\" + name)
        self.assertExit(t, 0)
        self.assertNoWindow(t)
        windows_folder = os.path.join(harness.SOURCE_DIR, "build", "wine", "en", "drive_c", "windows", name)
        self.addCleanup(harness.shutil.rmtree, windows_folder, True)
        self.assertExtracted(windows_folder, PAYLOAD)

    def blocked_package(self):
        # A file stands where the destination folder must go.
        blocker = self.tmp.file("blocker")
        with open(blocker, "wb") as f:
            f.write(b"in the way")
        return self.make_package(dest=harness.to_windows(blocker), open_folder=True), blocker

    def test_quiet_failure_is_logged_without_a_window(self):
        package, blocker = self.blocked_package()
        log = self.tmp.file("failure.log")
        t = self.run_switches(package, "/q /l:" + harness.to_windows(log))
        self.assertRan(t)
        self.assertNoWindow(t)
        self.assertEqual(harness.read_file(blocker), b"in the way")
        lines = self.log_lines(log)
        self.assertIn('message "VAZ-IDA" "Cannot create a folder. This archive forbids writing." -> OK '
                      "(not shown: quiet run)", lines)
        self.assertEqual(lines[-1], "end exit %d" % t.exit_signed)

    def test_quiet_failure_ends_with_minus_one(self):
        package, _ = self.blocked_package()
        t = self.run_switches(package, "/q")
        self.assertNoWindow(t)
        self.assertExit(t, -1)

    def test_quiet_run_ends_with_the_setups_exit_code(self):
        probe = harness.read_file(harness.win32_program("setup_probe.exe"))
        probe_log = self.tmp.file("probe.log")
        # The setup's exit code, the switches, the run's exit code. With a person at the screen the setup
        # is not waited for, and the run ends with 0 as before.
        for n, (code, switches, expected) in enumerate(((3010, "/q", 3010), (0, "/q", 0), (3010, "", 0))):
            with self.subTest(code=code, switches=switches):
                dest = self.tmp.file("dest%d" % n)
                package = self.make_package(files={"setup.exe": probe, "readme.txt": b"read me\r\n"},
                                            name="setup%d.exe" % n, dest=harness.to_windows(dest),
                                            run="setup.exe /passive", skip_dialog=True, overwrite=True)
                if os.path.exists(probe_log):
                    os.remove(probe_log)
                log = self.tmp.file("run%d.log" % n)
                env = {"SETUP_PROBE_LOG": harness.to_windows(probe_log), "SETUP_PROBE_EXIT": str(code),
                       "SETUP_PROBE_SLEEP_MS": "1500"}
                t = self.run_switches(package, switches + " /l:" + harness.to_windows(log), env=env)
                self.assertExit(t, expected)
                self.assertIn("setup.exe", t.processes.values(), str(t))
                lines = self.log_lines(log)
                if switches:
                    self.assertNoWindow(t)
                    self.assertIn('setup "setup.exe /passive" exit %d' % code, lines)
                    with open(probe_log, encoding="utf-8") as f:
                        self.assertIn("end\n", f.read(), "the stub waited for the setup's end")
                else:
                    self.assertIn('setup "setup.exe /passive" started, not waited for', lines)
                self.assertEqual(lines[-1], "end exit %d" % expected)

    def test_extract_only_runs_no_setup(self):
        probe = harness.read_file(harness.win32_program("setup_probe.exe"))
        probe_log = self.tmp.file("probe.log")
        dest = self.tmp.file("unpacked")
        package = self.make_package(files={"setup.exe": probe, "readme.txt": b"read me\r\n"},
                                    dest=harness.to_windows(dest), run="setup.exe", delete_after=True,
                                    skip_dialog=True, overwrite=True)
        t = self.run_switches(package, "/q /x", env={"SETUP_PROBE_LOG": harness.to_windows(probe_log)})
        self.assertExit(t, 0)
        self.assertNoWindow(t)
        self.assertEqual(t.processes, {}, str(t))
        self.assertFalse(os.path.exists(probe_log), "the setup ran")
        self.assertEqual(tree(dest), with_folders({"setup.exe": probe, "readme.txt": b"read me\r\n"}),
                         "nothing was deleted")

    def test_help_shows_the_switches(self):
        package = self.make_package(dest=self.tmp.win("never"), skip_dialog=True, overwrite=True)
        for prefix, language in (("en", "en"), ("ja", "ja")):
            with self.subTest(prefix):
                t = harness.winauto(["run " + command_line(harness.to_windows(package)) + " /?",
                                     "wait caption=VAZ-IDA", f"click {IDOK}", "wait-exit"], prefix=prefix)
                self.assertExit(t, 0)
                self.assertBoxes(t, [("VAZ-IDA", "information", [IDOK],
                                      harness.string_table(language)[SWITCHES_HELP])])
                self.assertFalse(os.path.exists(self.tmp.file("never")))


if __name__ == "__main__":
    harness.main()
