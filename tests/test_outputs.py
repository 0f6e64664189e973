"""vamo.invert on transforms that return several outputs per abscissa: each
output exactly as inverted alone, in one call of Fs per round and chunk."""

import math
import subprocess
import sys
import warnings

import numpy as np
import pytest

import vamo
import vamo._invert
from schedule import worth
from vamo import _engine


def rational(s):
    return 1.0 / (s + 1.0)


def oscillating(s):
    return 1.0 / (s * s + 1.0)


def delayed_step(s):
    with np.errstate(all="ignore"):
        return np.exp(-s) / s


def root(s):
    return 1.0 / np.sqrt(s)


def double_pole(s):
    return 1.0 / (s + 0.5) ** 2


def ramp(s):
    return 1.0 / (s * (s + 1.0))


TRANSFORMS = [rational, oscillating, delayed_step, root, double_pole, ramp]


def stacked(transforms, shape):
    """One F whose outputs, of the given shape, are the transforms."""
    def Fs(s):
        return np.stack([F(s) for F in transforms], axis=-1).reshape(s.shape + shape)
    return Fs


def quiet(*args, **kwargs):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = vamo.invert(*args, **kwargs)
    return out, [w for w in caught if issubclass(w.category, vamo.InversionWarning)]


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


# --- each output as alone ---------------------------------------------------------

@pytest.mark.parametrize("method", ["auto", "talbot", "dehoog", "stehfest"])
@pytest.mark.parametrize("shape", [(4,), (2, 3)])
@pytest.mark.parametrize("t", [np.array([0.5, 3.0, 20.0, 60.0]), np.array([[0.05, 1.0], [7.0, 40.0]]), 7.0],
                         ids=["t1d", "t2d", "scalar"])
def test_each_output_has_the_bits_of_its_own_inversion(method, shape, t):
    transforms = TRANSFORMS[:math.prod(shape)]
    (f, err, info), _ = quiet(stacked(transforms, shape), t, method, full_output=True)
    full = np.shape(t) + shape
    assert f.shape == err.shape == info.method.shape == info.order.shape == full
    assert info.t_factor.shape == info.converged.shape == full
    alone = [quiet(F, t, method, full_output=True)[0] for F in transforms]
    for k, (g, e, single) in enumerate(alone):
        at = (Ellipsis,) + np.unravel_index(k, shape)
        assert same_bits(f[at], g) and same_bits(err[at], e)
        assert np.asarray(info.method[at]).tolist() == np.asarray(single.method).tolist()
        assert same_bits(info.order[at], single.order)
        assert same_bits(info.t_factor[at], single.t_factor)
        assert same_bits(info.converged[at], single.converged)
    # one evaluation per round (and chunk) for all outputs: no more calls and
    # rounds than the most demanding output takes alone
    assert info.rounds == max(single.rounds for _, _, single in alone)
    assert info.fs_calls <= max(single.fs_calls for _, _, single in alone)


def test_later_rounds_evaluate_only_the_times_some_output_needs(record):
    # e^-t at 8 and 12 asks for 1e-11 absolute, beyond the first round's
    # shared abscissae; sin t does not
    t = np.array([0.5, 3.0, 8.0, 12.0])
    Fs = record(stacked([oscillating, rational, oscillating], (3,)))
    (f, err, info), _ = quiet(Fs, t, atol=1e-11, full_output=True)
    alone = record(rational)
    quiet(alone, t, atol=1e-11)
    # the oscillating outputs are done after the first round; the decay's
    # pending times drive every later call, exactly as they do alone
    assert [c.size for c in Fs.calls] == [c.size for c in alone.calls] and len(Fs.calls) >= 2
    assert all(np.array_equal(a, b) for a, b in zip(Fs.calls, alone.calls))
    assert set(info.method[:, 0].tolist()) == {"dehoog-window"} and "talbot" in info.method[:, 1].tolist()


def test_chunk_counts_abscissae_times_outputs(record):
    t = np.geomspace(0.1, 5.0, 60)
    shape, chunk = (4,), 1 << 12
    Fs = record(stacked([delayed_step, rational, root, oscillating], shape))
    (f, err, info), _ = quiet(Fs, t, atol=1e-8, chunk=chunk, full_output=True)
    (g, e), _ = quiet(stacked([delayed_step, rational, root, oscillating], shape), t, atol=1e-8)
    assert same_bits(f, g) and same_bits(err, e)
    per_time = {worth(calls) for calls in vamo._invert._schedule("auto", 1e-8)}
    # the first call, before the outputs are known: a sixteenth of the chunk
    # beside the probe of the first block (cut as for 16 outputs); every
    # later one within the chunk, counted per output, or one time's worth
    probe = np.concatenate([_engine.probe_points(d, 0.0) for d in _engine.decades(t[:chunk // 8 // 16])])
    first = Fs.calls[0]
    assert np.isin(probe, first).all() and first.size - probe.size <= max(per_time | {chunk // 16})
    for c in Fs.calls[1:]:
        assert c.size * 4 <= chunk or c.size in per_time
    assert len(Fs.calls) == info.fs_calls > 4


# --- shapes -------------------------------------------------------------------------

def test_scalar_time_gives_arrays_of_the_outputs_shape():
    a = np.array([0.5, 1.0, 2.0])
    f, err, info = vamo.invert(lambda s: 1 / (s[:, None] + a), 1.5, full_output=True)
    assert f.shape == err.shape == info.converged.shape == (3,) and f.dtype == np.float64
    np.testing.assert_allclose(f, np.exp(-1.5 * a), rtol=1e-8)
    assert info.method.tolist() == ["dehoog-window"] * 3 and info.converged.all()


@pytest.mark.parametrize("t", [2.0, np.array([1.0, 2.0])])
def test_empty_and_single_outputs(t):
    f, err = vamo.invert(lambda s: np.zeros(s.shape + (0,), complex), t)
    assert f.shape == err.shape == np.shape(t) + (0,)
    f, err = vamo.invert(lambda s: rational(s)[:, None], t)
    g, e = vamo.invert(rational, t)
    assert f.shape == np.shape(t) + (1,) and same_bits(f[..., 0], g) and same_bits(err[..., 0], e)


def test_no_times_call_fs_never():
    calls = []
    f, err, info = vamo.invert(lambda s: calls.append(s) or np.ones(s.shape + (3,)), [], full_output=True)
    assert f.shape == (0,) and calls == [] and info.fs_calls == 0


# --- messages -----------------------------------------------------------------------

def changing(first, later):
    """An F whose outputs' shape changes after its first call."""
    seen = []

    def Fs(s):
        seen.append(None)
        return np.ones(s.shape + (first if len(seen) == 1 else later), complex)
    return Fs


@pytest.mark.parametrize("Fs, message", [
    (lambda s: np.ones((2, s.size), complex),
     r"Fs returned an array of shape (2, {m}) at {m} abscissae; expected the abscissae's shape ({m},) first, "
     r"then the shape of the outputs"),
    (lambda s: np.ones((s.size + 1, 2), complex),
     r"Fs returned an array of shape ({m1}, 2) at {m} abscissae; expected the abscissae's shape ({m},) first, "
     r"then the shape of the outputs"),
])
def test_a_leading_shape_other_than_the_abscissae_is_refused(Fs, message):
    t = np.array([1.0])
    m = worth(vamo._invert._schedule("auto", 1e-8)[0])
    m += _engine.probe_points(_engine.decades(t)[0], 0.0).size
    with pytest.raises(ValueError) as raised:
        vamo.invert(Fs, t)
    assert str(raised.value) == message.format(m=m, m1=m + 1)


@pytest.mark.parametrize("first, later, got, expected", [
    ((2,), (3,), "(2,)", "(3,)"),
    ((2,), (), "(2,)", "()"),
    ((), (2,), "()", "(2,)"),
])
def test_outputs_whose_shape_changes_are_refused(first, later, got, expected):
    # the times in two blocks: the second block's call sees another shape
    t = np.geomspace(0.5, 2.0, 40)
    with pytest.raises(ValueError) as raised:
        vamo.invert(changing(first, later), t, chunk=1 << 8)
    text = str(raised.value)
    assert text.startswith("Fs returned an array of shape (")
    assert text.endswith(f": the shape of the outputs changed from {got} in its first call to {expected}")


def test_one_warning_names_the_outputs_that_missed():
    def nan(s):
        return np.full(s.shape, np.nan + 0j)

    t = np.array([1.0, 2.0])
    _, alone = quiet(nan, t)
    assert len(alone) == 1
    head, _, notes = str(alone[0].message).partition(". ")
    assert head == "2 of 2 times did not reach the tolerance (rtol=1e-08, atol=0); worst estimated error inf"
    (f, err), warned = quiet(stacked([rational, nan, rational, nan], (2, 2)), t)
    assert len(warned) == 1 and np.isinf(err[:, 0, 1]).all() and np.isinf(err[:, 1, 1]).all()
    assert str(warned[0].message) == (
        "4 of 2 times x 4 outputs did not reach the tolerance (rtol=1e-08, atol=0); worst estimated error inf; "
        "by output (index: times): (0, 1): 2, (1, 1): 2. " + notes)
    many = [nan] * 11 + [rational]
    (f, err), warned = quiet(stacked(many, (12,)), t)
    assert len(warned) == 1 and str(warned[0].message) == (
        "22 of 2 times x 12 outputs did not reach the tolerance (rtol=1e-08, atol=0); worst estimated error inf; "
        "by output (index: times): 0: 2, 1: 2, 2: 2, 3: 2, 4: 2, 5: 2, 6: 2, 7: 2 and 3 more outputs. " + notes)


def test_a_growing_output_is_named_alone():
    # only the output with a pole right of sigma gets the advice
    # (e^3t: a pole that a decade's De Hoog line, Re s = 18.4 / 12.5 at
    # rtol 1e-8 for times in (1, 10], leaves on its right)
    (f, err), warned = quiet(stacked([rational, lambda s: 1 / (s - 3.0)], (2,)), np.array([4.0, 8.0]))
    _, alone = quiet(lambda s: 1 / (s - 3.0), np.array([4.0, 8.0]))
    assert len(warned) == len(alone) == 1
    assert str(warned[0].message).endswith(str(alone[0].message).partition(". ")[2])
    assert vamo._invert._GROWING in str(warned[0].message)


# --- memory -------------------------------------------------------------------------

MEMORY_CHILD = """
import resource, tracemalloc
import numpy as np
import vamo
n, k = 100_000, 20
a = np.linspace(0.5, 3.0, k)
t = np.geomspace(0.1, 10.0, n)

def Fs(s):
    return 1.0 / (s[:, None] + a)

vamo.invert(Fs, t[:50])  # imports and first-use allocations out of the way
rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
tracemalloc.start()
f, err = vamo.invert(Fs, t, atol=1e-10)
peak = tracemalloc.get_traced_memory()[1]
tracemalloc.stop()
grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - rss) * 1024
exact = np.exp(-np.outer(t, a))
print(peak, grown, f.nbytes + err.nbytes, float((np.abs(f - exact) - 1e-8 * exact).max()), float((err - 1e-8 * exact).max()))
"""


def test_memory_of_many_times_and_outputs_is_bounded():
    # 10^5 times x 20 outputs: the traced peak (NumPy reports to tracemalloc)
    # and the growth of the resident set (the engine's own buffers too) stay
    # within three times f and err plus 100 MB
    child = subprocess.run([sys.executable, "-c", MEMORY_CHILD], capture_output=True, text=True, timeout=900)
    assert child.returncode == 0, child.stderr[-2000:]
    peak, grown, output, wrong, beyond = map(float, child.stdout.split())
    assert output == 2 * 8 * 100_000 * 20
    assert peak <= 3 * output + 100e6, peak
    assert grown <= 3 * output + 100e6, grown
    # right, and said to be right, within the tolerance
    assert wrong <= 1e-10 and beyond <= 1e-10


def test_stehfest_probe_that_fs_refuses_leaves_every_output_as_alone():
    # Stehfest's probe is a call of Fs at complex abscissae of its own; an Fs
    # that refuses them leaves no evidence for any output, as for each alone
    def real_only(F):
        def Fs(s):
            if np.iscomplexobj(s):
                raise TypeError("real abscissae only")
            return F(s)
        return Fs

    t = np.array([0.5, 2.0])
    both = real_only(stacked([rational, double_pole], (2,)))
    (f, err, info), warned = quiet(both, t, "stehfest", full_output=True)
    assert len(warned) == 1 and not info.converged.any()
    for k, F in enumerate([rational, double_pole]):
        (g, e, single), alone = quiet(real_only(F), t, "stehfest", full_output=True)
        assert same_bits(f[:, k], g) and same_bits(err[:, k], e)
        assert str(warned[0].message).endswith(str(alone[0].message).partition(". ")[2])
