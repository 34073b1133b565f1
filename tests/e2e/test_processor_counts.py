"""Threads change nothing a user or a script sees: each case runs twice in
two identical scratch folders, once bound to a single processor and once on
every processor the test may use (through the process's affinity, which is
all the program asks about), and both runs must give the same status,
standard output (but for the elapsed time), standard error and files left
on disk, archives included, byte for byte."""

import os
import random
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile
from pathlib import Path

from extract_helpers import tree
from support import (BRIVVANE, WINDOWS, _STYLE_VARS, Entry, Toc, archive_bytes, file_entry,
                     zstd_compress)

MiB = 1024 * 1024
# Every file and folder of a scratch tree gets this modification time, so
# that archives made of the two trees can be compared byte for byte.
FIXED_TIME = 1_600_000_000
ZIP_TIME = (2020, 9, 13, 12, 26, 40)


def usable_processors():
    return sorted(os.sched_getaffinity(0))


def untimed(text):
    """Output without the durations that reports show."""
    text = re.sub(r"Time elapsed: .*", "Time elapsed:", text)
    return re.sub(r"successfully in \S+!", "successfully in …!", text)


def fix_times(root):
    for dirpath, dirnames, filenames in os.walk(root, topdown=False):
        for name in filenames + dirnames:
            os.utime(Path(dirpath) / name, (FIXED_TIME, FIXED_TIME), follow_symlinks=False)


def mixed_tree(root):
    """Inputs that keep every thread busy: a large compressible file (the
    codec's workers), a random one, an x86 library and a program found by
    its "MZ" (the filter), many small files in folders (hashing and
    reading ahead), empty files and an empty folder."""
    rng = random.Random(11)
    files = {
        "text.txt": bytes((b & 0x0F) + 0x61 for b in rng.randbytes(6 * MiB)),
        "data.bin": rng.randbytes(MiB),
        "lib/code.dll": b"MZ" + bytes(rng.choice(b"\xe8\xe9\x00\x01") for _ in range(300_000)),
        "lib/tool": b"MZ" + rng.randbytes(70_000),
        "empty.txt": b"",
    }
    for i in range(300):
        files[f"notes/{i % 7}/n{i}.txt"] = f"note {i}\n".encode() * (i % 40)
    for rel, content in files.items():
        path = root / "in" / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
    (root / "in" / "empty folder").mkdir()
    return files


@unittest.skipIf(WINDOWS, "processor affinity of the POSIX build")
class ProcessorCounts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.usable = usable_processors()
        if len(cls.usable) < 2:
            raise unittest.SkipTest("a single processor to run on")

    def run_on(self, cpus, root, args):
        env = {k: v for k, v in os.environ.items() if k not in _STYLE_VARS}
        return subprocess.run([BRIVVANE, *map(str, args)], cwd=root, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300,
                              preexec_fn=lambda: os.sched_setaffinity(0, cpus))

    def assert_same(self, prepare, args, status):
        """Runs `args` in two scratch folders that `prepare(root)` filled
        alike, on one processor and on all of them; both runs must end with
        `status` and agree in everything they show and leave."""
        outcomes = []
        for cpus in ([self.usable[0]], self.usable):
            root = Path(tempfile.mkdtemp(prefix="brv_cpus_"))
            try:
                prepare(root)
                fix_times(root)
                proc = self.run_on(cpus, root, args)
                outcomes.append({
                    "status": proc.returncode,
                    "stdout": untimed(proc.stdout.decode("utf-8", "surrogateescape")),
                    "stderr": proc.stderr.decode("utf-8", "surrogateescape"),
                    "files": tree(root),
                })
            finally:
                shutil.rmtree(root, ignore_errors=True)
        one, many = outcomes
        self.assertEqual(one["status"], status, one["stderr"])
        # Nothing written ahead of its turn is left, whatever the count.
        self.assertFalse([rel for rel in one["files"] if ".brivvane-partial-" in rel])
        for key in ("status", "stdout", "stderr"):
            self.assertEqual(one[key], many[key], key)
        self.assertEqual(one["files"].keys(), many["files"].keys())
        for rel in one["files"]:
            self.assertTrue(one["files"][rel] == many["files"][rel], rel)

    def test_create(self):
        cases = [
            ("fast", ["create", "o.brv", "in", "--fast"], 0),
            ("balanced", ["create", "o.brv", "in"], 0),
            ("ultra", ["create", "o.brv", "in", "--ultra"], 0),
            ("low memory", ["create", "o.brv", "in", "--low-memory"], 0),
            # Measures 0 bytes and has content: the stream's check fails
            # after the codec has taken the files before it.
            ("file that grew", ["create", "old.brv", "in", "/proc/self/stat"], 1),
            # Hashing fails at its place in the list, the archive that was
            # there stays.
            ("unreadable file", ["create", "old.brv", "/proc/self/mem", "in"], 1),
        ]

        def prepare(root):
            mixed_tree(root)
            (root / "old.brv").write_bytes(b"the archive that was there")

        for name, args, status in cases:
            with self.subTest(name):
                self.assert_same(prepare, args, status)

    def test_native_extraction(self):
        source = Path(tempfile.mkdtemp(prefix="brv_cpus_src_"))
        self.addCleanup(shutil.rmtree, source, True)
        mixed_tree(source)
        fix_times(source)
        made = subprocess.run([BRIVVANE, "create", "a.brv", "in"], cwd=source,
                              capture_output=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        archive = (source / "a.brv").read_bytes()
        # The last file fails its digest; the user's files at the paths of
        # the archive's other files are overwritten before it.
        files = [(f"f{i:02d}.bin", random.Random(i).randbytes(300_000)) for i in range(12)]
        entries = [file_entry(name, content) for name, content in files]
        entries[-1].blake3_hash = bytes(32)
        damaged = archive_bytes(Toc(entries), zstd_compress(b"".join(c for _, c in files)))

        def with_archive(content, user_files=()):
            def prepare(root):
                (root / "a.brv").write_bytes(content)
                for name, _ in user_files:
                    (root / "out" / name).parent.mkdir(parents=True, exist_ok=True)
                    (root / "out" / name).write_bytes(b"the user's own")
            return prepare

        # The 9th of 16 files of 3 MB fails its digest while the files after
        # it could be decoded and written beside it: none of them may be.
        later = [(f"g{i:02d}.bin", random.Random(100 + i).randbytes(3_000_000))
                 for i in range(16)]
        entries = [file_entry(name, content) for name, content in later]
        entries[8].blake3_hash = bytes(32)
        middle = archive_bytes(Toc(entries), zstd_compress(b"".join(c for _, c in later)))

        # Small files, which are created and written ahead of their turn
        # where nothing is at their names: the 150th of 300 fails its
        # digest, in a folder made first, and none after it may stay.
        small = [(f"s/{i % 3}/f{i:03d}", random.Random(200 + i).randbytes(20_000))
                 for i in range(300)]
        entries = [Entry(f"s/{i}", is_dir=True) for i in range(3)]
        entries += [file_entry(name, content) for name, content in small]
        entries[3 + 149].blake3_hash = bytes(32)
        small_middle = archive_bytes(Toc([Entry("s", is_dir=True)] + entries),
                                     zstd_compress(b"".join(c for _, c in small)))
        # A later file lies where an earlier entry makes a folder: that
        # entry makes it, and the file then fails as a single thread's does.
        blocking = [(f"b/f{i:03d}", random.Random(600 + i).randbytes(10_000)) for i in range(200)]
        blocking += [("b/n/x", b"inside"), ("b/n", b"the later file")]
        entries = [Entry("b", is_dir=True)] + [file_entry(n, c) for n, c in blocking]
        in_the_way = archive_bytes(Toc(entries), zstd_compress(b"".join(c for _, c in blocking)))

        cases = [
            ("whole tree", with_archive(archive), 0),
            ("last digest wrong, user files in place", with_archive(damaged, files), 1),
            ("digest wrong in the middle", with_archive(middle), 1),
            ("digest wrong in the middle, user files in place", with_archive(middle, later), 1),
            ("small files, digest wrong in the middle", with_archive(small_middle), 1),
            ("small files, digest wrong in the middle, user files in place",
             with_archive(small_middle, small[100:]), 1),
            ("later file where an earlier entry makes a folder", with_archive(in_the_way), 1),
        ]
        for name, prepare, status in cases:
            with self.subTest(name):
                self.assert_same(prepare, ["extract", "a.brv", "-o", "out"], status)

    def test_zip_extraction(self):
        rng = random.Random(3)
        small = []
        for i in range(600):
            if i % 50 == 0:
                small.append((f"d{i // 50}/", b""))
            small.append((f"d{i // 50}/f{i}.txt", f"{i} ".encode() * rng.randrange(1, 3000)))
        # Files too large to hold, decoded ahead of their turn into partial
        # files, between small ones.
        large = []
        for i in range(12):
            if i % 4 == 0:
                large.append((f"big{i // 4}/", b""))
            large.append((f"big{i // 4}/s{i}.txt", f"{i}\n".encode() * 100))
            large.append((f"big{i // 4}/b{i}.bin",
                          bytes((b & 0x1F) + 0x20 for b in rng.randbytes(5 * MiB))))

        def zip_bytes(entries, failure=None, at=400, method=zipfile.ZIP_STORED, into=0):
            path = Path(tempfile.mkdtemp(prefix="brv_cpus_zip_")) / "z.zip"
            try:
                with zipfile.ZipFile(path, "w", method, compresslevel=1) as z:
                    for name, content in entries:
                        z.writestr(zipfile.ZipInfo(name, ZIP_TIME), content)
                data = bytearray(path.read_bytes())
            finally:
                shutil.rmtree(path.parent, ignore_errors=True)
            name = entries[at][0].encode() if failure else b""
            if failure == "checksum":
                data[data.find(name) + len(name) + into] ^= 0xFF  # a data byte
            elif failure == "method":
                data[data.find(name) - 30 + 8] = 14
                data[data.rfind(name) - 46 + 10] = 14
            return bytes(data)

        def with_zip(content, user_files=()):
            def prepare(root):
                (root / "z.zip").write_bytes(content)
                # The user's files at the paths of the entries after the
                # failing one stay as they were.
                for name, _ in user_files:
                    if not name.endswith("/"):
                        (root / "out" / name).parent.mkdir(parents=True, exist_ok=True)
                        (root / "out" / name).write_bytes(b"the user's own")
            return prepare

        failing_large = 3 * 4 + 1  # big1/b4.bin
        cases = [
            ("whole archive", with_zip(zip_bytes(small)), 0),
            ("checksum wrong in the middle", with_zip(zip_bytes(small, "checksum")), 1),
            ("checksum wrong in the middle, user files in place",
             with_zip(zip_bytes(small, "checksum"), small[401:]), 1),
            ("unsupported method in the middle", with_zip(zip_bytes(small, "method")), 1),
            ("large files", with_zip(zip_bytes(large, method=zipfile.ZIP_DEFLATED)), 0),
            ("large files, one corrupt in the middle, user files in place",
             with_zip(zip_bytes(large, "checksum", failing_large, zipfile.ZIP_DEFLATED, 1000),
                      large[failing_large + 1:]), 1),
        ]
        for name, prepare, status in cases:
            with self.subTest(name):
                self.assert_same(prepare, ["extract", "z.zip", "-o", "out"], status)

if __name__ == "__main__":
    unittest.main(verbosity=2)
