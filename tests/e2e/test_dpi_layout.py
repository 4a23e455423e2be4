"""The progress dialog at 100 % and 200 % (96 and 192 DPI, the screen's DPI set in the prefix as Windows
sets it): the dialog grows with the DPI, and its animation, which keeps its own size in pixels, moves with
it, so that it keeps its place over the dialog instead of staying at the left edge.
(scripts/render-dialogs build/win32 96 144 192 draws every dialog at these sizes for a person to look at.)"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import command_line, quote  # noqa: E402
from test_driver import DriverCase  # noqa: E402

PROGRESS = "Decompressing..."
REPLACE = "Confirm File Replace"
ANIMATION, BAR, CANCEL, REPLACE_CANCEL = 1, 1004, 2, 1007
# The prefixes scripts/wine-prefix makes for pictures, with the same fonts, at 96 and at 192 DPI.
PREFIXES = (("render", 96), ("render-192", 192))


def rect(control):
    return tuple(int(v) for v in control.values["rect"].split(","))


class DpiLayout(DriverCase):
    def test_progress_animation_moves_with_the_dialog(self):
        dest = self.tmp.file("dest")
        os.makedirs(dest)
        with open(os.path.join(dest, "readme.txt"), "wb") as f:
            f.write(b"the replace question holds the progress dialog up")
        package = self.make_package(dest=harness.to_windows(dest), skip_dialog=True)
        seen = {}
        for prefix, dpi in PREFIXES:
            with self.subTest(dpi=dpi):
                t = harness.winauto([
                    "run " + command_line(harness.to_windows(package)),
                    "wait caption=" + quote(REPLACE), "move 0 0",
                    "select caption=" + quote(PROGRESS), f"read {ANIMATION}", f"read {BAR}", f"read {CANCEL}",
                    "select caption=" + quote(REPLACE), f"click {REPLACE_CANCEL}", "wait-exit",
                ], prefix=prefix, total=120)
                self.assertExit(t, -1)
                reads = {c.id: rect(c) for c in t.reads}
                clip, bar, cancel = reads[ANIMATION], reads[BAR], reads[CANCEL]
                # The clip keeps its size and stays above the row of the bar.
                self.assertEqual((clip[2] - clip[0], clip[3] - clip[1]), (272, 60), str(t))
                self.assertLess(clip[3], bar[1], str(t))
                # Its middle, and the row's width, measured from the bar's left edge (which the dialog
                # manager places in dialog units).
                seen[dpi] = ((clip[0] + clip[2]) / 2 - bar[0], cancel[2] - bar[0])
        (middle96, width96), (middle192, width192) = seen[96], seen[192]
        # The layout grows with the fonts, about as fast as the DPI.
        self.assertGreater(width192, 1.8 * width96, seen)
        # At twice the DPI the clip's middle lies twice as far in (within a few pixels' rounding); a clip
        # left where it stands at 96 DPI would lie about half as far in as that.
        self.assertLess(abs(middle192 - 2 * middle96), 8, seen)


if __name__ == "__main__":
    harness.main()
