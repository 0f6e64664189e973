"""vamo.invert: estimates that catch wrong answers, warnings, orders chosen per
time, one call of Fs per round, bounded batches, any shape of times."""

import doctest
import math
import re
import subprocess
import sys
import warnings

import numpy as np
import pytest
from scipy import special

import vamo
import vamo._invert
from schedule import worth
from vamo import _engine


def decay(s):
    return 1.0 / (s + 1.0)


def delayed_step(s):
    with np.errstate(all="ignore"):
        return np.exp(-s) / s


def quiet_invert(*args, **kwargs):
    """invert, returning also the InversionWarnings it issued."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = vamo.invert(*args, **kwargs)
    return out, [w for w in caught if issubclass(w.category, vamo.InversionWarning)]


# --- what it returns -------------------------------------------------------------

@pytest.mark.parametrize("t", [1.0, 2, np.float64(0.5), np.array(1.5)], ids=["float", "int", "np.float64", "0-d"])
def test_scalar_time_gives_a_pair_of_floats(t):
    f, err = vamo.invert(decay, t)
    assert type(f) is float and type(err) is float
    assert abs(f - math.exp(-float(t))) <= err <= 1e-8 * f
    f, err, info = vamo.invert(decay, t, full_output=True)
    record = (info.method, info.order, info.t_factor, info.converged)
    assert [type(x) for x in record] == [str, int, float, bool]
    assert record[0] == "dehoog-window" and record[3] is True


@pytest.mark.parametrize("shape", [(0,), (5,), (2, 3), (3, 1, 2)])
def test_times_of_any_shape(shape):
    t = np.linspace(0.2, 4.0, math.prod(shape)).reshape(shape)
    f, err, info = vamo.invert(decay, t, full_output=True)
    for a in (f, err, info.method, info.order, info.t_factor, info.converged):
        assert a.shape == shape
    np.testing.assert_allclose(f, np.exp(-t), rtol=1e-8)
    # the same numbers as the flat times
    f1, err1 = vamo.invert(decay, t.ravel())
    assert np.array_equal(f.ravel(), f1) and np.array_equal(err.ravel(), err1)


def test_no_times_no_call(record):
    Fs = record(decay)
    f, err, info = vamo.invert(Fs, [], full_output=True)
    assert f.shape == err.shape == (0,) and Fs.calls == [] and info.fs_calls == 0


def test_lists_and_strided_times_are_times():
    t = np.linspace(0.1, 3.0, 20)
    f, err = vamo.invert(decay, t)
    g, _ = vamo.invert(decay, list(t[::2]))
    assert np.array_equal(g, f[::2])


# --- the value is the class's own -------------------------------------------------

@pytest.mark.parametrize("F, t", [
    (decay, np.geomspace(0.05, 20.0, 40)),                        # Talbot suffices
    (lambda s: 1.0 / np.sqrt(s * s + 1.0), np.linspace(5.0, 15.0, 12)),  # De Hoog takes over
    (delayed_step, np.array([0.5, 2.0, 7.0])),
], ids=["talbot", "dehoog", "delayed-step"])
@pytest.mark.parametrize("mode", ["auto", "talbot", "dehoog"])
def test_value_is_the_class_result_at_the_reported_order(F, t, mode):
    # A class's bits wherever a class's method is reported.  "auto" first
    # tries De Hoog with the half-period of the time's decade, which no class
    # has: its value is that of the engine's kernel at that one time, though
    # invert evaluated F once for the whole decade.
    (f, err, info), _ = quiet_invert(F, t, mode, full_output=True, atol=1e-8)
    for i, ti in enumerate(t):
        method = info.method[i]
        if method == "dehoog-window":
            assert mode == "auto"
            at = np.array([ti])
            options = {"param": float(info.t_factor[i])}
            with np.errstate(all="ignore"):
                s = _engine.nodes(method, int(info.order[i]), at, **options)
                assert f[i] == _engine.combine(method, int(info.order[i]), at, F(s), **options)[0][0]
            continue
        if method == "talbot":
            inv = vamo.Talbot(N=int(info.order[i]))
        else:
            assert method == "dehoog"
            inv = vamo.DeHoog(M=int(info.order[i]), T_FACTOR=float(info.t_factor[i]))
        with np.errstate(all="ignore"):
            assert f[i] == inv(F, float(ti)), (ti, method, info.order[i])


def test_estimate_is_the_difference_from_the_lower_order():
    # The lower order of Talbot is only compared, never returned, and the
    # engine forms it from exponentials shared by all times rather than to
    # the bit: its difference from the higher order must still be the
    # classes' difference, to rounding.  At rtol 1e-6 the orders are 16 and
    # 24, whose values of e^-t differ by some 1e-10.
    t = np.array([0.5, 1.0, 3.0, 8.0])
    f, err, info = vamo.invert(decay, t, "talbot", rtol=1e-6, full_output=True)
    assert np.all(info.order == 24)
    d = np.abs(vamo.Talbot(N=24)(decay, t) - vamo.Talbot(N=16)(decay, t))
    assert np.all(d > 1e-12)
    np.testing.assert_allclose(err, d, rtol=1e-3, atol=1e-14)


def test_stehfest_when_asked_for(record):
    Fs = record(lambda s: 1.0 / (s + 1.0))
    (f, err, info), warned = quiet_invert(Fs, [0.5, 1.0, 2.0], "stehfest", full_output=True)
    # the probe at complex abscissae in a call of its own, then Stehfest's
    # real batch
    assert [c.dtype for c in Fs.calls] == [np.complex128, np.float64]
    assert set(info.method.tolist()) == {"stehfest"} and set(info.order.tolist()) == {18}
    assert np.array_equal(f, vamo.Stehfest(N=18)(Fs.F, np.array([0.5, 1.0, 2.0])))
    # its ~1e-6 accuracy cannot meet rtol=1e-8, and the estimate says so honestly
    truth = np.abs(f - np.exp(-np.array([0.5, 1.0, 2.0])))
    assert np.all(err >= truth / 10) and np.all(~info.converged) and len(warned) == 1


# --- estimates that catch the failures users meet ----------------------------------

# (F, t, method, sigma, atol, f_true): each a wrong answer that one class
# returns at its defaults without any sign of trouble
FAILURES = [
    pytest.param(lambda s: np.exp(-1.5 * s) / (s * (s + 1)), 0.5, "talbot", 0.0, 1e-8, 0.0, id="dead-time-talbot"),
    pytest.param(delayed_step, 0.5, "talbot", 0.0, 1e-8, 0.0, id="delay-talbot"),
    pytest.param(lambda s: 1.0 / (s * (s - 0.5)), 10.0, "dehoog", 0.0, 0.0, 2 * math.expm1(5.0), id="growing-no-sigma"),
    pytest.param(lambda s: (s * s - 1) / (s * s + 1) ** 2, 13.0, "talbot", 0.0, 0.0, 13 * math.cos(13.0), id="t-cos-t"),
    # branch points on the imaginary axis, far beyond every order's reach:
    # the fit lays poles along their cuts, whose damping a second fit does
    # not bear out, and f decays like a power of t, not like e^{Re(p) t}
    pytest.param(lambda s: 1 / np.sqrt(s * s + 1), 15457.0, "auto", 0.0, 1e-8, float(special.j0(15457.0)),
                 id="J0-branch-points"),
    pytest.param(lambda s: np.log(1 + 4 / (s * s)), 2500.0, "auto", 0.0, 1e-8, (1 - math.cos(5000.0)) / 1250,
                 id="log-branch-points"),
    # milder: F stays finite at the branch points +-3i; just above the first
    # band of heights, where the second cannot be fitted, and inside it
    pytest.param(lambda s: (np.sqrt(s * s + 9) - s) / 3, 1046.1, "auto", 0.0, 1e-8,
                 float(special.j1(3 * 1046.1) / 1046.1), id="sqrt-branch-points-unfitted"),
    pytest.param(lambda s: (np.sqrt(s * s + 9) - s) / 3, 12393.7, "auto", 0.0, 1e-8,
                 float(special.j1(3 * 12393.7) / 12393.7), id="sqrt-branch-points"),
    # a small one beside a decay, in a band whose fit misses its checks
    pytest.param(lambda s: 1 / (s + 1.5) + 1e-3 / np.sqrt((s + 1e-4) ** 2 + 0.859**2), 15264.2, "dehoog", 0.0,
                 1e-8, float(1e-3 * np.exp(-1e-4 * 15264.2) * special.j0(0.859 * 15264.2)),
                 id="small-branch-points"),
]


def test_oscillation_beyond_every_order_is_answered_or_flagged():
    # sin t at t = 60: every order of both methods agrees on a smooth wrong
    # value (Talbot's contour and De Hoog's nodes do not reach the poles +-i);
    # the probe of F along a vertical line finds the poles, and they are
    # taken out of F and put back exactly
    t = np.array([45.0, 60.0, 90.0])
    F = lambda s: 1.0 / (s * s + 1.0)  # noqa: E731
    for M in (16, 24, 48):
        assert np.all(np.abs(vamo.DeHoog(M=M, T_FACTOR=2.0)(F, t) - np.sin(t)) > 1e-3)
    (f, err, info), warned = quiet_invert(F, t, full_output=True)
    assert info.converged.all() and not warned
    assert np.all(np.abs(f - np.sin(t)) <= err)
    # the logarithmic branch points of arctan(1/s), f = sin t / t, do not
    # raise |F|, but F jumps by pi across them
    (f, err, info), warned = quiet_invert(lambda s: np.arctan(1 / s), t, atol=1e-8, full_output=True)
    assert np.all(np.abs(f - np.sin(t) / t) > 1e-5)
    assert not info.converged.any() and len(warned) == 1
    # where the orders resolve the poles the probe stays quiet
    f, err = vamo.invert(F, np.linspace(0.5, 10.0, 20), atol=1e-10)
    np.testing.assert_allclose(f, np.sin(np.linspace(0.5, 10.0, 20)), atol=1e-9)


@pytest.mark.parametrize("F, t, method, sigma, atol, exact", FAILURES)
def test_wrong_answers_are_flagged_and_warned_about(F, t, method, sigma, atol, exact):
    with np.errstate(all="ignore"):
        (f, err, info), warned = quiet_invert(F, t, method, atol=atol, sigma=sigma, full_output=True)
    tol = max(1e-8 * abs(exact), atol)
    if abs(f - exact) > 10 * tol:
        assert not info.converged and err > tol and len(warned) == 1
    else:
        assert err >= abs(f - exact) / 10


@pytest.mark.parametrize("F, t, sigma, exact", [
    pytest.param(lambda s: np.exp(-1.5 * s) / (s * (s + 1)), 0.5, 0.0, 0.0, id="dead-time"),
    pytest.param(lambda s: np.exp(-20 * np.sqrt(s)) / s, 0.01, 0.0, special.erfc(100.0), id="early-diffusion"),
    pytest.param(lambda s: 1.0 / (s * (s - 0.5)), 10.0, 0.5, 2 * math.expm1(5.0), id="growing"),
    pytest.param(lambda s: (s * s - 1) / (s * s + 1) ** 2, 13.0, 0.0, 13 * math.cos(13.0), id="t-cos-t"),
    pytest.param(decay, 1.0, 0.0, math.exp(-1.0), id="decay"),
])
def test_auto_gets_them_right(F, t, sigma, exact):
    with np.errstate(all="ignore"):
        f, err = vamo.invert(F, t, sigma=sigma, atol=1e-12)
    assert abs(f - exact) <= max(1e-8 * abs(exact), 1e-12)
    assert err <= max(1e-8 * abs(f), 1e-12)


def test_growing_f_through_sigma():
    f, err, info = vamo.invert(lambda s: 1.0 / (s * (s - 0.5)), [1.0, 10.0, 30.0], sigma=0.5, full_output=True)
    exact = 2 * np.expm1(0.5 * np.array([1.0, 10.0, 30.0]))
    np.testing.assert_allclose(f, exact, rtol=1e-8)
    assert round(float(f[1]), 6) == 294.826318
    # De Hoog inverts F(s + sigma) and scales back
    f, err = vamo.invert(lambda s: 1.0 / (s * (s - 0.5)), [1.0, 10.0, 30.0], "dehoog", sigma=0.5)
    np.testing.assert_allclose(f, exact, rtol=1e-8)


def test_talbot_rounding_is_in_the_estimate():
    # 1/(s+1) at t = 1 with N = 200 is wrong in the first digit: rounding of
    # terms of size e^(0.17 N); the floor of the estimate must show it
    from vamo import _engine

    t = np.array([1.0])
    s = _engine.nodes("talbot", 200, t)
    v, floor = _engine.combine("talbot", 200, t, decay(s))
    assert v[0] == vamo.Talbot(N=200)(decay, t)[0]
    assert abs(v[0] - math.exp(-1)) > 1e-3
    assert floor[0] >= abs(v[0] - math.exp(-1)) / 10


# --- warning --------------------------------------------------------------------

def test_warning_says_how_many_and_how_bad():
    t = np.array([0.5, 0.8, 3.0, 5.0])
    with pytest.warns(vamo.InversionWarning) as caught:
        f, err = vamo.invert(delayed_step, t, "talbot", atol=1e-8)
    assert len(caught) == 1
    bad = err > np.maximum(1e-8 * np.abs(f), 1e-8)
    assert bad.sum() == 2
    text = str(caught[0].message)
    worst = np.max(err[bad])
    assert text == (f"2 of 4 times did not reach the tolerance (rtol=1e-08, atol=1e-08); "
                    f"worst estimated error {worst:.3g}. At 2 times the orders and methods tried still "
                    f"differ by up to {worst:.3g}")
    assert issubclass(vamo.InversionWarning, UserWarning)


def test_no_warning_when_converged():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vamo.invert(decay, np.linspace(0.1, 5.0, 50))


def test_non_finite_values_give_infinite_estimates():
    (f, err), warned = quiet_invert(lambda s: np.full(s.shape, np.nan + 0j), [1.0, 2.0])
    assert np.all(np.isinf(err)) and len(warned) == 1
    assert "2 of 2 times" in str(warned[0].message)
    # a NaN time passes the check, as in the classes, and is flagged
    (f, err, info), warned = quiet_invert(decay, [1.0, np.nan], full_output=True)
    assert np.isnan(f[1]) and err[1] == np.inf and info.method[1] == "" and info.converged.tolist() == [True, False]
    assert "1 of 2 times" in str(warned[0].message)


# --- calls of Fs --------------------------------------------------------------------

def test_one_call_of_fs_on_smooth_transforms(record):
    Fs = record(decay)
    # e^(-t) is known to ~1e-12 absolute, not relative at e^(-100): atol (the
    # times of a decade share De Hoog's abscissae, whose error is absolute,
    # of the scale of F, at each time)
    f, err, info = vamo.invert(Fs, np.geomspace(0.01, 100.0, 200), atol=1e-8, full_output=True)
    assert len(Fs.calls) == info.fs_calls == 1 and info.rounds == 1
    assert Fs.calls[0].dtype == np.complex128


def probe_points(t):
    # the points of the probes of the decades of t, as they ride in the first call of Fs
    return np.concatenate([_engine.probe_points(g, 0.0) for g in _engine.decades(np.asarray(t, float))])


def test_later_rounds_see_only_the_pending_times(record):
    # the first round shares its abscissae per decade (three here); e^-t at
    # 8 and 12 asks for 1e-11 absolute, which that round's values, exact to
    # about 1e-12 of F's scale, cannot certify: the next round has its own
    # abscissae for those times alone
    Fs = record(decay)
    t = np.array([0.5, 3.0, 8.0, 12.0])
    (f, err, info), _ = quiet_invert(Fs, t, atol=1e-11, full_output=True)
    assert len(Fs.calls) == info.fs_calls == info.rounds >= 2 and info.converged.all()
    schedule = vamo._invert._schedule("auto", 1e-8)
    assert Fs.calls[0].size == worth(schedule[0]) * 3 + probe_points(t).size
    pending = int(np.count_nonzero(info.method != "dehoog-window"))
    assert 0 < pending < t.size
    assert Fs.calls[1].size == pending * worth(schedule[1])


@pytest.mark.parametrize("t, rounds", [(15.0, 2), (20.0, 2), (1.0, 1), (60.0, 4)])
def test_no_round_where_rounding_alone_exceeds_the_tolerance(record, t, rounds):
    # with atol 0, e^-15 = 3e-7 asks for 3e-15, below every order's rounding
    # (De Hoog's 1e-12): after the decade's shared round and Talbot's no
    # order can certify it, and the estimate says so.  J0 at t = 60, whose branch points at +-i
    # Talbot's orders do not reach, still goes on to De Hoog: a cut is not
    # taken out of F as poles are.
    F, exact = (decay, math.exp(-t)) if t < 60 else (lambda s: 1 / np.sqrt(s * s + 1), float(special.j0(t)))
    Fs = record(F)
    (f, err, info), warned = quiet_invert(Fs, [t], atol=0.0, full_output=True)
    assert info.rounds == len(Fs.calls) == rounds
    assert err[0] >= abs(f[0] - exact)
    assert bool(info.converged[0]) == (not warned)


@pytest.mark.parametrize("chunk", [1, 100, 1000])
def test_chunk_bounds_every_call(record, chunk):
    t = np.geomspace(0.1, 5.0, 50)
    whole, pieces = record(delayed_step), record(delayed_step)
    (f, err, info), _ = quiet_invert(whole, t, atol=1e-8, full_output=True)
    (g, e, info_c), _ = quiet_invert(pieces, t, atol=1e-8, chunk=chunk, full_output=True)
    # the same abscissae, cut into pieces (a decade's shared ones in every
    # piece that holds its times), and the same bits
    assert np.array_equal(np.unique(np.concatenate(pieces.calls)), np.unique(np.concatenate(whole.calls)))
    assert np.array_equal(f, g) and np.array_equal(err, e)
    assert len(pieces.calls) == info_c.fs_calls > info.fs_calls == len(whole.calls)
    # each piece holds whole times: at most chunk abscissae, or one time's
    # worth, or the probe of the block alone
    one = {worth(calls) for calls in vamo._invert._schedule("auto", 1e-8)}
    probe = probe_points(t)
    for c in pieces.calls:
        assert c.size <= chunk or c.size in one or np.isin(c, probe).all()


def test_default_chunk_bounds_large_calls(record):
    # (Talbot: abscissae per time, so that 10^4 times take several chunks)
    Fs = record(decay)
    t = np.geomspace(0.1, 5.0, 10_000)
    f, err, info = vamo.invert(Fs, t, "talbot", full_output=True)
    sizes = [c.size for c in Fs.calls]
    assert len(sizes) == info.fs_calls >= 2 and max(sizes) <= 2**19 == vamo._invert.DEFAULT_CHUNK
    # the first round: all times, in pieces of as many whole times as fit.
    # Until Fs has said how many outputs it has, the first block and the
    # first call are cut as for 16: a sixteenth of the chunk beside the probe
    # of the block's decades; then whole chunks, block after block.
    per_time = worth(vamo._invert._schedule("talbot", 1e-8)[0])
    first_block = 2**19 // 8 // 16
    head = 2**19 // 16 // per_time
    fit = 2**19 // per_time
    assert fit > t.size - first_block > first_block - head
    assert sizes == [head * per_time + probe_points(t[:first_block]).size, (first_block - head) * per_time,
                     (t.size - first_block) * per_time + probe_points(t).size - probe_points(t[:first_block]).size]


def test_errors_of_fs_reach_the_caller():
    def broken(s):
        raise ZeroDivisionError("mine")

    with pytest.raises(ZeroDivisionError, match="mine"):
        vamo.invert(broken, [1.0, 2.0])
    with pytest.raises(ValueError, match=re.escape("Fs returned an array of length 1; expected")):
        vamo.invert(lambda s: [1.0], [1.0, 2.0])
    with pytest.raises(TypeError, match=re.escape(
            "Fs must return a numpy array with the same dtype as its input; got <class 'dict'>")):
        vamo.invert(lambda s: {}, 1.0)


class RaisingArray:
    """A result of Fs whose conversion to an array raises."""

    def __init__(self, error):
        self.error = error

    def __array__(self, dtype=None, copy=None):
        raise self.error


REFUSED = "Fs must return a numpy array with the same dtype as its input; got <class 'test_invert.RaisingArray'>"


@pytest.mark.parametrize("error, refused", [
    (TypeError("no"), True),
    (ValueError("no"), True),
    (RuntimeError("no"), False),
    (OverflowError("no"), False),
])
def test_only_type_and_value_errors_of_the_conversion_are_refusals(error, refused):
    # invert names the type Fs returned for what NumPy cannot read as values;
    # any other error of the conversion is the caller's to see, unchanged
    # (the classes refuse every Exception but MemoryError: see test_bridge)
    if refused:
        with pytest.raises(TypeError, match=f"^{re.escape(REFUSED)}$"):
            vamo.invert(lambda s: RaisingArray(error), 1.0)
    else:
        with pytest.raises(type(error)) as raised:
            vamo.invert(lambda s: RaisingArray(error), 1.0)
        assert raised.value is error


def test_complex_values_at_real_abscissae_keep_their_real_parts_silently():
    # Stehfest's batches are real; an F written for complex s returns complex
    # values there, whose real parts invert takes without the ComplexWarning
    # of NumPy's forced cast (which the classes keep)
    t = np.array([0.5, 1.0, 2.0])
    expected, _ = quiet_invert(decay, t, "stehfest", rtol=1e-4)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = vamo.invert(lambda s: decay(s) + 0j if s.dtype == np.float64 else decay(s), t, "stehfest",
                          rtol=1e-4)
    assert np.array_equal(got, expected) and caught == []


# --- bad arguments raise before Fs is called -----------------------------------------

@pytest.mark.parametrize("kwargs, t, message", [
    ({}, [1.0, 0.0], "t must be positive; t[1] = 0.0"),
    ({"method": "talbot"}, -1.0, "t must be positive; got -1.0"),
    ({"method": "dehoog"}, [[1.0], [-0.0]], "t must be positive; t[1, 0] = -0.0"),
    ({"method": "stehfest"}, [[1.0, 2.0, -3.0]], "t must be positive; t[0, 2] = -3.0"),
    ({"method": "weeks"}, 1.0, "method must be one of 'auto', 'talbot', 'dehoog', 'stehfest'; got 'weeks'"),
    ({"rtol": -1e-8}, 1.0, "rtol and atol must be >= 0"),
    ({"atol": float("nan")}, 1.0, "rtol and atol must be >= 0"),
    ({"sigma": float("inf")}, 1.0, "sigma must be finite"),
    ({"chunk": 0}, 1.0, "chunk must be an integer >= 1"),
    ({"chunk": 2.5}, 1.0, "chunk must be an integer >= 1"),
])
def test_bad_arguments(record, kwargs, t, message):
    Fs = record(decay)
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        vamo.invert(Fs, t, **kwargs)
    assert Fs.calls == []


@pytest.mark.parametrize("chunk", [2**62, 2**63, 2**100, np.uint64(2**64 - 1)])
def test_any_chunk_beyond_the_batches_is_all_at_once(chunk):
    t = np.linspace(0.5, 5.0, 20)
    assert np.array_equal(vamo.invert(decay, t, chunk=chunk), vamo.invert(decay, t))


@pytest.mark.parametrize("when", ["after", "before"])
def test_fs_that_shrinks_its_own_input(when):
    # The length expected is that of the batch handed over, not whatever Fs
    # left of it.
    def Fs(s):
        if when == "before":
            s.resize(0, refcheck=False)
        values = decay(s)
        s.resize(0, refcheck=False)
        return values

    t = np.linspace(0.5, 5.0, 20)
    if when == "after":
        assert np.array_equal(vamo.invert(Fs, t), vamo.invert(decay, t))
    else:
        with pytest.raises(ValueError, match=r"^Fs returned an array of length 0; expected [1-9][0-9]*$"):
            vamo.invert(Fs, t)


# --- the figures of the trust benchmark, small ------------------------------------------

SMALL_SET = [
    # (F, f, smooth)
    (lambda s: 1 / (s * (s + 1)), lambda t: -np.expm1(-t), True),
    (lambda s: 1 / np.sqrt(s), lambda t: 1 / np.sqrt(np.pi * t), True),
    (lambda s: -(0.5772156649015329 + np.log(s)) / s, np.log, True),
    (lambda s: 2 * special.kv(0, np.sqrt(s)) / s, lambda t: special.exp1(1 / (4 * t)), True),
    (lambda s: 1 / (s * s + 1), np.sin, False),
    (lambda s: 1 / ((s + 0.2) ** 2 + 4), lambda t: np.exp(-0.2 * t) * np.sin(2 * t) / 2, False),
    (delayed_step, lambda t: (t > 1).astype(float), False),
]


@pytest.mark.parametrize("rtol", [1e-8, 1e-12])
def test_trust_figures_on_a_small_set(rtol):
    t = np.linspace(0.5, 15.0, 40)
    t = t[np.abs(t - 1.0) > 0.02]
    silent = honest = claims = useful = smooth_times = 0
    for F, exact, smooth in SMALL_SET:
        with np.errstate(all="ignore"):
            (f, err, info), warned = quiet_invert(F, t, rtol=rtol, atol=rtol, full_output=True)
            truth = np.abs(f - exact(t))
        tol = np.maximum(rtol * np.abs(exact(t)), rtol)
        silent += np.count_nonzero((truth > 10 * tol) & (info.converged | (len(warned) == 0)))
        claims += np.count_nonzero(info.converged)
        honest += np.count_nonzero(info.converged & (err >= truth / 10))
        if smooth:
            assert info.fs_calls <= 4
            useful += np.count_nonzero(info.converged)
            smooth_times += t.size
    assert silent == 0
    assert honest >= 0.95 * claims
    if rtol == 1e-8:
        assert useful >= 0.98 * smooth_times


def test_docstring_examples():
    runner = doctest.DocTestRunner()
    for test in doctest.DocTestFinder().find(vamo.invert, "invert", globs={}):
        runner.run(test)
    assert runner.tries >= 4 and runner.failures == 0


# --- what Fs can do to the data invert reads -----------------------------------------

from strategies import FREEING  # noqa: E402


@pytest.mark.parametrize("wrap", list(FREEING.values()), ids=list(FREEING))
@pytest.mark.parametrize("method", ["auto", "stehfest"])
def test_values_outlive_the_object_fs_returned(wrap, method):
    # The object Fs returns hands out its own buffer and frees it when the
    # last reference to it goes: invert must not read the values after that.
    t = np.linspace(0.5, 5.0, 7)
    (plain, _), _ = quiet_invert(decay, t, method)
    (freed, _), _ = quiet_invert(lambda s: wrap(np.array(decay(s), copy=True)), t, method)
    assert np.array_equal(plain, freed)


def _writes_into(t, how, F):
    def Fs(s):
        if how == "overwrite":
            t[...] = 1e9
        else:
            t.resize(0, refcheck=False)
        return F(s)
    return Fs


@pytest.mark.parametrize("how", ["overwrite", "free"])
def test_times_are_read_before_fs_runs(how):
    # a delay takes several rounds, each of which reads the times again
    t = np.linspace(0.5, 5.0, 9).copy()  # owns its data: resize may free it
    (expected, e_exp, info), _ = quiet_invert(delayed_step, t.copy(), atol=1e-8, full_output=True)
    assert info.rounds >= 2
    (f, err), _ = quiet_invert(_writes_into(t, how, delayed_step), t, atol=1e-8)
    assert np.array_equal(f, expected) and np.array_equal(err, e_exp)


LARGE_HOSTILE = {
    "freed values": """
class W:
    def __init__(self, a): self.a = a
    def __array__(self, dtype=None, copy=None): return self.a
    def __del__(self): self.a.resize(0, refcheck=False)
t = np.linspace(0.5, 5, 1000)
f, err = vamo.invert(lambda s: W((1 / (s + 1)).copy()), t)
assert np.allclose(f, np.exp(-t), rtol=1e-8, atol=0), f
""",
    "freed times": """
import warnings
t = np.linspace(0.5, 20, 100_000).copy()
kept = t.copy()
def Fs(s):
    t.resize(0, refcheck=False)
    return 1 / (s * s + 1)
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    f, err, info = vamo.invert(Fs, t, method="talbot", atol=1e-8, full_output=True)
assert info.rounds == 2
ok = info.converged
assert ok.sum() > 1000 and np.allclose(f[ok], np.sin(kept[ok]), rtol=0, atol=1e-7)
""",
}


@pytest.mark.parametrize("code", list(LARGE_HOSTILE.values()), ids=list(LARGE_HOSTILE))
def test_large_hostile_fs_in_a_child(code):
    # Many times turn a read of freed memory into a crash: a child process,
    # so that a crash fails this test only.
    import subprocess
    import sys

    run = subprocess.run([sys.executable, "-c", "import numpy as np, vamo\n" + code],
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr[-2000:]


def test_working_memory_is_bounded_by_chunk():
    # Beyond f and err (16 bytes per time), invert keeps a private copy of
    # the times and two bytes of bookkeeping per time; everything else is
    # bounded by the chunk.  NumPy reports its allocations to tracemalloc.
    import tracemalloc

    n, chunk = 50_000, 1 << 12
    t = np.geomspace(0.1, 10.0, n)
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        before = tracemalloc.get_traced_memory()[0]
        f, err = vamo.invert(decay, t, chunk=chunk, atol=1e-10)
        peak = tracemalloc.get_traced_memory()[1] - before
    finally:
        tracemalloc.stop()
    per_time = 16 + 8 + 2
    assert peak <= per_time * n + 64 * chunk * 16, peak
    assert np.all(np.abs(f - np.exp(-t)) <= err) and np.all(err <= 1e-8 * f + 1e-10)


# --- what no order tried can see: the probe's rational fit ---------------------------

def _j1_over_t(s):
    return np.sqrt(s * s + 1) - s


def _j2_3t(s):
    # J2(3t), its square roots as a user would write them: their cuts run up
    # the imaginary axis from +-3i
    r = np.sqrt(s * s + 9)
    return (r - s) ** 2 / (9 * r)


# (F, t, method, rtol, sigma, exact f): wrong answers on which every order
# tried agrees, since none of them reaches a singularity; each must be
# flagged, or right.
UNSEEN = [
    pytest.param(lambda s: 1 / (s + 1) + 1e-3 * 20 / (s * s + 400), 2.2, "auto", 1e-8, 0.0,
                 math.exp(-2.2) + 1e-3 * math.sin(44.0), id="small-fast-component"),
    pytest.param(lambda s: 1 / (s + 1) + 1e-6 * 5 / (s * s + 25), 8.0, "auto", 1e-8, 0.0,
                 math.exp(-8.0) + 1e-6 * math.sin(40.0), id="tiny-component"),
    pytest.param(lambda s: 1 / (s * (s + 1)) + 1e-3 * 30 / ((s + 0.6) ** 2 + 900), 3.0, "auto", 1e-8, 0.0,
                 -math.expm1(-3.0) + 1e-3 * math.exp(-1.8) * math.sin(90.0), id="lag-plus-mode"),
    pytest.param(_j1_over_t, 39.8, "auto", 1e-8, 0.0, special.j1(39.8) / 39.8, id="mild-branch-points"),
    pytest.param(lambda s: 1 / np.sqrt(s * s + 1), 7.0, "talbot", 1e-2, 0.0, special.j0(7.0), id="talbot-loose"),
    pytest.param(lambda s: 1 / (s * s + 1), 30.25, "stehfest", 1e-8, 0.0, math.sin(30.25), id="stehfest-sine"),
    pytest.param(lambda s: 1 / (s * s + 1), 60.0, "dehoog", 1e-8, 0.0, math.sin(60.0), id="dehoog-sine"),
    # branch points 5e-4 from the probe's line, at w t = 3000: at a round
    # time and just above it (the lowest time of its decade)
    *(pytest.param(_j2_3t, t, method, 1e-8, 0.0, special.jv(2, 3 * t), id=f"branch-points-{method}-t{t:g}")
      for t in (1000.0, 1000.1) for method in ("talbot", "dehoog")),
    # loose tolerances, low orders: two orders agreeing by chance
    pytest.param(lambda s: (s * s - 1) / (s * s + 1) ** 2, 4.3081, "talbot", 1e-2, 0.0, 4.3081 * math.cos(4.3081),
                 id="talbot-orders-agree-by-chance"),
    pytest.param(lambda s: 1 / np.sqrt(s * s + 1), 11.3384, "talbot", 1e-2, 0.0, special.j0(11.3384),
                 id="talbot-contour-across-a-cut"),
    pytest.param(lambda s: 1 / (s + 0.3) ** 4, 100.0, "stehfest", 1e-4, 0.0, 100.0 ** 3 * math.exp(-30.0) / 6,
                 id="stehfest-orders-agree-by-chance"),
    pytest.param(lambda s: np.tanh(s / 2) / s, 0.9394, "stehfest", 1e-2, 0.0, 1.0, id="stehfest-square-wave"),
    # a delay beside a component: F is not rational along any line
    *(pytest.param(lambda s: np.exp(-s) / (s + 1) + 0.01 * 5 / (s * s + 25), 10.0, method, 1e-8, 0.0,
                   math.exp(-9.0) + 0.01 * math.sin(50.0), id=f"delay-beside-a-sine-{method}")
      for method in ("auto", "talbot", "dehoog")),
    # an essential singularity at 0: f = J0(sqrt(8 t)), w t ~ 45 at t = 1000
    pytest.param(lambda s: np.exp(-2 / s) / s, 1000.0, "dehoog", 1e-10, 0.0, special.j0(math.sqrt(8000.0)),
                 id="essential-singularity"),
]


@pytest.mark.parametrize("F, t, method, rtol, sigma, exact", UNSEEN)
def test_what_no_order_sees_is_flagged(F, t, method, rtol, sigma, exact):
    (f, err, info), warned = quiet_invert(F, [t], method, rtol=rtol, atol=rtol, full_output=True)
    wrong = abs(f[0] - exact) > 10 * max(rtol * abs(exact), rtol)
    assert not wrong or (not info.converged[0] and len(warned) == 1)
    # and the estimate says how wrong, within a factor of ten, or not at all
    assert err[0] >= abs(f[0] - exact) / 10


def test_a_probe_is_read_again_only_from_new_values():
    # The fits are kept by the values they were read from: the same
    # transform again at times of the same decade fits nothing, and a
    # transform changed in between (a closure over a parameter) is fitted
    # anew and its new component seen.
    amplitude = [0.0]

    def F(s):
        return 1 / (s + 1) + amplitude[0] * 5 / (s * s + 25)

    t = np.array([8.0, 9.5])
    _engine.probe_clear()
    before = _engine.probe_fits()
    first, _ = quiet_invert(F, t, full_output=True)
    done = _engine.probe_fits()
    again, _ = quiet_invert(F, t[::-1], full_output=True)
    assert done > before and _engine.probe_fits() == done
    np.testing.assert_array_equal(again[0][::-1], first[0])
    np.testing.assert_array_equal(again[1][::-1], first[1])
    amplitude[0] = 1e-6
    (f, err, info), warned = quiet_invert(F, t, full_output=True)
    assert _engine.probe_fits() > done
    exact = np.exp(-t) + 1e-6 * np.sin(5 * t)
    wrong = np.abs(f - exact) > 10 * 1e-8 * np.abs(exact)
    assert np.all(err >= np.abs(f - exact) / 10) and not np.any(wrong & info.converged)


@pytest.mark.parametrize("tau, first", [(0.5, True), (1.5, True), (40.0, False)])
def test_a_delay_is_taken_out_of_f(tau, first):
    # e^{-tau s} turns F's phase along the probe's line, and no rational
    # function fits it; taken out, the rest is 1/(s(s+1)) + a sine, whose
    # poles then weigh from t = tau on: right and converged two units after
    # the kink while w t = 5 t is within De Hoog's reach, and the sine
    # flagged beyond it
    F = lambda s: np.exp(-tau * s) * (1 / (s * (s + 1)) + 1e-3 * 5 / (s * s + 25))  # noqa: E731
    t = tau + np.array([2.0, 8.0, 30.0])
    late = t - tau
    exact = -np.expm1(-late) + 1e-3 * np.sin(5 * late)
    (f, err, info), _ = quiet_invert(F, t, atol=1e-8, full_output=True)
    wrong = np.abs(f - exact) > 1e-7
    assert np.all(err >= np.abs(f - exact) / 10) and not np.any(wrong & info.converged)
    assert bool(info.converged[0]) == first
    group = _engine.decades(t[1:2])[0]
    verdict = _engine.probe_read(group, 0.0, F(_engine.probe_points(group, 0.0)))
    # a delay is kept only where the first band could be fitted with it taken out
    assert verdict["evidence"] and abs(verdict["delay"] - tau) <= 1e-4 * tau


def test_small_components_are_weighed_by_their_contribution():
    # e^-t + 1e-6 sin 5t: the component is 5e-7 next to |F| on the probe
    # line, and 1e-6 of f; the estimate of each time that misses it carries it
    F = lambda s: 1 / (s + 1) + 1e-6 * 5 / (s * s + 25)  # noqa: E731
    t = np.linspace(5.0, 30.0, 26)
    (f, err, info), _ = quiet_invert(F, t, atol=1e-8, full_output=True)
    exact = np.exp(-t) + 1e-6 * np.sin(5 * t)
    missed = ~info.converged
    assert np.all(np.abs(f - exact)[info.converged] <= 1e-7)
    assert np.all(err[missed] >= 1e-7) and np.all(err[missed] <= 1e-5)


def test_no_evidence_no_estimate():
    # An Fs that returns NaN where it cannot evaluate blinds the probe: the
    # values at t = 45, 60, 90 are wrong, and no time gets an estimate.
    def nan_off_axis(s):
        with np.errstate(all="ignore"):
            return np.where(np.abs(s.imag) > 0.5, np.nan, 1 / (s * s + 1))

    (f, err, info), warned = quiet_invert(nan_off_axis, [45.0, 60.0, 90.0], full_output=True)
    assert np.all(err == np.inf) and not info.converged.any()
    assert "not finite on a line right of all singularities" in str(warned[0].message)


def test_real_values_at_complex_abscissae_are_refused():
    (f, err), warned = quiet_invert(lambda s: np.real(1 / (s + 1)), [1.0, 2.0])
    assert np.all(err == np.inf) and len(warned) == 1
    assert "Fs returned real values at complex abscissae" in str(warned[0].message)


def test_an_underflowing_growth_factor():
    # sigma = -999: e^(sigma t) is below the smallest double at t = 0.75, but
    # f = 1e300 e^(-1000 t) = 1.9e-26 is not
    F = lambda s: 1e300 / (s + 1000)  # noqa: E731
    t = np.array([0.1, 0.5, 0.75])
    exact = np.exp(np.log(1e300) - 1000 * t)
    (f, err, info), _ = quiet_invert(F, t, sigma=-999.0, full_output=True)
    assert np.all(np.abs(f - exact) <= err) and np.all(np.abs(f - exact) <= 1e-8 * exact)
    for method in ("talbot", "dehoog"):
        (f, err, info), warned = quiet_invert(F, t, method, sigma=-999.0, full_output=True)
        ok = info.converged
        assert np.all(np.abs(f - exact)[ok] <= 1e-7 * exact[ok])
        assert np.all(err[~ok] >= np.abs(f - exact)[~ok] / 10)


def test_growing_f_without_sigma_says_so():
    (f, err), warned = quiet_invert(lambda s: 1 / (s - 2), 5.0)
    true = abs(f - math.exp(10.0))
    assert true / 10 <= err <= true * 10
    assert "pass sigma" in str(warned[0].message)


def test_a_small_growing_mode_without_sigma_is_seen():
    # 5e-6 e^{0.14 t} cos 3.9t beside e^{-0.7 t} cos t: on the probe's line
    # it changes F by 3e-5 of it, and by t = 25 it is f
    def F(s):
        return (s + 0.7) / ((s + 0.7) ** 2 + 0.91) + 5e-6 * (s - 0.14) / ((s - 0.14) ** 2 + 15.1)

    t = 25.0
    exact = math.exp(-0.7 * t) * math.cos(math.sqrt(0.91) * t) + 5e-6 * math.exp(0.14 * t) * math.cos(math.sqrt(15.1) * t)
    (f, err, info), warned = quiet_invert(F, [t], rtol=1e-6, atol=1e-9, full_output=True)
    assert not info.converged[0] and err[0] >= abs(f[0] - exact) / 10
    assert "pass sigma" in str(warned[0].message)


# A small sine near the top of a decade's heights, which a fit may place a
# little right of sigma: it is flagged or answered, never dropped.
@pytest.mark.parametrize("F, exact, t, rtol", [
    (lambda s: np.exp(-3.69 * np.sqrt(s)) / s + 5.8e-8 * 18.8 / (s * s + 18.8**2),
     lambda t: special.erfc(3.69 / (2 * np.sqrt(t))) + 5.8e-8 * np.sin(18.8 * t),
     [426.22, 484.43, 701.83, 762.13], 1e-11),
    (lambda s: np.arctan(11.4 / (s + 3.1)) + 3.3e-8 * 35.6 / (s * s + 35.6**2),
     lambda t: np.exp(-3.1 * t) * np.sin(11.4 * t) / t + 3.3e-8 * np.sin(35.6 * t),
     np.geomspace(1100.0, 3100.0, 6), 1e-3),
])
def test_a_small_sine_at_the_top_of_the_heights_is_not_lost(F, exact, t, rtol):
    t = np.asarray(t)
    atol = rtol * np.max(np.abs(exact(t)))
    (f, err, info), _ = quiet_invert(F, t, rtol=rtol, atol=atol, full_output=True)
    true = np.abs(f - exact(t))
    tolerance = np.maximum(rtol * np.abs(exact(t)), atol)
    assert np.all(np.where(info.converged, true <= 10 * tolerance, err >= true / 10))


def test_stehfest_without_complex_evaluation_claims_nothing():
    # Stehfest's real samples cannot see an oscillation; an F that cannot
    # be evaluated off the real axis leaves no evidence either way
    def real_only(s):
        if np.iscomplexobj(s):
            raise TypeError("real arguments only")
        return 1 / (s + 1)

    (f, err, info), warned = quiet_invert(real_only, [0.5, 1.0], "stehfest", rtol=1e-4, full_output=True)
    np.testing.assert_allclose(f, np.exp(-np.array([0.5, 1.0])), rtol=1e-5)
    assert not info.converged.any() and np.all(err == np.inf)
    assert "TypeError: real arguments only" in str(warned[0].message)


# --- what a user meets -------------------------------------------------------------

@pytest.mark.parametrize("Fs, text", [
    (lambda s: math.exp(-s) / s, "only"),
    (lambda s: 1 / s if s > 0 else 0.0, "truth value"),
])
def test_unvectorised_transforms_get_a_note(Fs, text):
    with pytest.raises((TypeError, ValueError), match=text) as caught:
        vamo.invert(Fs, [1.0, 2.0])
    assert any("one 1-D NumPy array holding all the abscissae" in note for note in caught.value.__notes__)


def test_info_has_a_short_repr():
    t = np.linspace(0.1, 30.0, 5000)
    (f, err, info), _ = quiet_invert(lambda s: 1 / (s * s + 1), t, atol=1e-8, full_output=True)
    text = repr(info)
    assert len(text) < 200
    counts = {m: int(np.count_nonzero(info.method == m)) for m in set(info.method.tolist())}
    used = ", ".join(f"{m or 'none'}: {c}" for m, c in sorted(counts.items()))
    assert text == (f"InversionInfo(shape=(5000,), methods={{{used}}}, converged={int(info.converged.sum())}/5000, "
                    f"fs_calls={info.fs_calls}, rounds={info.rounds})")


def test_progress_reports_to_a_callable():
    seen = []
    t = np.geomspace(0.1, 5.0, 3000)
    # (Talbot: every time has abscissae of its own, so many calls of Fs)
    f, err = vamo.invert(decay, t, "talbot", chunk=1 << 12, progress=lambda done, total: seen.append((done, total)))
    assert len(seen) > 10 and seen[-1] == (t.size, t.size)
    assert all(total == t.size for _, total in seen)
    assert [d for d, _ in seen] == sorted(set(d for d, _ in seen))
    with pytest.raises(TypeError, match="progress must be a callable"):
        vamo.invert(decay, t, progress="yes")


def test_threads_give_the_bits_of_serial_calls():
    # The engine runs without the interpreter lock; two threads inverting at
    # once must not disturb each other's results.
    from concurrent.futures import ThreadPoolExecutor

    jobs = [(lambda s: 1 / (s * s + 1), np.linspace(0.5, 40.0, 3000), "auto"),
            (delayed_step, np.geomspace(0.1, 10.0, 2000), "dehoog"),
            (lambda s: 1 / np.sqrt(s), np.linspace(0.1, 20.0, 2500), "talbot")]

    def run(job):
        F, t, method = job
        return vamo.invert(F, t, method, atol=1e-10, chunk=1 << 14)

    # the warning filters are the process's, not a thread's
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vamo.InversionWarning)
        serial = [run(job) for job in jobs]
        with ThreadPoolExecutor(max_workers=2) as pool:
            threaded = list(pool.map(run, jobs * 2))
    for (f, err), (g, e) in zip(serial * 2, threaded):
        assert np.array_equal(f, g, equal_nan=True) and np.array_equal(err, e, equal_nan=True)


# --- the ends of the doubles ---------------------------------------------------

# Every positive finite time is a time: subnormal ones, and ones near the
# largest double, once made the probe divide by zero (its decade's lower end
# underflowed) or overflow (10^309), failing the whole call.  Beyond the
# range where F can be sampled a time gets a value and an infinite estimate.
EXTREMES = [5e-324, 1e-323, 1e-310, 3e-301, 3e301, 1e308, np.finfo(float).max]


@pytest.mark.parametrize("method", ["auto", "talbot", "dehoog", "stehfest"])
def test_every_positive_finite_time_is_a_time(method):
    t = np.array([1.0, *EXTREMES, 2.0])
    (f, err), caught = quiet_invert(lambda s: 1 / (s + 1), t, method)
    assert np.all(np.isinf(err) | (np.abs(f - np.exp(-t)) <= err))
    assert np.isinf(err[1:-1]).any()
    assert len(caught) == 1 and ("some times lie outside [1e-300, 1e300], where F cannot be sampled to look "
                                 "for its singularities") in str(caught[0].message)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vamo.InversionWarning)
        alone = vamo.invert(lambda s: 1 / (s + 1), t[[0, -1]], method)
    assert np.array_equal(f[[0, -1]], alone[0]) and np.array_equal(err[[0, -1]], alone[1])


# Huge but finite transforms: the probe's Loewner matrices overflowed, and
# LAPACK raised on them or looped forever.  The fits see F scaled to 1.
@pytest.mark.parametrize("F, t, exact", [
    (lambda s: 1e300 / s**3, 1000.0, 5e299 * 1000.0**2),
    (lambda s: s**-230.0, 100.0, math.exp(229 * math.log(100.0) - math.lgamma(230))),
    (lambda s: 1e300 * np.log(s) / s, 1e5, -1e300 * (np.euler_gamma + math.log(1e5))),
])
@pytest.mark.parametrize("method", ["auto", "talbot", "dehoog"])
def test_huge_transforms_are_inverted_or_flagged(F, t, exact, method):
    (f, err), _ = quiet_invert(F, t, method)
    assert math.isinf(err) or abs(f - exact) <= err


def test_a_huge_transform_that_hung_the_fit_returns():
    # LAPACK's SVD never returned on the overflowed matrix of this one; the
    # child is given a generous minute.
    script = """
import warnings, vamo
warnings.simplefilter("ignore")
print(vamo.invert(lambda s: 5.67e285 / (s**2 + 0.0292**2) ** 5.778, 487.57)[1] >= 0)
"""
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert (child.returncode, child.stdout, child.stderr) == (0, "True\n", "")
