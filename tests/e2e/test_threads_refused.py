"""When the system grants fewer threads than the program would use, the
multithreaded methods compress with the codec workers that can be started
and write the same archive bytes; only when not even one worker starts does
create fail, with an error that names the cause. What needs no thread of
its own (low-memory create, extraction) works with none to spare.

The thread limit (RLIMIT_NPROC) counts every thread of a user and binds only
users without privileges, so the runs are made as a user id of their own
that no process uses, which needs root to switch to."""

import os
import pwd
import random
import re
import shutil
import resource
import subprocess
import tempfile
import unittest
import zipfile
from pathlib import Path

from extract_helpers import tree
from support import BRIVVANE, WINDOWS, TempDirTest

MiB = 1024 * 1024
METHODS = [["--fast"], [], ["--ultra"]]
NO_WORKER = ("Error: Failed to create archive: No compression worker thread could be started: "
             "Resource temporarily unavailable (os error 11)\n")


def untimed(report):
    """A report without its elapsed time."""
    return re.sub(r"Time elapsed: .*", "Time elapsed:", report)


def unused_user_id():
    """A user id without an account and without a process, or None."""
    candidate = 200_000 + os.getpid() % 100_000
    try:
        pwd.getpwuid(candidate)
        return None
    except KeyError:
        pass
    for status in os.listdir("/proc"):
        if status.isdigit():
            try:
                with open(f"/proc/{status}/status") as f:
                    for line in f:
                        if line.startswith("Uid:") and str(candidate) in line.split():
                            return None
            except OSError:
                continue
    return candidate


def skip_reason():
    if WINDOWS:
        return "a POSIX thread limit"
    if os.environ.get("BRV_SANITIZE") == "1" or os.environ.get("BRV_TSAN") == "1":
        return "the sanitizers start threads of their own"
    if os.geteuid() != 0:
        return "switching to a user id without privileges needs root"
    return None


@unittest.skipIf(skip_reason() is not None, skip_reason() or "")
class ThreadsRefused(TempDirTest):
    def setUp(self):
        super().setUp()
        self.uid = unused_user_id()
        if self.uid is None:
            self.skipTest("no unused user id")
        rng = random.Random(5)
        # Larger than the codec's smallest job, so that it asks for workers.
        self.write("in/text.txt", bytes((b & 0x0F) + 0x61 for b in rng.randbytes(5 * MiB)))
        self.write("in/data.bin", rng.randbytes(2 * MiB))
        for i in range(50):
            self.write(f"in/small/{i}.txt", f"line {i}\n" * i)
        # A copy the user can reach: the build may lie in a folder only
        # its owner may enter (a checkout below mktemp -d).
        # Kept beside the scratch folder, which the tests list.
        program_dir = Path(tempfile.mkdtemp(prefix="brv_program_"))
        self.addCleanup(shutil.rmtree, program_dir)
        os.chmod(program_dir, 0o755)
        self.program = program_dir / os.path.basename(BRIVVANE)
        shutil.copy2(BRIVVANE, self.program)
        for path in [self.tmp, *self.tmp.rglob("*")]:
            os.chown(path, self.uid, self.uid)
        if not all(os.stat(folder).st_mode & 0o001 for folder in self.tmp.parents):
            self.skipTest(f"user {self.uid} cannot reach {self.tmp}")
        probe = self.run_limited(None, "--version")
        if probe.returncode != 0:
            self.skipTest(f"the program does not run as user {self.uid}: {probe.stderr}")

    def run_limited(self, threads, *args, cpus=None):
        """Runs the program as the unused user id, allowed `threads` threads
        in all (None: no limit), on the processors `cpus` (None: all)."""
        def limit():
            if cpus is not None:
                os.sched_setaffinity(0, cpus)
            if threads is not None:
                resource.setrlimit(resource.RLIMIT_NPROC, (threads, threads))

        return subprocess.run([self.program, *map(str, args)], cwd=self.tmp, user=self.uid,
                              group=self.uid, extra_groups=[], preexec_fn=limit,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=300)

    def test_no_worker_fails_with_its_cause(self):
        for method in METHODS:
            with self.subTest(method=method):
                proc = self.run_limited(1, "create", "o.brv", "in", *method)
                self.assertEqual((proc.returncode, proc.stderr), (1, NO_WORKER))
                self.assertEqual(sorted(p.name for p in self.tmp.iterdir()), ["in"])

    def test_fewer_workers_write_the_same_bytes(self):
        # On two processors the codec asks for two workers; three threads
        # in all leave it one, besides the program's own thread and the
        # archive's writer, and none for the reading ahead.
        usable = sorted(os.sched_getaffinity(0))
        if len(usable) < 2:
            self.skipTest("a single processor to run on")
        for method in METHODS:
            with self.subTest(method=method):
                archive = self.tmp / "o.brv"
                free = self.run_limited(None, "create", archive.name, "in", *method)
                self.assertEqual(free.returncode, 0, free.stderr)
                expected = archive.read_bytes()
                archive.unlink()
                limited = self.run_limited(3, "create", archive.name, "in", *method,
                                           cpus=usable[:2])
                self.assertEqual(limited.returncode, 0, limited.stderr)
                self.assertEqual((untimed(limited.stdout), limited.stderr),
                                 (untimed(free.stdout), free.stderr))
                self.assertEqual(archive.read_bytes(), expected)
                archive.unlink()

    def test_what_needs_no_thread_works_without_one(self):
        # Low-memory create and extraction need no thread but the program's
        # own: with no other to spare they give what an unlimited run gives.
        made = self.run_limited(None, "create", "free.brv", "in", "--low-memory")
        self.assertEqual(made.returncode, 0, made.stderr)
        with zipfile.ZipFile(self.tmp / "in.zip", "w", zipfile.ZIP_DEFLATED) as z:
            for path in sorted((self.tmp / "in").rglob("*")):
                z.write(path, path.relative_to(self.tmp).as_posix())
        os.chown(self.tmp / "in.zip", self.uid, self.uid)
        limited = self.run_limited(1, "create", "limited.brv", "in", "--low-memory")
        self.assertEqual(limited.returncode, 0, limited.stderr)
        self.assertEqual((self.tmp / "limited.brv").read_bytes(),
                         (self.tmp / "free.brv").read_bytes())
        for archive in ("free.brv", "in.zip"):
            with self.subTest(archive):
                free = self.run_limited(None, "extract", archive, "-o", "free-out")
                self.assertEqual(free.returncode, 0, free.stderr)
                limited = self.run_limited(1, "extract", archive, "-o", "limited-out")
                self.assertEqual(limited.returncode, 0, limited.stderr)
                self.assertEqual(tree(self.tmp / "limited-out"), tree(self.tmp / "free-out"))
                shutil.rmtree(self.tmp / "free-out")
                shutil.rmtree(self.tmp / "limited-out")


if __name__ == "__main__":
    unittest.main(verbosity=2)
