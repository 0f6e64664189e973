"""Drawdown around a pumped well: Theis, and Hantush's leaky aquifer.

A well pumps Q from a confined aquifer of transmissivity T and storativity S,
starting at t = 0.  Radial flow, Laplace-transformed in time (variable p),
gives the drawdown at distance r as

    s(r, p) = Q / (2 pi T p) * K0(r sqrt(S p / T))                (Theis)
    s(r, p) = Q / (2 pi T p) * K0(r sqrt(S p / T + 1 / B^2))      (Hantush)

where B = sqrt(T b' / K') is the leakage factor of an aquitard that feeds
the aquifer from above.  The Theis inverse is the well function,
Q / (4 pi T) E1(u) with u = r^2 S / (4 T t); Hantush's leaky well function
W(u, r/B) has no closed form and is integrated numerically here.
"""

import math

import numpy as np
from scipy import integrate, special

import vamo

Q = 0.02  # pumping rate, m^3/s
T = 5e-3  # transmissivity, m^2/s
S = 2e-4  # storativity (dimensionless)
r = 50.0  # distance from the well, m
B = 500.0  # leakage factor of the aquitard, m


def theis_bar(p):
    """Laplace transform of the Theis drawdown, vectorised over complex p."""
    return Q / (2 * np.pi * T * p) * special.kv(0, r * np.sqrt(S * p / T))


def hantush_bar(p):
    """Laplace transform of the drawdown in a leaky aquifer."""
    return Q / (2 * np.pi * T * p) * special.kv(0, r * np.sqrt(S * p / T + 1 / B**2))


def theis_exact(t):
    """Theis's solution: Q / (4 pi T) W(u), W(u) = E1(u)."""
    return Q / (4 * np.pi * T) * special.exp1(r**2 * S / (4 * T * np.asarray(t)))


def hantush_reference(t):
    """Hantush's leaky well function, integrated with scipy's quad."""
    beta = r / B

    def W(u):
        value, _ = integrate.quad(lambda y: math.exp(-y - beta**2 / (4 * y)) / y, u, np.inf, epsabs=0, epsrel=1e-13)
        return value

    u = r**2 * S / (4 * T * np.atleast_1d(t))
    return Q / (4 * np.pi * T) * np.array([W(ui) for ui in u]).reshape(np.shape(t))


def main():
    import matplotlib.pyplot as plt

    t = np.geomspace(10.0, 1e6, 120)  # 10 s to 11.6 days
    theis, theis_err = vamo.invert(theis_bar, t)
    leaky, leaky_err = vamo.invert(hantush_bar, t)
    days = t / 86400.0

    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(6.4, 6.4), layout="constrained")
    top.semilogx(days, theis, label="Theis, vamo.invert")
    top.semilogx(days[::8], theis_exact(t[::8]), "o", mfc="none", label="Theis, exact (E1)")
    top.semilogx(days, leaky, label=f"leaky (B = {B:g} m), vamo.invert")
    top.semilogx(days[::8], hantush_reference(t[::8]), "s", mfc="none", label="leaky, quadrature")
    top.set_ylabel("drawdown $s$ (m)")
    top.set_title(f"Drawdown at r = {r:g} m from a well pumping {Q * 1000:g} L/s")
    top.legend()
    bottom.loglog(days, theis_err, label="Theis: estimate err")
    bottom.loglog(days, np.abs(theis - theis_exact(t)), ":", label="Theis: |f - exact|")
    bottom.loglog(days, leaky_err, label="leaky: estimate err")
    bottom.loglog(days[::8], np.abs(leaky[::8] - hantush_reference(t[::8])), "s:", mfc="none", label="leaky: |f - quadrature|")
    bottom.set_xlabel("time $t$ (days)")
    bottom.set_ylabel("error (m)")
    bottom.legend()
    return fig


if __name__ == "__main__":
    main()
