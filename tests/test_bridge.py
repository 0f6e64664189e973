"""How every inverter exchanges arrays with NumPy: the single call of Fs, what
Fs may return, and the handling of the time argument."""

import os
import re
import subprocess
import sys
import warnings
import weakref

import numpy as np
import pytest

from methods import METHODS
from strategies import FREEING

pytestmark = pytest.mark.parametrize("make, per_time, dtype, F, time_message", METHODS)


def test_batch_array_handed_to_fs(make, per_time, dtype, F, time_message):
    seen = []

    def Fs(s):
        seen.append((type(s), s.dtype, s.shape, s.flags.c_contiguous, s.flags.owndata, s.flags.writeable))
        return F(s)

    make()(Fs, [0.5, 1.0, 2.0])
    assert seen == [(np.ndarray, np.dtype(dtype), (3 * per_time,), True, True, True)]


@pytest.mark.parametrize(
    "reshape",
    [
        pytest.param(lambda v: v.tolist(), id="list"),
        pytest.param(lambda v: tuple(v.tolist()), id="tuple"),
        pytest.param(lambda v: v.reshape(-1, 1), id="column"),
        pytest.param(lambda v: v.reshape(1, -1), id="row"),
        pytest.param(lambda v: np.asfortranarray(v.reshape(3, -1)), id="fortran-2d"),  # one row per time
        pytest.param(lambda v: np.repeat(v, 2)[::2], id="strided"),
        pytest.param(lambda v: v.astype(np.clongdouble if v.dtype.kind == "c" else np.longdouble), id="wider-dtype"),
    ],
)
def test_returned_values_are_force_cast(make, per_time, dtype, F, time_message, reshape):
    times = np.array([0.5, 1.0, 2.0])
    expected = make()(F, times)
    got = make()(lambda s: reshape(np.asarray(F(s))), times)
    assert np.array_equal(got, expected)


def test_fs_may_return_its_argument_modified_in_place(make, per_time, dtype, F, time_message):
    def Fs(s):
        s[...] = F(s)
        return s

    assert np.array_equal(make()(Fs, [0.5, 2.0]), make()(F, [0.5, 2.0]))


def test_real_values_for_a_complex_batch_and_back(make, per_time, dtype, F, time_message):
    inv = make()
    if dtype is np.complex128:
        # a real result is read with zero imaginary parts
        def real_only(s):
            return F(s).real.copy()

        expected = inv(lambda s: F(s).real + 0j, 1.0)
        assert inv(real_only, 1.0) == expected
    else:
        # NumPy keeps the real parts (and says so)
        with pytest.warns(np.exceptions.ComplexWarning):
            got = inv(lambda s: F(s) + 0j, 1.0)
        assert got == inv(F, 1.0)


@pytest.mark.parametrize(
    "extra, text",
    [
        (+1, "Fs returned an array of length {}; expected {}"),
        (-1, "Fs returned an array of length {}; expected {}"),
    ],
)
def test_wrong_length(make, per_time, dtype, F, time_message, extra, text):
    n = 3 * per_time
    with pytest.raises(ValueError, match="^" + re.escape(text.format(n + extra, n)) + "$"):
        make()(lambda s: np.resize(F(s), n + extra), [0.5, 1.0, 2.0])


@pytest.mark.parametrize(
    "value, type_text",
    [
        ({}, "<class 'dict'>"),
        ("abc", "<class 'str'>"),
        (np.array(["a", "b"], dtype=object), "<class 'numpy.ndarray'>"),
        ([object()], "<class 'list'>"),
    ],
)
def test_unconvertible_result(make, per_time, dtype, F, time_message, value, type_text):
    text = "Fs must return a numpy array with the same dtype as its input; got " + type_text
    with pytest.raises(TypeError, match="^" + re.escape(text) + "$"):
        make()(lambda s: value, 1.0)


def test_exception_from_fs_reaches_caller_unchanged(make, per_time, dtype, F, time_message):
    raised = ZeroDivisionError("inside Fs")

    def Fs(s):
        raise raised

    for t in (1.0, [1.0, 2.0]):
        with pytest.raises(ZeroDivisionError) as info:
            make()(Fs, t)
        assert info.value is raised


def test_empty_time_array(make, per_time, dtype, F, time_message, record):
    rec = record(lambda s: [])
    got = make()(rec, np.array([]))
    assert got.dtype == np.float64 and got.shape == (0,)
    assert rec.batch.dtype == dtype and rec.batch.shape == (0,)

    with pytest.raises(ValueError, match=re.escape("Fs returned an array of length 1; expected 0")):
        make()(lambda s: 0.0, [])


@pytest.mark.parametrize(
    "times",
    [
        pytest.param(lambda: np.linspace(0.1, 3.0, 14)[::2], id="strided"),
        pytest.param(lambda: np.linspace(0.1, 3.0, 7)[::-1], id="reversed"),
        pytest.param(lambda: np.linspace(0.1, 3.0, 7).astype(np.float32), id="float32"),
        pytest.param(lambda: np.arange(1, 8), id="int64"),
        pytest.param(lambda: np.linspace(0.1, 3.0, 7).tolist(), id="list"),
        pytest.param(lambda: np.linspace(0.1, 3.0, 14).reshape(7, 2)[:, 1:], id="strided-column"),
        pytest.param(lambda: np.linspace(0.1, 3.0, 7).reshape(7, 1, 1), id="column-3d"),
        pytest.param(lambda: np.broadcast_to(np.linspace(0.1, 3.0, 7)[:, None], (7, 1)), id="broadcast"),
        pytest.param(lambda: np.frombuffer(b"\0" + np.linspace(0.1, 3.0, 7).tobytes(), offset=1), id="unaligned"),
        pytest.param(lambda: np.broadcast_to(0.5, (7,)), id="zero-stride"),
    ],
)
def test_time_arrays_of_any_layout(make, per_time, dtype, F, time_message, times):
    t = times()
    flat = np.ascontiguousarray(t, dtype=np.float64).ravel()
    assert np.array_equal(make()(F, t), make()(F, flat))
    assert np.array_equal(make()(F, t), [make()(F, float(ti)) for ti in flat])


def test_time_array_used_in_place_is_not_modified(make, per_time, dtype, F, time_message):
    t = np.linspace(0.5, 2.0, 5)
    before = t.copy()
    make()(F, t)
    assert np.array_equal(t, before)


@pytest.mark.parametrize(
    "t, error, text",
    [
        (np.array(2.0), IndexError, "invalid axis: 0 (ndim = 0)"),
        # One time per entry of the first axis, or the array is refused: these
        # used to give f at t.flat[0], t.flat[1] and so on, or read nothing.
        (np.ones((5, 0)), ValueError, "t must be one-dimensional; got a time array of shape (5, 0)"),
        (np.ones((2, 3)), ValueError, "t must be one-dimensional; got a time array of shape (2, 3)"),
        (np.ones((3, 2)).T, ValueError, "t must be one-dimensional; got a time array of shape (2, 3)"),
        (np.ones((1, 2)), ValueError, "t must be one-dimensional; got a time array of shape (1, 2)"),
        (np.ones((4, 1, 2)), ValueError, "t must be one-dimensional; got a time array of shape (4, 1, 2)"),
        ([[1.0, 2.0]], ValueError, "t must be one-dimensional; got a time array of shape (1, 2)"),
    ],
)
def test_unusable_time_arrays(make, per_time, dtype, F, time_message, record, t, error, text):
    rec = record(F)
    with pytest.raises(error, match="^" + re.escape(text) + "$"):
        make()(rec, t)
    assert rec.calls == []


@pytest.mark.parametrize("bad", [0.0, -0.0, -1.0, -np.inf])
def test_non_positive_time(make, per_time, dtype, F, time_message, record, bad):
    rec = record(F)
    times = np.linspace(1.0, 2.0, 8)
    times[5] = bad
    for t in (bad, times):
        with pytest.raises(ValueError, match="^" + re.escape(time_message) + "$"):
            make()(rec, t)
    assert rec.calls == []


def test_nan_time_passes_and_gives_nan(make, per_time, dtype, F, time_message):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        got = make()(F, [1.0, np.nan])
        scalar = make()(F, np.nan)
    assert np.isnan(got[1]) and not np.isnan(got[0]) and np.isnan(scalar)


def test_infinite_time_passes(make, per_time, dtype, F, time_message):
    # Stehfest's abscissae ln 2 / t are then all 0, and its sum is scaled by
    # that 0; the complex methods form e^(s t) with 0 * inf and give NaN.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        got = [make()(F, np.inf), make()(F, [np.inf])[0]]
    if dtype == np.float64:
        assert got == [0.0, 0.0]
    else:
        assert np.isnan(got).all()


@pytest.mark.parametrize(
    "meddle",
    [
        pytest.param(lambda t: t.fill(7.0), id="overwrite"),
        # frees the data the inverter was handed, behind NumPy's own checks
        pytest.param(lambda t: t.resize(0, refcheck=False), id="resize-unchecked"),
    ],
)
def test_fs_changing_the_caller_time_array(make, per_time, dtype, F, time_message, meddle):
    t = np.linspace(0.5, 2.0, 257).copy()  # owns its data, so it can be resized
    expected = make()(F, t.copy())

    def Fs(s):
        meddle(t)
        return F(s)

    assert np.array_equal(make()(Fs, t), expected)


# -- what Fs returns may free its own data when the last reference goes ---------

@pytest.mark.parametrize("wrap", FREEING.values(), ids=FREEING.keys())
def test_values_outlive_what_fs_returned(make, per_time, dtype, F, time_message, wrap):
    # The values must be read before the returned object's finalizers run:
    # they free the very buffer that is read in place.
    def Fs(s):
        return wrap(np.array(F(s), dtype=dtype))  # owns its data, so it can be freed

    times = np.linspace(0.5, 2.0, 300)
    assert make()(Fs, 0.5) == make()(F, 0.5)
    assert np.array_equal(make()(Fs, times), make()(F, times))


def test_large_freed_values_do_not_crash(make, per_time, dtype, F, time_message):
    # Large buffers go back to the system when freed, so reading them after
    # the finalizer ran crashed; this needs a process of its own.
    script = f"""
import numpy as np
import vamo
from strategies import FREEING
F = lambda s: 1.0 / (s + 1.0)
t = np.linspace(0.5, 2.0, 5000)
inv = vamo.{make().__class__.__name__}()
expected = inv(F, t)
for name, wrap in FREEING.items():
    got = inv(lambda s: wrap(np.array(F(s))), t)
    assert np.array_equal(got, expected), name
print("ok")
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          cwd=os.path.dirname(__file__), timeout=120)
    assert done.returncode == 0 and done.stdout == "ok\n", done.stderr


# -- conversions that fail for other reasons than a wrong type -------------------

class Raising:
    def __init__(self, error):
        self.error = error

    def __array__(self, dtype=None, copy=None):
        raise self.error


@pytest.mark.parametrize(
    "error", [KeyboardInterrupt(), SystemExit(3), GeneratorExit(), MemoryError("out of memory")], ids=repr
)
def test_interrupts_and_memory_errors_in_conversions_propagate(make, per_time, dtype, F, time_message, error):
    for Fs, t in [(lambda s: Raising(error), 1.0), (lambda s: Raising(error), [1.0, 2.0]), (F, Raising(error))]:
        with pytest.raises(type(error)) as raised:
            make()(Fs, t)
        assert raised.value is error


@pytest.mark.skipif(bool(os.environ.get("VAMO_SANITIZED")), reason="AddressSanitizer aborts on a 8 TiB request")
def test_numpy_memory_error_in_conversions_propagates(make, per_time, dtype, F, time_message):
    huge = np.broadcast_to(np.array(1, dtype=np.int8), (2**40,))  # a C-ordered copy needs 8 TiB
    with pytest.raises(MemoryError):
        make()(lambda s: huge, 1.0)
    with pytest.raises(MemoryError):
        make()(F, huge)


def test_ordinary_conversion_failures_keep_their_texts(make, per_time, dtype, F, time_message):
    text = "Fs must return a numpy array with the same dtype as its input; got <class 'test_bridge.Raising'>"
    with pytest.raises(TypeError, match="^" + re.escape(text) + "$"):
        make()(lambda s: Raising(RuntimeError("no")), 1.0)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        make()(F, Raising(RuntimeError("no")))
