"""Runs one end-to-end script's tests as its own `unittest.main` would,
after marking the tests that wine_skips.py lists as skipped.

Usage: wine_main.py SCRIPT [unittest arguments...]"""

import sys
import types
import unittest
from pathlib import Path

script = Path(sys.argv[1]).resolve()
e2e = Path(__file__).resolve().parents[1] / "e2e"
sys.path[:0] = [str(script.parent), str(e2e)]

from wine_skips import apply_wine_skips  # noqa: E402

module = types.ModuleType("__wine_test__")
module.__file__ = str(script)
sys.modules[module.__name__] = module
exec(compile(script.read_text(encoding="utf-8"), str(script), "exec"), module.__dict__)
apply_wine_skips(module)
unittest.main(module=module, argv=[str(script), *sys.argv[2:]], verbosity=2)
