#!/usr/bin/env python3
"""Times `brivvane create` against `tar | zstd` on a mixed corpus built at
run time, with archive sizes, throughput and peak memory.

Not a test and not run by CI. Typical use, from the repository root:

    python3 bench/bench.py                      # default size (300 MiB)
    python3 bench/bench.py --size 100 --size 600   # memory at two sizes
    python3 bench/bench.py --extract            # also time extraction

The corpus mixes text, C sources (from /usr/include), ELF executables and
libraries (from /usr/bin and /usr/lib), PE-like files that start with "MZ"
and carry x86 code rich in E8/E9 bytes, already-compressed data, many small
files and a few files above the 16 MiB x86 limit. Peak memory is the maximum
resident set size reported by GNU time (`/usr/bin/time -v`, package `time`);
for a pipeline it is the largest process of the pipeline.
"""

import argparse
import gzip
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

MiB = 1024 * 1024
ROOT = Path(__file__).resolve().parents[1]
GNU_TIME = "/usr/bin/time"

# --- Corpus ---------------------------------------------------------------

WORDS = ("archive stream window frame codec buffer entry folder digest table "
         "header payload offset length method level worker thread memory "
         "the of and to in is that for it as with was on be by this are or "
         "lorem ipsum dolor sit amet consectetur adipiscing elit sed do").split()


_LINES = None


def text_block(rng, size):
    """Pseudo-English of `size` bytes, drawn from a pool of random lines."""
    global _LINES
    if _LINES is None:
        pool = random.Random(7)
        _LINES = [(" ".join(pool.choice(WORDS) for _ in range(pool.randint(4, 14))).capitalize() + ".\n").encode()
                  for _ in range(20000)]
    parts, used = [], 0
    while used < size:
        line = rng.choice(_LINES)
        parts.append(line)
        used += len(line)
    return b"".join(parts)[:size]


def system_files(patterns, budget, min_size=0):
    """Real files of the machine, up to `budget` bytes, in a stable order."""
    picked, used = [], 0
    for base, pattern in patterns:
        for path in sorted(Path(base).glob(pattern)):
            try:
                if not path.is_file() or path.is_symlink():
                    continue
                size = path.stat().st_size
            except OSError:
                continue
            if size < min_size or used + size > budget:
                continue
            picked.append(path)
            used += size
            if used >= budget * 0.98:
                return picked
    return picked


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def pe_like(code, rng):
    """An "MZ" file around real x86 code: a DOS stub, then the code."""
    header = b"MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xff\x00\x00" + bytes(48)
    return header + b"This program cannot be run in DOS mode.\r\n" + code


def build_corpus(target, size_mib, seed=1):
    """Fills `target` with about `size_mib` MiB; returns the byte count."""
    rng = random.Random(seed)
    budget = size_mib * MiB
    share = {"text": 0.22, "source": 0.12, "elf": 0.20, "pe": 0.14,
             "compressed": 0.12, "small": 0.05, "large": 0.15}
    total = 0

    def put(rel, data):
        nonlocal total
        path = target / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        total += len(data)

    # Text documents of 64 KiB to 4 MiB.
    used, i = 0, 0
    while used < share["text"] * budget:
        n = min(rng.choice([64, 256, 1024, 4096]) * 1024, int(share["text"] * budget - used) + 1)
        put(f"docs/part{i // 50}/doc{i:04}.txt", text_block(rng, n))
        used += n
        i += 1

    # C headers copied from the system.
    # Archive paths are compared without letter case, and the kernel headers
    # hold names that differ only in case (xt_MARK.h, xt_mark.h).
    seen = set()
    for path in system_files([("/usr/include", "**/*.h")], int(share["source"] * budget)):
        rel = path.relative_to("/usr/include")
        if str(rel).lower() in seen:
            continue
        seen.add(str(rel).lower())
        put(Path("src") / rel, path.read_bytes())

    # ELF executables and shared libraries.
    elves = [p for p in system_files([("/usr/bin", "*"), ("/usr/lib/x86_64-linux-gnu", "*.so*")],
                                     int(share["elf"] * budget), min_size=16 * 1024) if is_elf(p)]
    for path in elves:
        put(Path("bin") / path.name, path.read_bytes())

    # PE-like files: "MZ" and real x86 code, most below 16 MiB, named .exe/.dll
    # or (content-detected) .bin.
    code_pool = [p for p in elves if p.stat().st_size > 256 * 1024] or elves
    used, i = 0, 0
    while used < share["pe"] * budget and code_pool:
        code = code_pool[i % len(code_pool)].read_bytes()
        ext = ("exe", "dll", "bin")[i % 3]
        data = pe_like(code[: 12 * MiB], rng)
        put(f"win/app{i:03}.{ext}", data)
        used += len(data)
        i += 1

    # Already-compressed data: random bytes and gzip members.
    used, i = 0, 0
    while used < share["compressed"] * budget:
        if i % 2 == 0:
            data = rng.randbytes(rng.choice([512 * 1024, 2 * MiB, 8 * MiB]))
            put(f"media/photo{i:03}.jpg", data)
        else:
            data = gzip.compress(text_block(rng, 4 * MiB), compresslevel=6)
            put(f"media/log{i:03}.gz", data)
        used += len(data)
        i += 1

    # Many small files (config-like snippets of 100 B to 4 KiB).
    used, i = 0, 0
    while used < share["small"] * budget:
        data = text_block(rng, rng.randint(100, 4096))
        put(f"small/{i // 500:03}/f{i:05}.cfg", data)
        used += len(data)
        i += 1

    # Files above the 16 MiB x86 limit: logs and one large "MZ" image.
    large = int(share["large"] * budget)
    chunk = text_block(rng, 4 * MiB)
    n, i = 0, 0
    while n < large:
        size = max(17 * MiB, min(24 * MiB, large - n))
        if i == 1 and code_pool:
            base = pe_like(code_pool[0].read_bytes(), rng)
            put(f"large/installer{i}.exe", (base * (size // len(base) + 1))[:size])
        else:
            put(f"large/server{i}.log", (chunk * (size // len(chunk) + 1))[:size])
        n += size
        i += 1
    return total


# --- Measuring ------------------------------------------------------------

def timed(command, cwd=None, env=None):
    """Runs `command` (a shell string) under GNU time; returns (seconds, max
    RSS in KiB)."""
    report = tempfile.NamedTemporaryFile(prefix="brv_time_", delete=False)
    report.close()
    start = time.monotonic()
    proc = subprocess.run([GNU_TIME, "-v", "-o", report.name, "sh", "-c", command],
                          cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.monotonic() - start
    text = Path(report.name).read_text()
    os.unlink(report.name)
    if proc.returncode != 0:
        raise RuntimeError(f"command failed ({proc.returncode}): {command}\n"
                           f"{proc.stderr.decode(errors='replace')[-2000:]}")
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    return seconds, rss


def q(path):
    return "'" + str(path).replace("'", "'\\''") + "'"


def create_runs(brivvane, corpus, work):
    """(label, command, output, env) for every compressor, paired for the
    time ratio by `pair`."""
    env_low = dict(os.environ, BRIVANE_LOW_MEMORY="1")
    runs = []
    for label, flags, zlevel in (("fast", "--fast", 3), ("default", "", 6), ("ultra", "--ultra", 12)):
        out = work / f"{label}.brv"
        runs.append((f"brivvane {label}", f"{q(brivvane)} create {q(out)} {q(corpus)} {flags}",
                     out, None, f"zstd -{zlevel}"))
    out = work / "lowmem.brv"
    runs.append(("brivvane default --low-memory", f"{q(brivvane)} create {q(out)} {q(corpus)} --low-memory",
                 out, None, "zstd -6"))
    out = work / "lowmem-ultra.brv"
    runs.append(("brivvane ultra (BRIVANE_LOW_MEMORY)", f"{q(brivvane)} create {q(out)} {q(corpus)} --ultra",
                 out, env_low, "zstd -12"))
    for level in (3, 6, 12):
        out = work / f"tar{level}.tar.zst"
        runs.append((f"zstd -{level}", f"tar -C {q(corpus.parent)} -cf - {q(corpus.name)} | zstd -q -T0 -{level} -o {q(out)}",
                     out, None, None))
    return runs


def print_table(title, rows, input_bytes):
    print(f"\n{title}")
    print(f"{'contender':38} {'size MiB':>10} {'ratio':>7} {'seconds':>8} {'MB/s':>8} {'max RSS MiB':>12} {'time vs zstd':>13}")
    seconds_of = {r["label"]: r["seconds"] for r in rows}
    for r in rows:
        vs = ""
        if r.get("pair") and r["pair"] in seconds_of:
            vs = f"{r['seconds'] / seconds_of[r['pair']]:.2f}x {r['pair']}"
        size = f"{r['size'] / MiB:10.1f}" if r.get("size") is not None else f"{'':>10}"
        ratio = f"{r['size'] / input_bytes:7.3f}" if r.get("size") is not None else f"{'':>7}"
        print(f"{r['label']:38} {size} {ratio} {r['seconds']:8.2f} "
              f"{input_bytes / 1e6 / r['seconds']:8.1f} {r['rss'] / 1024:12.1f} {vs:>13}")


def bench_create(brivvane, corpus, work, input_bytes):
    rows = []
    for label, command, out, env, pair in create_runs(brivvane, corpus, work):
        seconds, rss = timed(command, env=env)
        rows.append({"label": label, "seconds": seconds, "rss": rss,
                     "size": out.stat().st_size, "pair": pair, "archive": out})
    print_table("create", rows, input_bytes)
    return rows


def bench_extract(brivvane, created, work, input_bytes):
    """Extraction timings: `brivvane extract` of each native archive against
    `zstd -dc | tar -x` of the matching tar.zst. Skipped when the program's
    extraction does not work yet."""
    rows = []
    archives = {r["label"]: r["archive"] for r in created}
    pairs = (("brivvane fast", "zstd -3"), ("brivvane default", "zstd -6"), ("brivvane ultra", "zstd -12"))
    for ours, theirs in pairs:
        dest = work / ("x-" + ours.split()[-1])
        try:
            seconds, rss = timed(f"{q(brivvane)} extract {q(archives[ours])} -o {q(dest)}")
        except RuntimeError as error:
            print(f"\nextract: skipped ({str(error).splitlines()[0]})")
            return rows
        rows.append({"label": ours.replace("brivvane", "brivvane extract"), "seconds": seconds,
                     "rss": rss, "pair": "unzstd " + theirs.split()[-1]})
        shutil.rmtree(dest, ignore_errors=True)
        dest.mkdir()
        seconds, rss = timed(f"zstd -q -dc {q(archives[theirs])} | tar -C {q(dest)} -xf -")
        rows.append({"label": "unzstd " + theirs.split()[-1], "seconds": seconds, "rss": rss})
        shutil.rmtree(dest, ignore_errors=True)
    print_table("extract (throughput of uncompressed bytes)", rows, input_bytes)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, action="append",
                        help="corpus size in MiB (repeat for several runs; default 300)")
    parser.add_argument("--brivvane", default=str(ROOT / "build" / "brivvane"))
    parser.add_argument("--extract", action="store_true", help="also time extraction")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    parser.add_argument("--workdir", default=None, help="where the scratch folder goes")
    args = parser.parse_args()

    for tool in (GNU_TIME, "tar", "zstd"):
        if not shutil.which(tool):
            sys.exit(f"bench: {tool} not found (scripts/setup.sh installs it)")
    if not Path(args.brivvane).exists():
        sys.exit(f"bench: {args.brivvane} not found; build first (bash scripts/build.sh)")

    print(f"machine: {os.cpu_count()} logical processors; zstd {subprocess.run(['zstd', '-V'], capture_output=True, text=True).stdout.strip()}")
    summary = []
    for size in args.size or [300]:
        scratch = Path(tempfile.mkdtemp(prefix="brv_bench_", dir=args.workdir))
        try:
            corpus = scratch / "corpus"
            start = time.monotonic()
            input_bytes = build_corpus(corpus, size)
            files = sum(1 for p in corpus.rglob("*") if p.is_file())
            print(f"\n=== corpus {input_bytes / MiB:.1f} MiB, {files} files "
                  f"(built in {time.monotonic() - start:.1f} s) ===")
            work = scratch / "out"
            work.mkdir()
            created = bench_create(args.brivvane, corpus, work, input_bytes)
            if args.extract:
                bench_extract(args.brivvane, created, work, input_bytes)
            summary.append((input_bytes, {r["label"]: r["rss"] for r in created if r["label"].startswith("brivvane")}))
        finally:
            if args.keep:
                print(f"kept {scratch}")
            else:
                shutil.rmtree(scratch, ignore_errors=True)

    if len(summary) > 1:
        print("\npeak memory (MiB) by corpus size")
        labels = list(summary[0][1])
        print(f"{'contender':38} " + " ".join(f"{s / MiB:>10.0f}" for s, _ in summary))
        for label in labels:
            print(f"{label:38} " + " ".join(f"{rss[label] / 1024:10.1f}" for _, rss in summary))


if __name__ == "__main__":
    main()
