"""``vamo.invert``: inversion with an error estimate, automatic orders and a
warning when the tolerance is not met.

How it works
------------
The compiled inverters return one number per time and say nothing about its
quality.  ``invert`` runs a method at two orders (or two period factors) and
takes their difference as the error of the better one, plus a rounding floor
computed from the very terms the method adds up.  It works in *rounds*: each
round evaluates, for the times that still need work, every class call of that
round, and calls the user's ``Fs`` once (per chunk) for all of them together.

That single call per round, while each class still computes its own result to
the bit, rests on the compiled engine (``vamo._engine``), built from the very
kernels of the classes: it lays out the abscissae of every call of the round
in one batch, ``Fs`` is evaluated once on it, and it combines each call's
slice of the values into exactly the class's bits, with the rounding floor
beside them, without holding the interpreter lock.

The schedule ("auto"): fixed Talbot at two orders sized from ``rtol`` (its
error falls roughly like 3.9^-N until rounding takes over), checked by a low
order of De Hoog, which sees the singularities that Talbot's contour leaves
out; the times where these disagree, or are not finite, go to De Hoog at two
orders and a second period factor, whose comparison also reveals aliasing;
times still above the tolerance get one more De Hoog round at a higher
order.  The first round also samples F along a vertical line and fits a
rational function to the samples (``vamo._probe``), which finds the
singularities that no order tried can see, where all orders agree on a
wrong value, and weighs them by their contribution to f.  Each time keeps
the candidate with the smallest estimate.
"""

from __future__ import annotations

import dataclasses
import math
import numbers
import warnings
from collections.abc import Callable, Sequence
from typing import Any, Literal, overload

import numpy as np
import numpy.typing as npt
from vamo import _engine

from vamo._probe import ProbeSet

__all__ = ["InversionInfo", "InversionWarning", "invert", "DEFAULT_CHUNK"]

#: Default bound on the number of abscissae handed to ``Fs`` in one call.
#: 2^19 complex abscissae are 8 MiB per array; ``invert`` holds a few such
#: arrays at once (about 50 MB), and a simple ``Fs`` a few more, whatever the
#: number of times (10^6 times in one batch would take 9 GB), in some 280
#: calls of ``Fs`` per million times.
DEFAULT_CHUNK = 1 << 19

_METHODS = ("auto", "talbot", "dehoog", "stehfest")


class InversionWarning(UserWarning):
    """Some times did not reach the requested tolerance.

    Issued by :func:`invert` (once per call); their ``err`` exceeds
    ``max(rtol * |f|, atol)``.
    """


@dataclasses.dataclass(frozen=True)
class InversionInfo:
    """What :func:`invert` did, per time (arrays shaped like ``t``).

    Attributes
    ----------
    method : ndarray of str
        ``"talbot"``, ``"dehoog"`` or ``"stehfest"``: the method of the value
        returned for each time; ``""`` where no method gave a finite value
        (then ``f`` is NaN and ``err`` infinite).
    order : ndarray of int
        Its order: ``N`` of Talbot or Stehfest, ``M`` of De Hoog.
    t_factor : ndarray of float
        De Hoog's ``T_FACTOR`` for those times, NaN for the other methods.
    converged : ndarray of bool
        Whether ``err <= max(rtol * |f|, atol)``.
    fs_calls : int
        How many times ``Fs`` was called.
    rounds : int
        How many rounds were run (each calls ``Fs`` once per chunk).
    """

    method: npt.NDArray[np.str_]
    order: npt.NDArray[np.int64]
    t_factor: npt.NDArray[np.float64]
    converged: npt.NDArray[np.bool_]
    fs_calls: int
    rounds: int

    def __repr__(self) -> str:
        # a summary: the arrays hold one entry per time
        names, counts = np.unique(np.asarray(self.method), return_counts=True)
        used = ", ".join(f"{name or 'none'}: {count}" for name, count in zip(names.tolist(), counts.tolist()))
        converged = int(np.count_nonzero(self.converged))
        return (f"InversionInfo(shape={np.shape(self.method)}, methods={{{used}}}, "
                f"converged={converged}/{np.size(self.converged)}, fs_calls={self.fs_calls}, "
                f"rounds={self.rounds})")


# --- the class calls of a round -----------------------------------------------

@dataclasses.dataclass(frozen=True)
class _Call:
    """One configured class call: method, order and (De Hoog) period factor;
    ``check``: a call of another method than the mode's, whose value only
    vetoes the mode's values (in this round and later ones) where the two
    disagree beyond the tolerance, and is never returned."""

    method: str
    order: int
    t_factor: float = math.nan
    check: bool = False

    @property
    def family(self) -> tuple[str, float]:
        # Values of one family at two orders are compared with each other.
        return (self.method, self.t_factor)


# --- one round ------------------------------------------------------------------

def _as_values(result: Any, n: int, dtype: type) -> npt.NDArray[Any]:
    """What Fs returned, as a flat array of n values of dtype (the classes'
    own rules: NumPy's forced cast, length by number of elements)."""
    try:
        arr = np.asarray(result)
        if dtype is np.float64 and np.iscomplexobj(arr):
            arr = arr.real  # the real bridge keeps the real parts
        # Always a copy of our own, taken while ``result`` is still alive:
        # an object whose __array__ hands out its own buffer may free it in
        # a finalizer (__del__, weakref.finalize, an ndarray subclass) as
        # soon as the last reference to it goes, and the values are read
        # long after that (the floors, the probe, the combination).
        arr = np.array(arr, dtype=dtype, copy=True, order="C").reshape(-1)
    except (TypeError, ValueError):
        raise TypeError(
            f"Fs must return a numpy array with the same dtype as its input; got {type(result)}"
        ) from None
    if arr.size != n:
        raise ValueError(f"Fs returned an array of length {arr.size}; expected {n}")
    return arr


class _Counter:
    def __init__(self, Fs: Callable[[Any], Any]) -> None:
        self.Fs = Fs
        self.calls = 0

    def __call__(self, s: npt.NDArray[Any]) -> Any:
        self.calls += 1
        try:
            return self.Fs(s)
        except (TypeError, ValueError) as exc:
            # The usual cause: a transform written for one s at a time
            # (math.exp, an ``if`` on s), which NumPy's own message does not
            # name.  The exception itself goes on unchanged.
            exc.add_note(_VECTORISE)
            raise


_VECTORISE = ("vamo.invert calls Fs with one 1-D NumPy array holding all the abscissae at once "
              "(complex128; float64 for method='stehfest'): Fs must use NumPy functions on it "
              "(np.exp, not math.exp; np.where, not if)")


class _Progress:
    """Reports how many times have been through their first round, the bulk
    of the work, to a callable progress(done, total), or to a tqdm bar."""

    def __init__(self, progress: Callable[[int, int], object] | bool | None, total: int) -> None:
        self.total = total
        self.last = 0
        self.start = 0
        self.bar: Any = None
        self.callback: Callable[[int, int], object] | None = None
        if progress is True:
            try:
                from tqdm.auto import tqdm  # type: ignore[import-untyped,unused-ignore]
            except ImportError:
                raise ImportError("progress=True needs tqdm (pip install tqdm); or pass a callable "
                                  "progress(done, total)") from None
            self.bar = tqdm(total=total, unit="t", desc="vamo.invert")
        elif callable(progress):
            self.callback = progress
        elif progress not in (None, False):
            raise TypeError("progress must be a callable progress(done, total), True or None")

    def block(self, start: int) -> None:
        self.start = start

    def within(self, count: int) -> None:
        self.done(self.start + count)

    def done(self, count: int) -> None:
        if count <= self.last:
            return
        if self.bar is not None:
            self.bar.update(count - self.last)
        elif self.callback is not None:
            self.callback(count, self.total)
        self.last = count

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


def _run_round(
    Fs: _Counter,
    t: npt.NDArray[np.float64],
    calls: Sequence[_Call],
    sigma: float,
    chunk: int,
    extra: npt.NDArray[np.complex128] | None = None,
    tick: Callable[[int], None] | None = None,
) -> tuple[list[npt.NDArray[np.float64]], list[npt.NDArray[np.float64]], npt.NDArray[Any] | None]:
    """Values and rounding floors of each call at the times t, with one call
    of Fs per chunk of times; the points ``extra`` (the probe's) ride along
    in the first call, and their values are returned."""
    dtype = np.float64 if calls[0].method == "stehfest" else np.complex128
    per_time = sum(_nodes_per_time(c) for c in calls)
    step = max(1, chunk // per_time)
    values = [np.empty(t.size) for _ in calls]
    floors = [np.empty(t.size) for _ in calls]
    extra_F = None
    # The probe's points ride in the first call, with as many whole times as
    # still fit in the chunk; where none does, they go in a call of their own.
    if extra is not None and extra.size + per_time > chunk:
        extra_F = _as_values(Fs(extra.copy()), extra.size, np.complex128)
        extra = None
    first = step if extra is None else (chunk - extra.size) // per_time
    bounds = [0] + list(range(first, t.size, step)) + [t.size]
    for lo, hi in zip(bounds[:-1], bounds[1:]):
        if hi <= lo:
            continue
        tc = t[lo:hi]
        # The abscissae of every call of the round, one after another, as
        # each class would hand them to Fs; then the probe's.
        sizes = [_nodes_per_time(c) * tc.size for c in calls]
        tail = extra.size if extra is not None and lo == 0 else 0
        batch = np.empty(sum(sizes) + tail, dtype=dtype)
        pos = 0
        for c, size in zip(calls, sizes):
            _engine.nodes(c.method, c.order, tc, param=c.t_factor, sigma=sigma, out=batch[pos:pos + size])
            pos += size
        if extra is not None and tail:
            batch[pos:] = extra
        F = _as_values(Fs(batch), batch.size, dtype)
        del batch
        if tail:
            extra_F = F[F.size - tail:]
        pos = 0
        for j, (c, size) in enumerate(zip(calls, sizes)):
            # Talbot's contour carries e^{sigma t} itself; the others invert
            # G(s) = F(s + sigma) and the engine scales their f by e^{sigma t}
            _engine.combine(c.method, c.order, tc, F[pos:pos + size], param=c.t_factor, sigma=sigma,
                            out=(values[j][lo:hi], floors[j][lo:hi]))
            pos += size
        if tick is not None:
            tick(hi)
    return values, floors, extra_F


def _nodes_per_time(c: _Call) -> int:
    return int(_engine.per_time(c.method, c.order))


# --- the schedule ---------------------------------------------------------------

def _digits(rtol: float) -> float:
    return min(15.0, max(2.0, -math.log10(rtol))) if rtol > 0 else 15.0


def _schedule(method: str, rtol: float) -> list[list[_Call]]:
    """The class calls of each round.  Within a round, the calls of one family
    come in increasing order; the last of each family is the candidate and
    the one before it (in this round or an earlier one) its comparison."""
    d = _digits(rtol)
    # Talbot's error falls roughly like 3.9^-N (10^-0.6 N): N1 makes the
    # lower order itself meet ~10^-d (with a margin: its error is absolute,
    # of the scale of F, not of f) on smooth F, so that the difference of
    # the two orders (the estimate of the higher) is below the tolerance.
    # Never below the orders of rtol 1e-6, though: the lower the orders, the
    # nearer a singularity may lie to the edge of what both resolve, where
    # two of them can agree by chance on a wrong value (t cos t at t = 4.3:
    # 0.356 at N = 8, 0.351 at N = 16, against -1.69).
    n1 = min(56, max(16, math.ceil(2.0 * d) + 4))
    talbot = [_Call("talbot", n1), _Call("talbot", n1 + 8)]
    # De Hoog with T = 2t: better than the class default T = 4t on oscillating
    # f (t cos t: 2e-12 instead of 3e-8 at any M).  A second period factor
    # changes the aliased copies f(t + 2kT), so the comparison reveals them.
    m1 = min(40, max(12, math.ceil(2.0 * d)))
    dehoog = [_Call("dehoog", m1 + 8, 2.0), _Call("dehoog", m1 + 8, 2.5)]
    dehoog_more = [_Call("dehoog", 2 * (m1 + 8), 2.0), _Call("dehoog", 2 * (m1 + 8), 2.5)]
    if method == "talbot":
        # one more order, at most 64: beyond, rounding grows like e^{0.17 N};
        # and a low order of De Hoog, on its vertical line, as a check only:
        # every order of Talbot can agree on a wrong value, where the
        # contour misses a singularity the probe did not place right, or
        # where Fs, written with np.sqrt(s*s + 1), puts a cut across the
        # contour left of the imaginary axis (J0 at t = 11.3, rtol 1e-2:
        # 0.0055 at N = 24 and at N = 48, against -0.104)
        check = _Call("dehoog", m1, 2.0, check=True)
        return [talbot + [check], [_Call("talbot", min(64, 2 * (n1 + 8)))]]
    if method == "dehoog":
        return [[_Call("dehoog", m1, 2.0)] + dehoog, dehoog_more]
    if method == "stehfest":
        # Its best orders: rounding by the huge alternating weights grows
        # beyond 18.
        # Three orders: near a jump or where rounding sets in, its values
        # wander, and two neighbours can agree by chance (1/(s + 0.3)^4 at
        # t = 100: 0.0034, -0.0018, -0.0019 at N = 14, 16, 18, against
        # 1.6e-8); the estimate is the larger of the two differences.
        return [[_Call("stehfest", 14), _Call("stehfest", 16), _Call("stehfest", 18)]]
    # The first De Hoog order checks Talbot, and is the lower order that the
    # next round's De Hoog is compared with.
    return [talbot + [_Call("dehoog", m1, 2.0)], dehoog, dehoog_more]


def _tolerance(f: npt.NDArray[np.float64], rtol: float, atol: float) -> npt.NDArray[np.float64]:
    """A time has converged where err <= max(rtol |f|, atol)."""
    with np.errstate(invalid="ignore"):
        out: npt.NDArray[np.float64] = np.maximum(rtol * np.abs(f), atol)
    return out


def _run_block(
    counter: _Counter,
    flat: npt.NDArray[np.float64],
    schedule: list[list[_Call]],
    sigma: float,
    chunk: int,
    rtol: float,
    atol: float,
    best_f: npt.NDArray[np.float64],
    best_err: npt.NDArray[np.float64],
    best_call: npt.NDArray[np.int8],
    calls_seen: list[_Call],
    notes: set[str],
    probe: ProbeSet,
    report: _Progress,
) -> int:
    """The schedule on one block of times: fills best_f, best_err and
    best_call (views of the block's part of the output), adds to notes what
    the warning should say of causes, and returns the number of rounds
    run."""
    n = flat.size
    pending = np.arange(n)
    rounds = 0
    # last value of each family at each time, to compare the next order with
    last: dict[tuple[str, float], npt.NDArray[np.float64]] = {}
    # the check-only calls and their values, which veto every later round too
    checks: dict[tuple[str, float], tuple[_Call, npt.NDArray[np.float64]]] = {}
    # the estimate of each time's best value without what the probe adds:
    # among values that all lack an estimate, the one whose orders agree best
    best_known = np.full(n, np.inf)

    def tolerance(f: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
        return _tolerance(f, rtol, atol)

    groups, points = probe.request(flat)
    if points.size and schedule[0][0].method == "stehfest":
        # Stehfest's own batches are real: the probe is a call of its own
        _probe_apart(counter, probe, groups, points)
        points = points[:0]
    for index, calls in enumerate(schedule):
        if pending.size == 0:
            break
        rounds += 1
        tp = flat[pending]
        first = rounds == 1 and points.size > 0
        values, floors, extra_F = _run_round(counter, tp, calls, sigma, chunk, points if first else None,
                                             report.within if rounds == 1 else None)
        if first and extra_F is not None:
            probe.read(groups, extra_F)
        # the estimate of each family's highest order in this round
        by_family: dict[tuple[str, float], tuple[_Call, npt.NDArray[np.float64], npt.NDArray[np.float64]]] = {}
        # each family's difference from its previous order; with three
        # orders of a family in a round, the larger of the two
        diffs: dict[tuple[str, float], npt.NDArray[np.float64]] = {}
        for c, v, fl in zip(calls, values, floors):
            prev = last.get(c.family)
            if prev is not None:
                with np.errstate(all="ignore"):
                    d = np.abs(v - prev[pending])
                diffs[c.family] = np.maximum(d, diffs[c.family]) if c.family in diffs else d
            by_family[c.family] = (c, v, fl)
            if c.family not in last:
                last[c.family] = np.full(n, np.nan)
            last[c.family][pending] = v
            if c.check:
                checks[c.family] = (c, last[c.family])
        # The families of a round check each other: De Hoog at two period
        # factors differ in their aliased copies f(t + 2kT); Talbot against
        # De Hoog reveals singularities that Talbot's contour, which shrinks
        # like N/t, leaves outside (oscillating f at large t), where its
        # orders agree on a wrong value.
        fams = list(by_family)
        earlier = [(oc, kept[pending]) for fam, (oc, kept) in checks.items() if fam not in by_family]
        for fam in fams:
            c, v, fl = by_family[fam]
            if c.check:
                continue
            est = diffs[fam] if fam in diffs else np.full(tp.size, np.inf)
            for oc, ov in [(by_family[o][0], by_family[o][1]) for o in fams if o != fam] + earlier:
                with np.errstate(all="ignore"):
                    cross = np.abs(v - ov)
                    if oc.method != c.method:
                        # a check by a cheap order of another method, whose own
                        # error may exceed this one's: it only vetoes, where the
                        # two disagree beyond the tolerance
                        cross = np.where(cross > tolerance(v), cross, 0.0)
                    est = np.maximum(est, cross)
            # what the call cannot see of F's singularities, by the probe
            unseen, grows = probe.unseen(c.method, c.order, c.t_factor, tp)
            if grows:
                notes.add(_GROWING)
            with np.errstate(all="ignore"):
                known = est + fl
                e = known + unseen
            e = np.where(np.isfinite(e) & np.isfinite(v), e, np.inf)
            known = np.where(np.isfinite(known) & np.isfinite(v), known, np.inf)
            # a finite value without an estimate still beats no value, and
            # of two such, the one whose orders and checks agree better
            better = (e < best_err[pending]) | ((best_call[pending] < 0) & np.isfinite(v)) | (
                (e == np.inf) & (best_err[pending] == np.inf) & (known < best_known[pending]))
            idx = pending[better]
            best_f[idx] = v[better]
            best_err[idx] = e[better]
            best_known[idx] = known[better]
            if c not in calls_seen:
                calls_seen.append(c)
            best_call[idx] = calls_seen.index(c)
        tol = tolerance(best_f[pending])
        left = ~(best_err[pending] <= tol)
        if index + 1 < len(schedule):
            left &= ~_out_of_reach(calls, floors, schedule[index + 1], best_err[pending], tol)
        pending = pending[left]

    notes.update(probe.causes(flat))
    return rounds


def _out_of_reach(calls: Sequence[_Call], floors: list[npt.NDArray[np.float64]], following: Sequence[_Call],
                  err: npt.NDArray[np.float64], tol: npt.NDArray[np.float64]) -> npt.NDArray[np.bool_]:
    """The times (of this round) that no later round can certify, where
    rounding alone exceeds the tolerance: every value of the round agrees
    to within ten times the largest of their floors (so the tolerance,
    rtol |f|, means something, and nothing unseen counts), and the floor
    of each method of the next round, at this round's order, is above five
    times the tolerance.  Floors grow with the order (more, larger terms),
    and De Hoog's second period factor, whose e^{gamma t} is 6.3 times
    smaller, comes with twice the order.  e^-t at t = 15 with atol = 0 asks
    for 3e-15, where De Hoog's rounding leaves 1e-12."""
    by_method: dict[str, npt.NDArray[np.float64]] = {}
    for c, fl in zip(calls, floors):
        by_method[c.method] = np.minimum(by_method[c.method], fl) if c.method in by_method else fl
    with np.errstate(invalid="ignore"):
        out = err <= 10.0 * np.max(floors, axis=0)
    for method in {c.method for c in following}:
        if method not in by_method:
            return np.zeros(err.size, bool)
        out &= by_method[method] > 5.0 * tol
    return out


_GROWING = ("F has singularities right of the contours and lines used, so f grows faster than "
            "e^(sigma t): pass sigma >= the largest real part of F's singularities")


def _probe_apart(counter: _Counter, probe: ProbeSet, groups: list[int], points: npt.NDArray[np.complex128]) -> None:
    """The probe in a call of Fs of its own, at complex abscissae, for a
    method whose batches are real: a transform that cannot be evaluated
    there leaves no evidence."""
    try:
        F = _as_values(counter(points.copy()), points.size, np.complex128)
    except Exception as exc:  # noqa: BLE001 - any failure means: no evidence
        probe.fail(groups, f"Stehfest's real samples cannot see oscillations of f, and Fs could not be "
                   f"evaluated at complex abscissae to look for them ({type(exc).__name__}: {exc})")
        return
    probe.read(groups, F)


# --- the entry point ------------------------------------------------------------

_Method = Literal["auto", "talbot", "dehoog", "stehfest"]
_Array = npt.NDArray[np.float64]


@overload
def invert(  # type: ignore[overload-overlap]  # NumPy 1.x's ArrayLike admits floats
    Fs: Callable[[Any], Any], t: float, method: _Method = ..., *, rtol: float = ...,
    atol: float = ..., sigma: float = ..., chunk: int = ..., full_output: Literal[False] = ...,
    progress: Callable[[int, int], object] | bool | None = ...,
) -> tuple[float, float]: ...
@overload
def invert(
    Fs: Callable[[Any], Any], t: npt.ArrayLike, method: _Method = ..., *, rtol: float = ...,
    atol: float = ..., sigma: float = ..., chunk: int = ..., full_output: Literal[False] = ...,
    progress: Callable[[int, int], object] | bool | None = ...,
) -> tuple[_Array, _Array]: ...
@overload
def invert(  # type: ignore[overload-overlap]  # NumPy 1.x's ArrayLike admits floats
    Fs: Callable[[Any], Any], t: float, method: _Method = ..., *, rtol: float = ...,
    atol: float = ..., sigma: float = ..., chunk: int = ..., full_output: Literal[True],
    progress: Callable[[int, int], object] | bool | None = ...,
) -> tuple[float, float, InversionInfo]: ...
@overload
def invert(
    Fs: Callable[[Any], Any], t: npt.ArrayLike, method: _Method = ..., *, rtol: float = ...,
    atol: float = ..., sigma: float = ..., chunk: int = ..., full_output: Literal[True],
    progress: Callable[[int, int], object] | bool | None = ...,
) -> tuple[_Array, _Array, InversionInfo]: ...
def invert(
    Fs: Callable[[Any], Any],
    t: npt.ArrayLike,
    method: _Method = "auto",
    *,
    rtol: float = 1e-8,
    atol: float = 0.0,
    sigma: float = 0.0,
    chunk: int = DEFAULT_CHUNK,
    full_output: bool = False,
    progress: Callable[[int, int], object] | bool | None = None,
) -> Any:
    """Invert a Laplace transform, with an error estimate per time.

    Parameters
    ----------
    Fs : callable
        The transform, vectorised: called with a 1-D NumPy array of abscissae
        (complex128; float64 for ``method="stehfest"``), it returns F at each
        of them, as anything NumPy casts to an array of that length.  It is
        called a few times per ``invert`` (once per round and chunk), never
        per time.
    t : float or array_like
        Times, > 0, of any shape.
    method : {"auto", "talbot", "dehoog", "stehfest"}
        ``"auto"`` starts with fixed Talbot and moves the times where it fails
        to De Hoog.  The others return one method only, at several orders
        (``"talbot"`` is also checked against a low order of De Hoog, as
        ``"auto"`` is, whose values it never returns; ``"stehfest"`` runs
        three orders, and only when F is real on the real axis).
    rtol, atol : float
        Tolerance: a time has converged when ``err <= max(rtol*|f|, atol)``.
        ``rtol`` also sizes the first orders tried.
    sigma : float
        The abscissa of convergence: F is analytic for Re s > sigma.  Needed
        for growing f (F = 1/(s - a) needs ``sigma >= a``).
    chunk : int
        At most this many abscissae per call of ``Fs`` (at least one time's
        worth).  Besides ``f`` and ``err`` (16 bytes per time), ``invert``
        keeps a private copy of the times (8 bytes per time) and 2 bytes per
        time of bookkeeping; everything else (abscissae, values, the orders'
        results, the probe) is bounded by ``chunk``: about 50 MB at the
        default, 2^19, plus what ``Fs`` allocates for its batch, however
        many times are asked for, at some 280 calls of ``Fs`` per million
        times.
    full_output : bool
        Also return an :class:`InversionInfo`.
    progress : callable or bool, optional
        Reports progress on long calls: ``progress(done, total)`` is called
        as the times go through their first round (the bulk of the work),
        after each call of ``Fs``; ``True`` shows a tqdm bar (needs tqdm).

    Returns
    -------
    f : float or ndarray
        f(t), shaped like ``t`` (a float for a scalar ``t``).
    err : float or ndarray
        Estimated |f - f_true| per time; ``inf`` where the values were not
        finite, or where nothing could be learnt about F's singularities
        (see Notes).
    info : InversionInfo
        Only with ``full_output=True``: method and order per time, whether
        it converged, and how many calls of ``Fs`` were made.

    Warns
    -----
    InversionWarning
        When some times did not reach the tolerance: says how many, the
        worst estimate, and what the probe found (values of ``Fs`` that are
        not finite or not complex off the real axis; singularities right of
        ``sigma``, with the advice to pass it).  ``invert`` never raises for
        non-convergence.

    Raises
    ------
    ValueError
        A time <= 0 (the message names the first and its index), an unknown
        method, a negative tolerance, a non-finite ``sigma`` or a ``chunk``
        below 1, all before ``Fs`` is called.
    TypeError, ValueError
        From ``Fs`` itself, unchanged, with a note that ``Fs`` receives one
        array of all abscissae and must use NumPy functions on it.

    Notes
    -----
    The estimate of a value is its difference from the same method at a
    lower order (for De Hoog also at another period factor), plus eps times
    the sum of the magnitudes of the terms the method adds up, which shows
    rounding growth (Talbot at large N, cancellation), plus the size of what
    the probe finds that the method cannot see.  In "auto", Talbot is also
    checked against a low order of De Hoog.

    Orders that leave out the same singularity agree on the same wrong
    value: sin t at t = 60, or a small fast component e^-t + 1e-6 sin 5t.
    So ``invert`` also samples F on a vertical line right of all
    singularities, once per decade of t, and fits rational functions to the
    samples (AAA), which locate poles and branch points with their residues
    r.  A pole p that a method cannot see (outside Talbot's contour, beyond
    the heights De Hoog's series resolves, off the real axis for Stehfest,
    or right of ``sigma``) adds |r| e^{Re(p) t} to the estimate.  What this
    sees, and what it does not:

    - singularities up to heights w with w t = 2000 (at the lowest time of
      a decade of t; 20 000 at its highest), whose contribution to f is
      down to about 1e-12 of max |F| on the line; on to w t = 2e5 those
      that change |F| by more than about 1e-6 where they are;
    - a delay e^{-tau s} times a rational F is taken out before the fit (its
      tau found from |F| on two lines and F's phase); F that is not rational
      along the line even so (two delays, a delay beside another term, F
      computed with noise) leaves no evidence, and the estimate becomes a
      bound from |F| on the line, which flags every time where F is not
      negligible;
    - the verdict of each decade's samples is kept by their values (bit for
      bit): inverting the same F again at times of the same decades runs
      no fit, and a changed F is fitted anew;
    - a time whose tolerance lies below the rounding of every later order
      (``atol`` 0 on a decaying f) stops after the first round, unconverged;
    - a value of ``Fs`` that is not finite on the line, or real values at
      all its non-real points, leave no evidence: no time gets an estimate.
      With ``method="stehfest"`` the probe is a call of ``Fs`` at complex
      abscissae of its own; where ``Fs`` cannot be evaluated there, no time
      is reported as converged, since real samples cannot show an
      oscillation.

    Where one order already meets the tolerance, and ``sigma`` is 0 or the
    method is Talbot, ``f`` is exactly what that class returns at that
    order.

    Examples
    --------
    >>> import numpy as np
    >>> import vamo
    >>> f, err = vamo.invert(lambda s: 1 / (s + 1), [0.5, 1.0, 2.0])
    >>> bool(np.all(np.abs(f - np.exp(-np.array([0.5, 1.0, 2.0]))) <= err))
    True
    >>> f, err = vamo.invert(lambda s: 1 / (s * (s - 0.5)), 10.0, sigma=0.5)
    >>> round(f, 6)
    294.826318
    """
    if method not in _METHODS:
        raise ValueError(f"method must be one of {', '.join(map(repr, _METHODS))}; got {method!r}")
    rtol, atol, sigma = float(rtol), float(atol), float(sigma)
    if not rtol >= 0.0 or not atol >= 0.0:
        raise ValueError("rtol and atol must be >= 0")
    if not math.isfinite(sigma):
        raise ValueError("sigma must be finite")
    if isinstance(chunk, bool) or not isinstance(chunk, numbers.Integral) or chunk < 1:
        raise ValueError("chunk must be an integer >= 1")
    chunk = int(chunk)

    # A private copy of the times, taken before Fs first runs: Fs may see the
    # caller's array and overwrite or free it, and every round reads the
    # times again.
    own = np.array(t, dtype=np.float64, copy=True, order="C")
    shape = own.shape
    flat = own.reshape(-1)
    nonpositive = np.flatnonzero(flat <= 0.0)
    if nonpositive.size:
        value = float(flat[nonpositive[0]])
        if shape == ():
            raise ValueError(f"t must be positive; got {value!r}")
        where = ", ".join(map(str, np.unravel_index(int(nonpositive[0]), shape)))
        raise ValueError(f"t must be positive; t[{where}] = {value!r}")

    n = flat.size
    counter = _Counter(Fs)
    best_f = np.full(n, np.nan)
    best_err = np.full(n, np.inf)
    best_call = np.full(n, -1, dtype=np.int8)
    converged = np.zeros(n, dtype=bool)
    calls_seen: list[_Call] = []
    notes: set[str] = set()
    probe = ProbeSet(sigma, _digits(rtol))
    schedule = _schedule(method, rtol)
    rounds = 0
    # The schedule runs on blocks of times, one after another, so that what
    # a round keeps per time (values of each family, the probe's verdicts,
    # the pending set) is bounded by the block and not by the number of
    # times: beyond f and err themselves, the working memory is that of one
    # block.  Within a block, each round still calls Fs once per chunk.
    block = max(1, chunk // 8)
    report = _Progress(progress, n)
    try:
        for lo in range(0, n, block):
            hi = min(n, lo + block)
            report.block(lo)
            rounds = max(rounds, _run_block(
                counter, flat[lo:hi], schedule, sigma, chunk, rtol, atol,
                best_f[lo:hi], best_err[lo:hi], best_call[lo:hi], calls_seen, notes, probe, report,
            ))
            report.done(hi)
            converged[lo:hi] = best_err[lo:hi] <= _tolerance(best_f[lo:hi], rtol, atol)
    finally:
        report.close()

    bad = int(n - np.count_nonzero(converged))
    if bad:
        worst = max(float(np.max(best_err[lo:lo + block][~converged[lo:lo + block]], initial=0.0))
                    for lo in range(0, n, block))
        warnings.warn(
            InversionWarning(
                f"{bad} of {n} times did not reach the tolerance "
                f"(rtol={rtol:g}, atol={atol:g}); worst estimated error {worst:.3g}"
                + "".join(f". {note}" for note in sorted(notes))
            ),
            stacklevel=2,
        )

    if shape == ():
        f_out: Any = float(best_f[0])
        err_out: Any = float(best_err[0])
    else:
        f_out = best_f.reshape(shape)
        err_out = best_err.reshape(shape)
    if not full_output:
        return f_out, err_out
    # per call seen, and a last entry for the times that no call gave a value
    pick = np.where(best_call >= 0, best_call, len(calls_seen))
    info = InversionInfo(
        method=np.array([c.method for c in calls_seen] + [""], dtype=str)[pick].reshape(shape),
        order=np.array([c.order for c in calls_seen] + [0], dtype=np.int64)[pick].reshape(shape),
        t_factor=np.array([c.t_factor for c in calls_seen] + [math.nan], dtype=float)[pick].reshape(shape),
        converged=converged.reshape(shape),
        fs_calls=counter.calls,
        rounds=rounds,
    )
    return f_out, err_out, info
