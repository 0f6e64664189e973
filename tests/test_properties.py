"""Property-based tests: hostile options, property values, times and transform
callables.  Each outcome is predicted by a small reference model of the
documented conversions and checks, run under the same warning filter (a
warning raised as an error makes a NumPy or number conversion fail, and the
module must then fail the same way), and compared with what the module does:
the same value, bit for bit, or the same exception with the same text.
"""

import math
import operator
import struct
import warnings

import numpy as np
from hypothesis import event, example, given
from hypothesis import strategies as st

import strategies as S
from methods import METHODS

CAST_ERROR = (
    "Unable to cast Python instance of type {} to C++ type '?' "
    "(#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode for details)"
)
INCOMPATIBLE = "incompatible function arguments"
DEFAULTS = {
    S.Stehfest: {"N": 18},
    S.Talbot: {"N": 50, "SHIFT": 0.0},
    S.DeHoog: {"M": 40, "T_FACTOR": 4.0, "TOL": 1e-16},
}

methods = st.sampled_from([p.values for p in METHODS])


class Raised:
    """An outcome that is an exception: its type and, where the module defines
    it, its exact text (a substring of pybind11's own texts otherwise)."""

    def __init__(self, kind, text, exact=True):
        self.kind, self.text, self.exact = kind, text, exact

    def check(self, got):
        assert type(got) is self.kind, f"expected {self.kind.__name__}: {self.text}; got {got!r}"
        assert (str(got) == self.text) if self.exact else (self.text in str(got)), str(got)

    def __repr__(self):
        return f"Raised({self.kind.__name__}, {self.text!r})"


def outcome(f, *args):
    try:
        return f(*args)
    except Exception as e:  # noqa: BLE001 - the outcome is what is compared
        return e


def same_number(a, b):
    """Equal values of the same type; floats bit for bit (NaN, -0.0)."""
    if type(a) is not type(b):
        return False
    return struct.pack("<d", a) == struct.pack("<d", b) if isinstance(a, float) else a == b


def same_result(got, expected):
    """Bit-for-bit equality of two float results or two float64 arrays."""
    if isinstance(expected, float):
        return type(got) is float and struct.pack("<d", got) == struct.pack("<d", expected)
    return (type(got) is np.ndarray and got.dtype == np.float64 and got.shape == expected.shape
            and got.tobytes() == expected.tobytes())


def fields(inv):
    return {name: getattr(inv, name) for name in S.OPTIONS[type(inv)]}


# -- the model of the documented conversions ----------------------------------

def number_check(v):
    """PyNumber_Check: the type has __index__, __int__ or __float__, or is complex."""
    return isinstance(v, complex) or any(hasattr(type(v), m) for m in ("__index__", "__int__", "__float__"))


def as_double(v):
    """The float conversion of options, float properties and a scalar t; None
    when it refuses."""
    if not number_check(v):
        return None
    try:
        return float(v)
    except Exception:  # noqa: BLE001
        return None


def as_int32(v):
    """The int conversion of the N and M properties; None when it refuses."""
    if isinstance(v, float):
        return None
    try:
        x = operator.index(v)
    except Exception:  # noqa: BLE001
        if not number_check(v):
            return None
        try:
            x = int(v)
        except Exception:  # noqa: BLE001
            return None
    return x if S.INT_MIN <= x <= S.INT_MAX else None


def truncated(d):
    if math.isfinite(d) and S.INT_MIN <= math.trunc(d) <= S.INT_MAX:
        return math.trunc(d)
    return S.INT_MIN


def constructed(cls, options):
    record = dict(DEFAULTS[cls])
    for key, value in options.items():
        try:
            key.encode()
        except UnicodeEncodeError:
            return Raised(RuntimeError, CAST_ERROR.format(type(key)))
        d = as_double(value)
        if d is None:
            return Raised(RuntimeError, CAST_ERROR.format(type(value)))
        if key not in record:
            return Raised(TypeError, f"Unknown option '{key}' for {cls.__name__}")
        record[key] = truncated(d) if key in S.INT_OPTIONS else d
    return record


def dispatched(t):
    """("scalar", float), ("array", ndarray) or None: which __call__ overload
    takes t, and what it hands its routine."""
    if isinstance(t, np.ndarray) and t.dtype == np.float64:
        return "array", t
    d = as_double(t)
    if d is not None:
        return "scalar", d
    try:
        return "array", np.array(t, dtype=np.float64)
    except Exception:  # noqa: BLE001
        return None


def inverted(make, F, message, t):
    """The outcome of make()(F, t) for a well-behaved F, from the plain calls:
    an array result is the scalar call at each time."""
    route = dispatched(t)
    if route is None:
        return Raised(TypeError, INCOMPATIBLE, exact=False)
    path, value = route
    if path == "scalar":
        return Raised(ValueError, message) if value <= 0 else make()(F, value)
    a = np.array(value, order="C")  # (ascontiguousarray would make 0-d 1-d)
    if a.ndim == 0:
        return Raised(IndexError, "invalid axis: 0 (ndim = 0)")
    n = a.shape[0]
    if a.ndim > 1 and a.size != n:
        return Raised(ValueError, f"t must be one-dimensional; got a time array of shape {a.shape}")
    times = a.reshape(-1)
    if (times <= 0).any():
        return Raised(ValueError, message)
    return np.array([make()(F, float(x)) for x in times], dtype=np.float64)


def compare(got, expected):
    event(expected.kind.__name__ if isinstance(expected, Raised) else type(expected).__name__)
    if isinstance(expected, Raised):
        expected.check(got)
    else:
        assert same_result(got, expected), (got, expected)


def quiet(F):
    def F_quiet(s):
        with np.errstate(all="ignore"):
            return F(s)

    return F_quiet


# -- properties -------------------------------------------------------------------

@given(cls=S.classes, options=S.keyword_sets, action=S.warning_actions)
@example(cls=S.Talbot, options={"N": 8, "a\x00b": 1}, action="ignore")  # the whole key in the message
def test_options_constructor(cls, options, action):
    with warnings.catch_warnings():
        warnings.simplefilter(action)
        expected = constructed(cls, options)
        got = outcome(lambda: cls(**options))
    event(expected.kind.__name__ if isinstance(expected, Raised) else "constructed")
    if isinstance(expected, Raised):
        expected.check(got)
    else:
        assert isinstance(got, cls), got
        stored = fields(got)
        assert all(same_number(stored[k], v) for k, v in expected.items()), (stored, expected)


@given(field=S.fields, value=S.values, action=S.warning_actions)
def test_property_assignment(field, value, action):
    cls, name = field
    inv = cls()
    before = fields(inv)
    with warnings.catch_warnings():
        warnings.simplefilter(action)
        converted = as_int32(value) if name in S.INT_OPTIONS else as_double(value)
        got = outcome(setattr, inv, name, value)
    event("refused" if converted is None else "stored")
    if converted is None:
        Raised(TypeError, INCOMPATIBLE, exact=False).check(got)
        assert fields(inv) == before
    else:
        assert got is None
        after = fields(inv)
        assert same_number(after.pop(name), converted)
        assert after == {k: v for k, v in before.items() if k != name}


@given(method=methods, t=S.times, action=S.warning_actions)
def test_any_time_argument(method, t, action):
    make, per_time, dtype, F, message = method
    F = quiet(F)
    batches = []

    def Fs(s):
        batches.append(s.size)
        return F(s)

    snapshot = t.copy() if isinstance(t, np.ndarray) else None
    with warnings.catch_warnings():
        warnings.simplefilter(action)
        expected = inverted(make, F, message, t)
        got = outcome(make(), Fs, t)
    compare(got, expected)
    if isinstance(expected, Raised):
        assert batches == []
    else:
        assert batches == [np.size(expected) * per_time]
    if snapshot is not None:
        assert t.tobytes() == snapshot.tobytes()  # the caller's times are only read


@given(data=st.data(), method=methods, t=S.simple_times, action=S.warning_actions)
def test_any_transform_behaviour(data, method, t, action):
    make, per_time, dtype, F, message = method
    F = quiet(F)
    inv = make()
    start = fields(inv)
    plan = data.draw(S.plans(type(inv)), label="plan")
    state = dict(start)
    inner = []
    raised = []
    returned = []

    def Fs(s):
        assert s.dtype == dtype
        for effect in plan.effects:
            if effect[0] == "set":
                setattr(inv, effect[1], effect[2])
                state[effect[1]] = effect[2]
            elif effect[0] == "reenter":
                reference = type(inv)(**state)
                inner.append((outcome(inv, F, effect[1]), outcome(reference, F, effect[1])))
            else:
                raised.append(RuntimeError("raised inside Fs"))
                raise raised[-1]
        returned.append(plan.returned(F, s))
        return returned[-1]

    with warnings.catch_warnings():
        warnings.simplefilter(action)
        got = outcome(inv, Fs, t)
        if raised:
            assert got is raised[0]
        else:
            compare(got, returned_outcome(make, t, returned[0], dtype, per_time))
    # the parameters are what Fs set last; a re-entrant call behaves like a
    # fresh inverter with the parameters of that moment
    after = fields(inv)
    assert all(same_number(after[k], v) for k, v in state.items()), (after, state)
    for got_inner, expected_inner in inner:
        if isinstance(expected_inner, Exception):
            Raised(type(expected_inner), str(expected_inner)).check(got_inner)
        else:
            assert same_result(got_inner, expected_inner)


def returned_outcome(make, t, returned, dtype, per_time):
    """What the inversion gives when Fs returned `returned`: NumPy's forced
    cast of it decides; a correct length gives the inversion of those values."""
    n = per_time * (1 if isinstance(t, float) else len(t))
    try:
        values = np.array(returned, dtype=dtype)
    except Exception:  # noqa: BLE001
        return Raised(TypeError, f"Fs must return a numpy array with the same dtype as its input; got {type(returned)}")
    if values.size != n:
        return Raised(ValueError, f"Fs returned an array of length {values.size}; expected {n}")
    flat = values.reshape(-1).copy()
    return make()(lambda s: flat, t)


INVERT_TRANSFORMS = {
    "decay": lambda s: 1 / (s + 1),
    "delay": lambda s: np.exp(-s) / s,
    "sine": lambda s: 1 / (s * s + 1),
}


@given(plan=S.invert_plans, F=st.sampled_from(list(INVERT_TRANSFORMS)),
       method=st.sampled_from(["auto", "talbot", "dehoog", "stehfest"]),
       times=st.lists(st.floats(0.05, 30.0), min_size=1, max_size=6))
def test_invert_is_immune_to_what_fs_does_to_its_data(plan, F, method, times):
    # Whatever container Fs returns its values in (finalizers that free them
    # included), and whatever it does to the caller's times, invert gives
    # the bits it gives for a plain transform on an untouched copy.
    F = INVERT_TRANSFORMS[F]
    import vamo

    t = np.array(times)  # owns its data, so that Fs may resize it
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        expected = vamo.invert(F, t.copy(), method, atol=1e-8, full_output=True)
        got = vamo.invert(plan.transform(F, t), t, method, atol=1e-8, full_output=True)
    for a, b in zip(got[:2], expected[:2]):
        assert np.array_equal(a, b, equal_nan=True)
    assert np.array_equal(got[2].method, expected[2].method)
    assert np.array_equal(got[2].order, expected[2].order)
