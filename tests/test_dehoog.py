import cmath
import math
import re

import numpy as np
import pytest

from _vamo import DeHoog

BAD_TIME = "DeHoog: t must be positive"
TOO_LONG = "vector too long"


def decay(s):
    return 1 / (s + 1)


def exactly(text):
    return "^" + re.escape(text) + "$"


def never(s):
    raise AssertionError("Fs must not be called")


def full_table(F, t, M, T_FACTOR=4.0, TOL=1e-16):
    """The method with its full (2M+1) x (M+1) quotient-difference tables.

    Python's complex product is the plain (ac - bd) + (ad + bc)i, so this
    forms every value with the same operations as the extension, which keeps
    only two columns of each table at a time.
    """
    T = T_FACTOR * t
    gamma = (math.log(TOL) * -0.5) / T
    s = np.array([complex(gamma, (k * math.pi) / T) for k in range(2 * M + 1)])
    a = [complex(v) for v in F(s)]
    a[0] = complex(a[0].real * 0.5, a[0].imag * 0.5)
    q = [[0j] * (M + 1) for _ in range(2 * M + 1)]
    e = [[0j] * (M + 1) for _ in range(2 * M + 1)]
    for i in range(2 * M):
        q[i][1] = a[i + 1] / a[i]
    for r in range(1, M + 1):
        for i in range(2 * (M - r), -1, -1):
            e[i][r] = (q[i + 1][r] - q[i][r]) + e[i + 1][r - 1]
        for i in range(2 * (M - r) - 1, -1, -1):
            q[i][r + 1] = (q[i + 1][r] * e[i + 1][r]) / e[i][r]
    d = [a[0]]
    for r in range(1, M + 1):
        d += [-q[0][r], -e[0][r]]
    theta = (t * math.pi) / T
    z = complex(math.cos(theta), math.sin(theta))
    A, B = [0j, d[0]], [1 + 0j, 1 + 0j]
    for i in range(2, 2 * M + 1):
        dz = d[i - 1] * z
        A.append(dz * A[i - 2] + A[i - 1])
        B.append(dz * B[i - 2] + B[i - 1])
    delta = (d[2 * M - 1] - d[2 * M]) * z
    hr, hi = (delta.real + 1) * 0.5, delta.imag * 0.5
    w = (d[2 * M] * z) / complex(hr * hr - hi * hi, (hr * hi) * 2)
    root = cmath.sqrt(complex(w.real + 1, w.imag))
    R = complex(-hr, -hi) * complex(1 - root.real, 0 - root.imag)
    A_end = R * A[2 * M - 1] + A[2 * M]
    B_end = R * B[2 * M - 1] + B[2 * M]
    return (math.exp(gamma * t) * (1 / T)) * (A_end / B_end).real


def test_nodes_of_one_time(record):
    rec = record(decay)
    DeHoog()(rec, 1.0)
    s = rec.batch
    assert s.dtype == np.complex128 and s.shape == (81,)
    gamma = (-0.5 * math.log(1e-16)) / 4
    assert s[0].real == pytest.approx(gamma, rel=1e-14, abs=0)
    assert np.all(s.real == s[0].real)
    assert s[0].imag == 0.0
    assert s[1].imag == 0.7853981633974483
    assert s[80].imag == 62.83185307179586


@pytest.mark.parametrize(
    "F, t, expected",
    [
        (decay, 1.0, math.exp(-1)),
        (lambda s: 1 / s**2, 2.0, 2.0),
        (lambda s: 1 / (s**2 + 1), 1.0, math.sin(1)),
    ],
    ids=["exp(-t)", "t", "sin(t)"],
)
def test_known_inverses(F, t, expected):
    assert DeHoog()(F, t) == pytest.approx(expected, rel=1e-12, abs=0)


@pytest.mark.parametrize("M, expected", [(1, -0.6394904061), (2, 0.2441228431)])
def test_low_orders_keep_the_remainder(M, expected):
    assert round(DeHoog(M=M)(decay, 1.0), 10) == expected


@pytest.mark.parametrize("M", [1, 3, 8, 40])
@pytest.mark.parametrize(
    "F",
    [decay, lambda s: np.exp(-np.sqrt(s)) / s],
    ids=["exp(-t)", "erfc(1/(2 sqrt t))"],
)
def test_agrees_with_full_tables(F, M):
    t = 0.7
    assert DeHoog(M=M)(F, t) == pytest.approx(full_table(F, t, M), rel=1e-13, abs=0)


def test_array_layout_and_bits(record):
    times = np.array([0.5, 1.0, 2.0])
    rec = record(decay)
    inv = DeHoog()
    out = inv(rec, times)
    s = rec.batch.reshape(3, 81)
    k = np.arange(81)
    for i, t in enumerate(times):
        T = 4.0 * t
        assert np.all(s[i].real == (math.log(1e-16) * -0.5) / T)
        assert np.array_equal(s[i].imag, (k * math.pi) / T)
    assert out.dtype == np.float64 and out.shape == (3,)
    assert out.tolist() == [inv(decay, t) for t in times]


# The method-independent tests (test_bridge.py) cover the time checks, NaN
# times and the empty time array; here, how they meet the order checks.
@pytest.mark.parametrize("M", [0, -1, 2**30])
@pytest.mark.parametrize("t", [0.0, np.array([1.0, 0.0, 2.0])], ids=["scalar", "array"])
def test_time_checked_before_order(record, t, M):
    rec = record(never)
    with pytest.raises(ValueError, match=exactly(BAD_TIME)):
        DeHoog(M=M)(rec, t)
    assert rec.calls == []


@pytest.mark.parametrize("M", [-1, 0, 2**30, -(2**31)])
def test_empty_time_array_ignores_order(record, M):
    rec = record(decay)
    out = DeHoog(M=M)(rec, np.array([]))
    assert rec.batch.dtype == np.complex128 and rec.batch.shape == (0,)
    assert out.dtype == np.float64 and out.shape == (0,)


def test_zero_transform_gives_nan():
    inv = DeHoog()
    assert math.isnan(inv(np.zeros_like, 1.0))
    assert np.isnan(inv(np.zeros_like, np.array([0.5, 2.0]))).all()


@pytest.mark.parametrize(
    "M, message",
    [
        (-1, TOO_LONG),
        (-(2**30), TOO_LONG),
        (-(2**30) - 1, TOO_LONG),
        (-(2**31), TOO_LONG),
        (2**30, TOO_LONG),
        (2**31 - 1, TOO_LONG),
        (0, "DeHoog: M must be >= 1"),
        (32768, "DeHoog: M must be <= 32767"),
        (2**30 - 1, "DeHoog: M must be <= 32767"),
    ],
)
@pytest.mark.parametrize("t", [1.0, np.array([1.0, 2.0])], ids=["scalar", "array"])
def test_unsupported_orders(record, M, message, t):
    rec = record(never)
    with pytest.raises(ValueError, match=exactly(message)):
        DeHoog(M=M)(rec, t)
    assert rec.calls == []


class Stop(Exception):
    pass


@pytest.mark.parametrize("t", [1.0, np.array([1.0])], ids=["scalar", "array"])
def test_largest_order_is_sized_without_overflow(record, t):
    # Stop inside Fs: the nodes are laid out, the O(M^2) table is not built.
    def stop(s):
        raise Stop

    rec = record(stop)
    with pytest.raises(Stop):
        DeHoog(M=32767)(rec, t)
    s = rec.batch
    assert s.shape == (65535,)
    assert s[-1].imag == (65534 * math.pi) / 4.0


def test_batch_of_2_to_the_31_refused(record):
    rec = record(never)
    # 32769 * 65535 = 2^31 + 32767 nodes, one call of Fs cannot take them.
    with pytest.raises(ValueError, match="batch too large"):
        DeHoog(M=32767)(rec, np.ones(32769))
    assert rec.calls == []


@pytest.mark.parametrize("name, value", [("M", 1000), ("M", -1), ("T_FACTOR", 0.5), ("TOL", 1e-3)])
@pytest.mark.parametrize("t", [0.8, np.array([0.8, 1.6])], ids=["scalar", "array"])
def test_inverter_changed_by_fs(record, name, value, t):
    inv = DeHoog()

    def meddle(s):
        setattr(inv, name, value)
        return decay(s)

    rec = record(meddle)
    got = inv(rec, t)
    assert rec.batch.size == 81 * np.size(t)
    assert np.array_equal(got, DeHoog()(decay, t))
