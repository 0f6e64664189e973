"""``vamo.invert`` on transforms drawn at random: does it ever say
"converged" on a wrong answer?

    python benchmarks/trust_random.py [--family modes branch delay] [--count 300] [--seed 1]

Three families, none of them tuned on:

- ``modes``: sums of one to three modes a e^(alpha t) cos(w t + phi), with
  a from 1 to 1e-8 (the first 1), alpha from 0 to -3, w from 0 to 100;
- ``branch``: a transform from the tables with a branch point
  (1/sqrt((s+a)^2+b^2), s^-nu, e^(-k sqrt s)/s, ln((s+a)/(s+b)),
  arctan(b/(s+a)), 1/(sqrt s (sqrt s + a))) plus, half the time, a small
  sine A sin(w t) with A from 1e-1 to 1e-8;
- ``delay``: e^(-tau s)/(s + 1) beside or in front of a sine of amplitude 0
  to 1e-2, tau = 0.5, 1 or 3, on a fixed grid of times (not random);
- ``growing``: sums of modes as in ``modes`` but with alpha from -1 to 0.5,
  inverted with sigma at or above the largest alpha;
- ``nosigma``: the same, inverted without sigma (a slip ``invert`` must
  flag wherever the growth matters);
- ``repeated`` and ``repeated-nosigma``: as ``growing`` and ``nosigma``,
  with repeated modes t^m e^(alpha t) cos(w t + phi), m up to 2 (the
  Jordan blocks of a defective state matrix);
- ``shifted`` and ``shifted-nosigma``: a transform of the branch family
  shifted right, F(s - alpha) for e^(alpha t) f(t), alpha up to 0.5, with
  sigma and without (its branch points then lie right of sigma).

For ``modes`` and ``branch`` each transform gets 20 random times spread over
1.5 decades somewhere in [0.01, 3000], a random mode ("auto", "talbot",
"dehoog", "stehfest") and a random rtol from 1e-2 to 1e-12, with
atol = rtol max |f|.  A time is a silent failure when its true error
exceeds ten times its tolerance while ``invert`` says it converged (or gave
no warning).  Prints each silent failure and the counts.
"""

from __future__ import annotations

import argparse
import math
import warnings

import numpy as np
from scipy import special

import vamo


def draw_modes(rng):
    k = rng.integers(1, 4)
    a = 10 ** rng.uniform(-8, 0, k)
    a[0] = 1.0
    alpha = -(10 ** rng.uniform(-3, 0.5, k)) * (rng.random(k) < 0.8)
    omega = np.where(rng.random(k) < 0.3, 0.0, 10 ** rng.uniform(-1, 2, k))
    phi = rng.uniform(0, 2 * np.pi, k)

    def F(s):
        out = 0
        for ak, al, om, ph in zip(a, alpha, omega, phi):
            z = s - al
            out = out + ak * (z * np.cos(ph) - om * np.sin(ph)) / (z * z + om * om)
        return out

    def f(t):
        return sum(ak * np.exp(al * t) * np.cos(om * t + ph) for ak, al, om, ph in zip(a, alpha, omega, phi))

    label = " + ".join(f"{ak:.2g} e^({al:.3g}t) cos({om:.3g}t + {ph:.2f})" for ak, al, om, ph in zip(a, alpha, omega, phi))
    return label, F, f


def draw_repeated(rng):
    # repeated modes t^m e^(alpha t) cos(w t + phi), m up to 2: the Jordan
    # blocks of a defective state matrix, growing or not
    k = rng.integers(1, 3)
    a = 10 ** rng.uniform(-6, 0, k)
    a[0] = 1.0
    m = rng.integers(0, 3, k)
    m[0] = max(1, m[0])
    alpha = rng.uniform(-1.0, 0.5, k)
    omega = np.where(rng.random(k) < 0.4, 0.0, 10 ** rng.uniform(-1, 1.5, k))
    phi = rng.uniform(0, 2 * np.pi, k)

    def F(s):
        # the real part of m! e^(i phi) / (s - alpha - i w)^(m + 1), continued
        return sum(ak * math.factorial(mk) / 2 * (np.exp(1j * ph) / (s - al - 1j * om) ** (mk + 1)
                                                  + np.exp(-1j * ph) / (s - al + 1j * om) ** (mk + 1))
                   for ak, mk, al, om, ph in zip(a, m, alpha, omega, phi))

    def f(t):
        return sum(ak * t**mk * np.exp(al * t) * np.cos(om * t + ph) for ak, mk, al, om, ph in zip(a, m, alpha, omega, phi))

    label = " + ".join(f"{ak:.2g} t^{mk} e^({al:.3g}t) cos({om:.3g}t + {ph:.2f})"
                       for ak, mk, al, om, ph in zip(a, m, alpha, omega, phi))
    return label, F, f, max(0.0, float(alpha.max())) + float(rng.choice([0.0, 0.01, 0.3]))


def draw_shifted(rng):
    # a transform of the branch family, shifted right: F(s - alpha) is the
    # transform of e^(alpha t) f(t), with its branch points right of 0
    label, F0, f0 = draw_branch(rng)
    alpha = rng.uniform(0.01, 0.5)
    return (f"e^({alpha:.3g}t) [{label}]", lambda s: F0(s - alpha), lambda t: np.exp(alpha * t) * f0(t),
            alpha + float(rng.choice([0.0, 0.01, 0.3])))


def draw_growing(rng):
    k = rng.integers(1, 4)
    a = 10 ** rng.uniform(-6, 0, k)
    a[0] = 1.0
    alpha = rng.uniform(-1.0, 0.5, k)
    omega = np.where(rng.random(k) < 0.4, 0.0, 10 ** rng.uniform(-1, 1.5, k))
    phi = rng.uniform(0, 2 * np.pi, k)

    def F(s):
        return sum(ak * ((s - al) * np.cos(ph) - om * np.sin(ph)) / ((s - al) ** 2 + om * om)
                   for ak, al, om, ph in zip(a, alpha, omega, phi))

    def f(t):
        return sum(ak * np.exp(al * t) * np.cos(om * t + ph) for ak, al, om, ph in zip(a, alpha, omega, phi))

    label = " + ".join(f"{ak:.2g} e^({al:.3g}t) cos({om:.3g}t + {ph:.2f})" for ak, al, om, ph in zip(a, alpha, omega, phi))
    return label, F, f, max(0.0, float(alpha.max())) + float(rng.choice([0.0, 0.01, 0.3]))


def draw_branch(rng):
    k = rng.integers(0, 6)
    a, b = 10 ** rng.uniform(-2, 0.5), 10 ** rng.uniform(-1, 1.3)
    if k == 0:
        label, F0, f0 = (f"1/sqrt((s+{a:.3g})^2+{b:.3g}^2)", lambda s: 1 / np.sqrt((s + a) ** 2 + b * b),
                         lambda t: np.exp(-a * t) * special.j0(b * t))
    elif k == 1:
        nu = rng.uniform(0.2, 2.5)
        label, F0, f0 = f"s^-{nu:.3g}", lambda s: s ** (-nu), lambda t: t ** (nu - 1) / special.gamma(nu)
    elif k == 2:
        c = rng.uniform(0.1, 5)
        label, F0, f0 = (f"e^(-{c:.3g} sqrt s)/s", lambda s: np.exp(-c * np.sqrt(s)) / s,
                         lambda t: special.erfc(c / (2 * np.sqrt(t))))
    elif k == 3:
        label, F0, f0 = (f"ln((s+{a:.3g})/(s+{b:.3g}))", lambda s: np.log((s + a) / (s + b)),
                         lambda t: (np.exp(-b * t) - np.exp(-a * t)) / t)
    elif k == 4:
        label, F0, f0 = (f"arctan({b:.3g}/(s+{a:.3g}))", lambda s: np.arctan(b / (s + a)),
                         lambda t: np.exp(-a * t) * np.sin(b * t) / t)
    else:
        label, F0, f0 = (f"1/(sqrt s (sqrt s + {a:.3g}))", lambda s: 1 / (np.sqrt(s) * (np.sqrt(s) + a)),
                         lambda t: np.exp(a * a * t) * special.erfc(a * np.sqrt(t)))
    A = 10 ** rng.uniform(-8, -1) if rng.random() < 0.5 else 0.0
    w = 10 ** rng.uniform(0, 2)
    return (f"{label} + {A:.2g} sin({w:.3g}t)", lambda s: F0(s) + A * w / (s * s + w * w),
            lambda t: f0(t) + A * np.sin(w * t))


def delay_cases():
    for tau in (0.5, 1.0, 3.0):
        for A in (1e-2, 1e-4, 1e-6, 0.0):
            for w in (5.0, 30.0):
                yield (f"e^(-{tau:g}s)/(s+1) + {A:g} sin({w:g}t)",
                       lambda s, tau=tau, A=A, w=w: np.exp(-tau * s) / (s + 1) + A * w / (s * s + w * w),
                       lambda t, tau=tau, A=A, w=w: np.where(t > tau, np.exp(-(t - tau)), 0.0) + A * np.sin(w * t),
                       tau)
                yield (f"e^(-{tau:g}s) (1/(s+1) + {A:g} sin({w:g}t))",
                       lambda s, tau=tau, A=A, w=w: np.exp(-tau * s) * (1 / (s + 1) + A * w / (s * s + w * w)),
                       lambda t, tau=tau, A=A, w=w: np.where(t > tau, np.exp(-(t - tau)) + A * np.sin(w * (t - tau)), 0.0),
                       tau)


def check(label, F, f, t, mode, rtol, counts, sigma=0.0):
    with np.errstate(all="ignore"):
        exact = f(t)
    if not np.all(np.isfinite(exact)):
        return
    atol = rtol * np.max(np.abs(exact))
    with warnings.catch_warnings(record=True) as caught, np.errstate(all="ignore"):
        warnings.simplefilter("always")
        v, err, info = vamo.invert(F, t, mode, rtol=rtol, atol=atol, sigma=sigma, full_output=True)
    warned = any(issubclass(w.category, vamo.InversionWarning) for w in caught)
    true = np.abs(v - exact)
    bad = true > 10 * np.maximum(rtol * np.abs(exact), atol)
    silent = bad & (info.converged | (not warned))
    counts["times"] += t.size
    counts["bad"] += int(bad.sum())
    counts["converged"] += int(info.converged.sum())
    counts["silent"] += int(silent.sum())
    for i in np.flatnonzero(silent):
        print(f"SILENT {mode} rtol={rtol:g} {label}: t={t[i]:.5g} f={v[i]:.8g} exact={exact[i]:.8g} "
              f"err={err[i]:.2g} ({info.method[i]} {info.order[i]})")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    families = ["modes", "branch", "delay", "growing", "nosigma", "repeated", "repeated-nosigma", "shifted",
                "shifted-nosigma"]
    ap.add_argument("--family", nargs="+", choices=families, default=families)
    ap.add_argument("--count", type=int, default=300, help="transforms per random family")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    for family in args.family:
        counts = dict(times=0, bad=0, converged=0, silent=0)
        rng = np.random.default_rng(args.seed)
        if family == "delay":
            for label, F, f, tau in delay_cases():
                t = np.linspace(0.2, 30.0, 60)
                t = t[np.abs(t - tau) > 0.05]
                for mode in ("auto", "talbot", "dehoog", "stehfest"):
                    for rtol in (1e-4, 1e-8):
                        check(label, F, f, t, mode, rtol, counts)
        elif family in ("growing", "nosigma", "repeated", "repeated-nosigma", "shifted", "shifted-nosigma"):
            draw = {"repeated": draw_repeated, "shifted": draw_shifted}.get(family.split("-")[0], draw_growing)
            for _ in range(args.count):
                label, F, f, sigma = draw(rng)
                lo = 10 ** rng.uniform(-2, 1.3)
                t = np.sort(lo * 10 ** rng.uniform(0, 1, 15))
                rtol = 10.0 ** -int(rng.integers(2, 13))
                mode = str(rng.choice(["auto", "talbot", "dehoog", "stehfest"]))
                check(label, F, f, t, mode, rtol, counts, 0.0 if family.endswith("nosigma") else sigma)
        else:
            draw = draw_modes if family == "modes" else draw_branch
            for _ in range(args.count):
                label, F, f = draw(rng)
                lo = 10 ** rng.uniform(-2, 2)
                t = np.sort(lo * 10 ** rng.uniform(0, 1.5, 20))
                rtol = 10.0 ** -int(rng.integers(2, 13))
                mode = str(rng.choice(["auto", "talbot", "dehoog", "stehfest"]))
                check(label, F, f, t, mode, rtol, counts)
        print(f"{family}: {counts['silent']} silent of {counts['times']} times ({counts['bad']} wrong, "
              f"{counts['converged']} converged)")


if __name__ == "__main__":
    main()
