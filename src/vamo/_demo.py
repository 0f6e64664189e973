"""Invert a few Laplace transforms whose inverses are known, and print each
result beside the exact value."""

from __future__ import annotations

import math
import time
from collections.abc import Callable
from typing import Any

import numpy as np

import vamo

# numpy.typing.NDArray[np.float64] spelt out: from NumPy 2.5 on Python 3.12+,
# NDArray is a `type` statement alias, and stubtest takes an alias of it for
# something that is not a type.
Times = np.ndarray[tuple[Any, ...], np.dtype[np.float64]]
# (label, F(s) vectorised over a NumPy array, exact f(t))
Pair = tuple[str, Callable[[Any], Any], Callable[[Times], Times]]

REAL_PAIRS: list[Pair] = [
    ("1/(s+1)        -> exp(-t)", lambda s: 1.0 / (s + 1.0), lambda t: np.exp(-t)),
    ("1/s^2          -> t", lambda s: 1.0 / s**2, lambda t: t),
    ("1/sqrt(s)      -> 1/sqrt(pi t)", lambda s: 1.0 / np.sqrt(s), lambda t: 1.0 / np.sqrt(math.pi * t)),
]

# Talbot and De Hoog take complex s and cope with oscillating f.
COMPLEX_PAIRS: list[Pair] = REAL_PAIRS + [
    ("1/(s^2+1)      -> sin(t)", lambda s: 1.0 / (s**2 + 1.0), lambda t: np.sin(t)),
    ("s/(s^2+4)      -> cos(2t)", lambda s: s / (s**2 + 4.0), lambda t: np.cos(2.0 * t)),
]

METHODS: list[tuple[str, vamo.Stehfest | vamo.Talbot | vamo.DeHoog, list[Pair]]] = [
    ("Stehfest (N=18)", vamo.Stehfest(), REAL_PAIRS),
    ("fixed Talbot (N=50)", vamo.Talbot(), COMPLEX_PAIRS),
    ("De Hoog (M=40)", vamo.DeHoog(), COMPLEX_PAIRS),
]

TIMES = np.array([0.1, 0.5, 1.0, 2.0, 5.0])


def main() -> None:
    for name, inverter, pairs in METHODS:
        print()
        print(f"== {name} ==")
        for label, F, exact in pairs:
            start = time.perf_counter()
            got = inverter(F, TIMES)
            elapsed = time.perf_counter() - start
            want = exact(TIMES)
            print(f"  F = {label}   ({TIMES.size} times in one call of F, {elapsed * 1e6:.0f} us)")
            print(f"    {'t':>6} {'vamo':>22} {'exact':>22} {'rel. error':>11}")
            for t, g, w in zip(TIMES, got, want):
                print(f"    {t:6.2f} {g:22.15g} {w:22.15g} {abs(g - w) / abs(w):11.2e}")


if __name__ == "__main__":
    main()
