"""A caller that closes standard input, output or error: the program puts the
null device there first, so the files it opens never take those descriptors
and nothing meant for a stream lands in an archive or an extracted file."""

import json
import subprocess
import unittest

from support import BRIVVANE, WINDOWS, TempDirTest, main, run


@unittest.skipIf(WINDOWS, "POSIX file descriptors; the shell cannot start the Windows program")
class ClosedStreams(TempDirTest):
    def sh(self, command):
        """Runs `command` through sh in the test folder with $B the program."""
        return subprocess.run(["sh", "-c", command], cwd=self.tmp, env={"B": BRIVVANE},
                              capture_output=True, timeout=120)

    def assert_clean_archive(self, name):
        data = (self.tmp / name).read_bytes()
        self.assertTrue(data.startswith(b"BRV2"), data[:40])
        self.assertNotIn(b"BRIVVANE_PROGRESS", data)
        self.assertNotIn(b"Archive Summary", data)
        listed = run(["list", "--json", name], cwd=self.tmp)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        return json.loads(listed.stdout)

    def test_create_with_closed_streams(self):
        self.write("in/a.txt", b"a" * 5000)
        self.write("in/b.txt", b"b" * 100)
        for redirections in (">&-", "<&- >&- 2>&-", "2>&-", "<&-"):
            with self.subTest(redirections=redirections):
                # Only the program's own descriptors are closed; sh reports.
                proc = self.sh(f'"$B" create cl.brv in --json-progress {redirections}; echo "rc=$?"')
                self.assertIn(b"rc=0", proc.stdout, proc.stderr)
                toc = self.assert_clean_archive("cl.brv")
                self.assertEqual([f["relative_path"] for f in toc["files"]],
                                 ["in", "in/a.txt", "in/b.txt"])

    def test_extract_with_closed_output(self):
        self.write("in/a.txt", b"content")
        self.assertEqual(run(["create", "x.brv", "in"], cwd=self.tmp).returncode, 0)
        proc = self.sh('"$B" extract x.brv -o out --json-progress <&- >&-; echo "rc=$?"')
        self.assertIn(b"rc=0", proc.stdout, proc.stderr)
        self.assertEqual((self.tmp / "out/in/a.txt").read_bytes(), b"content")


if __name__ == "__main__":
    main()
