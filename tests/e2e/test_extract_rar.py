"""RAR extraction runs the RAR tool found on PATH: with the stub tools of
tests/e2e/bin (which record how they were run) and with the real unrar."""

import os
import shutil
import unittest
from pathlib import Path

from extract_helpers import ExtractAssertions, extract, report_lines, tree, zip_archive
from support import BIN, EXE, TESTDATA, WINDOWS, TempDirTest, main, native_archive

NOT_FOUND = "UnRAR engine not found. To extract .rar files, ensure WinRAR/UnRAR is installed."
RAR4 = b"Rar!\x1a\x07\x00"
# How the stub tool dies, and the exit code that the program then reports:
# a signal on POSIX (128 + SIGSEGV), an access violation on Windows
# (0xC0000005 as a signed 32-bit number).
CRASH = ("CRASH", "-1073741819") if WINDOWS else ("SEGV", "139")


class StubRarTest(ExtractAssertions, TempDirTest):

    def setUp(self):
        super().setUp()
        self.bin = self.tmp / "bin"
        self.bin.mkdir()
        self.log = self.tmp / "runs.log"
        self.archive = self.write("my archives/a b.rar", RAR4 + b"stub content")

    def tools(self, *names):
        for name in names:
            os.symlink(BIN / (name + EXE), self.bin / (name + EXE))

    def runs(self):
        """Each run of a stub as [program name, arguments...]."""
        if not self.log.exists():
            return []
        records = self.log.read_bytes().split(b"\x01")[:-1]
        return [[part.decode() for part in record.split(b"\0")[:-1]] for record in records]

    def go(self, dest, archive=None, **env):
        env = {"PATH": str(self.bin), "STUB_RAR_LOG": str(self.log), **env}
        return extract(archive or self.archive, dest, env=env)

    def test_unrar_is_preferred_and_gets_the_fixed_command_line(self):
        self.tools("unrar", "rar")
        dest = self.tmp / "out dir"
        proc = self.go(dest)
        self.assert_ok(proc, tool_output=True)
        self.assertEqual(self.runs(), [["unrar", "-?"], ["unrar", "x", "-y", str(self.archive), f"{dest}/"]])
        # The probe's output is discarded, the extraction's reaches the console.
        self.assertNotIn("help", proc.stdout + proc.stderr)
        self.assertEqual(report_lines(proc.stdout)[2:-1], ["stub unrar extracting"])
        self.assertTrue(dest.is_dir())

    def test_rar_when_unrar_is_missing(self):
        self.tools("rar")
        proc = self.go(self.tmp / "out")
        self.assert_ok(proc, tool_output=True)
        self.assertEqual([run[0] for run in self.runs()], ["rar", "rar"])

    def test_destination_gets_one_more_slash_whatever_it_ends_with(self):
        self.tools("unrar")
        dest = f"{self.tmp}/nested/out/"
        self.assert_ok(self.go(dest), tool_output=True)
        self.assertEqual(self.runs()[-1][-1], dest + "/")
        self.assertTrue(Path(dest).is_dir())

    def test_no_tool_creates_nothing(self):
        proc = self.go(self.tmp / "out")
        self.assert_failed(proc, NOT_FOUND)
        self.assertFalse((self.tmp / "out").exists())

    def test_exit_codes_other_than_zero_fail_and_keep_what_was_written(self):
        self.tools("unrar")
        for code, message in (("3", "3"), ("255", "255"), CRASH):
            with self.subTest(code):
                dest = self.tmp / f"out{code}"
                proc = self.go(dest, STUB_RAR_EXIT=code, STUB_RAR_WRITE="partial.txt")
                self.assert_failed(proc, "UnRAR failed with exit code: " + message)
                self.assertEqual(tree(dest), {"partial.txt": b"written by the stub\n"})

    def test_content_decides_before_the_name(self):
        self.tools("unrar")
        native = native_archive(self.tmp / "backup.rar", [("n.txt", b"native")])
        self.assert_ok(self.go(self.tmp / "n", archive=native))
        zipped = zip_archive(self.tmp / "z.rar", [("z.txt", b"zip")])
        self.assert_ok(self.go(self.tmp / "z", archive=zipped))
        self.assertEqual(self.runs(), [])
        self.assertEqual(tree(self.tmp / "n"), {"n.txt": b"native"})
        self.assertEqual(tree(self.tmp / "z"), {"z.txt": b"zip"})
        # Too short to be recognised: the extension sends it to the tool,
        # and so does the RAR marker under another name.
        self.assert_ok(self.go(self.tmp / "s", archive=self.write("s.rar", b"Rar")), tool_output=True)
        self.assert_ok(self.go(self.tmp / "m", archive=self.write("m.bin", RAR4)), tool_output=True)
        self.assertEqual([run[1] for run in self.runs()], ["-?", "x", "-?", "x"])


@unittest.skipUnless(shutil.which("unrar"), "unrar not installed")
@unittest.skipUnless((TESTDATA / "peer" / "rar").is_dir(), "no RAR samples")
class RealUnrarTest(ExtractAssertions, TempDirTest):
    """Debian's unrar (unrar-free) on peer samples; see the samples'
    MANIFEST.md for what it does with each."""

    SAMPLES = TESTDATA / "peer" / "rar"

    def go(self, name):
        dest = self.tmp / "out"
        return dest, extract(self.SAMPLES / name, dest)

    def test_rar4_sample_extracts(self):
        dest, proc = self.go("test_read_format_rar.rar")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        got = tree(dest)
        self.assertEqual(got["test.txt"], b"test text document\r\n")
        self.assertEqual(got["testdir/test.txt"], b"test text document\r\n")
        self.assertIsNone(got["testemptydir"])

    def test_rar5_solid_sample_extracts(self):
        dest, proc = self.go("test_read_format_rar5_solid.rar")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        sizes = {name: len(data) for name, data in tree(dest).items()}
        self.assertEqual(sizes, {"test.bin": 1200, **{f"test{i}.bin": 4096 for i in range(1, 7)}})

    def test_corrupt_sample_fails_with_the_exit_code(self):
        _, proc = self.go("test_read_format_rar_invalid1.rar")
        self.assertEqual(proc.returncode, 1)
        self.assertIn("Extraction failed: UnRAR failed with exit code: 1", proc.stderr)

    def test_tool_killed_by_a_signal(self):
        _, proc = self.go("test_read_format_rar_ppmd_use_after_free.rar")
        self.assertEqual(proc.returncode, 1)
        self.assertIn("Extraction failed: UnRAR failed with exit code: 139", proc.stderr)


if __name__ == "__main__":
    main()
