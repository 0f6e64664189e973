"""Diffusion into a slab, solved numerically in Laplace space.

Heat flows into a slab 0 <= x <= 1 held at 1 on the left and 0 on the
right, from 0 everywhere at t = 0: u_t = u_xx on 200 interior nodes of a
grid of spacing h = 1/201.  In Laplace space the nodes satisfy the
tridiagonal system

    (s I - A) U = b / s,    A = (1/h^2) tridiag(1, -2, 1),    b = e_1 / h^2,

and F(s) is U at the middle node.  ``solve`` computes it at every abscissa
by the Thomas algorithm, vectorised over the abscissae (200 steps of NumPy
arithmetic on arrays as long as the batch): some microseconds per abscissa,
far more than the inversion's own arithmetic, so the number of abscissae is
the cost, as in every Laplace-space numerical model.

The exact answer of the same discrete problem comes from the eigenvalues and
eigenvectors of A: u(t) = e_mid^T V diag((e^{lambda t} - 1) / lambda) V^T b.
"""

import numpy as np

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
    import matplotlib.pyplot as plt

    t = np.geomspace(1e-3, 1.0, 1000)
    reference = exact(t)
    atol = 1e-8 * np.max(np.abs(reference))
    sizes = []  # the abscissae of each call of F

    def F(s):
        sizes.append(s.size)
        return solve(s)

    u, err = vamo.invert(F, t, atol=atol)
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(6.4, 6.4), layout="constrained")
    top.semilogx(t, u, label="vamo.invert")
    top.semilogx(t[::40], reference[::40], "o", mfc="none", label="eigen-decomposition")
    top.set_ylabel("$u$ at the middle of the slab")
    top.set_title(f"{t.size} times, {sum(sizes)} values of F in {len(sizes)} call(s)")
    top.legend()
    bottom.loglog(t, err, label="estimate err")
    bottom.loglog(t, np.abs(u - reference), ":", label="|f - exact|")
    bottom.loglog(t, np.maximum(1e-8 * np.abs(u), atol), "--", label="tolerance")
    bottom.set_xlabel("time $t$")
    bottom.set_ylabel("error")
    bottom.legend(fontsize="small")
    return fig


if __name__ == "__main__":
    main()
