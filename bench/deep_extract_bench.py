#!/usr/bin/env python3
"""Extraction cost on a hostile archive of deep paths.

Builds a native archive of `--entries` empty files `--depth` folders deep
(one-letter folder names, so that the table of contents stays under the
64 MiB limit: 32,513 entries of 1,000 levels fill it, and the archive is
about 64 KB), then times `brivvane extract` of it with each program given
(best of --runs) and reads the peak resident memory from GNU time.

Layouts: `bottom` puts every file in the deepest folder; `spread` puts file
i at a pseudo-random depth between half the depth and the full depth, in
an order that jumps up and down the tree.

  python3 bench/deep_extract_bench.py [--brivvane build/brivvane ...] \\
      [--entries 32513] [--depth 1000] [--layout bottom|spread]
"""

import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

METADATA_LIMIT = 64 * 1024 * 1024
EMPTY_BLAKE3 = bytes.fromhex("af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262")


def text(data):
    return struct.pack("<Q", len(data)) + data


def paths(entries, depth, layout):
    rng = random.Random(depth * 1_000_003 + entries)
    chain = ["d"] * depth
    for i in range(entries):
        level = depth if layout == "bottom" else rng.randint(depth // 2, depth)
        yield "/".join(chain[:level] + [f"f{i}"])


def toc(entries, depth, layout):
    out = bytearray(struct.pack("<HIB", 2, 1, 1) + struct.pack("<Q", entries))
    for path in paths(entries, depth, layout):
        out += text(path.encode()) + struct.pack("<Q", 0) + EMPTY_BLAKE3
        out += struct.pack("<BBQ", 0, 0, 0)
    out += struct.pack("<Q", 0) + b"\x00"
    return bytes(out)


def build(path, entries, depth, layout):
    encoded = toc(entries, depth, layout)
    if len(encoded) > METADATA_LIMIT:
        sys.exit(f"table of contents of {len(encoded):,} bytes exceeds the 64 MiB limit;"
                 " use fewer entries or a smaller depth")
    metadata = subprocess.run(["zstd", "-q", "-c", "-19"], input=encoded,
                              capture_output=True, check=True).stdout
    payload = subprocess.run(["zstd", "-q", "-c"], input=b"", capture_output=True, check=True).stdout
    path.write_bytes(b"BRV2" + struct.pack("<Q", len(metadata)) + metadata + payload)
    return len(encoded)


def extract(program, archive, dest):
    subprocess.run(["rm", "-rf", "--", str(dest)], check=True)
    report = tempfile.NamedTemporaryFile(prefix="brv_rss_", delete=False)
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, program, "extract",
                           str(archive), "-o", str(dest)], capture_output=True, text=True)
    seconds = time.perf_counter() - start
    rss = int(Path(report.name).read_text().split()[-1])
    os.unlink(report.name)
    outcome = "ok" if proc.returncode == 0 else proc.stderr.strip().splitlines()[-1]
    return seconds, rss, outcome


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--brivvane", action="append",
                        help="program to time (repeatable; default build/brivvane)")
    parser.add_argument("--entries", type=int, default=32513)
    parser.add_argument("--depth", type=int, default=1000)
    parser.add_argument("--layout", choices=("bottom", "spread"), default="bottom")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--workdir", default=None)
    args = parser.parse_args()
    programs = args.brivvane or [str(Path(__file__).resolve().parents[1] / "build" / "brivvane")]

    work = Path(args.workdir or tempfile.mkdtemp(prefix="brv_deep_bench_"))
    work.mkdir(parents=True, exist_ok=True)
    try:
        archive = work / "deep.brv"
        toc_size = build(archive, args.entries, args.depth, args.layout)
        print(f"# {args.entries:,} empty files {args.depth} folders deep ({args.layout}),"
              f" table of contents {toc_size / 2**20:.1f} MiB, archive {archive.stat().st_size / 1024:.0f} KiB,"
              f" {os.cpu_count()} CPUs; best of {args.runs}")
        print(f"{'program':<40} {'seconds':>8} {'µs/entry':>9} {'RSS MiB':>8}  outcome")
        for program in programs:
            results = [extract(program, archive, work / "out") for _ in range(args.runs)]
            seconds = min(r[0] for r in results)
            rss = max(r[1] for r in results)
            print(f"{program:<40} {seconds:>8.2f} {seconds / args.entries * 1e6:>9.1f}"
                  f" {rss / 1024:>8.1f}  {results[-1][2]}", flush=True)
    finally:
        subprocess.run(["rm", "-rf", "--", str(work / "out")], check=False)
        if not args.workdir:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
