"""Heating of a wall through its thickness.

A concrete wall of thickness L, initially at the room's temperature, has its
outer face (x = 0) raised by dT at t = 0; its inner face (x = L) is
insulated.  The heat equation, Laplace-transformed in time, gives the
temperature rise

    u(x, s) = dT / s * cosh((L - x) q) / cosh(L q),    q = sqrt(s / kappa).

Written like that, cosh overflows for large |s| even where the quotient is
tiny, so the transform below divides out e^(L q) first:

    u(x, s) = dT / s * (e^(-x q) + e^(-(2L - x) q)) / (1 + e^(-2 L q)).

The exact inverse is the Fourier series

    u(x, t) = dT * (1 - sum_n 4 / ((2n+1) pi) sin((2n+1) pi x / (2L))
                          * exp(-(2n+1)^2 pi^2 kappa t / (4 L^2))).
"""

import numpy as np

import vamo

kappa = 7e-7  # thermal diffusivity of concrete, m^2/s
L = 0.2  # thickness of the wall, m
dT = 30.0  # step of the outer face's temperature, K


def rise_bar(s, x=L):
    """Laplace transform of the temperature rise at depth x, vectorised."""
    q = np.sqrt(s / kappa)
    return dT / s * (np.exp(-x * q) + np.exp(-(2 * L - x) * q)) / (1 + np.exp(-2 * L * q))


def rise_exact(t, x=L, terms=4000):
    """The Fourier series of the exact solution (4000 terms: enough from
    about a minute on)."""
    t = np.asarray(t, dtype=float)
    k = 2 * np.arange(terms) + 1.0
    modes = 4 / (k * np.pi) * np.sin(k * np.pi * x / (2 * L))
    decay = np.exp(-np.multiply.outer(t, k**2) * np.pi**2 * kappa / (4 * L**2))
    return dT * (1 - decay @ modes)


def main():
    import matplotlib.pyplot as plt

    hours = np.geomspace(0.5, 200.0, 150)
    t = hours * 3600.0
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(6.4, 6.4), layout="constrained")
    for x, style in ((0.05, "C0"), (0.1, "C1"), (L, "C2")):
        u, err = vamo.invert(lambda s: rise_bar(s, x), t)
        exact = rise_exact(t, x)
        top.semilogx(hours, u, style, label=f"x = {x * 100:g} cm, vamo.invert")
        top.semilogx(hours[::10], exact[::10], style + "o", mfc="none", label=f"x = {x * 100:g} cm, series")
        bottom.loglog(hours, err, style, label=f"x = {x * 100:g} cm: estimate err")
        bottom.loglog(hours, np.abs(u - exact), style + ":", label=f"x = {x * 100:g} cm: |f - series|")
    top.set_ylabel("temperature rise $u$ (K)")
    top.set_title(f"A {L * 100:g} cm wall heated by {dT:g} K on its outer face")
    top.legend(fontsize="small")
    bottom.set_xlabel("time $t$ (hours)")
    bottom.set_ylabel("error (K)")
    bottom.set_ylim(1e-17, 1e-5)
    bottom.legend(fontsize="small", ncols=2, loc="upper center")
    return fig


if __name__ == "__main__":
    main()
