"""An interrupt (SIGINT, SIGTERM, SIGHUP) during a create or an extraction
removes the temporary archive, the partial file of an x86-filtered file and
the files of later entries written ahead of their turn, leaves an archive
that was at the output as it was, ends the progress bar's line, and ends the
program by the signal itself (a shell shows 128 + the signal: 130, 143,
129)."""

import glob
import os
import random
import select
import signal
import subprocess
import time
import unittest
import zlib

from create_helpers import slow_text, start_create
from extract_helpers import declared_zip, deflate
from support import (BRIVVANE, WINDOWS, Entry, TempDirTest, Toc, archive_bytes, blake3, main,
                     zstd_compress)

MiB = 1024 * 1024
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
OLD = b"the old archive, kept whole"


def wait_for(condition, what):
    deadline = time.monotonic() + 60
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"never saw {what}")
        time.sleep(0.001)


def interrupt_extraction(archive, dest, sig, ready, what):
    """Extracts `archive` into `dest` and sends `sig` once `ready()` holds;
    returns the exit status and standard error."""
    proc = subprocess.Popen([BRIVVANE, "extract", archive, "-o", dest],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    with proc:
        wait_for(ready, what)
        proc.send_signal(sig)
        stderr = proc.stderr.read()
    return proc.returncode, stderr


@unittest.skipIf(WINDOWS, "POSIX signals")
class Interrupts(TempDirTest):
    def test_create_leaves_only_the_old_archive(self):
        self.write("in/a.txt", slow_text(16 * MiB))
        out = self.write("out/o.brv", OLD)
        for sig in SIGNALS:
            with self.subTest(signal=sig.name):
                proc = start_create([out, self.tmp / "in", "--ultra", "--low-memory"])
                self.assertIsNotNone(proc, "create ended before compressing")
                names = os.listdir(out.parent)
                self.assertEqual(len(names), 2, names)  # the temporary archive is there
                proc.send_signal(sig)
                proc.wait()
                stderr = proc.stderr.read()
                proc.stdout.close()
                proc.stderr.close()
                self.assertEqual(proc.returncode, -sig, stderr)
                self.assertEqual(stderr, b"")
                self.assertEqual(os.listdir(out.parent), ["o.brv"])
                self.assertEqual(out.read_bytes(), OLD)

    def test_ignored_signal_stays_ignored(self):
        # As under nohup: a SIGHUP the program was started ignoring does not
        # end it.
        self.write("in/a.txt", slow_text(2 * MiB))
        proc = subprocess.Popen(
            [BRIVVANE, "create", self.tmp / "o.brv", self.tmp / "in", "--ultra", "--low-memory",
             "--json-progress"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        for line in proc.stdout:
            if line.startswith(b'BRIVVANE_PROGRESS:{"action":"compress"'):
                proc.send_signal(signal.SIGHUP)
                break
        rest, stderr = proc.communicate()
        self.assertEqual(proc.returncode, 0, stderr)
        self.assertIn(b"Archive Summary", rest)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["in", "o.brv"])

    def test_interrupted_bar_ends_its_line(self):
        self.write("in/a.txt", slow_text(16 * MiB))
        controller, terminal = os.openpty()
        proc = subprocess.Popen([BRIVVANE, "create", self.tmp / "o.brv", self.tmp / "in", "--ultra",
                                 "--low-memory"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=terminal)
        os.close(terminal)
        shown = b""
        try:
            # The bar is drawn once the archive is being written.
            while b"Compressing" not in shown:
                ready, _, _ = select.select([controller], [], [], 60)
                self.assertTrue(ready, shown)
                shown += os.read(controller, 4096)
            wait_for(lambda: len(os.listdir(self.tmp)) == 2, "the temporary archive")
            proc.send_signal(signal.SIGINT)
            proc.wait()
            while True:
                try:
                    piece = os.read(controller, 4096)
                except OSError:  # the terminal's other end is closed
                    break
                if not piece:
                    break
                shown += piece
        finally:
            os.close(controller)
        self.assertEqual(proc.returncode, -signal.SIGINT)
        self.assertTrue(shown.endswith(b"\r\n"), shown[-120:])
        self.assertEqual(sorted(os.listdir(self.tmp)), ["in"])

    def test_extraction_leaves_the_files_whose_turn_came(self):
        # Small files are written ahead of their turn while earlier entries
        # take effect; interrupted, the extraction leaves the files of the
        # entries up to where it was, as writing them one by one would, and
        # none of a later entry.
        content = bytes(range(256)) * 8
        folders = [f"d{i:02d}" for i in range(50)]
        files = [f"{folders[i % len(folders)]}/f{i:05d}" for i in range(20_000)]
        digest = blake3(content)
        entries = [Entry(name, is_dir=True) for name in folders]
        entries += [Entry(name, len(content), digest) for name in files]
        archive = self.write("many.brv",
                             archive_bytes(Toc(entries), zstd_compress(content * len(files))))
        interrupted = 0
        for sig in SIGNALS:
            with self.subTest(signal=sig.name):
                dest = self.tmp / f"out-{sig.name}"
                last_folder = dest / folders[-1]
                status, stderr = interrupt_extraction(
                    archive, dest, sig,
                    lambda: last_folder.is_dir() and len(os.listdir(last_folder)) >= 20,
                    "files written")
                if status == 0:
                    continue  # ended before the signal came
                self.assertEqual(status, -sig, stderr)
                interrupted += 1
                present = {f"{folder}/{name}" for folder in os.listdir(dest)
                           for name in os.listdir(dest / folder)}
                self.assertEqual(sorted(os.listdir(dest)), folders)
                done = 0
                while done < len(files) and files[done] in present:
                    done += 1
                # The one in its turn when the signal came may be cut short.
                if done > 0:
                    last = (dest / files[done - 1]).read_bytes()
                    self.assertTrue(content.startswith(last), files[done - 1])
                for name in files[:max(done - 1, 0)]:
                    self.assertEqual((dest / name).read_bytes(), content, name)
                self.assertEqual(present, set(files[:done]))
        self.assertGreater(interrupted, 0)

    def test_x86_extraction_leaves_no_partial_file(self):
        # A filtered file above 16 MiB is decoded into a partial file beside
        # its target; this one takes long enough to write to be interrupted.
        size = 256 * MiB
        entry = Entry("big.exe", size, blake3(bytes(size)), filter_x86=True)
        archive = self.write("x.brv",
                             archive_bytes(Toc([entry]), zstd_compress(bytes(MiB)) * (size // MiB)))
        for sig in SIGNALS:
            with self.subTest(signal=sig.name):
                dest = self.tmp / f"out-{sig.name}"
                status, stderr = interrupt_extraction(
                    archive, dest, sig,
                    lambda: glob.glob(str(dest / ".brivvane-partial-*")), "the partial file")
                self.assertEqual(status, -sig, stderr)
                self.assertEqual(os.listdir(dest), [])

    def test_zip_extraction_leaves_the_files_whose_turn_came(self):
        # Files too large to hold are decoded ahead of their turn into
        # partial files in the destination, and each is moved into place in
        # its turn; interrupted, the extraction leaves the files up to where
        # it was, whole, and no partial file.
        rng = random.Random(5)
        content = bytes((b & 0x3F) + 0x20 for b in rng.randbytes(6 * MiB))
        names = [f"d{i % 3}/f{i:02d}.bin" for i in range(40)]
        packed, crc = deflate(content, 1), zlib.crc32(content)
        archive = declared_zip(self.tmp / "large.zip", [
            (name.encode(), 8, packed, len(content), crc, 0, b"") for name in names])
        interrupted = 0
        for sig in SIGNALS:
            with self.subTest(signal=sig.name):
                dest = self.tmp / f"out-{sig.name}"
                status, stderr = interrupt_extraction(
                    archive, dest, sig,
                    lambda: glob.glob(str(dest / ".brivvane-partial-*")) and
                    glob.glob(str(dest / "d*" / "*.bin")), "files placed")
                if status == 0:
                    continue  # ended before the signal came
                self.assertEqual(status, -sig, stderr)
                interrupted += 1
                self.assertFalse(glob.glob(str(dest / "**" / ".brivvane-partial-*"),
                                           recursive=True))
                present = {str(path.relative_to(dest)) for path in dest.glob("d*/*")}
                done = 0
                while done < len(names) and names[done] in present:
                    done += 1
                self.assertEqual(present, set(names[:done]))
                for name in names[:done]:
                    self.assertEqual((dest / name).read_bytes(), content, name)
        self.assertGreater(interrupted, 0)

if __name__ == "__main__":
    main()
