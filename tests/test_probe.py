"""The probe of vamo.invert (src/inversion/probe.hpp) through the engine's
test surface: where it samples F, what it reads from the samples, and the
verdicts it keeps."""

import math
import threading
import warnings

import numpy as np
import pytest

import vamo
from vamo import _engine

NOT_FINITE = "Fs returned values that are not finite on a line right of all singularities"
REAL_VALUES = ("Fs returned real values at complex abscissae (np.real of F, or a cast to float?); F must be "
               "evaluated in complex arithmetic")


def small_sine(s):
    # e^-t + 1e-6 sin 5t: poles at +-5i of residue 5e-7 beside one at -1
    return 1 / (s + 1) + 1e-6 * 5 / (s * s + 25)


def read(F, group=0, sigma=0.0):
    return _engine.probe_read(group, sigma, np.ascontiguousarray(F(_engine.probe_points(group, sigma)),
                                                                 dtype=complex))


@pytest.mark.parametrize("group, sigma", [(-2, 0.0), (0, 0.0), (3, -0.25), (299, 0.0), (-301, 1.0)])
def test_the_lines_and_heights_of_a_decade(group, sigma):
    points = _engine.probe_points(group, sigma)
    t_hi = 10.0 ** (group + 1)
    # 56 heights and 12 checks, then 28 heights and 4 checks higher up
    assert points.shape == (100,) and not points.flags.writeable
    line, checks = np.r_[points[:56], points[68:96]], np.r_[points[56:68], points[96:]]
    assert np.all(line.real == sigma + 4.6 / t_hi) and np.all(checks.real == sigma + 2.0 * 4.6 / t_hi)
    assert points[0].imag == 0.5 / t_hi and points[55].imag == 20000.0 / t_hi
    assert points[68].imag == 10000.0 / t_hi and points[95].imag == 2e6 / t_hi
    assert np.all(np.diff(points[:56].imag) > 0) and np.all(np.isfinite(points))


@pytest.mark.parametrize("group", [-302, -325, 300, 308])
def test_decades_beyond_the_doubles_have_no_points(group):
    assert _engine.probe_points(group, 0.0).size == 0
    verdict = _engine.probe_read(group, 0.0, np.empty(0, complex))
    assert not verdict["evidence"]
    assert verdict["cause"] == ("some times lie outside [1e-300, 1e300], where F cannot be sampled to look for "
                                "its singularities")


@pytest.mark.parametrize("spoil, cause", [
    (lambda F: np.where(np.arange(F.size) == 70, np.nan, F), NOT_FINITE),
    (lambda F: np.where(np.arange(F.size) == 3, np.inf, F), NOT_FINITE),
    (lambda F: F.real.astype(complex), REAL_VALUES),
])
def test_samples_that_are_no_evidence(spoil, cause):
    verdict = read(lambda s: spoil(small_sine(s)))
    assert not verdict["evidence"] and verdict["cause"] == cause and verdict["poles"].size == 0


def test_a_small_component_is_found_with_its_residue():
    verdict = read(small_sine)
    assert verdict["evidence"] and verdict["cause"] == "" and not verdict["unfitted"]
    assert verdict["delay"] == 0.0 and verdict["margin"] == 0.01 * 4.6 / 10.0
    poles, weights = verdict["poles"], verdict["weights"]
    for p, r in [(5j, 5e-7), (-5j, 5e-7), (-1.0, 1.0)]:
        k = np.argmin(np.abs(poles - p))
        # (the fit is good to 1e-12 of F's scale: a residue 5e-7 of it to some 1e-5)
        assert abs(poles[k] - p) <= 1e-6 and abs(weights[k] - r) <= 1e-5 * r


# The fit's poles come in conjugate pairs where they shape the samples; a lone
# pole is an artefact of the support points the greedy steps picked, and was
# counted as a component no call could see (a lone -0.14 - 79i of residue
# 8e-8 kept Theis with an image well from converging at rtol 1e-10).
@pytest.mark.parametrize("amplitude", [1e-8, 1e-10])
@pytest.mark.parametrize("group", [0, 1])
def test_small_pairs_are_kept_however_small(amplitude, group):
    verdict = read(lambda s: 1 / (s + 1) + amplitude * 5 / (s * s + 25), group)
    poles, weights = verdict["poles"], verdict["weights"]
    for p in (5j, -5j):
        k = np.argmin(np.abs(poles - p))
        # found to the fit's tolerance, 1e-12 of F's scale: a residue of 1e-10
        # of it to about 1 %
        assert abs(poles[k] - p) <= 1e-4 and abs(weights[k] - amplitude / 2) <= 2e-2 * amplitude


@pytest.mark.parametrize("group", [0, 1, 2])
def test_lone_poles_of_a_fit_are_not_components(group):
    from scipy import special

    verdict = read(lambda s: 2 * (special.kv(0, np.sqrt(s)) - special.kv(0, 5 * np.sqrt(s))) / s, group)
    poles, weights = verdict["poles"], verdict["weights"]
    t = 10.0 ** (group + 1) / 2
    beyond = np.abs(poles.imag) > 0.3 * 28 / t  # what Talbot's lower order cannot see at t
    assert np.sum(weights[beyond] * np.exp(poles.real[beyond] * t)) < 1e-20


@pytest.mark.parametrize("k", [900, -900, 1000])
def test_samples_scaled_by_a_power_of_two_give_the_scaled_verdict(k):
    # the fits see the samples scaled to 1 exactly: the same poles, to the bit,
    # and residues scaled by the same power, also where |F| is near the ends
    # of the doubles
    plain = read(small_sine)
    scaled = read(lambda s: small_sine(s) * math.ldexp(1.0, k))
    assert np.array_equal(scaled["poles"], plain["poles"])
    assert np.array_equal(scaled["weights"], np.ldexp(plain["weights"], k))


def test_verdicts_are_kept_by_the_bits_of_the_samples():
    values = small_sine(_engine.probe_points(1, 0.0))
    _engine.probe_clear()
    before = _engine.probe_fits()
    first = _engine.probe_read(1, 0.0, values)
    fitted = _engine.probe_fits()
    again = _engine.probe_read(1, 0.0, values.copy())
    assert fitted > before and _engine.probe_fits() == fitted
    assert np.array_equal(again["poles"], first["poles"])
    # one bit changed, another sigma, another decade, a cleared cache: fitted anew
    changed = values.copy()
    changed[7] = np.nextafter(changed[7].real, np.inf) + 1j * changed[7].imag
    for group, sigma, F in [(1, 0.0, changed), (1, -0.0, values)]:
        _engine.probe_read(group, sigma, F)
        assert _engine.probe_fits() > fitted
        fitted = _engine.probe_fits()
    _engine.probe_clear()
    _engine.probe_read(1, 0.0, values)
    assert _engine.probe_fits() > fitted


@pytest.mark.parametrize("F", [
    lambda s: np.exp(-np.sqrt(s)) / s,
    # Theis's well function: its fit lays poles far out along the cut
    # (-242 + 270i where t <= 2), damped by e^-48 at every time of the decade
    lambda s: 2 * _k0(np.sqrt(1.3 * s)) / s,
])
@pytest.mark.parametrize("group", [0, 2])
def test_poles_that_no_time_of_the_decade_feels_get_no_second_fit(F, group):
    # one fit per band, and no third: a second opinion on such poles, or
    # taking them out of F, changes no time's answer and costs a first call
    # as much as the fit itself
    values = np.ascontiguousarray(F(_engine.probe_points(group, 0.0)), dtype=complex)
    _engine.probe_clear()
    before = _engine.probe_fits()
    _engine.probe_read(group, 0.0, values)
    assert _engine.probe_fits() - before == 2


def _k0(x):
    from scipy import special
    return special.kv(0, x)


def test_threads_share_the_kept_verdicts_whole():
    # more transforms than verdicts are kept, read from several threads at
    # once: each sees the verdict of a serial read, never a torn one
    points = _engine.probe_points(0, 0.0)
    samples = [small_sine(points) * (1.0 + k / 300.0) + k * 1e-3 / (points + 2.0) for k in range(300)]
    _engine.probe_clear()
    serial = [_engine.probe_read(0, 0.0, F)["poles"] for F in samples]
    errors = []

    def work(offset):
        for k in range(offset, offset + 300, 7):
            got = _engine.probe_read(0, 0.0, samples[k % 300])["poles"]
            if not np.array_equal(got, serial[k % 300]):
                errors.append(k)

    threads = [threading.Thread(target=work, args=(j * 37,)) for j in range(4)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert errors == []


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("decades", [0, 600])
def test_any_finite_samples_give_a_verdict(seed, decades):
    # noise, of one size or over hundreds of orders of magnitude: never an
    # exception or a hang; noise of one size fits nowhere, and its sizes bound
    # what may hide there (stand-ins on sigma at every height)
    rng = np.random.default_rng(seed)
    size = _engine.probe_points(0, 0.0).size
    noise = 10.0 ** rng.uniform(-decades / 2, decades / 2, size) * np.exp(2j * np.pi * rng.uniform(size=size))
    verdict = _engine.probe_read(0, 0.0, noise)
    assert verdict["evidence"] and verdict["cause"] == ""
    if decades == 0:
        assert verdict["unfitted"] and np.count_nonzero(verdict["poles"].real == 0.0) >= 112


def test_stehfest_without_complex_values_has_no_evidence():
    def F(s):
        if np.iscomplexobj(s):
            raise ZeroDivisionError("mine")
        return 1 / (s + 1)

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        f, err = vamo.invert(F, [1.0, 2.0], "stehfest")
    assert np.all(np.isinf(err)) and len(caught) == 1
    assert str(caught[0].message).endswith(
        ". Stehfest's real samples cannot see oscillations of f, and Fs could not be evaluated at complex "
        "abscissae to look for them (ZeroDivisionError: mine)")


# A pole right of sigma must be found again by the fit of every other sample.
# Theis's K0(sqrt(0.018 s))/s is smooth and falls to 1e-7 of its scale in the
# second band, whose fit shaped that tail with a lone 1921 + 5011i of residue
# 2e-5: every time of the decade got an infinite estimate, and the advice to
# pass sigma.  A pole of F right of sigma, however small, is confirmed.
def test_poles_right_of_sigma_are_confirmed_by_a_second_fit():
    from scipy import special

    theis = read(lambda s: special.kv(0, np.sqrt(0.018 * s)) / s, -1)
    assert theis["evidence"] and not np.any(theis["poles"].real > theis["margin"])
    for amplitude in (1e-4, 1e-6):
        verdict = read(lambda s: 1 / (s + 1) + amplitude / (s - 0.3), 0)
        right = verdict["poles"].real > verdict["margin"]
        assert right.sum() == 1
        assert abs(verdict["poles"][right][0] - 0.3) <= 1e-6
        assert abs(verdict["weights"][right][0] - amplitude) <= 1e-6 * amplitude


def test_samples_that_underflow_everywhere_are_evidence():
    # K0(30 sqrt(s))/s at t = 1e-4: 0 at every point of the line, which is
    # not an Fs dropping imaginary parts; nothing larger than the smallest
    # double hides there
    verdict = read(lambda s: np.zeros(s.shape, dtype=complex), -5)
    assert verdict["evidence"] and verdict["cause"] == ""
    assert verdict["poles"].size == 0 and verdict["size"] == 0.0
