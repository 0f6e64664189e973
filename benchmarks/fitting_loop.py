"""What vamo.invert costs inside a fitting loop, against one Talbot() call.

    python benchmarks/fitting_loop.py

A least-squares fit of a pumping test inverts a new transform at every
iterate: Theis's drawdown Q / (2 pi T p) K0(r sqrt(S p / T)) at 50 times
from one minute to two days, with the transmissivity T changed a little at
each call.  Timed in one process, round after round (medians), per call:

  Talbot()       one default Talbot() call: the baseline
  first          vamo.invert on a new F (new parameters): the probe samples F
                 and runs its rational fits for each decade of t
  repeated       vamo.invert on the same F again: the fits' verdicts are kept
                 by the values of F they were read from, so they do not run
  fixed class    the class call that a first vamo.invert reports
                 (full_output=True), on a new F: what a loop can reuse

The ratios to the baseline are the result; the absolute times depend on the
machine and its load.
"""

import itertools
import os
import statistics
import sys
import time
import warnings

import numpy as np
from scipy import special

import vamo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from speed import calibrate, machine  # noqa: E402

Q, S, r = 0.02, 2e-4, 50.0
t = np.geomspace(60.0, 2 * 86400.0, 50)


def theis(T):
    def F(p):
        return Q / (2 * np.pi * T * p) * special.kv(0, r * np.sqrt(S * p / T))
    return F


def main(repeats=7, min_seconds=0.1):
    F0 = theis(5e-3)
    f, err, info = vamo.invert(F0, t, full_output=True)
    (method,), (order,) = set(info.method.tolist()), set(info.order.tolist())
    fixed = {"talbot": vamo.Talbot(N=int(order)), "dehoog": vamo.DeHoog(M=int(order))}[method]
    steps = itertools.count(1)

    def new_F():
        # a new transform at every call, as at the iterates of a fit
        return theis(5e-3 * (1 + 1e-7 * next(steps)))

    contenders = {
        "Talbot()": lambda: vamo.Talbot()(F0, t),
        "first": lambda: vamo.invert(new_F(), t),
        "repeated": lambda: vamo.invert(F0, t),
        "fixed class": lambda: fixed(new_F(), t),
    }
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vamo.InversionWarning)
        numbers = {k: calibrate(fn, min_seconds) for k, fn in contenders.items()}
        samples = {k: [] for k in contenders}
        for _ in range(repeats):
            for k, fn in contenders.items():
                start = time.perf_counter()
                for _ in range(numbers[k]):
                    fn()
                samples[k].append((time.perf_counter() - start) / numbers[k])
    med = {k: statistics.median(v) for k, v in samples.items()}
    print(f"Machine: {machine()}")
    print(f"Theis, {t.size} times from 60 s to 2 days; invert picked {method} at order {order}"
          f" ({np.count_nonzero(info.converged)} of {t.size} converged)")
    print(f"  {'':<12} {'ms per call':>12} {'ratio':>7}")
    for k, v in med.items():
        print(f"  {k:<12} {v * 1e3:>12.2f} {v / med['Talbot()']:>7.2f}")


if __name__ == "__main__":
    main()
