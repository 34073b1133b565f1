"""Names that hold control characters: every human-readable line shows them
escaped (\\x1b, \\x0a, \\u{9b}), so that a name cannot clear the screen,
recolour the console or forge a line of a report; the JSON listing and the
progress lines keep them exact, JSON-escaped."""

import json
import unittest

from support import (WINDOWS, TempDirTest, Toc, archive_bytes, file_entry, main, run,
                     zstd_compress)

NO_CONTROL_NAMES = unittest.skipIf(
    WINDOWS, "Windows file names cannot hold control characters below U+0020")

NAME = "e\x1b[2J\nx\x7f.txt"  # ESC, a line feed and DEL
SHOWN = "e\\x1b[2J\\x0ax\\x7f.txt"
ARCHIVE = "a\x1b[31m.brv"
ARCHIVE_SHOWN = "a\\x1b[31m.brv"
SUN_PREFIX = "\u2600\ufe0f [Brivane]"
STYLED = {"CLICOLOR_FORCE": "1"}  # styling on: its own codes, but no others


def without_styles(text):
    """`text` with the program's own style sequences removed."""
    for code in ("1", "0", "1;93", "1;92", "1;91", "1;95", "1;34", "32", "33", "90",
                 "92", "93", "96", "97"):
        text = text.replace(f"\x1b[{code}m", "")
    return text


class TerminalNames(TempDirTest):
    def assert_tame(self, proc):
        """No control character of a name in any line meant for people (the
        progress lines are for programs and keep DEL, as JSON allows)."""
        for stream in (proc.stdout, proc.stderr):
            rest = without_styles("".join(
                line for line in stream.splitlines(keepends=True)
                if not line.startswith("BRIVVANE_PROGRESS:")))
            self.assertNotIn("\x1b", rest)
            self.assertNotIn("\x7f", rest)
            self.assertNotIn("\r", rest)

    def make_archive(self):
        self.write(f"in/{NAME}", b"hello")
        proc = run(["create", ARCHIVE, "in"], cwd=self.tmp, env=STYLED)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assert_tame(proc)
        self.assertIn(f"Creating archive: \x1b[1m{ARCHIVE_SHOWN}\x1b[0m\n", proc.stdout)
        return self.tmp / ARCHIVE

    @NO_CONTROL_NAMES
    def test_list_shows_escaped_names_and_json_keeps_them(self):
        self.make_archive()
        proc = run(["list", ARCHIVE], cwd=self.tmp, env=STYLED)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assert_tame(proc)
        lines = without_styles(proc.stdout).split("\n")
        self.assertIn(f"{SUN_PREFIX} Archive: {ARCHIVE_SHOWN}", lines)
        rows = [line for line in lines if " | " in line]
        self.assertEqual(len(rows), 3)  # header, folder, file: no forged row
        self.assertTrue(rows[2].startswith(f"in/{SHOWN}".ljust(50) + " | 5 B"), rows[2])

        listed = run(["list", "--json", ARCHIVE], cwd=self.tmp)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn(r'"in/e\u001b[2J\nx' + "\x7f" + '.txt"', listed.stdout)
        paths = [f["relative_path"] for f in json.loads(listed.stdout)["files"]]
        self.assertEqual(paths, ["in", f"in/{NAME}"])

    @NO_CONTROL_NAMES
    def test_extract_writes_the_exact_name_and_shows_it_escaped(self):
        self.make_archive()
        proc = run(["extract", ARCHIVE, "--json-progress"], cwd=self.tmp, env=STYLED)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assert_tame(proc)
        self.assertIn("Destination: \x1b[96m./a\\x1b[31m\x1b[0m\n", proc.stdout)
        self.assertEqual((self.tmp / "a\x1b[31m" / "in" / NAME).read_bytes(), b"hello")
        progress = [json.loads(line.split(":", 1)[1]) for line in proc.stdout.splitlines()
                    if line.startswith("BRIVVANE_PROGRESS:")]
        self.assertIn(f"in/{NAME}", [p["file"] for p in progress])

    @NO_CONTROL_NAMES
    def test_error_line_shows_the_name_escaped(self):
        content = b"payload"
        entry = file_entry(NAME, content)
        entry.blake3_hash = bytes(32)  # a digest the content does not match
        archive = self.write("bad.brv", archive_bytes(Toc([entry]), zstd_compress(content)))
        proc = run(["extract", archive, "-o", self.tmp / "out"], env=STYLED)
        self.assertEqual(proc.returncode, 1)
        self.assert_tame(proc)
        self.assertEqual(without_styles(proc.stderr),
                         f"Error: Extraction failed: Checksum verification FAILED for: {SHOWN}\n")

    def test_creator_keeps_line_breaks_and_tabs(self):
        # The comment is shown whole: its line feeds, CR LF pairs and tabs
        # lay it out; a lone carriage return and other controls would let it
        # overwrite or forge lines, so they stay escaped.
        comment = "line one\nline two\r\n\tindented\rover\x1b[2J\x07"
        archive = self.write("c.brv", archive_bytes(Toc([], comment=comment)))
        proc = run(["list", archive], env={"NO_COLOR": "1"})
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("  Creator:     line one\nline two\r\n\tindented\\x0dover\\x1b[2J\\x07\n"
                      "  Total Size:  0 B\n", proc.stdout)
        listed = run(["list", "--json", archive])
        self.assertEqual(json.loads(listed.stdout)["comment"], comment)

    def test_c1_controls_and_usage_errors(self):
        # U+009B is a one-character CSI on terminals that take C1 controls.
        name = "c\u009b2J"
        self.write(f"in/{name}", b"x")
        self.assertEqual(run(["create", "c.brv", "in"], cwd=self.tmp).returncode, 0)
        proc = run(["list", "c.brv"], cwd=self.tmp)
        self.assertIn("in/c\\u{9b}2J ", proc.stdout)
        self.assertNotIn("\u009b", proc.stdout)

        usage = run(["create", "x.brv", "in", "--\x1b[2J"], cwd=self.tmp)
        self.assertEqual(usage.returncode, 2)
        self.assert_tame(usage)
        self.assertIn("\\x1b[2J", usage.stderr)


if __name__ == "__main__":
    main()
