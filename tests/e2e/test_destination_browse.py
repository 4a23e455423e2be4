"""The destination dialog's folder browser under Wine (the shell's own dialog, driven with real keys), and the
dialog in Japanese: its texts, the browser's title, and the completion popup with Japanese folder names."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import quote  # noqa: E402
from dialog_support import (BROWSE, CAPTION, CHECK, EDIT, EN, IDCANCEL, IDOK, JA, SELECT_FOLDER,  # noqa: E402
                            DialogCase, dialog, edit_texts, make_folders, popups)

BACKSLASH = "\\"
# The folder browser's tree (Wine's control number), whose selected folder the test waits for.
TREE = 14145


class BrowseCase(DialogCase):
    family = "browse"
    languages = ("en", "ja")


class Browse(BrowseCase):
    def browser_windows(self, t):
        """The folder browsers: the windows the destination dialog owns."""
        dialogs = [f"#{w.number}" for w in t.windows if w.caption in CAPTION.values()]
        return [w for w in t.windows if w.owner in dialogs]

    def test_browser_opens_on_the_typed_folder_and_its_choice_goes_into_the_box(self):
        # Wine's browser selects an initial folder only a level or two deep, so the test works in the
        # temporary folder and its own folder there.
        temporary = harness.to_windows(os.path.dirname(self.tmp.path))
        own, own_name = harness.to_windows(self.tmp.path), os.path.basename(self.tmp.path)
        t = self.run_dialog(self.package(harness.to_windows(self.tmp.file("stored"))), [
            # Wine's shell sets itself up the first time a browser opens in a prefix, and that first browser
            # may not reach its initial folder: one is opened and cancelled first.
            f"click {BROWSE}", "wait text=" + quote(EN[SELECT_FOLDER]), "sleep 2000", f"click {IDCANCEL}",
            "wait-gone", f"select {dialog()}",
            # The browser opens with the typed folder selected in its tree; OK gives it back.
            f"type {EDIT} " + quote(own), f"click {BROWSE}", "wait text=" + quote(EN[SELECT_FOLDER]),
            f"wait-tree {TREE} " + quote(own_name), f"click {IDOK}", "wait-gone", f"select {dialog()}",
            "sleep 300", f"read {EDIT}",
            # The user goes up to the parent folder with the keyboard and takes it.
            f"click {BROWSE}", "wait text=" + quote(EN[SELECT_FOLDER]), f"wait-tree {TREE} " + quote(own_name),
            "hwkey BACK", f"wait-tree {TREE} tmp", f"click {IDOK}", "wait-gone", f"select {dialog()}",
            f"wait-text {EDIT} " + quote(temporary),
            # Cancelled: the box keeps its text.
            f"click {BROWSE}", "wait text=" + quote(EN[SELECT_FOLDER]), f"click {IDCANCEL}", "wait-gone",
            f"select {dialog()}", "sleep 300", f"read {EDIT}",
            f"type {EDIT} " + quote(own + "\\out"), "press 1", "wait-exit"], total=180, step_timeout=30)
        self.assertExit(t, 0)
        self.assertEqual(len(self.browser_windows(t)), 4, str(t))
        self.assertEqual(edit_texts(t), [own, temporary], str(t))
        self.assertExtracted(self.tmp.file("out"))


class Japanese(BrowseCase):
    def test_dialog_browser_and_popup_in_japanese(self):
        folder = self.tmp.file("ja")
        names = ["\u65e5\u672c\u8a9e\u30d5\u30a9\u30eb\u30c0", "\u30c7\u30fc\u30bf", "\u65e5\u4ed8"]
        make_folders(folder, names)
        base = harness.to_windows(folder)
        t = self.run_dialog(self.package(base), [
            "read",
            f"click {BROWSE}", "wait text=" + quote(JA[SELECT_FOLDER]), f"click {IDCANCEL}", "wait-gone",
            f"select {dialog('ja')}",
            f"type {EDIT} " + quote(base + "\\\u65e5"), "wait class=ListBox", "read", f"select {dialog('ja')}",
            f"focus {EDIT}", "hwkey DOWN", "sleep 200", f"read {EDIT}",
            # Enter takes the folder, which has no sub-folders: the popup closes and the dialog stays.
            "hwkey RETURN", "sleep 300", "read", "hwkey RETURN", "wait-exit"], prefix="ja", total=150)
        self.assertExit(t, 0)
        shown = [w for w in t.windows if w.caption == CAPTION["ja"]]
        self.assertEqual(len(shown), 1, str(t))
        texts = {c.text for c in shown[0].children}
        self.assertIn("\u5c55\u958b\u5148(&F):", texts, str(t))
        self.assertIn("\u66f8\u5eab\u540d\u3067\u30d5\u30a9\u30eb\u30c0\u3092\u4f5c\u6210(&K)", texts, str(t))
        self.assertEqual(shown[0].control(EDIT).text, base, str(t))
        popup = popups(t)[0].listbox
        self.assertEqual(sorted(popup["items"]), sorted(base + BACKSLASH + n for n in names if n[0] == names[0][0]))
        taken = edit_texts(t)
        self.assertEqual(taken, [popup["items"][0]], str(t))
        # The dialog was read again after the first Enter: it stayed.
        self.assertEqual([r.caption for r in t.reads if isinstance(r, harness.Window)],
                         [CAPTION["ja"], "", CAPTION["ja"]], str(t))
        self.assertExtracted(harness.from_windows(taken[0]))


if __name__ == "__main__":
    harness.main()
