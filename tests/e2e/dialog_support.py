"""What the destination dialog's end-to-end tests share: the dialog's controls and captions, packages that
show the dialog, folders with hidden and system members as Wine keeps them, and readers of the completion
popup in a transcript."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import command_line, quote  # noqa: E402

EN, JA = harness.string_table("en"), harness.string_table("ja")
CAPTION = {"en": "Confirm Extracting", "ja": "\u5c55\u958b\u5148\u306e\u6307\u5b9a"}
PROGRESS_CAPTION = {"en": "Decompressing...", "ja": "\u9032\u6357\u72b6\u6cc1"}
EDIT, BROWSE, CHECK, ICON = 1004, 1000, 203, 1010
IDOK, IDCANCEL = 1, 2
SELECT_FOLDER = 11
FILES = {"readme.txt": b"extracted behind the destination dialog\r\n", "docs/guide.txt": b"guide\r\n"}
# Where Wine keeps the DOS attributes of a file on Linux, and the two that hide a folder from the popup.
DOS_ATTRIBUTES = "user.DOSATTRIB"
HIDDEN, SYSTEM = 0x2, 0x4


def dialog(prefix="en"):
    return "caption=" + quote(CAPTION[prefix])


def make_folders(root, names, attributes=None):
    """Creates root/<name> for every name (and files for names ending in .txt); `attributes` maps names to
    the hidden and system bits, kept as Wine keeps them."""
    for name in names:
        path = os.path.join(root, name)
        if name.endswith(".txt"):
            os.makedirs(root, exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"a file, never a candidate\r\n")
        else:
            os.makedirs(path, exist_ok=True)
    for name, bits in (attributes or {}).items():
        os.setxattr(os.path.join(root, name), DOS_ATTRIBUTES, b"0x%x" % bits)


def popups(t):
    """The completion popups a transcript saw (list box windows on the desktop), in order."""
    return [w for w in t.windows if w.cls.lower() == "listbox"]


def popup_reads(t):
    """Every recorded state of a popup: as first seen and as read again, in transcript order."""
    states, current = [], None
    for line in t.lines:
        if line.startswith("  listbox ") and current is not None:
            positional, named = harness.parse_fields(line.strip().split(" ", 1)[1])
            states.append((current, int(named["sel"]), positional))
        elif not line.startswith("  "):
            parts = line.split(" ")
            whole_window = parts[0] in ("window", "read") and len(parts) > 1 and parts[1].startswith("#")
            current = int(parts[1][1:]) if whole_window else None
    return states


def edit_texts(t):
    """The edit box's text at every read of it, in order."""
    return [r.text for r in t.reads if isinstance(r, harness.Control) and r.id == EDIT]


def prefix_name(family, language=None):
    """The Wine prefix of a family of dialog tests in a language: en is the family itself."""
    return family if language in (None, "en") else f"{family}-{language}"


class DialogCase(harness.Case):
    """A case with a package that shows the destination dialog (no --no-dialog).

    The popup closes when its dialog loses the activation, and the activation belongs to the Wine server of
    a prefix: a test of another file that brings its own window to the front in the same prefix would take
    it. Each file of dialog tests therefore runs in prefixes of its own (`family`), made once up front."""

    family = "dialog"
    languages = ("en",)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for language in cls.languages:
            subprocess.run([os.path.join(harness.SOURCE_DIR, "scripts", "wine-prefix"),
                            prefix_name(cls.family, language)], check=True, capture_output=True, timeout=600)

    def package(self, dest, name="setup.exe", files=None, overwrite=True, **options):
        archive = harness.make_zip(self.tmp.file(name + ".zip"), files or FILES)
        return harness.make_sfx(self.tmp.file(name), archive, use_mksfx=True, dest=dest, overwrite=overwrite,
                                open_folder=False, **options)

    def run_dialog(self, package, steps, prefix=None, step_timeout=15, total=120):
        """Runs the package, waits for its destination dialog and goes on with the steps."""
        caption = CAPTION["ja" if prefix == "ja" else "en"]
        # The pointer is parked in a corner: a popup that opens under it would take a selection from it.
        return harness.winauto(["hwmouse 0 0", "run " + command_line(harness.to_windows(package)),
                                "wait caption=" + quote(caption)] + list(steps),
                               prefix=prefix_name(self.family, prefix), step_timeout=step_timeout, total=total)

    def assertExtracted(self, dest, files=None):
        for name, data in (files or FILES).items():
            self.assertEqual(harness.read_file(os.path.join(dest, *name.split("/"))), data)
