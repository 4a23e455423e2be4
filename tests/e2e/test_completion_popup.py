"""The completion popup under the destination dialog's edit box, under Wine with real keys and the mouse:
what typing a folder path offers, keyboard navigation through the thread hook while the caret stays in the
edit box, hover and click, where the popup stands and how large it may grow, and the texts that offer
nothing (a plain word; the network forms, for which Wine's provider has no network)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import quote  # noqa: E402
from dialog_support import (BROWSE, CHECK, EDIT, HIDDEN, IDCANCEL, SYSTEM, DialogCase, dialog,  # noqa: E402
                            make_folders, popup_reads, popups)

BACKSLASH = "\\"
POPUP = "class=ListBox"


class PopupCase(DialogCase):
    family = "popup"


class Offered(PopupCase):
    def test_typed_folder_lists_its_visible_subfolders_and_a_partial_name_narrows_them(self):
        folder = self.tmp.file("tree")
        make_folders(folder, ["alpha", "beta", "alps", "hidden", "system", ".dotted", "alpha.txt", "afile.txt"],
                     {"hidden": HIDDEN, "system": SYSTEM})
        base = harness.to_windows(folder)
        t = self.run_dialog(self.package(base), [
            f"focus {EDIT}", "hwkey END", "hwkeys " + quote(BACKSLASH), "wait " + POPUP,
            f"select {dialog()}", "hwkeys al", f"wait-text {EDIT} " + quote(base + "\\al"),
            "select " + POPUP, "read",
            f"select {dialog()}", "hwkeys x", f"wait-text {EDIT} " + quote(base + "\\alx"), "sleep 200",
            f"click {IDCANCEL}", "wait-exit"])
        self.assertExit(t, -1)
        states = popup_reads(t)
        self.assertEqual(len(popups(t)), 1, str(t))
        first, narrowed = states[0][2], states[-1][2]
        # Every visible folder and nothing else. Wine's folder search reports names sorted, so the order
        # found cannot be told from a sorted one here (the unit tests check it on Linux).
        self.assertEqual(sorted(first), [base + BACKSLASH + name for name in ("alpha", "alps", "beta")], str(t))
        self.assertEqual(narrowed, [c for c in first if c.startswith(base + "\\al")], str(t))
        # A name that matches nothing closes the popup.
        self.assertIn(f"gone #{popups(t)[0].number}", t.lines, str(t))

    def test_plain_word_and_network_forms_offer_nothing(self):
        # Wine's network provider lists no network: the forms that ask it open no popup either.
        dest = self.tmp.file("plain")
        t = self.run_dialog(self.package(harness.to_windows(dest)), [
            f"type {EDIT} word", f"type {EDIT} 7", f"type {EDIT} " + quote(BACKSLASH),
            f"type {EDIT} " + quote("\\\\"), f"type {EDIT} " + quote("\\\\SERVER\\"), "sleep 300",
            f"type {EDIT} " + quote(harness.to_windows(dest)), "press 1", "wait-exit"])
        self.assertExit(t, 0)
        self.assertEqual(popups(t), [], str(t))
        self.assertExtracted(dest)


class Navigation(PopupCase):
    NAMES = ["n0", "n1", "n2", "n3", "n4"]

    def navigate(self, steps):
        """Opens the popup for a folder of five sub-folders and runs the steps, reading the popup and the
        edit box after each `key` pseudo-step; returns the transcript, the folder and the items."""
        folder = self.tmp.file("nav")
        make_folders(folder, self.NAMES)
        base = harness.to_windows(folder)
        script = [f"type {EDIT} " + quote(base + BACKSLASH), "wait " + POPUP, f"select {dialog()}",
                  f"focus {EDIT}"]
        for step in steps:
            if step.startswith("key "):
                script += [f"select {dialog()}", "hw" + step, "sleep 150", f"read {EDIT}", "select " + POPUP,
                           "read"]
            else:
                script.append(step)
        script += [f"select {dialog()}", f"click {IDCANCEL}", "sleep 200", f"click {IDCANCEL}", "wait-exit"]
        t = self.run_dialog(self.package(base), script)
        self.assertExit(t, -1)
        items = popups(t)[0].listbox["items"]
        self.assertEqual(sorted(items), [base + BACKSLASH + n for n in self.NAMES], str(t))
        return t, items

    def selections(self, t):
        """(selected index, edit text) after every key."""
        edits = [r.text for r in t.reads if isinstance(r, harness.Control) and r.id == EDIT]
        sels = [sel for number, sel, _ in popup_reads(t)[1:]]
        return list(zip(sels, edits))

    def test_arrows_and_pages_move_the_selection_and_write_it_into_the_edit_box(self):
        keys = ["DOWN", "DOWN", "DOWN", "UP", "PRIOR", "UP", "DOWN", "NEXT", "DOWN"]
        t, items = self.navigate(["key " + k for k in keys])
        expected = [0, 1, 2, 1, 0, 4, 0, 4, 0]
        self.assertEqual(self.selections(t), [(i, items[i]) for i in expected], str(t))
        # The list is never refilled by the navigation: one popup, its five items in every state.
        self.assertEqual(len(popups(t)), 1, str(t))
        self.assertTrue(all(state[2] == items for state in popup_reads(t)), str(t))
        # The caret stays in the edit box, at the end of the text.
        edit = [r for r in t.reads if isinstance(r, harness.Control) and r.id == EDIT][-1]
        self.assertEqual(edit.values["caret"], f"{len(edit.text)},{len(edit.text)}", str(t))

    def test_up_from_no_selection_selects_the_last_and_tab_moves_like_the_arrows(self):
        t, items = self.navigate(["key UP", "key TAB", "key SHIFT+TAB", "key SHIFT+TAB"])
        self.assertEqual(self.selections(t), [(4, items[4]), (0, items[0]), (4, items[4]), (3, items[3])], str(t))

    def test_enter_takes_the_selection_and_closes_the_popup_without_ending_the_dialog(self):
        folder = self.tmp.file("take")
        make_folders(folder, ["one", "two", os.path.join("two", "inner")])
        base = harness.to_windows(folder)
        t = self.run_dialog(self.package(base), [
            f"type {EDIT} " + quote(base + "\\t"), "wait " + POPUP, f"select {dialog()}", f"focus {EDIT}",
            "hwkey DOWN", f"wait-text {EDIT} " + quote(base + "\\two"), "hwkey RETURN", "sleep 300",
            "read", f"read {EDIT}", f"click {IDCANCEL}", "wait-exit"])
        self.assertExit(t, -1)
        # The dialog is still there after Enter, with the taken text and no popup.
        self.assertTrue(any(isinstance(r, harness.Window) for r in t.reads), str(t))
        self.assertEqual([r.text for r in t.reads if isinstance(r, harness.Control)], [base + "\\two"], str(t))
        for popup in popups(t):
            self.assertIn(f"gone #{popup.number}", t.lines, str(t))


class Mouse(PopupCase):
    def test_hover_selects_without_writing_and_a_click_takes_the_item(self):
        folder = self.tmp.file("mouse")
        make_folders(folder, ["m0", "m1", "m2"])
        base = harness.to_windows(folder)
        t = self.run_dialog(self.package(base), [
            f"type {EDIT} " + quote(base + BACKSLASH), "wait " + POPUP, "hwpoint 2", "read",
            f"select {dialog()}", f"read {EDIT}", "select " + POPUP, "hwclick 1",
            f"select {dialog()}", "sleep 300", f"read {EDIT}", "read", f"click {IDCANCEL}", "wait-exit"])
        self.assertExit(t, -1)
        items = popups(t)[0].listbox["items"]
        hovered = popup_reads(t)[1]
        self.assertEqual(hovered[1], 2, str(t))
        edits = [r.text for r in t.reads if isinstance(r, harness.Control) and r.id == EDIT]
        self.assertEqual(edits, [base + BACKSLASH, items[1]], str(t))
        # The click closed the popup (the taken folder has no sub-folders to offer).
        self.assertEqual(len(popups(t)), 1, str(t))
        self.assertIn(f"gone #{popups(t)[0].number}", t.lines, str(t))


class Geometry(PopupCase):
    def test_popup_stays_at_its_origin_and_inside_the_screen(self):
        folder = self.tmp.file("geometry")
        long_names = ["long " + str(i) + " " + "w" * 180 for i in range(3)]
        make_folders(folder, ["few"] + [f"many{i:02d}" for i in range(70)] + long_names)
        base = harness.to_windows(folder)
        t = self.run_dialog(self.package(base), [
            f"read {EDIT}", f"type {EDIT} " + quote(base + "\\f"), "wait " + POPUP,
            f"select {dialog()}", f"type {EDIT} " + quote(base + "\\m"), "select " + POPUP, "read",
            f"select {dialog()}", f"type {EDIT} " + quote(base + "\\l"), "select " + POPUP, "read",
            f"select {dialog()}", f"click {IDCANCEL}", "sleep 200", f"click {IDCANCEL}", "wait-exit"])
        self.assertExit(t, -1)
        edit = [r for r in t.reads if isinstance(r, harness.Control) and r.id == EDIT][0]
        left, top, right, bottom = (int(v) for v in edit.values["rect"].split(","))
        self.assertEqual(len(popups(t)), 1, str(t))
        shapes = [w.listbox for w in [popups(t)[0]] + [r for r in t.reads if isinstance(r, harness.Window)]]
        few, many, wide = shapes
        self.assertEqual(few["count"], 1)
        self.assertEqual(many["count"], 70)
        self.assertEqual(wide["count"], 3)
        screen_w, screen_h = few["screen"]
        for shape in shapes:
            # Created under the edit box, and never moved by the refills.
            self.assertEqual(shape["rect"][:2], (left, bottom), str(t))
            self.assertLessEqual(shape["rect"][2], screen_w - 60, str(t))
            self.assertLessEqual(shape["rect"][3], screen_h - 60, str(t))
        # One candidate: at least the edit box's width less 20; seventy: as tall as the screen allows;
        # long names: as wide as the screen allows.
        self.assertGreaterEqual(few["rect"][2] - few["rect"][0], right - left - 20)
        # The list box keeps its height a whole number of rows: at most one row short of the limit.
        self.assertGreater(many["rect"][3], screen_h - 60 - 20, str(t))
        self.assertEqual(wide["rect"][2], screen_w - 60, str(t))


if __name__ == "__main__":
    harness.main()
