"""An infusion that stops: superposition of two infusions that never stop.

A drug runs into the central compartment of a two-compartment model (volume
V, elimination k_10, exchange k_12 and k_21 with a peripheral compartment) at
the rate R from t = 0 to t = T_inf.  An infusion that never stops gives the
central concentration

    G(s) = R / V * (s + k_21) / (s ((s + k_10 + k_12)(s + k_21) - k_12 k_21)),

and the one that stops is F(s) = (1 - e^(-T_inf s)) G(s): the delay beside
another term makes F not rational along any vertical line, and vamo.invert
flags nearly every time.  Its inverse is g(t) - g(t - T_inf) H(t - T_inf),
with g the inverse of G: one call of vamo.invert on G, at the times t and
t - T_inf (where positive), and the two estimates added.

g is a sum of exponentials, one per pole of G (at 0 and at the two roots of
the quadratic), each weighted by its residue: the exact answer beside it.
"""

import warnings

import numpy as np

import vamo

V = 40.0  # volume of the central compartment, L
k_10 = 0.15  # elimination rate, 1/h
k_12 = 0.6  # central -> peripheral, 1/h
k_21 = 0.2  # peripheral -> central, 1/h
R = 100.0  # infusion rate, mg/h
T_inf = 2.0  # the infusion stops, h


def continued_bar(s):
    """G(s): the concentration for an infusion that never stops, mg/L."""
    return R / V * (s + k_21) / (s * ((s + k_10 + k_12) * (s + k_21) - k_12 * k_21))


def concentration_bar(s):
    """F(s): the infusion stops at T_inf (expm1 keeps 1 - e^(-T s) exact near 0)."""
    return -np.expm1(-T_inf * s) * continued_bar(s)


def continued_exact(t):
    """g(t) = sum over the poles p of G: residue N(p) / D'(p) times e^(p t)."""
    t = np.asarray(t, dtype=float)
    denominator = np.polymul([1.0, 0.0], np.polysub(np.polymul([1.0, k_10 + k_12], [1.0, k_21]), [k_12 * k_21]))
    poles = np.roots(denominator).real  # 0 and two negative roots
    residues = R / V * (poles + k_21) / np.polyval(np.polyder(denominator), poles)
    return np.exp(np.multiply.outer(t, poles)) @ residues


def concentration_exact(t):
    t = np.asarray(t, dtype=float)
    return continued_exact(t) - np.where(t > T_inf, continued_exact(np.maximum(t - T_inf, 0.0)), 0.0)


def superposed(t, **options):
    """f(t) = g(t) - g(t - T_inf) H(t - T_inf), and its estimate: one call of
    vamo.invert on G at the times t and t - T_inf (where positive).  The
    error of a difference is at most the sum of the errors: the estimates
    add."""
    t = np.asarray(t, dtype=float)
    later = t > T_inf
    g, err = vamo.invert(continued_bar, np.concatenate([t, t[later] - T_inf]), **options)
    f, f_err = g[: t.size], err[: t.size]
    f[later] -= g[t.size:]
    f_err[later] += err[t.size:]
    return f, f_err


def main():
    import matplotlib.pyplot as plt

    t = np.linspace(0.1, 24.0, 182)  # hours
    c, err = superposed(t)
    with warnings.catch_warnings():
        # inverted directly, nearly every time misses the tolerance: invert
        # warns, and the figure shows its estimate
        warnings.simplefilter("ignore", vamo.InversionWarning)
        direct, direct_err, info = vamo.invert(concentration_bar, t, full_output=True)
    exact = concentration_exact(t)

    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(6.4, 6.4), layout="constrained")
    top.plot(t, c, label="g(t) - g(t - T) H(t - T), vamo.invert on G")
    top.plot(t[::6], exact[::6], "o", mfc="none", label="exact (sum over the poles)")
    top.axvline(T_inf, color="0.6", lw=0.8)
    top.set_ylabel("plasma concentration $C$ (mg/L)")
    top.set_title(f"Infusion of {R:g} mg/h for {T_inf:g} h, two-compartment model")
    top.legend()
    bottom.semilogy(t, direct_err, label=f"invert on F directly: estimate err ({np.count_nonzero(~info.converged)}"
                    f" of {t.size} flagged)")
    bottom.semilogy(t, np.abs(direct - exact), ":", label="invert on F directly: |f - exact|")
    bottom.semilogy(t, err, label="superposed: estimate err")
    bottom.semilogy(t, np.abs(c - exact), ":", label="superposed: |f - exact|")
    bottom.set_xlabel("time $t$ (h)")
    bottom.set_ylabel("error (mg/L)")
    bottom.legend(fontsize="small")
    return fig


if __name__ == "__main__":
    main()
