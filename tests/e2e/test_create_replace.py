"""A new archive replaces the output only once it is complete: a create
that fails, is killed or runs out of disk space leaves the archive that was
there byte for byte as it was. Where a new file cannot take the old one's
place (other hard links, a folder that takes no new file), the old file is
written over in place."""

import os
import re
import shutil
import signal
import subprocess
import stat
import tempfile
import threading
import unittest
from pathlib import Path

from create_helpers import slow_text, start_create
from support import BRIVVANE, WINDOWS, TempDirTest, os_error, run

MiB = 1024 * 1024
OLD = b"the old archive, kept whole"
PARTIAL = re.compile(r"^\.o\.brv\.brv-tmp-[A-Za-z0-9]{6,}$")


def kill_during_compression(test, output):
    """Kills a create replacing the archive `output` (relative to the test's
    folder) while it compresses; checks the old archive is untouched and
    returns its path."""
    test.write("in/a.txt", slow_text(16 * MiB))
    out = test.write(output, OLD)
    proc = start_create([out, test.tmp / "in", "--ultra", "--low-memory"])
    test.assertIsNotNone(proc, "create ended before compressing")
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    proc.stdout.close()
    proc.stderr.close()
    test.assertEqual(out.read_bytes(), OLD)
    return out


class ReplaceOnlyWhenComplete(TempDirTest):
    def test_success_replaces_the_old_archive_and_leaves_nothing_else(self):
        self.write("in/a.txt", "abc")
        out = self.write("out/o.brv", OLD)
        proc = run(["create", out, self.tmp / "in"])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(out.read_bytes()[:4], b"BRV2")
        self.assertEqual(os.listdir(out.parent), ["o.brv"])
        self.assertEqual(run(["list", out]).returncode, 0)

    def test_killed_during_compression(self):
        out = kill_during_compression(self, "out/o.brv")
        # What a killed process leaves says what it is.
        others = [name for name in os.listdir(out.parent) if name != "o.brv"]
        self.assertTrue(all(PARTIAL.match(name) for name in others), others)



@unittest.skipIf(WINDOWS, "POSIX links, permission bits and pipes")
class WhatTheOutputWas(TempDirTest):
    """The new archive takes the old file's place: through the links that
    lead to it, with its permissions; a special file is written to."""

    def setUp(self):
        super().setUp()
        self.write("in/a.txt", "abc")

    def create(self, out):
        proc = run(["create", out, "in"], cwd=self.tmp)
        self.assertEqual(proc.returncode, 0, proc.stderr)

    def test_links_are_followed_to_the_file_they_name(self):
        real = self.write("store/real.brv", OLD)
        os.chmod(real, 0o600)
        # A chain of relative links, each relative to its own folder.
        (self.tmp / "sub").mkdir()
        os.symlink("../store/real.brv", self.tmp / "sub" / "b.brv")
        os.symlink("sub/b.brv", self.tmp / "a.brv")
        os.symlink(self.tmp / "store" / "new.brv", self.tmp / "dangling.brv")
        for out, target in [("a.brv", real), ("dangling.brv", self.tmp / "store" / "new.brv")]:
            with self.subTest(out):
                self.create(out)
                self.assertTrue((self.tmp / out).is_symlink())
                self.assertEqual(target.read_bytes()[:4], b"BRV2")
        self.assertTrue((self.tmp / "sub" / "b.brv").is_symlink())
        self.assertEqual(stat.S_IMODE(real.stat().st_mode), 0o600)
        self.assertEqual(sorted(os.listdir(self.tmp / "store")), ["new.brv", "real.brv"])

    def test_permissions_of_the_old_archive_are_kept(self):
        for mode in [0o640, 0o755, 0o400]:
            with self.subTest(oct(mode)):
                out = self.write("o.brv", OLD)
                os.chmod(out, mode)
                self.create("o.brv")
                self.assertEqual(out.read_bytes()[:4], b"BRV2")
                self.assertEqual(stat.S_IMODE(out.stat().st_mode), mode)

    def test_link_loop_fails_as_the_system_says(self):
        os.symlink("y.brv", self.tmp / "x.brv")
        os.symlink("x.brv", self.tmp / "y.brv")
        proc = run(["create", "x.brv", "in"], cwd=self.tmp)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("Failed to create archive: Too many levels of symbolic links (os error 40)", proc.stderr)
        self.assertTrue((self.tmp / "x.brv").is_symlink())
        self.assertEqual(sorted(os.listdir(self.tmp)), ["in", "x.brv", "y.brv"])

    def test_pipe_is_written_to_not_replaced(self):
        fifo = self.tmp / "o.brv"
        os.mkfifo(fifo)
        received = []
        reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()), daemon=True)
        reader.start()
        self.create("o.brv")
        reader.join(60)
        self.assertTrue(stat.S_ISFIFO(fifo.lstat().st_mode))
        self.assertEqual(received[0][:4], b"BRV2")
        self.assertEqual(sorted(os.listdir(self.tmp)), ["in", "o.brv"])


NOBODY = 65534  # the unprivileged user (and group) of Debian


def run_unprivileged(test, args, cwd):
    """Runs brivvane as the user and group nobody, without other groups
    (root passes every permission check); skips the test where that is not
    possible."""
    if WINDOWS or os.geteuid() != 0 or not shutil.which("setpriv"):
        test.skipTest("needs root and setpriv to run as an unprivileged user")
    command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--",
               BRIVVANE, *map(str, args)]
    proc = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True)
    if proc.returncode == 126 or "setpriv:" in proc.stderr:
        test.skipTest(f"cannot run the program as nobody: {proc.stderr.strip()}")
    return proc


@unittest.skipIf(WINDOWS, "POSIX hard links, owners and permission bits")
class OutputOwnershipAndPlace(TempDirTest):
    """What the old file was stays: its other names see the new archive, its
    owner and group stay where the system allows, and a folder that refuses
    a new file does not stop a create the old file allows."""

    def setUp(self):
        super().setUp()
        os.chmod(self.tmp, 0o755)
        self.write("in/a.txt", "abc")
        os.chmod(self.tmp / "in", 0o755)
        os.chmod(self.tmp / "in" / "a.txt", 0o644)

    def assert_new_archive(self, out):
        self.assertEqual(out.read_bytes()[:4], b"BRV2")
        self.assertEqual(run(["list", out]).returncode, 0)

    def test_every_name_of_a_hard_linked_archive_gets_the_new_one(self):
        out = self.write("out/o.brv", OLD)
        os.link(out, self.tmp / "out" / "snapshot.brv")
        before = out.stat()
        proc = run(["create", out, self.tmp / "in"])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assert_new_archive(out)
        after = out.stat()
        self.assertEqual((after.st_ino, after.st_nlink), (before.st_ino, 2))
        self.assertEqual((self.tmp / "out" / "snapshot.brv").read_bytes(), out.read_bytes())
        self.assertEqual(sorted(os.listdir(out.parent)), ["o.brv", "snapshot.brv"])

    def test_owner_group_and_mode_are_kept_where_the_system_allows(self):
        # As root any owner can be given; nobody may not give its new file
        # to root, which is no failure: the archive is still replaced.
        out = self.write("out/o.brv", OLD)
        os.chown(out, NOBODY, NOBODY)
        os.chmod(out, 0o640)
        proc = run(["create", out, self.tmp / "in"])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assert_new_archive(out)
        st = out.stat()
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (NOBODY, NOBODY, 0o640))

        os.chown(out.parent, NOBODY, NOBODY)
        os.chown(out, 0, 0)
        os.chmod(out, 0o666)
        proc = run_unprivileged(self, ["create", out, "in"], cwd=self.tmp)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assert_new_archive(out)
        self.assertEqual(stat.S_IMODE(out.stat().st_mode), 0o666)

    def test_folder_that_takes_no_new_file(self):
        # The folder is root's; nobody may write only what the old file allows.
        cases = [("writable archive", 0o666, 0), ("read-only archive", 0o644, 1)]
        for label, mode, status in cases:
            with self.subTest(label):
                out = self.write(f"{label}/o.brv", OLD)
                os.chmod(out.parent, 0o755)
                os.chmod(out, mode)
                inode = out.stat().st_ino
                proc = run_unprivileged(self, ["create", out, "in"], cwd=self.tmp)
                self.assertEqual(proc.returncode, status, proc.stderr)
                if status == 0:
                    self.assert_new_archive(out)
                    self.assertEqual(out.stat().st_ino, inode)
                else:
                    self.assertIn("Permission denied (os error 13)", proc.stderr)
                    self.assertEqual(out.read_bytes(), OLD)
                self.assertEqual(os.listdir(out.parent), ["o.brv"])


class OutputNamesAtTheLimit(TempDirTest):
    """The temporary name stays within the file-name limit, so any output
    name that can be created can be written."""

    NAMES = {
        "ascii": "n" * 246 + ".brv",
        "two-byte characters": "\u00e9" * 123 + ".brv",
    }

    def test_created_and_replaced(self):
        self.write("in/a.txt", "abc")
        for label, name in self.NAMES.items():
            with self.subTest(label):
                self.assertEqual(len(name.encode()), 250)
                folder = self.tmp / label
                out = self.write(f"{label}/{name}", OLD)
                proc = run(["create", out, self.tmp / "in"])
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(out.read_bytes()[:4], b"BRV2")
                self.assertEqual(os.listdir(folder), [name])
                self.assertEqual(run(["list", out]).returncode, 0)

    def test_killed_leaves_a_recognisable_name(self):
        name = self.NAMES["two-byte characters"]
        out = kill_during_compression(self, f"out/{name}")
        others = [other for other in os.listdir(out.parent) if other != name]
        self.assertEqual(len(others), 1, others)
        partial = re.match(r"^\.(.+)~\.brv-tmp-[A-Za-z0-9]{12}$", others[0])
        self.assertTrue(partial, others)
        self.assertTrue(name.startswith(partial.group(1)))
        self.assertLessEqual(len(others[0].encode()), 255)


class FullDisk(TempDirTest):
    """A small file system of its own, mounted for the test."""

    def setUp(self):
        super().setUp()
        self.disk = self.tmp / "disk"
        self.disk.mkdir()
        mounted = shutil.which("mount") and subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(self.disk)],
            capture_output=True).returncode == 0
        if not mounted:
            self.skipTest("cannot mount a small tmpfs here (needs root)")
        self.mounted = True

    def tearDown(self):
        if getattr(self, "mounted", False):
            subprocess.run(["umount", str(self.disk)], check=True)
        super().tearDown()

    def test_no_space_left_keeps_the_old_archive(self):
        self.write("in/random.bin", os.urandom(3 * MiB))
        out = self.disk / "o.brv"
        out.write_bytes(OLD)
        for flags in ([], ["--low-memory"]):
            with self.subTest(flags=flags):
                proc = run(["create", out, self.tmp / "in", *flags])
                self.assertEqual(proc.returncode, 1, proc.stdout)
                errors = [line for line in proc.stderr.splitlines() if "Error" in line]
                self.assertEqual(len(errors), 1, proc.stderr)
                self.assertIn(os_error("No space left on device (os error 28)", "Disk full. (os error 112)"), errors[0])
                self.assertEqual(out.read_bytes(), OLD)
                self.assertEqual(os.listdir(self.disk), ["o.brv"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
