"""An input that changes while `create` reads it never gives a successful
run: the byte count and the digest of every file are checked again as the
payload is compressed, with or without the codec's worker threads."""

import os
import subprocess
import unittest

from create_helpers import slow_text, start_create
from support import TempDirTest, os_error, run, skip_case_under_wine

MiB = 1024 * 1024


class ChangingInput(TempDirTest):
    def assert_create_fails(self, args, message, env=None):
        proc = run(["create", *args], env=env)
        self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
        self.assertIn("Failed to create archive: " + message, proc.stderr)

    def test_proc_file_before_a_large_file_with_worker_threads(self):
        # /proc/self/stat measures 0 bytes but has content; with worker
        # threads the codec alone does not notice.
        big = self.write("big.bin", os.urandom(64 * MiB))
        for flags in (["--fast"], [], ["--low-memory"]):
            with self.subTest(flags=flags):
                self.assert_create_fails([self.tmp / "o.brv", "/proc/self/stat", big, *flags],
                                         "Src size is incorrect")

    def test_file_changed_during_compression(self):
        # The first file keeps the codec busy for a second or more, far
        # longer than the readers' lead of a few MiB in low-memory mode; the
        # second one is changed as soon as compression has begun.
        # Whatever the fault, the archive that was there stays as it was.
        # A path that leads to something else now is never read: not a
        # link to a file of the very same content, not a FIFO (which would
        # hold the create for ever).
        def replace(path, make):
            path.unlink()
            make(path)

        changed = "File changed while being archived: in/b.txt"
        cases = [
            ("appended", lambda p: p.open("ab").write(b"more"), "Src size is incorrect"),
            ("rewritten", lambda p: p.write_bytes(b"SMALL"), changed),
            ("removed", lambda p: p.unlink(),
             os_error("No such file or directory (os error 2)", "File not found. (os error 2)")),
            ("replaced by a link to the same content",
             lambda p: replace(p, lambda q: q.symlink_to(self.write("outside/b.txt", "small"))),
             changed),
            ("replaced by a FIFO", lambda p: replace(p, os.mkfifo), changed),
        ]
        self.write("in/a.txt", slow_text(24 * MiB))
        old = self.write("out/o.brv", b"old archive")
        for name, change, message in cases:
            with self.subTest(name):
                skip_case_under_wine(self, name)
                (self.tmp / "in" / "b.txt").unlink(missing_ok=True)  # a link or FIFO
                second = self.write("in/b.txt", "small")
                proc = start_create([old, self.tmp / "in", "--ultra", "--low-memory"])
                self.assertIsNotNone(proc, "create ended before compressing")
                change(second)
                try:
                    _, stderr = proc.communicate(timeout=120)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.communicate()
                    self.fail("create never ended")
                stderr = stderr.decode()
                self.assertEqual(proc.returncode, 1, stderr)
                self.assertIn("Failed to create archive: " + message, stderr)
                self.assertEqual(old.read_bytes(), b"old archive")
                self.assertEqual([p.name for p in old.parent.iterdir()], ["o.brv"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
