"""Helpers shared by the extraction end-to-end tests: running `extract`,
reading its progress lines, snapshotting folders and building ZIP files
byte by byte where python's zipfile refuses to."""

import json
import os
import re
import struct
import zipfile
import zlib
from pathlib import Path

from support import BIN, EXE, run

PROGRESS_PREFIX = "BRIVVANE_PROGRESS:"


def extract(archive, dest=None, json_progress=False, **kw):
    args = ["extract", archive]
    if dest is not None:
        args += ["-o", dest]
    if json_progress:
        args.append("--json-progress")
    proc = run(args, **kw)
    proc.archive, proc.dest = str(archive), None if dest is None else str(dest)
    return proc


def report_lines(stdout):
    """The lines of standard output that are not progress lines."""
    return [line for line in stdout.splitlines() if not line.startswith(PROGRESS_PREFIX)]


SUCCESS = re.compile(r"Success: All files extracted and verified successfully in \S+!")


def progress(stdout):
    """The JSON objects of the progress lines, in order."""
    return [json.loads(line[len(PROGRESS_PREFIX):])
            for line in stdout.splitlines() if line.startswith(PROGRESS_PREFIX)]


def finished(total):
    return {"action": "extract", "done": total, "total": total, "file": "", "percent": 100.0}


def shown(name):
    """A name as warning and error lines show it, for names whose only
    controls are C0 controls and DEL (shown as \\x and two hex digits)."""
    return "".join(f"\\x{ord(c):02x}" if ord(c) < 0x20 or ord(c) == 0x7F else c for c in name)


def tree(root):
    """Everything below `root` without following links: relative path ->
    bytes for a file, None for a folder, ("link", target) for a link."""
    root = Path(root)
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = Path(dirpath) / name
            rel = path.relative_to(root).as_posix()
            if path.is_symlink():
                found[rel] = ("link", os.readlink(path))
            elif path.is_dir():
                found[rel] = None
            else:
                found[rel] = path.read_bytes()
    return found


class ExtractAssertions:
    """Mixed into a TempDirTest."""

    def assert_ok(self, proc, tool_output=False, warnings=()):
        """Status 0, the header, destination and success lines (with the
        RAR tool's own lines between them when `tool_output`), and nothing
        on standard error but one warning for each name in `warnings` (the
        empty name said in words)."""
        self.assertEqual(proc.returncode, 0, proc.stderr)
        lines = report_lines(proc.stdout)
        self.assertEqual(lines[0], "☀️ [Brivane] Extracting archive: " + proc.archive)
        if proc.dest is not None:
            self.assertEqual(lines[1], "  Destination: " + proc.dest)
        self.assertRegex(lines[-1], SUCCESS)
        if not tool_output:
            self.assertEqual(len(lines), 3, proc.stdout)
        self.assertEqual(proc.stderr, "".join(
            f"Warning: Skipped unsafe entry: {name}\n" if name else
            "Warning: Skipped unsafe entry with an empty name\n" for name in warnings))

    def assert_failed(self, proc, message):
        """Status 1 and exactly one error line ending in `message`."""
        self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
        lines = proc.stderr.splitlines()
        self.assertEqual(len(lines), 1, proc.stderr)
        self.assertTrue(lines[0].startswith("Error:"), lines[0])
        self.assertTrue(lines[0].endswith("Extraction failed: " + message),
                        f"{lines[0]!r} does not end with {message!r}")
        self.assertNotIn("Success:", proc.stdout)


# --- ZIP files -----------------------------------------------------------

def stub_unrar(tmp):
    """A folder holding only the stub `unrar`, and the environment that puts
    it alone on PATH with its log of runs: (environment, log path)."""
    bin_dir = tmp / "bin"
    bin_dir.mkdir()
    os.symlink(BIN / ("unrar" + EXE), bin_dir / ("unrar" + EXE))
    log = tmp / "runs.log"
    return {"PATH": str(bin_dir), "STUB_RAR_LOG": str(log)}, log


def zip_archive(path, entries, compression=zipfile.ZIP_DEFLATED):
    """Writes a ZIP of `entries`, a list of (name, bytes); names are kept
    exactly (python's ZipInfo does not touch backslashes or leading
    slashes)."""
    with zipfile.ZipFile(path, "w", compression) as zf:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2001, 1, 1, 0, 0, 0))
            info.compress_type = compression
            zf.writestr(info, data)
    return Path(path)


def patch_bytes(path, old, new, count=None):
    """Replaces `old` by `new` (same length) in the file; with `count` the
    number of occurrences is checked."""
    assert len(old) == len(new)
    data = Path(path).read_bytes()
    if count is not None:
        assert data.count(old) == count, (old, data.count(old))
    Path(path).write_bytes(data.replace(old, new))


def raw_zip(path, entries):
    """Stored entries written by hand: `entries` is a list of (name bytes,
    data) or (name bytes, data, flags, crc, extra); flag bit 11 marks a
    UTF-8 name, a crc of None is the data's, and `extra` goes into both
    headers. Names are stored exactly, NUL bytes included."""
    body, central = b"", b""
    for entry in entries:
        name, data = entry[0], entry[1]
        flags = entry[2] if len(entry) > 2 else 0
        crc = entry[3] if len(entry) > 3 and entry[3] is not None else zlib.crc32(data)
        extra = entry[4] if len(entry) > 4 else b""
        header = struct.pack("<HHHHIIIHH", flags, 0, 0, 0x2821, crc, len(data), len(data), len(name),
                             len(extra))
        central += (struct.pack("<IHH", 0x02014B50, 20, 20) + header +
                    struct.pack("<HHHII", 0, 0, 0, 0, len(body)) + name + extra)
        body += struct.pack("<IH", 0x04034B50, 20) + header + name + extra + data
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                      len(central), len(body), 0)
    Path(path).write_bytes(body + central + end)
    return Path(path)


def deflate(data, level=9):
    """Raw Deflate data, as a ZIP entry holds it."""
    packer = zlib.compressobj(level, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def declared_zip(path, entries):
    """Entries written by hand with what their headers declare: `entries`
    is a list of (name bytes, method, stored bytes, declared uncompressed
    size, crc, flags, extra)."""
    body, central = b"", b""
    for name, method, data, size, crc, flags, extra in entries:
        header = struct.pack("<HHHHIIIHH", flags, method, 0, 0x2821, crc, len(data), size,
                             len(name), len(extra))
        central += (struct.pack("<IHH", 0x02014B50, 20, 20) + header +
                    struct.pack("<HHHII", 0, 0, 0, 0, len(body)) + name + extra)
        body += struct.pack("<IH", 0x04034B50, 20) + header + name + extra + data
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                      len(central), len(body), 0)
    path.write_bytes(body + central + end)
    return path


def unicode_path_extra(stored_name, unicode_name, crc=None):
    """An Info-ZIP Unicode Path field (0x7075) for an entry stored as
    `stored_name`; `crc` defaults to the one of the stored name."""
    crc = zlib.crc32(stored_name) if crc is None else crc
    data = b"\x01" + struct.pack("<I", crc) + unicode_name.encode()
    return struct.pack("<HH", 0x7075, len(data)) + data

