"""The program starts, answers a version request, and does its main job:
create an archive, list it, extract it."""

import json
import unittest

from support import TempDirTest, run


class Smoke(TempDirTest):
    def test_version(self):
        proc = run(["--version"])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("1.02", proc.stdout)

    def test_create_list_extract(self):
        self.write("sample/docs/readme.txt", b"hello " * 1000)
        self.write("sample/empty.txt", b"")
        created = run(["create", "sample.brv", "sample"], cwd=self.tmp)
        self.assertEqual(created.returncode, 0, created.stderr)
        listed = run(["list", "--json", "sample.brv"], cwd=self.tmp)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        paths = sorted(f["relative_path"] for f in json.loads(listed.stdout)["files"])
        self.assertEqual(paths, ["sample", "sample/docs", "sample/docs/readme.txt",
                                 "sample/empty.txt"])
        extracted = run(["extract", "sample.brv", "-o", "restored"], cwd=self.tmp)
        self.assertEqual(extracted.returncode, 0, extracted.stderr)
        self.assertEqual((self.tmp / "restored/sample/docs/readme.txt").read_bytes(),
                         b"hello " * 1000)
        self.assertEqual((self.tmp / "restored/sample/empty.txt").read_bytes(), b"")


if __name__ == "__main__":
    unittest.main(verbosity=2)
