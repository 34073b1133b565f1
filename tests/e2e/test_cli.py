"""The command line through the binary: help, version, aliases, usage errors
and the exit statuses 0, 1 and 2."""

import unittest

from support import PROGRAM, TempDirTest, run, skip_case_under_wine

COMMANDS = ["create", "extract", "test", "list", "benchmark"]
ALIASES = {"a": "create", "c": "create", "x": "extract", "e": "extract", "t": "test",
           "l": "list", "ls": "list", "b": "benchmark", "bench": "benchmark"}
DESCRIPTION = "Brivvane 1.02 - Compactador de arquivos .brv"


class HelpAndVersion(unittest.TestCase):
    def test_program_help(self):
        helps = [run([flag]) for flag in ("-h", "--help", "help")]
        for proc in helps:
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(proc.stderr, "")
            self.assertEqual(proc.stdout, helps[0].stdout)
        text = helps[0].stdout
        self.assertTrue(text.startswith(DESCRIPTION + "\n"), text)
        self.assertIn("Usage: brivvane", text)
        self.assertIn("-V,--version", text)
        listed = text.split("Subcommands:\n", 1)[1].strip().splitlines()
        self.assertEqual([line.split()[0] for line in listed], COMMANDS + ["help"])
        self.assertIn("Run comparative benchmark of Brivane (.brv) against WinRAR (.rar) and "
                      "ZIP (.zip)", text)

    def test_aliases_are_never_shown(self):
        listing = run(["--help"]).stdout.split("Subcommands:\n", 1)[1].strip("\n")
        for line in listing.splitlines():
            # The name alone, then the description: no ", a, c" after it.
            self.assertRegex(line, r"^  (create|extract|test|list|benchmark|help) {2,}[A-Z]")
        for text in [run(["--help"]).stdout] + [run([name, "--help"]).stdout for name in COMMANDS]:
            self.assertNotIn("alias", text.lower().replace("legacy alias", ""))

    def test_command_help(self):
        expected = {
            "create": [f"Usage: {PROGRAM} create [OPTIONS] ARCHIVE INPUTS...",
                       "Path to the archive to create (e.g., backup.brv)",
                       "Files or directories to compress", "-u,--ultra", "-f,--fast", "--lzma",
                       "--low-memory", "--creator CREATOR", "--json-progress",
                       "Embed YouTuber/Creator info (channel URL, video URL, message)",
                       "Limit memory usage (single task, 8 MiB window, level capped at 12)",
                       'ARCHIVE "-" writes the archive to standard output, and the reports and '
                       "progress lines to standard error."],
            "extract": [f"Usage: {PROGRAM} extract [OPTIONS] ARCHIVE [ENTRY...]",
                        "-o,--output OUTPUT",
                        "Destination directory (default: current directory or archive name folder)",
                        "Emit machine-readable JSON progress updates on stdout",
                        "Files or folders to extract, by archive path (default: all entries)",
                        'ARCHIVE "-" reads the archive from standard input, into the current '
                        "directory unless -o says otherwise."],
            "test": [f"Usage: {PROGRAM} test [OPTIONS] ARCHIVE [ENTRY...]", "Archive to test",
                     "Files or folders to test, by archive path (default: all entries)",
                     "--json-progress", 'ARCHIVE "-" reads the archive from standard input.'],
            "list": [f"Usage: {PROGRAM} list [OPTIONS] ARCHIVE", "--json",
                     "Machine-readable archive metadata", "Brivane archive to inspect",
                     'ARCHIVE "-" reads the archive from standard input.'],
            "benchmark": [f"Usage: {PROGRAM} benchmark [OPTIONS] TARGET",
                          "Target folder or file to test"],
        }
        for name, pieces in expected.items():
            with self.subTest(name):
                proc = run([name, "-h"])
                self.assertEqual(proc.returncode, 0, proc.stderr)
                for piece in pieces:
                    self.assertIn(piece, proc.stdout)
                self.assertNotIn("--version", proc.stdout)
                self.assertEqual(run(["help", name]).stdout, proc.stdout)
                self.assertEqual(run([name, "--help"]).stdout, proc.stdout)
        self.assertNotIn("-j,", run(["list", "-h"]).stdout)

    def test_version(self):
        for flag in ("-V", "--version"):
            proc = run([flag])
            self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, "brivvane 1.02\n", ""))

    def test_no_arguments_is_help_as_usage_error(self):
        proc = run([])
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(proc.stdout, "")
        self.assertEqual(proc.stderr, run(["--help"]).stdout)


class Aliases(TempDirTest):
    def test_aliases_reach_their_commands(self):
        # Each command fails on a missing path with its own error text.
        failure = {"create": "Failed to create archive: ", "extract": "Extraction failed: ",
                   "test": "Test failed: ",
                   "list": "Failed to read archive: ", "benchmark": "Benchmark failed: "}
        missing = self.tmp / "missing"
        for word in [*COMMANDS, *ALIASES]:
            command = ALIASES.get(word, word)
            with self.subTest(word):
                self.assertEqual(run([word, "--help"]).stdout, run([command, "--help"]).stdout)
                args = [word, self.tmp / "out.brv", missing] if command == "create" else [word, missing]
                proc = run(args, cwd=self.tmp)
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertTrue(proc.stderr.startswith("Error: " + failure[command]), proc.stderr)
                self.assertEqual(proc.stderr.count("\n"), 1, proc.stderr)


USAGE_ERRORS = [
    # (arguments, text expected in the error)
    (["cr", "a", "b"], "cr"),
    (["list2", "a"], "list2"),
    (["LIST", "a"], "LIST"),
    (["--bogus"], "--bogus"),
    (["help", "nothing"], "nothing"),
    (["create", "-V", "a", "b"], "-V"),
    (["create", "a.brv"], "INPUTS"),
    (["create"], "ARCHIVE"),
    (["create", "a.brv", "in", "--fast", "--ultra"], "excludes"),
    (["create", "a.brv", "in", "--ultra", "--fast"], "excludes"),
    (["create", "a.brv", "in", "--fast", "--lzma"], "excludes"),
    (["create", "a.brv", "in", "--lzma", "-f"], "excludes"),
    (["create", "a.brv", "in", "--ultra", "--ultra"], "--ultra"),
    (["create", "a.brv", "in", "-u", "-u"], "--ultra"),
    (["create", "a.brv", "in", "--low-memory", "--low-memory"], "--low-memory"),
    (["create", "a.brv", "in", "--json-progress", "--json-progress"], "--json-progress"),
    (["create", "a.brv", "in", "--creator", "x", "--creator", "y"], "--creator"),
    (["create", "a.brv", "in", "--fast=yes"], "--fast"),
    (["create", "a.brv", "in", "--creator"], "--creator"),
    (["create", "a.brv", "in", "--creator", "bad\udcff"], "--creator"),
    (["extract"], "ARCHIVE"),
    (["extract", "a.brv", "-o"], "--output"),
    (["extract", "a.brv", "-o", "x", "--output", "y"], "--output"),
    (["test"], "ARCHIVE"),
    (["test", "a.brv", "-o", "x"], "-o"),
    (["list"], "ARCHIVE"),
    (["list", "-j", "a.brv"], "-j"),
    (["list", "--json", "--json", "a.brv"], "--json"),
    (["benchmark"], "TARGET"),
    (["benchmark", "a", "b"], "b"),
]


class UsageErrors(TempDirTest):
    def test_rejected_command_lines(self):
        self.write("in", b"data")
        for args, mention in USAGE_ERRORS:
            with self.subTest(" ".join(args)):
                skip_case_under_wine(self, " ".join(args))
                proc = run(args, cwd=self.tmp, env={"CLICOLOR_FORCE": "1"})
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(proc.stdout, "")
                self.assertIn(mention, proc.stderr)
                self.assertIn("Usage: brivvane", proc.stderr)
                # Rejected before anything ran: nothing was written.
                self.assertEqual(sorted(p.name for p in self.tmp.iterdir()), ["in"])

    def test_usage_line_is_the_commands(self):
        proc = run(["create", "a.brv", "in", "-f", "-u"])
        self.assertIn(f"Usage: {PROGRAM} create [OPTIONS] ARCHIVE INPUTS...", proc.stderr)
        proc = run(["cr"])
        self.assertIn(f"Usage: {PROGRAM} [OPTIONS] SUBCOMMAND", proc.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
