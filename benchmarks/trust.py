"""Can the answers of ``vamo.invert`` be trusted?

    python benchmarks/trust.py [--quick] [--set oos] [--mode auto talbot]
                               [--rtol 1e-8] [--json out.json] [--pairs]
                               [--stacked]

Runs ``vamo.invert`` on transform pairs with known inverses, in every mode
("auto", "talbot", "dehoog", "stehfest"), at rtol = 1e-6, 1e-8, 1e-10 and
1e-12 with atol = rtol, on two sets of pairs: the tuning set
(``pairs_tuning.py``, the pairs the schedule and the probe were developed
on) and the out-of-sample set (``pairs_oos.py``, chosen apart from them).
Times: 100 spread linearly over [0.5, 15], 100 log-spaced over [0.01, 100]
and 100 log-spaced over [1, 1000] (where oscillations and fast ripples go
beyond what low orders resolve), and 18 just above the powers of ten from
0.01 to 1000 (the lowest times of the probe's decades), leaving out times
within 2 % of a jump of f.  The tolerance of a time is max(rtol |f|, atol): relative where
|f| >= 1, absolute below (no method reaches 1e-12 relative on
e^(-100) = 4e-44, and many of these f pass through zero).

Per set, mode and rtol it prints:

1. silent failures: times whose true error exceeds 10x their tolerance but
   whose estimate says converged, or that went without a warning (must be 0);
2. honest estimates: among converged times, the share whose estimate is at
   least a tenth of the true error (must be >= 95 %);
3. useful: on smooth, non-oscillating pairs, the share of times that
   converge ("auto" at rtol = 1e-8 must reach 98 %);
4. cost: the time of ``invert`` on 100 times relative to one default
   ``Talbot()`` call on the same times (median over the smooth pairs, on
   [0.5, 15]), and the abscissae handed to ``Fs`` per time (the total size
   of the arrays it was called with, over the number of times): the median
   and the largest over smooth pairs, and the mean over all pairs.

Stehfest runs only on pairs whose F is real on the real axis (all of them
here: an F with complex constants has its real part taken, as ``invert``
does).  ``--json`` writes the figures, per-pair counts and every silent
failure (pair, t, f, exact, err) to a file.

``--stacked`` inverts, at each grid, all pairs of a set that share a
``sigma`` as the outputs of one F (F returns an array of them per abscissa),
and counts each output's times as the pair's own, on the pair's times (a
time near one pair's jump is inverted for all and counted for the others).
An output counts as warned where the one warning of the call names it: where
some of its times did not converge.  The abscissae per time are those of the
stacked call, shared by its outputs; there is no timing.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time
import warnings

import numpy as np

import vamo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pairs_oos  # noqa: E402
import pairs_tuning  # noqa: E402

SETS = {"tuning": pairs_tuning.PAIRS, "oos": pairs_oos.PAIRS}
MODES = ("auto", "talbot", "dehoog", "stehfest")
RTOLS = (1e-6, 1e-8, 1e-10, 1e-12)


def make_grids(n):
    return {
        "[0.5, 15]": np.linspace(0.5, 15.0, n),
        "[0.01, 100]": np.geomspace(0.01, 100.0, n),
        "[1, 1000]": np.geomspace(1.0, 1000.0, n),
        # just above a power of ten: the lowest times of a decade, whose
        # probe line lies closest to the imaginary axis
        "decade starts": np.outer(10.0 ** np.arange(-2, 4), [1.0001, 1.01, 1.05]).ravel(),
    }


GRIDS = make_grids(100)
TIMING_TIMES = np.linspace(0.5, 15.0, 100)  # the cost is measured on these 100 times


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


class Counting:
    """Fs, counting the abscissae it is handed."""

    def __init__(self, F):
        self.F = F
        self.abscissae = 0

    def __call__(self, s):
        self.abscissae += np.size(s)
        return self.F(s)


_exact_cache = {}


def exact_of(set_name, i, p, grid, t):
    key = (set_name, i, grid)
    if key not in _exact_cache:
        with np.errstate(all="ignore"):
            _exact_cache[key] = np.asarray(p["f"](t), float)
    return _exact_cache[key]


def run_pair(set_name, i, p, mode, rtol, failures):
    """All grids of one pair in one mode at one rtol: per-grid counts."""
    rows = []
    for grid, trange in GRIDS.items():
        t = times_for(p, trange)
        Fs = Counting(p["F"])
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            with np.errstate(all="ignore"):
                f, err, info = vamo.invert(Fs, t, mode, rtol=rtol, atol=rtol, sigma=p["sigma"], full_output=True)
        warned = any(issubclass(w.category, vamo.InversionWarning) for w in caught)
        exact = exact_of(set_name, i, p, grid, t)
        with np.errstate(all="ignore"):
            true = np.abs(f - exact)
            true[~np.isfinite(true)] = np.inf
        tol = np.maximum(rtol * np.abs(exact), rtol)
        conv = info.converged
        bad = true > 10 * tol
        silent = bad & (conv | (not warned))
        honest = conv & (err >= true / 10)
        for k in np.flatnonzero(silent):
            failures.append(dict(set=set_name, mode=mode, rtol=rtol, pair=p["label"], kind=p["kind"], grid=grid,
                                 t=float(t[k]), f=float(f[k]), exact=float(exact[k]), err=float(err[k]),
                                 true=float(true[k]), converged=bool(conv[k]), warned=warned,
                                 method=str(info.method[k]), order=int(info.order[k])))
        rows.append(dict(set=set_name, mode=mode, rtol=rtol, pair=p["label"], kind=p["kind"], grid=grid,
                         n=int(t.size), bad=int(bad.sum()), silent=int(silent.sum()), converged=int(conv.sum()),
                         honest=int(honest.sum()), abscissae=int(Fs.abscissae), fs_calls=int(info.fs_calls)))
    return rows


def run_stacked(set_name, pairs, mode, rtol, failures):
    """All grids of the pairs (index, pair) in one mode at one rtol, each grid
    in one call of invert per sigma with the pairs as outputs: per-pair and
    grid counts, as run_pair's."""
    rows = []
    by_sigma = {}
    for i, p in pairs:
        by_sigma.setdefault(p["sigma"], []).append((i, p))
    for sigma, group in by_sigma.items():
        def Fs(s, group=group):
            return np.stack([np.broadcast_to(np.asarray(p["F"](s)), s.shape) for _, p in group], axis=-1)

        for grid, t in GRIDS.items():
            counted = Counting(Fs)
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                with np.errstate(all="ignore"):
                    f, err, info = vamo.invert(counted, t, mode, rtol=rtol, atol=rtol, sigma=sigma, full_output=True)
            warnings_issued = sum(issubclass(w.category, vamo.InversionWarning) for w in caught)
            assert warnings_issued == int((~info.converged).any()), "one warning per call, when some time missed"
            for k, (i, p) in enumerate(group):
                keep = np.isin(t, times_for(p, t))
                tk, fk, ek, conv = t[keep], f[keep, k], err[keep, k], info.converged[keep, k]
                warned = bool((~info.converged[:, k]).any())
                exact = exact_of(set_name, i, p, grid, tk)
                with np.errstate(all="ignore"):
                    true = np.abs(fk - exact)
                    true[~np.isfinite(true)] = np.inf
                tol = np.maximum(rtol * np.abs(exact), rtol)
                bad = true > 10 * tol
                silent = bad & (conv | (not warned))
                honest = conv & (ek >= true / 10)
                for j in np.flatnonzero(silent):
                    failures.append(dict(set=set_name, mode=mode, rtol=rtol, pair=p["label"], kind=p["kind"],
                                         grid=grid, t=float(tk[j]), f=float(fk[j]), exact=float(exact[j]),
                                         err=float(ek[j]), true=float(true[j]), converged=bool(conv[j]),
                                         warned=warned, method=str(info.method[keep, k][j]),
                                         order=int(info.order[keep, k][j]), stacked=True))
                rows.append(dict(set=set_name, mode=mode, rtol=rtol, pair=p["label"], kind=p["kind"], grid=grid,
                                 n=int(tk.size), bad=int(bad.sum()), silent=int(silent.sum()),
                                 converged=int(conv.sum()), honest=int(honest.sum()),
                                 abscissae=int(counted.abscissae * tk.size / t.size), fs_calls=int(info.fs_calls)))
    return rows


_talbot_time = {}


def time_ratio(set_name, i, p, mode, rtol, repeat):
    t = times_for(p, TIMING_TIMES)
    key = (set_name, i)
    with np.errstate(all="ignore"):
        if key not in _talbot_time:
            _talbot_time[key] = best_time(lambda: vamo.Talbot()(p["F"], t), repeat)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", vamo.InversionWarning)
            t_inv = best_time(lambda: vamo.invert(p["F"], t, mode, rtol=rtol, atol=rtol, sigma=p["sigma"]), repeat)
    return t_inv / _talbot_time[key]


def figures(rows, ratios):
    """The four figures of one set, mode and rtol."""
    n = sum(r["n"] for r in rows)
    smooth = [r for r in rows if r["kind"] == "smooth"]
    conv = sum(r["converged"] for r in rows)
    per_time = lambda rs: [r["abscissae"] / r["n"] for r in rs]  # noqa: E731
    return dict(
        times=n, bad=sum(r["bad"] for r in rows), silent=sum(r["silent"] for r in rows), converged=conv,
        silent_by_grid={g: sum(r["silent"] for r in rows if r["grid"] == g) for g in GRIDS},
        honest=(sum(r["honest"] for r in rows) / conv) if conv else float("nan"),
        useful=(sum(r["converged"] for r in smooth) / sum(r["n"] for r in smooth)) if smooth else float("nan"),
        time_ratio=float(np.median(ratios)) if ratios else float("nan"),
        abscissae_smooth_median=float(np.median(per_time(smooth))) if smooth else float("nan"),
        abscissae_smooth_max=float(np.max(per_time(smooth))) if smooth else float("nan"),
        abscissae_mean=float(np.mean(per_time(rows))),
    )


def print_summary(summaries):
    print("| set | mode | rtol | silent (of bad) | silent on " + " / ".join(GRIDS) + " | honest | useful (smooth) "
          "| time / Talbot() | abscissae per time: smooth median / max, all mean |")
    print("|---|---|---|---|---|---|---|---|---|")
    for (set_name, mode, rtol), s in summaries.items():
        silent = f"**{s['silent']}** ({s['bad']})" if s["silent"] else f"0 ({s['bad']})"
        honest = f"{100 * s['honest']:.1f} %" + ("" if s["honest"] >= 0.95 else " FAIL") \
            if s["converged"] else "—"
        useful = f"{100 * s['useful']:.1f} %"
        if mode == "auto" and rtol == 1e-8:
            useful += "" if s["useful"] >= 0.98 else " FAIL"
        by_grid = " / ".join(str(v) for v in s["silent_by_grid"].values())
        print(f"| {set_name} | {mode} | {rtol:g} | {silent} | {by_grid} | {honest} | {useful} | {s['time_ratio']:.1f} "
              f"| {s['abscissae_smooth_median']:.0f} / {s['abscissae_smooth_max']:.0f}, {s['abscissae_mean']:.0f} |")


def print_worst_pairs(rows, top):
    """Pairs by number of silent failures, with their counts per mode and rtol."""
    by_pair = {}
    for r in rows:
        if r["silent"]:
            d = by_pair.setdefault((r["set"], r["pair"], r["kind"]), {})
            key = (r["mode"], r["rtol"])
            d[key] = d.get(key, 0) + r["silent"]
    if not by_pair:
        return
    order = sorted(by_pair.items(), key=lambda kv: -sum(kv[1].values()))
    print(f"\nPairs with silent failures ({len(order)}; top {min(top, len(order))}), silent times per mode/rtol:")
    for (set_name, label, kind), d in order[:top]:
        cells = ", ".join(f"{m} {r:g}: {c}" for (m, r), c in sorted(d.items(), key=lambda kv: (MODES.index(kv[0][0]),
                                                                                               -kv[0][1])))
        print(f"  [{set_name}] {label} ({kind}): {sum(d.values())} — {cells}")


def print_worst_failures(failures, per_run):
    """The failures with the largest true error relative to the estimate."""
    if not failures:
        return
    print(f"\nWorst silent failures (by true error / max(err, tol)), {per_run} per set and mode:")
    groups = {}
    for x in failures:
        groups.setdefault((x["set"], x["mode"]), []).append(x)
    for (set_name, mode), xs in groups.items():
        xs.sort(key=lambda x: -x["true"] / max(x["err"], x["rtol"] * max(abs(x["exact"]), 1.0)))
        for x in xs[:per_run]:
            print(f"  [{set_name} {mode} {x['rtol']:g}] {x['pair']} t={x['t']:.4g}: "
                  f"f={x['f']:.6g} exact={x['exact']:.6g} "
                  f"err={x['err']:.2g} {'converged' if x['converged'] else 'not converged'}"
                  f"{'' if x['warned'] else ', no warning'} ({x['method']} {x['order']})")


def print_pairs(rows):
    print("\n| set | pair | kind | mode | rtol | t | conv./n | silent (of bad) | abscissae/time |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        silent = f"**{r['silent']}** ({r['bad']})" if r["silent"] else f"0 ({r['bad']})"
        print(f"| {r['set']} | {r['pair']} | {r['kind']} | {r['mode']} | {r['rtol']:g} | {r['grid']} | "
              f"{r['converged']}/{r['n']} | {silent} | {r['abscissae'] / r['n']:.0f} |")


def main(argv=None):
    np.seterr(all="ignore")  # e^(-s) overflows far left on Talbot's contour; that is the point
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--quick", action="store_true",
                    help="25 times per grid instead of 100 (timing still at 100), one timing repeat instead of three")
    ap.add_argument("--set", nargs="+", choices=list(SETS), default=list(SETS))
    ap.add_argument("--mode", nargs="+", choices=MODES, default=list(MODES))
    ap.add_argument("--rtol", nargs="+", type=float, default=list(RTOLS))
    ap.add_argument("--match", help="only pairs whose label contains this text")
    ap.add_argument("--no-timing", action="store_true", help="skip the time ratio")
    ap.add_argument("--pairs", action="store_true", help="also print the counts per pair, grid, mode and rtol")
    ap.add_argument("--top", type=int, default=15, help="how many of the worst pairs to list")
    ap.add_argument("--json", metavar="FILE", help="write figures, per-pair rows and silent failures as JSON")
    ap.add_argument("--stacked", action="store_true",
                    help="invert the pairs of a set (per sigma) as the outputs of one F at each grid; no timing")
    args = ap.parse_args(argv)
    if args.quick:
        GRIDS.update(make_grids(25))
    repeat = 1 if args.quick else 3

    summaries, rows, failures = {}, [], []
    started = time.perf_counter()
    for set_name in args.set:
        pairs = [(i, p) for i, p in enumerate(SETS[set_name]) if not args.match or args.match in p["label"]]
        for mode in args.mode:
            for rtol in args.rtol:
                these = []
                if args.stacked:
                    these += run_stacked(set_name, pairs, mode, rtol, failures)
                else:
                    for i, p in pairs:
                        these += run_pair(set_name, i, p, mode, rtol, failures)
                ratios = [] if args.no_timing or args.stacked else [time_ratio(set_name, i, p, mode, rtol, repeat)
                                                    for i, p in pairs if p["kind"] == "smooth"]
                summaries[(set_name, mode, rtol)] = figures(these, ratios)
                rows += these
    elapsed = time.perf_counter() - started

    print_summary(summaries)
    print_worst_pairs(rows, args.top)
    print_worst_failures(failures, 3)
    if args.pairs:
        print_pairs(rows)
    print(f"\n{len(rows)} inversions of {sum(r['n'] for r in rows)} times in {elapsed:.0f} s "
          f"(vamo from {os.path.dirname(vamo.__file__)})")
    if args.json:
        out = dict(
            grids={k: [float(v[0]), float(v[-1]), int(v.size)] for k, v in GRIDS.items()},
            summary=[dict(set=s, mode=m, rtol=r, **fig) for (s, m, r), fig in summaries.items()],
            pairs=rows, failures=failures,
        )
        with open(args.json, "w") as fh:
            json.dump(out, fh, indent=1)
    return summaries


if __name__ == "__main__":
    main()
