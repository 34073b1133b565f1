"""An input that changes while `create` reads it never gives a successful
run: the byte count and the digest of every file are checked again as the
payload is compressed, with or without the codec's worker threads."""

import unittest

from create_helpers import slow_text, start_create
from support import TempDirTest, os_error, run

MiB = 1024 * 1024


class ChangingInput(TempDirTest):
    def assert_create_fails(self, args, message, env=None):
        proc = run(["create", *args], env=env)
        self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
        self.assertIn("Failed to create archive: " + message, proc.stderr)

    def test_proc_file_before_a_large_file_with_worker_threads(self):
        # /proc/self/stat measures 0 bytes but has content; with worker
        # threads the codec alone does not notice.
        big = self.write("big.bin", __import__("os").urandom(64 * MiB))
        for flags in (["--fast"], [], ["--low-memory"]):
            with self.subTest(flags=flags):
                self.assert_create_fails([self.tmp / "o.brv", "/proc/self/stat", big, *flags],
                                         "Src size is incorrect")

    def test_file_changed_during_compression(self):
        # The first file keeps the codec busy for a second or more, far
        # longer than the readers' lead of a few MiB in low-memory mode; the
        # second one is changed as soon as compression has begun.
        # Whatever the fault, the archive that was there stays as it was.
        cases = [
            ("appended", lambda p: p.open("ab").write(b"more"), "Src size is incorrect"),
            ("rewritten", lambda p: p.write_bytes(b"SMALL"),
             "File changed while being archived: in/b.txt"),
            ("removed", lambda p: p.unlink(),
             os_error("No such file or directory (os error 2)", "File not found. (os error 2)")),
        ]
        self.write("in/a.txt", slow_text(24 * MiB))
        old = self.write("out/o.brv", b"old archive")
        for name, change, message in cases:
            with self.subTest(name):
                second = self.write("in/b.txt", "small")
                proc = start_create([old, self.tmp / "in", "--ultra", "--low-memory"])
                self.assertIsNotNone(proc, "create ended before compressing")
                change(second)
                proc.stdout.read()
                stderr = proc.stderr.read().decode()
                self.assertEqual(proc.wait(), 1, stderr)
                self.assertIn("Failed to create archive: " + message, stderr)
                self.assertEqual(old.read_bytes(), b"old archive")
                self.assertEqual([p.name for p in old.parent.iterdir()], ["o.brv"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
