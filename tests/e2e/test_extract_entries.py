"""`extract ARCHIVE [ENTRY...]` and `test ARCHIVE [ENTRY...]`: only the
named files and folders are handled, matched by path identity in a native
archive and byte for byte in a ZIP; a name that matches nothing fails the
run before anything is written."""

import os

import test_extract_native as native
from extract_helpers import (extract, progress, raw_zip, report_lines, stub_unrar, tree,
                             zip_archive)
from support import Entry, TempDirTest, Toc, archive_bytes, file_entry, main, run, \
    zstd_compress


def extract_entries(archive, dest, *entries, **kw):
    return run(["extract", archive, "-o", dest, *entries], **kw)


class NativeEntriesTest(TempDirTest):

    def setUp(self):
        super().setUp()
        self.code = native.x86_like(30_000, 5)
        self.files = [("docs", None), ("docs/a.txt", b"alpha"), ("docs/sub", None),
                      ("docs/sub/b.txt", b"beta" * 100), ("docs2/c.txt", b"gamma"),
                      ("bin/tool.exe", self.code), ("z.txt", b"last")]
        entries, payload = [], b""
        for rel, content in self.files:
            if content is None:
                entries.append(Entry(rel, is_dir=True))
                continue
            filtered = rel.endswith(".exe")
            entries.append(file_entry(rel, content, filter_x86=filtered))
            payload += native.encoded_x86(content) if filtered else content
        self.entries, self.payload = entries, payload
        self.archive = self.write("a.brv", archive_bytes(Toc(entries), zstd_compress(payload)))

    def test_named_files_and_folders_alone_are_written(self):
        full = {rel: content for rel, content in self.files}
        cases = [
            # (names, what lands)
            (["docs"], ["docs", "docs/a.txt", "docs/sub", "docs/sub/b.txt"]),
            (["./docs/sub/"], ["docs", "docs/sub", "docs/sub/b.txt"]),
            (["DOCS/A.TXT", "z.txt"], ["docs", "docs/a.txt", "z.txt"]),
            (["bin/tool.exe"], ["bin", "bin/tool.exe"]),
            (["docs2", "docs2/c.txt"], ["docs2", "docs2/c.txt"]),
        ]
        for names, expected in cases:
            with self.subTest(names):
                dest = self.tmp / ("out_" + "_".join(n.replace("/", "-") for n in names))
                proc = extract_entries(self.archive, dest, *names)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stderr, "")
                self.assertEqual(tree(dest), {rel: full.get(rel) for rel in expected})

    def test_names_that_match_nothing_fail_before_anything_is_written(self):
        cases = [
            (["nothing"], "Entry not found in archive: nothing"),
            (["docs", "doc", "docs/a"], "Entries not found in archive: doc, docs/a"),
            (["."], "Entry not found in archive: ."),
            (["../docs"], "Entry not found in archive: ../docs"),
        ]
        for names, message in cases:
            with self.subTest(names):
                dest = self.tmp / "never"
                for command in (["extract", self.archive, "-o", dest], ["test", self.archive]):
                    proc = run([*command, *names], cwd=self.tmp)
                    self.assertEqual(proc.returncode, 1, proc.stdout)
                    failure = "Extraction failed: " if command[0] == "extract" else "Test failed: "
                    self.assertEqual(proc.stderr, f"Error: {failure}{message}\n")
                    self.assertFalse(dest.exists())

    def test_payload_is_decoded_only_up_to_the_last_named_entry(self):
        """Faults after the last named entry are never reached: neither a
        later file's digest nor bytes after the last file."""
        corrupt = (self.payload[:-len(b"last")] + b"LAST!")
        archive = self.write("bad.brv", archive_bytes(Toc(self.entries), zstd_compress(corrupt)))
        self.assertEqual(run(["test", archive]).returncode, 1)
        for command in (["test", archive], ["extract", archive, "-o", self.tmp / "out"]):
            with self.subTest(command[0]):
                proc = run([*command, "docs", "bin/tool.exe", "--json-progress"])
                self.assertEqual(proc.returncode, 0, proc.stderr)
                total = len(b"alpha") + len(b"beta" * 100) + len(self.code)
                self.assertEqual(progress(proc.stdout)[-1],
                                 {"action": command[0], "done": total, "total": total,
                                  "file": "", "percent": 100.0})
        self.assertEqual(tree(self.tmp / "out")["bin/tool.exe"], self.code)
        failed = run(["test", archive, "z.txt"])
        self.assertEqual(failed.stderr, "Error: Test failed: Checksum verification FAILED for: z.txt\n")

    def test_a_corrupt_named_entry_is_found(self):
        altered = bytearray(self.payload)
        altered[len(b"alpha") + 7] ^= 1
        archive = self.write("bad.brv", archive_bytes(Toc(self.entries), zstd_compress(bytes(altered))))
        ok = run(["test", archive, "docs/a.txt", "docs2"])
        self.assertEqual(ok.returncode, 0, ok.stderr)
        proc = run(["test", archive, "docs/sub"])
        self.assertEqual(proc.stderr,
                         "Error: Test failed: Checksum verification FAILED for: docs/sub/b.txt\n")


class ZipEntriesTest(TempDirTest):

    def test_names_match_byte_for_byte(self):
        archive = zip_archive(self.tmp / "a.zip", [("d/", b""), ("d/x", b"x"), ("d/e/y", b"y"),
                                                   ("D/z", b"z"), ("top", b"t")])
        dest = self.tmp / "out"
        proc = extract_entries(archive, dest, "d", "top", "--json-progress")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(progress(proc.stdout)[-1]["total"], 3)
        expected = {"d": None, "d/x": b"x", "d/e": None, "d/e/y": b"y", "top": b"t"}
        self.assertEqual(tree(dest), expected)
        missing = extract_entries(archive, self.tmp / "none", "d/X", "Top")
        self.assertEqual(missing.stderr,
                         "Error: Extraction failed: Entries not found in archive: d/X, Top\n")
        self.assertFalse((self.tmp / "none").exists())

    def test_only_named_entries_are_read(self):
        archive = raw_zip(self.tmp / "crc.zip", [(b"good", b"fine"), (b"bad", b"data", 0, 1234),
                                                 (b"../evil", b"x")])
        proc = run(["test", archive, "good"])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        # Neither the bad entry's checksum nor the unsafe name is reached.
        self.assertEqual(proc.stderr, "")
        self.assertEqual(len(report_lines(proc.stdout)), 2, proc.stdout)
        failed = run(["test", archive, "bad"])
        self.assertEqual(failed.returncode, 1)
        self.assertIn("Invalid checksum", failed.stderr)


class RarEntriesTest(TempDirTest):

    def test_entries_are_refused_for_rar(self):
        env, log = stub_unrar(self.tmp)
        archive = self.write("a.rar", b"Rar!\x1a\x07\x00stub")
        for command, failure in ((["extract", archive, "-o", self.tmp / "out"], "Extraction"),
                                 (["test", archive], "Test")):
            with self.subTest(command[0]):
                proc = run([*command, "docs"], env=env)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stderr,
                                 f"Error: {failure} failed: Entries cannot be named for RAR "
                                 "archives: the RAR tool handles the whole archive\n")
        self.assertFalse(log.exists())
        self.assertFalse((self.tmp / "out").exists())


if __name__ == "__main__":
    main()
