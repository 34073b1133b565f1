#!/usr/bin/env python3
"""Writes the seed corpus of the mutation harness into OUTDIR: native
archives made by `brivvane create` from small varied trees (with files that
get the x86 filter), native archives built by hand, ZIP archives from
python3's zipfile, zip and 7zz, and the peer ZIP samples.

    python3 fuzz/make_seeds.py BRIVVANE OUTDIR [TESTDATA]
"""

import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import support  # noqa: E402  (the byte-by-byte native archive builder)
from support import Entry, Toc, archive_bytes, blake3, encode_toc, file_entry, zstd_compress  # noqa: E402


def x86_like(rng, size):
    """Bytes with many E8/E9 call opcodes, like machine code."""
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.2:
            out += bytes([rng.choice((0xE8, 0xE9))]) + struct.pack("<i", rng.randint(-4096, 4096))
        else:
            out += bytes([rng.randrange(256)])
    return bytes(out[:size])


def x86_encode(data):
    """The E8/E9 transform that creation applies to flagged files."""
    out = bytearray(data)
    i = 0
    while i + 5 <= len(out):
        if out[i] & 0xFE == 0xE8:
            value = (struct.unpack_from("<I", out, i + 1)[0] + i + 5) & 0xFFFFFFFF
            struct.pack_into("<I", out, i + 1, value)
            i += 5
        else:
            i += 1
    return bytes(out)


def write(root, rel, data):
    path = root / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def make_trees(base, rng):
    """Small input trees, each a list of inputs to `create`."""
    trees = {}
    docs = base / "docs"
    write(docs, "a.txt", b"hello world\n" * 20)
    write(docs, "empty.txt", b"")
    write(docs, "sub/deep/x.bin", bytes(rng.randrange(256) for _ in range(3000)))
    write(docs, "ünï/名前.txt", "unicode ✓\n".encode())
    (docs / "emptydir").mkdir()
    trees["docs"] = [docs]

    bins = base / "bins"
    write(bins, "prog.exe", x86_like(rng, 8192))
    write(bins, "lib.so", x86_like(rng, 2000))
    write(bins, "tiny.dll", b"\xe8\x00\x00\x00")
    write(bins, "five.sys", b"\xe8\x00\x00\x00\x00")
    write(bins, "plain.txt", b"not code")
    write(bins, "zero.dylib", b"")
    trees["bins"] = [bins]

    single = base / "single.txt"
    single.write_bytes(b"one file\n")
    trees["single"] = [single]

    folders = base / "folders"
    for rel in ("a", "a/b", "c/d/e"):
        (folders / rel).mkdir(parents=True)
    trees["folders"] = [folders]

    many = base / "many"
    for i in range(40):
        write(many, f"f{i:02}.{('txt', 'exe', 'log', 'c')[i % 4]}", bytes([i]) * (i * 7))
    trees["many"] = [many]

    big = base / "big"
    write(big, "log.txt", b"".join(b"line %d of the log\n" % i for i in range(12000)))
    write(big, "tool.exe", x86_like(rng, 150_000))
    trees["big"] = [big]

    trees["mixed"] = [docs, bins, single]
    return trees


def native_seeds(brivvane, out, work, rng):
    trees = make_trees(work / "trees", rng)
    modes = {"": [], "fast": ["--fast"], "ultra": ["--ultra"], "low": ["--low-memory"],
             "creator": ["--creator", "seed ✓"]}
    for name, inputs in trees.items():
        for mode, flags in modes.items():
            if mode not in ("", "fast") and name not in ("docs", "bins"):
                continue
            target = out / f"native-{name}{'-' + mode if mode else ''}.brv"
            subprocess.run([brivvane, "create", str(target), *map(str, inputs), *flags],
                           check=True, capture_output=True, cwd=work)


def hand_made_seeds(out):
    content = b"\xe8\x10\x00\x00\x00hello"
    entries = [Entry("d", is_dir=True), file_entry("d/f.txt", b"abc"),
               file_entry("orphan/x.bin", content)]
    payload = b"abc" + content
    toc = Toc(entries)
    (out / "hand-v1.brv").write_bytes(
        archive_bytes(Toc(entries, version=1), zstd_compress(payload), magic=b"BRV1"))
    encoding = encode_toc(toc)
    two_frames = zstd_compress(encoding[:40], 9) + zstd_compress(encoding[40:], 9)
    (out / "hand-two-metadata-frames.brv").write_bytes(
        archive_bytes(toc, zstd_compress(payload), metadata=two_frames))
    (out / "hand-two-payload-frames.brv").write_bytes(
        archive_bytes(toc, zstd_compress(payload[:2]) + zstd_compress(payload[2:], checksum=True)))
    (out / "hand-no-comment.brv").write_bytes(
        archive_bytes(Toc(entries, comment=None), zstd_compress(payload)))
    (out / "hand-empty-list.brv").write_bytes(archive_bytes(Toc([])))
    filtered = [Entry("x.exe", len(content), blake3(content), filter_x86=True)]
    (out / "hand-filtered.brv").write_bytes(
        archive_bytes(Toc(filtered), zstd_compress(x86_encode(content))))


def zipfile_seeds(out):
    methods = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED,
               "bzip2": zipfile.ZIP_BZIP2, "lzma": zipfile.ZIP_LZMA}
    for name, method in methods.items():
        with zipfile.ZipFile(out / f"zip-py-{name}.zip", "w", method) as z:
            z.writestr("dir/", b"")
            z.writestr("dir/a.txt", b"alpha " * 50)
            z.writestr("b.bin", bytes(range(256)) * 4)
            z.writestr("empty", b"")
    with zipfile.ZipFile(out / "zip-py-names.zip", "w", zipfile.ZIP_DEFLATED) as z:
        for name in ("ok.txt", "a/../b.txt", "dir\\x.txt", "../evil.txt", "/abs.txt",
                     "C:/x.txt", "ünï/名前.txt", "back\\", "./dot.txt"):
            z.writestr(zipfile.ZipInfo(name), name.encode())
    with zipfile.ZipFile(out / "zip-py-zip64.zip", "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("big.txt", "w", force_zip64=True) as f:
            f.write(b"zip64 " * 100)
        z.comment = b"an archive comment"
    # A ZIP64 end record and its locator in front of the classic end record.
    data = (out / "zip-py-names.zip").read_bytes()
    eocd = data.rfind(b"PK\x05\x06")
    count, size, offset = struct.unpack_from("<HII", data, eocd + 10)
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, size, offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, eocd, 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    (out / "zip-py-end64.zip").write_bytes(data[:eocd] + record + locator + end)


def tool_seeds(out, work):
    tree = work / "trees" / "docs"
    runs = {
        "zip-info-r.zip": ["zip", "-q", "-r"],
        "zip-info-stored.zip": ["zip", "-q", "-r", "-0"],
        "zip-info-encrypted.zip": ["zip", "-q", "-r", "-P", "pw"],
        "zip-7z-deflate.zip": ["7zz", "a", "-tzip", "-bd"],
        "zip-7z-deflate64.zip": ["7zz", "a", "-tzip", "-bd", "-mm=Deflate64"],
        "zip-7z-bzip2.zip": ["7zz", "a", "-tzip", "-bd", "-mm=BZip2"],
        "zip-7z-aes.zip": ["7zz", "a", "-tzip", "-bd", "-mem=AES256", "-ppw"],
    }
    for name, command in runs.items():
        if shutil.which(command[0]) is None:
            print(f"skipped {name}: {command[0]} not found", file=sys.stderr)
            continue
        subprocess.run([*command, str(out / name), "docs"], check=True, capture_output=True,
                       cwd=tree.parent)


def peer_seeds(out, testdata):
    peer = Path(testdata) / "peer" / "zip"
    if not peer.is_dir():
        print(f"skipped peer samples: {peer} not found", file=sys.stderr)
        return
    for sample in sorted(peer.iterdir()):
        if sample.is_file() and sample.name != "MANIFEST.md":
            shutil.copyfile(sample, out / f"peer-{sample.name}")


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    brivvane = str(Path(sys.argv[1]).resolve())
    out = Path(sys.argv[2]).resolve()
    testdata = sys.argv[3] if len(sys.argv) == 4 else Path(__file__).resolve().parents[2] / "shared" / "testdata"
    out.mkdir(parents=True, exist_ok=True)
    rng = random.Random(7)
    with tempfile.TemporaryDirectory(prefix="brv_seeds_") as tmp:
        work = Path(tmp)
        native_seeds(brivvane, out, work, rng)
        hand_made_seeds(out)
        zipfile_seeds(out)
        tool_seeds(out, work)
        peer_seeds(out, testdata)
    print(f"{len(list(out.iterdir()))} seeds in {out}")


if __name__ == "__main__":
    main()
