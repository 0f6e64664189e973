"""The shipped type information describes the module as it behaves."""

import pathlib
import subprocess
import sys
import typing

import numpy.typing as npt
import pytest

pytest.importorskip("mypy")

HERE = pathlib.Path(__file__).resolve().parent
ALLOWLISTS = ["--allowlist", str(HERE / "stubtest_allowlist.txt")]
# From NumPy 2.5 on Python 3.12+, NDArray is a `type` statement alias, and
# stubtest calls a module-level alias NDArray[...] "not a type" although mypy
# reads it right.  Only there, since stubtest reports unused entries.
if isinstance(npt.NDArray, getattr(typing, "TypeAliasType", ())):
    ALLOWLISTS += ["--allowlist", str(HERE / "stubtest_allowlist_ndarray_alias.txt")]


def run(tmp_path, *args):
    return subprocess.run(
        [sys.executable, "-m", *args], cwd=tmp_path, capture_output=True, text=True, timeout=300
    )


def test_stubs_match_the_compiled_module(tmp_path):
    out = run(tmp_path, "mypy.stubtest", "_vamo", "vamo", *ALLOWLISTS)
    assert out.returncode == 0, out.stdout + out.stderr


def test_typed_usage_is_accepted_and_misuse_is_caught(tmp_path):
    misuse = tmp_path / "misuse.py"
    misuse.write_text(
        "import numpy as np\nimport vamo\n"
        "x: str = vamo.Talbot()(lambda s: 1 / s, 1.0)\n"
        "y: float = vamo.Talbot()(lambda s: 1 / s, np.ones(3))\n"
        "vamo.DeHoog().M = 'forty'\n"
        "z: str = vamo.invert(lambda s: 1 / s, 1.0)[0]\n"
        "vamo.invert(lambda s: 1 / s, 1.0, 'weeks')\n"
        "w: float = vamo.DeHoog()(lambda s: 1 / s, np.asarray([1.0, 2.0]))\n"
        "vamo.Talbot()(lambda s: 1 / s, '1.0')\n"
    )
    out = run(tmp_path, "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), str(HERE / "typed_usage.py"), str(misuse))
    errors = [line for line in out.stdout.splitlines() if ": error:" in line]
    # the types are seen (not silently Any): each line of misuse is caught,
    # and the typed usage example passes
    assert [e.split(":")[0:2] for e in errors] == [
        ["misuse.py", str(line)] for line in (3, 4, 5, 6, 7, 8, 9)], out.stdout
