"""The Windows build under Wine: the same archives and listings as the Linux
build, byte for byte; archives of either build extracted by the other; the
ZIP samples extracted with the same outcomes; and what only Windows has:
backslash inputs, UTF-16 arguments, output bytes through a pipe and the
quoting of the RAR tool's arguments."""

import json
import os
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

from extract_helpers import ExtractAssertions, extract, shown, tree  # noqa: E402
from support import (BIN, BRIVVANE, EXE, TESTDATA, WINDOWS, TempDirTest, _STYLE_VARS,  # noqa: E402
                     main, run)

LINUX = os.environ.get("BRIVVANE_LINUX")
RAR4 = b"Rar!\x1a\x07\x00"


def run_linux(args, cwd=None):
    """The Linux build, run as `run` runs the Windows one."""
    env = {k: v for k, v in os.environ.items() if k not in _STYLE_VARS}
    proc = subprocess.run([LINUX, *map(str, args)], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=300)
    return proc


def run_bytes(args, cwd=None):
    """The Windows build with its output as bytes."""
    proc = run(args, cwd=cwd)
    proc.stdout = proc.stdout.encode("utf-8", errors="surrogateescape")
    proc.stderr = proc.stderr.encode("utf-8", errors="surrogateescape")
    return proc


def make_tree(root):
    """A small tree of every kind of entry, with fixed modification times."""
    files = {
        "docs/readme.txt": b"read me\n" * 50,
        "docs/Notes.MD": b"# notes\n",
        "docs/empty.txt": b"",
        "bin/tool.exe": b"MZ" + bytes(range(256)) * 40 + b"\xe8\x10\x20\x30\x40" * 300,
        "bin/setup.dat": b"MZ\x90\x00" + b"\xe9\x00\x01\x00\x00" * 500,
        "data/big.bin": bytes((i * 7919 >> 3) & 0xFF for i in range(3_000_000)),
        "data/ü ñ 日本.txt": "non-ASCII name\n".encode(),
        "src/sub/deeper/x.c": b"int main(void) { return 0; }\n",
        "photos.2020/a.jpg": b"\xff\xd8\xff" + b"jpg" * 100,
    }
    for rel, content in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
    (root / "hollow").mkdir()
    stamp = 1_600_000_000
    # Deepest first, so that setting a folder's time comes after its
    # contents changed it.
    for path in sorted(root.rglob("*"), key=lambda p: len(p.parts), reverse=True):
        stamp += 37
        os.utime(path, (stamp, stamp))
    os.utime(root, (stamp + 1, stamp + 1))
    return files


@unittest.skipUnless(WINDOWS and LINUX, "the Windows build under Wine with the Linux build beside it")
class SameAsLinuxTest(ExtractAssertions, TempDirTest):

    def setUp(self):
        super().setUp()
        make_tree(self.tmp / "src")

    def test_create_writes_the_same_bytes(self):
        for switches in ([], ["--fast"], ["--low-memory"]):
            with self.subTest(switches=switches):
                linux = run_linux(["create", "linux.brv", "src", *switches], cwd=self.tmp)
                self.assertEqual(linux.returncode, 0, linux.stderr)
                windows = run(["create", "windows.brv", "src", *switches], cwd=self.tmp)
                self.assertEqual(windows.returncode, 0, windows.stderr)
                self.assertEqual((self.tmp / "windows.brv").read_bytes(),
                                 (self.tmp / "linux.brv").read_bytes())

    def test_listings_are_the_same_bytes(self):
        run_linux(["create", "l.brv", "src"], cwd=self.tmp)
        run(["create", "w.brv", "src", "--fast"], cwd=self.tmp)
        for archive in ("l.brv", "w.brv"):
            for switches in ([], ["--json"]):
                with self.subTest(archive=archive, switches=switches):
                    linux = run_linux(["list", archive, *switches], cwd=self.tmp)
                    windows = run_bytes(["list", archive, *switches], cwd=self.tmp)
                    self.assertEqual(linux.returncode, 0, linux.stderr)
                    self.assertEqual((windows.returncode, windows.stdout, windows.stderr),
                                     (0, linux.stdout, b""))

    def test_archives_of_either_build_extract_with_the_other(self):
        expected = tree(self.tmp / "src")
        run_linux(["create", "l.brv", "src"], cwd=self.tmp)
        run(["create", "w.brv", "src"], cwd=self.tmp)
        self.assert_ok(extract(self.tmp / "l.brv", self.tmp / "by_windows"))
        self.assertEqual(tree(self.tmp / "by_windows" / "src"), expected)
        linux = run_linux(["extract", self.tmp / "w.brv", "-o", self.tmp / "by_linux"])
        self.assertEqual(linux.returncode, 0, linux.stderr)
        self.assertIn(b"verified successfully", linux.stdout)
        self.assertEqual(tree(self.tmp / "by_linux" / "src"), expected)

    # Samples with names that Windows cannot hold (" * : < > ? | and control
    # characters): the paths they get on Windows, each file with a warning.
    # The first two names meet as one.
    WINDOWS_RENAMES = {
        "libzip-test-cp437.zip": {
            "".join(map(chr, range(1, 17))): "_" * 16,
            "".join(map(chr, range(17, 32))) + " ": "_" * 16,
            '!"#$%&\'()*+,-./0': "!_#$%&'()_+,-_/0",
            "123456789:;<=>?@": "123456789_;_=__@",
            "qrstuvwxyz{|}~\u2302\u00c7": "qrstuvwxyz{_}~\u2302\u00c7",
        },
    }
    # Other paths that differ: the folder above a renamed file, which has no
    # entry of its own, and a name that Windows takes for an earlier one,
    # since its names ignore case.
    WINDOWS_PATHS = {'!"#$%&\'()*+,-.': "!_#$%&'()_+,-_", "abcdefghijklmnop": "ABCDEFGHIJKLMNOP"}

    @unittest.skipUnless((TESTDATA / "peer" / "zip").is_dir(), "no ZIP samples")
    def test_zip_samples_extract_as_on_linux(self):
        samples = sorted(p for p in (TESTDATA / "peer" / "zip").iterdir()
                         if p.is_file() and p.name != "MANIFEST.md")
        self.assertTrue(samples)
        for sample in samples:
            with self.subTest(sample.name):
                linux = run_linux(["extract", sample, "-o", self.tmp / "l" / sample.name])
                windows = run_bytes(["extract", sample, "-o", self.tmp / "w" / sample.name])
                expected = tree(self.tmp / "l" / sample.name)
                renames = self.WINDOWS_RENAMES.get(sample.name)
                if renames:
                    both = {**renames, **self.WINDOWS_PATHS}
                    expected = {both.get(path, path): content for path, content in expected.items()}
                    self.assertEqual(windows.returncode, 0, windows.stderr)
                    self.assertCountEqual(
                        windows.stderr.decode().splitlines(),
                        [f"Warning: Renamed entry for Windows: {shown(old)} -> {new}"
                         for old, new in renames.items()])
                    self.assertEqual(tree(self.tmp / "w" / sample.name), expected)
                    continue
                self.assertEqual(windows.returncode, linux.returncode, windows.stderr)
                self.assertEqual(tree(self.tmp / "w" / sample.name), expected)
                if b"(os error" not in linux.stderr:
                    # System errors carry each system's own text and code.
                    self.assertEqual(windows.stderr, linux.stderr)


@unittest.skipUnless(WINDOWS, "the Windows build under Wine")
class WindowsArgumentsTest(ExtractAssertions, TempDirTest):

    def listed(self, archive):
        proc = run(["list", archive, "--json"], cwd=self.tmp)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return [entry["relative_path"] for entry in json.loads(proc.stdout)["files"]]

    def test_backslash_separates_inputs_outputs_and_destinations(self):
        self.write("in/sub/a.txt", "a")
        self.write("in/b.txt", "b")
        (self.tmp / "out").mkdir()
        cases = [
            ("in\\sub", ["sub", "sub/a.txt"]),
            ("in\\sub\\", ["sub", "sub/a.txt"]),
            ("in\\", ["in", "in/sub", "in/b.txt", "in/sub/a.txt"]),
            (".\\in\\sub\\a.txt", ["a.txt"]),
        ]
        for given, paths in cases:
            with self.subTest(given):
                proc = run(["create", "out\\x.brv", given], cwd=self.tmp)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertCountEqual(self.listed("out/x.brv"), paths)
        proc = run(["extract", "out\\x.brv", "-o", "dest\\inner"], cwd=self.tmp)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(tree(self.tmp / "dest"), {"inner": None, "inner/a.txt": b"a"})

    def test_destination_past_the_classic_path_limit(self):
        # Wine's GetFinalPathNameByHandleW fails past MAX_PATH whatever the
        # buffer; the destination's final path must be found anyway.
        self.write("in/a.txt", "a")
        self.assertEqual(run(["create", "x.brv", "in"], cwd=self.tmp).returncode, 0)
        dest = "\\".join(["d" * 100] * 12)
        proc = run(["extract", "x.brv", "-o", dest], cwd=self.tmp)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual((self.tmp.joinpath(*dest.split("\\")) / "in" / "a.txt").read_bytes(), b"a")

    def test_non_ascii_arguments_reach_the_program_intact(self):
        names = {"Grüße/日本語.txt": b"1", "Ελληνικά/😀 smile.txt": b"2", "ascii.txt": b"3"}
        for rel, content in names.items():
            self.write(rel, content)
        proc = run(["create", "архив.brv", "Grüße", "Ελληνικά", "ascii.txt"], cwd=self.tmp)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("Creating archive: архив.brv\n", proc.stdout)
        self.assertCountEqual(self.listed("архив.brv"),
                              ["Grüße", "Ελληνικά", *names])
        proc = run(["extract", "архив.brv", "-o", "выход ✓"], cwd=self.tmp)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("  Destination: выход ✓\n", proc.stdout)
        self.assertEqual({k: v for k, v in tree(self.tmp / "выход ✓").items() if v is not None}, names)

    def test_output_through_a_pipe_is_utf8_with_line_feeds(self):
        self.write("in/ünï.txt", "x" * 1000)
        self.assertEqual(run_linux(["create", "a.brv", "in"], cwd=self.tmp).returncode, 0)
        for args in (["list", "a.brv"], ["list", "a.brv", "--json"],
                     ["extract", "a.brv", "-o", "out", "--json-progress"]):
            with self.subTest(args):
                proc = subprocess.run([BRIVVANE, *args], cwd=self.tmp, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertNotIn(b"\r", proc.stdout)
                text = proc.stdout.decode("utf-8")  # strict: fails on anything else
                self.assertIn("ünï.txt", text)
                self.assertTrue(text.endswith("\n"))
                if args[0] == "list":
                    self.assertEqual(proc.stdout, run_linux(args, cwd=self.tmp).stdout)
                else:
                    self.assertTrue(text.startswith("☀️ [Brivane] Extracting archive: a.brv\n"))

    def test_rar_tool_gets_every_argument_intact(self):
        bin_dir = self.tmp / "bin"
        bin_dir.mkdir()
        os.symlink(BIN / ("unrar" + EXE), bin_dir / ("unrar" + EXE))
        log = self.tmp / "runs.log"
        (self.tmp / "dest").mkdir()
        self.write("my archives/a b.rar", RAR4)
        self.write("архив 😀.rar", RAR4)
        cases = [
            # (archive argument, destination argument)
            ("my archives\\a b.rar", "dest\\out dir"),
            ("архив 😀.rar", "dest\\выход"),
            # Not a file at all: the extension sends it to the tool, quotes,
            # trailing backslash and all.
            ('say "hi" now.rar\\', "dest\\q"),
            ('no"space.rar', 'dest\\tail\\'),
        ]
        for archive, dest in cases:
            with self.subTest(archive):
                log.unlink(missing_ok=True)
                proc = run(["extract", archive, "-o", dest], cwd=self.tmp,
                           env={"PATH": str(bin_dir), "STUB_RAR_LOG": str(log)})
                self.assertEqual(proc.returncode, 0, proc.stderr)
                runs = [[part.decode() for part in record.split(b"\0")[:-1]]
                        for record in log.read_bytes().split(b"\x01")[:-1]]
                self.assertEqual(runs[-1][1:], ["x", "-y", archive, dest + "/"])


if __name__ == "__main__":
    main()
