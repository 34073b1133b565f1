"""Archives from other projects' test suites (see the MANIFEST.md files
under BRIVVANE_TESTDATA): every one either extracts inside the destination
or ends with one error line and status 1, never with a crash; for the ZIP
samples the outcome is checked in detail."""

import shutil
import unittest

from extract_helpers import ExtractAssertions, extract, tree
from support import TESTDATA, TempDirTest, main, os_error

PW = "unsupported Zip archive: Password required to decrypt file"
CM = "unsupported Zip archive: Compression method not supported"

# name: (error message or None for success, what is on disk afterwards as
# "path:size" and "folder/" tokens, or None when the destination must not
# exist). ⎵ stands for a space inside a name.
ZIP_EXPECTED = {
    "zip-slip.zip": (None, "good.txt:19"),
    "zip-slip-win.zip": (None, "good.txt:19"),
    "test_compat_zip_8.zip": (None, "arc/ arc/test:14"),
    "libzip-incons-filename-nul-byte.zip": (None, ""),
    "libzip-filename_duplicate.zip": (None, "test1:6"),
    "libzip-filename_empty.zip": (None, ""),
    "libzip-test-utf8-unmarked.zip": (None, "ÄÖÜäöüßćçĉéèêëē:0"),
    "libzip-testfile-cp437.zip": (None, "üéâäàåçêëèïîìÄÅÉ:0"),
    "test_read_format_zip_filename_cp932.zip":
        (None, "ò/ ò/é╛éµ/ ò/é╛éµ/êΩùùò/ ò/é╛éµ/êΩùùò/.txt:5 ò/é╛éµ/è┐ÄÜ.txt:5"),
    "test_read_format_zip_filename_utf8_ru2.zip": (None, "≡≥Θ≈σ⌠:6 привет:6"),
    "test_read_format_zip_7075_utf8_paths.zip":
        (None, "File⎵1.txt:9 File⎵2⎵-⎵ö.txt:9 File⎵3⎵-⎵ä.txt:9 File⎵4⎵-⎵å.txt:9"),
    "unzip_test_symlink_1.zip": (None, "dlink:3 flink:8 insecure.link:10 file.txt:0 dir/"),
    "unzip_test_symlink_2.zip": (None, "dlink/ dlink/file.txt:12 flink:14"),
    "unzip_test_symlink_dotdot.zip": (None, "dotdot:2 traildot:6 safe.txt:3"),
    "test_read_format_zip_msdos.zip":
        (os_error("Not a directory (os error 20)", "Directory name invalid. (os error 267)") +
         " while extracting: def/foo", "abc:0 def:0"),
    "test_read_format_zip_7z_lzma.zip": (CM, "_installdir/ _installdir/abc_tools/ "
                                             "_installdir/abc_tools/2000.9-beta11/ "
                                             "_installdir/abc_tools/2000.9-beta11/bin/"),
    "test_read_format_zip_lzma.zipx": (CM, ""),
    "test_read_format_zip_symlink_unsupported_compression.zip": (CM, ""),
    "test_read_format_zip_bzip2.zipx": (None, "vimrc:912"),
    "test_read_format_zip_high_compression.zip": (None, "char.bin:262304"),
    "libzip-testbzip2broken.zip": ("Compressed data invalid", "abac-repeat.txt:0"),
    "test_read_format_zip_traditional_encryption_data.zip": (PW, ""),
    "test_read_format_zip_encryption_partially.zip": (PW, "bar.txt:20"),
    "test_read_format_zip_winzip_aes256.zip": (PW, ""),
    "test_read_format_zip_ppmd8_aes256_streaming.zipx": (PW, ""),
    "unzip_test_encrypted.zip": (PW, "encrypted/"),
    "libzip-encrypt.zip": (PW, ""),
    "test_read_format_zip_encryption_header.zip":
        ("invalid Zip archive: Multi-disk zip archives not supported", None),
    "test_read_format_zip.zip": ("Invalid checksum", "dir/ file1:18 file2:18"),
    "libzip-broken.zip": ("Invalid checksum", "storedok:10240 storedcrcerror:10240"),
    "libzip-incons-data.zip": ("Invalid checksum", "a:1"),
    "libzip-incons-local-magic-bad.zip": (None, "a:1"),
    "test_read_format_zip_size_exceeds_declared_stored.zip":
        ("Entry data is longer than its declared 10 bytes: first", "first:10"),
    "test_read_format_zip_uncompressed_size_off_by_4gib.zip":
        ("Entry data is shorter than its declared 4294967301 bytes: hello.txt", "hello.txt:5"),
    "libzip-testempty.zip": (None, ""),
    "test_read_format_zip_zip64a.zip": (None, "-:6"),
    "test_compat_zip_4.zip": (None, "foo:4 bar:4 baz:4"),
    "test_read_format_zip_padded1.zip": ("invalid Zip archive: Not a zip archive", None),
    "test_read_format_zip_malformed1.zip": ("invalid Zip archive: Not a zip archive", None),
    "test_read_format_zip_sfx":
        ("Unsupported archive format: " + str(TESTDATA / "peer" / "zip" / "test_read_format_zip_sfx"), None),
    "libzip-junk-at-end.zip": (None, "test:5 testdir/ testdir/test2:5"),
    "libzip-zip-in-archive-comment.zip": (None, "test:5"),
    "libzip-multidisk.zip": ("invalid Zip archive: Multi-disk zip archives not supported", None),
    "libzip-incons-file-count-high.zip": ("invalid Zip archive: Zip archive inconsistent", None),
}

# Entries skipped as unsafe, each named in a warning line.
ZIP_WARNINGS = {
    "zip-slip.zip": ["../" * 40 + "tmp/evil.txt"],
    "zip-slip-win.zip": ["..\\" * 40 + "Temp\\evil.txt"],
    "libzip-incons-filename-nul-byte.zip": ["te\\x00t"],
    "libzip-filename_empty.zip": [""],
}


def shape(found):
    """tree() output as the tokens of ZIP_EXPECTED."""
    tokens = set()
    for path, content in found.items():
        path = path.replace(" ", "⎵")
        tokens.add(path + "/" if content is None else f"{path}:{len(content)}")
    return tokens


class SamplesTest(ExtractAssertions, TempDirTest):

    def samples(self, kind):
        folder = TESTDATA / "peer" / kind
        if not folder.is_dir():
            self.skipTest(f"no samples in {folder}")
        return sorted(p for p in folder.iterdir() if p.name != "MANIFEST.md")

    def check_contained(self, sample, proc, tool_output=False):
        """Status 0 or 1 (never a signal), one error line at the end on
        failure, and nothing written beside the destination."""
        self.assertIn(proc.returncode, (0, 1), f"{sample.name}: {proc.stderr}")
        if proc.returncode == 1:
            lines = proc.stderr.splitlines()
            self.assertTrue(lines and lines[-1].startswith("Error: Extraction failed: "), sample.name)
            if not tool_output:
                self.assertEqual(len(lines), 1, sample.name)
        self.assertLessEqual(set(p.name for p in self.tmp.iterdir()), {"out"}, sample.name)
        for path, content in tree(self.tmp / "out").items() if (self.tmp / "out").exists() else ():
            self.assertNotIsInstance(content, tuple, f"{sample.name}: link {path}")

    def test_zip_samples(self):
        for sample in self.samples("zip"):
            with self.subTest(sample.name):
                dest = self.tmp / "out"
                shutil.rmtree(dest, ignore_errors=True)
                proc = extract(sample, dest, cwd=self.tmp)
                self.check_contained(sample, proc)
                if sample.name in ZIP_EXPECTED:
                    message, files = ZIP_EXPECTED[sample.name]
                    if message is None:
                        self.assert_ok(proc, warnings=ZIP_WARNINGS.get(sample.name, ()))
                    else:
                        self.assert_failed(proc, message)
                    if files is None:
                        self.assertFalse(dest.exists(), sample.name)
                    else:
                        self.assertEqual(shape(tree(dest)), set(files.split()), sample.name)

    @unittest.skipUnless(shutil.which("unrar"), "unrar not installed")
    def test_rar_samples(self):
        for sample in self.samples("rar"):
            with self.subTest(sample.name):
                proc = extract(sample, self.tmp / "out", cwd=self.tmp)
                self.check_contained(sample, proc, tool_output=True)
                shutil.rmtree(self.tmp / "out", ignore_errors=True)


if __name__ == "__main__":
    main()
