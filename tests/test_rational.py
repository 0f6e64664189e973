"""The probe's rational fits stand on their own: a C++ program fits functions
with known poles and residues through src/inversion/rational.cpp alone."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from test_dehoog_paths import clean_env, link_and_run

HERE = pathlib.Path(__file__).resolve().parent
SRC = HERE.parent / "src"


def eigen_include():
    """Eigen's headers, where the build found them: the cmeel-eigen wheel on
    sys.path, else a system Eigen; None where there is neither."""
    for entry in sys.path:
        candidate = pathlib.Path(entry or ".") / "cmeel.prefix" / "include" / "eigen3"
        if (candidate / "Eigen").is_dir():
            return candidate
    for candidate in (pathlib.Path("/usr/include/eigen3"), pathlib.Path("/usr/local/include/eigen3")):
        if (candidate / "Eigen").is_dir():
            return candidate
    return None


@pytest.fixture(scope="module")
def fits(tmp_path_factory):
    eigen = eigen_include()
    if shutil.which("g++") is None or eigen is None:
        pytest.skip("needs g++ and Eigen's headers")
    tmp = tmp_path_factory.mktemp("rational")
    flags = ["g++", "-std=c++17", "-O2", "-ffp-contract=off", "-fno-fast-math", "-Wall", "-Wextra",
             "-Werror", "-DEIGEN_DONT_PARALLELIZE", f"-I{SRC}", "-isystem", str(eigen)]
    objects = []
    for source in (HERE / "cpp" / "rational.cpp", SRC / "inversion" / "rational.cpp"):
        obj = tmp / (source.parent.name + "_" + source.stem + ".o")
        subprocess.run(flags + ["-c", str(source), "-o", str(obj)], check=True, env=clean_env(), timeout=600)
        objects.append(str(obj))
    out = {}
    for line in link_and_run(objects, tmp / "rational")[:-1]:
        case, quantity, value = line.split()
        out[case, quantity] = float.fromhex(value)
    return out


@pytest.mark.parametrize("case, poles, pole_tol, residue_tol", [
    ("simple", 3, 1e-12, 1e-12),
    ("clustered", 3, 1e-7, 1e-5),  # three poles 0.05 apart: each with 1e-4 of their spread
    ("near_axis", 4, 1e-11, 1e-11),
    # 23 poles lay out the cut; the pair beside it comes out to 1e-5 of its residue
    ("beside_cut", 2, 1e-5, 1e-4),
])
def test_poles_and_residues_are_found(fits, case, poles, pole_tol, residue_tol):
    assert fits[case, "fitted"] == 1.0 and fits[case, "poles_ok"] == 1.0
    # a fit, not an interpolation of every sample, and good off its line too
    assert fits[case, "support"] <= 48 and fits[case, "count"] == fits[case, "support"] - 1 >= poles
    assert fits[case, "miss"] <= 1e-10
    assert fits[case, "pole_error"] <= pole_tol
    assert fits[case, "residue_error"] <= residue_tol


def test_a_rational_function_needs_few_support_points(fits):
    # degree 4 over degree 4 (three simple poles): exact with a handful
    assert fits["simple", "support"] <= 6


def test_powers_of_two_scale_the_fit_exactly(fits):
    assert fits["scaled", "exact"] == 1.0


@pytest.mark.parametrize("why", ["nan", "inf", "zero", "delay", "same"])
def test_what_cannot_be_fitted_is_refused(fits, why):
    assert fits["refused", why] == 0.0
