"""Can the answers of ``vamo.invert`` be trusted?

    python benchmarks/trust.py [--quick]

Runs ``vamo.invert`` (method "auto") on transform pairs with known inverses,
at rtol = 1e-8 and 1e-12, on 100 times spread linearly over [0.5, 15] and 100
log-spaced over [0.01, 100], leaving out times within 2 % of a jump of f.
The tolerance of a time is max(rtol |f|, atol) with atol = rtol: relative
where |f| >= 1, absolute below (no method reaches 1e-12 relative on
e^(-100) = 4e-44, and many of these f pass through zero).  Prints, per pair
and overall:

1. silent failures: times whose true error exceeds 10x their tolerance but
   whose estimate says converged, or that went without a warning (must be 0);
2. honest estimates: among converged times, the share whose estimate is at
   least a tenth of the true error (must be >= 95 %);
3. useful: on smooth, non-oscillating pairs, the share of times that
   converge at rtol = 1e-8 (must be >= 98 %);
4. cheap: calls of Fs per invert (at most 4 on smooth pairs) and the time
   of invert relative to one default Talbot call on the same times.

The pairs: sixteen classic test pairs of the kind Davies & Martin (1979)
collected (rational, algebraic, logarithmic, essential singularities,
Bessel, oscillating and discontinuous f), and a few from the field: Theis's
well function, a heat step, a damped oscillator, a step through a lag with
dead time, growing exponentials (with the abscissa of convergence given as
``sigma``), and t cos t.  The exact inverses come from scipy.special.
"""

from __future__ import annotations

import argparse
import time
import warnings

import numpy as np
from scipy import special

import vamo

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

RANGES = {"[0.5, 15]": np.linspace(0.5, 15.0, 100), "[0.01, 100]": np.geomspace(0.01, 100.0, 100)}


def times_for(p, t):
    keep = np.ones(t.size, bool)
    for j in p["jumps"]:
        keep &= np.abs(t - j) > 0.02 * j
    return t[keep]


def best_time(fn, repeat):
    best = np.inf
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def run(rtol, repeat):
    rows = []
    for p in PAIRS:
        for rname, trange in RANGES.items():
            t = times_for(p, trange)
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                f, err, info = vamo.invert(p["F"], t, rtol=rtol, atol=rtol, sigma=p["sigma"], full_output=True)
            warned = any(issubclass(w.category, vamo.InversionWarning) for w in caught)
            with np.errstate(all="ignore"):
                exact = p["f"](t)
                true = np.abs(f - exact)
                true[~np.isfinite(true)] = np.inf
            tol = np.maximum(rtol * np.abs(exact), rtol)
            flagged = ~info.converged
            bad = true > 10 * tol
            silent = int(np.count_nonzero(bad & ~(flagged & warned)))
            claims = info.converged
            honest = int(np.count_nonzero(claims & (err >= true / 10)))
            t_inv = best_time(lambda: vamo.invert(p["F"], t, rtol=rtol, atol=rtol, sigma=p["sigma"]), repeat) \
                if not flagged.any() else None
            if t_inv is None:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", vamo.InversionWarning)
                    t_inv = best_time(lambda: vamo.invert(p["F"], t, rtol=rtol, atol=rtol, sigma=p["sigma"]), repeat)
            t_cls = best_time(lambda: vamo.Talbot()(p["F"], t), repeat)
            rows.append(dict(pair=p["label"], kind=p["kind"], range=rname, n=t.size, bad=int(bad.sum()),
                             flagged=int(flagged.sum()), silent=silent, claims=int(claims.sum()), honest=honest,
                             converged=int(claims.sum()), calls=info.fs_calls, cost=t_inv / t_cls,
                             methods=sorted(set(info.method.tolist()))))
    return rows


def summary(rtol, rows):
    silent = sum(r["silent"] for r in rows)
    bad = sum(r["bad"] for r in rows)
    claims = sum(r["claims"] for r in rows)
    honest = sum(r["honest"] for r in rows)
    smooth = [r for r in rows if r["kind"] == "smooth"]
    useful = sum(r["converged"] for r in smooth) / sum(r["n"] for r in smooth)
    calls_smooth = max(r["calls"] for r in smooth)
    calls_all = np.mean([r["calls"] for r in rows])
    cost_smooth = np.median([r["cost"] for r in smooth])
    cost_all = np.median([r["cost"] for r in rows])
    print(f"\nrtol = {rtol:g}:")
    print(f"1. no silent failure: {silent} of the {bad} times with true error > 10x tolerance went unflagged "
          f"({'pass' if silent == 0 else 'FAIL'})")
    print(f"2. honest estimates: {100 * honest / claims:.1f} % of {claims} converged times have err >= true/10 "
          f"({'pass' if honest >= 0.95 * claims else 'FAIL'})")
    print(f"3. useful: {100 * useful:.1f} % of times on smooth, non-oscillating pairs converge"
          + (f" ({'pass' if useful >= 0.98 else 'FAIL'})" if rtol == 1e-8 else " (judged at rtol = 1e-8)"))
    print(f"4. cheap: Fs calls per invert at most {calls_smooth} on smooth pairs "
          f"({'pass' if calls_smooth <= 4 else 'FAIL'}), {calls_all:.1f} on average over all pairs; "
          f"time relative to one Talbot() call: median {cost_smooth:.1f} on smooth pairs, {cost_all:.1f} over all")


def table(results):
    """One row per pair and range; per rtol: converged, silent failures
    (of the times wrong by > 10x tol), honest share, Fs calls, time ratio."""
    rtols = list(results)
    head = " | ".join(f"conv. / silent (of bad) / honest / calls / time, rtol {r:g}" for r in rtols)
    print(f"| pair | kind | t | {head} |")
    print("|---|---|---|" + "---|" * len(rtols))
    for i, r0 in enumerate(results[rtols[0]]):
        cells = []
        for rtol in rtols:
            r = results[rtol][i]
            honest = f"{100 * r['honest'] / r['claims']:.0f} %" if r["claims"] else "—"
            silent = f"**{r['silent']}** ({r['bad']})" if r["silent"] else f"0 ({r['bad']})"
            cells.append(f"{r['converged']}/{r['n']} / {silent} / {honest} / {r['calls']} / {r['cost']:.1f}")
        print(f"| {r0['pair']} | {r0['kind']} | {r0['range']} | " + " | ".join(cells) + " |")


def main():
    np.seterr(all="ignore")  # e^(-s) overflows far left on Talbot's contour; that is the point
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--quick", action="store_true", help="one timing repeat instead of five")
    args = ap.parse_args()
    results = {rtol: run(rtol, 1 if args.quick else 5) for rtol in (1e-8, 1e-12)}
    table(results)
    for rtol, rows in results.items():
        summary(rtol, rows)


if __name__ == "__main__":
    main()
