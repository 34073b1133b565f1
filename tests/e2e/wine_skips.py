"""The end-to-end tests that cannot run against the Windows build under
Wine, each with the reason it shows as its skip message. Keys are
"script.Class", "script.Class.test_method", or, for one case of a table
that the test walks with `skip_case_under_wine`,
"script.Class.test_method[case]". README.md lists the same tests, with
those that skip themselves under Wine (`WINDOWS` in their own files). A key
that names no test is an error, so this list cannot go stale silently."""

import sys
import unittest
from pathlib import Path

NO_LINKS = "Wine creates no symbolic links or junctions and shows links of this machine as what they lead to"
NO_CONSOLE = "a real Windows console is not tested under Wine"
LINUX_TOOL = "Debian's unrar is a Linux program, which a Windows program cannot start"
POSIX_NAMES = "a name that Windows file names cannot hold"
LONG_PATHS = "long paths are not tested under Wine"
POSIX_PATH_RAR = ("the POSIX rule (rar found on PATH); tests/windows covers Rar.exe at its "
                  "fixed place")

WINE_SKIPS = {
    # Links below the destination, and links as inputs.
    "test_extract_native.LinksBelowDestinationTest": NO_LINKS,
    "test_extract_through_links.ThroughLinksTest": NO_LINKS,
    "test_extract_zip.ZipNamesTest.test_links_below_the_destination_never_carry_writes_outside": NO_LINKS,
    "test_create_failures.CreateFailures.test_collection_and_hashing_failures_keep_old_output[symlink input]": NO_LINKS,
    "test_create_failures.CreateFailures.test_collection_and_hashing_failures_keep_old_output[symlink inside a folder]": NO_LINKS,
    "test_extract_native.NativeExtractTest.test_files_in_many_folders_under_a_small_descriptor_limit":
        "a POSIX descriptor limit (RLIMIT_NOFILE) on the POSIX build",
    "test_create_changing_input.ChangingInput.test_file_changed_during_compression[replaced by a link to the same content]": NO_LINKS,
    # POSIX special files and /proc.
    "test_create_changing_input.ChangingInput.test_file_changed_during_compression[replaced by a FIFO]":
        "FIFOs are POSIX files",
    "test_create_failures.CreateFailures.test_collection_and_hashing_failures_keep_old_output[fifo]":
        "FIFOs are POSIX files",
    "test_create_failures.CreateFailures.test_collection_and_hashing_failures_keep_old_output[unreadable file]":
        "/proc/self/mem is a POSIX file",
    # Names and arguments that Windows cannot carry.
    "test_extract_native.NativeProgressTest.test_lines_count_every_byte_and_end_with_the_finished_line":
        POSIX_NAMES + " (quotes, control characters)",
    "test_extract_zip.ZipNamesTest.test_progress_names_are_the_decoded_names_escaped":
        POSIX_NAMES + " (quotes, control characters)",
    "test_cli_entry.CreateEntry.test_extension_rule[name.]": "Windows drops a trailing dot from file names",
    "test_cli.UsageErrors.test_rejected_command_lines[create a.brv in --creator bad\udcff]":
        "a Windows command line is UTF-16: an argument that is not valid UTF-8 cannot reach the program",
    "test_extract_zip.ZipNamesTest.test_flagged_names_libzip_refuses_are_extracted_lossily":
        POSIX_NAMES + " (control characters)",
    # Paths beyond the 260 characters of classic Windows paths.
    "test_extract_native.DeepTreeTest": LONG_PATHS,
    "test_create_collection.DeepTrees": LONG_PATHS,
    # Time: 65,600 files, each created through Wine.
    "test_extract_zip.ZipNamesTest.test_name_with_nul_is_skipped_in_a_zip64_archive":
        "65,600 file creations take minutes under Wine",
    "test_pipes.CreateToStandardOutput.test_a_file_below_an_input_is_the_output":
        "Wine's handle on a redirected standard output does not give the file's identity as "
        "the file's own path does",
    # Terminals and tools of this machine.
    "test_create_progress.TerminalBar.test_bar_under_a_real_terminal": NO_CONSOLE,
    "test_extract_rar.RealUnrarTest": LINUX_TOOL,
    "test_benchmark.BenchmarkTest.test_stub_rar_four_rows_styled": POSIX_PATH_RAR,
    "test_benchmark.BenchmarkTest.test_rar_compression_failure_drops_rar_silently": POSIX_PATH_RAR,
    "test_benchmark.BenchmarkTest.test_failures[rar extraction fails]": POSIX_PATH_RAR,
}


def reason_for_case(test, case):
    method = test.id().split(".")[-1]
    key = f"{Path(sys.modules[type(test).__module__].__file__).stem}.{type(test).__name__}.{method}[{case}]"
    return WINE_SKIPS.get(key)


def apply_wine_skips(module):
    script = Path(module.__file__).stem
    for key, reason in WINE_SKIPS.items():
        if "[" in key:
            key = key.split("[")[0]
            owner = getattr(module, key.split(".")[1], None)
            if key.startswith(script + ".") and (owner is None or not hasattr(owner, key.split(".")[2])):
                raise LookupError(f"wine_skips names a test that does not exist: {key}")
            continue
        parts = key.split(".")
        if parts[0] != script:
            continue
        owner = getattr(module, parts[1], None)
        if owner is None or (len(parts) == 3 and not hasattr(owner, parts[2])):
            raise LookupError(f"wine_skips names a test that does not exist: {key}")
        if len(parts) == 2:
            setattr(module, parts[1], unittest.skip(reason)(owner))
        else:
            setattr(owner, parts[2], unittest.skip(reason)(getattr(owner, parts[2])))
