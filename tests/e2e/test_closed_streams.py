"""A caller that closes standard input, output or error: the program puts the
null device there first, so the files it opens never take those descriptors
and nothing meant for a stream lands in an archive or an extracted file.
Output that cannot reach standard output (closed, or a full device) is an
error: status 1 and one error line; a pipe closed by its reader ends the
program by SIGPIPE."""

import json
import os
import signal
import subprocess
import unittest

from support import BRIVVANE, WINDOWS, TempDirTest, main, run


LOST_ON_CLOSED = b"Error: Cannot write to standard output: Bad file descriptor (os error 9)\n"
LOST_ON_FULL = b"Error: Cannot write to standard output: No space left on device (os error 28)\n"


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
        # With standard output closed the reports are lost, which fails the
        # run; the archive is written whole all the same.
        for redirections, status in ((">&-", 1), ("<&- >&- 2>&-", 1), ("2>&-", 0), ("<&-", 0)):
            with self.subTest(redirections=redirections):
                # Only the program's own descriptors are closed; sh reports.
                proc = self.sh(f'"$B" create cl.brv in --json-progress {redirections}; echo "rc=$?"')
                self.assertIn(f"rc={status}".encode(), proc.stdout, proc.stderr)
                if redirections == ">&-":
                    self.assertEqual(proc.stderr, LOST_ON_CLOSED)
                toc = self.assert_clean_archive("cl.brv")
                self.assertEqual([f["relative_path"] for f in toc["files"]],
                                 ["in", "in/a.txt", "in/b.txt"])

    def test_extract_with_closed_output(self):
        self.write("in/a.txt", b"content")
        self.assertEqual(run(["create", "x.brv", "in"], cwd=self.tmp).returncode, 0)
        proc = self.sh('"$B" extract x.brv -o out --json-progress <&- >&-; echo "rc=$?"')
        self.assertIn(b"rc=1", proc.stdout, proc.stderr)
        self.assertEqual(proc.stderr, LOST_ON_CLOSED)
        self.assertEqual((self.tmp / "out/in/a.txt").read_bytes(), b"content")

    def test_lost_output_fails_every_command(self):
        self.write("in/a.txt", b"content")
        self.assertEqual(run(["create", "x.brv", "in"], cwd=self.tmp).returncode, 0)
        commands = ("list x.brv", "list --json x.brv", "--version", "help", "help extract",
                    "create --help", "extract x.brv -o out", "create y.brv in")
        targets = ((">/dev/full", LOST_ON_FULL), (">&-", LOST_ON_CLOSED))
        for command in commands:
            for redirection, error in targets:
                with self.subTest(command=command, redirection=redirection):
                    proc = self.sh(f'"$B" {command} {redirection}; echo "rc=$?"')
                    self.assertEqual(proc.stdout, b"rc=1\n", proc.stderr)
                    self.assertEqual(proc.stderr, error)

    def test_pipe_closed_by_its_reader_ends_by_sigpipe(self):
        self.write("in/a.txt", b"content")
        self.assertEqual(run(["create", "x.brv", "in"], cwd=self.tmp).returncode, 0)
        for args in (["list", "x.brv"], ["--version"]):
            with self.subTest(args=args):
                read_end, write_end = os.pipe()
                os.close(read_end)  # before the program writes anything
                try:
                    proc = subprocess.run([BRIVVANE, *args], cwd=self.tmp, stdout=write_end,
                                          stderr=subprocess.PIPE, timeout=120)
                finally:
                    os.close(write_end)
                self.assertEqual(proc.returncode, -signal.SIGPIPE, proc.stderr)
                self.assertEqual(proc.stderr, b"")


if __name__ == "__main__":
    main()
