"""`create` then `extract` reproduces a varied tree for every method, in
normal and low-memory mode."""

import os
import random

from extract_helpers import ExtractAssertions, extract, tree
from support import TempDirTest, main, run


def fill_tree(root):
    rng = random.Random(7)
    (root / "empty folder" / "nested").mkdir(parents=True)
    (root / "text").mkdir()
    (root / "text" / "lines.txt").write_text("".join(f"line {i}\n" for i in range(40_000)))
    (root / "text" / "empty.txt").write_bytes(b"")
    (root / "random.bin").write_bytes(rng.randbytes(300_000))
    code = bytes(rng.choice((0xE8, 0xE9, 0x00, 0x8B, 0xFF)) for _ in range(150_000))
    (root / "bin").mkdir()
    (root / "bin" / "tool.exe").write_bytes(code)
    (root / "bin" / "lib.so").write_bytes(code[:777])
    (root / "bin" / "empty.dll").write_bytes(b"")
    (root / "ünïcødé 名前").mkdir()
    (root / "ünïcødé 名前" / "файл.txt").write_text("привет\n" * 100)
    (root / "zeros").write_bytes(bytes(1_000_000))


class RoundTripTest(ExtractAssertions, TempDirTest):

    def test_every_method_and_mode(self):
        src = self.tmp / "src"
        src.mkdir()
        fill_tree(src)
        expected = tree(src)
        for flags in ([], ["--fast"], ["--ultra"], ["--lzma"]):
            for low_memory in (False, True):
                label = " ".join(flags + ["--low-memory"] * low_memory) or "default"
                with self.subTest(label):
                    archive = self.tmp / f"a{len(os.listdir(self.tmp))}.brv"
                    args = ["create", archive, src, *flags] + ["--low-memory"] * low_memory
                    made = run(args)
                    self.assertEqual(made.returncode, 0, made.stderr)
                    dest = self.tmp / (archive.stem + "_out")
                    self.assert_ok(extract(archive, dest))
                    self.assertEqual(tree(dest), {"src": None, **{f"src/{k}": v for k, v in expected.items()}})

    def test_extracting_twice_gives_the_same_tree(self):
        src = self.tmp / "src"
        src.mkdir()
        (src / "f.exe").write_bytes(bytes([0xE8]) * 5000)
        (src / "g").write_bytes(b"g" * 100_000)
        archive = self.tmp / "a.brv"
        self.assertEqual(run(["create", archive, src]).returncode, 0)
        dest = self.tmp / "out"
        self.assert_ok(extract(archive, dest))
        (dest / "src" / "g").write_bytes(b"changed")
        self.assert_ok(extract(archive, dest))
        self.assertEqual(tree(dest / "src"), tree(src))


if __name__ == "__main__":
    main()
