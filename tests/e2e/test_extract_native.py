"""Native extraction through the program: what lands on disk, every
failure the payload can cause, links below the destination, and progress."""

import hashlib
import os
import random
import struct
import subprocess
import time
from pathlib import Path

import support

from extract_helpers import ExtractAssertions, extract, finished, progress, tree
from support import (Entry, TempDirTest, Toc, archive_bytes, blake3, file_entry,
                     main, native_archive, os_error, zstd_compress)


def x86_like(size, seed):
    """Bytes dense in E8/E9 opcodes, as in machine code."""
    rng = random.Random(seed)
    return bytes(rng.choice((0xE8, 0xE9, 0x00, 0xFF, 0x48, 0x8B)) for _ in range(size))


def encoded_x86(data):
    """The E8/E9 transform the writer applies before compression."""
    out = bytearray(data)
    i = 0
    while i + 5 <= len(out):
        if out[i] in (0xE8, 0xE9):
            value = (struct.unpack_from("<I", out, i + 1)[0] + i + 5) & 0xFFFFFFFF
            struct.pack_into("<I", out, i + 1, value)
            i += 5
        else:
            i += 1
    return bytes(out)


def sparse_x86(size):
    """`size` bytes of zeros with an E8 opcode every KiB, plain and encoded,
    built without a byte-by-byte walk. The opcodes sit two bytes before
    each KiB boundary, so their operands straddle every piece boundary."""
    plain, encoded = bytearray(size), bytearray(size)
    for pos in range(1022, size - 4, 1024):
        operand = (pos * 2654435761) & 0xFFFFFFFF
        plain[pos] = encoded[pos] = 0xE8
        struct.pack_into("<I", plain, pos + 1, operand)
        struct.pack_into("<I", encoded, pos + 1, (operand + pos + 5) & 0xFFFFFFFF)
    return bytes(plain), bytes(encoded)


def raw_block_frame(window_log, data):
    """A zstd frame of one raw block whose header asks for a 2^window_log
    window (no content size, no checksum)."""
    header = b"\x28\xb5\x2f\xfd" + bytes([0x00, (window_log - 10) << 3])
    block = (1 | (len(data) << 3)).to_bytes(3, "little")
    return header + block + data


class NativeExtractTest(ExtractAssertions, TempDirTest):

    def build(self, entries, payload, name="a.brv"):
        path = self.tmp / name
        path.write_bytes(archive_bytes(Toc(entries), payload))
        return path

    def test_files_folders_and_parents_are_created(self):
        files = [("docs", None), ("docs/empty", None), ("docs/a.txt", b"alpha\n"),
                 ("deep/er/b.bin", bytes(range(256)) * 300), ("zero", b""),
                 ("ünïcødé/名前.txt", "ß".encode() * 10)]
        archive = native_archive(self.tmp / "t.brv", files)
        dest = self.tmp / "new" / "parents" / "out"
        proc = extract(archive, dest)
        self.assert_ok(proc)
        got = tree(dest)
        for rel, content in files:
            self.assertEqual(got.pop(rel), content, rel)
        self.assertEqual(set(got), {"deep", "deep/er", "ünïcødé"})

    def test_second_extraction_overwrites_and_reuses_folders(self):
        archive = native_archive(self.tmp / "t.brv", [("d", None), ("d/f.txt", b"original")])
        dest = self.tmp / "out"
        (dest / "d").mkdir(parents=True)
        (dest / "d" / "f.txt").write_bytes(b"a much longer stale content")
        (dest / "d" / "other").write_bytes(b"kept")
        self.assert_ok(extract(archive, dest))
        self.assert_ok(extract(archive, dest))
        self.assertEqual(tree(dest), {"d": None, "d/f.txt": b"original", "d/other": b"kept"})

    def test_modification_times_are_not_restored(self):
        archive = native_archive(self.tmp / "t.brv", [("f", b"x")])
        before = time.time() - 5
        self.assert_ok(extract(archive, self.tmp / "out"))
        self.assertGreater((self.tmp / "out" / "f").stat().st_mtime, before)

    def test_filtered_files_are_decoded(self):
        code = x86_like(50_000, 1)
        entries = [file_entry("bin/tool.exe", code, filter_x86=True), file_entry("plain", b"p")]
        archive = self.build(entries, zstd_compress(encoded_x86(code) + b"p"))
        self.assert_ok(extract(archive, self.tmp / "out"))
        self.assertEqual((self.tmp / "out" / "bin" / "tool.exe").read_bytes(), code)

    def test_payload_failures(self):
        a = b"A" * 1000
        b = b"b-content " * 50
        code = x86_like(2000, 2)
        plain = [file_entry("a.txt", a), file_entry("b.txt", b)]
        filtered_second = [file_entry("a.txt", a), file_entry("b.exe", code, filter_x86=True)]
        good = zstd_compress(a + b)
        cases = [
            # (name, entries, payload, message, files expected afterwards)
            ("cut inside the frame", plain, good[:-10], "incomplete frame", None),
            ("no frame at all", [Entry("d", is_dir=True)], b"", "incomplete frame", {"d": None}),
            ("fewer bytes, unfiltered", plain, zstd_compress(a + b[:100]),
             "Premature end of archive while extracting: b.txt", {"a.txt": a, "b.txt": b[:100]}),
            ("fewer bytes, filtered", filtered_second, zstd_compress(a + encoded_x86(code)[:10]),
             "failed to fill whole buffer", {"a.txt": a}),
            ("more bytes", plain, zstd_compress(a + b + b"!"),
             "Unexpected trailing payload", {"a.txt": a, "b.txt": b}),
            ("a second frame", plain, good + zstd_compress(b"more"),
             "Unexpected trailing payload", {"a.txt": a, "b.txt": b}),
            ("garbage after the frame", plain, good + b"garbage!",
             "Unknown frame descriptor", {"a.txt": a, "b.txt": b}),
            ("altered, unfiltered", plain, zstd_compress(a + b.upper()),
             "Checksum verification FAILED for: b.txt", {"a.txt": a, "b.txt": b.upper()}),
            ("altered, filtered", filtered_second, zstd_compress(a + encoded_x86(code[::-1])),
             "Checksum verification FAILED for: b.exe", {"a.txt": a}),
            ("window beyond 1 GiB", [file_entry("w", b"12345")], raw_block_frame(31, b"12345"),
             "Frame requires too much memory for decoding", {"w": b""}),
            # Two faults: the first entry's is reported, though the writers
            # find it after the payload has failed on the second.
            ("altered, then cut short", plain, zstd_compress(a.lower() + b[:100]),
             "Checksum verification FAILED for: a.txt", None),
            ("altered, then trailing data", plain, zstd_compress(a + b.upper() + b"!"),
             "Checksum verification FAILED for: b.txt", {"a.txt": a, "b.txt": b.upper()}),
        ]
        for name, entries, payload, message, expected in cases:
            with self.subTest(name):
                dest = self.tmp / name.replace(" ", "_")
                proc = extract(self.build(entries, payload, name.replace(" ", "_") + ".brv"), dest)
                self.assert_failed(proc, message)
                if expected is not None:
                    self.assertEqual(tree(dest), expected)

    def test_frame_checksum_is_verified(self):
        a = bytes(range(256)) * 40
        frame = bytearray(zstd_compress(a, checksum=True))
        frame[-1] ^= 0xFF  # the last byte belongs to the content checksum
        proc = extract(self.build([file_entry("a", a)], bytes(frame)), self.tmp / "out")
        self.assert_failed(proc, "Restored data doesn't match checksum")

    def test_multiple_frames_form_one_stream(self):
        a, b = b"first file", b"second file"
        payload = zstd_compress(a[:4]) + zstd_compress(a[4:] + b[:3]) + zstd_compress(b[3:])
        archive = self.build([file_entry("a", a), file_entry("b", b)], payload)
        self.assert_ok(extract(archive, self.tmp / "out"))
        self.assertEqual(tree(self.tmp / "out"), {"a": a, "b": b})

    def test_invalid_archive_creates_nothing(self):
        bad = self.tmp / "bad.brv"
        bad.write_bytes(b"BRV3" + bytes(20))
        proc = extract(bad, self.tmp / "out")
        self.assert_failed(proc, "Invalid file: Not a Brivane (.brv) archive")
        self.assertFalse((self.tmp / "out").exists())

    def test_recorded_size_larger_than_the_data_costs_no_memory(self):
        # The payload holds one byte: the buffer is never filled, and a size
        # beyond any memory streams instead of being held.
        for size in (16 << 20, 60 << 20, 1 << 60):
            with self.subTest(size):
                entries = [file_entry("a", b"a"), Entry("big.exe", size, bytes(32), filter_x86=True)]
                dest = self.tmp / f"out{size}"
                proc = extract(self.build(entries, zstd_compress(b"aa")), dest)
                self.assert_failed(proc, "failed to fill whole buffer")
                self.assertEqual(tree(dest), {"a": b"a"})

    def test_large_filtered_files_stream_into_place_once_verified(self):
        """Above 16 MiB (never written by the program), a filtered file is
        decoded as it streams into a file beside its target, which takes
        the target's place only once its digest is proven."""
        size = 20 << 20
        plain, encoded = sparse_x86(size)
        entries = [file_entry("bin/big.exe", plain, filter_x86=True), file_entry("bin/after", b"z")]
        good = self.build(entries, zstd_compress(encoded + b"z"), "good.brv")
        self.assert_ok(extract(good, self.tmp / "out"))
        self.assertEqual(tree(self.tmp / "out"), {"bin": None, "bin/big.exe": plain, "bin/after": b"z"})

        altered = bytearray(encoded)
        altered[size // 2] ^= 1
        cases = [
            ("altered", entries, encoded[:size // 2] + bytes(altered[size // 2:]) + b"z",
             "Checksum verification FAILED for: bin/big.exe"),
            ("declared beyond the data", [Entry("bin/big.exe", 1 << 40, bytes(32), filter_x86=True)],
             encoded, "failed to fill whole buffer"),
        ]
        for name, case_entries, payload, message in cases:
            with self.subTest(name):
                dest = self.tmp / name.replace(" ", "_")
                (dest / "bin").mkdir(parents=True)
                (dest / "bin" / "big.exe").write_bytes(b"previous")
                proc = extract(self.build(case_entries, zstd_compress(payload), "bad.brv"), dest)
                self.assert_failed(proc, message)
                # The previous file stays, and nothing is left beside it
                # (the entry after it may have been written meanwhile).
                found = tree(dest)
                found.pop("bin/after", None)
                self.assertEqual(found, {"bin": None, "bin/big.exe": b"previous"})

    def test_files_in_many_folders_under_a_small_descriptor_limit(self):
        # 1,500 files in 222 folders, visited in a scattered order: the
        # folders held open stay a few, whatever the archive's shape, and the
        # files written ahead of their turn leave room for the one taking
        # effect, down to a limit of a few dozen descriptors (below that,
        # the sanitizers' own checks need descriptors the program has taken).
        import resource
        entries = [Entry(f"d{(i * 7) % 222}/f{i}", 0, blake3(b"")) for i in range(1500)]
        archive = self.build(entries, zstd_compress(b""))
        for descriptors in (48, 64, 100):
            with self.subTest(descriptors=descriptors):
                dest = self.tmp / f"out{descriptors}"
                limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE,
                                                   (descriptors, descriptors))
                proc = subprocess.run([os.environ.get("BRIVVANE") or support.BRIVVANE, "extract",
                                       str(archive), "-o", str(dest)], preexec_fn=limit,
                                      capture_output=True, text=True)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(len(tree(dest)), 1500 + 222)

    def test_target_that_is_a_folder_fails_with_the_system_error(self):
        is_a_directory = os_error("Is a directory (os error 21)", "Access denied. (os error 5)")
        archive = native_archive(self.tmp / "t.brv", [("f", b"data")])
        (self.tmp / "out" / "f").mkdir(parents=True)
        self.assert_failed(extract(archive, self.tmp / "out"), is_a_directory)
        # Also when the payload fails later on.
        entries = [file_entry("f", b"data"), file_entry("g", b"more")]
        path = self.build(entries, zstd_compress(b"datamore+"), "trailing.brv")
        self.assert_failed(extract(path, self.tmp / "out"), is_a_directory)


    def test_path_through_an_earlier_file_fails_as_not_a_folder(self):
        # The file is written by another thread than the one that reaches
        # the later path: the outcome is still that of writing in order,
        # the file in place and no folder made of its name.
        not_a_directory = os_error("Not a directory (os error 20)",
                                   "Directory name invalid. (os error 267)")
        streamed = bytes(range(256)) * 8192  # 2 MiB, past the size decoded whole
        cases = [
            ("small file", [("d", b"file d\n"), ("d/x", b"inner\n")]),
            ("streamed file", [("d", streamed), ("d/x", b"inner\n")]),
            ("deeper", [("a/d", b"file d\n"), ("a/d/e/x", b"inner\n")]),
        ]
        for name, files in cases:
            with self.subTest(name):
                dest = self.tmp / name.replace(" ", "_")
                dest.mkdir()
                archive = native_archive(self.tmp / "dx.brv", files)
                self.assert_failed(extract(archive, dest), not_a_directory)
                found = tree(dest)
                found.pop("a", None)
                first, content = files[0]
                self.assertEqual(found, {first: content})


class LinksBelowDestinationTest(ExtractAssertions, TempDirTest):
    """Links already in the destination must never carry a write outside."""

    def setUp(self):
        super().setUp()
        self.outside = self.tmp / "outside"
        self.outside.mkdir()
        (self.outside / "victim").write_bytes(b"untouched")
        self.dest = self.tmp / "out"
        self.dest.mkdir()

    def archive(self, files):
        return native_archive(self.tmp / "t.brv", files)

    def assert_outside_untouched(self):
        self.assertEqual(tree(self.outside), {"victim": b"untouched"})

    def test_linked_folder_on_the_path(self):
        os.symlink(self.outside, self.dest / "sub")
        proc = extract(self.archive([("first", b"1"), ("sub/victim", b"evil"), ("sub/new", b"evil")]),
                       self.dest)
        self.assert_failed(proc, "Extraction path escapes destination")
        self.assertEqual((self.dest / "first").read_bytes(), b"1")
        self.assert_outside_untouched()

    def test_linked_folder_deeper_and_relative(self):
        (self.dest / "a").mkdir()
        os.symlink("../../outside", self.dest / "a" / "b")
        proc = extract(self.archive([("a/b/c/new", b"evil")]), self.dest)
        self.assert_failed(proc, "Extraction path escapes destination")
        self.assert_outside_untouched()

    def test_link_at_the_file_itself(self):
        os.symlink(self.outside / "victim", self.dest / "f")
        proc = extract(self.archive([("f", b"evil")]), self.dest)
        self.assert_failed(proc, "Extraction path escapes destination")
        self.assert_outside_untouched()

    def test_link_at_a_folder_entry(self):
        os.symlink(self.outside, self.dest / "d")
        proc = extract(self.archive([("d", None), ("d/x", b"evil")]), self.dest)
        self.assert_failed(proc, "Extraction path escapes destination")
        self.assert_outside_untouched()

    def test_dangling_link_is_not_written_through(self):
        os.symlink(self.outside / "created", self.dest / "f")
        proc = extract(self.archive([("f", b"evil")]), self.dest)
        self.assert_failed(proc, "No such file or directory (os error 2)")
        self.assert_outside_untouched()

    def test_link_loop_is_an_error(self):
        os.symlink("loop", self.dest / "loop")
        proc = extract(self.archive([("loop/x", b"evil")]), self.dest)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("Too many levels of symbolic links", proc.stderr)

    def test_links_that_stay_inside_are_followed(self):
        (self.dest / "real").mkdir()
        os.symlink("real", self.dest / "alias")
        self.assert_ok(extract(self.archive([("alias/f", b"ok")]), self.dest))
        self.assertEqual((self.dest / "real" / "f").read_bytes(), b"ok")

    def test_destination_reached_through_a_link(self):
        os.symlink(self.dest, self.tmp / "via")
        self.assert_ok(extract(self.archive([("d", None), ("d/f", b"ok")]), self.tmp / "via"))
        self.assertEqual((self.dest / "d" / "f").read_bytes(), b"ok")


def open_deep(root, components):
    """A descriptor of the folder `components` below `root`, reached one
    folder at a time: the whole path may be longer than the system takes."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for name in components:
        try:
            nxt = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
        finally:
            os.close(fd)
        fd = nxt
    return fd


def read_deep(root, rel):
    *folders, name = rel.split("/")
    fd = open_deep(root, folders)
    try:
        file_fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW, dir_fd=fd)
        with os.fdopen(file_fd, "rb") as f:
            return f.read()
    finally:
        os.close(fd)


class DeepTreeTest(ExtractAssertions, TempDirTest):
    """Paths a thousand folders deep, longer than the system takes in one
    call, in an archive built here."""

    DEPTH = 1000
    LEVEL = "level"  # 6 bytes a level with its "/": 6,000 bytes at the bottom

    def tearDown(self):
        # Too deep for shutil.rmtree's recursion.
        subprocess.run(["rm", "-rf", "--", str(self.tmp / "out")], check=False)
        super().tearDown()

    def chain(self, depth):
        return "/".join([self.LEVEL] * depth)

    def deep_archive(self):
        bottom = self.chain(self.DEPTH)
        middle = self.chain(self.DEPTH // 2)
        code = x86_like(3000, 3)
        files = [(bottom + "/a.txt", b"alpha"), (middle + "/m.txt", b"middle"),
                 (bottom + "/b.bin", os.urandom(100_000)), (self.chain(3) + "/c.txt", b"shallow"),
                 (middle + "/side/s.txt", b"side"), (bottom + "/empty", b"")]
        entries = [Entry(self.chain(d), is_dir=True) for d in (1, 2, self.DEPTH // 2, self.DEPTH)]
        entries += [file_entry(rel, content) for rel, content in files]
        entries.append(file_entry(bottom + "/tool.exe", code, filter_x86=True))
        payload = b"".join(content for _, content in files) + encoded_x86(code)
        path = self.tmp / "deep.brv"
        path.write_bytes(archive_bytes(Toc(entries), zstd_compress(payload)))
        return path, files + [(bottom + "/tool.exe", code)]

    def test_deep_paths_are_extracted(self):
        archive, files = self.deep_archive()
        dest = self.tmp / "out"
        self.assert_ok(extract(archive, dest))
        for rel, content in files:
            self.assertEqual(read_deep(dest, rel), content, rel[-20:])

    def test_a_link_planted_deep_in_the_destination_is_refused(self):
        archive, _ = self.deep_archive()
        outside = self.tmp / "outside"
        outside.mkdir()
        dest = self.tmp / "out"
        dest.mkdir()
        # The chain down to level 299, then a link in place of level 300.
        fd = os.open(dest, os.O_RDONLY | os.O_DIRECTORY)
        for _ in range(299):
            os.mkdir(self.LEVEL, dir_fd=fd)
            nxt = os.open(self.LEVEL, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = nxt
        os.symlink(outside, self.LEVEL, dir_fd=fd)
        os.close(fd)
        proc = extract(archive, dest)
        self.assert_failed(proc, "Extraction path escapes destination")
        self.assertEqual(os.listdir(outside), [])


def summary(found):
    """A tree with each file's bytes as a short digest, for readable
    differences."""
    return {rel: None if content is None else hashlib.sha1(content).hexdigest()[:12]
            for rel, content in found.items()}


class NativeFailureTest(ExtractAssertions, TempDirTest):
    """After entry k fails, nothing of an entry after k happens: no file or
    folder is made, no existing file is touched, no progress line names it,
    as when one thread goes through the entries."""

    COUNT, BAD, SIZE, BAD_SIZE = 40, 20, 300_000, 3_000_000

    def damaged_archive(self):
        """COUNT folders of one file each; the file at BAD has a wrong
        digest (its bytes are right, so it is written, then fails). It is
        large, so that it is proven only after the files after it could
        have begun."""
        self.contents = [os.urandom(self.BAD_SIZE if i == self.BAD else self.SIZE)
                         for i in range(self.COUNT)]
        entries = []
        for i, content in enumerate(self.contents):
            entries.append(Entry(f"d{i:02}", is_dir=True))
            entries.append(file_entry(f"d{i:02}/f{i:02}", content))
        entries[2 * self.BAD + 1].blake3_hash = bytes(32)
        path = self.tmp / "damaged.brv"
        path.write_bytes(archive_bytes(Toc(entries), zstd_compress(b"".join(self.contents), 1)))
        return path

    def expected(self, users):
        """The tree left: entries up to BAD extracted, the user's files
        after it as they were."""
        want = {}
        for i, content in enumerate(self.contents):
            if i <= self.BAD:
                want[f"d{i:02}"], want[f"d{i:02}/f{i:02}"] = None, content
            elif users:
                want[f"d{i:02}"], want[f"d{i:02}/f{i:02}"] = None, b"user %d" % i
        return want

    def test_later_entries_are_neither_made_nor_touched(self):
        archive = self.damaged_archive()
        message = f"Checksum verification FAILED for: d{self.BAD:02}/f{self.BAD:02}"
        for users in (False, True):
            for run in range(3):
                with self.subTest(users=users, run=run):
                    dest = self.tmp / f"out-{users}-{run}"
                    if users:
                        for i in range(self.COUNT):
                            (dest / f"d{i:02}").mkdir(parents=True)
                            (dest / f"d{i:02}" / f"f{i:02}").write_bytes(b"user %d" % i)
                    proc = extract(archive, dest, json_progress=True)
                    self.assert_failed(proc, message)
                    self.assertEqual(summary(tree(dest)), summary(self.expected(users)))
                    named = {line["file"] for line in progress(proc.stdout)}
                    self.assertLessEqual(named, {f"d{i:02}/f{i:02}" for i in range(self.BAD + 1)})

    def test_no_progress_line_names_an_entry_after_the_failure(self):
        entries = [file_entry("a.txt", b"a" * 10), file_entry("b.txt", b"b" * 10)]
        entries[0].blake3_hash = bytes(32)
        path = self.tmp / "t.brv"
        path.write_bytes(archive_bytes(Toc(entries), zstd_compress(b"a" * 10 + b"b" * 10)))
        for run in range(5):
            with self.subTest(run=run):
                proc = extract(path, self.tmp / f"out{run}", json_progress=True)
                self.assert_failed(proc, "Checksum verification FAILED for: a.txt")
                self.assertNotIn("b.txt", proc.stdout)
                self.assertFalse((self.tmp / f"out{run}" / "b.txt").exists())


class NativeProgressTest(ExtractAssertions, TempDirTest):

    def test_lines_count_every_byte_and_end_with_the_finished_line(self):
        big = os.urandom(300_000)
        archive = native_archive(self.tmp / "t.brv", [("d", None), ("big", big), ("ö \"q\"\t\x01.txt", b"end")])
        proc = extract(archive, self.tmp / "out", json_progress=True)
        self.assert_ok(proc)
        lines = progress(proc.stdout)
        total = len(big) + 3
        self.assertEqual(lines[-1], finished(total))
        running = lines[:-1]
        self.assertTrue(running)
        self.assertEqual(running[-1], {"action": "extract", "done": total, "total": total,
                                       "file": "ö \"q\"\t\x01.txt", "percent": 100.0})
        dones = [line["done"] for line in running]
        self.assertEqual(dones, sorted(dones))
        self.assertIn('"file":"ö \\"q\\"\\t\\u0001.txt"', proc.stdout)

    def test_folders_only_give_the_finished_line_alone(self):
        archive = native_archive(self.tmp / "t.brv", [("a", None), ("a/b", None), ("e", b"")])
        proc = extract(archive, self.tmp / "out", json_progress=True)
        self.assert_ok(proc)
        self.assertEqual(progress(proc.stdout), [finished(0)])

    def test_empty_filtered_file_counts_once(self):
        entries = [file_entry("e.exe", b"", filter_x86=True)]
        path = self.tmp / "t.brv"
        path.write_bytes(archive_bytes(Toc(entries), zstd_compress(b"")))
        proc = extract(path, self.tmp / "out", json_progress=True)
        self.assert_ok(proc)
        self.assertEqual(progress(proc.stdout), [
            {"action": "extract", "done": 0, "total": 0, "file": "e.exe", "percent": 100.0},
            finished(0)])

    def test_failure_writes_no_finished_line(self):
        entries = [file_entry("a", b"abc")]
        path = self.tmp / "t.brv"
        path.write_bytes(archive_bytes(Toc(entries), zstd_compress(b"abd")))
        proc = extract(path, self.tmp / "out", json_progress=True)
        self.assert_failed(proc, "Checksum verification FAILED for: a")
        self.assertNotIn(finished(3), progress(proc.stdout))

    def test_bar_finishes_only_on_success(self):
        terminal = {"BRIVVANE_ASSUME_TERMINAL": "1"}
        good = native_archive(self.tmp / "t.brv", [("a", os.urandom(100_000))])
        proc = extract(good, self.tmp / "out", env=terminal)
        self.assertEqual(proc.returncode, 0)
        self.assertIn("Extracting files...", proc.stderr)
        self.assertIn("Extraction completed & verified successfully!", proc.stderr)
        bad = self.tmp / "bad.brv"
        bad.write_bytes(archive_bytes(Toc([file_entry("a", b"abc")]), zstd_compress(b"abd")))
        proc = extract(bad, self.tmp / "out2", env=terminal)
        self.assertEqual(proc.returncode, 1)
        self.assertNotIn("Extraction completed", proc.stderr)
        self.assertIn("Extraction failed: Checksum verification FAILED for: a", proc.stderr)
        # JSON progress replaces the bar.
        proc = extract(good, self.tmp / "out3", json_progress=True, env=terminal)
        self.assert_ok(proc)

    def test_without_json_nothing_but_reports_on_stdout(self):
        archive = native_archive(self.tmp / "t.brv", [("a", b"abc")])
        proc = extract(archive, self.tmp / "out")
        self.assert_ok(proc)
        self.assertEqual(progress(proc.stdout), [])


if __name__ == "__main__":
    main()
