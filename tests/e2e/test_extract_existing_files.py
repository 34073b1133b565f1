"""Files already in the destination that an extraction writes over. A file
with other names (hard links) is replaced by a new file, never written
through, so that its other names keep their content, inside the destination
or outside it. Two entries whose names differ but that the file system
takes for one file (an 8.3 short name and its long name, under Windows)
are recognised by the file's identity: a native extraction stops before the
second writes anything, naming both; in a ZIP the later entry wins, as for
any duplicate."""

import os
import re
import subprocess
import zipfile

from extract_helpers import ExtractAssertions, extract, zip_archive
from support import WINDOWS, WINE, TempDirTest, main, native_archive

FORMATS = ("native", "zip")


def make_archive(tmp, kind, files):
    if kind == "native":
        return native_archive(tmp / "t.brv", files)
    return zip_archive(tmp / "t.zip", files)


class HardLinksTest(ExtractAssertions, TempDirTest):

    def extract_into(self, kind, dest, files):
        archive = make_archive(self.tmp, kind, files)
        self.assert_ok(extract(archive, dest))

    def test_a_name_linked_to_a_file_outside_leaves_it_alone(self):
        for kind in FORMATS:
            with self.subTest(kind):
                outside = self.write(f"{kind}/outside/v", b"outside")
                dest = self.tmp / kind / "dest"
                (dest / "in").mkdir(parents=True)
                os.link(outside, dest / "in" / "a.txt")
                self.extract_into(kind, dest, [("in/a.txt", b"from the archive")])
                self.assertEqual(outside.read_bytes(), b"outside")
                self.assertEqual((dest / "in" / "a.txt").read_bytes(), b"from the archive")
                self.assertEqual(os.stat(dest / "in" / "a.txt").st_nlink, 1)

    def test_names_of_one_file_each_get_their_own_entry(self):
        for kind in FORMATS:
            with self.subTest(kind):
                dest = self.tmp / kind / "dest"
                self.write(f"{kind}/dest/a.txt", b"old")
                os.link(dest / "a.txt", dest / "b.txt")
                self.extract_into(kind, dest, [("a.txt", b"entry a"), ("b.txt", b"entry b")])
                self.assertEqual((dest / "a.txt").read_bytes(), b"entry a")
                self.assertEqual((dest / "b.txt").read_bytes(), b"entry b")

    def test_a_file_replaced_under_another_case_keeps_its_stored_name(self):
        for kind in FORMATS:
            with self.subTest(kind):
                dest = self.tmp / kind / "dest"
                self.write(f"{kind}/dest/Notes.TXT", b"old")
                os.link(dest / "Notes.TXT", dest / "copy.txt")
                self.extract_into(kind, dest, [("notes.txt", b"entry")])
                expected = {"copy.txt": b"old", "Notes.TXT": b"entry" if WINDOWS else b"old"}
                if not WINDOWS:
                    expected["notes.txt"] = b"entry"
                self.assertEqual({p.name: p.read_bytes() for p in dest.iterdir()}, expected)

    def test_a_snapshot_made_of_hard_links_keeps_the_older_one(self):
        for kind in FORMATS:
            with self.subTest(kind):
                old = self.tmp / kind / "old"
                self.write(f"{kind}/old/docs/one.txt", b"version 1")
                self.write(f"{kind}/old/two.txt", b"version 1 too")
                new = self.tmp / kind / "new"
                # What `cp -al old new` makes.
                for path in (p for p in old.rglob("*") if p.is_file()):
                    target = new / path.relative_to(old)
                    target.parent.mkdir(parents=True, exist_ok=True)
                    os.link(path, target)
                self.extract_into(kind, new, [("docs/one.txt", b"version 2"),
                                              ("two.txt", b"version 2 too")])
                self.assertEqual((old / "docs" / "one.txt").read_bytes(), b"version 1")
                self.assertEqual((old / "two.txt").read_bytes(), b"version 1 too")
                self.assertEqual((new / "docs" / "one.txt").read_bytes(), b"version 2")


def short_name(folder, name):
    """The 8.3 name Wine gives `name` in `folder`, as `dir /x` shows it."""
    listing = subprocess.run([WINE, "cmd", "/c", "dir", "/x", "Z:" + str(folder).replace("/", "\\")],
                             capture_output=True, text=True, timeout=120).stdout
    for line in listing.splitlines():
        match = re.search(r"\s(\S+~\S+)\s+" + re.escape(name) + r"\s*$", line)
        if match:
            return match.group(1)
    raise AssertionError(f"no short name for {name} in:\n{listing}")


class ShortNamesTest(ExtractAssertions, TempDirTest):
    LONG = "averylongname.txt"

    def setUp(self):
        super().setUp()
        if WINDOWS:
            probe = self.write(f"probe/{self.LONG}")
            self.short = short_name(probe.parent, self.LONG)
        else:
            # No file system here folds names: both are files of their own.
            self.short = "AVERYL~1.TXT"
        self.files = [(f"sub/{self.LONG}", b"long name"), (f"sub/{self.short}", b"short name")]

    def test_native_refuses_the_second_entry_naming_both(self):
        dest = self.tmp / "dest"
        proc = extract(make_archive(self.tmp, "native", self.files), dest)
        if not WINDOWS:
            self.assert_ok(proc)
            self.assertEqual(sorted(os.listdir(dest / "sub")), sorted([self.LONG, self.short]))
            return
        self.assert_failed(proc, f"Entries land on one file: sub/{self.LONG} and sub/{self.short}")
        self.assertEqual(os.listdir(dest / "sub"), [self.LONG])
        self.assertEqual((dest / "sub" / self.LONG).read_bytes(), b"long name")

    def test_zip_keeps_the_later_entry(self):
        dest = self.tmp / "dest"
        self.assert_ok(extract(make_archive(self.tmp, "zip", self.files), dest))
        if not WINDOWS:
            self.assertEqual(sorted(os.listdir(dest / "sub")), sorted([self.LONG, self.short]))
            return
        # The later entry's content under the name the folder keeps, as
        # writing over the file leaves it.
        self.assertEqual(os.listdir(dest / "sub"), [self.LONG])
        self.assertEqual((dest / "sub" / self.LONG).read_bytes(), b"short name")


if __name__ == "__main__":
    main()
