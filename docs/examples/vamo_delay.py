"""A delayed input: a tank whose inflow starts late.

A tank with outflow proportional to its level is a first-order lag with time
constant tau.  Its inflow, of rate q, starts at t = a.  The level's
transform is

    h(s) = q / A * e^(-a s) / (s (1 + tau s)) * tau,

with A the tank's area (scaled so that h settles at q tau / A).  Its inverse
is zero before a and rises as 1 - e^(-(t - a)/tau) after it: continuous,
with a kink at a.

A delay e^(-a s) grows without bound in the left half plane, where fixed
Talbot's contour goes, so Talbot alone fails before t = a; vamo.invert notices
and moves those times to De Hoog.  Near the kink every method converges
slowly, and the estimate says so.  A pulse, inflow from a to a + d, is
h(s) (1 - e^(-d s)): two delays, which vamo.invert cannot take out of F
(see the page of this example).
"""

import warnings

import numpy as np

import vamo

q = 2.0e-3  # inflow, m^3/s
A = 0.5  # tank area, m^2
tau = 300.0  # time constant of the tank, s
a = 600.0  # the inflow starts, s
d = 900.0  # a pulse lasts, s


def level_bar(s):
    """Laplace transform of the tank's level, m."""
    return q * tau / A * np.exp(-a * s) / (s * (1 + tau * s))


def pulse_bar(s):
    """The level for an inflow that stops at a + d: two delays."""
    return level_bar(s) * -np.expm1(-d * s)


def level_exact(t):
    t = np.asarray(t, dtype=float)

    def lag(x):  # response to a step at x = 0
        return np.where(x > 0, -np.expm1(-np.maximum(x, 0.0) / tau), 0.0)

    return q * tau / A * lag(t - a)


def main():
    import matplotlib.pyplot as plt

    t = np.linspace(10.0, 3000.0, 300)
    with np.errstate(over="ignore", invalid="ignore"), warnings.catch_warnings():  # e^(-a s) overflows far left
        # the times near the kink miss the tolerance: invert warns, and
        # the figure shows where
        warnings.simplefilter("ignore", vamo.InversionWarning)
        h, err, info = vamo.invert(level_bar, t, full_output=True, atol=1e-10)
        talbot = vamo.Talbot()(level_bar, t)
    exact = level_exact(t)

    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(6.4, 6.4), layout="constrained")
    top.plot(t, h, label="vamo.invert")
    top.plot(t[::8], exact[::8], "o", ms=4, mfc="none", label="exact")
    top.set_ylim(-0.2, 1.4)
    top.plot(t, talbot, ":", lw=0.8, label="Talbot() alone")
    top.set_ylabel("level $h$ (m)")
    top.set_title(f"Tank fed from t = {a:g} s ({np.count_nonzero(~info.converged)} times flagged)")
    top.legend()
    bottom.semilogy(t, err, label="estimate err")
    bottom.semilogy(t, np.abs(h - exact), ":", label="|f - exact|")
    bottom.axvline(a, color="0.6", lw=0.8)
    bottom.set_ylim(1e-20, 1.0)
    bottom.set_xlabel("time $t$ (s)")
    bottom.set_ylabel("error (m)")
    bottom.legend()
    return fig


if __name__ == "__main__":
    main()
