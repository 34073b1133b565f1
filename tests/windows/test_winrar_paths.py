"""The RAR tools on Windows: the three fixed WinRAR places in their order,
then "unrar" and "rar" through the program search (the program's own folder,
the system folders, then PATH; never the current folder), and Rar.exe at
its fixed place for the benchmark. The stub tools stand in for WinRAR.

# wine-suite: run alone (it puts tools into the Wine prefix's Program Files)
"""

import os
import re
import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

from extract_helpers import extract, report_lines  # noqa: E402
from support import (BIN, BRIVVANE_EXE, WINDOWS, TempDirTest, main, run,  # noqa: E402
                     windows_path)

NOT_FOUND = "UnRAR engine not found. To extract .rar files, ensure WinRAR/UnRAR is installed."
RAR4 = b"Rar!\x1a\x07\x00"
FIXED = {
    "unrar": r"C:\Program Files\WinRAR\UnRAR.exe",
    "rar": r"C:\Program Files\WinRAR\Rar.exe",
    "unrar86": r"C:\Program Files (x86)\WinRAR\UnRAR.exe",
}


def in_prefix(windows_path):
    """Where a C: path of the Wine prefix lies on this machine."""
    return Path(os.environ["WINEPREFIX"]) / "drive_c" / windows_path[3:].replace("\\", "/")


@unittest.skipUnless(WINDOWS, "the Windows build under Wine")
class WinRarPathsTest(TempDirTest):

    def setUp(self):
        super().setUp()
        self.folders = {in_prefix(path).parent for path in FIXED.values()}
        self.clear()
        self.bin = self.tmp / "bin"  # on PATH
        self.bin.mkdir()
        self.log = self.tmp / "runs.log"
        self.where = self.tmp / "where.log"
        self.archive = self.write("a b.rar", RAR4 + b"stub")

    def tearDown(self):
        self.clear()
        super().tearDown()

    def clear(self):
        for folder in self.folders:
            shutil.rmtree(folder, ignore_errors=True)

    def install(self, *places):
        for place in places:
            target = in_prefix(FIXED[place])
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(BIN / "unrar.exe", target)

    def on_path(self, *names, folder=None):
        for name in names:
            shutil.copyfile(BIN / "unrar.exe", (folder or self.bin) / f"{name}.exe")

    def env(self):
        return {"PATH": str(self.bin), "STUB_RAR_LOG": str(self.log), "STUB_RAR_WHERE": str(self.where)}

    def runs(self):
        if not self.log.exists():
            return []
        return [[part.decode() for part in record.split(b"\0")[:-1]]
                for record in self.log.read_bytes().split(b"\x01")[:-1]]

    def started(self):
        """The stubs' own file names, one per run, as Windows paths."""
        return self.where.read_text().splitlines() if self.where.exists() else []

    def test_fixed_places_in_order_without_a_probe(self):
        cases = [
            (("unrar", "rar", "unrar86"), "unrar"),
            (("rar", "unrar86"), "rar"),
            (("unrar86",), "unrar86"),
        ]
        for places, chosen in cases:
            with self.subTest(places):
                self.clear()
                self.log.unlink(missing_ok=True)
                self.where.unlink(missing_ok=True)
                self.install(*places)
                self.on_path("unrar", "rar")  # never asked while a fixed place has a tool
                dest = self.tmp / f"out_{chosen}"
                proc = extract(self.archive, dest, env=self.env())
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(self.runs(), [[FIXED[chosen], "x", "-y", str(self.archive), f"{dest}/"]])
                self.assertEqual([p.lower() for p in self.started()], [FIXED[chosen].lower()])

    def test_search_finds_unrar_then_rar_on_path_after_a_probe(self):
        for names, chosen in ((("unrar", "rar"), "unrar"), (("rar",), "rar")):
            with self.subTest(names):
                for old in self.bin.iterdir():
                    old.unlink()
                self.log.unlink(missing_ok=True)
                self.on_path(*names)
                proc = extract(self.archive, self.tmp / "out", env=self.env())
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual([run[:2] for run in self.runs()], [[chosen, "-?"], [chosen, "x"]])
                # The probe's output is discarded, the extraction's shown.
                self.assertNotIn("help", proc.stdout + proc.stderr)
                self.assertIn(f"stub {chosen} extracting", report_lines(proc.stdout))

    def test_program_folder_first_and_never_the_current_folder(self):
        program = self.tmp / "program"
        program.mkdir()
        shutil.copyfile(BRIVVANE_EXE, program / "brivvane.exe")
        self.on_path("unrar", folder=program)
        self.on_path("unrar")
        work = self.tmp / "work"
        work.mkdir()
        self.on_path("unrar", folder=work)
        proc = run(["extract", self.archive, "-o", self.tmp / "o1"], cwd=work, env=self.env(),
                   program=program / "brivvane.exe")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual({Path(p.replace("\\", "/")).parent.name for p in self.started()}, {"program"})

        # Only in the current folder or below it: not found, and nothing
        # created, also when PATH leads there through relative entries (the
        # current folder, a folder below it, the current folder's own path on
        # the current drive, which is relative to that drive).
        (program / "unrar.exe").unlink()
        for old in self.bin.iterdir():
            old.unlink()
        (work / "tools").mkdir()
        self.on_path("unrar", "rar", folder=work / "tools")
        self.on_path("rar", folder=work)
        on_drive = windows_path(work)[len("Z:"):]
        for relative in ("", ".", "tools", ".\\tools", on_drive, on_drive + "\\tools", "Z:tools"):
            with self.subTest(relative):
                dest = self.tmp / "o2"
                # The program's PATH under Wine is WINEPATH, then the prefix's
                # own folders; this machine's PATH unchanged keeps WINEPATH.
                env = ({**self.env(), "PATH": os.environ["PATH"], "WINEPATH": relative}
                       if relative else self.env())
                proc = extract(self.archive, dest, cwd=work, env=env)
                self.assertEqual(proc.returncode, 1, self.started())
                self.assertEqual(proc.stderr, f"Error: Extraction failed: {NOT_FOUND}\n")
                self.assertFalse(dest.exists())
        # An absolute entry after the relative ones is still searched.
        self.on_path("unrar")
        env = {**self.env(), "PATH": os.environ["PATH"],
               "WINEPATH": f".;tools;{on_drive};{windows_path(self.bin)}"}
        proc = extract(self.archive, self.tmp / "o3", cwd=work, env=env)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual({Path(p.replace("\\", "/")).parent.name for p in self.started()},
                         {"program", "bin"})

    def test_benchmark_runs_rar_exe_with_each_argument_intact(self):
        self.install("rar")
        self.write("my data/a.txt", "benchmark " * 500)
        # A trailing backslash right before the closing quote of a quoted
        # argument must reach the tool as one backslash.
        proc = run(["benchmark", "my data\\"], cwd=self.tmp, env={**self.env(), "NO_COLOR": "1"})
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("[3/4] Running WinRAR (.rar - Maximum Solid)...\n", proc.stdout)
        self.assertRegex(proc.stdout, r"\nWinRAR \(\.rar\) Max Solid")
        compress, extraction = self.runs()
        self.assertEqual(compress[0], FIXED["rar"])
        self.assertEqual(compress[1:5], ["a", "-m5", "-s", "-y"])
        self.assertRegex(compress[5], r"\\brivane_bench_\d+_[^\\]+\\test_winrar\.rar$")
        self.assertEqual(compress[6:], ["my data\\"])
        # Extraction by the tool of the search: Rar.exe is the only one.
        self.assertEqual(extraction[:4], [FIXED["rar"], "x", "-y", compress[5]])
        self.assertTrue(extraction[4].endswith("\\extract_rar/"), extraction[4])
        self.assertTrue(re.match(r"^[A-Za-z]:\\", compress[5]), compress[5])


if __name__ == "__main__":
    main()
