"""`create` collection: the output archive is recognised however it is
reached, and trees deeper than the open-file limit or longer than the
system's path limit are collected."""

import json
import os
import subprocess

from extract_helpers import extract
from support import BRIVVANE, TempDirTest, blake3, main, run

OUTPUT_IS_INPUT = "Failed to create archive: Output archive cannot be an input"


def listing(archive):
    proc = run(["list", "--json", archive.name], cwd=archive.parent)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)["files"]


def snapshot(root):
    """Relative path -> bytes (file) or None (folder) for everything below
    `root`, walked without recursion so that deep trees do not exhaust the
    interpreter's stack."""
    found = {}
    pending = [root]
    while pending:
        folder = pending.pop()
        with os.scandir(folder) as items:
            for item in items:
                rel = os.path.relpath(item.path, root)
                if item.is_dir(follow_symlinks=False):
                    found[rel] = None
                    pending.append(item.path)
                else:
                    with open(item.path, "rb") as f:
                        found[rel] = f.read()
    return found


def make_chain(root, name, depth, files):
    """Creates `depth` nested folders `name` below `root`, by relative opens
    so the full path may exceed what the system takes in one call. `files`
    maps a level (0 = root) to (file name, content)."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for level in range(depth + 1):
            if level in files:
                file_name, content = files[level]
                out = os.open(file_name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=fd)
                os.write(out, content)
                os.close(out)
            if level == depth:
                break
            os.mkdir(name, dir_fd=fd)
            child = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = child
    finally:
        os.close(fd)


def read_chain(root):
    """For a tree with at most one folder per level, however deep: per level,
    the folder names and the files with their contents."""
    levels = []
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        while True:
            folders, files = [], {}
            with os.scandir(fd) as items:
                for item in items:
                    if item.is_dir(follow_symlinks=False):
                        folders.append(item.name)
                    else:
                        inner = os.open(item.name, os.O_RDONLY, dir_fd=fd)
                        with os.fdopen(inner, "rb") as f:
                            files[item.name] = f.read()
            levels.append((sorted(folders), files))
            if len(folders) != 1:
                return levels
            child = os.open(folders[0], os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = child
    finally:
        os.close(fd)


def remove_tree(root):
    """Removes `root` however deep it is: goes down and up one folder at a
    time by relative opens, holding two descriptors at most."""
    top = os.open(os.path.dirname(root), os.O_RDONLY | os.O_DIRECTORY)
    names = [os.path.basename(root)]
    fd = os.open(names[0], os.O_RDONLY | os.O_DIRECTORY, dir_fd=top)
    os.close(top)
    while names:
        sub = None
        with os.scandir(fd) as items:
            for item in items:
                if item.is_dir(follow_symlinks=False):
                    sub = item.name
                else:
                    os.unlink(item.name, dir_fd=fd)
        if sub is not None:
            child = os.open(sub, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = child
            names.append(sub)
            continue
        up = os.open("..", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        os.rmdir(names.pop(), dir_fd=up)
        fd = up
    os.close(fd)


class OutputReachedAnotherWay(TempDirTest):
    OLD = b"old archive content"

    def assert_refused(self, args, output, cwd=None):
        before = output.read_bytes() if output.is_file() else None
        proc = run(["create", *args], cwd=cwd or self.tmp)
        self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
        self.assertIn(OUTPUT_IS_INPUT, proc.stderr)
        if before is not None:
            self.assertEqual(output.read_bytes(), before)

    def test_output_in_an_input_folder_reached_through_a_link(self):
        self.write("real/d/a.txt", "a")
        self.write("real/d/sub/b.txt", "b")
        os.symlink("real", self.tmp / "via")
        out = self.tmp / "real" / "d" / "x.brv"

        # A new output: the archive holds the inputs only, never itself.
        proc = run(["create", "real/d/x.brv", "via/d"], cwd=self.tmp)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual([f["relative_path"] for f in listing(out)],
                         ["d", "d/sub", "d/a.txt", "d/sub/b.txt"])
        done = extract("real/d/x.brv", "back", cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(snapshot(self.tmp / "back"),
                         {"d": None, "d/sub": None, "d/a.txt": b"a", "d/sub/b.txt": b"b"})

        # Now the old archive is an input item under another name.
        os.link(out, self.tmp / "hard.brv")
        cases = [
            ("output inside the input through a link", ["real/d/x.brv", "via/d"], out),
            ("output through the link, input by its real path", ["via/d/x.brv", "real/d"], out),
            ("a hard link to an input file as the output", ["hard.brv", "real/d"], out),
        ]
        for name, args, output in cases:
            with self.subTest(name):
                self.assert_refused(args, output)

    def test_output_spelt_as_a_folder(self):
        self.write("docs/a.txt", "a")
        archive = self.write("docs/x.brv", self.OLD)
        for spelling in ["docs/x.brv/", "docs/x.brv/.", "docs/./x.brv//"]:
            with self.subTest(spelling):
                self.assert_refused([spelling, "docs"], archive)
        # Also when a folder stands where the output would be written.
        os.mkdir(self.tmp / "out.brv")
        self.write("out.brv/inner.txt", "i")
        self.assert_refused(["out.brv/", "."], self.tmp / "out.brv", cwd=self.tmp)


class DeepTrees(TempDirTest):
    def tearDown(self):
        # shutil.rmtree recurses once per level: remove deep trees first.
        for name in ("deep", "back", "long"):
            if (self.tmp / name).exists():
                remove_tree(str(self.tmp / name))
        super().tearDown()

    def run_limited(self, args, descriptors, env=None):
        """Runs brivvane with at most `descriptors` open files."""
        script = f'ulimit -n {descriptors} && exec "$0" "$@"'
        proc = subprocess.run(["sh", "-c", script, BRIVVANE, *map(str, args)], cwd=self.tmp,
                              env={**os.environ, **(env or {})}, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return proc

    def test_more_levels_than_open_files(self):
        os.mkdir(self.tmp / "deep")
        files = {level: (f"f{level}.txt", b"level %d" % level) for level in (0, 1, 550, 1099, 1100)}
        make_chain(str(self.tmp / "deep"), "d", 1100, files)
        self.run_limited(["create", "deep.brv", "deep"], 256)
        self.run_limited(["extract", "deep.brv", "-o", "back"], 256)
        self.assertEqual(snapshot(self.tmp / "back" / "deep"), snapshot(self.tmp / "deep"))

        # The benchmark counts the same tree and removes its folder after.
        os.mkdir(self.tmp / "temp")
        bench = self.run_limited(["benchmark", "deep"], 256, env={"TMPDIR": str(self.tmp / "temp")})
        self.assertIn("Files:         5\n", bench.stdout)
        self.assertEqual(os.listdir(self.tmp / "temp"), [])

    def test_more_files_than_open_files(self):
        # 2,000 files: the files held open while they are hashed and read
        # stay a few, however many the walk finds before any is taken.
        os.mkdir(self.tmp / "wide")
        for i in range(2000):
            (self.tmp / "wide" / f"f{i}").write_bytes(b"file %d" % i)
        self.run_limited(["create", "wide.brv", "wide"], 100)
        self.run_limited(["extract", "wide.brv", "-o", "back"], 100)
        self.assertEqual(snapshot(self.tmp / "back" / "wide"), snapshot(self.tmp / "wide"))

    def test_paths_longer_than_the_system_takes_at_once(self):
        # Created, listed and extracted back.
        # 1,500 levels of "abcd/": paths of more than 7,500 bytes, past the
        # 4,096 the system accepts in one call.
        content = b"MZ" + b"\xe8\x00\x00\x00\x00" * 64
        os.mkdir(self.tmp / "long")
        make_chain(str(self.tmp / "long"), "abcd", 1500, {1500: ("tool.exe", content)})
        proc = run(["create", "long.brv", "long"], cwd=self.tmp)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        files = listing(self.tmp / "long.brv")
        self.assertEqual(len(files), 1502)
        leaf = files[-1]
        self.assertEqual(leaf["relative_path"], "long/" + "abcd/" * 1500 + "tool.exe")
        self.assertGreater(len(leaf["relative_path"]), 7500)
        self.assertEqual(leaf["uncompressed_size"], len(content))
        self.assertTrue(leaf["filter_x86"])
        self.assertEqual(bytes(leaf["blake3_hash"]), blake3(content))
        done = extract("long.brv", "back", cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(read_chain(str(self.tmp / "back" / "long")), read_chain(str(self.tmp / "long")))


if __name__ == "__main__":
    main()
