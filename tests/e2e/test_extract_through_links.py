"""Two entries of one archive that reach one file through a link already in
the destination (a link to a file, a linked folder): the file ends with the
later entry's bytes, as when entries are written one after another, for
native and ZIP archives alike. The first entry is large, so that writing
both at once would leave a mix of the two. (Hard links are not written
through: test_extract_existing_files.)"""

import os
import random
import zipfile

from extract_helpers import ExtractAssertions, extract, zip_archive
from support import TempDirTest, main, native_archive

BIG_NATIVE = 8 << 20
# Held in memory by the ZIP workers, and large enough to stream.
BIG_ZIP_SIZES = (3 << 20, 5 << 20)
SMALL = b"the later entry!"
RUNS = 3


def link_file(dest):
    (dest / "y").write_bytes(b"old")
    os.symlink("y", dest / "x")
    return "x", "y", "y"


def linked_folder(dest):
    (dest / "real").mkdir()
    os.symlink("real", dest / "alias")
    return "alias/f", "real/f", "real/f"


def linked_folder_later(dest):
    (dest / "real").mkdir()
    os.symlink("real", dest / "alias")
    return "real/f", "alias/f", "real/f"


# Each prepares the destination and says the first entry's path, the later
# entry's path and where both land.
CASES = {
    "link to a file": link_file,
    "linked folder": linked_folder,
    "linked folder, later entry through it": linked_folder_later,
}


class ThroughLinksTest(ExtractAssertions, TempDirTest):

    def check(self, make_archive):
        for case, prepare in CASES.items():
            with self.subTest(case):
                for run in range(RUNS):
                    self.made = getattr(self, "made", 0) + 1
                    dest = self.tmp / f"out{self.made}"
                    dest.mkdir()
                    first, later, landing = prepare(dest)
                    archive = make_archive(first, later)
                    self.assert_ok(extract(archive, dest))
                    self.assertEqual((dest / landing).read_bytes(), SMALL, f"run {run}")

    def test_native_later_entry_wins(self):
        big = random.Random(1).randbytes(BIG_NATIVE)

        def make(first, later):
            return native_archive(self.tmp / "t.brv", [(first, big), (later, SMALL)])

        self.check(make)

    def test_zip_later_entry_wins(self):
        small_files = [(f"pad/{i}", b"%d" % i) for i in range(40)]
        for size in BIG_ZIP_SIZES:
            big = random.Random(size).randbytes(size)

            def make(first, later):
                return zip_archive(self.tmp / "t.zip", small_files + [(first, big), (later, SMALL)],
                                   zipfile.ZIP_STORED)

            with self.subTest(size=size):
                self.check(make)


if __name__ == "__main__":
    main()
