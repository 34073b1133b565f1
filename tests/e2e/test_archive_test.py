"""`test` through the program: a native, ZIP or RAR archive checked as its
extraction would check it, with the extraction's verdicts, and nothing
written anywhere."""

import os
import re

import test_extract_native as native
from extract_helpers import (extract, progress, raw_zip, report_lines, stub_unrar, tree,
                             zip_archive)
from support import (Entry, TempDirTest, Toc, archive_bytes, file_entry, main, run,
                     zstd_compress)

SUCCESS = re.compile(r"^Success: All files tested and verified successfully in \S+!$")


def test(archive, *entries, json_progress=False, **kw):
    args = ["test", archive, *entries]
    if json_progress:
        args.append("--json-progress")
    return run(args, **kw)


class TestCommandTest(TempDirTest):

    def build(self, entries, payload, name="a.brv"):
        path = self.tmp / "in" / name
        path.parent.mkdir(exist_ok=True)
        path.write_bytes(archive_bytes(Toc(entries), payload))
        return path

    def assert_tested(self, proc, archive, warnings=""):
        self.assertEqual(proc.returncode, 0, proc.stderr)
        lines = report_lines(proc.stdout)
        self.assertEqual(lines[0], f"☀️ [Brivane] Testing archive: {archive}")
        self.assertRegex(lines[-1], SUCCESS)
        self.assertEqual(len(lines), 2, proc.stdout)
        self.assertEqual(proc.stderr, warnings)

    def assert_same_verdict(self, archive):
        """`test` fails with the error extraction gives the same archive,
        and leaves the current folder as it was; returns the message."""
        work = self.tmp / "work"
        work.mkdir(exist_ok=True)
        before = tree(work)
        tested = test(archive, cwd=work)
        self.assertEqual(tree(work), before)
        extracted = extract(archive, self.tmp / "extracted", cwd=work)
        self.assertEqual(tested.returncode, 1, tested.stdout)
        self.assertEqual(extracted.returncode, 1, extracted.stdout)
        self.assertNotIn("Success:", tested.stdout)
        prefix = "Error: Test failed: "
        self.assertTrue(tested.stderr.startswith(prefix), tested.stderr)
        message = tested.stderr[len(prefix):]
        self.assertEqual(extracted.stderr, "Error: Extraction failed: " + message)
        return message.rstrip("\n")

    def test_sound_native_archive_is_checked_without_writing(self):
        code = native.x86_like(40_000, 3)
        files = [("docs", None), ("docs/a.txt", b"alpha\n"), ("docs/empty", b""),
                 ("bin/tool.exe", code), ("big", os.urandom(3 << 20))]
        entries, payload = [], b""
        for rel, content in files:
            filtered = rel.endswith(".exe")
            entries.append(Entry(rel, is_dir=True) if content is None
                           else file_entry(rel, content, filter_x86=filtered))
            if content is not None:
                payload += native.encoded_x86(content) if filtered else content
        archive = self.build(entries, zstd_compress(payload))
        work = self.tmp / "work"
        work.mkdir()
        proc = test(archive, cwd=work)
        self.assert_tested(proc, archive)
        self.assertEqual(tree(work), {})
        self.assertEqual(sorted(os.listdir(self.tmp)), ["in", "work"])

        lines = test(archive, json_progress=True, cwd=work)
        self.assert_tested(lines, archive)
        events = progress(lines.stdout)
        total = sum(len(c) for _, c in files if c is not None)
        self.assertTrue(all(e["action"] == "test" for e in events), events)
        self.assertEqual(events[-1], {"action": "test", "done": total, "total": total,
                                      "file": "", "percent": 100.0})
        self.assertEqual(events[-2]["done"], total)
        self.assertEqual(tree(work), {})

    def test_faults_give_the_extractions_errors(self):
        a = b"A" * 1000
        b = b"b-content " * 50
        code = native.x86_like(2000, 2)
        plain = [file_entry("a.txt", a), file_entry("b.txt", b)]
        filtered = [file_entry("a.txt", a), file_entry("bin/b.exe", code, filter_x86=True)]
        cases = [
            ("altered, unfiltered", plain, zstd_compress(a + b.upper()),
             "Checksum verification FAILED for: b.txt"),
            ("altered, filtered", filtered, zstd_compress(a + native.encoded_x86(code[::-1])),
             "Checksum verification FAILED for: bin/b.exe"),
            ("fewer bytes", plain, zstd_compress(a + b[:100]),
             "Premature end of archive while extracting: b.txt"),
            ("trailing payload", plain, zstd_compress(a + b + b"!"), "Unexpected trailing payload"),
            ("cut inside the frame", plain, zstd_compress(a + b)[:-10], "incomplete frame"),
        ]
        for name, entries, payload, message in cases:
            with self.subTest(name):
                archive = self.build(entries, payload)
                self.assertIn(message, self.assert_same_verdict(archive))

    def test_large_filtered_file_is_decoded_and_proven(self):
        """Above 16 MiB a filtered file streams through the x86 decoder."""
        size = 17 << 20
        plain, encoded = native.sparse_x86(size)
        entries = [file_entry("bin/big.exe", plain, filter_x86=True), file_entry("after", b"z")]
        good = self.build(entries, zstd_compress(encoded + b"z"), "good.brv")
        self.assert_tested(test(good, cwd=self.tmp / "in"), good)
        altered = bytearray(encoded)
        altered[size - 5000] ^= 1
        bad = self.build(entries, zstd_compress(bytes(altered) + b"z"), "bad.brv")
        self.assertEqual(self.assert_same_verdict(bad),
                         "Checksum verification FAILED for: bin/big.exe")
        self.assertEqual(sorted(os.listdir(self.tmp / "in")), ["bad.brv", "good.brv"])

    def test_zip_entries_are_decoded_and_checked(self):
        archive = zip_archive(self.tmp / "in.zip", [("d/", b""), ("d/a.txt", b"alpha" * 1000),
                                                    ("../evil", b"x"), ("b", os.urandom(5 << 20))])
        work = self.tmp / "work"
        work.mkdir()
        proc = test(archive, json_progress=True, cwd=work)
        # The unsafe name is reported as extraction reports it.
        self.assert_tested(proc, archive, "Warning: Skipped unsafe entry: ../evil\n")
        self.assertEqual(progress(proc.stdout)[-1]["action"], "test")
        self.assertEqual(tree(work), {})

        bad_crc = raw_zip(self.tmp / "crc.zip", [(b"ok", b"fine"), (b"bad", b"data", 0, 1234)])
        self.assertIn("Invalid checksum", self.assert_same_verdict(bad_crc))

    def test_rar_runs_the_tools_own_test(self):
        env, log = stub_unrar(self.tmp)
        archive = self.write("a.rar", b"Rar!\x1a\x07\x00stub")
        proc = test(archive, env=env, cwd=self.tmp)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        lines = report_lines(proc.stdout)
        self.assertEqual(lines[1:-1], ["stub unrar testing"])
        self.assertRegex(lines[-1], SUCCESS)
        runs = [r.split(b"\0")[:-1] for r in log.read_bytes().split(b"\x01")[:-1]]
        self.assertEqual(runs[-1], [b"unrar", b"t", b"-y", str(archive).encode()])

        failed = test(archive, env={**env, "STUB_RAR_EXIT": "3"}, cwd=self.tmp)
        self.assertEqual(failed.returncode, 1)
        self.assertEqual(failed.stderr, "Error: Test failed: UnRAR failed with exit code: 3\n")
        self.assertEqual(sorted(os.listdir(self.tmp)), ["a.rar", "bin", "runs.log"])

    def test_missing_and_unknown_archives_fail(self):
        self.write("notes.txt", b"plain text")
        for name, message in (("missing.brv", ""), ("notes.txt", "Unsupported archive format")):
            with self.subTest(name):
                proc = test(self.tmp / name)
                self.assertEqual(proc.returncode, 1)
                self.assertTrue(proc.stderr.startswith("Error: Test failed: " + message),
                                proc.stderr)
                self.assertEqual(proc.stderr.count("\n"), 1)


if __name__ == "__main__":
    main()
