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
