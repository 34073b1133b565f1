"""The archive bytes depend only on the inputs and the method: a fixed tree
gives the same archive as the single-threaded pipeline that came before the
parallel hashing and read-ahead (digests recorded from it), in every mode."""

import hashlib
import os
import random
import unittest

from support import TempDirTest, run

MiB = 1024 * 1024
STAMP = 1_600_000_000

# sha256 of the archive of the tree below, per method and mode.
REFERENCE = {
    ("--fast", "normal"): "d54711f9fe2e255aa5c4bfdc88a915bc59dfb128879bc819e0556412ea0161c9",
    ("", "normal"): "90a524c3fc57a2294244f8d58e2692a7c2f1fbe405e95453f91de870e91853cf",
    ("--ultra", "normal"): "3c547e8a68f51b4fa2bd2a5bc70db17c5a1be2d325538d87d67a68fa8adab7e3",
    ("--fast", "low"): "fda82cc7ebb880fda4024a22b0fd1a7fe61dddbcfacbd7599165238e705e8f33",
    ("--ultra", "low"): "75d2ce068f4e3547cc50f543aa375d3c0d27b1d404396e4a45022cb0c3f7b169",
}


def build_tree(root):
    rng = random.Random(11)
    words = [bytes(rng.choice(b"abcdefghijklmnop") for _ in range(rng.randint(2, 9))) for _ in range(500)]

    def text(size):
        out = bytearray()
        while len(out) < size:
            out += rng.choice(words) + b" "
        return bytes(out[:size])

    def code(size):
        out = bytearray(b"MZ")
        while len(out) < size:
            out += bytes([0xE8]) + rng.randbytes(4) + text(rng.randint(1, 12))
        return bytes(out[:size])

    files = {
        "tree/docs/readme.txt": text(5000),
        "tree/docs/empty": b"",
        "tree/bin/tool.exe": code(300_000),
        "tree/bin/plugin.dat": code(70_000),  # "MZ" content, no x86 extension
        "tree/bin/lib.so": b"\x7fELF" + code(40_000)[2:],
        "tree/data/big.log": text(10 * MiB),
        "tree/data/random.bin": rng.randbytes(2 * MiB),
    }
    for i in range(300):
        files[f"tree/small/n{i:03}.{('c', 'h', 'txt')[i % 3]}"] = text(rng.randint(0, 3000))
    for rel, content in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
    (root / "tree" / "nothing").mkdir()
    for folder, dirs, names in os.walk(root / "tree"):
        for name in dirs + names:
            os.utime(os.path.join(folder, name), (STAMP, STAMP))
    os.utime(root / "tree", (STAMP, STAMP))


class ArchiveIdentity(TempDirTest):
    def test_same_bytes_as_the_single_threaded_pipeline(self):
        build_tree(self.tmp)
        for (flag, mode), expected in REFERENCE.items():
            with self.subTest(method=flag or "default", mode=mode):
                out = self.tmp / "o.brv"
                env = {"BRIVANE_LOW_MEMORY": "1"} if mode == "low" else None
                proc = run(["create", out, "tree", *([flag] if flag else [])], cwd=self.tmp, env=env)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                digest = hashlib.sha256(out.read_bytes()).hexdigest()
                self.assertEqual(digest, expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
