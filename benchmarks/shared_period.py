"""A De Hoog half-period shared by the times of a decade, studied with the classes.

    python benchmarks/shared_period.py [--factor C] [--orders M1 M2]

The study behind the first round of ``vamo.invert`` in "auto" (see the
Methods page): for the smooth pairs of the trust sets (those with sigma = 0)
and the decades (t_hi / 10, t_hi] from 0.01 to 100, each of 11 times per
decade is inverted by ``DeHoog(M, T_FACTOR=T / t)`` with one half-period
T = C t_hi for the whole decade, at orders M1 < M2, and at M2 with
T = 1.25 C t_hi (which moves the aliases).  The estimate is the larger of
the two differences.  Printed: the share of times whose estimate meets rtol
1e-8 (atol 1e-8), the silent failures among them (true error above ten
times the tolerance), the share converged by the time's place in its decade,
and the pairs that miss most.
"""

import argparse
import os
import sys
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pairs_oos  # noqa: E402
import pairs_tuning  # noqa: E402

import vamo  # noqa: E402

RTOL = 1e-8


def study(factor, m1, m2):
    total = converged = 0
    silent = []
    by_place = {}  # t_hi / t (rounded) -> [times, converged]
    missed = {}
    for pairs in (pairs_tuning.PAIRS, pairs_oos.PAIRS):
        for p in pairs:
            if p["kind"] != "smooth" or p["sigma"] != 0.0:
                continue
            for g in (-2, -1, 0, 1):
                t_hi = 10.0 ** (g + 1)
                times = np.geomspace(t_hi / 10, t_hi, 12)[:-1]
                exact = np.asarray(p["f"](times), float)
                T = factor * t_hi
                for t, ex in zip(times, exact):
                    low = vamo.DeHoog(M=m1, T_FACTOR=T / t)(p["F"], t)
                    high = vamo.DeHoog(M=m2, T_FACTOR=T / t)(p["F"], t)
                    moved = vamo.DeHoog(M=m2, T_FACTOR=1.25 * T / t)(p["F"], t)
                    estimate = max(abs(high - low), abs(high - moved))
                    tol = max(RTOL * abs(ex), RTOL)
                    ok = estimate <= tol
                    total += 1
                    converged += ok
                    place = by_place.setdefault(round(t_hi / t, 1), [0, 0])
                    place[0] += 1
                    place[1] += ok
                    if not ok:
                        missed[p["label"]] = missed.get(p["label"], 0) + 1
                    elif abs(high - ex) > 10 * tol:
                        silent.append((p["label"], t, ex, high, estimate))
    print(f"T = {factor:g} t_hi, M = {m1}, {m2}: {total} times, converged {converged} "
          f"({100 * converged / total:.1f} %), silent {len(silent)}")
    for row in silent[:15]:
        print("  silent:", row)
    print("converged by t_hi / t:", ", ".join(f"{k:g}: {v[1] / v[0]:.2f}" for k, v in sorted(by_place.items())))
    print("missed most:", sorted(missed.items(), key=lambda kv: -kv[1])[:10])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--factor", type=float, default=1.25, help="T / t_hi (default 1.25)")
    parser.add_argument("--orders", type=int, nargs=2, default=(32, 40), metavar=("M1", "M2"),
                        help="the two orders (default 32 40, those of rtol 1e-8)")
    args = parser.parse_args()
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        study(args.factor, *args.orders)


if __name__ == "__main__":
    main()
