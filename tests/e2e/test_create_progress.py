"""Progress output of `create` (JSON lines, the terminal bar) and the
low-memory engine mode as seen in the written payload."""

import os
import shutil
import unittest

from create_helpers import frame_header, progress_lines, regions, slow_text
from support import TempDirTest, run

MiB = 1024 * 1024
FINAL = 'BRIVVANE_PROGRESS:{"action":"compress","done":%d,"total":%d,"file":"","percent":100.0}'


class JsonProgress(TempDirTest):
    def test_hash_then_compress_then_final_line(self):
        self.write("in/big.bin", bytes(range(256)) * (3 * MiB // 256))
        self.write("in/small.txt", "small")
        self.write("in/empty", "")
        (self.tmp / "in" / "sub").mkdir()
        total = 3 * MiB + 5
        proc = run(["create", self.tmp / "a.brv", self.tmp / "in", "--json-progress"])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        lines = progress_lines(proc.stdout)
        self.assertEqual(lines[-1][0], FINAL % (total, total))
        actions = [obj["action"] for _, obj in lines]
        hashes = [obj for _, obj in lines if obj["action"] == "hash"]
        compresses = [obj for _, obj in lines[:-1] if obj["action"] == "compress"]
        self.assertEqual(actions, ["hash"] * len(hashes) + ["compress"] * (len(compresses) + 1))
        for phase in (hashes, compresses):
            self.assertTrue(phase)
            done = [obj["done"] for obj in phase]
            self.assertEqual(done, sorted(done))
            self.assertTrue(all(obj["total"] == total and obj["done"] > 0 for obj in phase))
            self.assertEqual(phase[-1]["done"], total)
            self.assertEqual(phase[-1]["percent"], 100.0)
            self.assertTrue(all(obj["file"] in ("in/big.bin", "in/small.txt") for obj in phase))
        self.assertEqual(hashes[0]["phase"], "scanning")
        self.assertNotIn("Archive created successfully!", proc.stderr)

    def test_folders_and_empty_files_write_only_the_final_line(self):
        self.write("in/empty", "")
        (self.tmp / "in" / "sub").mkdir()
        proc = run(["create", self.tmp / "a.brv", self.tmp / "in", "--json-progress"])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual([raw for raw, _ in progress_lines(proc.stdout)], [FINAL % (0, 0)])

    def test_no_lines_without_the_switch_and_none_on_failure(self):
        self.write("in/a.txt", "abc")
        proc = run(["create", self.tmp / "a.brv", self.tmp / "in"])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(progress_lines(proc.stdout), [])
        proc = run(["create", self.tmp / "b.brv", "/proc/self/stat", "--json-progress"])
        self.assertEqual(proc.returncode, 1)
        self.assertNotIn('"file":""', proc.stdout)


class ProgressFollowsTheCodec(TempDirTest):
    def test_ultra_lines_rise_while_the_codec_works(self):
        # One ultra job takes in the whole 24 MiB at once and compresses it
        # for seconds; the lines follow what was compressed, not what was
        # handed over, so they climb through the phase instead of starting
        # at the total.
        self.write("in/a.txt", slow_text(24 * MiB))
        proc = run(["create", self.tmp / "a.brv", self.tmp / "in", "--ultra", "--json-progress"])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        running = [obj["done"] for _, obj in progress_lines(proc.stdout)
                   if obj["action"] == "compress" and obj["file"]]
        self.assertEqual(running, sorted(set(running)))
        self.assertEqual(running[-1], 24 * MiB)
        self.assertGreaterEqual(len(running), 4, running)
        self.assertLess(running[0], 12 * MiB, running)


class TerminalBar(TempDirTest):
    def test_bar_finishes_with_success_message(self):
        self.write("in/a.txt", "abc" * 1000)
        proc = run(["create", self.tmp / "a.brv", self.tmp / "in"], env={"BRIVVANE_ASSUME_TERMINAL": "1"})
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("Archive created successfully!", proc.stderr)
        proc = run(["create", self.tmp / "b.brv", self.tmp / "in", "--json-progress"],
                   env={"BRIVVANE_ASSUME_TERMINAL": "1"})
        self.assertNotIn("Archive created successfully!", proc.stderr)

    @unittest.skipUnless(shutil.which("script"), "script (util-linux) not installed")
    def test_bar_under_a_real_terminal(self):
        import shlex
        import subprocess
        from support import BRIVVANE
        self.write("in/a.txt", "abc" * 1000)
        command = " ".join(shlex.quote(str(a)) for a in (BRIVVANE, "create", self.tmp / "a.brv", self.tmp / "in"))
        env = {k: v for k, v in os.environ.items() if k not in ("BRIVVANE_ASSUME_TERMINAL", "BRIVANE_LOW_MEMORY")}
        proc = subprocess.run(["script", "-qec", command, "/dev/null"], capture_output=True, env=env,
                              stdin=subprocess.DEVNULL, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertIn(b"Archive created successfully!", proc.stdout)


class LowMemoryMode(TempDirTest):
    """Normal mode at the default method writes no checksum; low-memory mode
    always does, with a 4 MiB window, which a 6 MiB payload makes visible."""

    def payload_header(self, extra_args=(), env=None):
        self.write("in/data.bin", bytes(range(251)) * (6 * MiB // 251))
        out = self.tmp / "a.brv"
        proc = run(["create", out, self.tmp / "in", *extra_args], env=env)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        _, _, payload = regions(out.read_bytes())
        return frame_header(payload)

    def test_modes(self):
        normal = self.payload_header(env={"BRIVANE_LOW_MEMORY": None})
        self.assertFalse(normal["checksum"])
        self.assertEqual(normal["content_size"], 6 * MiB // 251 * 251)
        for name, args, env in [
            ("switch", ["--low-memory"], None),
            ("variable 0", [], {"BRIVANE_LOW_MEMORY": "0"}),
            ("empty variable", [], {"BRIVANE_LOW_MEMORY": ""}),
        ]:
            with self.subTest(name):
                low = self.payload_header(args, env)
                self.assertTrue(low["checksum"])
                self.assertEqual(low["window"], 4 * MiB)


if __name__ == "__main__":
    unittest.main(verbosity=2)
