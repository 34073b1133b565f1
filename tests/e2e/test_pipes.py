"""Archives through pipes: "-" as the archive of `create` is standard output,
which then carries the archive alone (the reports and progress lines go to
standard error), and a terminal there is refused; "-" as the archive of
`extract`, `test` and `list` is standard input, a native archive read as it
arrives, a ZIP archive from a copy in the temporary folder that is gone
on every way out."""

import json
import os
import pty
import signal
import subprocess
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

from create_helpers import progress_lines, slow_text
from extract_helpers import tree, zip_archive
from support import (BRIVVANE, WINDOWS, TempDirTest, _STYLE_VARS, main, native_archive,
                     wine_environment, wine_temp_folder)

MiB = 1024 * 1024
SPOOL_PREFIX = "brivvane-stdin-"


def environment(temp=None):
    env = {k: v for k, v in os.environ.items() if k not in _STYLE_VARS}
    if temp is not None:
        env["TMPDIR"] = str(temp)
    return wine_environment(env) if WINDOWS else env


def piped(args, stdin=None, cwd=None, temp=None, stdout_file=None):
    """Runs brivvane with `stdin` (bytes) on a pipe into standard input;
    returns (status, standard output bytes, standard error text). Standard
    output is a pipe, or a file where `stdout_file` says so or under Wine
    (whose helper processes may keep a pipe's writing end open)."""
    command = [BRIVVANE, *map(str, args)]
    to_file = stdout_file or WINDOWS
    with tempfile.TemporaryFile() as out:
        proc = subprocess.run(command, cwd=cwd, env=environment(temp),
                              input=stdin if stdin is not None else b"",
                              stdout=out if to_file else subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=300)
        if to_file:
            out.seek(0)
            proc.stdout = out.read()
    return proc.returncode, proc.stdout, proc.stderr.decode("utf-8", errors="replace")


def spool_folder(temp):
    """Where the program's temporary folder is: TMPDIR on POSIX; under Wine
    the prefix's own, whatever the environment says."""
    return wine_temp_folder() if WINDOWS else temp


def spooled(temp):
    return [name for name in os.listdir(spool_folder(temp)) if name.startswith(SPOOL_PREFIX)]


class CreateToStandardOutput(TempDirTest):
    def setUp(self):
        super().setUp()
        self.write("in/a.txt", b"alpha\n" * 1000)
        self.write("in/sub/b.bin", os.urandom(300_000))
        self.write("in/sub/empty", b"")

    def test_archive_bytes_equal_those_of_a_file(self):
        for mode in ([], ["--fast"], ["--json-progress"]):
            with self.subTest(mode=mode):
                reference = self.tmp / "ref.brv"
                status, reports, err = piped(["create", reference, self.tmp / "in", *mode])
                self.assertEqual(status, 0, err)
                size_line = next(line for line in reports.decode().splitlines()
                                 if "Compressed Size:" in line)
                status, archive, err = piped(["create", "-", self.tmp / "in", *mode])
                self.assertEqual(status, 0, err)
                self.assertEqual(archive, reference.read_bytes())
                # The reports moved to standard error, with the archive's size.
                self.assertIn("☀️ [Brivane] Creating archive: -\n", err)
                self.assertIn(size_line + "\n", err)
                self.assertEqual(sorted(os.listdir(self.tmp)), ["in", "ref.brv"])
                if mode == ["--json-progress"]:
                    lines = [obj for _, obj in progress_lines(err)]
                    self.assertEqual(lines[-1]["action"], "compress")
                    self.assertEqual(lines[-1]["percent"], 100.0)

    def test_the_archive_goes_to_the_stream_as_given(self):
        # No ".brv" appended, and no file named "-".
        status, archive, err = piped(["create", "-", "in"], cwd=self.tmp, stdout_file=True)
        self.assertEqual(status, 0, err)
        self.assertEqual(archive[:4], b"BRV2")
        self.assertEqual(sorted(os.listdir(self.tmp)), ["in"])

    def test_a_file_below_an_input_is_the_output(self):
        with open(self.tmp / "in" / "self.brv", "wb") as inside:
            proc = subprocess.run([BRIVVANE, "create", "-", self.tmp / "in"], stdout=inside,
                                  stderr=subprocess.PIPE, env=environment())
        self.assertEqual(proc.returncode, 1)
        self.assertIn("Failed to create archive: Output archive cannot be an input",
                      proc.stderr.decode())
        self.assertEqual((self.tmp / "in" / "self.brv").read_bytes(), b"")

    @unittest.skipIf(WINDOWS, "a pseudo-terminal is POSIX")
    def test_a_terminal_is_refused_before_any_work(self):
        controller, terminal = pty.openpty()
        # Styling follows standard output, a terminal here.
        proc = subprocess.run([BRIVVANE, "create", "-", self.tmp / "in"], stdout=terminal,
                              stderr=subprocess.PIPE, env={**environment(), "NO_COLOR": "1"})
        os.close(terminal)
        os.set_blocking(controller, False)
        try:
            shown = os.read(controller, 65536)
        except (BlockingIOError, OSError):
            shown = b""
        os.close(controller)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(shown, b"")
        self.assertEqual(proc.stderr.decode(),
                         "Error: Failed to create archive: Standard output is a terminal: "
                         "redirect it to a file or a pipe for the archive\n")

    @unittest.skipIf(WINDOWS, "a pipe's reading end closed early, under Wine's helper processes")
    def test_reader_that_closes_early_ends_the_run(self):
        self.write("in/big.bin", os.urandom(8 * MiB))
        before = tree(self.tmp)
        proc = subprocess.Popen([BRIVVANE, "create", "-", self.tmp / "in", "--fast"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=environment(), cwd=self.tmp)
        self.assertEqual(len(proc.stdout.read(100)), 100)
        proc.stdout.close()
        err = proc.stderr.read().decode()
        proc.stderr.close()
        proc.wait()
        # Ended by SIGPIPE, as a program writing to a closed pipe is, or by
        # the write's error.
        if proc.returncode != -signal.SIGPIPE:
            self.assertEqual(proc.returncode, 1, err)
            self.assertIn("Error: Failed to create archive: ", err)
        self.assertEqual(tree(self.tmp), before)


class ReadFromStandardInput(TempDirTest):
    FILES = [("top", None), ("top/a.txt", b"alpha\n" * 100), ("top/sub", None),
             ("top/sub/b.bin", bytes(range(256)) * 500)]

    def setUp(self):
        super().setUp()
        self.temp = self.tmp / "temp"
        self.temp.mkdir()
        self.native = native_archive(self.tmp / "a.brv", self.FILES)
        self.zip = zip_archive(self.tmp / "a.zip",
                               [(name, data) for name, data in self.FILES if data is not None])
        self.expected = {name: data for name, data in self.FILES}

    def test_list_reads_only_the_head(self):
        reference = subprocess.run([BRIVVANE, "list", "--json", self.native],
                                   capture_output=True, env=environment())
        status, out, err = piped(["list", "--json", "-"], stdin=self.native.read_bytes())
        self.assertEqual(status, 0, err)
        self.assertEqual(json.loads(out), json.loads(reference.stdout))
        # The head alone lists; a payload that never comes is not waited for.
        head = self.native.read_bytes()[:-4]
        status, out, err = piped(["list", "-"], stdin=head)
        self.assertEqual(status, 0, err)
        self.assertIn(b"Archive: -", out)

    def test_extract_native_and_zip_from_a_pipe(self):
        for archive in (self.native, self.zip):
            with self.subTest(archive=archive.name):
                dest = self.tmp / ("out-" + archive.suffix[1:])
                status, out, err = piped(["extract", "-", "-o", dest], stdin=archive.read_bytes(),
                                         temp=self.temp)
                self.assertEqual(status, 0, err)
                self.assertIn(b"Extracting archive: -", out)
                self.assertIn(b"Success: All files extracted and verified successfully", out)
                got = tree(dest)
                for name, data in self.expected.items():
                    self.assertEqual(got.get(name), data, name)
                self.assertEqual(spooled(self.temp), [])

    def test_test_and_named_entries_from_a_pipe(self):
        # test - checks every entry as extraction would; a corrupt entry's
        # byte fails it, also through the copy of a ZIP.
        corrupt_native = bytearray(native_archive(self.tmp / "bad.brv", [
            ("a.txt", b"alpha\n" * 100)]).read_bytes())
        corrupt_native[-8] ^= 0xFF
        corrupt_zip = bytearray(zip_archive(self.tmp / "bad.zip", [("a.txt", b"alpha\n" * 100)],
                                            compression=zipfile.ZIP_STORED).read_bytes())
        corrupt_zip[corrupt_zip.index(b"alpha")] ^= 0x01
        for archive, corrupt in ((self.native, corrupt_native), (self.zip, corrupt_zip)):
            with self.subTest(archive=archive.name):
                status, out, err = piped(["test", "-"], stdin=archive.read_bytes(), temp=self.temp)
                self.assertEqual(status, 0, err)
                self.assertIn(b"Testing archive: -", out)
                self.assertIn(b"Success: All files tested and verified successfully", out)
                status, _, err = piped(["t", "-"], stdin=bytes(corrupt), temp=self.temp)
                self.assertEqual(status, 1, err)
                self.assertTrue(err.startswith("Error: Test failed: "), err)
                # Only the named entries, and a name that matches nothing.
                dest = self.tmp / ("named-" + archive.suffix[1:])
                status, _, err = piped(["extract", "-", "-o", dest, "top/sub"],
                                       stdin=archive.read_bytes(), temp=self.temp)
                self.assertEqual(status, 0, err)
                self.assertEqual(sorted(tree(dest)), ["top", "top/sub", "top/sub/b.bin"])
                status, _, err = piped(["test", "-", "nothing"], stdin=archive.read_bytes(),
                                       temp=self.temp)
                self.assertEqual(status, 1, err)
                self.assertIn("nothing", err)
                self.assertEqual(spooled(self.temp), [])

    def test_default_destination_is_the_current_folder(self):
        work = self.tmp / "work"
        work.mkdir()
        status, out, err = piped(["x", "-"], stdin=self.native.read_bytes(), cwd=work)
        self.assertEqual(status, 0, err)
        self.assertIn(b"Destination: ./\n", out)
        self.assertEqual(tree(work), self.expected)

    def test_input_that_is_no_archive_or_cut_short(self):
        native = self.native.read_bytes()
        zipped = self.zip.read_bytes()
        cases = {
            "empty": (b"", "Unsupported archive format: -"),
            "text": (b"hello, world\n", "Unsupported archive format: -"),
            "native cut in the payload": (native[:-6], None),
            "zip without its central directory": (zipped[:len(zipped) // 2], None),
        }
        for case, (data, message) in cases.items():
            with self.subTest(case):
                dest = self.tmp / "out" / case.replace(" ", "_")
                status, _, err = piped(["extract", "-", "-o", dest], stdin=data, temp=self.temp)
                self.assertEqual(status, 1, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith("Error: Extraction failed: "), err)
                if message:
                    self.assertTrue(err.rstrip("\n").endswith(message), err)
                self.assertEqual(spooled(self.temp), [])

    @unittest.skipIf(WINDOWS, "a pseudo-terminal is POSIX")
    def test_a_terminal_is_refused(self):
        for command in (["extract", "-", "-o", self.tmp / "out"], ["test", "-"], ["list", "-"]):
            with self.subTest(command=command[0]):
                controller, terminal = pty.openpty()
                proc = subprocess.run([BRIVVANE, *map(str, command)], stdin=terminal,
                                      capture_output=True, env=environment(), timeout=60)
                os.close(terminal)
                os.close(controller)
                self.assertEqual(proc.returncode, 1)
                self.assertTrue(proc.stderr.decode().endswith(
                    "Standard input is a terminal: pipe or redirect the archive into it\n"),
                    proc.stderr)
        self.assertFalse((self.tmp / "out").exists())

    @unittest.skipIf(WINDOWS, "POSIX signals")
    def test_interrupt_while_spooling_removes_the_copy(self):
        zipped = self.zip.read_bytes()
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                proc = subprocess.Popen([BRIVVANE, "extract", "-", "-o", self.tmp / "out"],
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, env=environment(self.temp))
                proc.stdin.write(zipped[:100])
                proc.stdin.flush()
                deadline = time.monotonic() + 60
                while not spooled(self.temp):
                    self.assertLess(time.monotonic(), deadline, "no copy appeared")
                    time.sleep(0.001)
                copy = self.temp / spooled(self.temp)[0]
                # Only its owner may read the user's archive.
                self.assertEqual(copy.stat().st_mode & 0o777, 0o600)
                proc.send_signal(sig)
                proc.wait()
                proc.stdin.close()
                proc.stderr.close()
                self.assertEqual(proc.returncode, -sig)
                self.assertEqual(spooled(self.temp), [])
        self.assertFalse((self.tmp / "out").exists())


if __name__ == "__main__":
    main()
