"""`list` of hand-built archives: the table with and without styling, the
JSON listing, and failures."""

import json
import unittest

from support import (DEFAULT_COMMENT, Entry, TempDirTest, Toc, archive_bytes,
                     blake3, file_entry, os_error, run)

ESC = "\x1b["
RESET = ESC + "0m"
SUN = "\u2600\ufe0f [Brivane]"
RULE = "-" * 100
LONG_NAME = "n" * 56 + ".bin"  # 60 characters: longer than the name column
COMMENT = "chan \u00e9"


def style(codes, text):
    return f"{ESC}{codes}m{text}{RESET}"


def row(name, size, digest):
    return f"{name} | {size} | {digest}\n"


def plain_row(name, size, digest):
    return row(name.ljust(50), size.ljust(12), digest.ljust(32))


CONTENTS = {"docs/\u00e4.txt": b"k" * 1000, LONG_NAME: b"\x00" * 1024, "empty": b""}


def sample_toc():
    entries = [Entry("docs", is_dir=True)]
    entries += [file_entry(path, content, modified_timestamp=1700000000)
                for path, content in CONTENTS.items()]
    return Toc(entries, method=2, comment=COMMENT)


def hex16(content):
    return blake3(content)[:16].hex()


class ListTable(TempDirTest):
    def setUp(self):
        super().setUp()
        self.archive = self.write("in/sample.brv", archive_bytes(sample_toc()))

    def test_plain(self):
        proc = run(["list", self.archive], env={"NO_COLOR": "1"})
        self.assertEqual(proc.returncode, 0, proc.stderr)
        expected = (
            "\n"
            f"{SUN} Archive: {self.archive}\n"
            "  Method:      Zstandard (Ultra - Level 22)\n"
            "  Solid Mode:  Yes (Maximum cross-file compression)\n"
            f"  Creator:     {COMMENT}\n"
            "  Total Size:  2.02 kB\n"
            "\n"
            + plain_row("FILE NAME", "ORIGINAL", "BLAKE3 HASH (FIRST 16 BYTES)")
            + RULE + "\n"
            + plain_row("docs/", "<DIR>", "-")
            + plain_row("docs/\u00e4.txt", "1 kB", hex16(CONTENTS["docs/\u00e4.txt"]))
            + plain_row(LONG_NAME, "1.02 kB", hex16(CONTENTS[LONG_NAME]))
            + plain_row("empty", "0 B", hex16(b""))
            + RULE + "\n"
            "Total entries: 4\n"
            "\n")
        self.assertEqual(proc.stdout, expected)
        self.assertEqual(proc.stderr, "")
        # The long name pushes its separators to the right.
        self.assertIn(LONG_NAME + " | 1.02 kB", proc.stdout)

    def test_styled_pads_inside_the_codes(self):
        proc = run(["list", self.archive], env={"CLICOLOR_FORCE": "1", "NO_COLOR": "1"})
        self.assertEqual(proc.returncode, 0, proc.stderr)
        bold = lambda text, width: style("1", text.ljust(width))
        expected = (
            "\n"
            f"{style('1;93', SUN)} Archive: {self.archive}\n"
            f"  Method:      {style('96', 'Zstandard (Ultra - Level 22)')}\n"
            f"  Solid Mode:  {style('32', 'Yes (Maximum cross-file compression)')}\n"
            f"  Creator:     {style('1;95', COMMENT)}\n"
            f"  Total Size:  {style('1', '2.02 kB')}\n"
            "\n"
            + row(bold("FILE NAME", 50), bold("ORIGINAL", 12),
                  bold("BLAKE3 HASH (FIRST 16 BYTES)", 32))
            + style("90", RULE) + "\n"
            + row(style("1;34", "docs/".ljust(50)), "<DIR>".ljust(12), "-".ljust(32))
            + plain_row("docs/\u00e4.txt", "1 kB", hex16(CONTENTS["docs/\u00e4.txt"]))
            + plain_row(LONG_NAME, "1.02 kB", hex16(CONTENTS[LONG_NAME]))
            + plain_row("empty", "0 B", hex16(b""))
            + style("90", RULE) + "\n"
            + f"Total entries: {style('92', '4')}\n"
            "\n")
        self.assertEqual(proc.stdout, expected)

    def test_redirected_output_is_plain_and_aliases_list(self):
        # Standard output is a pipe here, so styling is off without any variable.
        for word in ("l", "ls"):
            proc = run([word, self.archive])
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertNotIn("\x1b", proc.stdout)
            self.assertIn("Total entries: 4\n", proc.stdout)

    def test_empty_and_legacy_archives(self):
        empty = self.write("empty.brv", archive_bytes(Toc([])))
        proc = run(["list", empty])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertTrue(proc.stdout.endswith(
            "\n" + plain_row("FILE NAME", "ORIGINAL", "BLAKE3 HASH (FIRST 16 BYTES)")
            + RULE + "\n" + RULE + "\nTotal entries: 0\n\n"), proc.stdout)
        self.assertIn(f"  Creator:     {DEFAULT_COMMENT}\n", proc.stdout)

        legacy = self.write("legacy.brv", archive_bytes(
            Toc([Entry("a.txt", 3, bytes([10]) + bytes(31))], version=1, method=0,
                comment=None), magic=b"BRV1"))
        proc = run(["list", legacy])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertNotIn("Creator:", proc.stdout)
        self.assertIn("  Method:      Zstandard (Fast - Level 3)\n"
                      "  Solid Mode:  Yes (Maximum cross-file compression)\n"
                      "  Total Size:  3 B\n", proc.stdout)
        self.assertIn(plain_row("a.txt", "3 B", "0a" + "00" * 15), proc.stdout)


def toc_json(toc):
    """The expected listing, written by Python's own JSON encoder."""
    methods = ["ZstdFast", "ZstdBalanced", "ZstdUltra", "Lzma2Ultra"]
    files = [{"relative_path": e.relative_path, "uncompressed_size": e.uncompressed_size,
              "blake3_hash": list(e.blake3_hash), "is_dir": e.is_dir,
              "filter_x86": e.filter_x86, "modified_timestamp": e.modified_timestamp}
             for e in toc.files]
    total = sum(e.uncompressed_size for e in toc.files)
    document = {"version": toc.version, "method": methods[toc.method], "is_solid": toc.is_solid,
                "files": files, "total_uncompressed_bytes": total, "comment": toc.comment}
    return json.dumps(document, separators=(",", ":"), ensure_ascii=False) + "\n"


class ListJson(TempDirTest):
    def test_exact_objects(self):
        awkward = Entry("d/q\"b\tt\x01\x1f\x7f\u00e4/\u4e2d", 5, bytes([10]) + bytes(range(31)),
                        filter_x86=True, modified_timestamp=2**64 - 1)
        cases = {
            "sample": sample_toc(),
            "awkward": Toc([Entry("d", is_dir=True), awkward], method=3,
                           comment="line\nquote\" back\\slash\x08\x0c\r"),
            "empty": Toc([]),
            "legacy": Toc([Entry("x", 1)], version=1, method=1, comment=None),
        }
        for name, toc in cases.items():
            with self.subTest(name):
                magic = b"BRV1" if toc.version == 1 else b"BRV2"
                archive = self.write(f"{name}.brv", archive_bytes(toc, magic=magic))
                proc = run(["list", "--json", archive], env={"CLICOLOR_FORCE": "1"})
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stdout, toc_json(toc))
                self.assertEqual(proc.stderr, "")
        self.assertIn('"blake3_hash":[10,0,1,2', toc_json(cases["awkward"]))

    def test_empty_archive_has_empty_files_and_default_comment(self):
        archive = self.write("e.brv", archive_bytes(Toc([])))
        listing = json.loads(run(["list", "--json", archive]).stdout)
        self.assertEqual(listing["files"], [])
        self.assertEqual(listing["comment"], DEFAULT_COMMENT)


class ListFailures(TempDirTest):
    def test_unreadable_archives(self):
        cases = {
            "missing": None,
            "not an archive": b"PK\x03\x04 not ours",
            "truncated": archive_bytes(sample_toc())[:20],
        }
        for name, content in cases.items():
            for json_flag in ([], ["--json"]):
                with self.subTest(name, json=bool(json_flag)):
                    path = self.tmp / f"{name}.brv"
                    if content is not None:
                        path.write_bytes(content)
                    proc = run(["list", *json_flag, path], env={"NO_COLOR": "1"})
                    self.assertEqual(proc.returncode, 1)
                    self.assertEqual(proc.stdout, "")
                    self.assertTrue(proc.stderr.startswith("Error: Failed to read archive: "),
                                    proc.stderr)
                    self.assertEqual(proc.stderr.count("\n"), 1, proc.stderr)

    def test_styled_error_line(self):
        proc = run(["list", self.tmp / "missing.brv"], env={"CLICOLOR_FORCE": "1"})
        self.assertEqual(proc.returncode, 1)
        self.assertTrue(proc.stderr.startswith(style("1;91", "Error:") + " Failed to read archive: "),
                        repr(proc.stderr))
        self.assertIn(os_error("No such file or directory (os error 2)", "File not found. (os error 2)"), proc.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
