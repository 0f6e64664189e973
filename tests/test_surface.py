"""The Python surface of _vamo: module contents, constructors, properties and
overload choice of __call__."""

import decimal
import fractions
import math
import re
import subprocess
import sys

import numpy as np
import pytest

import _vamo
from _vamo import DeHoog, Stehfest, Talbot

CAST_ERROR = (
    "Unable to cast Python instance of type {} to C++ type '?' "
    "(#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode for details)"
)


def test_module_contents():
    assert _vamo.__doc__ == "vamo - Numerical Inverse Laplace Transform (C++ accelerated)"
    assert type(_vamo.pi) is float and _vamo.pi == math.pi
    assert Stehfest.__doc__ == "Gaver-Stehfest algorithm (real-valued F(s))."
    assert Talbot.__doc__ == "Fixed Talbot algorithm (complex-valued F(s))."
    assert DeHoog.__doc__ == "De Hoog et al. algorithm (complex-valued F(s))."


@pytest.mark.parametrize(
    "cls, name, doc",
    [
        (Stehfest, "N", "Number of terms (must be even, 2-20, default 18)"),
        (Talbot, "N", "Number of quadrature points (default 50, table-accelerated 8-64)"),
        (Talbot, "SHIFT", "Real-axis contour shift (default 0.0)"),
        (DeHoog, "M", "Order of approximation (default 40)"),
        (DeHoog, "T_FACTOR", "Period factor T = T_FACTOR * t (default 4.0)"),
        (DeHoog, "TOL", "Contour damping tolerance (default 1e-16)"),
    ],
)
def test_property_docstrings(cls, name, doc):
    assert getattr(cls, name).__doc__ == doc


def test_import_does_not_load_numpy():
    code = "import sys, _vamo; _vamo.Stehfest(N=4).N = 6; print('numpy' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"


DEFAULTS = {
    Stehfest: {"N": 18},
    Talbot: {"N": 50, "SHIFT": 0.0},
    DeHoog: {"M": 40, "T_FACTOR": 4.0, "TOL": 1e-16},
}


@pytest.mark.parametrize("cls", DEFAULTS)
def test_defaults(cls):
    for inv in (cls(), cls(**{})):
        values = {name: getattr(inv, name) for name in DEFAULTS[cls]}
        assert values == DEFAULTS[cls]
        assert all(type(v) is type(DEFAULTS[cls][k]) for k, v in values.items())


# X.__new__(X) skips __init__, so the record is allocated only when it is first
# used; it must then hold the defaults, not whatever the allocator left there.
@pytest.mark.parametrize("cls", DEFAULTS)
@pytest.mark.parametrize(
    "first_use",
    [
        pytest.param(lambda inv: inv(inverse_s, 1.5), id="scalar call"),
        pytest.param(lambda inv: inv(inverse_s, [0.5, 1.5]), id="array call"),
        pytest.param(lambda inv: [getattr(inv, name) for name in DEFAULTS[type(inv)]], id="properties"),
    ],
)
def test_instance_made_without_init_holds_the_defaults(cls, first_use):
    reference = cls()
    for _ in range(20):  # fresh allocations, each with another chance of garbage
        inv = cls.__new__(cls)
        assert np.array_equal(first_use(inv), first_use(reference))
        assert {name: getattr(inv, name) for name in DEFAULTS[cls]} == DEFAULTS[cls]
    inv = cls.__new__(cls)
    setattr(inv, next(iter(DEFAULTS[cls])), 2)
    assert getattr(inv, next(iter(DEFAULTS[cls]))) == 2


INT_MIN = -(2**31)


@pytest.mark.parametrize(
    "cls, options, expected",
    [
        (Talbot, {"SHIFT": 1}, {"N": 50, "SHIFT": 1.0}),
        (DeHoog, {"TOL": 1e-8, "M": 20}, {"M": 20, "T_FACTOR": 4.0, "TOL": 1e-8}),
        (Stehfest, {"N": 10.9}, {"N": 10}),
        (Stehfest, {"N": -3.7}, {"N": -3}),
        (Stehfest, {"N": True}, {"N": 1}),
        (Stehfest, {"N": np.int64(12)}, {"N": 12}),
        (Stehfest, {"N": decimal.Decimal("7.9")}, {"N": 7}),
        (Stehfest, {"N": 2147483647}, {"N": 2147483647}),
        (Stehfest, {"N": -2147483648.9}, {"N": INT_MIN}),
        (Stehfest, {"N": 2147483648}, {"N": INT_MIN}),
        (Stehfest, {"N": 1e10}, {"N": INT_MIN}),
        (Stehfest, {"N": float("nan")}, {"N": INT_MIN}),
        (Stehfest, {"N": float("-inf")}, {"N": INT_MIN}),
        (DeHoog, {"T_FACTOR": float("inf"), "TOL": -1.0}, {"M": 40, "T_FACTOR": math.inf, "TOL": -1.0}),
    ],
)
def test_options(cls, options, expected):
    inv = cls(**options)
    assert {name: getattr(inv, name) for name in expected} == expected
    assert all(type(getattr(inv, k)) is type(v) for k, v in expected.items())


@pytest.mark.parametrize(
    "cls, options, error, text",
    [
        (Stehfest, {"N": "8"}, RuntimeError, CAST_ERROR.format("<class 'str'>")),
        (Stehfest, {"N": None}, RuntimeError, CAST_ERROR.format("<class 'NoneType'>")),
        (Talbot, {"SHIFT": 1j}, RuntimeError, CAST_ERROR.format("<class 'complex'>")),
        (Talbot, {"SHIFT": 10**400}, RuntimeError, CAST_ERROR.format("<class 'int'>")),
        (Talbot, {"n": 8}, TypeError, "Unknown option 'n' for Talbot"),
        (DeHoog, {"N": 8}, TypeError, "Unknown option 'N' for DeHoog"),
        # the value is converted before the key is looked at ...
        (Stehfest, {"X": "a"}, RuntimeError, CAST_ERROR.format("<class 'str'>")),
        # ... and the first failing keyword, in the caller's order, decides
        (Stehfest, {"N": 8, "X": 1}, TypeError, "Unknown option 'X' for Stehfest"),
        (Talbot, {"X": 1, "SHIFT": "a"}, TypeError, "Unknown option 'X' for Talbot"),
        (Talbot, {"SHIFT": "a", "X": 1}, RuntimeError, CAST_ERROR.format("<class 'str'>")),
        (Stehfest, {"\ud800": 1}, RuntimeError, CAST_ERROR.format("<class 'str'>")),
    ],
)
def test_option_failures(cls, options, error, text):
    with pytest.raises(error, match=re.escape(text) + "$"):
        cls(**options)


@pytest.mark.parametrize("cls", DEFAULTS)
def test_positional_constructor_refused(cls):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        cls(8)


@pytest.mark.parametrize(
    "name, value, stored",
    [
        ("N", 7, 7),
        ("N", np.int64(10), 10),
        ("N", True, 1),
        ("N", decimal.Decimal("7.9"), 7),
        ("N", -(2**31), -(2**31)),
        ("SHIFT", 2, 2.0),
        ("SHIFT", np.float32(0.5), 0.5),
        ("SHIFT", float("nan"), math.nan),
        ("SHIFT", np.int64(3), 3.0),
    ],
)
def test_property_conversions(name, value, stored):
    inv = Talbot()
    setattr(inv, name, value)
    got = getattr(inv, name)
    assert type(got) is type(stored)
    assert got == stored or (math.isnan(got) and math.isnan(stored))


@pytest.mark.parametrize(
    "name, value",
    [
        ("N", 10.0),
        ("N", np.float64(8.0)),
        ("N", 2**31),
        ("N", "8"),
        ("N", None),
        ("SHIFT", "2"),
        ("SHIFT", None),
        ("SHIFT", 1j),
        ("SHIFT", 10**400),
    ],
)
def test_property_refusals_keep_value(name, value):
    inv = Talbot(N=12, SHIFT=0.25)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        setattr(inv, name, value)
    assert (inv.N, inv.SHIFT) == (12, 0.25)


def test_no_attribute_dictionary():
    with pytest.raises(AttributeError):
        Stehfest().extra = 1


def test_second_init_is_ignored():
    inv = Stehfest(N=6)
    assert inv.__init__() is None
    assert inv.N == 6


def test_subclassable():
    class Mine(Stehfest):
        pass

    assert Mine(N=4)(lambda s: 1 / s, 1.0) == Stehfest(N=4)(lambda s: 1 / s, 1.0)


class StehfestNoSlots(Stehfest):
    __slots__ = ()


class DeHoogNoSlots(DeHoog):
    __slots__ = ()


class Plain:
    pass


# An instance's record was made for its class: CPython would let a Stehfest
# become a DeHoog (their instances have one layout), whose routines then read
# and write the 4-byte record as a 24-byte one.
@pytest.mark.parametrize(
    "make, to, name",
    [
        (Stehfest, DeHoog, "Stehfest"),
        (DeHoog, Stehfest, "DeHoog"),
        (Talbot, DeHoog, "Talbot"),
        (Stehfest, Talbot, "Stehfest"),
        (StehfestNoSlots, DeHoogNoSlots, "Stehfest"),  # subclasses adding nothing
        (StehfestNoSlots, Stehfest, "Stehfest"),
        (Stehfest, StehfestNoSlots, "Stehfest"),
        (Stehfest, Plain, "Stehfest"),
    ],
)
def test_class_of_an_inverter_cannot_change(make, to, name):
    inv = make(**{next(iter(DEFAULTS[make.__mro__[-3]])): 6})
    with pytest.raises(TypeError, match=re.escape(f"__class__ assignment is not supported for {name} inverters")):
        inv.__class__ = to
    assert type(inv) is make and inv.__class__ is make
    assert getattr(inv, next(iter(DEFAULTS[make.__mro__[-3]]))) == 6


def test_nothing_becomes_an_inverter():
    # The classes themselves cannot be changed either, so no instance of
    # another type with the same layout can take one of them as its class.
    with pytest.raises(TypeError):
        Plain().__class__ = Stehfest
    for cls in DEFAULTS:
        with pytest.raises(TypeError, match="immutable type"):
            cls.extra = 1
        with pytest.raises(TypeError, match="immutable type"):
            del cls.__call__


def inverse_s(s):
    return 1.0 / s


@pytest.mark.parametrize(
    "t, shape",
    [
        (1, None),
        (1.0, None),
        (True, None),
        (np.float64(1.0), None),
        (np.float32(1.0), None),
        (np.int64(1), None),
        (np.array(1.0, dtype=np.float32), None),  # scalar overload, conversion pass
        (fractions.Fraction(1, 2), None),
        (decimal.Decimal("0.5"), None),
        (range(1, 4), (3,)),
        ([1.0], (1,)),
        ((1.0, 2.0), (2,)),
        ([[1.0], [2.0]], (2,)),
        (np.array([1, 2, 3]), (3,)),
        (np.linspace(1.0, 2.0, 4), (4,)),
    ],
)
def test_overload_choice(t, shape):
    got = Stehfest()(inverse_s, t)
    if shape is None:
        assert type(got) is float
    else:
        assert type(got) is np.ndarray and got.dtype == np.float64 and got.shape == shape


def test_zero_dimensional_float64_takes_the_array_path():
    with pytest.raises(IndexError, match=re.escape("invalid axis: 0 (ndim = 0)")):
        Stehfest()(inverse_s, np.array(1.0))


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((5, 1.0), {}),
        ((inverse_s, "x"), {}),
        ((inverse_s,), {}),
        ((inverse_s, 1.0, 2.0), {}),
        ((inverse_s,), {"s": 1.0}),
    ],
)
def test_call_refused_by_both_overloads(args, kwargs):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        Stehfest()(*args, **kwargs)


def test_keyword_call():
    inv = Stehfest()
    assert inv(Fs=inverse_s, t=2.0) == inv(inverse_s, t=2.0) == inv(t=2.0, Fs=inverse_s) == inv(inverse_s, 2.0)
