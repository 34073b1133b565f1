"""Runs the end-to-end scripts (tests/e2e/test_*.py and the Windows-only
tests/windows/test_*.py) against the Windows build under Wine, a few at a
time, and prints every skipped test with its reason and one closing count.
scripts/test-windows.sh sets up the environment (the .exe, Wine's loader,
the prefix, the stub tools). A script that says "# wine-suite: run alone"
runs after all the others, by itself: it changes the Wine prefix that the
others share.

Usage: run_suite.py [-j JOBS] [SCRIPT...]"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
E2E = HERE.parent / "e2e"


@dataclass
class Outcome:
    script: Path
    returncode: int = 0
    output: str = ""
    seconds: float = 0.0
    ran: int = 0
    failed: int = 0
    skipped: list = field(default_factory=list)  # (test, reason)


def counts(outcome):
    """Fills ran/failed/skipped from unittest's verbose output."""
    text = outcome.output
    ran = re.search(r"^Ran (\d+) tests?", text, re.M)
    outcome.ran = int(ran.group(1)) if ran else 0
    # A test with failing subtests has one report per subtest: count tests.
    failed_tests = set(re.findall(r"^(?:FAIL|ERROR|UNEXPECTED SUCCESS): (\S+ \(\S+\))", text, re.M))
    outcome.failed = len(failed_tests)
    lines = text.splitlines()
    for i, line in enumerate(lines):
        match = re.match(r"^(.*?) \.\.\. skipped (['\"])(.*)\2$", line)
        if match:
            name = match.group(1).strip()
            if not re.match(r"^test\w* \(", name) and i > 0:
                name = lines[i - 1]  # a docstring's first line stood here
            test = re.match(r"^(\S+) \((?:\S+\.)?(\w+)\.\w+\)( \[.*\])?", name)
            if test:  # "test_x (module.Class.test_x) [case]" as "Class.test_x[case]"
                name = f"{test.group(2)}.{test.group(1)}{(test.group(3) or '').strip()}"
            outcome.skipped.append((name, match.group(3)))
    if outcome.returncode != 0 and outcome.failed == 0:
        outcome.failed = 1  # the script itself failed (import error, crash, time-out)


def run_script(script):
    start = time.monotonic()
    outcome = Outcome(script)
    try:
        proc = subprocess.run([sys.executable, "-B", str(HERE / "wine_main.py"), str(script)],
                              cwd=script.parent,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=1200)
        outcome.returncode = proc.returncode
        outcome.output = proc.stdout.decode("utf-8", errors="replace")
    except subprocess.TimeoutExpired as timeout:
        outcome.returncode = -1
        outcome.output = (timeout.output or b"").decode("utf-8", errors="replace") + "\n(timed out)"
    outcome.seconds = time.monotonic() - start
    counts(outcome)
    return outcome


def runs_alone(script):
    return "# wine-suite: run alone" in script.read_text(encoding="utf-8")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("scripts", nargs="*", type=Path)
    options = parser.parse_args()
    scripts = [s.resolve() for s in options.scripts] or (
        sorted(E2E.glob("test_*.py")) + sorted(HERE.glob("test_*.py")))
    shared = [s for s in scripts if not runs_alone(s)]
    alone = [s for s in scripts if runs_alone(s)]

    outcomes = []
    total = len(scripts)

    def report(outcome):
        outcomes.append(outcome)
        status = "ok" if outcome.returncode == 0 else "FAILED"
        name = outcome.script.relative_to(HERE.parent)
        print(f"[{len(outcomes)}/{total}] {name}: {status}, {outcome.ran} tests, "
              f"{len(outcome.skipped)} skipped, {outcome.seconds:.1f} s", flush=True)
        if outcome.returncode != 0:
            print(outcome.output, flush=True)

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        for future in concurrent.futures.as_completed(
                [pool.submit(run_script, script) for script in shared]):
            report(future.result())
    for script in alone:
        report(run_script(script))

    skipped = [(o.script.stem, test, reason) for o in outcomes for test, reason in o.skipped]
    if skipped:
        print("\nSkipped under Wine:")
        for script, test, reason in skipped:
            print(f"  {script}.{test}: {reason}")
    ran = sum(o.ran for o in outcomes)
    failed = sum(o.failed for o in outcomes)
    # A skipped case of a test leaves the test itself counted as run.
    passed = ran - failed - sum(1 for _, test, _ in skipped if "[" not in test)
    print(f"\nwine: {max(passed, 0)} passed, {failed} failed, {len(skipped)} skipped")
    return 1 if failed or any(o.returncode for o in outcomes) else 0


if __name__ == "__main__":
    sys.exit(main())
