"""The replace question of whole runs under Wine, with existing files of known sizes and times at a fixed
time zone (UTC+9): the dialog's texts and icons, and what each button leaves on disk: Yes, No, Yes to All,
Newer, and Cancel, Escape and the close box, which stop the run with the progress dialog gone at once."""

import os
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import command_line, quote  # noqa: E402
from test_password_dialog import STEP_TIMEOUT  # noqa: E402

CAPTION = "Confirm File Replace"
PROGRESS = "Decompressing..."
IDYES, IDNO = 6, 7
NAME, EXISTING_ICON, EXISTING_INFO, ARCHIVED_ICON, ARCHIVED_INFO = 1009, 201, 1005, 202, 1008
YES_TO_ALL, NEWER, CANCEL = 1003, 1004, 1007

TZ = {"TZ": "JST-9"}
# The archive's DOS times are local times: 2021-03-07 05:05:08 here, a Sunday.
ARCHIVED = (2021, 3, 7, 5, 5, 8)
ARCHIVED_LINE = "Modified: 03, 07, 2021,  05:05:08"
# Existing files a day older or a day newer than the archived ones, as UTC seconds.
ARCHIVED_UTC = 1615061108  # 2021-03-06 20:05:08 UTC
OLDER = ARCHIVED_UTC - 86400 + 3600  # shown as 03, 06, 2021,  06:05:08
NEWER_TIME = ARCHIVED_UTC + 86400 + 59  # shown as 03, 08, 2021,  05:06:07


def content(name, size):
    return bytes((ord(name[0]) + i * 31) & 0xFF for i in range(size))


class Replacing(harness.Case):
    """Each test writes its archive with Python's zipfile and the existing files into the destination."""

    def package(self, entries):
        """entries: [(name, archived size)]; returns the self-extracting file."""
        archive = self.tmp.file("payload.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for name, size in entries:
                z.writestr(zipfile.ZipInfo(name, ARCHIVED), content(name, size))
        self.dest = self.tmp.file("out")
        os.makedirs(self.dest, exist_ok=True)
        return harness.make_sfx(self.tmp.file("replace.exe"), archive, use_mksfx=True,
                                dest=harness.to_windows(self.dest), skip_dialog=True, open_folder=False)

    def existing(self, name, size, mtime):
        path = os.path.join(self.dest, name)
        with open(path, "wb") as f:
            f.write(b"E" * size)
        os.utime(path, (mtime, mtime))
        return path

    def run_package(self, package, steps, prefix=None):
        return harness.winauto(["run " + command_line(harness.to_windows(package))] + steps, prefix=prefix,
                               env=TZ, step_timeout=STEP_TIMEOUT)

    def dialogs(self, t, caption=CAPTION):
        return [w for w in t.windows if w.caption == caption]

    def progress(self, t, caption=PROGRESS):
        found = [w for w in t.windows if w.caption == caption]
        self.assertEqual(len(found), 1, str(t))
        return found[0]

    def replaced(self, name, size):
        return harness.read_file(os.path.join(self.dest, name)) == content(name, size)

    def kept(self, name, size):
        return harness.read_file(os.path.join(self.dest, name)) == b"E" * size


class ReplaceDialog(Replacing):
    def test_yes_and_no_with_sizes_times_and_icons(self):
        package = self.package([("big.txt", 1048576), ("small.txt", 999), ("new.txt", 10)])
        big = self.existing("big.txt", 999, OLDER)
        self.existing("small.txt", 0, NEWER_TIME)
        t = self.run_package(package, [
            f"wait caption={quote(CAPTION)} text~=big.txt",
            f"icon {EXISTING_ICON} " + quote(harness.to_windows(big)),
            f"icon {ARCHIVED_ICON} " + quote(harness.to_windows(big)),
            f"icon {EXISTING_ICON} " + quote(harness.to_windows(self.dest)),
            f"click {IDYES}",
            f"wait caption={quote(CAPTION)} text~=small.txt",
            f"click {IDNO}",
            "wait-exit",
        ])
        self.assertExit(t, 0)
        first, second = self.dialogs(t)
        progress = self.progress(t)
        self.assertEqual((first.owner, second.owner), (f"#{progress.number}",) * 2, str(t))
        self.assertEqual(first.control(NAME).text, "'big.txt'", str(t))
        self.assertEqual(first.control(EXISTING_INFO).text, "999 Bytes\nModified: 03, 06, 2021,  06:05:08")
        self.assertEqual(first.control(ARCHIVED_INFO).text, "1,048,576 Bytes\n" + ARCHIVED_LINE)
        self.assertEqual(second.control(NAME).text, "'small.txt'", str(t))
        self.assertEqual(second.control(EXISTING_INFO).text, "0 Bytes\nModified: 03, 08, 2021,  05:06:07")
        self.assertEqual(second.control(ARCHIVED_INFO).text, "999 Bytes\n" + ARCHIVED_LINE)
        self.assertEqual([c.text for c in first.children if c.id in (IDYES, IDNO, YES_TO_ALL, NEWER, CANCEL)],
                         ["&Yes", "&No", "Yes to &All", "Newe&r", "&Cancel"], str(t))
        # One icon, the shell's icon of the existing file, in both places.
        icons = [harness.parse_fields(ln[len("icon "):])[1] for ln in t.lines if ln.startswith("icon id=")]
        self.assertEqual([(i["id"], i.get("shell")) for i in icons],
                         [("201", "same"), ("202", "same"), ("201", "different")], str(t))
        self.assertEqual(icons[0]["pixels"], icons[1]["pixels"], str(t))
        # Yes replaced big.txt, No kept small.txt, new.txt was not asked about.
        self.assertTrue(self.replaced("big.txt", 1048576))
        self.assertTrue(self.kept("small.txt", 0))
        self.assertTrue(self.replaced("new.txt", 10))
        self.assertEqual(t.message_boxes(), [], str(t))

    def test_yes_to_all_replaces_the_rest_without_asking(self):
        names = ["a.txt", "b.txt", "c.txt"]
        package = self.package([(n, 100) for n in names])
        for name in names:
            self.existing(name, 5, NEWER_TIME)
        t = self.run_package(package, [
            f"wait caption={quote(CAPTION)} text~=a.txt",
            f"click {YES_TO_ALL}",
            "wait-exit",
        ])
        self.assertExit(t, 0)
        self.assertEqual(len(self.dialogs(t)), 1, str(t))
        for name in names:
            self.assertTrue(self.replaced(name, 100), name)

    def test_newer_replaces_only_older_files_from_then_on(self):
        # The file asked about is newer than the archived one and stays; of the later ones, asked about no
        # more, only the older is replaced.
        package = self.package([("a.txt", 100), ("b.txt", 100), ("c.txt", 100)])
        self.existing("a.txt", 5, NEWER_TIME)
        self.existing("b.txt", 5, OLDER)
        self.existing("c.txt", 5, NEWER_TIME)
        t = self.run_package(package, [
            f"wait caption={quote(CAPTION)} text~=a.txt",
            f"click {NEWER}",
            "wait-exit",
        ])
        self.assertExit(t, 0)
        self.assertEqual(len(self.dialogs(t)), 1, str(t))
        self.assertTrue(self.kept("a.txt", 5))
        self.assertTrue(self.replaced("b.txt", 100))
        self.assertTrue(self.kept("c.txt", 5))

    def test_cancel_escape_and_close_box_stop_the_run_with_the_progress_dialog_gone_first(self):
        for step in (f"click {CANCEL}", "key ESCAPE", "close"):
            with self.subTest(step=step):
                package = self.package([("first.txt", 50), ("b.txt", 100), ("c.txt", 100)])
                for name in os.listdir(self.dest):
                    os.remove(os.path.join(self.dest, name))
                self.existing("b.txt", 5, OLDER)
                t = self.run_package(package, [
                    f"wait caption={quote(CAPTION)} text~=b.txt",
                    step,
                    "wait-gone",
                    "wait-exit",
                ])
                self.assertExit(t, -1)
                self.assertEqual(t.message_boxes(), [], str(t))
                self.assertEqual(sorted(os.listdir(self.dest)), ["b.txt", "first.txt"])
                self.assertTrue(self.kept("b.txt", 5))
                self.assertTrue(self.replaced("first.txt", 50))
                # The progress dialog is closed before the question ends.
                progress, dialog = self.progress(t), self.dialogs(t)[0]
                order = [f"gone #{progress.number}", f"gone #{dialog.number}"]
                self.assertEqual([line for line in t.lines if line in order], order, str(t))


class ReplaceDialogJapanese(Replacing):
    CAPTION_JA = "ファイル上書きの確認"

    def test_texts_in_japanese(self):
        package = self.package([("big.txt", 1048576)])
        self.existing("big.txt", 4096, OLDER)
        t = self.run_package(package, [
            f"wait caption={quote(self.CAPTION_JA)}",
            f"click {IDYES}",
            "wait-exit",
        ], prefix="ja")
        self.assertExit(t, 0)
        dialog = self.dialogs(t, self.CAPTION_JA)[0]
        self.assertEqual(dialog.control(NAME).text,
                         "展開先には既に 'big.txt' のファイルが存在します。", str(t))
        self.assertEqual(dialog.control(EXISTING_INFO).text, "4,096 バイト\n2021年03月06日 土曜日、06:05:08")
        self.assertEqual(dialog.control(ARCHIVED_INFO).text,
                         "1,048,576 バイト\n2021年03月07日 日曜日、05:05:08")
        self.assertEqual([c.text for c in dialog.children if c.id in (IDYES, IDNO, YES_TO_ALL, NEWER, CANCEL)],
                         ["はい(&Y)", "いいえ(&N)", "全て上書き(&A)", "新しいもののみ(&U)", "キャンセル(&C)"],
                         str(t))
        self.assertTrue(self.replaced("big.txt", 1048576))


if __name__ == "__main__":
    harness.main()
