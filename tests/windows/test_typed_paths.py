"""Paths the user types are taken as Windows takes them: a name the system
reserves for a device is that device, and trailing dots and spaces leave a
name. Archives are written to a device in place; extraction into one is
refused before anything is opened. No name is created that other Windows
programs would take for another one."""

import sys
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

from extract_helpers import tree  # noqa: E402
from support import BIN, WINDOWS, TempDirTest, main, run  # noqa: E402

RAR4 = b"Rar!\x1a\x07\x00"
REFUSED = "Destination is a device, not a folder: "


@unittest.skipUnless(WINDOWS, "the Windows build under Wine")
class TypedPathsTest(TempDirTest):

    def setUp(self):
        super().setUp()
        self.write("tree/a.txt", "a")
        self.write("sub/keep.txt", "k")

    def test_a_destination_that_names_a_device_is_refused_before_anything_is_opened(self):
        with zipfile.ZipFile(self.tmp / "a.zip", "w") as archive:
            archive.writestr("x.txt", "x")
        for name in ("con.zip", "lpt1.zip", "com1.zip", "aux.zip"):
            (self.tmp / name).write_bytes((self.tmp / "a.zip").read_bytes())
        self.write("a.rar", RAR4)
        self.assertEqual(run(["create", "a.brv", "tree"], cwd=self.tmp).returncode, 0)
        log = self.tmp / "runs.log"
        before = tree(self.tmp)
        cases = [
            # The default destination of con.zip is ./con, the console.
            (["con.zip"], "./con"),
            (["lpt1.zip"], "./lpt1"),
            (["com1.zip"], "./com1"),  # a serial line, which could wait forever
            (["aux.zip"], "./aux"),
            (["a.brv", "-o", "NUL"], "NUL"),
            (["a.zip", "-o", "sub\\prn.txt"], "sub\\prn.txt"),
            (["a.zip", "-o", "CONOUT$"], "CONOUT$"),
            (["a.rar", "-o", "com2"], "com2"),
        ]
        for args, shown in cases:
            with self.subTest(args):
                proc = run(["extract", *args], cwd=self.tmp, timeout=60,
                           env={"PATH": str(BIN), "STUB_RAR_LOG": str(log)})
                self.assertEqual((proc.returncode, proc.stderr), (1, f"Error: Extraction failed: "
                                                                     f"{REFUSED}{shown}\n"))
                self.assertEqual(tree(self.tmp), before)  # the RAR tool did not run either

    def test_an_output_that_names_a_device_is_written_to_in_place(self):
        before = tree(self.tmp)
        for output in ("nul.brv", "NUL", "sub\\Nul.tar.brv"):
            with self.subTest(output):
                proc = run(["create", output, "tree"], cwd=self.tmp)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn("  Compressed Size: 0 B\n", proc.stdout)
                # No file of that name, and no partial archive beside it.
                self.assertEqual(tree(self.tmp), before)

    def test_trailing_dots_and_spaces_leave_a_typed_name(self):
        deep = "\\".join(["d" * 100] * 3)
        (self.tmp.joinpath(*deep.split("\\"))).mkdir(parents=True)
        cases = [
            ("dot.brv.", "dot.brv"),
            ("space.brv  ", "space.brv"),
            ("both.brv. .", "both.brv"),
            # Past the classic path limit, where the long form is needed.
            (deep + "\\long.brv.", deep.replace("\\", "/") + "/long.brv"),
        ]
        for output, written in cases:
            with self.subTest(output):
                proc = run(["create", output, "tree"], cwd=self.tmp)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                listed = run(["list", written.replace("/", "\\")], cwd=self.tmp)
                self.assertEqual(listed.returncode, 0, listed.stderr)
                self.assertIn("tree/a.txt", listed.stdout)
        proc = run(["extract", "dot.brv", "-o", "out. "], cwd=self.tmp)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual((self.tmp / "out" / "tree" / "a.txt").read_bytes(), b"a")
        names = [path.name for path in self.tmp.rglob("*")]
        self.assertEqual([name for name in names if name.endswith((".", " "))], [])


if __name__ == "__main__":
    main()
