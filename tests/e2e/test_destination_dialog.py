"""The destination dialog of a self-extracting file under Wine: what it shows, the archive-folder check box's
table, the box that cannot stay empty, OK and Cancel with and without the completion popup open, and whole
runs where the user types another destination or one the driver rejects."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import quote  # noqa: E402
from dialog_support import (CAPTION, CHECK, EDIT, ICON, IDCANCEL, DialogCase, dialog, edit_texts,  # noqa: E402
                            make_folders, popups)

BACKSLASH = "\\"


def last_index(lines, line):
    return len(lines) - 1 - lines[::-1].index(line)


class Shown(DialogCase):
    def test_dialog_shows_the_stored_destination_and_ok_extracts_there(self):
        dest = self.tmp.file("stored dest")
        t = self.run_dialog(self.package(harness.to_windows(dest)), ["read", "press 1", "wait-exit"])
        self.assertExit(t, 0)
        shown = [w for w in t.windows if w.caption == CAPTION["en"]]
        self.assertEqual(len(shown), 1, str(t))
        self.assertEqual(shown[0].control(EDIT).text, harness.to_windows(dest), str(t))
        self.assertNotIn("checked", shown[0].control(CHECK).flags, str(t))
        self.assertIn("icon", shown[0].control(ICON).flags, str(t))
        self.assertExtracted(dest)

    def test_cancel_ends_the_run_without_extracting(self):
        dest = self.tmp.file("never")
        t = self.run_dialog(self.package(harness.to_windows(dest)),
                            [f"check {CHECK}", f"click {IDCANCEL}", "wait-exit"])
        self.assertExit(t, -1)
        self.assertFalse(os.path.exists(dest))
        self.assertEqual([w.caption for w in t.windows], [CAPTION["en"]], str(t))


class CheckBox(DialogCase):
    def test_table_of_the_check_box(self):
        # Drive D: does not exist in the prefix, so no popup comes up for these texts.
        t = self.run_dialog(self.package("D:\\Temp"), [
            f"check {CHECK}", f"wait-text {EDIT} " + quote("D:\\Temp\\setup\\"),
            f"uncheck {CHECK}", f"wait-text {EDIT} " + quote("D:\\Temp\\"),
            f"type {EDIT} " + quote("D:\\Data"), f"uncheck {CHECK}", f"wait-text {EDIT} " + quote("D:\\Data\\"),
            # A backslash follows the name's first occurrence: clearing only adds the final backslash.
            f"type {EDIT} " + quote("D:\\setup\\x\\setup"), f"uncheck {CHECK}",
            f"wait-text {EDIT} " + quote("D:\\setup\\x\\setup\\"),
            f"check {CHECK}", f"wait-text {EDIT} " + quote("D:\\setup\\x\\setup\\setup\\"),
            f"click {IDCANCEL}", "wait-exit"])
        self.assertExit(t, -1)
        self.assertEqual(popups(t), [], str(t))

    def test_popup_clears_the_box_and_checking_again_appends_the_name_twice(self):
        folder = self.tmp.file("pkgs")
        make_folders(folder, ["setup", "other"])
        base = harness.to_windows(folder)
        t = self.run_dialog(self.package(base), [
            f"check {CHECK}", f"wait-text {EDIT} " + quote(base + "\\setup\\"),
            # The user types on: a popup opens for the typed folder and clears the box.
            f"type {EDIT} " + quote(base + "\\setup"), "wait class=ListBox", f"select {dialog()}",
            f"read {CHECK}",
            # Cancel with the popup open closes only the popup.
            f"click {IDCANCEL}", "sleep 300",
            f"check {CHECK}", f"wait-text {EDIT} " + quote(base + "\\setup\\setup\\"),
            f"click {IDCANCEL}", "wait-exit"])
        self.assertExit(t, -1)
        boxes = [r for r in t.reads if isinstance(r, harness.Control) and r.id == CHECK]
        self.assertEqual(len(boxes), 1, str(t))
        self.assertNotIn("checked", boxes[0].flags, str(t))
        self.assertEqual(len(popups(t)), 1, str(t))
        self.assertEqual(popups(t)[0].listbox["items"], [base + "\\setup"], str(t))
        gone = t.lines.index(f"gone #{popups(t)[0].number}")
        self.assertLess(gone, last_index(t.lines, f"check {CHECK}"), str(t))


class EmptyBox(DialogCase):
    def test_deleting_the_whole_text_brings_back_the_last_stored_text(self):
        folder = self.tmp.file("dest")
        make_folders(folder, ["sub"])
        base = harness.to_windows(folder)
        stored = base + "\\setup\\"
        t = self.run_dialog(self.package(base), [
            f"check {CHECK}", f"wait-text {EDIT} " + quote(stored),
            # The user erases "setup\" and types an x, then selects everything and deletes it, with real keys.
            f"focus {EDIT}", "hwkey END", "hwkey BACK BACK BACK BACK BACK BACK",
            f"wait-text {EDIT} " + quote(base + BACKSLASH), "hwkeys x",
            f"wait-text {EDIT} " + quote(base + "\\x"),
            "hwkey SHIFT+HOME", "hwkey DELETE",
            f"wait-text {EDIT} " + quote(stored), "sleep 300", f"read {EDIT}",
            f"click {IDCANCEL}", "wait-exit"])
        self.assertExit(t, -1)
        read = [r for r in t.reads if isinstance(r, harness.Control) and r.id == EDIT][-1]
        self.assertEqual(read.text, stored)
        self.assertEqual(read.values["caret"], f"{len(stored)},{len(stored)}", str(t))
        # The folder's contents showed once its path was left, the x closed that popup again, and the
        # restored text opened none of its own.
        self.assertEqual(len(popups(t)), 1, str(t))
        self.assertEqual(popups(t)[0].listbox["items"], [base + "\\sub"], str(t))
        gone = t.lines.index(f"gone #{popups(t)[0].number}")
        self.assertLess(gone, t.lines.index("hwkey SHIFT+HOME"), str(t))


class PopupKeys(DialogCase):
    def popup_then(self, keys, folder_name):
        folder = self.tmp.file(folder_name)
        make_folders(folder, ["a", "b"])
        base = harness.to_windows(folder)
        t = self.run_dialog(self.package(base), [
            f"type {EDIT} " + quote(base + BACKSLASH), "wait class=ListBox", f"select {dialog()}",
            f"hwkey {keys}", "sleep 300", "read", f"hwkey {keys}", "wait-exit"])
        # The dialog was read after the popup went: the first key closed only the popup.
        popup = popups(t)
        self.assertEqual(len(popup), 1, str(t))
        reads = [i for i, line in enumerate(t.lines) if line.startswith("read #")]
        self.assertEqual(len(reads), 1, str(t))
        self.assertLess(t.lines.index(f"gone #{popup[0].number}"), reads[0], str(t))
        return t, folder

    def test_enter_closes_the_popup_first_and_then_confirms(self):
        t, folder = self.popup_then("RETURN", "enter")
        self.assertExit(t, 0)
        self.assertEqual(len([w for w in t.windows if w.caption == CAPTION["en"]]), 1, str(t))
        self.assertExtracted(folder)

    def test_escape_closes_the_popup_first_and_then_cancels(self):
        t, folder = self.popup_then("ESCAPE", "escape")
        self.assertExit(t, -1)
        self.assertFalse(os.path.exists(os.path.join(folder, "readme.txt")))


class WholeRuns(DialogCase):
    def test_typed_destination_is_extracted_into(self):
        stored, typed = self.tmp.file("stored"), self.tmp.file("typed here")
        t = self.run_dialog(self.package(harness.to_windows(stored)), [
            f"type {EDIT} " + quote(harness.to_windows(typed)), f"read {EDIT}", "press 1", "wait-exit"])
        self.assertExit(t, 0)
        self.assertEqual(edit_texts(t), [harness.to_windows(typed)])
        self.assertExtracted(typed)
        self.assertFalse(os.path.exists(stored))

    def test_rejected_text_shows_the_dialog_again_with_the_archive_folder(self):
        package = self.package(harness.to_windows(self.tmp.file("stored")))
        archive_folder = harness.to_windows(self.tmp.path) + BACKSLASH
        t = self.run_dialog(package, [
            f"type {EDIT} " + quote("out?x"), "press 1",
            f"wait {dialog()}", f"read {EDIT}", f"type {EDIT} again", "press 1", "wait-exit"])
        self.assertExit(t, 0)
        self.assertEqual(len([w for w in t.windows if w.caption == CAPTION["en"]]), 2, str(t))
        self.assertEqual(edit_texts(t), [archive_folder], str(t))
        # A plain name is a folder in the archive's folder.
        self.assertExtracted(self.tmp.file("again"))


if __name__ == "__main__":
    harness.main()
