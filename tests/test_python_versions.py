"""The compiled module is built for one Python version and refuses the others.

Its entry point compares the interpreter's version string with the version of
the headers it was compiled against; a build for 3.12 loads on 3.12 only.  The
refusal is seen by loading this very file into every other CPython (3.11 and
later) that the machine has.
"""

import importlib.machinery
import json
import pathlib
import subprocess
import sys

import pytest

import _vamo
import interpreters

BUILT_FOR = "%d.%d" % sys.version_info[:2]
OTHERS = {f"{v[0]}.{v[1]}": exe for v, exe in interpreters.find().items() if v != sys.version_info[:2]}

# Load the file under its own name whatever its suffix (another version's
# import system would not look at a cpython-3XX file).  Lazy binding: the
# module refers to functions of its own version's C API, some of which another
# version lacks (3.13 has no _PyThreadState_UncheckedGet), and an eager dlopen
# would stop at the first such symbol, before the entry point's check runs.
LOAD = """
import importlib.machinery, importlib.util, json, os, sys
sys.setdlopenflags(os.RTLD_LAZY)
loader = importlib.machinery.ExtensionFileLoader("_vamo", sys.argv[1])
try:
    importlib.util.module_from_spec(importlib.util.spec_from_loader("_vamo", loader))
except ImportError as e:
    print(json.dumps([str(e), sys.version]))
else:
    print(json.dumps(["loaded", sys.version]))
"""


def test_the_module_is_built_for_this_interpreter():
    assert _vamo.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))
    assert f".{sys.implementation.cache_tag}-" in pathlib.Path(_vamo.__file__).name


@pytest.mark.parametrize(
    "version",
    sorted(OTHERS) or [pytest.param(None, marks=pytest.mark.skip(reason="no other CPython >= 3.11 here"))],
)
def test_other_versions_are_refused_by_name(version):
    out = subprocess.run(
        [OTHERS[version], "-I", "-c", LOAD, _vamo.__file__],
        capture_output=True, text=True, timeout=120,
    )
    assert out.returncode == 0, out.stderr
    message, their_version = json.loads(out.stdout)
    assert their_version.startswith(version + ".")
    assert message == (
        f"Python version mismatch: module was compiled for Python {BUILT_FOR}, "
        f"but the interpreter version is incompatible: {their_version}."
    )
