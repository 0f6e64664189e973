"""The probe's rational fits stand on their own: a C++ program fits functions
with known poles and residues through src/inversion/rational.cpp alone."""

import pytest


@pytest.fixture(scope="module")
def fits(cpp):
    if "rational" not in cpp.commands:
        pytest.skip("needs Eigen's headers (pip install cmeel-eigen)")
    out = {}
    for line in cpp.run("rational")[:-1]:
        case, quantity, value = line.split()
        out[case, quantity] = float.fromhex(value)
    return out


@pytest.mark.parametrize("case, poles, pole_tol, residue_tol", [
    ("simple", 3, 1e-12, 1e-12),
    ("clustered", 3, 1e-6, 1e-5),  # three poles 0.05 apart: each within 2e-5 of their spread
    ("near_axis", 4, 1e-11, 1e-11),
    # 23 poles lay out the cut; the pair beside it comes out to 1e-7 of its residue
    ("beside_cut", 2, 1e-8, 1e-7),
])
def test_poles_and_residues_are_found(fits, case, poles, pole_tol, residue_tol):
    assert fits[case, "fitted"] == 1.0 and fits[case, "poles_ok"] == 1.0
    # a fit, not an interpolation of every sample, and good off its line too
    assert fits[case, "support"] <= 48 and fits[case, "count"] == fits[case, "support"] - 1 >= poles
    assert fits[case, "miss"] <= 1e-10
    assert fits[case, "pole_error"] <= pole_tol
    assert fits[case, "residue_error"] <= residue_tol
    # the poles of a fit of a real function's transform: in exact conjugate pairs
    assert fits[case, "unpaired"] == 0.0


def test_a_rational_function_needs_few_support_points(fits):
    # degree 4 over degree 4 (three simple poles): exact with a handful
    assert fits["simple", "support"] <= 6


def test_powers_of_two_scale_the_fit_exactly(fits):
    assert fits["scaled", "exact"] == 1.0


def test_a_fit_carried_on_to_a_tighter_tolerance_is_the_fit_made_anew(fits):
    # to the bit, along a ladder of tolerances that takes more support points
    # at each of its first four rungs, with a looser one and one no fit
    # reaches among them
    assert fits["carried", "same"] == 1.0
    assert fits["carried", "grew"] >= 4


@pytest.mark.parametrize("why", ["nan", "inf", "zero", "delay", "same"])
def test_what_cannot_be_fitted_is_refused(fits, why):
    assert fits["refused", why] == 0.0
