#!/usr/bin/env python3
"""Memory of extracting a crafted archive that declares one large file
under the x86 filter (the program itself flags only files up to 16 MiB).

The file is --mib MiB of zeros with an E8 opcode every KiB; the archive is
a few hundred KiB. Each program given extracts it (into --workdir, which
needs room for the file) and its peak resident memory is read from GNU
time: it should stay flat, whatever the declared size.

  python3 bench/filtered_memory_bench.py [--brivvane build/brivvane ...] [--mib 1024]
"""

import argparse
import os
import shutil
import struct
import subprocess
import tempfile
import threading
import time
from pathlib import Path

KIB = 1024


def chunks(size, encoded):
    """The file in pieces of 1 MiB: zeros, with E8 + operand two bytes
    before every KiB boundary (the operand encoded when `encoded`)."""
    block = 1 << 20
    for start in range(0, size, block):
        piece = bytearray(min(block, size - start))
        for off in range(1022, len(piece) - 4, KIB):
            pos = start + off
            operand = (pos * 2654435761) & 0xFFFFFFFF
            if encoded:
                operand = (operand + pos + 5) & 0xFFFFFFFF
            piece[off] = 0xE8
            struct.pack_into("<I", piece, off + 1, operand)
        yield bytes(piece)


def pipe_through(command, size, encoded):
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out = []

    reader = threading.Thread(target=lambda: out.append(proc.stdout.read()))
    reader.start()
    for piece in chunks(size, encoded):
        proc.stdin.write(piece)
    proc.stdin.close()
    reader.join()
    proc.wait()
    return out[0]


def text(data):
    return struct.pack("<Q", len(data)) + data


def build(path, size):
    digest = bytes.fromhex(pipe_through(["b3sum", "--no-names"], size, False).decode().split()[0])
    payload = pipe_through(["zstd", "-q", "-c", "-19"], size, True)
    toc = struct.pack("<HIB", 2, 1, 1) + struct.pack("<Q", 1)
    toc += text(b"big.exe") + struct.pack("<Q", size) + digest + struct.pack("<BBQ", 0, 1, 0)
    toc += struct.pack("<Q", size) + b"\x00"
    metadata = subprocess.run(["zstd", "-q", "-c", "-9"], input=toc, capture_output=True,
                              check=True).stdout
    path.write_bytes(b"BRV2" + struct.pack("<Q", len(metadata)) + metadata + payload)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--brivvane", action="append")
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--workdir", default=None)
    args = parser.parse_args()
    programs = args.brivvane or [str(Path(__file__).resolve().parents[1] / "build" / "brivvane")]
    work = Path(args.workdir or tempfile.mkdtemp(prefix="brv_filtered_bench_"))
    work.mkdir(parents=True, exist_ok=True)
    try:
        archive = work / "big.brv"
        build(archive, args.mib << 20)
        print(f"# one filtered file of {args.mib} MiB, archive {archive.stat().st_size / KIB:.0f} KiB")
        print(f"{'program':<40} {'seconds':>8} {'RSS MiB':>8}  outcome")
        for program in programs:
            dest = work / "out"
            shutil.rmtree(dest, ignore_errors=True)
            report = work / "rss"
            start = time.perf_counter()
            proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report), program, "extract",
                                   str(archive), "-o", str(dest)], capture_output=True, text=True)
            seconds = time.perf_counter() - start
            rss = int(report.read_text().split()[-1])
            outcome = "ok" if proc.returncode == 0 else proc.stderr.strip().splitlines()[-1]
            print(f"{program:<40} {seconds:>8.2f} {rss / 1024:>8.1f}  {outcome}", flush=True)
            shutil.rmtree(dest, ignore_errors=True)
    finally:
        if not args.workdir:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
