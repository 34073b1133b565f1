#!/usr/bin/env python3
"""Extraction benchmark: native `brivvane extract` against
`zstd -dc archive.tar.zst | tar -x`, on generated trees of growing size.

For every size it builds one tree (compressible text, incompressible
random data and x86-like executables that take the E8/E9 filter), packs it
with `brivvane create` (default method and --ultra) and with tar + zstd at
the matching levels, then times each extraction (best of --runs) and reads
the peak resident memory of every process from wait4(). The page cache is
warm; nothing is flushed between runs.

  python3 bench/extract_bench.py --sizes 64,256,1024 [--brivvane build/brivvane]
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

MIB = 1024 * 1024
WORDS = ("archive stream frame window buffer table entry folder digest filter "
         "payload header method solid level codec extract create verify").split()


def text_block(rng, size):
    out, n = [], 0
    while n < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14))) + f" {rng.random():.6f}\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def x86_block(rng, size):
    ops = (0xE8, 0xE9, 0x48, 0x89, 0x8B, 0x00, 0xFF, 0xC3, 0x55, 0x5D)
    return bytes(rng.choices(ops, k=size))


def make_tree(root, total):
    """About `total` bytes: 70 % text, 20 % random, 10 % executables (by
    count; the executables are 6 MiB each)."""
    rng = random.Random(total)
    text = text_block(rng, 8 * MIB)
    made, i = 0, 0
    while made < total:
        kind = i % 10
        folder = root / f"d{i // 50}"
        folder.mkdir(parents=True, exist_ok=True)
        if kind < 7:
            size = rng.randint(MIB // 2, 4 * MIB)
            start = rng.randrange(len(text) - size)
            data = text[start:start + size]
            name = f"f{i}.txt"
        elif kind < 9:
            size = rng.randint(MIB // 2, 2 * MIB)
            data = rng.randbytes(size)
            name = f"f{i}.bin"
        else:
            # Always 6 MiB (under the 16 MiB filter limit), so that the
            # largest file held whole in memory is the same at every size.
            data = x86_block(rng, 6 * MIB)
            name = f"f{i}.exe"
        (folder / name).write_bytes(data)
        made += len(data)
        i += 1
    return made, i


def measure(commands, cwd=None):
    """Runs a pipeline; returns (seconds, peak RSS in KiB over its processes).
    Each process runs under GNU time, whose report covers the program alone
    (a child forked straight from this script would also count the memory
    of the Python process it was copied from)."""
    reports = [tempfile.NamedTemporaryFile(prefix="brv_rss_", delete=False) for _ in commands]
    start = time.perf_counter()
    procs, prev = [], None
    for index, command in enumerate(commands):
        last = index == len(commands) - 1
        timed = ["/usr/bin/time", "-f", "%M", "-o", reports[index].name, *map(str, command)]
        proc = subprocess.Popen(timed, cwd=cwd, stdin=prev.stdout if prev else subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL if last else subprocess.PIPE)
        if prev:
            prev.stdout.close()
        procs.append(proc)
        prev = proc
    for proc, command in zip(procs, commands):
        if proc.wait() != 0:
            sys.exit(f"failed ({proc.returncode}): {' '.join(map(str, command))}")
    seconds = time.perf_counter() - start
    peak = 0
    for report in reports:
        peak = max(peak, int(Path(report.name).read_text().split()[-1]))
        os.unlink(report.name)
    return seconds, peak


def best(runs, commands, dest, cwd=None):
    results = []
    for _ in range(runs):
        shutil.rmtree(dest, ignore_errors=True)
        dest.mkdir(parents=True)
        results.append(measure(commands, cwd))
    return min(r[0] for r in results), max(r[1] for r in results)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="64,256,1024", help="tree sizes in MiB, comma-separated")
    parser.add_argument("--brivvane", default=os.environ.get("BRIVVANE") or
                        str(Path(__file__).resolve().parents[1] / "build" / "brivvane"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--workdir", default=None, help="scratch folder (default: a new temporary one)")
    args = parser.parse_args()
    brivvane = str(Path(args.brivvane).resolve())

    work = Path(args.workdir or tempfile.mkdtemp(prefix="brv_extract_bench_"))
    work.mkdir(parents=True, exist_ok=True)
    version = re.search(r"v\d+\.\d+\.\d+", subprocess.run(["zstd", "-V"], capture_output=True, text=True).stdout)
    env_note = f"{os.cpu_count()} CPUs, zstd CLI {version.group(0) if version else '?'}"
    print(f"# extraction benchmark ({env_note}); best of {args.runs}, warm cache; RSS = peak resident set")
    print(f"{'tree':>9} {'files':>6} | {'method':<8} {'archive':>9} | {'brv s':>6} {'MB/s':>6} {'RSS MiB':>7}"
          f" | {'tar.zst':>9} {'zstd|tar s':>10} {'MB/s':>6} {'RSS MiB':>7}")
    try:
        for size_mib in (int(s) for s in args.sizes.split(",")):
            src = work / f"tree{size_mib}"
            shutil.rmtree(src, ignore_errors=True)
            made, files = make_tree(src / "data", size_mib * MIB)
            for label, flags, level in (("default", [], 6), ("ultra", ["--ultra"], 12)):
                archive = work / f"t{size_mib}_{label}.brv"
                archive.unlink(missing_ok=True)
                measure([[brivvane, "create", archive, src / "data", *flags]])
                tarzst = work / f"t{size_mib}_{label}.tar.zst"
                measure([["tar", "-cf", "-", "-C", src, "data"],
                         ["zstd", "-q", "-f", f"-{level}", "-T0", "-o", tarzst]])
                dest = work / "out"
                brv_s, brv_rss = best(args.runs, [[brivvane, "extract", archive, "-o", dest]], dest)
                tar_s, tar_rss = best(args.runs, [["zstd", "-dc", "--long=31", tarzst], ["tar", "-x", "-C", dest]],
                                      dest)
                mb = made / 1e6
                print(f"{size_mib:>5} MiB {files:>6} | {label:<8} {archive.stat().st_size / MIB:>5.1f} MiB |"
                      f" {brv_s:>6.2f} {mb / brv_s:>6.0f} {brv_rss / 1024:>7.1f}"
                      f" | {tarzst.stat().st_size / MIB:>5.1f} MiB {tar_s:>10.2f} {mb / tar_s:>6.0f}"
                      f" {tar_rss / 1024:>7.1f}", flush=True)
                archive.unlink()
                tarzst.unlink()
            shutil.rmtree(src)
    finally:
        if not args.workdir:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
