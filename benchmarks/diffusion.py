"""An expensive transform: a finite-difference diffusion problem solved at every s.

    python benchmarks/diffusion.py [--quick] [--repeats 3]

Heat flows into a slab 0 <= x <= 1 held at 1 on the left and 0 on the
right, from 0 everywhere at t = 0: u_t = u_xx on 200 interior nodes of a
grid of spacing h = 1/201.  In Laplace space the nodes satisfy the
tridiagonal system (s I - A) U = b / s, A = (1/h^2) tridiag(1, -2, 1),
b = e_1 / h^2, and F(s) is U at the middle node.  ``Fs`` solves it at every
abscissa by the Thomas algorithm, vectorised over the abscissae (200 steps of
NumPy arithmetic on arrays as long as the batch): some microseconds per
abscissa, far more than the inversion's own arithmetic, so the number of
abscissae is the cost, as in every Laplace-space numerical model.

The exact answer of the same discrete problem comes from the eigenvalues
and eigenvectors of A: u(t) = e_mid^T V diag((e^{lambda t} - 1) / lambda)
V^T b.

Contenders, interleaved in one process: one ``vamo.invert`` call (rtol 1e-8,
atol 1e-8 max |f|) and one default ``Talbot()`` call on the same 1000 times
over three decades.  Printed: their times and ratio (target: invert <= 0.05x
the Talbot call), the calls of ``Fs`` and abscissae each asks for, the
share of times converged, and the largest true error over the tolerance
among converged times (must be <= 1; a silent failure is > 10).
"""

import argparse
import statistics
import time
import warnings

import numpy as np
from sweep import Counting  # Fs counted: calls and abscissae

import vamo

NODES = 200
H = 1.0 / (NODES + 1)
MID = NODES // 2  # x = 101 h, the middle of the slab


def solve(s):
    """U at the middle node for every abscissa s: the Thomas algorithm on
    (s + 2/h^2) U_i - (U_{i-1} + U_{i+1}) / h^2 = b_i / s, all s at once."""
    s = np.asarray(s, dtype=complex)
    shape = s.shape
    s = s.reshape(-1)
    off = -1.0 / H**2
    diag = s + 2.0 / H**2
    # forward elimination: c'_i and d'_i per node, as arrays over s
    c = np.empty((NODES, s.size), dtype=complex)
    d = np.empty((NODES, s.size), dtype=complex)
    c[0] = off / diag
    d[0] = (1.0 / H**2) / s / diag
    for i in range(1, NODES):
        m = diag - off * c[i - 1]
        c[i] = off / m
        d[i] = (0.0 - off * d[i - 1]) / m
    # back substitution down to the middle node
    u = d[NODES - 1]
    for i in range(NODES - 2, MID - 1, -1):
        u = d[i] - c[i] * u
    return u.reshape(shape)


def exact(t):
    """u(t) at the middle node from the eigen-decomposition of A."""
    main = np.full(NODES, -2.0 / H**2)
    side = np.full(NODES - 1, 1.0 / H**2)
    A = np.diag(main) + np.diag(side, 1) + np.diag(side, -1)
    lam, V = np.linalg.eigh(A)
    b = np.zeros(NODES)
    b[0] = 1.0 / H**2
    weights = V[MID] * (V.T @ b)  # e_mid^T V diag(.) V^T b
    t = np.asarray(t, dtype=float)
    return (np.expm1(np.multiply.outer(t, lam)) / lam) @ weights


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--quick", action="store_true", help="one repeat")
    ap.add_argument("--repeats", type=int, default=3)
    args = ap.parse_args()
    repeats = 1 if args.quick else max(1, args.repeats)

    t = np.geomspace(1e-3, 1.0, 1000)
    f_exact = exact(t)
    atol = 1e-8 * np.max(np.abs(f_exact))
    rtol = 1e-8

    spent = {"invert": [], "Talbot": []}
    counts = {}
    result = None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for r in range(repeats):
            order = ("invert", "Talbot") if r % 2 == 0 else ("Talbot", "invert")
            for name in order:
                F = Counting(solve)
                start = time.perf_counter()
                if name == "invert":
                    result = vamo.invert(F, t, rtol=rtol, atol=atol, full_output=True)
                else:
                    vamo.Talbot()(F, t)
                spent[name].append(time.perf_counter() - start)
                counts[name] = (F.calls, F.abscissae)

    f, err, info = result
    tol = np.maximum(rtol * np.abs(f_exact), atol)
    ratio = np.abs(f - f_exact) / tol
    conv = info.converged
    t_inv, t_tal = statistics.median(spent["invert"]), statistics.median(spent["Talbot"])
    print(f"Diffusion, {NODES} nodes, F solved at every s; 1000 times in [1e-3, 1]; rtol {rtol:g}, "
          f"atol {atol:.3g}; medians of {repeats} interleaved repeats")
    print(f"  {'':<8} {'seconds':>8} {'Fs calls':>9} {'abscissae':>10}")
    for name, sec in (("invert", t_inv), ("Talbot", t_tal)):
        calls, absc = counts[name]
        print(f"  {name:<8} {sec:>8.3f} {calls:>9} {absc:>10}")
    print(f"  invert / Talbot: {t_inv / t_tal:.2f} (target <= 0.05)")
    print(f"  converged: {conv.mean():.1%}; {info}")
    print(f"  largest true error / tolerance among converged times: {ratio[conv].max():.2g} "
          f"(silent failures: {int(np.sum(conv & (ratio > 10)))})")


if __name__ == "__main__":
    main()
