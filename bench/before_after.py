#!/usr/bin/env python3
"""Times two builds of brivvane against each other, interleaved closely and
over many rounds, for a machine whose speed drifts from minute to minute.

Not a test and not run by CI. Typical use, from the repository root:

    python3 bench/before_after.py --before old/brivvane --corpus ~/large
    python3 bench/before_after.py --before old/brivvane --corpus ~/large \
        --cpus 0,1 --rounds 5

bench/compare.py sets the program beside its peers, each contender once per
round; between the two builds' runs of one task lie minutes of other work.
Here every round runs, for each build in turn, `create --fast` and the
default create of the corpus, then the extraction of the --fast, default and
--ultra archives and of a ZIP of the corpus (all made once, by the build
before, so that both extract the same bytes), each pinned to --cpus, with
dirty pages flushed before it. The scratch folder is in /dev/shm: on a
virtual disk the write-back of one run lands in the next one's time.
Printed: fastest and median seconds of each build, and the median speed of
the build measured against the one before.
"""

import argparse
import collections
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

CREATES = ["--fast", ""]
ARCHIVES = ["--fast", "", "--ultra"]


def label(mode):
    return mode or "default"


def timed(cpus, command):
    start = time.monotonic()
    subprocess.run(["taskset", "-c", cpus, *command], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    return time.monotonic() - start


def flushed():
    subprocess.run(["sync"], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--brivvane", default="build/brivvane", help="the build measured")
    parser.add_argument("--before", required=True, help="the build to measure it against")
    parser.add_argument("--corpus", required=True, help="the folder archived and extracted")
    parser.add_argument("--cpus", default=f"0-{os.cpu_count() - 1}", help="taskset list")
    parser.add_argument("--rounds", type=int, default=8)
    args = parser.parse_args()
    builds = {"before": os.path.abspath(args.before), "now": os.path.abspath(args.brivvane)}
    corpus = Path(args.corpus).resolve()
    scratch = Path(tempfile.mkdtemp(prefix="brv_before_after_",
                                    dir="/dev/shm" if Path("/dev/shm").is_dir() else None))
    try:
        for mode in ARCHIVES:
            subprocess.run([builds["before"], "create", *([mode] if mode else []),
                            str(scratch / f"a{mode}.brv"), str(corpus)],
                           stdout=subprocess.DEVNULL, check=True)
        subprocess.run(["zip", "-qr", str(scratch / "a.zip"), "."], cwd=corpus, check=True)
        times = collections.defaultdict(list)
        out = scratch / "x"
        for _ in range(args.rounds):
            for build, program in builds.items():
                for mode in CREATES:
                    made = scratch / f"c{mode}.brv"
                    made.unlink(missing_ok=True)
                    flushed()
                    times[(build, f"create {label(mode)}")].append(timed(
                        args.cpus, [program, "create", *([mode] if mode else []), str(made),
                                    str(corpus)]))
                extractions = [(f"extract {label(m)}", scratch / f"a{m}.brv") for m in ARCHIVES]
                for task, archive in extractions + [("extract ZIP", scratch / "a.zip")]:
                    shutil.rmtree(out, ignore_errors=True)
                    flushed()
                    times[(build, task)].append(timed(
                        args.cpus, [program, "extract", "-o", str(out), str(archive)]))
            shutil.rmtree(out, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"processors {args.cpus}, {args.rounds} rounds; seconds, fastest and median")
    print("| task | before | now | now ÷ before (speed, medians) |")
    print("|---|---|---|---|")
    for task in dict.fromkeys(task for _, task in times):
        before, now = times[("before", task)], times[("now", task)]
        ratio = statistics.median(before) / statistics.median(now)
        print(f"| {task} | {min(before):.2f} / {statistics.median(before):.2f} "
              f"| {min(now):.2f} / {statistics.median(now):.2f} | {ratio:.2f}× |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
