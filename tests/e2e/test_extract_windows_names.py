"""Entry names that Windows cannot hold or takes for something else: a
stream (":"), a device (CON, nul.txt, COM1, ...), a trailing dot or space,
the characters <>"|?* and control characters. On Windows each such entry is
written under a name Windows holds, with one warning naming both, and a
renamed entry that meets another one is a duplicate like any other. On
other systems every name is written as it is."""

import shutil
import unittest

from extract_helpers import ExtractAssertions, extract, shown, tree, zip_archive
from support import WINDOWS, TempDirTest, main, native_archive

# Stored name -> the name it gets on Windows (None: kept), by the rule that
# renames it; each group is one archive.
ZIP_NAMES = {
    "streams": {
        "a.txt:evil": "a.txt_evil",
        "b.txt::$DATA": "b.txt__$DATA",
        "dd::$INDEX_ALLOCATION/x.txt": "dd__$INDEX_ALLOCATION/x.txt",
        "plain.txt": None,
    },
    "devices": {
        "CON": "_CON",
        "nul.txt": "_nul.txt",
        "NUL.tar.gz": "_NUL.tar.gz",
        "COM1": "_COM1",
        "com1.txt": "_com1.txt",
        "LPT1.log": "_LPT1.log",
        "CONIN$": "_CONIN$",
        "AUX/x.txt": "_AUX/x.txt",
        "COM\u00b9.txt": "_COM\u00b9.txt",
        "consoles/nul_.txt": None,
    },
    "trailing dots and spaces": {
        "evil.": "evil_",
        "a /b.txt": "a_/b.txt",
        "evil": None,
    },
    "characters": {
        "what?*.txt": "what__.txt",
        '<q>|"q".txt': "_q___q_.txt",
        "tab\there.txt": "tab_here.txt",
    },
}

# The .brv format itself refuses ":", backslashes and trailing dots or spaces.
NATIVE_NAMES = {
    "AUX": "_AUX",
    "AUX/x.txt": "_AUX/x.txt",
    "nul.txt": "_nul.txt",
    "com\u00b2": "_com\u00b2",
    "what?*.txt": "what__.txt",
    '<q>|"q".txt': "_q___q_.txt",
    "bell\x07.txt": "bell_.txt",
    "plain.txt": None,
}


def with_folders(files):
    """`files` (path -> bytes) with every folder above them (path -> None)."""
    found = dict(files)
    for path in files:
        parts = path.split("/")
        for depth in range(1, len(parts)):
            found.setdefault("/".join(parts[:depth]), None)
    return found


class WindowsNamesTest(ExtractAssertions, TempDirTest):

    def on_disk(self, names, folders=()):
        """What extraction leaves for `names`, each file holding its stored
        name, and the warnings it prints."""
        files, warnings = {}, ""
        for name, renamed in names.items():
            if name in folders:
                continue
            files[renamed if WINDOWS and renamed else name] = name.encode()
        for name, renamed in names.items():
            if WINDOWS and renamed:
                warnings += f"Warning: Renamed entry for Windows: {shown(name)} -> {renamed}\n"
        return with_folders(files), warnings

    def assert_extracted(self, proc, expected, warnings):
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("verified successfully", proc.stdout)
        self.assertEqual(proc.stderr, warnings)
        self.assertEqual(tree(self.tmp / "out"), expected)
        shutil.rmtree(self.tmp / "out")

    def test_zip_names_windows_cannot_hold(self):
        for group, names in ZIP_NAMES.items():
            with self.subTest(group):
                archive = zip_archive(self.tmp / f"{group}.zip",
                                      [(name, name.encode()) for name in names])
                expected, warnings = self.on_disk(names)
                self.assert_extracted(extract(archive, self.tmp / "out"), expected, warnings)

    def test_native_names_windows_cannot_hold(self):
        archive = native_archive(
            self.tmp / "names.brv",
            [(name, None if name == "AUX" else name.encode()) for name in NATIVE_NAMES])
        expected, warnings = self.on_disk(NATIVE_NAMES, folders={"AUX"})
        self.assert_extracted(extract(archive, self.tmp / "out"), expected, warnings)

    def test_zip_entry_renamed_onto_another_is_overwritten_in_order(self):
        archive = zip_archive(self.tmp / "twice.zip", [
            ("x?.txt", b"first"), ("X_.txt", b"second"),
            ("CON", b"upper"), ("con", b"lower"),
        ])
        proc = extract(archive, self.tmp / "out")
        if WINDOWS:
            # Windows names ignore case: the later entry's bytes stay, under
            # the name of the first.
            self.assert_extracted(proc, {"x_.txt": b"second", "_CON": b"lower"},
                                  "Warning: Renamed entry for Windows: x?.txt -> x_.txt\n"
                                  "Warning: Renamed entry for Windows: CON -> _CON\n"
                                  "Warning: Renamed entry for Windows: con -> _con\n")
        else:
            self.assert_extracted(proc, {"x?.txt": b"first", "X_.txt": b"second",
                                         "CON": b"upper", "con": b"lower"}, "")

    def test_native_entry_renamed_onto_another_is_a_duplicate(self):
        archive = native_archive(self.tmp / "twice.brv", [("a?", b"first"), ("A_", b"second")])
        proc = extract(archive, self.tmp / "out")
        if WINDOWS:
            self.assertEqual(proc.returncode, 1, proc.stderr)
            self.assertEqual(proc.stderr.splitlines()[0],
                             "Warning: Renamed entry for Windows: a? -> a_")
            self.assertTrue(proc.stderr.splitlines()[1].endswith(
                "Extraction failed: Invalid or duplicate file entry"), proc.stderr)
            self.assertEqual(len(proc.stderr.splitlines()), 2, proc.stderr)
            # Refused before anything is written, as any duplicate is.
            self.assertFalse((self.tmp / "out").exists())
        else:
            self.assert_extracted(proc, {"a?": b"first", "A_": b"second"}, "")


if __name__ == "__main__":
    main()
