"""The Windows console under Wine. Wine gives a program a console when it
runs in a terminal, so these tests run tests/windows/console_ctrl.cpp
through `script`: it sets the console's output code page, starts the
program in that console, sends Ctrl+C once a file of the program's appears,
and reports the exit code, the code page and whether the console mode is
back as it was.

Shown here: Ctrl+C during a create removes the temporary archive and during
an x86 extraction the partial file, both runs end with STATUS_CONTROL_C_EXIT,
and the code page and mode are put back after an interrupted run as after a
normal one. Not shown (Wine cannot): Ctrl+Break and the closing of the
console window, which take the same handler (Wine's GenerateConsoleCtrlEvent
sends only Ctrl+C to a whole console), and a real Windows console's own
code page and modes."""

import glob
import os
import shlex
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

from create_helpers import slow_text  # noqa: E402
from support import (BIN, BRIVVANE_EXE, WINDOWS, WINE, Entry, TempDirTest, Toc,  # noqa: E402
                     archive_bytes, blake3, main, windows_path, zstd_compress)

MiB = 1024 * 1024
STATUS_CONTROL_C_EXIT = "c000013a"
CODE_PAGE = "850"  # what console_ctrl sets before starting the program


@unittest.skipUnless(WINDOWS and shutil.which("script"),
                     "the Windows build under Wine, in a terminal made by script(1)")
class Console(TempDirTest):
    def in_console(self, wait_for, *args):
        """Runs brivvane.exe with `args` in a console; returns console_ctrl's
        report as a dict."""
        result = self.tmp / "result.txt"
        command = subprocess.list2cmdline([windows_path(BRIVVANE_EXE), *map(str, args)])
        tool = [WINE, str(BIN / "console_ctrl.exe"), windows_path(result),
                wait_for if wait_for == "-" else windows_path(wait_for), command]
        subprocess.run(["script", "-qec", shlex.join(tool), "/dev/null"], cwd=self.tmp,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        self.assertTrue(result.exists(), "console_ctrl wrote no report")
        return dict(item.split("=") for item in result.read_text().split())

    def assert_console_back(self, report):
        self.assertEqual(report["code_page"], CODE_PAGE, report)
        self.assertEqual(report["mode_kept"], "1", report)

    def test_normal_run_puts_the_console_back(self):
        self.write("in/a.txt", b"abc")
        report = self.in_console("-", "create", windows_path(self.tmp / "o.brv"),
                                 windows_path(self.tmp / "in"))
        self.assertEqual(report["exit"], "0", report)
        self.assert_console_back(report)

    def test_ctrl_c_during_create(self):
        self.write("in/a.txt", slow_text(8 * MiB))
        out = self.write("out/o.brv", b"the old archive")
        report = self.in_console(self.tmp / "out" / ".o.brv.brv-tmp-*", "create",
                                 windows_path(out), windows_path(self.tmp / "in"), "--ultra",
                                 "--low-memory")
        self.assertEqual(report["seen"], "1", report)
        self.assertEqual(report["exit"], STATUS_CONTROL_C_EXIT, report)
        self.assert_console_back(report)
        self.assertEqual(os.listdir(out.parent), ["o.brv"])
        self.assertEqual(out.read_bytes(), b"the old archive")

    def test_ctrl_c_during_x86_extraction(self):
        size = 256 * MiB
        entry = Entry("big.exe", size, blake3(bytes(size)), filter_x86=True)
        archive = self.write("x.brv",
                             archive_bytes(Toc([entry]), zstd_compress(bytes(MiB)) * (size // MiB)))
        dest = self.tmp / "dest"
        report = self.in_console(dest / ".brivvane-partial-*", "extract", windows_path(archive),
                                 "-o", windows_path(dest))
        self.assertEqual(report["seen"], "1", report)
        self.assertEqual(report["exit"], STATUS_CONTROL_C_EXIT, report)
        self.assert_console_back(report)
        self.assertEqual(glob.glob(str(dest / "*")) + glob.glob(str(dest / ".*")), [])


if __name__ == "__main__":
    main()
