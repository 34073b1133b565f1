#!/usr/bin/env python3
"""Checks that the terminal bar of `brivvane create` tells the truth: at
every redraw, how far the bar says the compression is against how far it is.

Not a test and not run by CI. Typical use, from the repository root:

    python3 bench/progress_truth.py                    # 300 MiB corpus
    python3 bench/progress_truth.py --corpus /some/tree --method ultra

Method. The program runs under a pseudo-terminal (so that it draws its bar
exactly as for a user); the script reads the terminal, timestamps every
redraw and parses the bar's position ("12.34 MiB/300.00 MiB"). Nothing in the
program is instrumented. Two independent measures of the true progress are
taken at the same moments:

* Output. At each redraw the script also reads the size of the archive being
  written (the temporary file beside the output). Compressed bytes on disk
  can only exist for input the codec has already compressed, so once the run
  is over the script decodes the finished payload in small steps with
  libzstd's streaming decoder, which gives for every prefix of the payload
  the input bytes it stands for; the size seen at a redraw thus becomes a
  count of input bytes certainly compressed by then. This is a lower bound
  of the truth: the codec's workers hold the jobs they are compressing, and
  a job's output is written in order, so the bound lags by up to the jobs in
  flight. A bar behind this bound says less than what is done.
  The codec writes the oldest job's output as it is compressed (in steps of
  512 KiB), so the truth exceeds this bound by at most the jobs behind the
  oldest one: (workers - 1) jobs of 8 MiB at the fast and default levels
  (job = 4 windows of 2 MiB) or of 128 MiB at --ultra (4 windows of 32 MiB),
  plus a step. A bar ahead of that says more than what is done. The
  allowance is tight with few workers: run with --cpus 0,1 (two workers)
  for the sharpest check; with many workers it is loose.
* Bytes read. The script reads the process's `rchar` (/proc/PID/io) at each
  redraw; the codec cannot have compressed what was not yet read, so the
  bytes read since the compression phase began are an upper bound (loose by
  the read-ahead and the codec's input buffers).
* Time. The compression phase runs from the moment the temporary archive
  appears (the hashing pass is over) to the bar's finished line; the
  time-linear expectation puts the true position at the elapsed fraction of
  that phase. On a mixed tree the codec's speed varies from file to file, so
  this is an approximation, but it is the measure the user has in mind when
  the bar stands still: the fault it catches is a bar far ahead of the time
  spent (95% after a second, then ten seconds at "(0s)").

The script prints, per method, the number of redraws and the largest
deviations in percent of the total: the bar behind the output bound, beyond
the bytes read, beyond the output bound plus the in-flight allowance, how
far ahead of the output bound it runs (median, largest), and the bar against
the time-linear expectation (both ways); with --verbose every redraw.
"""

import argparse
import ctypes
import ctypes.util
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench  # noqa: E402  (the corpus builder)

MiB = 1024 * 1024
UNITS = {"B": 1, "KiB": 1024, "MiB": MiB, "GiB": 1024 * MiB, "TiB": 1024 ** 4}
ANSI = re.compile(rb"\x1b\[[0-9;]*[A-Za-z]")
POSITION = re.compile(r"\] ([0-9.]+) (B|KiB|MiB|GiB|TiB)/([0-9.]+) (B|KiB|MiB|GiB|TiB) \(")
REDRAW = b"\r"


def size_of(number, unit):
    return float(number) * UNITS[unit]


def run_under_terminal(brivvane, output, corpus, flags, cpus):
    """Runs create under a pseudo-terminal; returns the redraws as
    (time, bar position, bar total, archive size on disk) and the start and
    end of the compression phase."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 200, 0, 0))
    start = time.monotonic()
    command = [brivvane, "create", str(output), str(corpus), *flags]
    if cpus:
        command = ["taskset", "-c", cpus, *command]
    proc = subprocess.Popen(command,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=slave, close_fds=True)
    os.close(slave)
    folder = output.parent
    prefix = "." + output.name[:40]

    def bytes_read():
        try:
            with open(f"/proc/{proc.pid}/io") as io:
                for line in io:
                    if line.startswith("rchar:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return None

    def partial_size():
        for name in os.listdir(folder):
            if name.startswith(prefix) and ".brv-tmp-" in name:
                try:
                    return os.stat(folder / name).st_size
                except FileNotFoundError:
                    return None
        if legacy[0]:  # a build that writes the output in place
            try:
                return os.stat(output).st_size
            except FileNotFoundError:
                return None
        return None

    # Builds that write the output in place rather than beside it are
    # measured by the output itself; it is complete when the bar finishes.
    legacy = [False]

    redraws = []
    pending = b""
    phase_start = None
    phase_end = None
    read_at_start = None
    renamed = False
    # Every measure only grows. The terminal may hand a redraw over some
    # milliseconds after it was drawn, while the program goes on, so a lower
    # bound of the truth at the drawing comes from the output seen when the
    # previous redraw arrived (redraws are at least 50 ms apart, so that
    # sample precedes this drawing), and the upper bounds from what is seen
    # when this redraw arrives.
    on_disk_before = "before"  # no sample yet: nothing known to be done
    read_before = 0
    while True:
        ready, _, _ = select.select([master], [], [], 0.005)
        now = time.monotonic() - start
        on_disk = partial_size()
        read = bytes_read()
        if phase_start is None and on_disk is not None:
            phase_start = now
            read_at_start = read_before  # the codec's reading may have begun
        read_before = read
        if phase_start is None and on_disk is None and output.exists():
            legacy[0] = True
            on_disk = partial_size()
        if phase_start is not None and on_disk is None:
            renamed = True  # complete: moved over the output
        read_since = None if read is None or read_at_start is None else read - read_at_start
        if not ready:
            if proc.poll() is not None:
                break
            continue
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
        pending += data
        *lines, pending = pending.split(REDRAW)
        for raw in lines:
            text = ANSI.sub(b"", raw).decode("utf-8", "replace")
            match = POSITION.search(text)
            if not match:
                continue
            position = size_of(match[1], match[2])
            total = size_of(match[3], match[4])
            if "Archive created successfully!" in text:
                phase_end = now
                continue
            redraws.append((now, position, total, on_disk_before,
                            None if renamed else on_disk, read_since))
        if phase_start is not None:
            on_disk_before = None if renamed else on_disk
    proc.wait()
    os.close(master)
    if proc.returncode != 0:
        raise SystemExit(f"create {' '.join(flags)} failed with status {proc.returncode}")
    if phase_end is None:
        phase_end = time.monotonic() - start
    return redraws, phase_start, phase_end


class Decoder:
    """libzstd's streaming decoder through ctypes: the input bytes each
    prefix of a frame stands for."""

    class Buffer(ctypes.Structure):
        _fields_ = [("ptr", ctypes.c_void_p), ("size", ctypes.c_size_t),
                    ("pos", ctypes.c_size_t)]

    def __init__(self):
        name = ctypes.util.find_library("zstd") or "libzstd.so.1"
        self.lib = ctypes.CDLL(name)
        self.lib.ZSTD_createDStream.restype = ctypes.c_void_p
        self.lib.ZSTD_decompressStream.restype = ctypes.c_size_t
        self.lib.ZSTD_decompressStream.argtypes = [ctypes.c_void_p, ctypes.c_void_p,
                                                   ctypes.c_void_p]
        self.lib.ZSTD_isError.argtypes = [ctypes.c_size_t]
        self.lib.ZSTD_freeDStream.argtypes = [ctypes.c_void_p]

    def prefix_map(self, frame, step=4096):
        """[(compressed prefix length, decoded bytes)] every `step` bytes."""
        stream = self.lib.ZSTD_createDStream()
        out = ctypes.create_string_buffer(1 << 20)
        source = ctypes.create_string_buffer(frame, len(frame))
        points = [(0, 0)]
        decoded = 0
        fed = 0
        try:
            while fed < len(frame):
                size = min(step, len(frame) - fed)
                inbuf = self.Buffer(ctypes.addressof(source) + fed, size, 0)
                while True:
                    outbuf = self.Buffer(ctypes.addressof(out), len(out), 0)
                    taken = inbuf.pos
                    code = self.lib.ZSTD_decompressStream(stream, ctypes.byref(outbuf),
                                                          ctypes.byref(inbuf))
                    if self.lib.ZSTD_isError(code):
                        raise SystemExit("the payload does not decode")
                    decoded += outbuf.pos
                    if outbuf.pos < outbuf.size and (inbuf.pos == inbuf.size
                                                     or inbuf.pos == taken):
                        break
                fed += size
                points.append((fed, decoded))
        finally:
            self.lib.ZSTD_freeDStream(stream)
        return points


def input_done(points, header_length, on_disk, total):
    """Input bytes certainly compressed when the archive had `on_disk` bytes
    (None: moved into place, complete; "before": not sampled yet)."""
    if on_disk is None:
        return total
    if on_disk == "before":
        return 0
    compressed = on_disk - header_length
    best = 0
    lo, hi = 0, len(points) - 1
    while lo <= hi:  # last point at or below `compressed`
        mid = (lo + hi) // 2
        if points[mid][0] <= compressed:
            best = points[mid][1]
            lo = mid + 1
        else:
            hi = mid - 1
    return best


def check(brivvane, corpus, work, method, decoder, cpus, verbose):
    output = work / f"progress-{method}.brv"
    flags = {"fast": ["--fast"], "default": [], "ultra": ["--ultra"]}[method]
    redraws, phase_start, phase_end = run_under_terminal(brivvane, output, corpus, flags, cpus)
    archive = output.read_bytes()
    (metadata_length,) = struct.unpack("<Q", archive[4:12])
    header_length = 12 + metadata_length
    points = decoder.prefix_map(archive[header_length:])
    total = points[-1][1]
    output.unlink()

    # The codec's workers: one per processor the program may use, two at least.
    usable = int(subprocess.check_output(["taskset", "-c", cpus, "nproc"] if cpus else ["nproc"]))
    workers = max(2, usable)
    job = (128 if method == "ultra" else 8) * MiB
    allowance = (workers - 1) * job + MiB
    behind = beyond_read = beyond_codec = time_ahead = time_behind = 0.0
    ahead_of_output = []
    rows = []
    for when, position, shown_total, on_disk, on_disk_after, read in redraws:
        if phase_start is None or when < phase_start or position == 0:
            continue  # the hashing pass: the bar waits at zero
        lower = input_done(points, header_length, on_disk, total)
        lower_after = input_done(points, header_length, on_disk_after, total)
        upper = total if read is None else min(total, read)
        # The bar shows two decimals of its unit: allow for the rounding.
        slack = 0.005 * UNITS["MiB"] if shown_total >= MiB else 0
        linear = min(1.0, (when - phase_start) / max(phase_end - phase_start, 1e-9)) * total
        behind = max(behind, (lower - position - slack) / total)
        beyond_read = max(beyond_read, (position - slack - upper) / total)
        beyond_codec = max(beyond_codec,
                           (position - slack - min(total, lower_after + allowance)) / total)
        ahead_of_output.append((position - lower_after) / total)
        time_ahead = max(time_ahead, (position - linear) / total)
        time_behind = max(time_behind, (linear - position) / total)
        rows.append((when, position, lower, upper, linear))
    ahead_of_output.sort()
    median = ahead_of_output[len(ahead_of_output) // 2] if ahead_of_output else 0.0
    largest = ahead_of_output[-1] if ahead_of_output else 0.0
    print(f"{method:8} {len(rows):4} redraws, {phase_end - phase_start:6.2f} s of compression |"
          f" behind output {behind * 100:4.1f}% | beyond bytes read {beyond_read * 100:4.1f}% |"
          f" beyond output + {allowance / MiB:.0f} MiB in flight {beyond_codec * 100:4.1f}% |"
          f" ahead of output median {median * 100:5.1f}% max {largest * 100:5.1f}% |"
          f" vs time-linear +{time_ahead * 100:4.1f}% / -{time_behind * 100:4.1f}%")
    if verbose:
        for when, position, lower, upper, linear in rows:
            print(f"    {when:7.3f} s  bar {position / MiB:8.2f}  output {lower / MiB:8.2f}"
                  f"  read {upper / MiB:8.2f}  time-linear {linear / MiB:8.2f} MiB")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--brivvane", default=str(bench.ROOT / "build" / "brivvane"))
    parser.add_argument("--corpus", help="a tree to archive (default: build one)")
    parser.add_argument("--size", type=int, default=300, help="MiB of corpus to build")
    parser.add_argument("--method", action="append", choices=("fast", "default", "ultra"),
                        help="methods to check (default: default and ultra)")
    parser.add_argument("--cpus", help="run on these processors only (taskset -c), e.g. 0,1")
    parser.add_argument("--verbose", action="store_true", help="print every redraw")
    args = parser.parse_args()
    methods = args.method or ["default", "ultra"]
    work = Path(tempfile.mkdtemp(prefix="brv-progress-"))
    try:
        corpus = Path(args.corpus) if args.corpus else work / "corpus"
        if not args.corpus:
            bench.build_corpus(corpus, args.size)
        decoder = Decoder()
        for method in methods:
            check(args.brivvane, corpus, work, method, decoder, args.cpus, args.verbose)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
