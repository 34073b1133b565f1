"""The program starts and answers a version request."""

import unittest

from support import run


class Smoke(unittest.TestCase):
    def test_version(self):
        proc = run(["--version"])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("1.02", proc.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
