"""The benchmark command: its report character by character (measured numbers
matched by pattern), the RAR contender through a stub tool on PATH, its
failures, and the clean-up of its temporary folder."""

import os
import re
import unittest

from support import WINDOWS, TempDirTest, run, skip_case_under_wine, wine_temp_folder

TITLE = "       BRIVANE VS WINRAR & ZIP BENCHMARK SUITE          "
HEADER = [("FORMAT / ENGINE", 26), ("COMPRESSED SIZE", 16), ("RATIO", 10),
          ("COMPRESS TIME", 16), ("DECOMPRESS TIME", 16)]
ULTRA, FAST = "Brivane (.brv) Ultra", "Brivane (.brv) Fast"
RAR, ZIP = "WinRAR (.rar) Max Solid", "Standard ZIP (.zip)"
PROGRESS = {
    ULTRA: "[1/4] Running Brivane (Ultra Mode)...",
    FAST: "[2/4] Running Brivane (Fast Mode)...",
    RAR: "[3/4] Running WinRAR (.rar - Maximum Solid)...",
    ZIP: "[4/4] Running Standard ZIP (.zip)...",
}
SKIP_RAR = ("[3/4] WinRAR not found at C:\\Program Files\\WinRAR\\Rar.exe - Skipping RAR test."
            if WINDOWS else "[3/4] WinRAR not found at rar (searched PATH) - Skipping RAR test.")
ANSI = re.compile(r"\x1b\[[0-9;]*m")
UNITS = ["B", "kB", "MB", "GB", "TB"]

# The stub RAR tool: records its arguments one per line (a "--" line ends a
# call), makes an archive for "a" and answers "x" with the exit code chosen.
STUB = """#!/bin/sh
for arg in "$@"; do printf '%s\\n' "$arg"; done >> "{log}"
printf -- '--\\n' >> "{log}"
case "$1" in
  a) {make_archive}exit {compress_exit} ;;
  x) exit {extract_exit} ;;
esac
exit 0
"""


def size_text(count):
    value, unit = float(count), 0
    while value >= 1000 and unit + 1 < len(UNITS):
        value /= 1000
        unit += 1
    if value == int(value):
        return f"{int(value)} {UNITS[unit]}"
    return f"{value:.2f} {UNITS[unit]}"


def report_pattern(target, files, total, contenders, rar_line, styled, rows):
    """A regex for the whole standard output of a successful run; `rows` is
    the regex of one table row, repeated once per contender."""
    def s(text, code):
        return f"\x1b[{code}m{text}\x1b[0m" if styled else text

    def lit(text, code=None):
        return re.escape(s(text, code) if code else text)

    out = lit("\n") + lit("=" * 57, "96") + lit("\n") + lit(TITLE, "1;93") + lit("\n")
    out += lit("=" * 57, "96") + lit("\n\n")
    out += lit("Target:        ") + lit(target, "1") + lit("\n")
    out += lit("Files:         ") + lit(str(files), "92") + lit("\n")
    out += lit("Original Size: ") + lit(size_text(total), "96") + lit("\n\n")
    for name in (ULTRA, FAST):
        out += lit(PROGRESS[name], "94") + lit("\n")
    out += (lit(SKIP_RAR, "33") if rar_line == "skip" else lit(PROGRESS[RAR], "94")) + lit("\n")
    out += lit(PROGRESS[ZIP], "94") + lit("\n")
    rule = lit("-" * 99, "36") + lit("\n")
    header = " | ".join(s(label.ljust(width), "1") for label, width in HEADER)
    out += lit("\n") + rule + re.escape(header) + lit("\n") + rule
    out += f"(?P<rows>(?:{re.sub(r'[?]P<[a-z]+>', '', rows)}){{{contenders}}})"
    out += re.escape(s("-" * 99 + "\n", "36")) + lit("\n")
    return out


def row_pattern(styled):
    mark = r"\x1b\[1;92m \(VENCEDOR\)\x1b\[0m" if styled else r" \(VENCEDOR\)"
    size = r"\x1b\[93m(?P<size>[0-9.]+ [kMG]?B *)\x1b\[0m" if styled else r"(?P<size>[0-9.]+ [kMG]?B *)"
    return (rf"(?P<name>[A-Za-z() .]+?)(?P<mark>{mark})?(?P<pad> *) \| {size} \| "
            r"(?P<ratio> *\d+\.\d\d)%    \| (?P<compress> *\d+) ms       \| "
            r"(?P<decompress> *\d+) ms\n")


def parse_size(text):
    number, unit = text.split()
    return float(number) * 1000 ** UNITS.index(unit)


class BenchmarkTest(TempDirTest):
    def setUp(self):
        super().setUp()
        # Wine takes the temporary folder from its registry, not from TMPDIR.
        self.temp = wine_temp_folder() if WINDOWS else self.tmp / "tmp"
        self.temp.mkdir(exist_ok=True)
        self.bin = self.tmp / "bin"  # the only folder on PATH
        self.bin.mkdir()
        self.log = self.tmp / "rar.log"
        self.target = self.tmp / "my data"
        self.write("my data/a.txt", "hello benchmark " * 400)
        self.write("my data/sub/b.bin", bytes(range(256)) * 8)
        self.total = 16 * 400 + 256 * 8

    def stub_rar(self, compress_exit=0, make_archive=True, extract_exit=0):
        script = self.bin / "rar"
        script.write_text(STUB.format(
            log=self.log, compress_exit=compress_exit, extract_exit=extract_exit,
            make_archive="printf 'RAR-STUB' > \"$5\"; " if make_archive else ""))
        script.chmod(0o755)

    def bench(self, target, styled=False):
        env = {"PATH": str(self.bin), "TMPDIR": str(self.temp)}
        env["CLICOLOR_FORCE" if styled else "NO_COLOR"] = "1"
        return run(["benchmark", target], env=env)

    def bench_folders(self):
        return [p for p in self.temp.iterdir() if p.name.startswith("brivane_bench_")]

    def stub_calls(self):
        calls = self.log.read_text().split("--\n")[:-1] if self.log.exists() else []
        return [call.splitlines() for call in calls if call != "-?\n"]

    def check_report(self, proc, contenders, rar_line, styled=False, files=2, total=None):
        """Checks the layout and returns the rows as (name, size text, ratio)."""
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, "")
        total = self.total if total is None else total
        target = str(self.target) if files == 2 else str(self.target / "a.txt")
        if styled:
            # Widths count visible characters: without its codes the styled
            # report is exactly the plain one.
            self.assertRegex(ANSI.sub("", proc.stdout), "^" + report_pattern(
                target, files, total, len(contenders), rar_line, False, row_pattern(False)) + "$")
        match = re.fullmatch(report_pattern(target, files, total, len(contenders), rar_line,
                                            styled, row_pattern(styled)), proc.stdout)
        self.assertIsNotNone(match, proc.stdout)
        rows = list(re.finditer(row_pattern(styled), match["rows"]))
        self.assertCountEqual([r["name"] for r in rows], contenders)
        for index, row in enumerate(rows):
            self.assertEqual(row["mark"] is not None, index == 0, row[0])
            self.assertEqual(len(row["name"]) + (11 if row["mark"] else 0) + len(row["pad"]), 35)
            self.assertEqual(len(row["size"]), 16)
            self.assertEqual(len(row["ratio"]), 6)
            self.assertEqual((len(row["compress"]), len(row["decompress"])), (10, 10))
            # The ratio is the archive size over the input total.
            self.assertAlmostEqual(parse_size(row["size"].strip()) / total * 100,
                                   float(row["ratio"]), delta=float(row["ratio"]) * 0.01 + 0.01)
        ratios = [float(r["ratio"]) for r in rows]
        self.assertEqual(ratios, sorted(ratios))
        # The bench folder went away with everything in it.
        self.assertEqual(self.bench_folders(), [])
        return rows

    def test_without_rar_three_rows_plain(self):
        proc = self.bench(self.target)
        self.check_report(proc, [ULTRA, FAST, ZIP], "skip")

    def test_single_file_target(self):
        proc = self.bench(self.target / "a.txt")
        self.check_report(proc, [ULTRA, FAST, ZIP], "skip", files=1, total=16 * 400)

    def test_stub_rar_four_rows_styled(self):
        self.stub_rar()
        proc = self.bench(self.target, styled=True)
        rows = self.check_report(proc, [ULTRA, FAST, RAR, ZIP], "run", styled=True)
        # The stub's archive of 8 bytes is the smallest and wins.
        self.assertEqual((rows[0]["name"], rows[0]["size"].strip()), (RAR, "8 B"))
        compress, extract = self.stub_calls()
        self.assertEqual(compress[:4], ["a", "-m5", "-s", "-y"])
        archive = compress[4]
        self.assertRegex(archive, "^" + re.escape(str(self.temp)) +
                         rf"/brivane_bench_\d+_[^/]+/test_winrar\.rar$")
        self.assertEqual(compress[5:], [str(self.target)])  # one argument, spaces and all
        self.assertEqual(extract, ["x", "-y", archive,
                                   os.path.join(os.path.dirname(archive), "extract_rar") + "/"])

    def test_rar_compression_failure_drops_rar_silently(self):
        for compress_exit, make_archive in ((3, True), (0, False)):
            with self.subTest(compress_exit=compress_exit, make_archive=make_archive):
                self.stub_rar(compress_exit=compress_exit, make_archive=make_archive)
                proc = self.bench(self.target)
                self.check_report(proc, [ULTRA, FAST, ZIP], "run")
                self.assertEqual([call[0] for call in self.stub_calls()], ["a"])
                self.log.unlink()

    def test_failures(self):
        self.write("hollow/empty.txt")
        (self.tmp / "hollow/sub/deeper").mkdir(parents=True)
        banner = "\n" + "=" * 57 + "\n" + TITLE + "\n" + "=" * 57 + "\n\n"
        missing = self.tmp / "missing dir"
        cases = [
            ("missing target", missing, {}, "",
             f"Target path does not exist: {missing}"),
            ("only empty files", self.tmp / "hollow", {}, banner,
             "Benchmark requires non-empty files"),
            ("rar extraction fails", self.target, {"extract_exit": 2}, None,
             "WinRAR extraction failed; invalid benchmark"),
        ]
        for label, target, stub, stdout, message in cases:
            with self.subTest(label):
                skip_case_under_wine(self, label)
                if stub:
                    self.stub_rar(**stub)
                proc = self.bench(target)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stderr, f"Error: Benchmark failed: {message}\n")
                leftovers = self.bench_folders()
                if stdout is not None:
                    self.assertEqual(proc.stdout, stdout)
                    self.assertEqual(leftovers, [])  # no bench folder was made
                else:
                    # An error stops the run at once and leaves the folder.
                    self.assertTrue(proc.stdout.endswith(PROGRESS[RAR] + "\n"), proc.stdout)
                    self.assertEqual(len(leftovers), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
