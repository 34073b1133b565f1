"""The extractor is chosen by content, then by extension; anything else is
refused before a destination exists."""

from extract_helpers import ExtractAssertions, extract, tree, zip_archive
from support import TempDirTest, main, native_archive


class DispatchTest(ExtractAssertions, TempDirTest):

    def test_unrecognised_archives_are_refused_without_a_destination(self):
        self.write("data.txt", "plain text")
        self.write(".zip", "plain text")
        for name in ("notes", "data.txt", ".zip"):
            with self.subTest(name):
                proc = extract(name, "out", cwd=self.tmp)
                self.assert_failed(proc, "Unsupported archive format: " + name)
                self.assertFalse((self.tmp / "out").exists())

    def test_content_wins_over_the_extension(self):
        native_archive(self.tmp / "data.zip", [("n", b"native")])
        zip_archive(self.tmp / "pack.brv", [("z", b"zip")])
        self.assert_ok(extract(self.tmp / "data.zip", self.tmp / "n"))
        self.assert_ok(extract(self.tmp / "pack.brv", self.tmp / "z"))
        self.assertEqual(tree(self.tmp / "n"), {"n": b"native"})
        self.assertEqual(tree(self.tmp / "z"), {"z": b"zip"})

    def test_extension_is_case_insensitive(self):
        zip_archive(self.tmp / "SEVEN.ZIP", [("s", b"7")])
        # An empty ZIP does not begin with a local header: only its name
        # tells what it is.
        zip_archive(self.tmp / "Empty.Zip", [])
        self.assert_ok(extract(self.tmp / "SEVEN.ZIP", self.tmp / "s"))
        self.assert_ok(extract(self.tmp / "Empty.Zip", self.tmp / "e"))
        self.assertEqual(tree(self.tmp / "e"), {})


if __name__ == "__main__":
    main()
