"""Drawdown at many observation wells around one pumped well, in one call.

A well pumps Q from a confined aquifer of transmissivity T and storativity S,
starting at t = 0.  Theis's drawdown at distance r has the Laplace transform
(variable p)

    s(r, p) = Q / (2 pi T p) * K0(r sqrt(S p / T))

and the inverse Q / (4 pi T) E1(u), u = r^2 S / (4 T t).  One evaluation of
K0 on an array of p values and an array of radii gives the drawdown at every
well at once: ``wells_bar`` returns an array of shape p.shape + (radii,), and
``vamo.invert`` inverts each radius as if alone, with one call of it per
round for all of them.
"""

import numpy as np
from scipy import special

import vamo

Q = 0.02  # pumping rate, m^3/s
T = 5e-3  # transmissivity, m^2/s
S = 2e-4  # storativity (dimensionless)
radii = np.geomspace(5.0, 500.0, 30)  # the observation wells, m


def wells_bar(p):
    """Laplace transform of the drawdown at every radius: shape p.shape + radii.shape."""
    p = p[..., np.newaxis]
    return Q / (2 * np.pi * T * p) * special.kv(0, radii * np.sqrt(S * p / T))


def wells_exact(t):
    """Theis's solution at every radius: shape t.shape + radii.shape."""
    t = np.asarray(t, dtype=float)[..., np.newaxis]
    return Q / (4 * np.pi * T) * special.exp1(radii**2 * S / (4 * T * t))


def main():
    import matplotlib.pyplot as plt

    t = np.geomspace(10.0, 1e6, 100)  # 10 s to 11.6 days
    # every well in one call: f and err have shape (times, radii); drawdowns
    # far from the well start below a micrometre, hence atol
    f, err = vamo.invert(wells_bar, t, atol=1e-12)
    exact = wells_exact(t)
    days = t / 86400.0
    shown = [0, 10, 20, 29]

    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(6.4, 6.4), layout="constrained")
    for k in shown:
        (line,) = top.semilogx(days, f[:, k], label=f"r = {radii[k]:.3g} m")
        top.semilogx(days[::8], exact[::8, k], "o", mfc="none", color=line.get_color())
    top.plot([], [], "ko", mfc="none", label="exact (E1)")
    top.set_ylabel("drawdown $s$ (m)")
    top.set_title(f"Drawdown at {radii.size} wells, one call of vamo.invert")
    top.legend()
    bottom.loglog(days, err.max(axis=1), label=f"largest estimate err over the {radii.size} wells")
    bottom.loglog(days, np.abs(f - exact).max(axis=1), ":", label="largest |f - exact|")
    bottom.axhline(1e-12, color="grey", lw=0.8, label="atol")
    bottom.set_xlabel("time $t$ (days)")
    bottom.set_ylabel("error (m)")
    bottom.legend()
    return fig


if __name__ == "__main__":
    main()
