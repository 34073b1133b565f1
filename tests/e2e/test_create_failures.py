"""`create` refuses what an archive cannot hold, and leaves an existing
output file alone when it fails before writing."""

import os
import unittest

from support import WINDOWS, TempDirTest, os_error, run, skip_case_under_wine


class CreateFailures(TempDirTest):
    OLD = b"old archive content"

    def assert_fails(self, args, message, cwd=None, output=None):
        proc = run(["create", *args], cwd=cwd)
        self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
        self.assertIn("Failed to create archive: " + message, proc.stderr)
        if output is not None:
            self.assertEqual(output.read_bytes(), self.OLD)
        return proc

    def test_collection_and_hashing_failures_keep_old_output(self):
        self.write("d/a.txt", "a")
        self.write("one/Report.txt", "1")
        self.write("two/report.TXT", "2")
        os.symlink(self.tmp / "d" / "a.txt", self.tmp / "link")
        self.write("withlink/x", "x")
        os.symlink(self.tmp / "withlink", self.tmp / "withlink" / "loop")
        self.write("pipes/p.txt", "p")
        os.mkfifo(self.tmp / "pipes" / "fifo")
        cases = [
            ("missing input", ["d", "missing"], "Input path not found: missing"),
            ("symlink input", ["link"], "Symbolic links are not supported"),
            ("symlink inside a folder", ["withlink"], "Symbolic links are not supported"),
            ("same file twice", ["d/a.txt", "d/a.txt"], "Duplicate archive path"),
            ("duplicate by letter case", ["one/Report.txt", "two/report.TXT"], "Duplicate archive path"),
            ("fifo", ["pipes"], "Special files are not supported"),
            # Opens, but reading offset 0 fails: a hashing failure that root
            # cannot bypass.
            ("unreadable file", ["d", "/proc/self/mem"], "Input/output error (os error 5)"),
        ]
        for name, inputs, message in cases:
            with self.subTest(name):
                skip_case_under_wine(self, name)
                out = self.write("old.brv", self.OLD)
                self.assert_fails([out, *inputs], message, cwd=self.tmp, output=out)

    def test_existing_output_inside_input_folder(self):
        self.write("d/a.txt", "a")
        out = self.write("d/out.brv", self.OLD)
        self.assert_fails([out, self.tmp / "d"], "Output archive cannot be an input", output=out)
        # Spelt differently, still the same file.
        self.assert_fails(["d/./out.brv", "d"], "Output archive cannot be an input", cwd=self.tmp, output=out)

    def test_output_inside_input_folder_that_does_not_exist_yet(self):
        self.write("d/a.txt", "a")
        proc = run(["create", self.tmp / "d" / "new.brv", self.tmp / "d"])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual((self.tmp / "d" / "new.brv").read_bytes()[:4], b"BRV2")

    def test_current_folder_as_input_is_unsafe(self):
        self.write("w/a.txt", "a")
        out = self.write("old.brv", self.OLD)
        self.assert_fails([out, "."], "Unsafe archive path", cwd=self.tmp / "w", output=out)

    def test_content_that_changes_after_hashing_keeps_old_output(self):
        # /proc/self/stat reports size 0 but has content. The new archive was
        # being written beside the old one, which stays as it was; the
        # partial file is gone.
        out = self.write("old.brv", self.OLD)
        self.assert_fails([out, "/proc/self/stat"], "Src size is incorrect", output=out)
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()), ["old.brv"])

    def test_unwritable_output_places(self):
        self.write("d/a.txt", "a")
        (self.tmp / "taken.brv").mkdir()
        cases = [
            ("missing folder", self.tmp / "nowhere" / "x.brv", os_error("No such file or directory (os error 2)", "File not found. (os error 2)")),
            ("output is a folder", self.tmp / "taken.brv", os_error("Is a directory (os error 21)", "Access denied. (os error 5)")),
        ]
        for name, out, message in cases:
            with self.subTest(name):
                self.assert_fails([out, self.tmp / "d"], message)
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()), ["d", "taken.brv"])
        self.assertEqual(list((self.tmp / "taken.brv").iterdir()), [])

    def test_output_that_names_a_folder_fails_before_any_work(self):
        # /proc/self/mem fails when it is hashed: the output is refused
        # before that, and nothing is created anywhere.
        self.write("w/d/a.txt", "a")
        (self.tmp / "w" / "taken.brv").mkdir()
        inputs = ["d"] if WINDOWS else ["d", "/proc/self/mem"]
        message = os_error("Is a directory (os error 21)", "Access denied. (os error 5)")
        for out in ["taken.brv", "new.brv/", "taken.brv/", ".", "..", "d/.."]:
            with self.subTest(out):
                proc = self.assert_fails([out, *inputs], message, cwd=self.tmp / "w")
                self.assertEqual(proc.stderr.count("Error:"), 1, proc.stderr)
                self.assertEqual(sorted(p.name for p in self.tmp.iterdir()), ["w"])
                self.assertEqual(sorted(p.name for p in (self.tmp / "w").iterdir()), ["d", "taken.brv"])
                self.assertEqual(list((self.tmp / "w" / "taken.brv").iterdir()), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
