"""Poles taken out of F where a call cannot see them (src/inversion/subtract.hpp):
invert answers long ringing records and small fast components with an
honest estimate, and a pair beside a branch cut, which is no pole, stays
flagged where the method cannot reach it."""

import math
import warnings

import mpmath
import numpy as np
import pytest
from scipy import signal, special

import vamo
from vamo import _engine

EPS = np.finfo(float).eps


def quiet(F, t, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vamo.InversionWarning)
        return vamo.invert(F, t, full_output=True, **options)


def honest(y, err, exact, converged):
    """Every converged time right to its estimate, up to the rounding of the
    reference itself (a few units of max |f|)."""
    slack = 4 * EPS * np.max(np.abs(exact))
    return np.all((np.abs(y - exact) <= err + slack)[converged])


# --- a sixth-order plant that rings for 50 s ----------------------------------------

ZETA, OMEGA = 0.02, 2.5
NUM = [OMEGA**2 * 15.0]  # unit gain
DEN = np.polymul(np.polymul([1.0, 2 * ZETA * OMEGA, OMEGA**2], [1.0, 1.0, 1.0]), np.polymul([1.0, 3.0], [1.0, 5.0]))


def plant(response):
    """(F, exact): the transform of the step or impulse response, and the
    response from scipy.signal.residue's poles and residues."""
    den = np.polymul(DEN, [1.0, 0.0]) if response == "step" else DEN
    residues, poles, _ = signal.residue(NUM, den)

    def F(s):
        return np.polyval(NUM, s) / np.polyval(den, s)

    def exact(t):
        return (np.exp(np.multiply.outer(np.asarray(t, float), poles)) @ residues).real

    return F, exact


@pytest.mark.parametrize("method", ["auto", "talbot", "dehoog"])
@pytest.mark.parametrize("response", ["step", "impulse"])
def test_a_long_ringing_record_converges_and_is_right(response, method):
    F, exact = plant(response)
    t = np.linspace(0.25, 50.0, 200)
    f = exact(t)
    if response == "step":
        # scipy's integration of the state equations agrees with the residues
        _, integrated = signal.step((NUM, DEN), T=np.concatenate([[0.0], t]))
        np.testing.assert_allclose(integrated[1:], f, rtol=0, atol=1e-12)
    atol = 1e-8 * np.max(np.abs(f))
    y, err, info = quiet(F, t, method=method, rtol=1e-8, atol=atol)
    assert np.count_nonzero(info.converged) >= 0.99 * t.size
    assert honest(y, err, f, info.converged)


def test_the_ringing_reaches_omega_t_of_thousands():
    F, exact = plant("step")
    t = np.array([200.0, 400.0, 800.0])  # omega t up to 2000
    y, err, info = quiet(F, t, rtol=1e-8, atol=1e-8)
    assert np.all(info.converged) and honest(y, err, exact(t), info.converged)


# --- repeated poles, small fast components, a pair beside a cut ----------------------

A, W = 0.05, 2.5  # a lightly damped pair, repeated


def double_pair(s):
    return 1 / ((s + A) ** 2 + W * W) ** 2


def double_pair_exact(t):
    return (np.sin(W * t) - W * t * np.cos(W * t)) * np.exp(-A * t) / (2 * W**3)


def triple_pair(s):
    return 1 / ((s + A) ** 2 + W * W) ** 3


def triple_pair_exact(t):
    wt = W * t
    return ((3 - wt * wt) * np.sin(wt) - 3 * wt * np.cos(wt)) * np.exp(-A * t) / (8 * W**5)


CASES = [
    # a Jordan block of three: t^2 e^-t / 2
    ("1/(s+1)^3", lambda s: 1 / (s + 1) ** 3, lambda t: t * t * np.exp(-t) / 2, np.linspace(0.5, 60.0, 40)),
    # a defective 2x2 state matrix [[-1/2, 1], [0, -1/2]]: c (sI - A)^-1 b = 1/(s + 1/2)^2
    ("defective 2x2", lambda s: 1 / (s + 0.5) ** 2, lambda t: t * np.exp(-t / 2), np.linspace(0.5, 60.0, 40)),
    ("double pair", double_pair, double_pair_exact, np.linspace(0.5, 100.0, 60)),
    ("triple pair", triple_pair, triple_pair_exact, np.linspace(0.5, 100.0, 60)),
    # a component 1e-6 of f, far beyond the orders' reach at large t
    ("1e-6 sin 5t + e^-t", lambda s: 5e-6 / (s * s + 25) + 1 / (s + 1),
     lambda t: 1e-6 * np.sin(5 * t) + np.exp(-t), np.linspace(1.0, 200.0, 50)),
]


@pytest.mark.parametrize(("F", "f", "t"), [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_repeated_poles_and_small_components_are_honest(F, f, t):
    exact = f(t)
    y, err, info = quiet(F, t, rtol=1e-8, atol=1e-8 * np.max(np.abs(exact)))
    assert honest(y, err, exact, info.converged)


@pytest.mark.parametrize("F, f", [(double_pair, double_pair_exact), (triple_pair, triple_pair_exact)],
                         ids=["double", "triple"])
def test_a_repeated_pair_far_beyond_reach_is_taken_out_as_a_whole(F, f):
    # t^k e^{-0.05 t} sin-type terms out to omega t = 250: the fits return
    # the repeated pair as nearby poles with residues of 1e5 and opposite
    # signs, and invert takes their rational part out of F as a whole
    t = np.linspace(0.5, 100.0, 60)
    exact = f(t)
    y, err, info = quiet(F, t, rtol=1e-8, atol=1e-8 * np.max(np.abs(exact)))
    assert np.count_nonzero(info.converged) >= 0.95 * t.size
    assert honest(y, err, exact, info.converged)
    verdict = _engine.probe_read(1, 0.0, np.ascontiguousarray(F(_engine.probe_points(1, 0.0))))
    assert verdict["term_poles"].size == 0
    assert np.all(np.abs(verdict["cluster_centres"] - complex(-A, W)) < 1e-6)


def test_a_small_fast_component_is_answered_far_beyond_reach():
    F, f, t = CASES[4][1:]
    exact = f(t)
    # to 1e-4 of the small component
    y, err, info = quiet(F, t, rtol=1e-8, atol=1e-10)
    assert np.all(info.converged) and honest(y, err, exact, info.converged)


def ripple_on_front(s):
    # a diffusion front erfc(1/sqrt t), whose cut runs along the negative
    # axis, with a ripple 1e-5 e^{-0.01 t} cos 50t, far beyond reach
    return np.exp(-2 * np.sqrt(s)) / s + 1e-5 * (s + 0.01) / ((s + 0.01) ** 2 + 2500)


def ripple_on_front_exact(t):
    return special.erfc(1 / np.sqrt(t)) + 1e-5 * np.exp(-0.01 * t) * np.cos(50 * t)


def test_a_small_ripple_beside_a_cut_is_answered():
    # Every other sample places the pole 4e-3 off, where the fits of all the
    # samples agree to 3e-7: the tighter fit says how precisely
    verdict = _engine.probe_read(0, 0.0, np.ascontiguousarray(ripple_on_front(_engine.probe_points(0, 0.0))))
    [pole] = verdict["term_poles"]
    assert abs(pole - complex(-0.01, 50)) < 1e-6 and verdict["term_dp"][0] < 1e-6
    # the times of that decade (at t = 1, in the decade below, the half fit
    # bears the pole out to 2e-3 itself, and that leaves t = 1 flagged)
    t = np.linspace(1.5, 10.0, 30)
    exact = ripple_on_front_exact(t)
    y, err, info = quiet(ripple_on_front, t, rtol=1e-8, atol=1e-8 * np.max(np.abs(exact)))
    assert np.all(info.converged) and honest(y, err, exact, info.converged)


def test_a_fractional_oscillator_stays_honest():
    # 1/(s^2 + s^0.5 + 1): a damped pair beside the cut of s^0.5 along the
    # negative axis, whose tail in t^-2.5 no pole describes
    def F(s):
        return 1 / (s * s + np.sqrt(s) + 1)

    t = np.array([1.0, 5.0, 20.0, 40.0, 80.0])
    # mpmath's Talbot needs 80 digits for 12 at t = 80
    with mpmath.workdps(80):
        exact = np.array([float(mpmath.invertlaplace(lambda s: 1 / (s * s + mpmath.sqrt(s) + 1), x,
                                                     method="talbot")) for x in t])
    y, err, info = quiet(F, t, rtol=1e-8)
    assert honest(y, err, exact, info.converged)


# --- what the probe offers to subtract ------------------------------------------------

def test_the_probe_offers_the_lightly_damped_pairs_with_their_residues():
    F, _ = plant("step")
    residues, poles, _ = signal.residue(NUM, np.polymul(DEN, [1.0, 0.0]))
    verdict = _engine.probe_read(1, 0.0, np.ascontiguousarray(F(_engine.probe_points(1, 0.0))))
    # the pairs above the lowest height that a call may miss: 0.87i and 2.5i
    order = np.argsort(verdict["term_poles"].imag)
    found, their = verdict["term_poles"][order], verdict["term_residues"][order]
    upper = np.flatnonzero(poles.imag > 0.5)
    upper = upper[np.argsort(poles[upper].imag)]
    np.testing.assert_allclose(found, poles[upper], rtol=1e-9)
    np.testing.assert_allclose(their, residues[upper], rtol=1e-8)
    # each within what the fits' disagreement says, which is small
    assert np.all(np.abs(found - poles[upper]) <= verdict["term_dp"] * 100)
    assert np.all(verdict["term_dp"] < 1e-9) and np.all(verdict["term_dr"] < 1e-9 * np.abs(their))
    index, mirror = verdict["term_at"].T
    np.testing.assert_array_equal(verdict["poles"][index], verdict["term_poles"])
    np.testing.assert_allclose(verdict["poles"][mirror], np.conj(verdict["term_poles"]), rtol=1e-9)


def test_a_branch_point_on_the_axis_offers_nothing_to_subtract():
    # J0(t): the fit's poles along the cuts from +-i are not borne out
    verdict = _engine.probe_read(3, 0.0, np.ascontiguousarray(
        1 / np.sqrt(_engine.probe_points(3, 0.0) ** 2 + 1)))
    assert verdict["term_poles"].size == 0


def test_a_j0_beyond_reach_stays_flagged():
    t = np.array([500.0, 2000.0])
    y, err, info = quiet(lambda s: 1 / np.sqrt(s * s + 1), t, rtol=1e-8)
    exact = np.array([float(mpmath.besselj(0, x)) for x in t])
    assert honest(y, err, exact, info.converged)


def test_subtraction_keeps_each_output_its_own_bits():
    # the plant beside a smooth transform, as two outputs of one F: each is
    # its own inversion to the bit
    F, _ = plant("step")
    t = np.linspace(0.25, 50.0, 40)

    def both(s):
        return np.stack([F(s), 1 / (s + 1)], axis=-1)

    together = quiet(both, t)
    for k, G in enumerate([F, lambda s: 1 / (s + 1)]):
        alone = quiet(G, t)
        np.testing.assert_array_equal(together[0][:, k], alone[0])
        np.testing.assert_array_equal(together[1][:, k], alone[1])


def test_a_time_inverted_alone_or_among_others_gets_the_same_bits():
    F, _ = plant("impulse")
    t = np.linspace(5.0, 45.0, 17)
    y, err, _ = quiet(F, t)
    for i in (0, 8, 16):
        one, one_err, _ = quiet(F, t[i:i + 1])
        assert one[0] == y[i] and one_err[0] == err[i]
