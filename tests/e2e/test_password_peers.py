"""The password question on archives of other makers and in other settings, in whole runs under Wine: 7-Zip's
AES-128 and AES-256 entries (one with a name outside the ANSI code page), a typed password longer than the
127 bytes the dialog passes on, a Japanese password in the Japanese prefix (code page 932) against an archive
whose password bytes are Shift-JIS, and a stub whose question templates are missing."""

import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import command_line, quote  # noqa: E402
from test_password_dialog import IDOK, MESSAGE, MESSAGE_FORMAT, STEP_TIMEOUT, tree, typed  # noqa: E402

CAPTION = "Password needed"
CAPTION_JA = "パスワードの入力"
MESSAGE_FORMAT_JA = "'{}'\n\nは暗号化されています。パスワードを入力してください。"
PROGRESS = "Decompressing..."
# Greek and Chinese characters: neither is in code page 1252.
UNICODE_NAME = "Δεδομένα 数据.txt"
SECOND_NAME = "表.bin"
JAPANESE_PASSWORD = "パスワード秘密"
RT_DIALOG = 5


def write(folder, files):
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def without_templates(stub, out, renumber):
    """A copy of the stub whose dialog templates of the given numbers carry other numbers: the platform
    finds no template by the old number. The resource directory stays sorted: each new number lies
    between the neighbours of the old one."""
    data = bytearray(harness.read_file(stub))
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    resource_rva = struct.unpack_from("<I", data, optional + 96 + 2 * 8)[0]
    table = optional + optional_size
    base = None
    for i in range(sections):
        virtual_size, rva, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        if rva <= resource_rva < rva + max(virtual_size, raw_size):
            base = raw + resource_rva - rva
    assert base is not None, "no resource section"

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, base + directory + 12)
        for k in range(named + numbered):
            yield base + directory + 16 + 8 * k

    dialogs = [e for e in entries(0) if struct.unpack_from("<I", data, e)[0] == RT_DIALOG]
    target = struct.unpack_from("<I", data, dialogs[0] + 4)[0] & 0x7FFFFFFF
    changed = 0
    for e in entries(target):
        number = struct.unpack_from("<I", data, e)[0]
        if number in renumber:
            struct.pack_into("<I", data, e, renumber[number])
            changed += 1
    assert changed == len(renumber), "templates not found"
    with open(out, "wb") as f:
        f.write(data)
    return out


class PeerArchives(harness.Case):
    def package(self, archive, stub=None, name="secret.exe"):
        self.dest = self.tmp.file("out")
        shutil.rmtree(self.dest, ignore_errors=True)
        os.makedirs(self.dest)  # no question about creating it
        return harness.make_sfx(self.tmp.file(name), archive, stub=stub, use_mksfx=True,
                                dest=harness.to_windows(self.dest), skip_dialog=True, open_folder=False)

    def type_and_run(self, package, password, caption=CAPTION, prefix=None):
        return harness.winauto([
            "run " + command_line(harness.to_windows(package)),
            f"wait caption={quote(caption)}",
            *typed(password),
            f"click {IDOK}",
            "wait-exit",
        ], prefix=prefix, step_timeout=STEP_TIMEOUT)

    def test_aes_128_and_256_of_7zip(self):
        src = self.tmp.file("src")
        os.mkdir(src)
        write(src, {UNICODE_NAME: b"AES protected text\r\n" * 300, SECOND_NAME: bytes(range(256)) * 40})
        for strength in ("AES128", "AES256"):
            with self.subTest(strength=strength):
                password = "k3y-" + strength
                archive = self.tmp.file(strength + ".zip")
                # 7-Zip orders the entries by name: the one the question names comes first.
                subprocess.run(["7zz", "a", "-tzip", "-bd", "-bso0", f"-mem={strength}", f"-p{password}",
                                archive, UNICODE_NAME, SECOND_NAME], cwd=src, check=True, timeout=60)
                reference = self.tmp.file("reference-" + strength)
                subprocess.run(["7zz", "x", "-bd", "-bso0", f"-p{password}", f"-o{reference}", archive],
                               check=True, timeout=60)
                t = self.type_and_run(self.package(archive), password)
                self.assertExit(t, 0)
                dialogs = [w for w in t.windows if w.caption == CAPTION]
                self.assertEqual(len(dialogs), 1, str(t))
                # The name outside the ANSI code page shows as it is.
                self.assertEqual(dialogs[0].control(MESSAGE).text, MESSAGE_FORMAT.format(UNICODE_NAME),
                                 str(t))
                self.assertEqual(tree(self.dest), tree(reference))
                self.assertEqual(t.message_boxes(), [], str(t))

    def test_long_password_is_cut_to_127_bytes(self):
        # 200 characters are typed; the archive was made with the first 127 of them.
        typed = "".join("abcdefghijklmnopqrstuvwxyz0123456789"[(i * 7) % 36] for i in range(200))
        src = self.tmp.file("src")
        os.mkdir(src)
        write(src, {"long.txt": b"behind a long password\r\n" * 50})
        archive = self.tmp.file("long.zip")
        subprocess.run(["zip", "-q", "-X", "-P", typed[:127], archive, "long.txt"], cwd=src, check=True,
                       timeout=60)
        t = self.type_and_run(self.package(archive), typed)
        self.assertExit(t, 0)
        self.assertEqual(t.message_boxes(), [], str(t))
        self.assertEqual(tree(self.dest), {"long.txt": b"behind a long password\r\n" * 50})

    def test_japanese_password_in_code_page_932(self):
        # The password bytes of the archive are the Shift-JIS form of the typed text, which is what the
        # dialog hands on in the Japanese prefix.
        src = self.tmp.file("src")
        os.mkdir(src)
        write(src, {"himitsu.txt": "秘密のファイル\r\n".encode("cp932") * 20})
        archive = self.tmp.file("ja.zip")
        subprocess.run([b"zip", b"-q", b"-X", b"-P", JAPANESE_PASSWORD.encode("cp932"), archive.encode(),
                        b"himitsu.txt"], cwd=src, check=True, timeout=60)
        t = self.type_and_run(self.package(archive), JAPANESE_PASSWORD, caption=CAPTION_JA, prefix="ja")
        self.assertExit(t, 0)
        dialogs = [w for w in t.windows if w.caption == CAPTION_JA]
        self.assertEqual(len(dialogs), 1, str(t))
        self.assertEqual(dialogs[0].control(MESSAGE).text, MESSAGE_FORMAT_JA.format("himitsu.txt"), str(t))
        self.assertEqual(t.message_boxes(), [], str(t))
        self.assertEqual(tree(self.dest), {"himitsu.txt": "秘密のファイル\r\n".encode("cp932") * 20})

    def test_questions_that_cannot_be_shown(self):
        # Without its template the password question cannot be shown: the entry is skipped. Without its
        # template the replace question cannot be shown either, which stops the run as Cancel does.
        src = self.tmp.file("src")
        os.mkdir(src)
        write(src, {"locked.txt": b"locked\r\n", "plain.txt": b"plain\r\n", "exists.txt": b"new\r\n",
                    "after.txt": b"after\r\n"})
        archive = self.tmp.file("mixed.zip")
        for args in (["-P", "pw", "locked.txt"], ["plain.txt", "exists.txt", "after.txt"]):
            subprocess.run(["zip", "-q", "-X", archive] + args, cwd=src, check=True, timeout=60)
        stub = without_templates(harness.stub_path(), self.tmp.file("stub.exe"), {1000: 999, 2007: 2006})
        package = self.package(archive, stub=stub)
        with open(os.path.join(self.dest, "exists.txt"), "wb") as f:
            f.write(b"old\r\n")
        t = harness.winauto(["run " + command_line(harness.to_windows(package)), "wait-exit"],
                            step_timeout=STEP_TIMEOUT)
        self.assertExit(t, -1)
        # No window but the progress dialog (which a short run may show too briefly to be seen, or catch
        # while it is torn down, its caption already gone): any question or message has a caption.
        self.assertEqual([w.caption for w in t.windows if w.caption not in (PROGRESS, "")], [], str(t))
        self.assertEqual(tree(self.dest), {"plain.txt": b"plain\r\n", "exists.txt": b"old\r\n"})


if __name__ == "__main__":
    harness.main()
