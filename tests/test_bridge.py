"""How every inverter exchanges arrays with NumPy: the single call of Fs, what
Fs may return, and the handling of the time argument."""

import re
import warnings

import numpy as np
import pytest

from methods import METHODS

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
        pytest.param(lambda: np.asfortranarray(np.linspace(0.1, 3.0, 14).reshape(7, 2)), id="fortran-2d"),
    ],
)
def test_time_arrays_of_any_layout(make, per_time, dtype, F, time_message, times):
    t = times()
    contiguous = np.ascontiguousarray(t, dtype=np.float64)
    expected = make()(F, contiguous.ravel()[: contiguous.shape[0]])
    assert np.array_equal(make()(F, t), expected)


def test_time_array_used_in_place_is_not_modified(make, per_time, dtype, F, time_message):
    t = np.linspace(0.5, 2.0, 5)
    before = t.copy()
    make()(F, t)
    assert np.array_equal(t, before)


@pytest.mark.parametrize(
    "t, error, text",
    [
        (np.array(2.0), IndexError, "invalid axis: 0 (ndim = 0)"),
        (np.ones((5, 0)), ValueError, "time array of shape (5, 0) holds 0 values, fewer than the 5 times along its first axis"),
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
