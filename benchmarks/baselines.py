"""Pure-NumPy versions of vamo's three methods, used as benchmark baselines.

Each function takes a vectorised transform ``Fs`` and a 1-D array of times,
builds the abscissae of all times at once, calls ``Fs`` exactly once and
combines the values with array operations only: there is no Python loop over
times.  De Hoog's quotient-difference table and continued fraction loop over
the order (M and 2M steps), each step working on the times side by side (in
blocks of 2048, which keep the table in cache), and keep only the columns
still alive.

They use the same formulas and parameters as vamo.  Stehfest's weights and
Talbot's e^{st} make large terms that cancel, so rounding differences of one
unit grow to ~1e-9 of f at t = 10; the baselines therefore add in vamo's order
and form complex products and quotients as vamo does, and agree with it
(``check``, run before any timing) to within 1e-10 relative, in practice to
the bit.
"""

import math
import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tools"))
import gen_stehfest_table  # noqa: E402

LN2 = math.log(2.0)


# --- Gaver-Stehfest -------------------------------------------------------

def stehfest_weights(N):
    """V_1..V_N exactly as vamo's table holds them: from the table's generator."""
    return np.array(gen_stehfest_table.weights(N))


def stehfest(Fs, t, N=18):
    t = np.asarray(t, dtype=float)
    V = stehfest_weights(N)
    x = LN2 / t
    s = np.multiply.outer(np.arange(1.0, N + 1.0), x)        # (N, n): row k-1 is s_k
    F = np.asarray(Fs(s.ravel()), dtype=float).reshape(s.shape)
    # The weights reach 1e11 and cancel to ~1e-5 of f, so the order of the
    # additions shows in the result: add term by term in increasing k, one
    # array operation per term (NumPy's sum would go pairwise along a
    # contiguous axis, a BLAS product would block and fuse multiply-adds).
    return ordered_sum(F * V[:, None]) * x


def ordered_sum(X):
    """X[0] + X[1] + ... in that order, across the trailing axis at once."""
    acc = X[0].copy()
    for row in X[1:]:
        acc += row
    return acc


# --- Fixed Talbot ---------------------------------------------------------

def talbot_unit(N):
    """Contour w(theta_k) and w'(theta_k) at the N midpoints."""
    dtheta = 2.0 * math.pi / N
    theta = (np.arange(N) + 0.5) * dtheta - math.pi
    if N % 2:
        theta[N // 2] = 1.0                # placeholder, replaced below
    a = 0.6407 * theta
    c, sn = np.cos(a), np.sin(a)
    w = (0.5017 * theta * c / sn - 0.6122) + 0.2645j * theta
    dw = (0.5017 * c / sn - 0.5017 * 0.6407 * theta / (sn * sn)) + 0.2645j
    if N % 2:                              # theta = 0: the limits
        w[N // 2] = 0.5017 / 0.6407 - 0.6122
        dw[N // 2] = 0.2645j
    return w, dw


def talbot(Fs, t, N=50, SHIFT=0.0):
    t = np.asarray(t, dtype=float)
    w, dw = talbot_unit(N)
    mu = N / t
    s = np.multiply.outer(w, mu)                              # (N, n): row k is s_k
    s.real += SHIFT
    F = np.asarray(Fs(s.ravel()), dtype=complex).reshape(s.shape)
    E = np.exp(s * t)
    # e^{st} reaches e^{0.17 N} and the sum cancels most of it at large t, so
    # its rounding shows.  NumPy's complex product may round differently from
    # the textbook formula; products go by real and imaginary parts instead,
    # and the sum over k runs term by term.
    er, ei, fr, fi = E.real, E.imag, F.real, F.imag
    pr = er * fr - ei * fi
    pi = er * fi + ei * fr
    dr = np.multiply.outer(dw.real, mu)
    di = np.multiply.outer(dw.imag, mu)
    Sr = ordered_sum(dr * pr - di * pi)
    Si = ordered_sum(dr * pi + di * pr)
    # f = Re[(dtheta / 2 pi i) S]
    q = complex(2.0 * math.pi / N) / complex(0.0, 2.0 * math.pi)
    return Sr * q.real - Si * q.imag


# --- De Hoog --------------------------------------------------------------
#
# The continued fraction amplifies rounding by up to ~1e5 at t = 10, so the
# complex products and quotients are written out as vamo forms them: the
# textbook product, and Smith's quotient with its divisions (NumPy's own
# complex division multiplies by a reciprocal and differs in the last bits).

def cmul(x, y):
    a, b, c, d = x.real, x.imag, y.real, y.imag
    out = np.empty(np.broadcast(x, y).shape, dtype=complex)
    out.real = a * c - b * d
    out.imag = a * d + b * c
    return out


def cdiv(x, y):
    a, b, c, d = x.real, x.imag, y.real, y.imag
    small = np.abs(c) < np.abs(d)
    big, sml = np.where(small, d, c), np.where(small, c, d)
    u, v = np.where(small, a, b), np.where(small, b, a)
    out = np.empty(np.broadcast(x, y).shape, dtype=complex)
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        ratio = sml / big
        denom = sml * ratio + big
        out.real = (u * ratio + v) / denom
        vr = v * ratio
        out.imag = np.where(small, vr - u, u - vr) / denom
    return out


def dehoog(Fs, t, M=40, T_FACTOR=4.0, TOL=1e-16):
    t = np.asarray(t, dtype=float)
    n, K = t.size, 2 * M + 1
    T = T_FACTOR * t
    gamma = (math.log(TOL) * (-0.5)) / T
    s = np.empty((n, K), dtype=complex)                       # row i: the nodes of t_i
    s.real = gamma[:, None]
    s.imag = (np.arange(K) * math.pi) / T[:, None]
    a = np.asarray(Fs(s.ravel()), dtype=complex).reshape(n, K)
    a[:, 0] *= 0.5
    # The table for a few thousand times at once stays in cache; for all of a
    # large batch at once every column would go through main memory.
    return np.concatenate([_dehoog_combine(a[i:i + CHUNK], t[i:i + CHUNK], T[i:i + CHUNK],
                                           gamma[i:i + CHUNK], M)
                           for i in range(0, n, CHUNK)]) if n else np.empty(0)


CHUNK = 2048


def _dehoog_combine(a, t, T, gamma, M):
    n, K = a.shape
    # Quotient-difference table, one column at a time for all times.
    d = np.empty((K, n), dtype=complex)                       # row j: d_j of every time
    d[0] = a[:, 0]
    q = cdiv(a[:, 1:], a[:, :-1])                             # column 1: q_0 .. q_{2M-1}
    e = np.zeros((n, K - 1), dtype=complex)                   # column 0: e_0 .. e_{2M-1}
    for r in range(1, M + 1):
        L = 2 * (M - r) + 1                                   # length of column r of e
        e = (q[:, 1:L + 1] - q[:, :L]) + e[:, 1:L + 1]
        d[2 * r - 1] = -q[:, 0]
        d[2 * r] = -e[:, 0]
        if r < M:
            q = cdiv(cmul(q[:, 1:L], e[:, 1:]), e[:, :-1])

    # Convergents by the forward recurrences, closed by the remainder estimate.
    theta = (t * math.pi) / T
    z = np.cos(theta) + 1j * np.sin(theta)
    A2, A1 = np.zeros(n, dtype=complex), d[0].copy()
    B2, B1 = np.ones(n, dtype=complex), np.ones(n, dtype=complex)
    for i in range(2, K):
        dz = cmul(d[i - 1], z)
        A2, A1 = A1, cmul(dz, A2) + A1
        B2, B1 = B1, cmul(dz, B2) + B1
    delta = cmul(d[K - 2] - d[K - 1], z)
    hr = (delta.real + 1.0) * 0.5
    hi = delta.imag * 0.5
    h2 = (hr * hr - hi * hi) + 1j * ((hr * hi) * 2.0)
    root = np.sqrt(cdiv(cmul(d[K - 1], z), h2) + 1.0)
    R = cmul(-hr - 1j * hi, (1.0 - root.real) + 1j * (0.0 - root.imag))
    A = cmul(R, A2) + A1
    B = cmul(R, B2) + B1
    return (np.exp(gamma * t) * (1.0 / T)) * cdiv(A, B).real


# --- agreement with vamo --------------------------------------------------

def check(name, Fs, t, rtol=1e-10):
    """Raise unless the baseline agrees with vamo's array call within rtol."""
    import vamo

    mine = {"Stehfest": stehfest, "Talbot": talbot, "DeHoog": dehoog}[name](Fs, t)
    ref = getattr(vamo, name)()(Fs, t)
    err = np.max(np.abs(mine - ref) / np.maximum(np.abs(ref), np.finfo(float).tiny))
    if not err <= rtol:
        raise AssertionError(f"{name} baseline differs from vamo by {err:.3g} relative")
    return err


if __name__ == "__main__":
    F = lambda s: 1.0 / (s + 1.0)          # noqa: E731
    times = np.geomspace(0.1, 10.0, 1000)
    for name in ("Stehfest", "Talbot", "DeHoog"):
        print(f"{name:9s} max relative difference from vamo: {check(name, F, times):.2e}")
