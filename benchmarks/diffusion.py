"""An expensive transform: a finite-difference diffusion problem solved at every s.

    python benchmarks/diffusion.py [--quick] [--repeats 3]

The model is the worked example of the documentation
(``docs/examples/vamo_diffusion.py``): heat flowing into a slab, 200
finite-difference nodes, F(s) the middle node's value from the Thomas
algorithm at every abscissa, vectorised over them; its exact answer is that
of the same discrete problem, from the eigen-decomposition of its matrix.

Contenders, interleaved in one process: one ``vamo.invert`` call (rtol 1e-8,
atol 1e-8 max |f|) and one default ``Talbot()`` call on the same 1000 times
over three decades.  Printed: their times and ratio (target: invert <= 0.05x
the Talbot call), the calls of ``Fs`` and abscissae each asks for, the
share of times converged, and the largest true error over the tolerance
among converged times (must be <= 1; a silent failure is > 10).
"""

import argparse
import os
import statistics
import sys
import time
import warnings

import numpy as np
from sweep import Counting  # Fs counted: calls and abscissae

import vamo

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "examples"))
from vamo_diffusion import NODES, exact, solve  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--quick", action="store_true", help="one repeat")
    ap.add_argument("--repeats", type=int, default=3)
    args = ap.parse_args()
    repeats = 1 if args.quick else max(1, args.repeats)

    t = np.geomspace(1e-3, 1.0, 1000)
    f_exact = exact(t)
    atol = 1e-8 * np.max(np.abs(f_exact))
    rtol = 1e-8

    spent = {"invert": [], "Talbot": []}
    counts = {}
    result = None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for r in range(repeats):
            order = ("invert", "Talbot") if r % 2 == 0 else ("Talbot", "invert")
            for name in order:
                F = Counting(solve)
                start = time.perf_counter()
                if name == "invert":
                    result = vamo.invert(F, t, rtol=rtol, atol=atol, full_output=True)
                else:
                    vamo.Talbot()(F, t)
                spent[name].append(time.perf_counter() - start)
                counts[name] = (F.calls, F.abscissae)

    f, err, info = result
    tol = np.maximum(rtol * np.abs(f_exact), atol)
    ratio = np.abs(f - f_exact) / tol
    conv = info.converged
    t_inv, t_tal = statistics.median(spent["invert"]), statistics.median(spent["Talbot"])
    print(f"Diffusion, {NODES} nodes, F solved at every s; 1000 times in [1e-3, 1]; rtol {rtol:g}, "
          f"atol {atol:.3g}; medians of {repeats} interleaved repeats")
    print(f"  {'':<8} {'seconds':>8} {'Fs calls':>9} {'abscissae':>10}")
    for name, sec in (("invert", t_inv), ("Talbot", t_tal)):
        calls, absc = counts[name]
        print(f"  {name:<8} {sec:>8.3f} {calls:>9} {absc:>10}")
    print(f"  invert / Talbot: {t_inv / t_tal:.2f} (target <= 0.05)")
    print(f"  converged: {conv.mean():.1%}; {info}")
    print(f"  largest true error / tolerance among converged times: {ratio[conv].max():.2g} "
          f"(silent failures: {int(np.sum(conv & (ratio > 10)))})")


if __name__ == "__main__":
    main()
