"""ZIP extraction through the program, with archives made by python's
zipfile, by hand, by Info-ZIP zip and by 7-Zip."""

import os
import shutil
import struct
import subprocess
import unittest
import zipfile
import zlib

import support

from extract_helpers import (ExtractAssertions, declared_zip, deflate, extract, finished,
                             patch_bytes, progress, raw_zip, tree, unicode_path_extra,
                             zip_archive)
from support import WINDOWS, TempDirTest, main, os_error


def honest(name, data):
    """A stored entry for declared_zip that says what it holds."""
    return (name, 0, data, len(data), zlib.crc32(data), 0, b"")


class ZipNamesTest(ExtractAssertions, TempDirTest):

    def test_unsafe_names_are_skipped_with_a_warning(self):
        unsafe = ["../evil.txt", "/abs.txt", "\\abs.txt", "C:/x.txt", "c:\\y.txt",
                  "a/../../evil2.txt", ".", "a/..", "d\\..", "../\x1b[2Jclear"]
        archive = zip_archive(self.tmp / "h.zip", [(name, b"evil") for name in unsafe[:6]] + [
            ("good.txt", b"good"), ("a/../b.txt", b"b"), ("dir\\", b""),
            ("win\\sub\\file.txt", b"w"), ("x/./y.txt", b"y"), ("./", b""),
        ] + [(name, b"evil") for name in unsafe[6:]])
        dest = self.tmp / "work" / "out"
        proc = extract(archive, dest, json_progress=True)
        # Control characters show escaped.
        self.assert_ok(proc, warnings=[name.replace("\x1b", "\\x1b") for name in unsafe])
        self.assertEqual(tree(dest), {
            "good.txt": b"good", "b.txt": b"b", "dir": None, "win": None, "win/sub": None,
            "win/sub/file.txt": b"w", "x": None, "x/y.txt": b"y"})
        # Nothing landed next to the destination or above it.
        self.assertEqual(sorted(os.listdir(self.tmp)), ["h.zip", "work"])
        self.assertEqual(os.listdir(self.tmp / "work"), ["out"])
        # Skipped entries still count in the total.
        self.assertEqual(progress(proc.stdout)[-1], finished(10 * 4 + 4 + 1 + 1 + 1))

    def test_links_below_the_destination_never_carry_writes_outside(self):
        outside = self.tmp / "outside"
        outside.mkdir()
        (outside / "victim").write_bytes(b"untouched")
        cases = [
            ("sub", outside, [("first", b"1"), ("sub/victim", b"evil")]),
            ("f", outside / "victim", [("f", b"evil")]),
            ("d", outside, [("d/", b""), ("d/x", b"evil")]),
        ]
        for link, target, entries in cases:
            with self.subTest(link=link):
                dest = self.tmp / ("out_" + link)
                dest.mkdir()
                os.symlink(target, dest / link)
                archive = zip_archive(self.tmp / (link + ".zip"), entries)
                self.assert_failed(extract(archive, dest), "Extraction path escapes destination")
                self.assertEqual(tree(outside), {"victim": b"untouched"})

    def test_name_with_nul_is_skipped(self):
        archive = raw_zip(self.tmp / "n.zip", [(b"te\0t", b"nul"), (b"ok", b"fine")])
        dest = self.tmp / "out"
        self.assert_ok(extract(archive, dest), warnings=["te\\x00t"])
        self.assertEqual(tree(dest), {"ok": b"fine"})

    def test_name_with_nul_is_skipped_in_a_zip64_archive(self):
        # More than 65,535 entries: the entry count lives in the ZIP64 end
        # record only.
        count = 65_600
        archive = self.tmp / "many.zip"
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as zf:
            zf.writestr("teXt", b"nul")
            for i in range(count - 1):
                zf.writestr(f"f/{i}", b"")
        patch_bytes(archive, b"teXt", b"te\0t", count=2)
        dest = self.tmp / "out"
        self.assert_ok(extract(archive, dest), warnings=["te\\x00t"])
        self.assertEqual(sorted(os.listdir(dest)), ["f"])
        self.assertEqual(len(os.listdir(dest / "f")), count - 1)

    def test_names_decode_as_utf8_when_flagged_or_valid_else_cp437(self):
        archive = raw_zip(self.tmp / "e.zip", [
            (b"\x81ber-\x9c", b"1"),                # CP437: ü and £
            ("ünï/日本.txt".encode(), b"2", 0x800),  # UTF-8 flag
            ("Grüße.txt".encode(), b"3"),           # valid UTF-8 bytes, but no flag
            (b"caf\xe9-\x01", b"4"),                # invalid UTF-8, so CP437, glyphs included
        ])
        dest = self.tmp / "out"
        self.assert_ok(extract(archive, dest))
        self.assertEqual(tree(dest), {"über-£": b"1", "ünï": None, "ünï/日本.txt": b"2",
                                      "Grüße.txt": b"3", "cafΘ-☺": b"4"})

    def test_unicode_path_field_gives_the_name_when_its_crc_matches(self):
        archive = raw_zip(self.tmp / "u.zip", [
            (b"x1.txt", b"1", 0, None, unicode_path_extra(b"x1.txt", "Grüße.txt")),
            (b"x2.txt", b"2", 0, None, unicode_path_extra(b"other", "stale.txt")),
            (b"x3.txt", b"3", 0x800, None, unicode_path_extra(b"x3.txt", "日本/x.txt")),
            (b"x4.txt", b"4", 0, None, unicode_path_extra(b"x4.txt", "../up.txt")),
        ])
        dest = self.tmp / "out"
        proc = extract(archive, dest)
        self.assert_ok(proc, warnings=["../up.txt"])
        self.assertEqual(tree(dest), {"Grüße.txt": b"1", "x2.txt": b"2", "日本": None,
                                      "日本/x.txt": b"3"})

    def test_flagged_names_libzip_refuses_are_extracted_lossily(self):
        # bsdtar stores the raw bytes of a non-UTF-8 name under the UTF-8
        # flag; control characters are valid UTF-8 but refused by libzip.
        archive = raw_zip(self.tmp / "f.zip", [
            (b"before.txt", b"0", 0x800),
            (b"ctl\x01name", b"1", 0x800),
            (b"bad-\xff\xfe.txt", b"2", 0x800),
            ("ok-ü.txt".encode(), b"3", 0x800),
        ])
        dest = self.tmp / "out"
        proc = extract(archive, dest, json_progress=True)
        self.assert_ok(proc)
        self.assertEqual(tree(dest), {"before.txt": b"0", "ctl\x01name": b"1",
                                      "bad-\ufffd\ufffd.txt": b"2", "ok-ü.txt": b"3"})
        self.assertEqual(progress(proc.stdout)[-1], finished(4))

    def test_progress_names_are_the_decoded_names_escaped(self):
        name = 'q"t\tx\\ü.txt'
        archive = zip_archive(self.tmp / "p.zip", [("a/", b""), ("big", os.urandom(200_000)), (name, b"tail")])
        proc = extract(archive, self.tmp / "out", json_progress=True)
        self.assert_ok(proc)
        lines = progress(proc.stdout)
        total = 200_004
        self.assertEqual(lines[-1], finished(total))
        self.assertEqual(lines[-2], {"action": "extract", "done": total, "total": total,
                                     "file": name, "percent": 100.0})
        self.assertIn('"file":"q\\"t\\tx\\\\ü.txt"', proc.stdout)

    def test_no_bar_and_no_progress_lines_by_default(self):
        archive = zip_archive(self.tmp / "b.zip", [("big", os.urandom(300_000))])
        proc = extract(archive, self.tmp / "out", env={"BRIVVANE_ASSUME_TERMINAL": "1"})
        self.assert_ok(proc)
        self.assertEqual(progress(proc.stdout), [])

    def test_names_ending_in_dots_are_folders_and_an_empty_name_is_said(self):
        archive = raw_zip(self.tmp / "d.zip", [
            (b"", b"empty"), (b"a/.", b"not a file"), (b"a/x", b"x"), (b"b\\c\\..", b""),
            (b"b/y", b"y"), (b".", b"dot")])
        dest = self.tmp / "out"
        self.assert_ok(extract(archive, dest), warnings=["", "."])
        self.assertEqual(tree(dest), {"a": None, "a/x": b"x", "b": None, "b/y": b"y"})

    def test_existing_files_are_overwritten_and_folders_reused(self):
        archive = zip_archive(self.tmp / "o.zip", [("d/", b""), ("d/f", b"new")])
        dest = self.tmp / "out"
        (dest / "d").mkdir(parents=True)
        (dest / "d" / "f").write_bytes(b"old and longer")
        self.assert_ok(extract(archive, dest))
        self.assertEqual(tree(dest), {"d": None, "d/f": b"new"})


class ZipFailuresTest(ExtractAssertions, TempDirTest):

    def test_encrypted_entry_stops_at_its_turn_and_counts_nothing(self):
        # Flag bit 0: the data is encrypted (the bytes here are not, which
        # changes nothing for a reader without the password).
        archive = raw_zip(self.tmp / "enc.zip", [(b"a.txt", b"plain"), (b"b.txt", b"secret", 1),
                                                 (b"c.txt", b"later")])
        dest = self.tmp / "out"
        proc = extract(archive, dest, json_progress=True)
        self.assert_failed(proc, "unsupported Zip archive: Password required to decrypt file")
        self.assertEqual(tree(dest), {"a.txt": b"plain"})
        # The total leaves out the encrypted entry, so a.txt alone does not
        # reach it: no running line is due within the interval.
        for line in progress(proc.stdout):
            self.assertEqual(line["total"], 10)

    def test_damaged_data_is_written_then_reported(self):
        data = b"0123456789" * 100
        archive = zip_archive(self.tmp / "d.zip", [("ok", b"fine"), ("bad", data), ("never", b"x")],
                              compression=zipfile.ZIP_STORED)
        patch_bytes(archive, b"56789" * 1 + b"01234", b"56789" + b"0123X", count=None)
        dest = self.tmp / "out"
        proc = extract(archive, dest)
        self.assert_failed(proc, "Invalid checksum")
        got = tree(dest)
        self.assertEqual(got["ok"], b"fine")
        self.assertEqual(len(got["bad"]), len(data))
        self.assertNotEqual(got["bad"], data)
        self.assertNotIn("never", got)

    def test_unsupported_method(self):
        # The second entry's method: 14 (LZMA), or 99 (WinZip AES) without
        # the AES field that says how its data is compressed, each failing
        # in its turn; with the field (AES-256 over Deflate) it is an
        # encrypted entry.
        unsupported = "unsupported Zip archive: Compression method not supported"
        aes_field = struct.pack("<HHH2sBH", 0x9901, 7, 2, b"AE", 3, 8)
        cases = [("lzma", 14, 0, b"", unsupported),
                 ("aes without its field", 99, 0, b"", unsupported),
                 ("aes", 99, 1, aes_field,
                  "unsupported Zip archive: Password required to decrypt file")]
        for label, method, flags, extra, message in cases:
            with self.subTest(label):
                archive = declared_zip(self.tmp / f"{label}.zip", [
                    honest(b"a", b"aaaa"), (b"b", method, b"bbbb", 4, 0, flags, extra),
                    honest(b"c", b"cccc")])
                dest = self.tmp / label
                self.assert_failed(extract(archive, dest), message)
                self.assertEqual(tree(dest), {"a": b"aaaa"})

    def test_data_that_differs_from_its_declared_size(self):
        # Each entry's CRC-32 is that of its real data, so only the size
        # tells; no more than the declared size is written.
        big, short = b"x" * 262_150, b"0123456789"
        large = bytes(range(256)) * (5 << 12)  # 5 MiB
        cases = [
            ("longer deflate", (b"big.txt", 8, deflate(big), 10, zlib.crc32(big), 0, b""),
             "Entry data is longer than its declared 10 bytes: big.txt", big[:10]),
            ("shorter deflate", (b"short.txt", 8, deflate(short), 1000, zlib.crc32(short), 0, b""),
             "Entry data is shorter than its declared 1000 bytes: short.txt", short),
            ("longer stored", (b"s.txt", 0, short, 1, zlib.crc32(short), 0, b""),
             "Entry data is longer than its declared 1 byte: s.txt", short[:1]),
            ("shorter stored", (b"s.txt", 0, short, 20, zlib.crc32(short), 0, b""),
             "Entry data is shorter than its declared 20 bytes: s.txt", short),
            ("longer than empty", (b"e.txt", 8, deflate(short), 0, zlib.crc32(short), 0, b""),
             "Entry data is longer than its declared 0 bytes: e.txt", b""),
            # Files larger than what is held in memory at once, ending before
            # and after that much, or going on past their declared size.
            ("shorter large", (b"l.bin", 0, large[:3 << 20], 6 << 20, zlib.crc32(large[:3 << 20]),
                               0, b""),
             "Entry data is shorter than its declared 6291456 bytes: l.bin", large[:3 << 20]),
            ("shorter large, past the part held", (b"l.bin", 0, large, 6 << 20, zlib.crc32(large),
                                                   0, b""),
             "Entry data is shorter than its declared 6291456 bytes: l.bin", large),
            ("longer large", (b"l.bin", 8, deflate(large), 4_500_000, zlib.crc32(large), 0, b""),
             "Entry data is longer than its declared 4500000 bytes: l.bin", large[:4_500_000]),
        ]
        for label, entry, message, written in cases:
            with self.subTest(label):
                archive = declared_zip(self.tmp / f"{label}.zip",
                                       [honest(b"a", b"first"), entry, honest(b"z", b"last")])
                dest = self.tmp / label
                self.assert_failed(extract(archive, dest), message)
                self.assertEqual(tree(dest), {"a": b"first", entry[0].decode(): written})

    def test_entries_sharing_data_are_refused(self):
        # The overlapping-entries bomb: one deflated local entry and a
        # thousand central records pointing at it, each declaring its 4 MiB.
        kernel_size = 4 << 20
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        kernel = packer.compress(bytes(kernel_size)) + packer.flush()
        crc = zlib.crc32(bytes(kernel_size))
        fixed = struct.pack("<HHHHIIIH", 0, 8, 0, 0x2821, crc, len(kernel), kernel_size, 1)
        local = struct.pack("<IH", 0x04034B50, 20) + fixed + struct.pack("<H", 0) + b"k" + kernel

        def central(name, offset):
            fields = struct.pack("<HHHHIIIH", 0, 8, 0, 0x2821, crc, len(kernel), kernel_size,
                                 len(name))
            return (struct.pack("<IHH", 0x02014B50, 20, 20) + fields +
                    struct.pack("<HHHHII", 0, 0, 0, 0, 0, offset) + name)

        def archive(name, records, body):
            directory = b"".join(records)
            end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(records), len(records),
                              len(directory), len(body), 0)
            return self.write(name, body + directory + end)

        bomb = archive("bomb.zip", [central(b"%d" % i, 0) for i in range(1000)], local)
        # A stored entry whose data holds the local header and data of a
        # second one (the overlap that chains a bomb's entries).
        def stored(name, data):
            fields = struct.pack("<HHHHIIIH", 0, 0, 0, 0x2821, zlib.crc32(data), len(data),
                                 len(data), len(name))
            head = struct.pack("<IH", 0x04034B50, 20) + fields + struct.pack("<H", 0) + name
            record = (struct.pack("<IHH", 0x02014B50, 20, 20) + fields +
                      struct.pack("<HHHHII", 0, 0, 0, 0, 0, 0) + name)
            return head + data, record

        inner, inner_record = stored(b"b", b"x" * 1000)
        outer, outer_record = stored(b"a", inner)
        inner_record = inner_record[:-5] + struct.pack("<I", 31) + b"b"
        nested = archive("nested.zip", [outer_record, inner_record], outer)
        for path in (bomb, nested):
            with self.subTest(path.name):
                dest = self.tmp / (path.name + ".out")
                proc = extract(path, dest, json_progress=True)
                self.assert_failed(proc, "invalid Zip archive: Entries overlap")
                self.assertFalse(dest.exists())
        # The same bytes under one central record are an honest archive.
        single = archive("single.zip", [central(b"k", 0)], local)
        self.assert_ok(extract(single, self.tmp / "out"))
        self.assertEqual((self.tmp / "out" / "k").stat().st_size, kernel_size)

    def test_entries_without_compressed_bytes_hold_what_they_declare(self):
        # Entries with no compressed bytes open whatever their method and
        # offset (and count in the total: tests/extract/zip_total_test.cpp);
        # one that declares no bytes is an empty file, one that declares
        # some is short of them.
        def archive(name, empties):
            data = b"hello"
            fields = struct.pack("<HHHHIIIH", 0, 0, 0, 0x2821, zlib.crc32(data), 5, 5, 1)
            body = struct.pack("<IH", 0x04034B50, 20) + fields + struct.pack("<H", 0) + b"a" + data
            records = [struct.pack("<IHH", 0x02014B50, 20, 20) + fields +
                       struct.pack("<HHHHII", 0, 0, 0, 0, 0, 0) + b"a"]
            for entry_name, method, declared, offset in empties:
                fields = struct.pack("<HHHHIIIH", 0, method, 0, 0x2821, 0, 0, declared,
                                     len(entry_name))
                records.append(struct.pack("<IHH", 0x02014B50, 20, 20) + fields +
                               struct.pack("<HHHHII", 0, 0, 0, 0, 0, offset) + entry_name)
            directory = b"".join(records)
            end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(records), len(records),
                              len(directory), len(body), 0)
            return self.write(name, body + directory + end)

        empty = archive("empty.zip", [(b"empty-lzma", 14, 0, 100_000), (b"empty-far", 0, 0, 200_000)])
        proc = extract(empty, self.tmp / "empty", json_progress=True)
        self.assert_ok(proc)
        self.assertEqual(progress(proc.stdout)[-1], finished(5))
        self.assertEqual(tree(self.tmp / "empty"), {"a": b"hello", "empty-lzma": b"", "empty-far": b""})

        short = archive("short.zip", [(b"empty-lzma", 14, 7, 100_000), (b"empty-far", 0, 11, 200_000)])
        self.assert_failed(extract(short, self.tmp / "short"),
                           "Entry data is shorter than its declared 7 bytes: empty-lzma")
        self.assertEqual(tree(self.tmp / "short"), {"a": b"hello", "empty-lzma": b""})

    def test_empty_archive_creates_the_destination(self):
        archive = zip_archive(self.tmp / "empty.zip", [])
        dest = self.tmp / "out"
        proc = extract(archive, dest, json_progress=True)
        self.assert_ok(proc)
        self.assertEqual(tree(dest), {})
        self.assertEqual(progress(proc.stdout), [finished(0)])

    def test_not_a_zip(self):
        for name, content in (("text.zip", b"just some text, no archive"), ("zero.zip", b""),
                              ("head.zip", b"PK\x03\x04 and then nothing useful")):
            with self.subTest(name):
                dest = self.tmp / (name + ".out")
                proc = extract(self.write(name, content), dest)
                self.assert_failed(proc, "invalid Zip archive: Not a zip archive")
                self.assertFalse(dest.exists())

    def test_missing_archive_reports_the_system_error(self):
        proc = extract(self.tmp / "ARCHIVE.ZIP", self.tmp / "out")
        self.assert_failed(proc, os_error("No such file or directory (os error 2)", "File not found. (os error 2)"))
        self.assertFalse((self.tmp / "out").exists())

    def test_refused_writes_name_the_entry(self):
        long_name = "\u00e9" * 137  # 274 bytes of UTF-8, 137 UTF-16 units
        cases = [
            ("file where a folder is needed", [("a", b"file"), ("a/b", b"below a file")],
             os_error("Not a directory (os error 20)", "Directory name invalid. (os error 267)") +
             " while extracting: a/b", {"a": b"file"}),
            ("name too long", [("ok", b"ok"), (long_name, b"long")],
             "File name too long (os error 36) while extracting: " + long_name, {"ok": b"ok"}),
        ]
        for label, entries, message, written in cases:
            with self.subTest(label):
                if WINDOWS and label == "name too long":
                    self.skipTest("a name of 137 UTF-16 units fits Windows' limit")
                archive = zip_archive(self.tmp / f"{label}.zip", entries + [("never", b"x")])
                dest = self.tmp / label
                self.assert_failed(extract(archive, dest), message)
                self.assertEqual(tree(dest), written)


class ZipManyEntriesTest(ExtractAssertions, TempDirTest):
    """Archives with enough entries that several are in flight at once."""

    def entries(self, count=3000):
        # Small files over many folders, a few beyond what is held in
        # memory, and folder entries on the way.
        found = []
        for i in range(count):
            if i % 500 == 0:
                found.append((f"d{i // 100}/", b""))
            size = 6 << 20 if i % 1000 == 7 else (i * 37) % 5000
            found.append((f"d{i // 100}/f{i}.txt", bytes([i % 251]) * size))
        return found

    def test_contents_and_progress_in_directory_order(self):
        entries = self.entries()
        archive = zip_archive(self.tmp / "many.zip", entries)
        dest = self.tmp / "out"
        proc = extract(archive, dest, json_progress=True)
        self.assert_ok(proc)
        self.assertEqual(tree(dest), {**{name.rstrip("/"): (None if name.endswith("/") else data)
                                         for name, data in entries},
                                      **{f"d{i}": None for i in range(30)}})
        lines = progress(proc.stdout)
        total = sum(len(data) for _, data in entries)
        self.assertEqual(lines[-1], finished(total))
        order = {name: i for i, (name, _) in enumerate(entries)}
        running = lines[:-1]
        self.assertEqual(running[-1]["done"], total)
        for before, after in zip(running, running[1:]):
            self.assertLessEqual(before["done"], after["done"])
            self.assertLessEqual(order[before["file"]], order[after["file"]])

    def test_nothing_after_the_first_failing_entry_is_written(self):
        entries = self.entries(2000)
        for failure, message in ((1234, "Invalid checksum"),
                                 (1500, "unsupported Zip archive: Compression method not supported")):
            with self.subTest(message):
                archive = zip_archive(self.tmp / "f.zip", entries, compression=zipfile.ZIP_STORED)
                data = bytearray(archive.read_bytes())
                name = entries[failure][0].encode()
                at = data.find(name)  # in the local header
                central = data.rfind(name)
                if message == "Invalid checksum":
                    data[at + len(name)] ^= 0xFF  # first data byte
                else:
                    data[at - 30 + 8] = 14
                    data[central - 46 + 10] = 14
                archive.write_bytes(bytes(data))
                dest = self.tmp / "out"
                shutil.rmtree(dest, ignore_errors=True)
                proc = extract(archive, dest)
                self.assert_failed(proc, message)
                written = {path for path, content in tree(dest).items() if content is not None}
                expected = {name for name, _ in entries[:failure] if not name.endswith("/")}
                if message == "Invalid checksum":
                    expected.add(entries[failure][0])
                self.assertEqual(written, expected)


    def test_user_files_after_the_failing_entry_stay_as_they_were(self):
        entries = [(f"d{i}/f{i}", os.urandom(20_000)) for i in range(200)]
        archive = zip_archive(self.tmp / "f.zip", entries, compression=zipfile.ZIP_STORED)
        data = bytearray(archive.read_bytes())
        at = data.find(entries[100][0].encode())
        data[at + len(entries[100][0])] ^= 0xFF  # the first data byte: a wrong CRC-32
        archive.write_bytes(bytes(data))
        dest = self.tmp / "out"
        for name, _ in entries:
            (dest / name).parent.mkdir(parents=True, exist_ok=True)
            (dest / name).write_bytes(b"user " + name.encode())
        self.assert_failed(extract(archive, dest), "Invalid checksum")
        got = tree(dest)
        for i, (name, content) in enumerate(entries):
            if i < 100:
                self.assertEqual(got[name], content, name)
            elif i > 100:
                self.assertEqual(got[name], b"user " + name.encode(), name)

    def test_many_folders_under_the_common_descriptor_limit(self):
        # One file in each of 6,000 folders: the folders held open are
        # bounded by the extraction, not by the archive's shape.
        import resource
        entries = [(f"d{i}/f", b"x") for i in range(6000)]
        archive = zip_archive(self.tmp / "wide.zip", entries, compression=zipfile.ZIP_STORED)
        dest = self.tmp / "out"
        limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024))
        proc = subprocess.run([os.environ.get("BRIVVANE") or support.BRIVVANE, "extract",
                               str(archive), "-o", str(dest)], preexec_fn=limit,
                              capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(len(tree(dest)), 12000)


class ZipToolsTest(ExtractAssertions, TempDirTest):
    """Archives of a real tree made by other programs."""

    def setUp(self):
        super().setUp()
        src = self.tmp / "src"
        (src / "empty dir").mkdir(parents=True)
        (src / "sub" / "deeper").mkdir(parents=True)
        (src / "sub" / "deeper" / "rand.bin").write_bytes(os.urandom(150_000))
        (src / "sub" / "text.txt").write_text("hello\n" * 10_000)
        (src / "empty.txt").write_bytes(b"")
        (src / "ünïcødé.txt").write_text("ü")
        self.expected = tree(src)

    def check(self, archive, expected=None):
        dest = self.tmp / "out"
        self.assert_ok(extract(archive, dest))
        self.assertEqual(tree(dest), expected or self.expected)

    @unittest.skipUnless(shutil.which("zip"), "Info-ZIP zip not installed")
    def test_info_zip(self):
        archive = self.tmp / "info.zip"
        subprocess.run(["zip", "-q", "-r", "-9", archive, "."], cwd=self.tmp / "src", check=True)
        # zip 3.0 sets the UTF-8 flag only under a UTF-8 locale; either way
        # the names are UTF-8 bytes and come out as they went in.
        self.check(archive)

    @unittest.skipUnless(shutil.which("7zz"), "7-Zip not installed")
    def test_7zip(self):
        archive = self.tmp / "seven.zip"
        subprocess.run(["7zz", "a", "-tzip", "-bd", "-bso0", archive, "."], cwd=self.tmp / "src", check=True)
        self.check(archive)

    def test_python_zipfile(self):
        archive = self.tmp / "py.zip"
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zf:
            for root, dirs, files in os.walk(self.tmp / "src"):
                for name in dirs + files:
                    path = os.path.join(root, name)
                    zf.write(path, os.path.relpath(path, self.tmp / "src"))
        self.check(archive)


if __name__ == "__main__":
    main()
