"""The exact inverses of the out-of-sample benchmark pairs are right.

benchmarks/trust.py counts an answer of ``invert`` as a silent failure by
comparing it with these f; a wrong f there would count right answers as
failures, or hide wrong ones.  Each pair's f is compared here with a
30-digit ``mpmath.invertlaplace`` of its transform at one time (the full
check, at 30 digits and two or three times per pair, is
``python benchmarks/pairs_oos.py``).
"""

import os
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "benchmarks"))
import pairs_oos  # noqa: E402

PAIRS = pairs_oos.PAIRS
IDS = [p["label"] for p in PAIRS]


@pytest.mark.parametrize("p", PAIRS, ids=IDS)
def test_exact_inverse_matches_a_30_digit_inversion(p):
    t = p["check"][-1]
    rel, exact, ref = pairs_oos.mismatch(p, t, dps=30)
    assert rel <= p["check_tol"], f"f({t}) = {exact!r}, mpmath gives {ref!r}"


def test_the_check_sees_a_small_error_in_f():
    # the ripple pairs differ from their slow part by 1e-7 of it and less:
    # a reference check must see an f off by that much
    p = dict(next(q for q in PAIRS if "1e-7" in q["label"]))
    good = p["f"]
    p["f"] = lambda t: good(t) * (1 + 1e-7)
    rel, _, _ = pairs_oos.mismatch(p, p["check"][-1], dps=30)
    assert rel > 10 * p["check_tol"]


@pytest.mark.parametrize("p", PAIRS, ids=IDS)
def test_transform_takes_real_abscissae(p):
    # Stehfest hands Fs float64 abscissae on the positive real axis; there
    # every transform is real (``invert`` keeps the real part) and agrees
    # with its values at the same complex points
    s = np.linspace(0.5, 5.0, 7) + p["sigma"]
    with np.errstate(all="ignore"):
        real = np.asarray(p["F"](s))
        cplx = np.asarray(p["F"](s.astype(complex)))
    assert np.all(np.isfinite(real))
    np.testing.assert_allclose(np.real(real), cplx.real, rtol=1e-13)
    np.testing.assert_allclose(cplx.imag, 0.0, atol=1e-13 * np.max(np.abs(cplx)))
