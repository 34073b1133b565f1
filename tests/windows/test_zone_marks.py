"""The Mark of the Web: every file extracted from a .brv or ZIP archive gets
the archive's Zone.Identifier stream. Wine keeps no alternate data streams;
it takes "a.zip:Zone.Identifier" for a file of that name beside a.zip, which
stands in for the stream here. That shows the stream read once and written
onto every file; what only NTFS shows (a real stream, a mark that follows a
file renamed into place, a volume without streams) is covered by the unit
tests' fake of the platform's marks only."""

import sys
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

from extract_helpers import ExtractAssertions, extract, tree  # noqa: E402
from support import WINDOWS, TempDirTest, main, run  # noqa: E402

MARK = b"[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.org/files.zip\r\n"
STREAM = ":Zone.Identifier"
FILES = {"a.txt": b"a", "sub/b.bin": bytes(range(256)) * 300, "sub/deeper/empty": b""}


@unittest.skipUnless(WINDOWS, "the Windows build under Wine")
class ZoneMarksTest(ExtractAssertions, TempDirTest):

    def archives(self):
        for rel, content in FILES.items():
            self.write("in/" + rel, content)
        self.assertEqual(run(["create", "files.brv", "in"], cwd=self.tmp).returncode, 0)
        with zipfile.ZipFile(self.tmp / "files.zip", "w", zipfile.ZIP_DEFLATED) as zf:
            for rel, content in FILES.items():
                zf.writestr("in/" + rel, content)
        return [self.tmp / "files.brv", self.tmp / "files.zip"]

    def test_every_extracted_file_gets_the_archives_mark(self):
        expected = {"in": None, "in/sub": None, "in/sub/deeper": None}
        for rel, content in FILES.items():
            expected["in/" + rel] = content
            expected["in/" + rel + STREAM] = MARK
        for archive in self.archives():
            with self.subTest(archive.name):
                Path(str(archive) + STREAM).write_bytes(MARK)
                out = self.tmp / ("out-" + archive.suffix[1:])
                self.assert_ok(extract(archive, out))
                self.assertEqual(tree(out), expected)

    def test_an_unmarked_archive_gives_no_marks(self):
        for archive in self.archives():
            with self.subTest(archive.name):
                out = self.tmp / ("out-" + archive.suffix[1:])
                self.assert_ok(extract(archive, out))
                self.assertFalse([p for p in tree(out) if p.endswith(STREAM)])


if __name__ == "__main__":
    main()
