"""What program entry does around the commands: the archive extension, the
method, the create summary, the default extraction folder, the report lines
in JSON mode, and the error lines."""

import json
import os
import re
import struct
import subprocess
import unittest

from support import (BRIVVANE, WINDOWS, TempDirTest, native_archive, run, skip_case_under_wine,
                     zstd_compress)

SUN = "\u2600\ufe0f [Brivane]"
PROGRESS = "BRIVVANE_PROGRESS:"


def listing(path, cwd=None):
    proc = run(["list", "--json", path], cwd=cwd)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)


def report_lines(stdout):
    return [line for line in stdout.splitlines() if not line.startswith(PROGRESS)]


class CreateEntry(TempDirTest):
    def setUp(self):
        super().setUp()
        self.write("in/one.txt", b"one " * 100)
        self.write("two.txt", b"two " * 100)

    def create(self, *args, **kw):
        proc = run(["create", *args], cwd=self.tmp, **kw)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return proc

    def test_extension_rule(self):
        cases = [("a", "a.brv"), ("backup.zip", "backup.zip"), ("name.", "name."),
                 (".hidden", ".hidden.brv"), ("sub.d/b", "sub.d/b.brv")]
        (self.tmp / "sub.d").mkdir()
        for given, written in cases:
            with self.subTest(given):
                skip_case_under_wine(self, given)
                proc = self.create(given, "two.txt")
                self.assertTrue((self.tmp / written).is_file())
                self.assertIn(f"{SUN} Creating archive: {written}\n", proc.stdout)
        self.assertFalse((self.tmp / "name..brv").exists())
        self.assertFalse((self.tmp / "backup.zip.brv").exists())

    def test_method_from_switches(self):
        cases = [([], "ZstdBalanced", "Zstandard (Balanced - Level 15)"),
                 (["--fast"], "ZstdFast", "Zstandard (Fast - Level 3)"),
                 (["-u"], "ZstdUltra", "Zstandard (Ultra - Level 22)"),
                 (["--lzma"], "Lzma2Ultra", "Zstandard Ultra (legacy --lzma alias)"),
                 (["--ultra", "--lzma"], "Lzma2Ultra", "Zstandard Ultra (legacy --lzma alias)")]
        for switches, method, display in cases:
            with self.subTest(switches):
                proc = self.create("m.brv", "two.txt", *switches)
                self.assertIn(f"  Engine: {display}\n", proc.stdout)
                self.assertEqual(listing(self.tmp / "m.brv")["method"], method)

    def test_interleaved_inputs_and_creator(self):
        self.create("i.brv", "in", "--fast", "two.txt", "--creator", "me & you")
        toc = listing(self.tmp / "i.brv")
        self.assertEqual(sorted(f["relative_path"] for f in toc["files"]),
                         ["in", "in/one.txt", "two.txt"])
        self.assertEqual((toc["method"], toc["comment"]), ("ZstdFast", "me & you"))

    def test_summary(self):
        proc = self.create("s.brv", "in", "two.txt", env={"NO_COLOR": "1"})
        size = (self.tmp / "s.brv").stat().st_size
        ratio = size / 800 * 100
        lines = proc.stdout.splitlines()
        self.assertEqual(lines[:2], [f"{SUN} Creating archive: s.brv",
                                     "  Engine: Zstandard (Balanced - Level 15)"])
        self.assertEqual(lines[-7:-1], [
            "", "Archive Summary:", "  Original Size:   800 B", f"  Compressed Size: {size} B",
            f"  Ratio:           {ratio:.2f}% of original (Saved {100 - ratio:.2f}%)",
            "  Files archived:  3"])
        self.assertRegex(lines[-1], r"^  Time elapsed:    \d+\.\d\d(s|ms|µs|ns)$")

    def test_summary_of_empty_and_incompressible_inputs(self):
        self.write("e/empty", b"")
        proc = self.create("e.brv", "e")
        self.assertIn("  Original Size:   0 B\n", proc.stdout)
        self.assertIn("  Ratio:           100.00% of original (Saved 0.00%)\n", proc.stdout)
        self.assertIn("  Files archived:  2\n", proc.stdout)
        self.write("small", b"x")
        proc = self.create("small.brv", "small")
        saved = re.search(r"\(Saved (-\d+\.\d\d)%\)", proc.stdout)
        self.assertIsNotNone(saved, proc.stdout)  # larger than its one byte

    def test_styled_header_and_summary(self):
        proc = self.create("c.brv", "two.txt", env={"CLICOLOR_FORCE": "1"})
        self.assertIn("\x1b[1;93m" + SUN + "\x1b[0m Creating archive: \x1b[1mc.brv\x1b[0m\n",
                      proc.stdout)
        self.assertIn("  Engine: \x1b[96mZstandard (Balanced - Level 15)\x1b[0m\n", proc.stdout)
        self.assertIn("\x1b[1;92mArchive Summary:\x1b[0m\n  Original Size:   \x1b[97m400 B\x1b[0m\n",
                      proc.stdout)
        self.assertNotIn("\x1b", run(["create", "d.brv", "two.txt"], cwd=self.tmp).stdout)

    def test_json_progress_keeps_the_report_lines(self):
        proc = self.create("j.brv", "two.txt", "--json-progress")
        reports = report_lines(proc.stdout)
        self.assertEqual(reports[:3], [f"{SUN} Creating archive: j.brv",
                                       "  Engine: Zstandard (Balanced - Level 15)", ""])
        self.assertIn("Archive Summary:", reports)
        self.assertIn(PROGRESS + '{"action":"compress","done":400,"total":400,"file":"",'
                      '"percent":100.0}', proc.stdout.splitlines())
        self.assertEqual(proc.stderr, "")

    def test_failure_reports_one_error_line(self):
        proc = run(["create", "f.brv", "nothing-here"], cwd=self.tmp, env={"NO_COLOR": "1"})
        self.assertEqual(proc.returncode, 1)
        self.assertTrue(proc.stderr.startswith("Error: Failed to create archive: "), proc.stderr)
        self.assertEqual(proc.stderr.count("\n"), 1)
        self.assertNotIn("Archive Summary", proc.stdout)
        proc = run(["create", "f.brv", "nothing-here"], cwd=self.tmp, env={"CLICOLOR_FORCE": "1"})
        self.assertTrue(proc.stderr.startswith("\x1b[1;91mError:\x1b[0m Failed to create archive: "))


class ExtractEntry(TempDirTest):
    def setUp(self):
        super().setUp()
        native_archive(self.write("data/backup.brv"), [("docs", None), ("docs/a.txt", b"alpha")])
        self.work = self.tmp / "work"
        self.work.mkdir()

    def test_default_destination_is_below_the_current_folder(self):
        proc = run(["extract", "../data/backup.brv"], cwd=self.work, env={"NO_COLOR": "1"})
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual((self.work / "backup/docs/a.txt").read_bytes(), b"alpha")
        lines = proc.stdout.splitlines()
        self.assertEqual(lines[:2], [f"{SUN} Extracting archive: ../data/backup.brv",
                                     "  Destination: ./backup"])
        self.assertRegex(lines[-1], r"^Success: All files extracted and verified successfully in "
                                    r"\d+\.\d\d(s|ms|µs|ns)!$")

    def test_dot_stems_extract_into_the_current_folder(self):
        # "..brv" and "...brv" have the stems "." and ".."; neither may make
        # the destination the parent of the current folder.
        for name in ("..brv", "...brv"):
            with self.subTest(name):
                native_archive(self.write(f"data/{name}"), [(f"from{name}.txt", b"dots")])
                proc = run(["extract", f"../data/{name}"], cwd=self.work, env={"NO_COLOR": "1"})
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn("  Destination: ./\n", proc.stdout)
                self.assertEqual((self.work / f"from{name}.txt").read_bytes(), b"dots")
                self.assertFalse((self.tmp / f"from{name}.txt").exists())

    def test_output_option(self):
        for flag in ("-o", "--output"):
            with self.subTest(flag):
                proc = run(["x", "../data/backup.brv", flag, f"out{flag}"], cwd=self.work)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn(f"  Destination: out{flag}\n", proc.stdout)
                self.assertTrue((self.work / f"out{flag}/docs/a.txt").is_file())

    def test_json_progress_keeps_the_report_lines(self):
        proc = run(["extract", "../data/backup.brv", "--json-progress", "-o", "j"], cwd=self.work)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        reports = report_lines(proc.stdout)
        self.assertEqual(reports[:2], [f"{SUN} Extracting archive: ../data/backup.brv",
                                       "  Destination: j"])
        self.assertTrue(reports[-1].startswith("Success: All files extracted"), reports)
        self.assertIn(PROGRESS + '{"action":"extract","done":5,"total":5,"file":"",'
                      '"percent":100.0}', proc.stdout.splitlines())

    def test_failure(self):
        proc = run(["extract", "missing.brv"], cwd=self.work, env={"NO_COLOR": "1"})
        self.assertEqual(proc.returncode, 1)
        self.assertTrue(proc.stderr.startswith("Error: Extraction failed: "), proc.stderr)
        self.assertNotIn("Success", proc.stdout)


def many_entries_archive(path, count):
    """An archive of `count` empty files with 88-character names, encoded in
    one pass (the metadata is about 58 MB for 400,000 entries)."""
    parts = [struct.pack("<HIBQ", 2, 1, 1, count)]
    rest = struct.pack("<Q", 0) + bytes(32) + struct.pack("<BBQ", 0, 0, 0)
    for i in range(count):
        name = (f"d{i:07d}/" + "n" * 80).encode()
        parts += [struct.pack("<Q", len(name)), name, rest]
    parts.append(struct.pack("<Q", 0) + b"\x00")
    metadata = zstd_compress(b"".join(parts))
    path.write_bytes(b"BRV2" + struct.pack("<Q", len(metadata)) + metadata + zstd_compress(b""))
    return path


class Exceptions(TempDirTest):
    @unittest.skipIf(os.environ.get("BRV_SANITIZE") == "1",
                     "the sanitizers' shadow memory does not fit under an address-space limit")
    @unittest.skipIf(WINDOWS, "an address-space limit set with the POSIX shell's ulimit")
    def test_out_of_memory_is_one_error_line(self):
        # 150 MB of address space holds the program (about 60 MB with its
        # libraries) but not this table of contents and its listing.
        archive = many_entries_archive(self.tmp / "many.brv", 400_000)
        proc = subprocess.run(["sh", "-c", 'ulimit -v 150000 && exec "$B" list "$A"'],
                              env={"B": BRIVVANE, "A": str(archive)}, capture_output=True,
                              timeout=120)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(proc.stderr, b"Error: Failed to read archive: Out of memory\n")
        self.assertEqual(proc.stdout, b"")


class BenchmarkEntry(TempDirTest):
    def test_failure_prints_only_the_error_line(self):
        proc = run(["benchmark", self.tmp / "absent"], env={"NO_COLOR": "1"})
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stdout, "")
        self.assertTrue(proc.stderr.startswith("Error: Benchmark failed: "), proc.stderr)
        self.assertEqual(proc.stderr.count("\n"), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
