"""A long record of a lightly damped plant: the step response from its poles.

A sixth-order plant: a lightly damped pair (damping ratio 0.02 at 2.5 rad/s),
a well damped pair at 1 rad/s and two real poles, at -3 and -5, with unit
gain.  Its step response rings for some 50 s.  As t grows, the pair's
heights (omega t) move out of reach of every order that vamo.invert tries;
its probe finds the poles with their residues, and invert takes them out of
F before the orders invert the rest and adds their exact term back.

The transform is rational, so the exact response is a sum over its poles p
with residues r: y(t) = sum r e^(p t).  scipy.signal.residue gives them;
scipy.signal.step gives the same curve by integrating the state equations.
"""

import warnings

import numpy as np
from scipy import signal

import vamo

zeta, omega = 0.02, 2.5  # the lightly damped pair
numerator = [omega**2 * 1.0 * 3.0 * 5.0]  # unit gain: G(0) = 1
denominator = np.polymul(np.polymul([1.0, 2 * zeta * omega, omega**2], [1.0, 1.0, 1.0]),
                         np.polymul([1.0, 3.0], [1.0, 5.0]))


def step_bar(s):
    """Y(s) = G(s) / s, the transform of the unit-step response."""
    return np.polyval(numerator, s) / (s * np.polyval(denominator, s))


# the poles of Y (those of G and 0) with their residues; no direct term
residues, poles, _ = signal.residue(numerator, np.polymul(denominator, [1.0, 0.0]))


def step_exact(t):
    """y(t) = sum over the poles p of Y of r e^(p t)."""
    t = np.asarray(t, dtype=float)
    return (np.exp(np.multiply.outer(t, poles)) @ residues).real


def main():
    import matplotlib.pyplot as plt

    t = np.linspace(0.25, 50.0, 200)
    with warnings.catch_warnings():
        # a time flagged makes invert warn; the figure shows where, if anywhere
        warnings.simplefilter("ignore", vamo.InversionWarning)
        y, err, info = vamo.invert(step_bar, t, full_output=True)
    exact = step_exact(t)
    _, integrated = signal.step((numerator, denominator), T=np.concatenate([[0.0], t]))
    ok = info.converged

    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(6.4, 6.4), layout="constrained")
    top.plot(t, exact, label="poles and residues (exact)")
    top.plot(t[ok], y[ok], "o", ms=3, mfc="none", label="vamo.invert, converged")
    top.plot(t[~ok], np.full(np.count_nonzero(~ok), 0.03), "|", ms=8, color="C3",
             transform=top.get_xaxis_transform(), label=f"flagged by vamo.invert ({np.count_nonzero(~ok)} times)")
    top.set_ylabel("output $y$ (unit step input)")
    top.set_title(f"Sixth-order plant, a pair with $\\zeta$ = {zeta:g} at $\\omega$ = {omega:g} rad/s")
    top.legend(fontsize="small")
    bottom.semilogy(t, err, label="vamo.invert: estimate err")
    bottom.semilogy(t, np.abs(y - exact), ":", label="vamo.invert: |f - exact|")
    bottom.semilogy(t, np.abs(integrated[1:] - exact), label="scipy.signal.step against the residues")
    bottom.set_xlabel("time $t$ (s)")
    bottom.set_ylabel("error")
    bottom.legend(fontsize="small")
    return fig


if __name__ == "__main__":
    main()
