"""De Hoog inversions whose bits are on record (tests/data/dehoog_golden.json).

A table of transforms x orders x parameters, each inverted at the same times
in one array call.  The record holds every result as the 64 bits of its
double and, per case, a digest of the values Fs returned: those come from
NumPy and the C library, and on a machine where they differ the recorded
bits cannot be expected (the comparison is then skipped, not failed).

    python tests/dehoog_cases.py            # print the results as JSON
    python tests/dehoog_cases.py --write    # rewrite the record

Rewrite the record only from a build whose results are known to be right:
it exists to show that later changes to the arithmetic keep every bit.
"""

import hashlib
import json
import pathlib
import sys

import numpy as np

RECORD = pathlib.Path(__file__).resolve().parent / "data" / "dehoog_golden.json"

# From deep underflow of e^{-30 s} (t < 0.2) to long times.
TIMES = [0.05, 0.15, 0.19, 0.7, 1.0, 3.3, 10.0, 250.0]


def _quiet(f):
    def F(s):
        with np.errstate(all="ignore"):
            return f(s)

    return F


def _nth(s, k):
    """True at node k of every time (nodes are laid out 2M+1 per time)."""
    k_all = np.zeros(s.shape, dtype=bool)
    # The nodes of one time share their real part; node k is k steps up.
    start = np.flatnonzero(np.r_[True, s.real[1:] != s.real[:-1]])
    idx = start + k
    k_all[idx[idx < s.size]] = True
    return k_all


TRANSFORMS = {
    # rational
    "1/(s+1)": lambda s: 1 / (s + 1),
    "1/s^2": lambda s: 1 / (s * s),
    "(s+2)/((s+1)^2+4)": lambda s: (s + 2) / ((s + 1) * (s + 1) + 4),
    # oscillating
    "1/(s^2+1)": lambda s: 1 / (s * s + 1),
    "s/(s^2+400)": lambda s: s / (s * s + 400),
    # branch points
    "exp(-sqrt s)/s": lambda s: np.exp(-np.sqrt(s)) / s,
    "1/sqrt(s)": lambda s: 1 / np.sqrt(s),
    # underflowing and overflowing magnitudes
    "exp(-30s)": lambda s: np.exp(-30 * s),
    "1e-310/(s+1)": lambda s: 1e-310 / (s + 1),
    "1e300*s/(s+1)": lambda s: 1e300 * s / (s + 1),
    # NaN, infinities and zeros among the values
    "inf at node 0": lambda s: np.where(_nth(s, 0), np.inf, 1 / (s + 1)),
    "nan at node 3": lambda s: np.where(_nth(s, 3), np.nan, 1 / (s + 1)),
    "0 at node 2": lambda s: np.where(_nth(s, 2), 0j, 1 / (s + 1)),
    "zero": lambda s: np.zeros_like(s),
}

# (M, T_FACTOR, TOL): small orders, odd sizes that leave partial SIMD lanes,
# the default, and a few other periods and tolerances.
PARAMETERS = [(M, 4.0, 1e-16) for M in (1, 2, 3, 4, 5, 6, 7, 9, 12, 17, 40, 41)] + [
    (40, 2.0, 1e-8),
    (23, 8.0, 1e-30),
    (64, 1.5, 1e-12),
]


def cases():
    for name in TRANSFORMS:
        for M, T_FACTOR, TOL in PARAMETERS:
            yield name, M, T_FACTOR, TOL


def key(name, M, T_FACTOR, TOL):
    return f"{name} | M={M} T_FACTOR={T_FACTOR!r} TOL={TOL!r}"


def run(name, M, T_FACTOR, TOL, engine=False):
    """(result bits as hex strings, digest of the transform values), from the
    class or, with engine, from vamo._engine's nodes and combine."""
    from _vamo import DeHoog
    from vamo import _engine

    digest = hashlib.sha256()
    F = _quiet(TRANSFORMS[name])

    def Fs(s):
        values = np.asarray(F(s), dtype=np.complex128)
        digest.update(values.tobytes())
        return values

    t = np.array(TIMES)
    if engine:
        s = _engine.nodes("dehoog", M, t, param=T_FACTOR, tol=TOL)
        out, _ = _engine.combine("dehoog", M, t, Fs(s), param=T_FACTOR, tol=TOL)
    else:
        out = DeHoog(M=M, T_FACTOR=T_FACTOR, TOL=TOL)(Fs, t)
    return [f"{b:016x}" for b in out.view(np.uint64)], digest.hexdigest()[:16]


def compute(engine=False):
    table = {}
    for case in cases():
        bits, digest = run(*case, engine=engine)
        table[key(*case)] = {"fs": digest, "bits": bits}
    return table


if __name__ == "__main__":
    table = compute()
    if sys.argv[1:] == ["--write"]:
        lines = [f"{json.dumps(k)}: {json.dumps(v)}" for k, v in table.items()]
        RECORD.write_text(
            f'{{"times": {json.dumps(TIMES)},\n"cases": {{\n' + ",\n".join(lines) + "}}\n"
        )
    else:
        json.dump(table, sys.stdout)
