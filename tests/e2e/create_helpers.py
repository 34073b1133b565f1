"""Helpers for the create tests: reading the regions of a written archive."""

import json
import struct
import subprocess

PREFIX = "BRIVVANE_PROGRESS:"


def regions(archive_bytes):
    """(magic, metadata, payload) of an archive's bytes."""
    magic = archive_bytes[:4]
    (length,) = struct.unpack("<Q", archive_bytes[4:12])
    return magic, archive_bytes[12:12 + length], archive_bytes[12 + length:]


def unzstd(data):
    return subprocess.run(["zstd", "-q", "-dc"], input=data, capture_output=True, check=True).stdout


def frame_header(frame):
    """The checksum flag, the window size (None for a single-segment frame)
    and the content size recorded in a zstd frame header."""
    assert frame[:4] == b"\x28\xb5\x2f\xfd", frame[:4]
    fhd = frame[4]
    single_segment = bool(fhd & 0x20)
    checksum = bool(fhd & 0x04)
    pos = 5
    window = None
    if not single_segment:
        wd = frame[pos]
        pos += 1
        log = 10 + (wd >> 3)
        window = (1 << log) + ((1 << log) // 8) * (wd & 7)
    pos += (0, 1, 2, 4)[fhd & 3]  # dictionary id
    fcs_code = fhd >> 6
    width = (1 if single_segment else 0, 2, 4, 8)[fcs_code]
    content = None
    if width:
        content = int.from_bytes(frame[pos:pos + width], "little") + (256 if width == 2 else 0)
    return {"checksum": checksum, "window": window, "content_size": content}


def progress_lines(stdout):
    """The progress lines of a run: (raw text, decoded object)."""
    out = []
    for line in stdout.splitlines():
        if line.startswith(PREFIX):
            out.append((line, json.loads(line[len(PREFIX):])))
    return out


def slow_text(size, seed=1):
    """Text of 16 letters in random order: the low-memory ultra level
    compresses it at a few MB/s, so a create over it lasts long enough to act
    on while it runs."""
    import random
    rng = random.Random(seed)
    return bytes((b & 0x0F) + 0x61 for b in rng.randbytes(size))


def start_create(args, env=None):
    """Starts `brivvane create` with `args` plus --json-progress and returns
    the process once its first "compress" line arrived (hashing is over and
    compression has begun), or None when it ended before that."""
    import os
    from support import BRIVVANE, _STYLE_VARS
    full_env = {k: v for k, v in os.environ.items() if k not in _STYLE_VARS}
    full_env.update(env or {})
    proc = subprocess.Popen([BRIVVANE, "create", *map(str, args), "--json-progress"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=full_env)
    for line in proc.stdout:
        if line.startswith(b'BRIVVANE_PROGRESS:{"action":"compress"'):
            return proc
    proc.wait()
    return None
