"""Long ringing records: step and impulse responses of lightly damped plants.

    python benchmarks/ringing.py [--count 20] [--times 60] [--seed 1] [--rtol 1e-8]
                                 [--mode auto talbot dehoog] [--json out.json]

Each plant is a random rational transfer function in partial fractions
(evaluated that way, so F itself is accurate to rounding): one to three
lightly damped pairs, damping ratio zeta from 0.001 to 0.05 (log-uniform)
at frequencies omega from 0.5 to 20 rad/s (log-uniform), and one or two real
poles from -0.2 to -5, with random complex residues (of size 1e-3 to 1 for
the pairs beside the first).  Its impulse response is G(s), its step
response G(s)/s; both are known exactly from the poles and residues.  Each
is inverted at ``--times`` times spread linearly up to where the fastest
pair has turned omega t = W, with W drawn log-uniform from 50 to 2000, at
rtol (default 1e-8) and atol = rtol max |f| over the times.

A time is:

- converged: where ``invert`` says so;
- dishonest: converged, and its true error exceeds its estimate ``err``;
- silent: converged (or without a warning) and its true error exceeds ten
  times its tolerance max(rtol |f|, atol), as benchmarks/trust.py counts.

Prints, per mode and response, the share of times converged and the counts
of dishonest and silent times (the target: >= 99 % converged, no silent
failure), and each silent failure.
"""

from __future__ import annotations

import argparse
import json
import warnings

import numpy as np

import vamo


def draw_plant(rng):
    """(poles, residues) of G: pairs listed once (above the real axis), reals apart."""
    pairs = int(rng.integers(1, 4))
    zeta = 10 ** rng.uniform(np.log10(0.001), np.log10(0.05), pairs)
    omega = 10 ** rng.uniform(np.log10(0.5), np.log10(20.0), pairs)
    p = -zeta * omega + 1j * omega * np.sqrt(1 - zeta**2)
    size = np.concatenate([[1.0], 10 ** rng.uniform(-3, 0, pairs - 1)])
    r = size * omega * np.exp(1j * rng.uniform(0, 2 * np.pi, pairs))
    reals = -(10 ** rng.uniform(np.log10(0.2), np.log10(5.0), int(rng.integers(1, 3))))
    c = rng.uniform(-1.0, 1.0, reals.size) * np.abs(reals)
    return p, r, reals, c


def impulse(plant):
    p, r, reals, c = plant

    def F(s):
        s = np.asarray(s)
        out = np.zeros(s.shape, dtype=np.result_type(s, complex))
        for pk, rk in zip(p, r):
            out = out + rk / (s - pk) + np.conj(rk) / (s - np.conj(pk))
        for pk, ck in zip(reals, c):
            out = out + ck / (s - pk)
        return out

    def f(t):
        t = np.asarray(t, dtype=float)
        out = np.zeros(t.shape)
        for pk, rk in zip(p, r):
            out += 2 * (rk * np.exp(pk * t)).real
        for pk, ck in zip(reals, c):
            out += ck * np.exp(pk * t)
        return out

    return F, f


def step(plant):
    """G(s)/s, itself a sum of poles: each r/(s - p) / s = (r/p) (1/(s - p) - 1/s),
    so the pairs' residues become r/p, the real poles' c/p, and a pole at 0
    gathers what is left."""
    p, r, reals, c = plant
    at_zero = -(2 * (r / p).real.sum() + (c / reals).sum())
    return impulse((p, r / p, np.append(reals, 0.0), np.append(c / reals, at_zero)))


def run(F, f, t, mode, rtol):
    exact = f(t)
    atol = rtol * np.max(np.abs(exact))
    with warnings.catch_warnings(record=True) as caught, np.errstate(all="ignore"):
        warnings.simplefilter("always")
        value, err, info = vamo.invert(F, t, method=mode, rtol=rtol, atol=atol, full_output=True)
    warned = any(issubclass(w.category, vamo.InversionWarning) for w in caught)
    true = np.abs(value - exact)
    tol = np.maximum(rtol * np.abs(exact), atol)
    conv = info.converged
    dishonest = conv & (true > err)
    silent = (true > 10 * tol) & (conv | (not warned))
    return conv, dishonest, silent, exact, value, err


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=20, help="plants (default 20)")
    parser.add_argument("--times", type=int, default=60, help="times per response (default 60)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--rtol", type=float, default=1e-8)
    parser.add_argument("--mode", nargs="+", default=["auto"], choices=["auto", "talbot", "dehoog"])
    parser.add_argument("--json", help="write the counts and the silent failures to this file")
    args = parser.parse_args()

    rng = np.random.default_rng(args.seed)
    plants = [draw_plant(rng) for _ in range(args.count)]
    turns = 10 ** rng.uniform(np.log10(50.0), np.log10(2000.0), args.count)
    report = {}
    print("| mode | response | times | converged | dishonest | silent |")
    print("|---|---|---|---|---|---|")
    for mode in args.mode:
        for name, make in (("impulse", impulse), ("step", step)):
            counts = dict(times=0, converged=0, dishonest=0, silent=0)
            failures = []
            for k, (plant, W) in enumerate(zip(plants, turns)):
                F, f = make(plant)
                t_end = W / np.max(np.abs(plant[0].imag))
                t = np.linspace(t_end / args.times, t_end, args.times)
                conv, dishonest, silent, exact, value, err = run(F, f, t, mode, args.rtol)
                counts["times"] += t.size
                counts["converged"] += int(conv.sum())
                counts["dishonest"] += int(dishonest.sum())
                counts["silent"] += int(silent.sum())
                for i in np.flatnonzero(silent):
                    failures.append(dict(plant=k, t=float(t[i]), exact=float(exact[i]),
                                         f=float(value[i]), err=float(err[i])))
            share = 100.0 * counts["converged"] / counts["times"]
            print(f"| {mode} | {name} | {counts['times']} | {share:.1f} % | {counts['dishonest']} | "
                  f"{counts['silent']} |")
            for fail in failures:
                print(f"    silent: plant {fail['plant']} t = {fail['t']:.6g}: f = {fail['f']:.12g}, "
                      f"exact {fail['exact']:.12g}, err {fail['err']:.2g}")
            report[f"{mode} {name}"] = dict(counts, failures=failures)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(report, out, indent=1)


if __name__ == "__main__":
    main()
