"""Extraction onto a full disk: a small tmpfs mounted by the test (skipped
where mounting is not permitted) ends every kind of write with one error
line carrying the system's reason, and leaves no partial file behind, nor
any file after the one that met the full disk, natively and from a ZIP."""

import os
import random
import subprocess
import zipfile

from extract_helpers import ExtractAssertions, extract, tree
from support import TempDirTest, archive_bytes, file_entry, main, os_error, Toc, zstd_compress
from test_extract_native import encoded_x86, sparse_x86, x86_like

FULL = os_error("No space left on device (os error 28)", "Disk full. (os error 112)")


class FullDiskTest(ExtractAssertions, TempDirTest):

    def setUp(self):
        super().setUp()
        self.disk = self.tmp / "disk"
        self.disk.mkdir()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(self.disk)],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("mounting a tmpfs is not permitted here: " +
                          mounted.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", str(self.disk)], check=False)

    def archive(self, name, entries, payload):
        path = self.tmp / name
        path.write_bytes(archive_bytes(Toc(entries), zstd_compress(payload)))
        return path

    def test_every_kind_of_write_reports_the_full_disk(self):
        rnd = os.urandom(3 << 20)
        code = x86_like(2 << 20, 4)
        big_plain, big_encoded = sparse_x86(20 << 20)
        small = [(f"many/f{i}", os.urandom(50_000)) for i in range(40)]
        cases = [
            ("streamed file", [file_entry("rnd.bin", rnd)], rnd, None),
            ("filtered file held whole", [file_entry("tool.exe", code, filter_x86=True)],
             encoded_x86(code), None),
            ("filtered file decoded as it streams",
             [file_entry("big.exe", big_plain, filter_x86=True)], big_encoded, {}),
            ("many small files", [file_entry(rel, data) for rel, data in small],
             b"".join(data for _, data in small), None),
        ]
        for name, entries, payload, left in cases:
            with self.subTest(name):
                dest = self.disk / "out"
                proc = extract(self.archive(name.replace(" ", "_") + ".brv", entries, payload), dest)
                found = tree(dest)
                stat = os.statvfs(self.disk)
                room_left = stat.f_bavail * stat.f_frsize
                subprocess.run(["rm", "-rf", "--", str(dest)], check=True)
                self.assert_failed(proc, FULL)
                if left is not None:
                    self.assertEqual(found, left)
                if name == "many small files":
                    self.assert_written_in_order(found, small)
                    # The disk is full: files written ahead of their turn
                    # took no room from the one written in its turn.
                    self.assertLess(room_left, 50_000)

    def test_zip_files_decoded_ahead_take_no_room_from_earlier_ones(self):
        # Files too large to hold are decoded ahead of their turn into the
        # destination. Here they fill the disk while the first entry (in
        # bzip2, which is decoded in its turn) takes long: the files of the
        # entries before them are written all the same, as one thread taking
        # the entries in order would write them.
        subprocess.run(["mount", "-o", "remount,size=14m", str(self.disk)], check=True)
        rng = random.Random(7)
        first = ("first.bin", bytes(rng.choice(b"ab") for _ in range(5 << 20)))
        small = [(f"small/s{i:03d}.txt", rng.randbytes(10_000)) for i in range(150)]
        large = [(f"large/l{i}.bin", rng.randbytes(4_200_000)) for i in range(3)]
        files = [first] + small + large
        archive = self.tmp / "z.zip"
        with zipfile.ZipFile(archive, "w") as z:
            for rel, data in files:
                info = zipfile.ZipInfo(rel, (2001, 1, 1, 0, 0, 0))
                info.compress_type = zipfile.ZIP_BZIP2 if rel == first[0] else zipfile.ZIP_STORED
                z.writestr(info, data)
        dest = self.disk / "out"
        proc = extract(archive, dest)
        found = {rel: data for rel, data in tree(dest).items() if data is not None}
        # The file that met the full disk is the last one there.
        self.assert_failed(proc, FULL + " while extracting: " + files[len(found) - 1][0])
        self.assertFalse([rel for rel in found if ".brivvane-partial-" in rel])
        self.assert_written_in_order(found, files)
        self.assertEqual(files[len(found) - 1][0], large[1][0])

    def assert_written_in_order(self, found, files):
        """What a single thread writing the files in order leaves on a full
        disk: the files before the one that failed whole, that one cut
        short, none after it (files written ahead of their turn are gone)."""
        written = [rel for rel, _ in files if rel in found]
        self.assertTrue(written, found.keys())
        self.assertEqual(written, [rel for rel, _ in files[:len(written)]])
        self.assertLess(len(written), len(files))
        for rel, data in files[:len(written) - 1]:
            self.assertEqual(found[rel], data, rel)
        last, data = files[len(written) - 1]
        self.assertEqual(found[last], data[:len(found[last])], last)


class OtherVolumeTest(ExtractAssertions, TempDirTest):
    """A folder of the destination that is another volume (a tmpfs mounted
    there): a file decoded ahead in the destination cannot be renamed into
    it, and is written there in its turn instead."""

    def test_zip_file_decoded_ahead_for_another_volume(self):
        dest = self.tmp / "out"
        (dest / "vol").mkdir(parents=True)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=32m", "tmpfs",
                                  str(dest / "vol")], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("mounting a tmpfs is not permitted here")
        self.addCleanup(subprocess.run, ["umount", "-l", str(dest / "vol")], check=False)
        big = random.Random(9).randbytes(6 << 20)
        files = [("vol/big.bin", big), ("here.bin", big)]
        archive = self.tmp / "z.zip"
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            for rel, data in files:
                z.writestr(zipfile.ZipInfo(rel, (2001, 1, 1, 0, 0, 0)), data)
        proc = extract(archive, dest)
        self.assert_ok(proc)
        self.assertEqual(tree(dest), {"vol": None, "vol/big.bin": big, "here.bin": big})

if __name__ == "__main__":
    main()
