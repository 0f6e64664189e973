"""Plasma concentration after an oral dose: a two-compartment model.

A dose D is absorbed from the gut at the first-order rate k_a into the
central compartment (volume V), which exchanges drug with a peripheral
compartment (rates k_12, k_21) and eliminates it (rate k_10).  Transformed,
the linear compartment equations give the central concentration

    C(s) = k_a D / V * (s + k_21) / ((s + k_a) ((s + k_10 + k_12)(s + k_21) - k_12 k_21)).

The exact C(t) is a sum of three exponentials, one per pole of C(s) (at
-k_a and the two roots -alpha, -beta of the quadratic), each weighted by its
residue.
"""

import numpy as np

import vamo

D = 500.0  # dose, mg
V = 40.0  # volume of the central compartment, L
k_a = 1.2  # absorption rate, 1/h
k_10 = 0.15  # elimination rate, 1/h
k_12 = 0.6  # central -> peripheral, 1/h
k_21 = 0.2  # peripheral -> central, 1/h


def denominator(s):
    return (s + k_a) * ((s + k_10 + k_12) * (s + k_21) - k_12 * k_21)


def concentration_bar(s):
    """Laplace transform of the central concentration, mg/L."""
    return k_a * D / V * (s + k_21) / denominator(s)


def concentration_exact(t):
    """Sum over the poles p of C(s): residue N(p) / D'(p) times e^(p t)."""
    t = np.asarray(t, dtype=float)
    poly = np.polymul([1.0, k_a], np.polysub(np.polymul([1.0, k_10 + k_12], [1.0, k_21]), [k_12 * k_21]))
    poles = np.roots(poly).real  # all real and negative
    slope = np.polyder(poly)
    residues = k_a * D / V * (poles + k_21) / np.polyval(slope, poles)
    return np.exp(np.multiply.outer(t, poles)) @ residues


def main():
    import matplotlib.pyplot as plt

    t = np.linspace(0.05, 72.0, 300)  # hours
    c, err = vamo.invert(concentration_bar, t)
    exact = concentration_exact(t)

    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(6.4, 6.4), layout="constrained")
    top.plot(t, c, label="vamo.invert")
    top.plot(t[::10], exact[::10], "o", mfc="none", label="exact (three exponentials)")
    top.set_ylabel("plasma concentration $C$ (mg/L)")
    top.set_title(f"Oral dose of {D:g} mg, two-compartment model")
    top.legend()
    bottom.semilogy(t, err, label="estimate err")
    bottom.semilogy(t, np.abs(c - exact), ":", label="|f - exact|")
    bottom.set_xlabel("time $t$ (h)")
    bottom.set_ylabel("error (mg/L)")
    bottom.legend()
    return fig


if __name__ == "__main__":
    main()
