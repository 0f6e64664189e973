"""vamo._engine: the classes' abscissae and results, split at the evaluation of
F, for many times at once and without the interpreter lock."""

import math
import re
import subprocess
import sys
import threading

import numpy as np
import pytest

from _vamo import DeHoog, Stehfest, Talbot
from vamo import _engine

EPS = 2.220446049250313e-16
TIMES = np.array([0.05, 0.3, 1.0, 2.5, 10.0, 40.0])
NAN = math.nan

# (method, order, param): computed and tabulated Talbot nodes, both parities.
CONFIGS = [
    ("talbot", 7, NAN),
    ("talbot", 50, NAN),
    ("talbot", 81, NAN),
    ("dehoog", 3, 4.0),
    ("dehoog", 40, 4.0),
    ("dehoog", 24, 2.0),
    ("stehfest", 2, NAN),
    ("stehfest", 18, NAN),
    ("stehfest", 20, NAN),
]
configs = pytest.mark.parametrize("method, order, param", CONFIGS)
sigmas = pytest.mark.parametrize("sigma", [0.0, 0.7, -0.25])


def inverter(method, order, param, sigma):
    """The class call the engine stands for."""
    if method == "talbot":
        return Talbot(N=order, SHIFT=sigma)
    if method == "dehoog":
        return DeHoog(M=order, T_FACTOR=param)
    return Stehfest(N=order)


def class_abscissae(method, order, param, sigma, t):
    seen = []

    def Fs(s):
        seen.append(s.copy())
        return np.zeros_like(s)

    inverter(method, order, param, sigma)(Fs, t)
    (s,) = seen
    return s


def transform(s):
    # poles at -1 and +-2i, a branch point at 0: values of every size and sign
    return 1.0 / (s + 1.0) + 3.0 / (s * s + 4.0) + 1.0 / np.sqrt(s + 0.5)


def reference_floor(method, order, param, sigma, t, s, F):
    """The rounding floor as vamo.invert computed it in NumPy."""
    s = s.reshape(t.size, -1)
    F = F.reshape(t.size, -1)
    if method == "talbot":
        theta = (np.arange(order) + 0.5) * (2.0 * math.pi / order) - math.pi
        theta[theta == 0.0] = 1e-300
        a = 0.6407 * theta
        re = 0.5017 * np.cos(a) / np.sin(a) - 0.5017 * 0.6407 * theta / np.sin(a) ** 2
        re[np.abs(theta) < 1e-200] = 0.0
        dw = np.hypot(re, 0.2645)
        # s t = N w + sigma t: e^{st} rounds relatively, by about eps |s t|,
        # bounded by eps (|N w| + |sigma t|), and absolutely where it is
        # subnormal
        Nw = (s - sigma) * t[:, None]
        st = sigma * t[:, None]
        terms = (EPS * np.exp(Nw.real) * np.exp(st) * (1.0 + np.abs(st) + np.abs(Nw)) + 5e-324) * np.abs(F) * dw
        return np.sum(terms, axis=1) / t
    if method == "dehoog":
        gamma = s[:, 0].real - sigma  # the class's line
        out = EPS * np.exp(gamma * t) / (param * t) * np.sum(np.abs(F), axis=1)
    else:
        V = np.abs(class_weights(order))
        out = EPS * (math.log(2.0) / t) * (np.abs(F) @ V)
    return out * np.exp(sigma * t) if sigma else out


def class_weights(N):
    """V_k, read off the class: f = (ln 2 / t) sum V_k F_k, so at t = ln 2
    the unit vectors give the weights."""
    V = []
    for k in range(N):
        def Fs(s, k=k):
            e = np.zeros_like(s)
            e[k] = 1.0
            return e
        V.append(Stehfest(N=N)(Fs, math.log(2.0)))
    return np.array(V)


@configs
@sigmas
def test_nodes_are_the_class_abscissae(method, order, param, sigma):
    s = _engine.nodes(method, order, TIMES, param=param, sigma=sigma)
    expected = class_abscissae(method, order, param, sigma, TIMES)
    if method != "talbot" and sigma:
        if method == "dehoog":
            expected.real += sigma
        else:
            expected += sigma
    assert s.dtype == expected.dtype and s.shape == (TIMES.size * _engine.per_time(method, order),)
    assert s.tobytes() == expected.tobytes()


@configs
def test_nodes_into_a_slice_of_a_larger_batch(method, order, param):
    dtype = np.float64 if method == "stehfest" else np.complex128
    size = TIMES.size * _engine.per_time(method, order)
    batch = np.full(size + 7, np.nan, dtype)
    out = batch[3:3 + size]
    assert _engine.nodes(method, order, TIMES, param=param, sigma=0.5, out=out) is out
    assert out.tobytes() == _engine.nodes(method, order, TIMES, param=param, sigma=0.5).tobytes()
    assert np.isnan(batch[:3]).all() and np.isnan(batch[3 + size:]).all()


@configs
@sigmas
@pytest.mark.parametrize("scale", [1.0, 1e280, 1e-290])  # squares that overflow, underflow
def test_combine_gives_the_class_result(method, order, param, sigma, scale):
    s = _engine.nodes(method, order, TIMES, param=param, sigma=sigma)
    with np.errstate(all="ignore"):
        F = transform(s) * scale
    f, floor = _engine.combine(method, order, TIMES, F, param=param, sigma=sigma)
    # the class inverts G(s) = F(s + sigma) (Talbot: F on its shifted contour)
    # at its own abscissae, which are the engine's less sigma: the same values
    expected = inverter(method, order, param, sigma)(lambda _: F, TIMES)
    assert f.dtype == floor.dtype == np.float64 and f.shape == floor.shape == TIMES.shape
    if method == "talbot" or sigma == 0.0:
        assert f.tobytes() == expected.tobytes()
    else:
        np.testing.assert_allclose(f, expected * np.exp(sigma * TIMES), rtol=4 * EPS, atol=0)
    with np.errstate(all="ignore"):
        reference = reference_floor(method, order, param, sigma, TIMES, s, F)
    assert np.all(np.isfinite(floor)) and np.all(floor > 0)
    np.testing.assert_allclose(floor, reference, rtol=1e-13, atol=0)


@configs
def test_combine_into_given_arrays(method, order, param):
    s = _engine.nodes(method, order, TIMES, param=param)
    F = transform(s)
    # adjacent slices of one array: they touch but do not overlap
    both = np.full(2 * TIMES.size + 2, np.nan)
    f, floor = both[1:TIMES.size + 1], both[TIMES.size + 1:-1]
    out = (f, floor)
    got = _engine.combine(method, order, TIMES, F, param=param, out=out)
    assert got[0] is f and got[1] is floor
    fresh = _engine.combine(method, order, TIMES, F, param=param)
    assert f.tobytes() == fresh[0].tobytes() and floor.tobytes() == fresh[1].tobytes()
    assert np.isnan(both[0]) and np.isnan(both[-1])


def test_tol_is_de_hoogs_damping():
    t = np.array([0.5, 2.0])
    s = _engine.nodes("dehoog", 20, t, param=3.0, tol=1e-10)
    assert s.tobytes() == class_abscissae_tol(t).tobytes()
    F = transform(s)
    f, _ = _engine.combine("dehoog", 20, t, F, param=3.0, tol=1e-10)
    assert f.tobytes() == DeHoog(M=20, T_FACTOR=3.0, TOL=1e-10)(lambda _: F, t).tobytes()


def class_abscissae_tol(t):
    seen = []
    DeHoog(M=20, T_FACTOR=3.0, TOL=1e-10)(lambda s: seen.append(s.copy()) or np.zeros_like(s), t)
    return seen[0]


@pytest.mark.parametrize("method, order, expected", [
    ("talbot", 1, 1), ("talbot", 50, 50), ("dehoog", 1, 3), ("dehoog", 40, 81), ("dehoog", 32767, 65535),
    ("stehfest", 2, 2), ("stehfest", 18, 18), ("stehfest", 20, 20),
])
def test_per_time(method, order, expected):
    assert _engine.per_time(method, order) == expected


def test_no_times():
    t = np.empty(0)
    s = _engine.nodes("dehoog", 4, t, param=4.0)
    assert s.dtype == np.complex128 and s.shape == (0,)
    f, floor = _engine.combine("stehfest", 4, t, np.empty(0))
    assert f.shape == floor.shape == (0,)


T = np.array([1.0, 2.0])
C16 = np.zeros(16, np.complex128)


def unaligned(n, dtype):
    raw = np.zeros(n * np.dtype(dtype).itemsize + 1, np.uint8)
    a = raw[1:].view(dtype)
    assert not a.flags.aligned
    return a


@pytest.mark.parametrize("call, error, message", [
    (lambda: _engine.per_time("laplace", 4), ValueError,
     "unknown method 'laplace': expected 'talbot', 'dehoog' or 'stehfest'"),
    (lambda: _engine.nodes("Talbot", 8, T), ValueError,
     "unknown method 'Talbot': expected 'talbot', 'dehoog' or 'stehfest'"),
    (lambda: _engine.per_time("stehfest", 19), ValueError,
     "stehfest: order must be even and between 2 and 20; got 19"),
    (lambda: _engine.per_time("stehfest", 22), ValueError,
     "stehfest: order must be even and between 2 and 20; got 22"),
    (lambda: _engine.per_time("stehfest", 0), ValueError,
     "stehfest: order must be even and between 2 and 20; got 0"),
    (lambda: _engine.per_time("talbot", 0), ValueError,
     "talbot: order must be between 1 and 2147483647; got 0"),
    (lambda: _engine.per_time("talbot", 2**31), ValueError,
     "talbot: order must be between 1 and 2147483647; got 2147483648"),
    (lambda: _engine.per_time("dehoog", 0), ValueError, "dehoog: order must be between 1 and 32767; got 0"),
    (lambda: _engine.nodes("dehoog", 32768, T, param=4.0), ValueError,
     "dehoog: order must be between 1 and 32767; got 32768"),
    (lambda: _engine.combine("dehoog", -5, T, C16, param=4.0), ValueError,
     "dehoog: order must be between 1 and 32767; got -5"),
    (lambda: _engine.nodes("dehoog", 4, T), ValueError,
     "dehoog: param, the period factor T_FACTOR, must be given"),
    (lambda: _engine.nodes("talbot", 8, [1.0, 2.0]), TypeError,
     "t must be a numpy.ndarray of float64; got <class 'list'>"),
    (lambda: _engine.nodes("talbot", 8, np.array([1, 2])), TypeError, "t must have dtype float64; got int64"),
    (lambda: _engine.nodes("talbot", 8, T.astype(">f8")), TypeError, "t must have dtype float64; got >f8"),
    (lambda: _engine.nodes("talbot", 8, T.reshape(2, 1)), ValueError,
     "t must be one-dimensional; got shape (2, 1)"),
    (lambda: _engine.nodes("talbot", 8, np.array(1.0)), ValueError,
     "t must be one-dimensional; got shape ()"),
    (lambda: _engine.nodes("talbot", 8, np.arange(1.0, 5.0)[::2]), ValueError, "t must be contiguous"),
    (lambda: _engine.nodes("talbot", 8, np.array([1.0, 0.0])), ValueError, "t must be positive; got t[1] = 0.0"),
    (lambda: _engine.combine("talbot", 8, np.array([-0.0, 1.0]), C16), ValueError,
     "t must be positive; got t[0] = -0.0"),
    (lambda: _engine.nodes("talbot", 8, T, out=[0j] * 16), TypeError,
     "out must be a numpy.ndarray of complex128; got <class 'list'>"),
    (lambda: _engine.nodes("talbot", 8, T, out=np.zeros(16)), TypeError,
     "out must have dtype complex128; got float64"),
    (lambda: _engine.nodes("stehfest", 8, T, out=C16.copy()), TypeError,
     "out must have dtype float64; got complex128"),
    (lambda: _engine.nodes("talbot", 8, T, out=np.zeros(15, np.complex128)), ValueError,
     "out must hold 16 values; got 15 (shape (15,))"),
    (lambda: _engine.nodes("talbot", 8, T, out=np.zeros(32, np.complex128)[::2]), ValueError,
     "out must be C-contiguous"),
    (lambda: _engine.nodes("talbot", 8, T, out=unaligned(16, np.complex128)), ValueError,
     "out must be aligned for its dtype"),
    (lambda: _engine.nodes("talbot", 8, T, out=READONLY), ValueError,
     "out must be writeable"),
    (lambda: _engine.combine("talbot", 8, T, np.zeros(16)), TypeError, "F must have dtype complex128; got float64"),
    (lambda: _engine.combine("stehfest", 8, T, C16), TypeError, "F must have dtype float64; got complex128"),
    (lambda: _engine.combine("talbot", 8, T, C16[:15]), ValueError, "F must hold 16 values; got 15 (shape (15,))"),
    (lambda: _engine.combine("dehoog", 4, T, C16, param=4.0), ValueError,
     "F must hold 18 values; got 16 (shape (16,))"),
    (lambda: _engine.combine("talbot", 8, T, list(C16)), TypeError,
     "F must be a numpy.ndarray of complex128; got <class 'list'>"),
    (lambda: _engine.combine("talbot", 8, T, unaligned(16, np.complex128)), ValueError,
     "F must be aligned for its dtype"),
    (lambda: _engine.combine("talbot", 8, T, C16, out=[np.zeros(2), np.zeros(2)]), TypeError,
     "out must be a tuple of two float64 arrays (f, floor); got <class 'list'>"),
    (lambda: _engine.combine("talbot", 8, T, C16, out=(np.zeros(2),)), TypeError,
     "out must be a tuple of two float64 arrays (f, floor); got <class 'tuple'>"),
    (lambda: _engine.combine("talbot", 8, T, C16, out=(np.zeros(2), np.zeros(3))), ValueError,
     "out[1] must hold 2 values; got 3 (shape (3,))"),
    (lambda: _engine.combine("talbot", 8, T, C16, out=(np.zeros(2, np.float32), np.zeros(2))), TypeError,
     "out[0] must have dtype float64; got float32"),
    (lambda: _engine.combine("talbot", 8, T, C16, out=(SAME, SAME)), ValueError,
     "out[0] and out[1] must not overlap"),
    (lambda: _engine.combine("talbot", 8, T, C16, out=(WIDE[:2], WIDE[1:3])), ValueError,
     "out[0] and out[1] must not overlap"),
    (lambda: _engine.combine("stehfest", 2, T, WIDE[:4], out=(WIDE[3:5], WIDE[5:7])), ValueError,
     "out must not overlap F"),
    (lambda: _engine.combine("talbot", 2, T, C16[:4], out=(np.zeros(2), C16[3:4].view(np.float64))), ValueError,
     "out must not overlap F"),
])
def test_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == message


SAME = np.zeros(2)
WIDE = np.zeros(8)
READONLY = np.zeros(16, np.complex128)
READONLY.flags.writeable = False


def test_a_refused_call_writes_nothing():
    out = np.full(16, np.nan, np.complex128)
    with pytest.raises(ValueError):
        _engine.nodes("talbot", 8, np.array([1.0, -1.0]), out=out)
    assert np.isnan(out).all()


# --- threads ---------------------------------------------------------------------

THREAD_CALLS = [("dehoog", 300, 4.0, 0.0), ("talbot", 200, NAN, 0.3), ("stehfest", 18, NAN, 0.1),
                ("dehoog", 40, 2.0, -0.2)]


def engine_run(method, order, param, sigma, t):
    s = _engine.nodes(method, order, t, param=param, sigma=sigma)
    with np.errstate(all="ignore"):
        F = transform(s)
    f, floor = _engine.combine(method, order, t, F, param=param, sigma=sigma)
    return s.tobytes(), f.tobytes(), floor.tobytes()


def test_two_threads_give_the_serial_bits():
    t = np.geomspace(0.01, 50.0, 200)
    serial = [engine_run(*c, t) for c in THREAD_CALLS]
    results = [[], []]
    start = threading.Barrier(2)

    def work(j):
        start.wait()
        order = THREAD_CALLS if j == 0 else THREAD_CALLS[::-1]
        for _ in range(3):
            for c in order:
                results[j].append((c, engine_run(*c, t)))

    threads = [threading.Thread(target=work, args=(j,)) for j in range(2)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert [len(r) for r in results] == [12, 12]
    for r in results:
        for c, got in r:
            assert got == serial[THREAD_CALLS.index(c)], c


# SIGINT from a second thread of the child, sent as soon as it sees the first
# time combined and before the last: a count, not a clock, shows both that
# the other thread ran while the call was in progress (the lock was free) and
# that the interrupt ended the call early.  Uninterrupted the call takes
# about a minute; interrupted, it stops within one column of the table.
CHILD = """
import os, signal, threading
import numpy as np
from vamo import _engine
import _vamo

n, M = 1000, 3000
t = np.linspace(1.0, 2.0, n)
s = _engine.nodes("dehoog", M, t, param=4.0)
F = 1.0 / (s + 1.0)
f = np.full(n, np.nan)
floor = np.full(n, np.nan)
calling = threading.Event()
finished = threading.Event()

def watch():
    calling.wait()
    while not finished.is_set():
        written = np.count_nonzero(~np.isnan(f))
        if written == n:
            return
        if written > 0:
            os.kill(os.getpid(), signal.SIGINT)
            return

watcher = threading.Thread(target=watch)
watcher.start()
try:
    calling.set()
    _engine.combine("dehoog", M, t, F, param=4.0, out=(f, floor))
    print("completed")
except KeyboardInterrupt:
    print("interrupted", np.count_nonzero(~np.isnan(f)), np.count_nonzero(~np.isnan(floor)))
finally:
    finished.set()
    watcher.join()
# Nothing is left behind: the next call gives the class's bits.
t2 = np.array([0.5, 1.0])
s2 = _engine.nodes("dehoog", 40, t2, param=4.0)
f2, _ = _engine.combine("dehoog", 40, t2, 1.0 / (s2 + 1.0), param=4.0)
assert f2.tobytes() == _vamo.DeHoog()(lambda s: 1.0 / (s + 1.0), t2).tobytes()
print("done")
"""


def test_sigint_ends_a_long_engine_call_early():
    out = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=900)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.split("\n")
    word, f_written, floors_written = lines[0].split()
    assert word == "interrupted"
    assert 0 < int(f_written) < 1000
    assert int(floors_written) == 0
    assert lines[1:] == ["done", ""]


# The schedule type carries the guards of the inverter classes.  Each way of
# going wrong once killed the interpreter (object's default reduction at
# protocols 0 and 1 aborted; a Plan made without __init__ was read from stale
# heap bytes), so each runs in a child that prints what it got.
PLAN_CHILD = """
import copy, pickle
import numpy as np
from vamo import _engine
import vamo._invert

plan = vamo._invert._plan("auto", 1e-8, 0.5)[0]
asks = [plan.__reduce__, lambda: copy.copy(plan), lambda: copy.deepcopy(plan)]
asks += [lambda p=p: plan.__reduce_ex__(p) for p in range(6)]
asks += [lambda p=p: pickle.loads(pickle.dumps(plan, p)) for p in range(6)]
for ask in asks:
    got = ask()
    if isinstance(got, _engine.Plan):
        got = got.__reduce__()
    print(repr(got) == repr(plan.__reduce__()), flush=True)

def run(p):
    t = np.array([1.0, 2.0])
    return _engine.run_block(lambda s: 1 / (s + 1), t, p, 1000, 1e-8, 0.0, 8.0, _engine.probes(0.0), None)

for _ in range(20):
    try:
        run(_engine.Plan.__new__(_engine.Plan))
    except ValueError as e:
        print(e, flush=True)
print(run(pickle.loads(pickle.dumps(plan, 0)))[4].tolist() == run(plan)[4].tolist(), flush=True)
try:
    plan.__class__ = type(vamo.Talbot())
except TypeError as e:
    print(e)
"""


def test_plan_is_guarded_like_the_classes():
    child = subprocess.run([sys.executable, "-c", PLAN_CHILD], capture_output=True, text=True, timeout=120)
    assert (child.returncode, child.stderr) == (0, "")
    assert child.stdout.splitlines() == (
        ["True"] * 15 + ["the plan has no rounds: make it with Plan(rounds, sigma)"] * 20
        + ["True", "__class__ assignment is not supported for Plan objects"])


@pytest.mark.parametrize("rounds, message", [
    ((), "a schedule needs at least one round"),
    ((("talbot", 8, math.nan),), "a scheduled call is (method, order, t_factor, check)"),
])
def test_plan_refuses_a_malformed_schedule(rounds, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        _engine.Plan(rounds, 0.0)


def test_plan_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("Mine", (_engine.Plan,), {})
