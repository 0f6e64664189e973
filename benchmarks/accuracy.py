"""Accuracy of the three methods on transform pairs with exact inverses.

    python benchmarks/accuracy.py [--plot benchmarks/accuracy.png]

Every method runs at its default parameters on 200 times log-spaced in
[0.01, 100].  The error is relative, except for pairs whose f crosses zero or
decays to nothing in that range (e^(-100) is 4e-44), where it is absolute
(marked "abs").  Prints a markdown table of the largest error per method and
pair, over t <= 10 and over the whole range, and draws the error against t,
one panel per method.

All the transforms below are real on the positive real axis, so Stehfest
runs on all of them; it is not meant for oscillating f, and the table shows
what happens when it is used there anyway.
"""

import argparse
import math
import os

import numpy as np

import vamo

EULER = 0.5772156649015329
erf = np.vectorize(math.erf)
erfc = np.vectorize(math.erfc)

# (label, F(s), f(t), error kind)
PAIRS = [
    ("1/s", lambda s: 1 / s, lambda t: np.ones_like(t), "rel"),
    ("1/s²", lambda s: 1 / s**2, lambda t: t, "rel"),
    ("1/(s+1)", lambda s: 1 / (s + 1), lambda t: np.exp(-t), "abs"),
    ("1/(s(s+1))", lambda s: 1 / (s * (s + 1)), lambda t: 1 - np.exp(-t), "rel"),
    ("1/√s", lambda s: 1 / np.sqrt(s), lambda t: 1 / np.sqrt(np.pi * t), "rel"),
    ("1/(s√(s+1))", lambda s: 1 / (s * np.sqrt(s + 1)), lambda t: erf(np.sqrt(t)), "rel"),
    ("ln(1+1/s)", lambda s: np.log(1 + 1 / s), lambda t: -np.expm1(-t) / t, "rel"),
    ("−(γ+ln s)/s", lambda s: -(EULER + np.log(s)) / s, np.log, "abs"),
    ("e^(−√s)/s", lambda s: np.exp(-np.sqrt(s)) / s, lambda t: erfc(0.5 / np.sqrt(t)), "abs"),
    ("1/(s²+1)", lambda s: 1 / (s**2 + 1), np.sin, "abs"),
    ("s/(s²+1)", lambda s: s / (s**2 + 1), np.cos, "abs"),
    ("1/((s+1)²+1)", lambda s: 1 / ((s + 1) ** 2 + 1), lambda t: np.exp(-t) * np.sin(t), "abs"),
]
F_OF = {"1/s": "1", "1/s²": "t", "1/(s+1)": "e^(−t)", "1/(s(s+1))": "1 − e^(−t)",
        "1/√s": "1/√(πt)", "1/(s√(s+1))": "erf √t", "ln(1+1/s)": "(1 − e^(−t))/t",
        "−(γ+ln s)/s": "ln t", "e^(−√s)/s": "erfc(1/(2√t))", "1/(s²+1)": "sin t",
        "s/(s²+1)": "cos t", "1/((s+1)²+1)": "e^(−t) sin t"}
METHODS = [("Stehfest", vamo.Stehfest()), ("Talbot", vamo.Talbot()), ("DeHoog", vamo.DeHoog())]


T = np.geomspace(0.01, 100.0, 200)


def errors(t):
    out = {}
    with np.errstate(all="ignore"):
        for label, F, f, kind in PAIRS:
            exact = f(t)
            for name, inv in METHODS:
                got = inv(F, t)
                err = np.abs(got - exact)
                if kind == "rel":
                    err = err / np.abs(exact)
                out[name, label] = err
    return out


def table(errs):
    names = [n for n, _ in METHODS]
    print("| F(s) | f(t) | error | " + " | ".join(names) + " |")
    print("|---|---|---|" + "--:|" * len(names))
    for label, _, _, kind in PAIRS:
        cells = []
        for n in names:
            e = errs[n, label]
            parts = [np.max(e[T <= 10.0]), np.max(e)]
            cells.append(" / ".join("NaN" if not np.isfinite(x) else f"{x:.0e}" for x in parts))
        print(f"| {label} | {F_OF[label]} | {kind} | " + " | ".join(cells) + " |")


def plot(errs, t, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 3, figsize=(13, 4.4), sharey=True)
    colours = list(plt.get_cmap("tab10").colors) + ["black", "olive"]
    for ax, (name, _) in zip(axes, METHODS):
        for j, (label, _, _, kind) in enumerate(PAIRS):
            e = np.clip(np.nan_to_num(errs[name, label], nan=1e3, posinf=1e3), 1e-17, 1e3)
            ax.loglog(t, e, color=colours[j], lw=1.3, ls="-" if kind == "rel" else "--",
                      label=f"{label}" + (" (abs)" if kind == "abs" else ""))
        ax.set_title(f"{name} (defaults)")
        ax.set_xlabel("t")
        ax.set_ylim(1e-17, 1e3)
        ax.grid(True, which="major", alpha=0.3)
    axes[0].set_ylabel("error (relative; dashed: absolute)")
    handles, labels = axes[0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="center right", fontsize=8, frameon=False)
    fig.tight_layout(rect=(0, 0, 0.86, 1))
    fig.savefig(path, dpi=80)
    print(f"\nPlot written to {path}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--plot", default=os.path.join(here, "accuracy.png"),
                    help="where to write the PNG ('' for none)")
    args = ap.parse_args()
    errs = errors(T)
    print("Largest error at default parameters, over the times of [0.01, 10] / of [0.01, 100] "
          "(200 times log-spaced in [0.01, 100]).\n")
    table(errs)
    if args.plot:
        plot(errs, T, args.plot)


if __name__ == "__main__":
    main()
