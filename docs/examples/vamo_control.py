"""Step response of a lightly damped second-order system.

A mass on a spring with little damping (natural frequency wn, damping ratio
zeta), or any plant with transfer function

    G(s) = wn^2 / (s^2 + 2 zeta wn s + wn^2),

answers a unit step with Y(s) = G(s) / s.  Its poles sit close to the
imaginary axis, at -zeta wn +- i wn sqrt(1 - zeta^2), so y(t) rings for many
periods: the kind of f that fixed Talbot loses at large t and that
vamo.invert hands to De Hoog.  The exact response is

    y(t) = 1 - e^(-zeta wn t) / sqrt(1 - zeta^2) * sin(wd t + arccos zeta),
    wd = wn sqrt(1 - zeta^2).
"""

import numpy as np

import vamo

wn = 2.0  # natural frequency, rad/s
zeta = 0.05  # damping ratio


def step_bar(s):
    """Laplace transform of the unit-step response, vectorised."""
    return wn**2 / (s * (s * s + 2 * zeta * wn * s + wn**2))


def step_exact(t):
    wd = wn * np.sqrt(1 - zeta**2)
    return 1 - np.exp(-zeta * wn * t) / np.sqrt(1 - zeta**2) * np.sin(wd * t + np.arccos(zeta))


def main():
    import matplotlib.pyplot as plt

    t = np.linspace(0.05, 14.0, 280)
    y, err = vamo.invert(step_bar, t)
    talbot = vamo.Talbot()(step_bar, t)

    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(6.4, 6.4), layout="constrained")
    top.plot(t, y, label="vamo.invert")
    top.plot(t[::6], step_exact(t[::6]), "o", ms=3, mfc="none", label="exact")
    top.set_ylabel("output $y$ (unit step input)")
    top.set_title(f"Step response, $\\omega_n$ = {wn:g} rad/s, $\\zeta$ = {zeta:g}")
    top.legend()
    bottom.semilogy(t, err, label="vamo.invert: estimate err")
    bottom.semilogy(t, np.abs(y - step_exact(t)), ":", label="vamo.invert: |f - exact|")
    bottom.semilogy(t, np.abs(talbot - step_exact(t)), label="Talbot() alone: |f - exact|")
    bottom.set_xlabel("time $t$ (s)")
    bottom.set_ylabel("error")
    bottom.legend(fontsize="small")
    return fig


if __name__ == "__main__":
    main()
