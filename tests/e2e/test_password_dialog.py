"""The password question of whole runs under Wine, on archives that Info-ZIP zip encrypted with the
traditional cipher: the dialog's texts, masking and focus, the right password typed (asked once for two
entries), a wrong one ("Invalid Decryption Password." and the question again), Skip, and Cancel, Escape and
the close box stopping the run."""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import command_line, quote  # noqa: E402

CAPTION = "Password needed"
PROGRESS = "Decompressing..."
IDOK, IDCANCEL = 1, 2
MESSAGE, EDIT, SKIP, NO_MASK = 1005, 1004, 1003, 1006
ASTERISK = "42"
MESSAGE_FORMAT = "'{}'\n\npassword protected.\nPlease enter the password in the box below. "

PASSWORD = "Tr0ub4dor&3"
WRONG = "wrong"
UNZIP_BAD_PASSWORD = 82
# Seconds a step may wait for a window: a question can be slow to come on a busy machine.
STEP_TIMEOUT = 30


def typed(text):
    """Steps that type a text into the password box and wait until it stands there. The box is given the
    keyboard focus first: a question that comes up while another window of the run is being activated may
    not have it (the box's focus at the start is checked on its own), and keys that reach a button would
    press the button of that mnemonic."""
    return [f"focus {EDIT}", "keys " + quote(text), f"wait-text {EDIT} {quote(text)}"]


# A wrong password typed into the first question, and the warning answered.
WRONG_ONCE = [f"wait caption={quote(CAPTION)}"] + typed(WRONG) + [f"click {IDOK}", "wait caption=Warning",
                                                                  f"click {IDOK}"]


def tree(root):
    """{relative path: bytes} of every file below a folder."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            files[os.path.relpath(path, root).replace(os.sep, "/")] = harness.read_file(path)
    return files


def zip_encrypted(archive, folder, names, password, store_suffix=".bin", wrong=None):
    """Adds files of `folder` to an archive with Info-ZIP zip's traditional encryption; files ending in
    `store_suffix` are stored, the others deflated. Without a password the files are added in the clear.
    The cipher's header checks one byte, so one wrong password in 256 passes it; with `wrong` given the
    entries are made again (with new random headers) until unzip refuses that password for all of them."""
    args = ["zip", "-q", "-X", "-n", store_suffix]
    if password is not None:
        args += ["-P", password]
    before = harness.read_file(archive) if os.path.exists(archive) else None
    for _ in range(20):
        subprocess.run(args + [archive] + names, cwd=folder, check=True, timeout=60)
        if wrong is None:
            return
        test = subprocess.run(["unzip", "-tq", "-P", wrong, archive] + names, capture_output=True, timeout=60)
        if test.returncode == UNZIP_BAD_PASSWORD:
            return
        if before is None:
            os.remove(archive)
        else:
            with open(archive, "wb") as f:
                f.write(before)
    raise RuntimeError("zip kept making headers that pass the wrong password")


class PasswordDialog(harness.Case):
    @classmethod
    def setUpClass(cls):
        cls.shared = harness.TempDir()
        src = cls.shared.file("src")
        os.mkdir(src)
        files = {
            "plain.txt": b"before the encrypted entries\r\n",
            "notes.txt": b"the deflated entry, twice over.\r\n" * 400,
            "data.bin": bytes((i * 7919) & 0xFF for i in range(5000)),
        }
        for name, data in files.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        # plain.txt in the clear, then a deflated and a stored entry under the same password.
        cls.archive = cls.shared.file("secret.zip")
        zip_encrypted(cls.archive, src, ["plain.txt"], None)
        zip_encrypted(cls.archive, src, ["notes.txt", "data.bin"], PASSWORD, wrong=WRONG)
        cls.reference = cls.shared.file("reference")
        subprocess.run(["unzip", "-q", "-P", PASSWORD, cls.archive, "-d", cls.reference], check=True,
                       timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.shared.cleanup()

    def package(self, archive=None):
        self.dest = self.tmp.file("out")
        shutil.rmtree(self.dest, ignore_errors=True)
        os.makedirs(self.dest)  # no question about creating it
        return harness.make_sfx(self.tmp.file("secret.exe"), archive or self.archive, use_mksfx=True,
                                dest=harness.to_windows(self.dest), skip_dialog=True, open_folder=False)

    def run_package(self, steps, archive=None):
        return harness.winauto(["run " + command_line(harness.to_windows(self.package(archive)))] + steps,
                               step_timeout=STEP_TIMEOUT)

    def dialogs(self, t):
        return [w for w in t.windows if w.caption == CAPTION]

    def progress(self, t):
        found = [w for w in t.windows if w.caption == PROGRESS]
        self.assertEqual(len(found), 1, str(t))
        return found[0]

    def test_right_password_asked_once_with_masking_on_request(self):
        t = self.run_package([
            f"wait caption={quote(CAPTION)}",
            f"wait-state {EDIT} focused password={ASTERISK}",
            *typed(PASSWORD),
            f"press {NO_MASK}",
            f"wait-state {EDIT} !password",
            f"read {NO_MASK}",
            f"press {NO_MASK}",
            f"wait-state {EDIT} password={ASTERISK}",
            f"read {NO_MASK}",
            "key RETURN",
            "wait-exit",
        ])
        self.assertExit(t, 0)
        # Two encrypted entries under one password: one question.
        dialogs = self.dialogs(t)
        self.assertEqual(len(dialogs), 1, str(t))
        dialog = dialogs[0]
        self.assertEqual(dialog.owner, f"#{self.progress(t).number}", str(t))
        # The name between the quotes; the format's trailing blank stays.
        self.assertEqual(dialog.control(MESSAGE).text, MESSAGE_FORMAT.format("notes.txt"), str(t))
        self.assertEqual(dialog.control(EDIT).text, "", str(t))
        self.assertEqual(dialog.control(EDIT).values.get("password"), ASTERISK, str(t))
        self.assertNotIn("checked", dialog.control(NO_MASK).flags, str(t))
        self.assertEqual([c.text for c in dialog.children if c.id in (IDOK, IDCANCEL, SKIP, NO_MASK)],
                         ["not &mask", "&OK", "&Cancel", "&Skip"], str(t))
        states = [line for line in t.lines if line.startswith("wait-state ")]
        self.assertNotIn("password=", states[1], str(t))
        self.assertIn(f"password={ASTERISK}", states[2], str(t))
        boxes = [r for r in t.reads if isinstance(r, harness.Control) and r.id == NO_MASK]
        self.assertEqual(["checked" in b.flags for b in boxes], [True, False], str(t))
        self.assertEqual(t.message_boxes(), [], str(t))
        self.assertEqual(tree(self.dest), tree(self.reference))

    def test_wrong_password_warns_and_asks_again(self):
        t = self.run_package(WRONG_ONCE + [f"wait caption={quote(CAPTION)}"] + typed(PASSWORD) +
                             [f"click {IDOK}", "wait-exit"])
        self.assertExit(t, 0)
        boxes = t.message_boxes()
        self.assertEqual([(b.caption, b.msgbox["icon"], b.msgbox["buttons"], b.text) for b in boxes],
                         [("Warning", "warning", [IDOK], "Invalid Decryption Password.")], str(t))
        self.assertEqual(boxes[0].owner, f"#{self.progress(t).number}", str(t))
        # The second question starts empty and masked again.
        second = self.dialogs(t)[1]
        self.assertEqual((second.control(EDIT).text, second.control(EDIT).values.get("password")),
                         ("", ASTERISK), str(t))
        self.assertEqual(len(self.dialogs(t)), 2, str(t))
        self.assertEqual(tree(self.dest), tree(self.reference))

    def test_skip_after_a_wrong_password_leaves_the_entry_out_and_asks_for_the_next(self):
        # notes.txt: wrong, then Skip; the kept password is empty after a Skip, so data.bin asks again.
        t = self.run_package(WRONG_ONCE + [
            f"wait caption={quote(CAPTION)} text~=notes.txt",
            f"click {SKIP}",
            f"wait caption={quote(CAPTION)} text~=data.bin",
            *typed(PASSWORD),
            f"click {IDOK}",
            "wait-exit",
        ])
        self.assertExit(t, 0)
        self.assertEqual([d.control(MESSAGE).text for d in self.dialogs(t)],
                         [MESSAGE_FORMAT.format(n) for n in ("notes.txt", "notes.txt", "data.bin")], str(t))
        expected = tree(self.reference)
        del expected["notes.txt"]
        self.assertEqual(tree(self.dest), expected)

    def test_cancel_escape_and_close_box_stop_the_run(self):
        for step in (f"click {IDCANCEL}", "key ESCAPE", "close"):
            with self.subTest(step=step):
                t = self.run_package([f"wait caption={quote(CAPTION)}"] + typed(PASSWORD) +
                                     [step, "wait-gone", "wait-exit"])
                self.assertExit(t, -1)
                self.assertEqual(t.message_boxes(), [], str(t))
                # The entry in the clear before it stays; nothing of the encrypted ones is written.
                self.assertEqual(tree(self.dest), {"plain.txt": tree(self.reference)["plain.txt"]})
                progress = self.progress(t)
                self.assertIn(f"gone #{progress.number}", t.lines, str(t))


if __name__ == "__main__":
    harness.main()
