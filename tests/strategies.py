"""Hypothesis strategies for hostile inputs, shared by the property tests.

Everything here builds inputs only; what the module must do with them is
decided by the reference models in the tests.
"""

import decimal
import fractions
import math
import warnings
import weakref

import numpy as np
from hypothesis import strategies as st

from _vamo import DeHoog, Stehfest, Talbot

INT_MIN = -(2**31)
INT_MAX = 2**31 - 1

OPTIONS = {Stehfest: ("N",), Talbot: ("N", "SHIFT"), DeHoog: ("M", "T_FACTOR", "TOL")}
INT_OPTIONS = {"N", "M"}

NUMERIC_DTYPES = [
    np.dtype(name)
    for name in (
        "bool", "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64",
        "float16", "float32", "float64", "longdouble", "complex64", "complex128", "clongdouble",
    )
]
# float64 in the other byte order is not the float64 dtype as far as the
# binding's exact (no-conversion) pass is concerned.
DTYPES = NUMERIC_DTYPES + [np.dtype(">f8"), np.dtype(object)]


class IndexOnly:
    """A number known only through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"IndexOnly({self.value})"


class BrokenFloat:
    """Claims to be a number, then fails to convert."""

    def __float__(self):
        raise ZeroDivisionError("no float today")

    def __repr__(self):
        return "BrokenFloat()"


def cast(values, dtype):
    """values as an array of dtype by NumPy's unsafe cast; NaN or huge values
    cast to an integer type give whatever NumPy gives, silently."""
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        return np.asarray(values, dtype=np.float64).astype(dtype)


# -- numbers -----------------------------------------------------------------

edge_ints = st.sampled_from(
    [0, 1, 2, 7, 18, 20, 21, -1, -2, INT_MAX, INT_MAX + 1, INT_MIN, INT_MIN - 1,
     2**53 + 1, 2**63, 2**64, 10**400, -(10**400)]
)
ints = st.one_of(st.integers(-3, 70), edge_ints, st.integers())

edge_floats = st.sampled_from(
    [0.0, -0.0, 0.5, 8.0, 18.9, -3.7, 2147483647.9, 2147483648.0, -2147483648.9,
     -2147483649.0, 1e10, 1e-300, 5e-324, 1.7976931348623157e308, math.nan, -math.nan,
     math.inf, -math.inf]
)
floats = st.one_of(edge_floats, st.floats())

decimals = st.one_of(
    st.decimals(allow_nan=True, allow_infinity=True),
    st.sampled_from([decimal.Decimal(v) for v in ("7.9", "-0", "1e400", "sNaN", "NaN", "-Infinity")]),
)

numpy_scalars = st.sampled_from(NUMERIC_DTYPES).flatmap(
    # ints beyond the doubles become inf first; NaN stays NaN
    lambda dt: st.one_of(ints, floats).map(
        lambda v, dt=dt: cast(v if isinstance(v, float) or abs(v) < 1e300 else math.inf, dt)[()]
    )
)

odd_objects = st.one_of(
    st.builds(IndexOnly, st.one_of(st.integers(-3, 70), edge_ints)),
    st.just(BrokenFloat()),
    st.sampled_from([object(), [1.0], (), b"8", bytearray(b"8")]),
    st.builds(np.array, st.one_of(st.integers(-3, 70), floats)),  # zero-dimensional
    st.fractions(max_denominator=100),
    st.just(fractions.Fraction(10**400, 3)),
)

# What a caller might pass as an option or assign to a property.
values = st.one_of(
    ints,
    floats,
    st.booleans(),
    st.none(),
    st.text(max_size=3) | st.sampled_from(["8", "1.5", "nan"]),
    st.complex_numbers(allow_nan=True, allow_infinity=True) | st.sampled_from([1j, 8 + 0j]),
    decimals,
    numpy_scalars,
    odd_objects,
)

# Keyword names: the real options (of every class, so each class also meets
# its siblings' names), near misses, arbitrary text and one that UTF-8 cannot
# encode.
option_names = st.one_of(
    st.sampled_from(sorted({n for names in OPTIONS.values() for n in names})),
    st.sampled_from(["n", "m", "shift", "Tol", "X", "", "N ", "\ud800"]),
    st.text(max_size=3),
)

keyword_sets = st.dictionaries(option_names, values, max_size=4)

classes = st.sampled_from(list(OPTIONS))

fields = st.sampled_from([(cls, name) for cls, names in OPTIONS.items() for name in names])

# Parameter values that Fs may set on the inverter calling it.  Orders stay
# small or hopeless (refused without allocating): a re-entrant call with
# Talbot(N=2**30) would try to allocate 48 GB.
meddled_ints = st.one_of(st.integers(-3, 70), st.just(INT_MIN))
meddled_floats = st.one_of(edge_floats, st.floats(-10, 10))

warning_actions = st.sampled_from(["ignore", "error"])


# -- times ---------------------------------------------------------------------

# Mostly usable times, with the ones every check must catch mixed in.
time_values = st.one_of(
    st.floats(0.05, 20.0),
    st.floats(0.05, 20.0),
    st.sampled_from([0.0, -0.0, -1.0, math.nan, math.inf, -math.inf, 1e-300, 1e300, 1.0]),
)

def unaligned(a):
    """A C-contiguous copy of a whose data are not aligned for its dtype
    (object arrays, which cannot live in a plain buffer, are only copied)."""
    a = np.array(a, order="C")
    if a.dtype.hasobject:
        return a
    buffer = bytearray(a.nbytes + 1)
    out = np.frombuffer(buffer, dtype=a.dtype, offset=1, count=a.size).reshape(a.shape)
    out[...] = a
    return out


LAYOUTS = {
    "as is": lambda a: a,
    "strided": lambda a: np.repeat(a, 2, axis=0)[::2],
    "reversed": lambda a: a[::-1],
    "fortran": np.asfortranarray,
    "transposed": lambda a: a.T,
    "unaligned": unaligned,
    "list": lambda a: a.tolist(),
    "tuple": lambda a: tuple(a.tolist()) if a.ndim == 1 else tuple(map(tuple, a.tolist())),
}


@st.composite
def time_arrays(draw):
    shape = draw(st.lists(st.integers(0, 4), min_size=1, max_size=2).map(tuple))
    size = math.prod(shape)
    data = draw(st.lists(time_values, min_size=size, max_size=size))
    dtype = draw(st.sampled_from(DTYPES))
    if dtype == object:
        array = np.empty(size, dtype=object)
        array[:] = data
        array = array.reshape(shape)
    else:
        array = cast(data, dtype).reshape(shape)
    return draw(st.sampled_from(list(LAYOUTS.values())))(array)


scalar_times = st.one_of(
    time_values,
    st.integers(-2, 5),
    st.just(10**400),
    st.booleans(),
    st.tuples(st.sampled_from(NUMERIC_DTYPES), time_values).map(lambda p: cast(p[1], p[0])[()]),  # NumPy scalars
    st.tuples(st.sampled_from(DTYPES), time_values).map(lambda p: cast(p[1], p[0])),  # zero-dimensional arrays
)

# Every kind of t that a caller might pass, including a few that no overload takes.
times = st.one_of(scalar_times, time_arrays(), st.sampled_from([None, "1.5", "x", {}, object(), [[1.0], [2.0, 3.0]]]))

# Times for the tests that exercise Fs rather than t: a scalar or a short list.
simple_times = st.one_of(st.floats(0.1, 10.0), st.lists(st.floats(0.1, 10.0), max_size=3))


# -- transform callables ---------------------------------------------------------

def _divisor(n):
    return next((d for d in range(2, n) if n % d == 0), 1)


# What Fs does to a correct array of values before it returns it.
RESHAPES = {
    "as is": lambda v: v,
    "column": lambda v: v.reshape(-1, 1),
    "row": lambda v: v.reshape(1, -1),
    "fortran 2-D": lambda v: np.asfortranarray(v.reshape(_divisor(v.size), -1)),
    "strided": lambda v: np.repeat(v, 2)[::2],
    "reversed": lambda v: v[::-1],
    "unaligned": unaligned,
    "one more": lambda v: np.resize(v, v.size + 1),
    "two fewer": lambda v: v[:-2],
    "doubled": lambda v: np.concatenate([v, v]),
    "empty": lambda v: v[:0],
    "first only": lambda v: v[0] if v.size else v,
}
CONTAINERS = {
    "array": lambda v: v,
    "list": lambda v: v.tolist() if isinstance(v, np.ndarray) else v,
    "nested tuple": lambda v: tuple(np.atleast_2d(v).tolist()),
    "list of arrays": lambda v: list(np.atleast_1d(v)),
    "object array": lambda v: np.asarray(v).astype(object),
}


# -- what Fs returns may free its own data when the last reference goes ------

class InPlace:
    """Returned by Fs: hands out its own array through __array__, which the
    inverter then reads in place."""

    def __init__(self, a):
        self.a = a

    def __array__(self, dtype=None, copy=None):
        return self.a


class FreedOnDel(InPlace):
    def __del__(self):
        self.a.resize(0, refcheck=False)


class FreeingView(np.ndarray):
    def __del__(self):
        self.owner.resize(0, refcheck=False)


def freed_by_finalize(a):
    holder = InPlace(a)
    weakref.finalize(holder, a.resize, 0, refcheck=False)
    return holder


def freeing_view(a):
    view = a.view(FreeingView)
    view.owner = a
    return view


# Returned objects whose finalizers free the data that the inverter reads in
# place: each takes an array that owns its data.
FREEING = {
    "__del__": FreedOnDel,
    "weakref.finalize": freed_by_finalize,
    "ndarray subclass": freeing_view,
}


def freeing(wrap):
    return lambda v: wrap(np.array(v, copy=True)) if isinstance(v, (np.ndarray, np.generic)) else v


CONTAINERS.update({f"freed by {name}": freeing(wrap) for name, wrap in FREEING.items()})

# Things that are not arrays of numbers at all, or only by accident.
ODD_RESULTS = [
    None, "abc", "1.5", {}, {"a": 1.0}, object(), [object()], {1.0}, 1.0, 1j,
    np.array(["a", "b"]), [None], print,
]


class Plan:
    """What a hostile Fs does: side effects in order, then what it returns.

    source: "values" (a fresh array of F(s)), "input" (the array it was
    handed), "in place" (F(s) written into that array, which is returned).
    dtype, reshape and container then turn the values into the object
    returned, unless odd is set, which is returned instead.
    """

    def __init__(self, effects, source, dtype, reshape, container, odd):
        self.effects = effects
        self.source, self.dtype, self.reshape, self.container, self.odd = source, dtype, reshape, container, odd

    def returned(self, F, s):
        if self.odd is not None:
            return self.odd[0]
        if self.source == "values":
            v = F(s)
        elif self.source == "input":
            v = s
        else:
            s[...] = F(s)
            v = s
        if self.dtype is not None:
            v = cast_any(v, self.dtype)
        return CONTAINERS[self.container](RESHAPES[self.reshape](v))

    def __repr__(self):
        odd = f", returns {self.odd[0]!r}" if self.odd is not None else ""
        return (f"Plan(effects={self.effects!r}, source={self.source!r}, dtype={self.dtype!r}, "
                f"reshape={self.reshape!r}, container={self.container!r}{odd})")


def cast_any(v, dtype):
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        return v.astype(dtype)


def effects(cls):
    """Side effects of Fs on the inverter calling it: ("set", name, value),
    ("reenter", t) calls that inverter again with a well-behaved transform,
    ("raise",) raises a fresh exception."""
    setting = st.sampled_from(OPTIONS[cls]).flatmap(
        lambda name: st.tuples(
            st.just("set"), st.just(name), meddled_ints if name in INT_OPTIONS else meddled_floats
        )
    )
    reentering = st.tuples(st.just("reenter"), st.one_of(st.sampled_from([1.0, -1.0, 0.0]), simple_times))
    return st.lists(st.one_of(setting, reentering, st.just(("raise",))), max_size=3)


def plans(cls):
    return st.builds(
        Plan,
        effects(cls),
        st.sampled_from(["values", "input", "in place"]),
        st.one_of(st.none(), st.sampled_from(DTYPES)),
        st.sampled_from(list(RESHAPES)),
        st.sampled_from(list(CONTAINERS)),
        st.one_of(st.none(), st.none(), st.none(), st.sampled_from(ODD_RESULTS).map(lambda o: (o,))),
    )


# -- what a transform handed to vamo.invert may do --------------------------

# Side effects on the caller's own time array, which Fs may see: invert reads
# the times again in later rounds.
TIME_EFFECTS = {
    "none": lambda t: None,
    "overwrite": lambda t: t.fill(-1.0),
    "free": lambda t: t.resize(0, refcheck=False),
    "grow": lambda t: t.resize(2 * t.size + 1, refcheck=False),
}


class InvertPlan:
    """Fs for vamo.invert: applies a time effect, then returns F(s) through
    a container (possibly one whose finalizer frees the values)."""

    def __init__(self, container, time_effect):
        self.container, self.time_effect = container, time_effect

    def transform(self, F, t):
        def Fs(s):
            TIME_EFFECTS[self.time_effect](t)
            return CONTAINERS[self.container](np.asarray(F(s)))
        return Fs

    def __repr__(self):
        return f"InvertPlan(container={self.container!r}, time_effect={self.time_effect!r})"


invert_plans = st.builds(InvertPlan, st.sampled_from(list(CONTAINERS)), st.sampled_from(list(TIME_EFFECTS)))
