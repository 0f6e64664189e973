"""A parameter sweep in one call of ``vamo.invert`` against a loop of classes.

    python benchmarks/sweep.py [--quick] [--repeats 5]

The transform is Theis's drawdown at 1000 values of the diffusivity ratio a,
F(s) = K0(sqrt(a s)) / s (``scipy.special.kv`` takes complex arguments), at
50 times log-spaced in [0.1, 100].  Contenders:

- ``invert``: one call of ``vamo.invert`` whose ``Fs`` returns the 1000
  transforms as outputs, shape (abscissae, 1000), with an estimate and a
  choice of method per time and parameter (default rtol; atol 1e-12, since
  W(u) falls to 1e-60 at the largest a and smallest t).
- ``Talbot loop``: 1000 calls of a default ``vamo.Talbot()``, one per value
  of a, each on the 50 times, no estimate.
- ``invert loop``: 1000 calls of ``vamo.invert``, one per value of a (the
  same results as the one call, bit for bit).

Times are medians of interleaved repeats in one process (each contender
once per round, round after round).  Target: ``invert`` <= 3x the loop.
Also printed: how many calls of ``Fs`` each makes, the values of F they ask
for (kv of a complex argument costs some hundreds of ns each), the time
spent in ``Fs`` within the one call, and how many rational fits its probe
ran (one probe per value of a and decade of t, as alone).  Where a time is
pending for some value of a, ``Fs`` computes all 1000 values there: the
later rounds cost every output what the most demanding ones need.
"""

import argparse
import statistics
import time
import warnings

import numpy as np
from scipy import special

import vamo
from vamo import _engine

A = np.geomspace(0.01, 100.0, 1000)
T = np.geomspace(0.1, 100.0, 50)


def swept(s, a=A):
    """All values of a at once: shape s.shape + a.shape."""
    s = s[:, np.newaxis]
    return special.kv(0, np.sqrt(s * a)) / s


def single(a):
    return lambda s: special.kv(0, np.sqrt(s * a)) / s


class Counting:
    def __init__(self, F):
        self.F, self.calls, self.abscissae = F, 0, 0

    def __call__(self, s):
        self.calls += 1
        self.abscissae += s.size
        return self.F(s)


def run_invert(Fs=swept):
    with warnings.catch_warnings():
        # the probe flags a few values of a, as it does for each alone
        warnings.simplefilter("ignore", vamo.InversionWarning)
        return vamo.invert(Fs, T, atol=1e-12)


def run_loop(transforms):
    inverter = vamo.Talbot()
    return [inverter(F, T) for F in transforms]


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--quick", action="store_true", help="3 repeats instead of 7")
    ap.add_argument("--repeats", type=int)
    args = ap.parse_args(argv)
    repeats = args.repeats or (3 if args.quick else 7)
    transforms = [single(a) for a in A]

    # correctness first: the sweep is right, and each column is that a alone
    f, err = run_invert()
    exact = special.exp1(A / (4 * T[:, np.newaxis])) / 2
    loop = np.column_stack(run_loop(transforms))
    print(f"largest |f - exact|: invert {np.abs(f - exact).max():.2e}, Talbot loop {np.abs(loop - exact).max():.2e}")
    for k in (0, 499, 999):
        g, e = run_invert(transforms[k])
        assert np.array_equal(f[:, k], g) and np.array_equal(err[:, k], e), k

    counted = Counting(swept)
    spent = []

    def timed(s):
        start = time.perf_counter()
        values = counted(s)
        spent.append(time.perf_counter() - start)
        return values

    fits = _engine.probe_fits()
    start = time.perf_counter()
    run_invert(timed)
    total = time.perf_counter() - start
    fits = _engine.probe_fits() - fits
    print(f"one call of invert: {total * 1e3:.0f} ms, of which Fs {sum(spent) * 1e3:.0f} ms; {fits} probe fits")
    looped = [Counting(F) for F in transforms]
    run_loop(looped)
    print(f"calls of Fs: invert {counted.calls} ({counted.abscissae * A.size:,} values of F), "
          f"Talbot loop {sum(c.calls for c in looped)} ({sum(c.abscissae for c in looped):,} values of F)")

    contenders = {"invert": run_invert, "Talbot loop": lambda: run_loop(transforms),
                  "invert loop": lambda: [run_invert(F) for F in transforms]}
    samples = {k: [] for k in contenders}
    for _ in range(repeats):
        for name, fn in contenders.items():
            start = time.perf_counter()
            fn()
            samples[name].append(time.perf_counter() - start)
    median = {k: statistics.median(v) for k, v in samples.items()}
    ratio = median["invert"] / median["Talbot loop"]
    for name, seconds in median.items():
        print(f"{name:12} {seconds * 1e3:8.1f} ms")
    print(f"invert / Talbot loop: {ratio:.2f} (target <= 3); invert / invert loop: "
          f"{median['invert'] / median['invert loop']:.2f}")
    return ratio


if __name__ == "__main__":
    main()
