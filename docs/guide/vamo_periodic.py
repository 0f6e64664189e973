"""A periodic f from the transform of one period: a half-wave rectified sine.

A rectifier passes the positive half of sin(w t) and blocks the negative
half: f(t) = max(sin w t, 0), of period P = 2 pi / w.  Tables give its
transform as

    F(s) = w / ((s^2 + w^2) (1 - e^(-pi s / w))),

which has poles all the way up the imaginary axis; vamo.invert flags nearly
every time.  Any f of period P has F(s) = F1(s) / (1 - e^(-P s)), with F1 the
transform of one period f1 (f on [0, P), zero after), and f(t) = f1(t mod P).
Here

    F1(s) = w (1 + e^(-P s / 2)) / (s^2 + w^2) = G(s) + e^(-P s / 2) G(s),

whose delay inside the period is taken apart as for an infusion that stops:
f1(u) = g(u) + g(u - P/2) H(u - P/2), with g the inverse of G.  So one call of
vamo.invert on G, at u = t mod P and u - P/2 (where positive), gives f at any
t, and the estimates add.
"""

import warnings

import numpy as np

import vamo

w = 1.0  # angular frequency of the sine, rad/s
P = 2 * np.pi / w  # period, s


def rectified_bar(s):
    """F(s) of the whole periodic f."""
    return w / ((s * s + w * w) * -np.expm1(-np.pi * s / w))


def period_bar(s):
    """F1(s): one period, zero after t = P."""
    return w * (1 + np.exp(-P * s / 2)) / (s * s + w * w)


def half_bar(s):
    """G(s): the sine that F1 switches on at 0 and, shifted, off at P/2."""
    return w / (s * s + w * w)


def rectified_exact(t):
    return np.maximum(np.sin(w * np.asarray(t, dtype=float)), 0.0)


def folded(t, **options):
    """f(t) = f1(t mod P), f1(u) = g(u) + g(u - P/2) H(u - P/2): one call of
    vamo.invert on G at u and u - P/2, the estimates added.  At a multiple
    of P, u is 0, where invert takes no time: f1(0+) is the limit of
    s F1(s) as s grows, 0 here."""
    u = np.mod(np.asarray(t, dtype=float), P)
    if np.any(u == 0.0):
        raise ValueError("t is a multiple of the period: take f1(0+) from s F1(s)")
    later = u > P / 2
    g, err = vamo.invert(half_bar, np.concatenate([u, u[later] - P / 2]), **options)
    f, f_err = g[: u.size], err[: u.size]
    f[later] += g[u.size:]
    f_err[later] += err[u.size:]
    return f, f_err


def main():
    import matplotlib.pyplot as plt

    t = np.linspace(0.1, 60.0, 300)  # almost ten periods
    f, err = folded(t, atol=1e-10)
    with warnings.catch_warnings(), np.errstate(over="ignore", invalid="ignore"):
        # inverted directly, nearly every time misses the tolerance: invert
        # warns, and the figure shows its estimate; e^(-pi s) overflows far
        # left, where Talbot's contour goes
        warnings.simplefilter("ignore", vamo.InversionWarning)
        direct, direct_err, info = vamo.invert(rectified_bar, t, full_output=True, atol=1e-10)
    exact = rectified_exact(t)

    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(6.4, 6.4), layout="constrained")
    top.plot(t, f, label="$f_1$(t mod P), vamo.invert on G")
    top.plot(t[::4], exact[::4], "o", ms=3, mfc="none", label="exact, max(sin t, 0)")
    top.plot(t, direct, ":", label="invert on F directly (flagged)")
    top.set_ylim(-0.6, 1.6)
    top.set_ylabel("$f(t)$")
    top.set_title("Half-wave rectified sine, from the transform of one period")
    top.legend(loc="upper left", fontsize="small", ncols=2)
    bottom.semilogy(t, direct_err, label=f"invert on F directly: estimate err ({np.count_nonzero(~info.converged)}"
                    f" of {t.size} flagged)")
    bottom.semilogy(t, np.abs(direct - exact), ":", label="invert on F directly: |f - exact|")
    bottom.semilogy(t, err, label="folded: estimate err")
    bottom.semilogy(t, np.abs(f - exact), ":", label="folded: |f - exact|")
    bottom.set_xlabel("time $t$ (s)")
    bottom.set_ylabel("error")
    bottom.legend(fontsize="small")
    return fig


if __name__ == "__main__":
    main()
