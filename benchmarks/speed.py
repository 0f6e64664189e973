"""Speed, scaling and memory of vamo against NumPy baselines and mpmath.

    python benchmarks/speed.py            # everything, a few minutes
    python benchmarks/speed.py --quick    # no 10^6 batches, 3 repeats: a smoke run
    python benchmarks/speed.py --part paths   # De Hoog on each of its paths only
    python benchmarks/speed.py --part engine  # vamo._engine against one class call
    python benchmarks/speed.py --part invert  # vamo.invert against one Talbot() call
    python benchmarks/speed.py --part invert --blas-threads   # and first calls on 1 BLAS thread

Times are medians of interleaved repeats in one process (every contender is
timed once per round, round after round), reported per inversion.  The
transform is F(s) = 1/(s + 1), float64 for Stehfest and complex128 for the
others; "Fs alone" is that transform on the batch of abscissae vamo builds
for the same times, the floor no inverter can go below, and "own" times are
totals minus it.  Targets:

  n = 10^4, 10^5  Stehfest own <= 1/3 NumPy own, Talbot own <= 1/2 NumPy own,
                  De Hoog total <= 1/4 NumPy total
  n = 1, 100      total <= 1/2 NumPy total (Stehfest), <= 1/5 (Talbot, De Hoog)
  n = 100         at least 500x faster than mpmath.invertlaplace per inversion

De Hoog's quotient-difference table runs on a scalar path (one library
complex division per quotient) or in SSE2, AVX2 or AVX-512 lanes, the widest
the processor has unless VAMO_DEHOOG_PATH names one.  The variable is read once
per process, so "paths" times each path in a worker process of its own, the
workers driven round-robin like the contenders above.  Targets, De Hoog's own
time per time at M = 40 against the scalar path's:

  AVX2 (and wider)   <= 0.5 at n = 1, <= 0.4 at n = 100 and 10^4
  SSE2               <= 0.6

"engine" times vamo._engine's nodes, Fs and combine (which also computes the
rounding floors) against one call of the class at the same order, and its
combination on two threads against one.  The gain of the threads depends on
how much of the machine is free: it is printed beside that of hashlib's
SHA-256 of two 32 MiB blocks, which also runs without the interpreter lock,
timed in the same rounds.  No target: on two idle cores both approach 2.

"invert" times vamo.invert against one default Talbot() call on the same F
and times: called again on a transform it has inverted before (the probe's
verdicts are kept by the values of F they were read from, so no fit runs),
and first calls, each on a transform with a parameter never seen before, as
in a fitting loop or a sweep (1/(s + a), Theis's K0(sqrt(a s))/s and a
20-state resolvent), and a sweep of 1000 parameter values (100 with
--quick) as a loop of first calls against a loop of Talbot() calls.  The
probe's fits and the resolvent call LAPACK on small matrices: with
--blas-threads the first calls run again with BLAS on one thread.

Elsewhere NumPy's elementwise kernels do the work, and they do not use BLAS;
OPENBLAS_CORETYPE, if set in the environment, is best unset for the run all
the same (see the README).
"""

import argparse
import datetime
import json
import math
import os
import platform
import statistics
import subprocess
import sys
import time

import numpy as np

import vamo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import baselines  # noqa: E402


def F(s):
    return 1.0 / (s + 1.0)


METHODS = {
    # name: (inverter, baseline, values per time, small-call target, large-batch target, large kind)
    "Stehfest": (vamo.Stehfest(), baselines.stehfest, 18, 1 / 2, 1 / 3, "own"),
    "Talbot": (vamo.Talbot(), baselines.talbot, 50, 1 / 5, 1 / 2, "own"),
    "DeHoog": (vamo.DeHoog(), baselines.dehoog, 81, 1 / 5, 1 / 4, "total"),
}
MPMATH_METHOD = {"Stehfest": "stehfest", "Talbot": "talbot", "DeHoog": "dehoog"}


def times_for(n):
    return np.geomspace(0.1, 10.0, n) if n > 1 else np.array([1.0])


def batch_of(inverter, t):
    """The abscissae vamo hands Fs for these times."""
    seen = []

    def spy(s):
        seen.append(s.copy())
        return F(s)

    inverter(spy, t)
    return seen[0]


def calibrate(fn, min_seconds):
    """Calls per sample so that one sample lasts about min_seconds."""
    number = 1
    while True:
        start = time.perf_counter()
        for _ in range(number):
            fn()
        elapsed = time.perf_counter() - start
        if elapsed >= min_seconds or number >= 1 << 20:
            return number
        number *= 2 if elapsed == 0 else max(2, min(100, int(1.2 * min_seconds / elapsed)))


def interleaved(contenders, repeats, min_seconds):
    """Median seconds per call of each contender, timed round-robin."""
    numbers = {k: (1 if k == "mpmath" else calibrate(fn, min_seconds)) for k, fn in contenders.items()}
    samples = {k: [] for k in contenders}
    for _ in range(repeats):
        for k, fn in contenders.items():
            number = numbers[k]
            start = time.perf_counter()
            for _ in range(number):
                fn()
            samples[k].append((time.perf_counter() - start) / number)
    return {k: statistics.median(v) for k, v in samples.items()}


def mpmath_call(name, t):
    import mpmath

    method = MPMATH_METHOD[name]

    def run():
        for ti in t:
            mpmath.invertlaplace(lambda s: 1 / (s + 1), float(ti), method=method)

    return run


def speed_table(repeats, quick, min_seconds):
    rows = []
    for name, (inv, base, per_time, small_target, large_target, kind) in METHODS.items():
        sizes = [1, 100, 10**4, 10**5] + ([] if quick or name == "DeHoog" else [10**6])
        for n in sizes:
            t = times_for(n)
            baselines.check(name, F, t)
            s = batch_of(inv, t)
            contenders = {
                "vamo": lambda: inv(F, t),
                "numpy": lambda: base(F, t),
                "Fs": lambda: F(s),
            }
            if n == 1:
                contenders["scalar"] = lambda: inv(F, 1.0)
            if n <= 100:
                contenders["mpmath"] = mpmath_call(name, t)
            reps = repeats if n < 10**6 else max(5, repeats // 2) if not quick else repeats
            med = interleaved(contenders, reps, min_seconds)
            per = {k: v / n for k, v in med.items()}
            row = {"method": name, "n": n, **{k + "_us": v * 1e6 for k, v in per.items()}}
            row["vamo_own_us"] = (per["vamo"] - per["Fs"]) * 1e6
            row["numpy_own_us"] = (per["numpy"] - per["Fs"]) * 1e6
            if n <= 100:
                row["ratio_kind"], row["target"] = "total", small_target
                row["ratio"] = per["vamo"] / per["numpy"]
                if n == 1:
                    row["scalar_ratio"] = per["scalar"] / per["numpy"]
            elif n <= 10**5:
                row["ratio_kind"], row["target"] = kind, large_target
                row["ratio"] = (row["vamo_own_us"] / row["numpy_own_us"] if kind == "own"
                                else per["vamo"] / per["numpy"])
            else:
                row["ratio_kind"], row["target"] = kind, None
                row["ratio"] = (row["vamo_own_us"] / row["numpy_own_us"] if kind == "own"
                                else per["vamo"] / per["numpy"])
            if "mpmath" in per:
                row["speedup_mpmath"] = per["mpmath"] / per["vamo"]
            rows.append(row)
            print(f"  {name} n={n}: done", file=sys.stderr, flush=True)
    return rows


# The De Hoog path comparison: one worker process per path, each timing the
# inversion and Fs alone on the same times when asked, so that all paths are
# sampled round after round under the same load.
PATH_TARGETS = {"sse2": {1: 0.6, 100: 0.6, 10**4: 0.6},
                "avx2": {1: 0.5, 100: 0.4, 10**4: 0.4},
                "avx512": {1: 0.5, 100: 0.4, 10**4: 0.4}}


def path_worker():
    """Answers lines "n kind" from stdin with seconds per call: inversion, Fs alone.
    kind "array" passes the times as an array, "float" the one time as a float."""
    import _vamo

    inv = _vamo.DeHoog()
    numbers = {}
    for line in sys.stdin:
        n, kind = int(line.split()[0]), line.split()[1]
        t = times_for(n) if kind == "array" else 1.0
        s = batch_of(inv, t)
        fns = (lambda: inv(F, t), lambda: F(s))
        if line not in numbers:
            numbers[line] = [calibrate(fn, float(os.environ["VAMO_BENCH_SECONDS"])) for fn in fns]
        out = []
        for fn, number in zip(fns, numbers[line]):
            start = time.perf_counter()
            for _ in range(number):
                fn()
            out.append((time.perf_counter() - start) / number)
        print(json.dumps(out), flush=True)


def available_paths():
    paths = ["scalar", "sse2", "avx2", "avx512"]
    found = []
    for p in paths:
        probe = subprocess.run([sys.executable, "-c", "import _vamo; _vamo.DeHoog()(abs, 1)"],
                               env=dict(os.environ, VAMO_DEHOOG_PATH=p), capture_output=True)
        if probe.returncode == 0:
            found.append(p)
    return found


def path_table(repeats, min_seconds):
    paths = available_paths()
    dispatched = paths[-1]  # the widest, which "auto" picks
    script = os.path.abspath(__file__)
    workers = {
        p: subprocess.Popen([sys.executable, script, "--worker"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True,
                            env=dict(os.environ, VAMO_DEHOOG_PATH=p,
                                     VAMO_BENCH_SECONDS=str(min_seconds)))
        for p in paths
    }
    rows = []
    try:
        for n, kind in ((1, "float"), (1, "array"), (100, "array"), (10**4, "array")):
            samples = {p: [] for p in paths}
            for _ in range(repeats):
                for p, w in workers.items():
                    w.stdin.write(f"{n} {kind}\n")
                    w.stdin.flush()
                    samples[p].append(json.loads(w.stdout.readline()))
            own = {}
            for p in paths:
                total = statistics.median(x[0] for x in samples[p]) / n
                fs = statistics.median(x[1] for x in samples[p]) / n
                own[p] = total - fs
                rows.append({"method": "DeHoog", "n": n, "t": kind, "path": p,
                             "total_us": total * 1e6,
                             "Fs_us": fs * 1e6, "own_us": own[p] * 1e6})
            for r in rows[-len(paths):]:
                r["ratio"] = own[r["path"]] / own["scalar"]
                r["target"] = PATH_TARGETS.get(r["path"], {}).get(n)
            print(f"  De Hoog paths n={n} ({kind}): done", file=sys.stderr, flush=True)
    finally:
        for w in workers.values():
            w.stdin.close()
            w.wait()
    print(f"De Hoog at M = 40 on each path of its quotient-difference table; this machine "
          f"dispatches to **{dispatched}**. Time per time in µs (median of interleaved "
          f"repeats, one worker process per path); own = total − Fs alone; ratio = own / "
          f"scalar path's own. t: the times as a float (one time) or as an array.\n")
    print("| n | t | path | total | Fs alone | own | own / scalar | target | pass |")
    print("|--:|---|---|--:|--:|--:|--:|--:|---|")
    for r in rows:
        ok = "—" if r["target"] is None else ("pass" if r["ratio"] <= r["target"] else "**FAIL**")
        name = r["path"] + (" (dispatched)" if r["path"] == dispatched else "")
        print(f"| {r['n']:.0e} | {r['t']} | {name} | {fmt(r['total_us'])} | {fmt(r['Fs_us'])} "
              f"| {fmt(r['own_us'])} | {r['ratio']:.3f} | {r['target'] or '—'} | {ok} |"
              .replace("e+0", "e"))
    return rows


def fmt(x):
    if x is None:
        return "—"
    if abs(x) >= 100:
        return f"{x:.0f}"
    if abs(x) >= 10:
        return f"{x:.1f}"
    return f"{x:.2f}" if abs(x) >= 1 else f"{x:.3f}"


def frac(x):
    return {1 / 2: "1/2", 1 / 3: "1/3", 1 / 4: "1/4", 1 / 5: "1/5"}.get(x, "—")


def print_speed(rows):
    print("Time per inversion in µs (median of interleaved repeats); own = total − Fs alone.\n")
    print("| method | n | vamo | vamo scalar | NumPy | Fs alone | vamo own | NumPy own "
          "| vamo / NumPy | target | pass | mpmath | × mpmath |")
    print("|---|--:|--:|--:|--:|--:|--:|--:|---|---|---|--:|--:|")
    for r in rows:
        ratio = f"{r['ratio']:.3f} ({r['ratio_kind']})"
        ok = "—"
        if r["target"] is not None:
            ok = "pass" if r["ratio"] <= r["target"] else "**FAIL**"
            if "scalar_ratio" in r:
                ratio += f"; scalar {r['scalar_ratio']:.3f}"
                if r["scalar_ratio"] > r["target"]:
                    ok = "**FAIL** (scalar)"
        speed = "—"
        if "speedup_mpmath" in r:
            speed = f"{r['speedup_mpmath']:.0f}"
            if r["n"] == 100:
                speed += " pass" if r["speedup_mpmath"] >= 500 else " **FAIL**"
        print(f"| {r['method']} | {r['n']:.0e} | {fmt(r['vamo_us'])} | {fmt(r.get('scalar_us'))} "
              f"| {fmt(r['numpy_us'])} | {fmt(r['Fs_us'])} | {fmt(r['vamo_own_us'])} "
              f"| {fmt(r['numpy_own_us'])} | {ratio} | {frac(r['target']) if r['target'] else '—'} "
              f"| {ok} | {fmt(r.get('mpmath_us'))} | {speed} |".replace("e+0", "e"))


def scaling(rows, repeats, min_seconds):
    if rows:
        flat(rows)
    order(repeats, min_seconds)


def flat(rows):
    print("\nScaling with n: vamo's time per inversion, largest over smallest for n >= 100 "
          "(flat means <= 1.5).\n")
    print("| method | µs per inversion at n = 100, 10^4, 10^5[, 10^6] | max / min | flat |")
    print("|---|---|--:|---|")
    for name in METHODS:
        per = [r["vamo_us"] for r in rows if r["method"] == name and r["n"] >= 100]
        spread = max(per) / min(per)
        print(f"| {name} | {', '.join(fmt(p) for p in per)} | {spread:.2f} "
              f"| {'pass' if spread <= 1.5 else '**FAIL**'} |")


def order(repeats, min_seconds):
    print("\nDe Hoog against its order M (n = 1000 times): time per inversion; "
          "it grows no faster than M² when the fitted exponent is at most 2 "
          "(2.1 with timing noise).\n")
    t = times_for(1000)
    Ms = [10, 20, 40, 80, 160]
    invs = {M: vamo.DeHoog(M=M) for M in Ms}
    med = interleaved({M: (lambda inv=invs[M]: inv(F, t)) for M in Ms}, repeats, min_seconds)
    print("| M | µs per inversion | × previous |")
    print("|--:|--:|--:|")
    prev = None
    worst = 0.0
    for M in Ms:
        us = med[M] / t.size * 1e6
        step = us / prev if prev else None
        worst = max(worst, step or 0.0)
        print(f"| {M} | {fmt(us)} | {fmt(step)} |")
        prev = us
    total = med[Ms[-1]] / med[Ms[0]]
    # Single steps carry a few per cent of timing noise on a shared machine;
    # the least-squares slope of log time against log M over all five orders
    # is the growth rate, and 2.1 leaves room for that noise.
    slope = np.polyfit(np.log(Ms), np.log([med[M] for M in Ms]), 1)[0]
    print(f"\nM = 10 → 160: × {total:.0f} (M² would be × 256), least-squares exponent "
          f"{slope:.2f}, largest step × {worst:.2f}: {'pass' if slope <= 2.1 else '**FAIL**'}")


# Peak RSS from VmHWM, which belongs to the process image: ru_maxrss would
# carry over the (large) peak of the parent that forked the probe.
MEMORY_PROBE = r"""
import sys, numpy as np, vamo
def hwm():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
name, n = sys.argv[1], int(sys.argv[2])
inv = getattr(vamo, name)()
t = np.geomspace(0.1, 10.0, n)
F = lambda s: 1.0 / (s + 1.0)
inv(F, np.array([1.0]))            # load everything the call needs
before = hwm()
out = inv(F, t)
print(before, hwm())
"""


def memory():
    print("\nPeak resident memory of one array call, in a fresh process: the rise of peak RSS "
          "during the call, against B = bytes of one batch (n × values per time × item size). "
          "The one-call design needs two batch arrays: the abscissae handed to Fs (vamo "
          "writes them there directly) and the array Fs returns (read in place): 2B. Whatever "
          "is left is Fs's own (1/(s + 1) keeps the temporary s + 1 alive while it divides, "
          "one more B) or vamo's working memory, which must not grow with n.\n")
    print("| method | n | B (MB) | peak rise (MB) | rise / B | rise − 3B (MB) |")
    print("|---|--:|--:|--:|--:|--:|")
    design = 3   # the two batch arrays of the one-call design, and Fs's temporary
    item = {"Stehfest": 8, "Talbot": 16, "DeHoog": 16}
    for name, (_, _, per_time, *_rest) in METHODS.items():
        for n in (10**4, 10**5):
            out = subprocess.run([sys.executable, "-c", MEMORY_PROBE, name, str(n)],
                                 capture_output=True, text=True, check=True).stdout.split()
            before, after = map(int, out)
            rise = after - before
            B = n * per_time * item[name]
            print(f"| {name} | {n:.0e} | {B / 1e6:.1f} | {rise / 1e6:.1f} | {rise / B:.2f} "
                  f"| {(rise - design * B) / 1e6:.1f} |".replace("e+0", "e"))


def machine():
    model = platform.processor() or platform.machine()
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return (f"{datetime.date.today()}, {model}, {os.cpu_count()} cores, "
            f"Python {platform.python_version()}, NumPy {np.__version__}, {platform.system()} "
            f"{platform.release()}")


ENGINE = {"Talbot": ("talbot", 50, math.nan), "DeHoog": ("dehoog", 40, 4.0), "Stehfest": ("stehfest", 18, math.nan)}


def engine_table(repeats, min_seconds):
    from vamo import _engine

    print("vamo._engine: nodes + Fs + combine (with floors) against one class call; "
          "combine on 2 threads against 1")
    print(f"  {'method':<9} {'n':>6} {'class us/time':>14} {'engine us/time':>15} {'ratio':>6}"
          f" {'2 threads':>10} {'SHA-256':>8}")
    import hashlib
    import threading

    block = b"\x5a" * (32 << 20)

    def sha_one():
        for _ in range(2):
            hashlib.sha256(block).digest()

    def sha_two():
        ts = [threading.Thread(target=lambda: hashlib.sha256(block).digest()) for _ in range(2)]
        for x in ts:
            x.start()
        for x in ts:
            x.join()

    for name, (method, order, param) in ENGINE.items():
        inv = METHODS[name][0]
        for n in (1, 100, 10**4):
            t = times_for(n)

            def engine():
                s = _engine.nodes(method, order, t, param=param)
                return _engine.combine(method, order, t, F(s), param=param)

            s = _engine.nodes(method, order, t, param=param)
            values = F(s)
            cut = (n // 2) * (s.size // n)
            halves = [(t[:n // 2], values[:cut]), (t[n // 2:], values[cut:])]

            def one_thread():
                for th, vh in halves:
                    _engine.combine(method, order, th, vh, param=param)

            def two_threads():
                ts = [threading.Thread(target=_engine.combine, args=(method, order, th, vh),
                                       kwargs={"param": param}) for th, vh in halves]
                for x in ts:
                    x.start()
                for x in ts:
                    x.join()

            contenders = {"class": lambda: inv(F, t), "engine": engine}
            if n >= 10**4:  # smaller halves cost less than starting a thread
                contenders.update({"one": one_thread, "two": two_threads,
                                   "sha_one": sha_one, "sha_two": sha_two})
            med = interleaved(contenders, repeats, min_seconds)
            speedup = (f"{med['one'] / med['two']:>9.2f}x {med['sha_one'] / med['sha_two']:>7.2f}x"
                       if "two" in med else "")
            print(f"  {name:<9} {n:>6} {med['class'] / n * 1e6:>14.3f} {med['engine'] / n * 1e6:>15.3f}"
                  f" {med['engine'] / med['class']:>6.2f} {speedup}")


def invert_table(repeats, min_seconds, quick):
    """vamo.invert (method "auto") on a transform inverted before, against one
    default Talbot() call on the same times, at rtol 1e-8 and 1e-12, on
    1/(s + 1) and on Theis's 2 K0(sqrt(s))/s, with the abscissae handed to Fs
    per time; then invert on many times split over two threads against one.

    The probe's verdicts are kept by the values of F they were read from, so
    these calls run no rational fit: see first_calls() for calls that do."""
    import threading
    import warnings

    from scipy import special

    transforms = {"1/(s+1)": lambda s: 1 / (s + 1), "Theis": lambda s: 2 * special.kv(0, np.sqrt(s)) / s}
    print("vamo.invert (auto) called again on the same F, against one default Talbot() call on the same "
          "times (targets at rtol 1e-8: <= 8 at n = 1, <= 2.5 at n = 100 and 10^4 on 1/(s+1), <= 2.0 on "
          "Theis; <= 90 abscissae per time)")
    print(f"  {'F':<8} {'rtol':>6} {'n':>6} {'Talbot us':>10} {'invert us':>10} {'ratio':>6}"
          f" {'abscissae/time':>15}")
    for name, Fn in transforms.items():
        for rtol in (1e-8, 1e-12):
            for n in (1, 100, 10**4):
                if quick and n == 10**4 and rtol == 1e-12:
                    continue  # a second per call on Theis
                t = 2.0 if n == 1 else np.linspace(0.5, 15.0, n)
                count = []

                def counted(s, Fn=Fn):
                    count.append(np.size(s))
                    return Fn(s)

                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    vamo.invert(counted, t, rtol=rtol)

                    def run(t=t, rtol=rtol, Fn=Fn):
                        vamo.invert(Fn, t, rtol=rtol)

                    med = interleaved({"talbot": lambda t=t, Fn=Fn: vamo.Talbot()(Fn, t), "invert": run},
                                      repeats, min_seconds)
                print(f"  {name:<8} {rtol:>6g} {n:>6} {med['talbot'] * 1e6:>10.1f} {med['invert'] * 1e6:>10.1f}"
                      f" {med['invert'] / med['talbot']:>6.2f} {sum(count) / np.size(t):>15.1f}")
    total = 10**5 if quick else 10**6
    t = np.linspace(0.5, 15.0, total)
    halves = [t[: t.size // 2], t[t.size // 2:]]
    F1 = transforms["1/(s+1)"]

    def one():
        for h in halves:
            vamo.invert(F1, h, atol=1e-10)

    def two():
        ts = [threading.Thread(target=vamo.invert, args=(F1, h), kwargs={"atol": 1e-10}) for h in halves]
        for x in ts:
            x.start()
        for x in ts:
            x.join()

    med = interleaved({"one": one, "two": two}, max(3, repeats // 2), min_seconds)
    print(f"  10^{round(math.log10(total))} times of 1/(s+1): one thread {med['one']:.2f} s, two threads "
          f"{med['two']:.2f} s, gain {med['one'] / med['two']:.2f}x (target >= 1.6 on two idle cores)")


# First calls.  vamo.invert keeps the probe's verdicts by the bytes of F's
# samples, so a transform with a parameter never seen before (a new iterate
# of a fit, a new value of a sweep) pays for the probe's rational fits every
# time.  Each transform below is a family F_a; every round draws a new a.

def _resolvent_family():
    """c^T (sI - A)^{-1} b for a 20-state system A = A0 - a I (A0 fixed, random,
    its eigenvalues with real parts in [-2.3, -0.6] and imaginary parts up to
    0.8), by NumPy's stacked solve over all abscissae, 2048 at a time (one
    20 x 20 complex matrix per abscissa: 13 MB per block)."""
    rng = np.random.default_rng(20)
    n = 20
    A0 = rng.standard_normal((n, n)) / math.sqrt(n) - 1.5 * np.eye(n)
    b, c = rng.standard_normal(n), rng.standard_normal(n)
    eye = np.eye(n)

    def family(a):
        A = A0 - a * eye

        def F(s):
            s = np.asarray(s)
            flat = s.reshape(-1)
            out = np.empty(flat.shape, np.result_type(flat.dtype, np.complex128))
            for i in range(0, flat.size, 2048):
                block = flat[i:i + 2048]
                x = np.linalg.solve(block[:, None, None] * eye - A,
                                    np.broadcast_to(b[:, None], (block.size, n, 1)))
                out[i:i + block.size] = x[:, :, 0] @ c
            return out.reshape(s.shape)

        return F

    return family


def first_families():
    from scipy import special

    return {
        # name: (F_a for a parameter a, range of a)
        "1/(s+a)": (lambda a: (lambda s: 1 / (s + a)), (0.5, 2.0)),
        "Theis": (lambda a: (lambda s: special.kv(0, np.sqrt(a * s)) / s), (0.5, 2.0)),
        "resolvent": (_resolvent_family(), (0.0, 0.5)),
    }


FIRST_SIZES = (1, 10, 100, 10**4)
FIRST_RTOL = 1e-8


def first_times(n):
    return 2.0 if n == 1 else np.linspace(0.5, 15.0, n)


class FirstRound:
    """One round on F_a at n times: one default Talbot() call, a first invert
    call, invert called again (the verdicts now kept), and a first call in a
    loop of them, in seconds.  The Talbot and repeated calls are averaged over
    enough calls to last min_seconds (neither depends on having been made
    before; the counts are fixed at the first round of each transform and n).
    "first" is one call, made after the other work of the round, as a script
    makes one; "loop" is the mean over as many first calls as the repeated
    ones, each on F of a parameter of its own (a (1 + k 1e-6), never seen
    before), as a fitting loop or a sweep makes them one after another, with
    a Talbot() call on another such F after each (the Talbot time of the
    loop, the last of the five)."""

    def __init__(self, min_seconds):
        self.min_seconds = min_seconds
        self.families = first_families()
        self.numbers = {}

    def __call__(self, name, n, a):
        import warnings

        F = self.families[name][0](a)
        t = first_times(n)
        talbot = lambda: vamo.Talbot()(F, t)  # noqa: E731
        again = lambda: vamo.invert(F, t, rtol=FIRST_RTOL)  # noqa: E731
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            start = time.perf_counter()
            vamo.invert(F, t, rtol=FIRST_RTOL)
            first = time.perf_counter() - start
            if (name, n) not in self.numbers:
                self.numbers[name, n] = [calibrate(talbot, self.min_seconds),
                                         calibrate(again, self.min_seconds)]
            per = []
            for fn, number in zip((talbot, again), self.numbers[name, n]):
                start = time.perf_counter()
                for _ in range(number):
                    fn()
                per.append((time.perf_counter() - start) / number)
            # the loop: first calls and Talbot() calls taking turns, each on
            # an F of its own, as in a fitting loop that could use either
            number = self.numbers[name, n][1]
            family = self.families[name][0]
            news = [family(a * (1.0 + 1e-6 * (k + 1))) for k in range(2 * number)]
            loop = [0.0, 0.0]
            for k in range(number):
                start = time.perf_counter()
                vamo.invert(news[2 * k], t, rtol=FIRST_RTOL)
                middle = time.perf_counter()
                vamo.Talbot()(news[2 * k + 1], t)
                loop[0] += middle - start
                loop[1] += time.perf_counter() - middle
        return per[0], first, per[1], loop[0] / number, loop[1] / number


def first_calls(repeats, quick, settings):
    """The first-call table under each setting: per transform and n, rounds
    that each run FirstRound under every setting in turn (settings: name ->
    a callable like FirstRound; which goes first alternates), each on an F_a
    of a new a.  Ratios are medians over the rounds of each round's ratio."""
    rng = np.random.default_rng(7)
    rows = {k: [] for k in settings}
    for name, (_, (lo, hi)) in first_families().items():
        for n in FIRST_SIZES:
            slow = name == "resolvent" and n == 10**4  # seconds per call
            if quick and slow:
                continue
            if slow or (quick and n >= 100):
                rounds = 3
            else:
                rounds = max(3, repeats // 2) if n == 10**4 else 2 * repeats
            samples = {k: [] for k in settings}
            order = list(settings)
            for i in range(rounds):
                for k in (order if i % 2 == 0 else order[::-1]):
                    # a new a for every call: settings may share a process,
                    # and with it the memory of the probe's verdicts
                    samples[k].append(settings[k](name, n, rng.uniform(lo, hi)))
            for k, got in samples.items():
                rows[k].append({
                    "F": name, "n": n, "rounds": rounds,
                    "talbot_us": statistics.median(x[0] for x in got) * 1e6,
                    "first_us": statistics.median(x[1] for x in got) * 1e6,
                    "again_us": statistics.median(x[2] for x in got) * 1e6,
                    "first_ratio": statistics.median(x[1] / x[0] for x in got),
                    "again_ratio": statistics.median(x[2] / x[0] for x in got),
                    "first_over_again": statistics.median(x[1] / x[2] for x in got),
                    "loop_us": statistics.median(x[3] for x in got) * 1e6,
                    "loop_talbot_us": statistics.median(x[4] for x in got) * 1e6,
                    "loop_ratio": statistics.median(x[3] / x[4] for x in got),
                    "loop_over_again": statistics.median(x[3] / x[2] for x in got),
                })
            print(f"  first calls, {name} n={n}: done", file=sys.stderr, flush=True)
    return rows


def print_first(rows):
    print(f"\nFirst calls of vamo.invert (auto, rtol {FIRST_RTOL:g}): a new F each round (a new parameter a, so "
          "no verdict of the probe is kept for it), against one default Talbot() call on the same F and "
          "times, timed in the same loop; times in [0.5, 15] (t = 2 at n = 1).  Medians over the rounds; "
          "ratios are medians of each round's ratio.  \"first\" is one call after the round's other work "
          "(caches cold for the probe's code), \"loop\" a first call in a loop of them, each on a new F, "
          "taking turns with Talbot() calls on new Fs (a fitting loop, a sweep), against those Talbot() "
          "calls; \"again\" is invert called again on the same F.")
    print(f"  {'F':<10} {'n':>6} {'rounds':>6} {'Talbot us':>10} {'first us':>10} {'first/Talb':>10}"
          f" {'loop us':>10} {'loop/Talb':>10} {'again us':>10} {'again/Talb':>10} {'first/again':>11}"
          f" {'loop/again':>10}")
    for r in rows:
        big = r["n"] >= 100
        over = f"{r['first_over_again']:>11.2f}" if big else f"{'':>11}"
        loop_over = f"{r['loop_over_again']:>10.2f}" if big else f"{'':>10}"
        print(f"  {r['F']:<10} {r['n']:>6} {r['rounds']:>6} {r['talbot_us']:>10.1f} {r['first_us']:>10.1f}"
              f" {r['first_ratio']:>10.2f} {r['loop_us']:>10.1f} {r['loop_ratio']:>10.2f}"
              f" {r['again_us']:>10.1f} {r['again_ratio']:>10.2f} {over} {loop_over}")


def sweep(quick, rtol=FIRST_RTOL):
    """A parameter sweep: F_a for many values of a, 50 times each, as a loop of
    first invert calls against a loop of default Talbot() calls, the two
    alternating in one loop (which goes first alternates too)."""
    import warnings

    from scipy import special

    values = 100 if quick else 1000
    t = np.linspace(0.5, 15.0, 50)
    families = {"1/(s+a)^3": lambda a: (lambda s: (s + a) ** -3),
                "Theis": lambda a: (lambda s: special.kv(0, np.sqrt(a * s)) / s)}
    print(f"\nA sweep: {values} values of a in [0.5, 2], 50 times in [0.5, 15] each; a loop of first "
          f"invert calls (rtol {rtol:g}) against a loop of default Talbot() calls, alternating in one loop.")
    print(f"  {'F':<10} {'Talbot s':>9} {'invert s':>9} {'ratio':>6} {'invert ms per value':>20}")
    for name, family in families.items():
        spent = {"talbot": 0.0, "invert": 0.0}
        calls = {"talbot": lambda F: vamo.Talbot()(F, t), "invert": lambda F: vamo.invert(F, t, rtol=rtol)}
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for i, a in enumerate(np.linspace(0.5, 2.0, values)):
                F = family(a)
                for k in (("talbot", "invert") if i % 2 else ("invert", "talbot")):
                    start = time.perf_counter()
                    calls[k](F)
                    spent[k] += time.perf_counter() - start
        print(f"  {name:<10} {spent['talbot']:>9.3f} {spent['invert']:>9.2f}"
              f" {spent['invert'] / spent['talbot']:>6.1f} {spent['invert'] / values * 1e3:>20.2f}")


# BLAS threads.  The probe's fits and the resolvent's solves call LAPACK on
# small matrices, where a BLAS that hands each call to several threads can
# lose more to waking them than it gains, most on a busy machine.  The limit
# is set with threadpoolctl when it is installed; otherwise each setting runs
# in a worker process of its own, started with the thread variables of the
# common BLAS builds set to 1 or removed, the two driven round by round.
BLAS_VARIABLES = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS")


def first_worker(min_seconds):
    """Answers lines "name n a" from stdin with a FirstRound's seconds."""
    run = FirstRound(min_seconds)
    for line in sys.stdin:
        name, n, a = line.split()
        print(json.dumps(run(name, int(n), float(a))), flush=True)


def blas_threads(repeats, min_seconds, quick):
    """The first-call table with BLAS on its default threads and on one, the
    two settings taking turns round by round."""
    try:
        from threadpoolctl import threadpool_info, threadpool_limits
    except ImportError:
        threadpool_limits = None
    workers = []
    if threadpool_limits is not None:
        found = [f"{os.path.basename(i['filepath'])} on {i['num_threads']} threads"
                 for i in threadpool_info() if i["user_api"] == "blas"]
        how = "threadpoolctl in this process; " + (", ".join(found) or "no BLAS found")
        run = FirstRound(min_seconds)

        def one(name, n, a):
            with threadpool_limits(limits=1, user_api="blas"):
                return run(name, n, a)

        settings = {"default": run, "one": one}
    else:
        how = "a worker process per setting, " + ", ".join(BLAS_VARIABLES) + " set to 1 or unset"
        base = {k: v for k, v in os.environ.items() if k not in BLAS_VARIABLES}
        argv = [sys.executable, os.path.abspath(__file__), "--first-worker",
                "--seconds", str(min_seconds)]
        settings = {}
        for key, env in (("default", base), ("one", dict(base, **{k: "1" for k in BLAS_VARIABLES}))):
            w = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            workers.append(w)

            def ask(name, n, a, w=w):
                w.stdin.write(f"{name} {n} {float(a)!r}\n")
                w.stdin.flush()
                return json.loads(w.stdout.readline())

            settings[key] = ask
    try:
        rows = first_calls(repeats, quick, settings)
    finally:
        for w in workers:
            w.stdin.close()
            w.wait()
    print(f"\nFirst calls with BLAS on its default threads and on one thread ({how}), the two taking "
          "turns round by round, each on an F of a new a: first call / one Talbot() call, as above.")
    print(f"  {'F':<10} {'n':>6} {'default':>9} {'one':>9} {'first us default':>17} {'first us one':>13}")
    for d, o in zip(rows["default"], rows["one"]):
        print(f"  {d['F']:<10} {d['n']:>6} {d['first_ratio']:>9.2f} {o['first_ratio']:>9.2f}"
              f" {d['first_us']:>17.1f} {o['first_us']:>13.1f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--quick", action="store_true", help="no 10^6 batches, 3 repeats")
    ap.add_argument("--repeats", type=int, default=7)
    ap.add_argument("--json", help="also write the speed rows to this file")
    ap.add_argument("--part", choices=["all", "speed", "order", "memory", "paths", "engine", "invert"],
                    default="all",
                    help="run one part only (order: De Hoog against M; paths: De Hoog's "
                         "quotient-difference table on each path)")
    ap.add_argument("--blas-threads", action="store_true",
                    help="with the invert part: first calls again, BLAS on its default threads and on one")
    ap.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--first-worker", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--seconds", type=float, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.worker:
        path_worker()
        return
    repeats = 3 if args.quick else max(5, args.repeats)
    min_seconds = 0.02 if args.quick else 0.05
    if args.first_worker:
        first_worker(args.seconds)
        return

    print(f"Machine: {machine()}\n")
    rows = []
    if args.part in ("all", "speed"):
        rows = speed_table(repeats, args.quick, min_seconds)
        print_speed(rows)
    if args.part in ("all", "speed", "order"):
        if args.part == "speed":
            flat(rows)
        else:
            scaling(rows, repeats, min_seconds)
    if args.part in ("all", "paths"):
        print()
        # Small samples from four processes at once: three times the repeats
        # for a steadier median (the whole part still takes well under a minute).
        rows += path_table(3 * repeats, min_seconds)
    if args.part in ("all", "engine"):
        print()
        engine_table(repeats, min_seconds)
    if args.part in ("all", "invert"):
        print()
        invert_table(repeats, min_seconds, args.quick)
        print_first(first_calls(repeats, args.quick, {"default": FirstRound(min_seconds)})["default"])
        sweep(args.quick)
        if args.blas_threads:
            blas_threads(repeats, min_seconds, args.quick)
    if args.part in ("all", "memory"):
        memory()
    if args.json:
        with open(args.json, "w") as fh:
            json.dump(rows, fh, indent=1)


if __name__ == "__main__":
    main()
