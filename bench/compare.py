#!/usr/bin/env python3
"""Compares brivvane with tar | zstd, unzip and 7-Zip side by side, round-robin
in one run, on a mixed corpus.

Not a test and not run by CI. Typical use, from the repository root:

    python3 bench/compare.py                       # ~1 GB corpus, 3 rounds
    python3 bench/compare.py --size 100 --rounds 1 # a quick check
    python3 bench/compare.py --cores 2             # taskset -c 0,1
    python3 bench/compare.py --corpus ~/corpus     # build once, reuse later
    python3 bench/compare.py --before old/brivvane # also against another build
    python3 bench/compare.py --corpus ~/large --small-corpus ~/small \
        --configs main,2cpu,small,small-2cpu       # every row of the targets

Every round runs each contender once, in the same order: `brivvane create`
(--fast, default, --ultra) and its extraction, each next to
`tar -cf - | zstd -T0` at the matching level (-3, -6, -12 --zstd=wlog=25) and
`zstd -dc | tar -x`, and next to the codec alone; then `brivvane test` of the
default archive next to `zstd -t` of the default tar; then the extraction of a
ZIP of the same tree by brivvane, `unzip` and `7zz x`, and its test by brivvane
and `7zz t` (the extract column shows the tests); then three references:
reading the tree once (`tar -cf - | wc -c`), BLAKE3 of every file on one
thread (`b3sum --num-threads 1`) and `tar -x` of an uncompressed tar. The page
cache is warm (the tree is read once before the first round, and every
archive before it is extracted or tested) and dirty pages are flushed before
each timed command.

The codec alone is the `zstd` program compressing the archive's own payload
(the file contents in archive order, x86 filter applied, taken once from the
first --fast archive with `zstd -d`) from memory (/dev/shm, or the scratch
folder where there is none) to /dev/null, with the archive's parameters: the
level, the window of --ultra, a checksum only for --ultra, and as many
workers as brivvane starts on the same processors (-T, one per processor,
at least 2). Before the first timed run the script checks once that these
parameters reproduce the archive's payload byte for byte, and says so. The
overhead of create is its time less the codec's: the walk, the hashing, the
reads, the table and the writes, as far as they do not overlap compression.

--configs runs more configurations one after another, each with rounds of its
own: `main` (the corpus on the processors of --cpus/--cores, or all of them),
`2cpu` (the corpus on the processors of --two-cpus), `small` and `small-2cpu`
(the same on --small-corpus, built at --small-size MB when missing; the
corpora of `make_corpus.sh DIR large|small` in the shared bench folder are
the reference ones). `main` runs every contender; the others run create,
the codec alone and native extraction. A last table gives, for every
configuration and method, create, `tar | zstd`, the codec alone, the ratio
and the overhead, against the targets.

The report gives, per contender, the median and the fastest of the rounds as
input MB/s (corpus bytes / 10^6 / seconds), the output size, the peak resident
memory (GNU time's maximum RSS; for a pipeline the largest process), and the
speed ratios of brivvane to its peers. The corpus that the script builds
itself mixes system headers and documentation, ELF executables and
libraries, PE-like "MZ" files with x86 code, packed files (.gz, .xz, .zip and
incompressible data), many tiny files, and a few files above 16 MiB.
"""

import argparse
import gzip
import io
import json
import lzma
import os
import random
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench import is_elf, pe_like, text_block  # noqa: E402

MB = 1000 * 1000
MiB = 1024 * 1024
ROOT = Path(__file__).resolve().parents[1]
GNU_TIME = "/usr/bin/time"
TOOLS = (GNU_TIME, "tar", "zstd", "zip", "unzip", "7zz", "b3sum", "taskset", "wc", "find", "xargs")


# --- Corpus ---------------------------------------------------------------

def acceptable(rel):
    """Whether `rel` can be an archive path: UTF-8, no backslash or ":", no
    component ending in a space or a dot (the archive path rules)."""
    try:
        rel.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return all(part and part[-1] not in " ." and "\\" not in part and ":" not in part
               for part in rel.split("/"))


def system_files(bases, budget, accept=lambda path: True, max_size=16 * MiB):
    """Regular files below `bases` (no links), in a stable order, up to
    `budget` bytes: (path, relative path with the base's name in front)."""
    picked, used = [], 0
    for base in map(Path, bases):
        for folder, dirs, files in os.walk(base):
            dirs.sort()
            for name in sorted(files):
                path = Path(folder) / name
                try:
                    if path.is_symlink() or not path.is_file():
                        continue
                    size = path.stat().st_size
                except OSError:
                    continue
                if size == 0 or size > max_size or used + size > budget or not accept(path):
                    continue
                if not os.access(path, os.R_OK):
                    continue
                picked.append((path, base.name + "/" + str(path.relative_to(base))))
                used += size
                if used >= budget * 0.99:
                    return picked
    return picked


class Corpus:
    """Writes files below `root`, keeping their paths distinct without letter
    case (archive paths are compared so)."""

    def __init__(self, root):
        self.root = root
        self.total = 0
        self.files = 0
        self.seen = set()

    def put(self, rel, data):
        if not acceptable(rel) or rel.lower() in self.seen:
            return False
        self.seen.add(rel.lower())
        path = self.root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        self.total += len(data)
        self.files += 1
        return True

    def copy(self, picked, folder):
        for path, rel in picked:
            try:
                data = path.read_bytes()
            except OSError:
                continue
            self.put(f"{folder}/{rel}", data)


def build_corpus(root, size_mb, seed=11):
    """Fills `root` with about `size_mb` MB of mixed files."""
    rng = random.Random(seed)
    budget = size_mb * MB
    corpus = Corpus(root)

    def share(fraction):
        return int(fraction * budget)

    corpus.copy(system_files(["/usr/include"], share(0.12)), "sys")
    corpus.copy(system_files(["/usr/share/doc", "/usr/share/man", "/usr/share/common-licenses",
                              "/usr/share/info"], share(0.10)), "sys")
    elves = system_files(["/usr/bin", "/usr/sbin", "/usr/libexec", "/usr/lib/x86_64-linux-gnu"],
                         share(0.22), accept=lambda p: is_elf(p) and p.stat().st_size >= 4096)
    corpus.copy(elves, "bin")
    code = [path.read_bytes() for path, _ in elves
            if 256 * 1024 <= path.stat().st_size <= 4 * MiB][:32]
    code = code or [path.read_bytes() for path, _ in elves] or [rng.randbytes(MiB)]

    # PE-like files: an "MZ" stub around real x86 code, 64 KiB to 4 MiB.
    used, i = 0, 0
    while used < share(0.10):
        piece = code[i % len(code)][: rng.choice([64 * 1024, 512 * 1024, 2 * MiB, 4 * MiB])]
        data = pe_like(piece, rng)
        corpus.put(f"win/{('app', 'lib', 'setup')[i % 3]}{i:03}.{('exe', 'dll', 'exe')[i % 3]}",
                   data)
        used += len(data)
        i += 1

    # Packed files: gzip and xz members of binaries and text, ZIPs of
    # headers, and incompressible media.
    used, i = 0, 0
    headers = [p for p, _ in system_files(["/usr/include"], 64 * MiB)]
    while used < share(0.12):
        kind = i % 4
        if kind == 0:
            data = gzip.compress(code[i % len(code)][: 4 * MiB], compresslevel=6, mtime=0)
            name = f"packed/lib{i:03}.so.gz"
        elif kind == 1:
            data = lzma.compress(text_block(rng, 2 * MiB) + code[i % len(code)][: 2 * MiB],
                                 preset=1)
            name = f"packed/data{i:03}.tar.xz"
        elif kind == 2:
            buffer = io.BytesIO()
            with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as zip_file:
                for header in rng.sample(headers, min(len(headers), 40)):
                    zip_file.writestr(str(header.relative_to("/usr/include")), header.read_bytes())
            data = buffer.getvalue()
            name = f"packed/headers{i:03}.zip"
        else:
            data = rng.randbytes(rng.choice([256 * 1024, MiB, 4 * MiB]))
            name = f"packed/photo{i:03}.jpg"
        corpus.put(name, data)
        used += len(data)
        i += 1

    # Many tiny files: settings, stamps and small binary records.
    used, i = 0, 0
    while used < share(0.01):
        size = rng.choice([0, 16, 60, 200, 700, 2000])
        data = rng.randbytes(size) if i % 5 == 0 else text_block(rng, size)
        corpus.put(f"tiny/{i // 400:03}/{('f', 'F')[i % 7 == 0]}{i:05}.{('cfg', 'json', 'dat')[i % 3]}",
                   data)
        used += len(data)
        i += 1

    # Up to four files above 16 MiB: logs, an "MZ" installer and an image of
    # concatenated binaries.
    large = share(0.16)
    count = min(4, large // (17 * MiB))
    for i in range(count):
        size = large // count
        if i % 4 == 1:
            base = pe_like(code[0], rng)
            corpus.put(f"large/installer{i}.exe", (base * (size // len(base) + 1))[:size])
        elif i % 4 == 3:
            corpus.put(f"large/image{i}.img", b"".join(code)[:size].ljust(size, b"\0"))
        else:
            corpus.put(f"large/server{i}.log", text_block(rng, size))

    # Documents of generated text up to the budget.
    i = 0
    while corpus.total < budget:
        size = min(rng.choice([4, 32, 256, 1024]) * 1024, budget - corpus.total)
        corpus.put(f"docs/{i // 100:03}/note{i:04}.txt", text_block(rng, size))
        i += 1
    return corpus


def tree_listing(root):
    """{relative path: size} of the regular files below `root`."""
    listing = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            listing[os.path.relpath(path, root)] = os.path.getsize(path)
    return listing


# --- Measuring ------------------------------------------------------------

def q(path):
    return "'" + str(path).replace("'", "'\\''") + "'"


def timed(command, cwd, cpus):
    """Runs the shell `command`, pinned to `cpus` when given; returns (seconds,
    peak RSS in bytes)."""
    handle, report = tempfile.mkstemp(prefix="brv_time_")
    os.close(handle)
    argv = (["taskset", "-c", cpus] if cpus else []) + \
        [GNU_TIME, "-f", "%M", "-o", report, "sh", "-c", command]
    os.sync()
    start = time.monotonic()
    proc = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.monotonic() - start
    lines = Path(report).read_text().split()
    os.unlink(report)
    if proc.returncode != 0:
        raise RuntimeError(f"command failed ({proc.returncode}): {command}\n"
                           f"{proc.stderr.decode(errors='replace')[-2000:]}")
    return seconds, int(lines[-1]) * 1024


class Contender:
    """One timed command. `prepare` runs untimed before it, `output` is the
    file whose size is reported, `tree` the extracted folder to check."""

    def __init__(self, key, label, command, prepare=None, output=None, tree=None):
        self.key, self.label, self.command = key, label, command
        self.prepare, self.output, self.tree = prepare, output, tree
        self.seconds, self.rss, self.size = [], [], None


def fresh(path):
    def make():
        shutil.rmtree(path, ignore_errors=True)
        path.mkdir(parents=True)
    return make


def removed(path):
    return lambda: path.unlink(missing_ok=True)


def warmed(archive, then=None):
    """Reads `archive` once (into the page cache: a create may write it past
    the cache), then runs `then`."""
    def make():
        with open(archive, "rb") as f:
            while f.read(MiB):
                pass
        if then:
            then()
    return make


METHODS = (("fast", " --fast", "-3"), ("default", "", "-6"), ("ultra", " --ultra", "-12 --zstd=wlog=25"))
# What the archive's payload holds besides the level: a checksum only for --ultra.
CODEC_CHECK = {"fast": "--no-check", "default": "--no-check", "ultra": "--check"}
ULTRA_WORKER_MEMORY = 320 * MiB


def brivvane_workers(cpus, ultra=False):
    """The codec workers brivvane starts: one per processor it may run on, at
    least 2, and for --ultra no more than the available memory holds."""
    processors = len(cpu_list(cpus)) if cpus else len(os.sched_getaffinity(0))
    workers = max(2, processors)
    if ultra:
        with open("/proc/meminfo") as meminfo:
            fields = dict(line.split(":", 1) for line in meminfo)
        available = int(fields["MemAvailable"].split()[0]) * 1024
        workers = min(workers, max(1, available // ULTRA_WORKER_MEMORY))
    return workers


def cpu_list(cpus):
    """The processors of a taskset list such as "0-3,8"."""
    out = []
    for part in cpus.split(","):
        low, _, high = part.partition("-")
        out += range(int(low), int(high or low) + 1)
    return out


def archive_payload(archive):
    """(offset, size) of the payload of a .brv archive: after the 4-byte magic,
    the 8-byte metadata length and the metadata."""
    with open(archive, "rb") as f:
        head = f.read(12)
    metadata = struct.unpack("<Q", head[4:12])[0]
    return 12 + metadata, archive.stat().st_size - 12 - metadata


class Codec:
    """The payload in memory, and the zstd command that compresses it as
    create does."""

    def __init__(self, work, cpus):
        shm = Path("/dev/shm")
        folder = shm if shm.is_dir() and os.access(shm, os.W_OK) else work
        handle, name = tempfile.mkstemp(prefix="brv_payload_", dir=folder)
        os.close(handle)
        self.payload = Path(name)
        self.cpus = cpus
        self.ready = False
        self.checked = {}

    def command(self, key, level):
        workers = brivvane_workers(self.cpus, ultra=key == "ultra")
        return (f"zstd -q -T{workers} {level} {CODEC_CHECK[key]} -c {q(self.payload)} "
                "> /dev/null")

    def prepare(self, key, level, archive):
        """Takes the payload out of the first archive, and checks once per
        method that the command's parameters give the archive's payload."""
        def run():
            offset, size = archive_payload(archive)
            if not self.ready:
                with open(archive, "rb") as source, open(self.payload, "wb") as out:
                    source.seek(offset)
                    subprocess.run(["zstd", "-q", "-dc"], stdin=source, stdout=out, check=True)
                self.ready = True
            if key not in self.checked:
                command = self.command(key, level).replace("> /dev/null", "")
                made = subprocess.run(command, shell=True, capture_output=True, check=True).stdout
                with open(archive, "rb") as f:
                    f.seek(offset)
                    self.checked[key] = f.read(size) == made
                print(f"codec alone, {key}: {self.command(key, level)}: "
                      + ("the archive's payload byte for byte" if self.checked[key] else
                         f"{len(made):,} bytes where the archive's payload has {size:,}"),
                      flush=True)
        return run

    def remove(self):
        self.payload.unlink(missing_ok=True)


def contenders(brivvane, name, work, before=None, codec=None, full=True):
    b = q(brivvane)
    x = work / "out" / "x"
    listing = []
    for key, flag, level in METHODS:
        archive, tar = work / f"{key}.brv", work / f"{key}.tar.zst"
        listing += [
            Contender(f"brv-{key}", f"brivvane create{flag or ' (default)'}",
                      f"{b} create {q(archive)} {q(name)}{flag}",
                      prepare=removed(archive), output=archive),
            Contender(f"brv-{key}-x", f"brivvane extract ({key})",
                      f"{b} extract {q(archive)} -o {q(x)}", prepare=warmed(archive, fresh(x)),
                      tree=x),
            Contender(f"tar-{key}", f"tar | zstd -T0 {level}",
                      f"tar -cf - {q(name)} | zstd -q -T0 {level} -o {q(tar)}",
                      prepare=removed(tar), output=tar),
            Contender(f"tar-{key}-x", f"zstd -dc | tar -x ({level.split()[0]})",
                      f"zstd -q -dc {q(tar)} | tar -C {q(x)} -xf -",
                      prepare=warmed(tar, fresh(x)), tree=x),
        ]
        if codec:
            listing.append(Contender(f"codec-{key}", f"codec alone ({key}: zstd {level})",
                                     codec.command(key, level),
                                     prepare=codec.prepare(key, level, archive)))
        if before:
            old = work / f"before-{key}.brv"
            listing += [
                Contender(f"old-{key}", f"before: brivvane create{flag or ' (default)'}",
                          f"{q(before)} create {q(old)} {q(name)}{flag}",
                          prepare=removed(old), output=old),
                Contender(f"old-{key}-x", f"before: brivvane extract ({key})",
                          f"{q(before)} extract {q(old)} -o {q(x)}",
                          prepare=warmed(old, fresh(x)), tree=x),
            ]
    if not full:
        return listing
    # Checking an archive without writing it: the default archives made
    # above, and the ZIP.
    listing += [
        Contender("brv-default-t", "brivvane test (default)", f"{b} test {q(work / 'default.brv')}",
                  prepare=warmed(work / "default.brv")),
        Contender("tar-default-t", "zstd -t (-6)", f"zstd -q -t {q(work / 'default.tar.zst')}",
                  prepare=warmed(work / "default.tar.zst")),
    ]
    zip_file = work / "tree.zip"
    listing += [
        Contender("zip-brv", "brivvane extract (ZIP)", f"{b} extract {q(zip_file)} -o {q(x)}",
                  prepare=fresh(x), tree=x),
        Contender("zip-brv-t", "brivvane test (ZIP)", f"{b} test {q(zip_file)}"),
        Contender("zip-7zz-t", "7zz t", f"7zz t -bso0 -bsp0 {q(zip_file)}"),
    ]
    if before:
        listing.append(Contender("old-zip", "before: brivvane extract (ZIP)",
                                 f"{q(before)} extract {q(zip_file)} -o {q(x)}",
                                 prepare=fresh(x), tree=x))
    listing += [
        Contender("zip-unzip", "unzip", f"unzip -q {q(zip_file)} -d {q(x)}",
                  prepare=fresh(x), tree=x),
        Contender("zip-7zz", "7zz x", f"7zz x -y -bso0 -bsp0 -o{q(x)} {q(zip_file)}",
                  prepare=fresh(x), tree=x),
        Contender("read", "reading the tree once (tar | wc -c)", f"tar -cf - {q(name)} | wc -c"),
        Contender("b3sum", "BLAKE3 of every file (b3sum, 1 thread)",
                  f"find {q(name)} -type f -print0 | xargs -0 b3sum --num-threads 1"),
        Contender("untar", "tar -x of an uncompressed tar",
                  f"tar -C {q(x)} -xf {q(work / 'tree.tar')}", prepare=fresh(x), tree=x),
    ]
    return listing


def check_tree(contender, expected, corpus_name):
    root = contender.tree / corpus_name
    got = tree_listing(root) if root.is_dir() else {}
    if got != expected:
        missing = len(set(expected) - set(got))
        wrong = sum(1 for k in expected if k in got and got[k] != expected[k])
        raise RuntimeError(f"{contender.label}: extracted tree differs from the corpus "
                           f"({missing} files missing, {wrong} of another size, "
                           f"{len(set(got) - set(expected))} extra)")


# --- Report ---------------------------------------------------------------

# (brivvane, peer, target on all processors, target on two)
PAIRS_CREATE = (("brv-fast", "tar-fast", 1.25, 1.0), ("brv-default", "tar-default", 1.1, None),
                ("brv-ultra", "tar-ultra", 1.1, None))
PAIRS_EXTRACT = (("brv-fast-x", "tar-fast-x", 2.3, 1.5), ("brv-default-x", "tar-default-x", 2.3, 1.5),
                 ("brv-ultra-x", "tar-ultra-x", 2.3, 1.5), ("zip-brv", "zip-unzip", 3.0, None),
                 ("zip-brv", "zip-7zz", 1.5, None), ("brv-default-t", "tar-default-t", 1.0, None),
                 ("zip-brv-t", "zip-7zz-t", 1.0, None))
# Create's overhead (create less the codec alone) at most this share of the
# codec's own time.
OVERHEAD_TARGET = {"fast": 0.40}
ROWS = (("tar-fast", "tar-fast-x"), ("brv-fast", "brv-fast-x"), ("codec-fast", None),
        ("tar-default", "tar-default-x"), ("brv-default", "brv-default-x"), ("codec-default", None),
        ("tar-ultra", "tar-ultra-x"), ("brv-ultra", "brv-ultra-x"), ("codec-ultra", None),
        (None, "zip-unzip"), (None, "zip-7zz"), (None, "zip-brv"),
        (None, "tar-default-t"), (None, "brv-default-t"), (None, "zip-7zz-t"), (None, "zip-brv-t"),
        ("read", None), ("b3sum", None), (None, "untar"))
PEER = {ours: theirs for ours, theirs, _, _ in PAIRS_CREATE + PAIRS_EXTRACT[:3]}
PEER["zip-brv"] = "zip-unzip"
PEER["brv-default-t"] = "tar-default-t"
PEER["zip-brv-t"] = "zip-7zz-t"


def pick(contender, how):
    return statistics.median(contender.seconds) if how == "median" else min(contender.seconds)


def target_of(pair, two):
    """The target of a pair on all processors, or on two (the one for all
    processors where none is set for two)."""
    return pair[3] if two and pair[3] is not None else pair[2]


def print_table(by_key, input_bytes, how):
    print(f"\n{how} of {len(next(iter(by_key.values())).seconds)} rounds, "
          "input MB/s (ratio: speed against the peer above)\n")
    print("| contender | create | extract | size | peak create | peak extract |")
    print("|---|---|---|---|---|---|")

    def speed(key):
        if key is None:
            return ""
        text = f"{input_bytes / MB / pick(by_key[key], how):.0f}"
        peer = PEER.get(key)
        if peer:
            text += f" ({pick(by_key[peer], how) / pick(by_key[key], how):.2f}×)"
        return text

    def peak(key):
        return f"{max(by_key[key].rss) / MiB:.0f} MiB" if key else ""

    for create, extract in ROWS:
        if (create or extract) not in by_key or (extract and extract not in by_key):
            continue
        label = by_key[create or extract].label
        if create and extract:
            label = f"`{by_key[create].label}`, `{by_key[extract].label}`"
        label = label.replace("|", "\\|")
        size = by_key[create].size if create else None
        size_text = f"{size / MB:.1f} MB" if size is not None else ""
        print(f"| {label} | {speed(create)} | {speed(extract)} | {size_text} "
              f"| {peak(create)} | {peak(extract)} |")


def print_ratios(by_key, two):
    pairs = [pair for pair in PAIRS_CREATE + PAIRS_EXTRACT if pair[0] in by_key and pair[1] in by_key]
    names = [f"{by_key[ours].label} vs {by_key[theirs].label}" for ours, theirs, _, _ in pairs]
    width = max(map(len, names))
    print("\nratios of speed (peer time / brivvane time) against the targets")
    print(f"{'':{width}} {'median':>8} {'fastest':>8} {'target':>7}")
    for name, pair in zip(names, pairs):
        a, b = by_key[pair[0]], by_key[pair[1]]
        median = pick(b, "median") / pick(a, "median")
        fastest = pick(b, "fastest") / pick(a, "fastest")
        target = target_of(pair, two)
        mark = "ok" if fastest >= target else "below"
        print(f"{name:{width}} {median:7.2f}× {fastest:7.2f}× {target:6.2f}× {mark}")
    print("\nsizes (bytes)")
    for ours, theirs, _, _ in PAIRS_CREATE:
        print(f"  {by_key[ours].label:26} {by_key[ours].size:>13,}   "
              f"{by_key[theirs].label:34} {by_key[theirs].size:>13,}")


BEFORE_ROWS = (("fast", "brv-fast", "old-fast", "brv-fast-x", "old-fast-x"),
               ("default", "brv-default", "old-default", "brv-default-x", "old-default-x"),
               ("ultra", "brv-ultra", "old-ultra", "brv-ultra-x", "old-ultra-x"),
               ("ZIP", None, None, "zip-brv", "old-zip"))


def print_before(by_key, input_bytes, how):
    """The program against the one given by --before, same rounds."""
    print(f"\nthis program against --before, {how} of the rounds, input MB/s "
          "(ratio: speed now / speed before)\n")
    print("| method | create before | create now | extract before | extract now | size before | size now |")
    print("|---|---|---|---|---|---|---|")

    def speeds(now, old):
        if now is None or now not in by_key:
            return "", ""
        a, b = pick(by_key[now], how), pick(by_key[old], how)
        return f"{input_bytes / MB / b:.0f}", f"{input_bytes / MB / a:.0f} ({b / a:.2f}×)"

    for method, create, old_create, extract, old_extract in BEFORE_ROWS:
        if extract not in by_key:
            continue
        cb, cn = speeds(create, old_create)
        xb, xn = speeds(extract, old_extract)
        sb = f"{by_key[old_create].size:,}" if create else ""
        sn = f"{by_key[create].size:,}" if create else ""
        print(f"| {method} | {cb} | {cn} | {xb} | {xn} | {sb} | {sn} |")


def print_overheads(results, how):
    """Create against tar | zstd and the codec alone, every configuration."""
    print(f"\ncreate against the codec alone, {how} of the rounds, seconds "
          "(overhead = create − codec alone; targets: the peer ratios above, and "
          + ", ".join(f"{key} overhead ≤ {share:.0%} of the codec" for key, share in OVERHEAD_TARGET.items())
          + ")\n")
    print("| configuration | method | brivvane create | tar \\| zstd | codec alone "
          "| peer ÷ brivvane | overhead | overhead ÷ codec |")
    print("|---|---|---|---|---|---|---|---|")
    for config, by_key in results:
        for (key, _, level), pair in zip(METHODS, PAIRS_CREATE):
            ours, peer, codec = by_key[f"brv-{key}"], by_key[f"tar-{key}"], by_key.get(f"codec-{key}")
            a, b = pick(ours, how), pick(peer, how)
            ratio = b / a
            target = target_of(pair, config.two)
            cells = [config.title, f"{key} ({level.split()[0]})", f"{a:.2f}", f"{b:.2f}"]
            if codec:
                c = pick(codec, how)
                share = (a - c) / c
                limit = OVERHEAD_TARGET.get(key)
                cells += [f"{c:.2f}", f"{ratio:.2f}× ({'ok' if ratio >= target else 'below'} {target:.2f}×)",
                          f"{a - c:.2f}",
                          f"{share:.0%}" + (f" ({'ok' if share <= limit else 'above'} {limit:.0%})"
                                            if limit is not None else "")]
            else:
                cells += ["", f"{ratio:.2f}×", "", ""]
            print("| " + " | ".join(cells) + " |")


def write_json(path, results, brivvane, before):
    Path(path).write_text(json.dumps({
        "program": str(brivvane), "before": str(before) if before else None,
        "configurations": {config.name: {
            "title": config.title, "corpus": str(config.corpus), "cpus": config.cpus,
            "input_bytes": config.input_bytes, "files": config.files,
            "contenders": {c.key: {"label": c.label, "command": c.command, "seconds": c.seconds,
                                   "peak_rss": c.rss, "size": c.size} for c in by_key.values()}}
            for config, by_key in results}}, indent=1))


# --- Main -----------------------------------------------------------------

class Config:
    """One configuration: a corpus and the processors every command is
    pinned to (None: all of them)."""

    def __init__(self, name, corpus, cpus, full):
        self.name, self.corpus, self.cpus, self.full = name, corpus, cpus, full
        self.input_bytes, self.files = 0, 0
        count = len(cpu_list(cpus)) if cpus else len(os.sched_getaffinity(0))
        self.two = count <= 2
        self.title = f"{corpus.name}, {count} processors"


def prepare_corpus(path, size_mb, scratch, default_name):
    """The corpus folder: used when it exists and is not empty, else built."""
    if path and Path(path).is_dir() and any(Path(path).iterdir()):
        root = Path(path).resolve()
        print(f"corpus: {root} (existing)")
        return root
    root = Path(path).resolve() if path else scratch / default_name
    root.mkdir(parents=True, exist_ok=True)
    start = time.monotonic()
    build_corpus(root, size_mb)
    print(f"corpus: {root} (built in {time.monotonic() - start:.0f} s)")
    return root


def run_config(config, brivvane, before, rounds, scratch, results, args):
    """Runs every contender of `config` for `rounds` rounds, round-robin, and
    prints its tables; appends (config, contenders by key) to `results`."""
    corpus_root = config.corpus
    expected = tree_listing(corpus_root)
    config.input_bytes, config.files = sum(expected.values()), len(expected)
    name, parent = corpus_root.name, corpus_root.parent
    large = sum(1 for size in expected.values() if size > 16 * MiB)
    print(f"\n## {config.title} ({config.name})\n")
    print(f"corpus: {config.input_bytes / MB:.1f} MB in {config.files} files, {large} above 16 MiB; "
          f"processors: {config.cpus or f'all {os.cpu_count()}'}")
    work = scratch / f"work-{config.name}"
    work.mkdir()
    if config.full:
        start = time.monotonic()
        subprocess.run(f"zip -q -r {q(work / 'tree.zip')} {q(name)}", shell=True, cwd=parent, check=True)
        subprocess.run(f"tar -cf {q(work / 'tree.tar')} {q(name)}", shell=True, cwd=parent, check=True)
        print(f"ZIP of the tree (zip -r, Deflate -6): {(work / 'tree.zip').stat().st_size / MB:.1f} MB "
              f"(made in {time.monotonic() - start:.0f} s)")
    else:
        subprocess.run(f"tar -cf - {q(name)} > /dev/null", shell=True, cwd=parent, check=True)
    codec = Codec(work, config.cpus)
    try:
        listing = contenders(brivvane, name, work, before, codec, config.full)
        by_key = {c.key: c for c in listing}
        results.append((config, by_key))
        for round_number in range(1, rounds + 1):
            for contender in listing:
                if contender.prepare:
                    contender.prepare()
                seconds, rss = timed(contender.command, parent, config.cpus)
                contender.seconds.append(seconds)
                contender.rss.append(rss)
                if contender.output:
                    size = contender.output.stat().st_size
                    if contender.size is not None and size != contender.size:
                        print(f"warning: {contender.label}: size {size} differs from round 1")
                    contender.size = size
                if contender.tree and round_number == 1:
                    check_tree(contender, expected, name)
            print(f"round {round_number}: " + ", ".join(
                f"{c.key} {c.seconds[-1]:.2f}s" for c in listing), flush=True)
            if args.json:  # after every round, so that a stopped run keeps what it measured
                write_json(args.json, results, brivvane, before)
    finally:
        codec.remove()
        shutil.rmtree(work, ignore_errors=True)

    for how in ("median", "fastest"):
        print_table(by_key, config.input_bytes, how)
    print_ratios(by_key, config.two)
    if before:
        for how in ("median", "fastest"):
            print_before(by_key, config.input_bytes, how)


CONFIGS = ("main", "2cpu", "small", "small-2cpu")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n".join(__doc__.splitlines()[2:]))
    parser.add_argument("--brivvane", default=os.environ.get("BRIVVANE") or str(ROOT / "build" / "brivvane"),
                        help="the program to measure (default: build/brivvane)")
    parser.add_argument("--before", help="a second build of the program (for example the one "
                        "before a change), run in the same rounds and compared in its own table")
    parser.add_argument("--corpus", help="corpus folder: used when it exists, else built there "
                        "and kept (default: built in the scratch folder)")
    parser.add_argument("--size", type=int, default=1000, help="corpus size in MB (default 1000)")
    parser.add_argument("--small-corpus", help="the small corpus of the small configurations, "
                        "used or built as --corpus is")
    parser.add_argument("--small-size", type=int, default=100,
                        help="small corpus size in MB when it is built (default 100)")
    parser.add_argument("--configs", default="main",
                        help=f"configurations to run, in this order: any of {', '.join(CONFIGS)}, "
                        "or all (default: main)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds (default 3)")
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--cores", type=int, help="pin every command to the first N processors")
    group.add_argument("--cpus", help="pin every command to these processors (taskset list)")
    parser.add_argument("--two-cpus", default="0,1",
                        help="the processors of the 2cpu configurations (default 0,1)")
    parser.add_argument("--workdir", help="where the scratch folder goes (default: the temporary folder)")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    parser.add_argument("--json", help="write every measurement to this file (after each round)")
    args = parser.parse_args()
    # A stopped run still removes its scratch folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("compare: stopped"))

    for tool in TOOLS:
        if not shutil.which(tool):
            sys.exit(f"compare: {tool} not found (scripts/setup.sh installs it)")
    brivvane = Path(args.brivvane).resolve()
    if not brivvane.is_file():
        sys.exit(f"compare: {brivvane} not found; build first (bash scripts/build.sh)")
    cpus = args.cpus or (f"0-{args.cores - 1}" if args.cores else None)
    names = list(CONFIGS) if args.configs == "all" else args.configs.split(",")
    for config_name in names:
        if config_name not in CONFIGS:
            sys.exit(f"compare: unknown configuration {config_name} (one of {', '.join(CONFIGS)})")
    before = Path(args.before).resolve() if args.before else None
    if before and not before.is_file():
        sys.exit(f"compare: {before} not found")

    scratch = Path(tempfile.mkdtemp(prefix="brv_compare_", dir=args.workdir))
    try:
        corpus = None
        small = None
        if any(not n.startswith("small") for n in names):
            corpus = prepare_corpus(args.corpus, args.size, scratch, "corpus")
        if any(n.startswith("small") for n in names):
            small = prepare_corpus(args.small_corpus, args.small_size, scratch, "small")
        version = subprocess.run([str(brivvane), "--version"], capture_output=True, text=True).stdout.strip()
        print(f"program: {brivvane} ({version}); "
              f"{subprocess.run(['zstd', '-V'], capture_output=True, text=True).stdout.strip()}")
        if before:
            old_version = subprocess.run([str(before), "--version"],
                                         capture_output=True, text=True).stdout.strip()
            print(f"before: {before} ({old_version})")
        configs = {
            "main": lambda: Config("main", corpus, cpus, True),
            "2cpu": lambda: Config("2cpu", corpus, args.two_cpus, False),
            "small": lambda: Config("small", small, cpus, False),
            "small-2cpu": lambda: Config("small-2cpu", small, args.two_cpus, False),
        }
        results = []
        for config_name in names:
            run_config(configs[config_name](), brivvane, before, args.rounds, scratch, results, args)
        for how in ("median", "fastest"):
            print_overheads(results, how)
    finally:
        if args.keep:
            print(f"kept {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
