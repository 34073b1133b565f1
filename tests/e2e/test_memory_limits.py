"""Short of memory, every command ends with one error line and status 1, or
succeeds: never an abort, whichever thread (hashing, reading ahead, writing,
decoding) the allocation fails on."""

import os
import random
import subprocess
import unittest
import zipfile

from support import BRIVVANE, WINDOWS, TempDirTest

# Address-space limits in KiB: from below what the program needs to start up
# to above what the whole run needs, so that allocations fail at many
# different points on all the threads.
LIMITS = range(50_000, 420_000, 15_000)


@unittest.skipIf(os.environ.get("BRV_SANITIZE") == "1",
                 "the sanitizers' shadow memory does not fit under an address-space limit")
@unittest.skipIf(WINDOWS, "an address-space limit set with the POSIX shell's ulimit")
class MemoryLimits(TempDirTest):
    def setUp(self):
        super().setUp()
        rng = random.Random(7)
        for i in range(400):
            self.write(f"in/small{i}.txt", f"line {i}\n".encode() * (i % 97 * 50))
        self.write("in/lib.dll", b"MZ" + rng.randbytes(4_000_000))  # held whole, filtered
        self.write("in/data.bin", rng.randbytes(4_000_000))  # streamed
        self.archive = self.tmp / "in.brv"
        proc = subprocess.run([BRIVVANE, "create", "--fast", self.archive, self.tmp / "in"],
                              capture_output=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.zip = self.tmp / "in.zip"
        with zipfile.ZipFile(self.zip, "w", zipfile.ZIP_DEFLATED) as z:
            for path in sorted((self.tmp / "in").iterdir()):
                z.write(path, path.name)

    def under_limit(self, limit, *args):
        return subprocess.run(["sh", "-c", f'ulimit -v {limit} && exec "$@"', "sh", BRIVVANE,
                               *map(str, args)],
                              cwd=self.tmp, capture_output=True, timeout=120)

    def check(self, what, proc):
        self.assertIn(proc.returncode, (0, 1), f"{what}: {proc.stderr[-400:]!r}")
        if proc.returncode == 1:
            lines = proc.stderr.decode(errors="replace").splitlines()
            self.assertEqual(len(lines), 1, f"{what}: {lines}")
            self.assertTrue(lines[0].startswith("Error: "), f"{what}: {lines}")

    def test_no_abort_short_of_memory(self):
        for limit in LIMITS:
            with self.subTest(limit=limit):
                self.check(f"create at {limit}",
                           self.under_limit(limit, "create", "--fast", "out.brv", "in"))
                for name, archive in (("native", self.archive), ("zip", self.zip)):
                    out = self.tmp / f"out-{name}-{limit}"
                    self.check(f"{name} extract at {limit}",
                               self.under_limit(limit, "extract", archive, "-o", out))


if __name__ == "__main__":
    unittest.main(verbosity=2)
