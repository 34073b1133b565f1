"""The end-to-end tests that cannot run against the Windows build under
Wine, each with the reason it shows as its skip message. Keys are
"script.Class" or "script.Class.test_method". README.md lists the same
tests. A key that names no test is an error, so this list cannot go stale
silently."""

import unittest
from pathlib import Path

NO_LINKS = "Wine creates no symbolic links or junctions"
POSIX_ONLY = "POSIX-only behaviour"

WINE_SKIPS = {
}


def apply_wine_skips(module):
    script = Path(module.__file__).stem
    for key, reason in WINE_SKIPS.items():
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
