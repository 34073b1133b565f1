"""Shared helpers for the end-to-end tests: run the built program, make
scratch folders, and build native archives byte by byte."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest
from dataclasses import dataclass, field
from pathlib import Path

BRIVVANE = os.environ.get("BRIVVANE") or str(
    Path(__file__).resolve().parents[2] / "build" / "brivvane")
TESTDATA = Path(os.environ.get("BRIVVANE_TESTDATA") or
                Path(__file__).resolve().parents[3] / "shared" / "testdata")

# The Windows build runs under Wine when BRIVVANE_WINE names Wine's loader
# (scripts/test-windows.sh sets it; BRIVVANE is then a script that runs the
# .exe, BRIVVANE_EXE, through that loader).
WINE = os.environ.get("BRIVVANE_WINE") or None
WINDOWS = WINE is not None
BRIVVANE_EXE = os.environ.get("BRIVVANE_EXE")
# What the program search appends to a bare tool name.
EXE = ".exe" if WINDOWS else ""
# The stand-in RAR tools: shell scripts here, or the stub programs built by
# the Windows toolchain (tests/windows/stub_rar.cpp).
BIN = (Path(os.environ["BRIVVANE_STUB_BIN"]) if WINDOWS
       else Path(__file__).resolve().parent / "bin")


# The executable's file name, which the usage line shows. Under Wine,
# BRIVVANE is a script that starts the .exe through Wine's loader, so that
# tests which start the program themselves run the Windows build too.
PROGRAM = "brivvane.exe" if WINDOWS else Path(BRIVVANE).name


def os_error(posix_text: str, windows_text: str) -> str:
    """An operating-system error as the program reports it: the system's
    text and code, which differ between POSIX and Windows (the Windows texts
    are Wine's, whose wording differs from Windows' own)."""
    return windows_text if WINDOWS else posix_text


def skip_case_under_wine(test, case: str):
    """Inside `with test.subTest(case)`: skips that case under Wine when
    wine_skips.py lists it as "script.Class.test_method[case]"."""
    if WINDOWS:
        from wine_skips import reason_for_case
        reason = reason_for_case(test, case)
        if reason:
            test.skipTest(reason)


def wine_temp_folder() -> Path:
    """The temporary folder of Windows programs under Wine (GetTempPathW):
    set in the Wine prefix's registry, whatever TMP, TEMP or TMPDIR say."""
    import getpass
    return Path(os.environ["WINEPREFIX"]) / "drive_c" / "users" / getpass.getuser() / "Temp"


def windows_path(path) -> str:
    """The name Wine gives a path of this machine: the Z: drive is "/"."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")

# Styling and the progress bar depend on the environment: start every run
# from a plain one unless a test asks otherwise.
_STYLE_VARS = ("CLICOLOR", "CLICOLOR_FORCE", "NO_COLOR", "BRIVANE_LOW_MEMORY",
               "BRIVVANE_ASSUME_TERMINAL")


def run(args, cwd=None, env=None, timeout=300, path_prefix=None, program=None):
    """Runs brivvane (or a copy of it at `program`) with `args`; returns the
    CompletedProcess with text output (stdout/stderr decoded as UTF-8)."""
    full_env = {k: v for k, v in os.environ.items() if k not in _STYLE_VARS}
    if path_prefix is not None:
        full_env["PATH"] = str(path_prefix) + os.pathsep + full_env.get("PATH", "")
    if env:
        for key, value in env.items():
            if value is None:
                full_env.pop(key, None)
            else:
                full_env[key] = value
    command = [str(program or BRIVVANE), *map(str, args)]
    if WINDOWS:
        if program is not None:
            command.insert(0, WINE)
        proc = _run_with_output_in_files(command, cwd, wine_environment(full_env), timeout)
    else:
        proc = subprocess.run(command, cwd=cwd, env=full_env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    proc.stdout = proc.stdout.decode("utf-8", errors="surrogateescape")
    proc.stderr = proc.stderr.decode("utf-8", errors="surrogateescape")
    return proc


def _run_with_output_in_files(command, cwd, env, timeout):
    """Runs a Windows program under Wine with its output in files. Wine's
    own helper processes (started by the first program that needs them) can
    keep a copy of that program's standard handles open; on pipes, waiting
    for the end of the output would then wait for them."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                              stdout=out, stderr=err, timeout=timeout)
        out.seek(0)
        err.seek(0)
        proc.stdout, proc.stderr = out.read(), err.read()
    return proc


def wine_environment(env):
    """The environment for a Windows program under Wine. Wine builds the
    program's PATH from its own registry and puts WINEPATH in front, so a
    PATH chosen by a test becomes WINEPATH, in Windows form; the loader
    itself keeps this machine's PATH."""
    env = dict(env)
    if env.get("PATH") != os.environ.get("PATH"):
        folders = [f for f in env.get("PATH", "").split(os.pathsep) if f]
        env["WINEPATH"] = ";".join(windows_path(f) for f in folders)
    env["PATH"] = os.environ.get("PATH", "/usr/bin:/bin")
    return env


class TempDirTest(unittest.TestCase):
    """Gives each test a fresh folder `self.tmp` (a Path), kept when the test
    fails so that its files can be looked at."""

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="brv_e2e_"))
        self._outcome_failed = False

    def tearDown(self):
        result = getattr(self, "_outcome", None)
        failed = False
        if result is not None and hasattr(result, "result"):
            res = result.result
            failed = any(t is self for t, _ in res.failures + res.errors)
        if failed:
            print(f"kept test folder {self.tmp}")
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def write(self, relative, content=b""):
        path = self.tmp / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content if isinstance(content, bytes) else content.encode())
        return path


# --- Native archives built by hand ----------------------------------------

METHODS = {"ZstdFast": 0, "ZstdBalanced": 1, "ZstdUltra": 2, "Lzma2Ultra": 3}
DEFAULT_COMMENT = "Created by Brivane Archiver v1.0"


@dataclass
class Entry:
    relative_path: str
    uncompressed_size: int = 0
    blake3_hash: bytes = bytes(32)
    is_dir: bool = False
    filter_x86: bool = False
    modified_timestamp: int = 0
    raw_path: bytes = None  # overrides relative_path's bytes when set


@dataclass
class Toc:
    files: list = field(default_factory=list)
    version: int = 2
    method: int = 1
    is_solid: bool = True
    total_uncompressed_bytes: int = None  # the sum of the sizes when None
    comment: str = DEFAULT_COMMENT  # None for absent


def _text(data: bytes) -> bytes:
    return struct.pack("<Q", len(data)) + data


def encode_toc(toc: Toc) -> bytes:
    out = struct.pack("<HIB", toc.version, toc.method, int(toc.is_solid))
    out += struct.pack("<Q", len(toc.files))
    for e in toc.files:
        path = e.raw_path if e.raw_path is not None else e.relative_path.encode()
        out += _text(path)
        out += struct.pack("<Q", e.uncompressed_size)
        out += e.blake3_hash
        out += struct.pack("<BBQ", int(e.is_dir), int(e.filter_x86), e.modified_timestamp)
    total = toc.total_uncompressed_bytes
    if total is None:
        total = sum(e.uncompressed_size for e in toc.files)
    out += struct.pack("<Q", total)
    if toc.comment is None:
        out += b"\x00"
    else:
        out += b"\x01" + _text(toc.comment.encode())
    return out


def zstd_compress(data: bytes, level: int = 3, checksum: bool = False) -> bytes:
    args = ["zstd", "-q", "-c", f"-{level}", "--no-check" if not checksum else "--check"]
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout


def blake3(data: bytes) -> bytes:
    out = subprocess.run(["b3sum", "--no-names", "--raw"], input=data,
                         capture_output=True, check=True).stdout
    return out[:32]


def file_entry(path: str, content: bytes, **kw) -> Entry:
    return Entry(path, len(content), blake3(content), **kw)


def archive_bytes(toc: Toc, payload: bytes = None, magic: bytes = b"BRV2",
                  metadata: bytes = None) -> bytes:
    """A whole archive. `payload` is the compressed payload (a zstd frame of
    nothing when None); `metadata` overrides the stored metadata bytes."""
    if metadata is None:
        encoding = encode_toc(toc)
        metadata = zstd_compress(encoding, 9) if magic == b"BRV2" else encoding
    if payload is None:
        payload = zstd_compress(b"")
    return magic + struct.pack("<Q", len(metadata)) + metadata + payload


def native_archive(path: Path, files, **toc_fields) -> Path:
    """Writes an archive of `files`, a list of (relative_path, content or
    None for a folder), with the contents as one zstd frame."""
    entries, payload = [], b""
    for rel, content in files:
        if content is None:
            entries.append(Entry(rel, is_dir=True))
        else:
            entries.append(file_entry(rel, content))
            payload += content
    path.write_bytes(archive_bytes(Toc(entries, **toc_fields), zstd_compress(payload)))
    return path


def main():
    unittest.main(verbosity=2)
