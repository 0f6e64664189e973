import math
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest
from _vamo import Talbot

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
import gen_talbot_table as gen  # noqa: E402

BAD_TIME = "Talbot: t must be positive"
BAD_ORDER = "Talbot: N must be >= 1"
MID_REAL = 0.1708497892929609
TWO_PI = 6.283185307179586


def libm(a):
    return math.cos(a), math.sin(a)


def decay(s):
    with np.errstate(invalid="ignore"):  # NaN abscissae of NaN times
        return 1 / (s + 1)


def sine(s):
    return 1 / (s * s + 1)


@pytest.mark.parametrize("F, f", [(decay, math.exp), (sine, math.sin)], ids=["exp", "sin"])
@pytest.mark.parametrize("t", [0.5, 1.0, 3.0])
def test_accuracy_with_defaults(F, f, t):
    expected = f(-t) if f is math.exp else f(t)
    assert abs(Talbot()(F, t) - expected) <= 1e-11
    assert abs(Talbot()(F, [t])[0] - expected) <= 1e-11


@pytest.mark.parametrize("N", [1, 2, 3, 7, 8, 9, 21, 50, 64, 65, 66, 100])
def test_nodes_reach_fs_as_unit_values(record, N):
    """At t = N the scale is exactly 1, so Fs sees the unit nodes themselves.

    Orders 8..64 come from the table (cos and sin correctly rounded, which
    differs from glibc's in the last bit for a few entries, e.g. N = 21 and
    64); the others from the run-time formula with the platform's cos and sin.
    """
    rec = record(decay)
    Talbot(N=N)(rec, float(N))
    cos_sin = gen.cos_sin if 8 <= N <= 64 else libm
    expected = [complex(*gen.node(N, k, cos_sin)[:2]) for k in range(N)]
    assert rec.batch.dtype == np.complex128
    assert rec.batch.tolist() == expected


@pytest.mark.parametrize("N", [1, 2, 3, 6, 7, 8, 9, 50, 51, 64, 65, 66, 101])
@pytest.mark.parametrize("shift", [0.0, -0.75])
def test_node_order_and_real_axis(record, N, shift):
    t = 0.8
    rec = record(decay)
    Talbot(N=N, SHIFT=shift)(rec, t)
    s = rec.batch
    assert len(s) == N
    assert np.all(np.diff(s.imag) > 0)
    on_axis = np.flatnonzero(s.imag == 0)
    if N % 2:
        assert on_axis.tolist() == [N // 2]
        assert s[N // 2].real == (N / t) * MID_REAL + shift
    else:
        assert on_axis.size == 0


@pytest.mark.parametrize("t, shift", [(0.5, 0.0), (2.0, 0.3), (7.0, -1.5)])
def test_single_node(record, t, shift):
    """N = 1: s_0 = mu * 0.17084... + SHIFT on the real axis, s'_0 = i mu 0.2645,
    dtheta = 2 pi; with F = 1 everything but the exponential is exact."""
    rec = record(lambda s: np.ones_like(s))
    result = Talbot(N=1, SHIFT=shift)(rec, t)
    mu = 1 / t
    s0 = mu * MID_REAL + shift
    assert rec.batch.tolist() == [complex(s0, 0.0)]
    im_S = (mu * 0.2645) * math.exp(s0 * t)
    q = complex(TWO_PI, 0.0) / complex(0.0, TWO_PI)
    assert result == 0.0 * q.real - im_S * q.imag


def test_shift_moves_nodes_not_derivatives(record):
    """With SHIFT = c every e^{s t} carries e^{c t}, so G(s) on the shifted
    contour and G(s + c) e^{c t} on the plain one give the same sum.  Had the
    derivatives moved as well, the sums would differ by c * sum e^{st} G, which
    is visible (about 0.1 here) only for a G that is not real on the real axis."""
    c, t = 0.7, 1.3

    def G(s):
        return 1 / (s + 1 - 2j)

    shifted = record(G)
    plain = record(lambda s: G(s + c) * np.exp(c * t))
    a = Talbot(SHIFT=c)(shifted, t)
    b = Talbot()(plain, t)
    assert np.array_equal(shifted.batch, plain.batch + c)
    assert abs(a - b) <= 1e-12
    assert abs(a - math.exp(-t) * math.cos(2 * t)) <= 1e-11


@pytest.mark.parametrize("N", [7, 50, 65])
def test_table_and_formula_agree(N):
    """The module's result against a NumPy evaluation of the quadrature with
    unit values from the run-time formula (platform cos and sin), for a
    tabulated order and for two computed ones."""
    t = 1.0
    nodes = np.array([gen.node(N, k, libm) for k in range(N)])
    mu = N / t
    s = mu * nodes[:, 0] + 1j * (mu * nodes[:, 1])
    ds = mu * nodes[:, 2] + 1j * (mu * nodes[:, 3])
    reference = (np.sum(np.exp(s * t) * decay(s) * ds) * (TWO_PI / N / (2j * math.pi))).real
    assert abs(Talbot(N=N)(decay, t) - reference) <= 1e-12


@pytest.mark.parametrize("N, shift", [(7, 0.0), (50, 0.25), (65, -0.5)])
def test_array_is_scalar_bit_for_bit_in_one_time_major_call(record, N, shift):
    times = np.array([0.5, 2.0, math.nan, 3.0, 1e-3])
    inv = Talbot(N=N, SHIFT=shift)
    rec = record(decay)
    out = inv(rec, times)
    assert out.dtype == np.float64 and out.shape == times.shape
    batch = rec.batch
    assert batch.shape == (len(times) * N,)
    for i, t in enumerate(times):
        one = record(decay)
        expected = inv(one, float(t))
        assert np.array_equal(batch[i * N : (i + 1) * N], one.batch, equal_nan=True)
        assert out[i] == expected or (math.isnan(out[i]) and math.isnan(expected))


def test_nan_time_gives_nan(record):
    rec = record(decay)
    assert math.isnan(Talbot()(rec, math.nan))
    assert np.isnan(rec.batch).all()


def test_parameters_read_once(record):
    """Fs changing N and SHIFT mid-call changes neither buffers nor sum."""
    inv = Talbot(N=9, SHIFT=0.1)

    def meddling(s):
        inv.N, inv.SHIFT = 100_000, 5.0
        return decay(s)

    for t in (1.5, [0.5, 1.5]):
        inv.N, inv.SHIFT = 9, 0.1
        assert np.array_equal(inv(meddling, t), Talbot(N=9, SHIFT=0.1)(decay, t))


def test_empty_time_array(record):
    rec = record(decay)
    out = Talbot()(rec, np.array([]))
    assert out.dtype == np.float64 and out.shape == (0,)
    assert rec.batch.dtype == np.complex128 and rec.batch.shape == (0,)


@pytest.mark.parametrize(
    "N, t, message",
    [
        # scalar: the time first
        (0, 0.0, BAD_TIME),
        (-5, -0.0, BAD_TIME),
        (50, -1.0, BAD_TIME),
        (0, 1.0, BAD_ORDER),
        (-(2**31), math.nan, BAD_ORDER),
        # array: N first, then every time before anything is allocated
        (0, [-1.0], BAD_ORDER),
        (0, [], BAD_ORDER),
        (50, [1.0, -2.0, 3.0], BAD_TIME),
        (1, [math.nan, -0.0], BAD_TIME),
    ],
)
def test_checks_and_their_order(record, N, t, message):
    rec = record(decay)
    with pytest.raises(ValueError, match=re.escape(message)):
        Talbot(N=N)(rec, t)
    assert rec.calls == []


@pytest.mark.parametrize("N, n", [(2**30, 2), (2**31 - 1, 2), (1 << 16, 1 << 15)])
def test_oversized_batch_refused_before_fs(record, N, n):
    rec = record(decay)
    with pytest.raises(ValueError, match="batch too large"):
        Talbot(N=N)(rec, np.ones(n))
    assert rec.calls == []


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs RLIMIT_AS")
@pytest.mark.skipif(
    bool(os.environ.get("VAMO_SANITIZED")),
    reason="AddressSanitizer reserves terabytes of address space and has its own allocator",
)
def test_unallocatable_order_is_memory_error():
    """N = 2^31 - 1 needs about 100 GB of buffers.  Run under an address-space
    limit so that no machine, whatever its overcommit policy, touches them."""
    script = textwrap.dedent(
        """
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
        from _vamo import Talbot
        calls = []
        for t in (1.0, [1.0]):
            try:
                Talbot(N=2**31 - 1)(calls.append, t)
            except MemoryError:
                print("MemoryError")
        print(len(calls))
        """
    )
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["MemoryError", "MemoryError", "0"]
