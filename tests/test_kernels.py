"""The kernels of the three methods stand on their own: no Python under
src/inversion, and a C++ program that inverts through them alone gives the
classes' bits."""

import pathlib
import re

import numpy as np
import pytest

from _vamo import DeHoog, Stehfest, Talbot
from vamo import _engine

HERE = pathlib.Path(__file__).resolve().parent
SRC = HERE.parent / "src"


def test_no_python_under_inversion():
    files = sorted(p for p in (SRC / "inversion").iterdir() if p.suffix in (".hpp", ".cpp", ".h"))
    assert len(files) >= 10
    includes = {
        p.name: re.findall(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', p.read_text(), re.MULTILINE) for p in files
    }
    offending = {
        name: [i for i in inc if "pybind11" in i or "Python" in i or i.startswith("module/")]
        for name, inc in includes.items()
    }
    assert {name: inc for name, inc in offending.items() if inc} == {}
    assert "inversion/progress.hpp" in includes["inverters.hpp"]  # the pattern does see includes
    assert not [p.name for p in files if re.search(r"\bpy::|\bPy[A-Z_]\w*\(", p.read_text())]


# The transforms of tests/cpp/kernels.cpp, operation by operation.
def _reciprocal(x, y):
    d = x * x + y * y
    out = np.empty(x.shape, np.complex128)
    out.real = x / d
    out.imag = -(y / d)
    return out


def decay(s):
    if s.dtype == np.float64:
        return 1.0 / (s + 1.0)
    return _reciprocal(s.real + 1.0, s.imag)


def sine(s):
    if s.dtype == np.float64:
        return 1.0 / (s * s + 1.0)
    x, y = s.real, s.imag
    return _reciprocal((x * x - y * y) + 1.0, (x * y) * 2.0)


CLASSES = {
    "stehfest": lambda order: Stehfest(N=order),
    "talbot": lambda order: Talbot(N=order),
    "dehoog": lambda order: DeHoog(M=order),
}
PARAM = {"stehfest": np.nan, "talbot": np.nan, "dehoog": 4.0}


@pytest.fixture(scope="module")
def program_output(cpp):
    return [line.split() for line in cpp.run("kernels")[:-1]]


def test_cpp_inversion_gives_the_class_bits(program_output):
    rows = {}
    for method, order, name, t, f, floor in program_output:
        rows.setdefault((method, int(order), name), []).append(
            (float.fromhex(t), float.fromhex(f), float.fromhex(floor)))
    assert sorted(rows) == sorted(
        (m, o, n) for m, orders in [("stehfest", (8, 18)), ("talbot", (7, 50, 80)), ("dehoog", (5, 40))]
        for o in orders for n in ("decay", "sine"))
    for (method, order, name), values in rows.items():
        F = decay if name == "decay" else sine
        t = np.array([v[0] for v in values])
        f = np.array([v[1] for v in values])
        floor = np.array([v[2] for v in values])
        expected = CLASSES[method](order)(F, t)
        assert f.tobytes() == expected.tobytes(), (method, order, name, f, expected)
        assert [CLASSES[method](order)(F, float(x)) for x in t] == list(f)  # and one time at a time
        # and the floors are the engine's (the same kernel), for the same values
        s = _engine.nodes(method, order, t, param=PARAM[method])
        ef, efloor = _engine.combine(method, order, t, F(s), param=PARAM[method])
        assert ef.tobytes() == f.tobytes()
        assert efloor.tobytes() == floor.tobytes()
    # the transforms were really inverted (Stehfest cannot follow sin t)
    for (method, order, name), values in rows.items():
        if order in (18, 50, 40) and (method, name) != ("stehfest", "sine"):
            t = np.array([v[0] for v in values])
            f = np.array([v[1] for v in values])
            exact = np.exp(-t) if name == "decay" else np.sin(t)
            tol = 1e-3 if method == "stehfest" else 1e-8
            np.testing.assert_allclose(f, exact, atol=tol, rtol=0)
