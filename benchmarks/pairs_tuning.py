"""The tuning pairs of ``benchmarks/trust.py``: the transform pairs that the
schedule and the probe of ``vamo.invert`` were developed on.

Sixteen classic test pairs of the kind Davies & Martin (1979) collected
(rational, algebraic, logarithmic, essential singularities, Bessel,
oscillating and discontinuous f), and a few from the field: Theis's well
function, a heat step, a damped oscillator, a step through a lag with dead
time, growing exponentials (with the abscissa of convergence given as
``sigma``), and t cos t.  The exact inverses come from scipy.special.
Kept apart from ``pairs_oos.py``, which holds pairs the code was not tuned on.
"""

from __future__ import annotations

import numpy as np
from scipy import special

EULER = 0.5772156649015329


def pair(label, F, f, kind="smooth", jumps=(), sigma=0.0):
    return dict(label=label, F=F, f=f, kind=kind, jumps=jumps, sigma=sigma)


PAIRS = [
    # sixteen classic pairs
    pair("1/(s+1)²", lambda s: 1 / (s + 1) ** 2, lambda t: t * np.exp(-t)),
    pair("1/(s²+1)", lambda s: 1 / (s * s + 1), np.sin, "oscillating"),
    pair("1/√s", lambda s: 1 / np.sqrt(s), lambda t: 1 / np.sqrt(np.pi * t)),
    pair("1/(s²+1)²", lambda s: 1 / (s * s + 1) ** 2, lambda t: (np.sin(t) - t * np.cos(t)) / 2, "oscillating"),
    pair("1/(s(s+1))", lambda s: 1 / (s * (s + 1)), lambda t: -np.expm1(-t)),
    pair("1/((s+.5)(s+.2))", lambda s: 1 / ((s + 0.5) * (s + 0.2)),
         lambda t: (np.exp(-0.2 * t) - np.exp(-0.5 * t)) / 0.3),
    pair("−(γ+ln s)/s", lambda s: -(EULER + np.log(s)) / s, np.log),
    pair("s/(s²+1)²", lambda s: s / (s * s + 1) ** 2, lambda t: t * np.sin(t) / 2, "oscillating"),
    pair("e^(−4√s)", lambda s: np.exp(-4 * np.sqrt(s)),
         lambda t: 2 * np.exp(-4 / t) / np.sqrt(np.pi * t**3)),
    pair("e^(−s)/s", lambda s: np.exp(-s) / s, lambda t: (t > 1).astype(float), "jump", jumps=(1.0,)),
    pair("ln(1+1/s)", lambda s: np.log1p(1 / s), lambda t: -np.expm1(-t) / t),
    pair("1/(s√(s+1))", lambda s: 1 / (s * np.sqrt(s + 1)), lambda t: special.erf(np.sqrt(t))),
    pair("arctan(1/s)", lambda s: np.arctan(1 / s), lambda t: np.sin(t) / t, "oscillating"),
    pair("e^(−4√s)/s", lambda s: np.exp(-4 * np.sqrt(s)) / s, lambda t: special.erfc(2 / np.sqrt(t))),
    pair("1/√(s²+1)", lambda s: 1 / np.sqrt(s * s + 1), lambda t: special.j0(t), "oscillating"),
    pair("e^(−1/s)/√s", lambda s: np.exp(-1 / s) / np.sqrt(s),
         lambda t: np.cos(2 * np.sqrt(t)) / np.sqrt(np.pi * t), "oscillating"),
    # from the field
    pair("Theis 2K₀(√s)/s", lambda s: 2 * special.kv(0, np.sqrt(s)) / s, lambda t: special.exp1(1 / (4 * t))),
    pair("heat step e^(−√s)/s", lambda s: np.exp(-np.sqrt(s)) / s, lambda t: special.erfc(0.5 / np.sqrt(t))),
    pair("damped osc. 1/((s+.2)²+4)", lambda s: 1 / ((s + 0.2) ** 2 + 4),
         lambda t: np.exp(-0.2 * t) * np.sin(2 * t) / 2, "oscillating"),
    pair("lag + dead time e^(−1.5s)/(s(s+1))", lambda s: np.exp(-1.5 * s) / (s * (s + 1)),
         lambda t: np.where(t > 1.5, -np.expm1(-(t - 1.5)), 0.0), "jump", jumps=(1.5,)),
    pair("growing 1/(s−0.5), σ=0.5", lambda s: 1 / (s - 0.5), lambda t: np.exp(0.5 * t), sigma=0.5),
    pair("growing 1/(s(s−0.5)), σ=0.5", lambda s: 1 / (s * (s - 0.5)), lambda t: 2 * np.expm1(0.5 * t), sigma=0.5),
    pair("t cos t", lambda s: (s * s - 1) / (s * s + 1) ** 2, lambda t: t * np.cos(t), "oscillating"),
]
