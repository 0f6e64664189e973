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

The rounds run in the compiled engine (``vamo._engine.run_block``), built
from the very kernels of the classes: it lays out the abscissae of every call
of the round in one batch (a decade's shared De Hoog abscissae once for all
its times), ``Fs`` is evaluated once on it, it combines each call's slice of
the values into exactly the class's bits, with the rounding floor beside
them, and it forms the estimates and picks each time's value,
all without holding the interpreter lock, and so does the probe's fitting of
F (once per decade of t and transform: its verdicts are kept by the values
they were read from).  Python runs only ``Fs`` itself.  A lower order whose value is
only compared with a higher one, and never returned, is computed to within
its rounding floor rather than to the bit, from exponentials shared by all
times.

The schedule ("auto"): first De Hoog with one half-period for all the
times of a decade of t (T = 1.25 t_hi, and 1.25^2 t_hi to move the
aliases), at two orders sized from ``rtol``, so that F is evaluated once
per decade; then, for the times still above the tolerance, fixed Talbot at
two orders (its error falls roughly like 3.9^-N until rounding takes over),
checked by a low order of De Hoog, which sees the singularities that
Talbot's contour leaves out; the times where these disagree, or are not
finite, go to De Hoog at two orders and a second period factor, whose
comparison also reveals aliasing; times still above the tolerance get one
more De Hoog round at a higher order.  The first round also samples F along
a vertical line and fits a rational function to the samples (``src/inversion/probe.hpp``), which finds the
singularities that no order tried can see, where all orders agree on a
wrong value, and weighs them by their contribution to f.  Each time keeps
the candidate with the smallest estimate.

Outputs: ``Fs`` may return an array of values per abscissa (shape
``s.shape + out_shape``).  Each output then runs the schedule as if alone,
with probes, estimates and pending times of its own; a round evaluates
``Fs`` at the times that some output still needs, and each output combines
its values at its own pending times only, so that it gets its own bits.
"""

from __future__ import annotations

import dataclasses
import decimal
import math
import numbers
import warnings
from collections.abc import Callable
from typing import Any, Generic, Literal, TypeVar, overload

import numpy as np
import numpy.typing as npt
from vamo import _engine

__all__ = ["InversionInfo", "InversionWarning", "invert", "DEFAULT_CHUNK"]

#: Default bound on the number of abscissae handed to ``Fs`` in one call.
#: 2^19 complex abscissae are 8 MiB per array; ``invert`` holds a few such
#: arrays at once (about 50 MB), and a simple ``Fs`` a few more, whatever the
#: number of times (10^6 times in one batch would take 9 GB), in some 280
#: calls of ``Fs`` per million times.
DEFAULT_CHUNK = 1 << 19

_METHODS = ("auto", "talbot", "dehoog", "stehfest")
_LARGEST_CHUNK = 1 << 62


class InversionWarning(UserWarning):
    """Some times did not reach the requested tolerance.

    Issued by :func:`invert` (once per call); their ``err`` exceeds
    ``max(rtol * |f|, atol)``.

    See Also
    --------
    vamo.invert : Issues it, and never raises for non-convergence.
    vamo.InversionInfo : Which times converged (``converged``), with
        ``full_output=True``.

    References
    ----------
    - R. Piessens, E. de Doncker-Kapenga, C. W. Ueberhuber and
      D. K. Kahaner, QUADPACK: A Subroutine Package for Automatic
      Integration, Springer (1983): the same test, an estimate from two
      rules of different order against ``max(rtol * |f|, atol)``.
    """


_MethodT = TypeVar("_MethodT", str, npt.NDArray[np.str_])
_OrderT = TypeVar("_OrderT", int, npt.NDArray[np.int64])
_FactorT = TypeVar("_FactorT", float, npt.NDArray[np.float64])
_ConvergedT = TypeVar("_ConvergedT", bool, npt.NDArray[np.bool_])


@dataclasses.dataclass(frozen=True)
class InversionInfo(Generic[_MethodT, _OrderT, _FactorT, _ConvergedT]):
    """What :func:`invert` did, per time (and output of ``Fs``): arrays shaped
    like ``f``, or plain Python scalars (``str``, ``int``, ``float``,
    ``bool``) where ``f`` is a float, as ``f`` and ``err`` are.

    Attributes
    ----------
    method : ndarray of str
        ``"talbot"``, ``"dehoog"`` or ``"stehfest"``: the method of the value
        returned for each time; ``"dehoog-window"`` for De Hoog with the
        half-period shared by the times of its decade (``"auto"``'s first
        round, which no class call repeats); ``""`` where no method gave a
        finite value (then ``f`` is NaN and ``err`` infinite).
    order : ndarray of int
        Its order: ``N`` of Talbot or Stehfest, ``M`` of De Hoog.
    t_factor : ndarray of float
        De Hoog's ``T_FACTOR`` for those times (for ``"dehoog-window"``,
        T / t_hi, with t_hi = 10^(g+1) the top of the time's decade
        (10^g, 10^(g+1)]), NaN for the other methods.
    converged : ndarray of bool
        Whether ``err <= max(rtol * |f|, atol)``.
    fs_calls : int
        How many times ``Fs`` was called.
    rounds : int
        How many rounds were run (each calls ``Fs`` once per chunk).

    See Also
    --------
    vamo.invert : Returns it with ``full_output=True``.
    vamo.Talbot, vamo.DeHoog, vamo.Stehfest : The classes whose methods and
        orders it names.

    References
    ----------
    - A. Talbot, "The accurate numerical inversion of Laplace transforms",
      IMA Journal of Applied Mathematics 23 (1979) 97-120.
    - F. R. de Hoog, J. H. Knight and A. N. Stokes, "An improved method for
      numerical inversion of Laplace transforms", SIAM Journal on Scientific
      and Statistical Computing 3 (1982) 357-366.
    - H. Stehfest, "Algorithm 368: Numerical inversion of Laplace
      transforms", Communications of the ACM 13 (1970) 47-49.
    """

    method: _MethodT
    order: _OrderT
    t_factor: _FactorT
    converged: _ConvergedT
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
    # First, De Hoog with one half-period for all the times of a decade
    # (t_hi / 10, t_hi]: T = 1.25 t_hi, and 1.25^2 t_hi for the second
    # factor, which moves the aliases.  F is then evaluated once per decade,
    # not per time, and each time still gets its own difference of two
    # orders.  (At T = t_hi the times at the top of a decade sit at the end
    # of the series' half-period, where two orders of e^-t still differ by
    # 5e-9.)  The series must resolve f down to t_hi / 10, where T / t is
    # 12.5: orders 5d (40 at rtol 1e-8; on the smooth pairs of the trust
    # sets 99.3 % of times converge, none silently: shared_period.py).  The
    # decades are fixed, not the span of the call, so a time's result
    # depends on that time alone.  Times these leave above the tolerance go
    # on to the per-time rounds, as if alone.
    mw = min(120, max(20, math.ceil(5.0 * d)))
    shared = [_Call("dehoog-window", mw - 8, 1.25), _Call("dehoog-window", mw, 1.25),
              _Call("dehoog-window", mw, 1.5625)]
    # Then per time: the first De Hoog order checks Talbot, and is the lower
    # order that the next round's De Hoog is compared with.
    return [shared, talbot + [_Call("dehoog", m1, 2.0)], dehoog, dehoog_more]


_PLANS: dict[tuple[str, float, float], tuple[_engine.Plan, tuple[_Call, ...], float]] = {}


def _plan(method: str, rtol: float, sigma: float) -> tuple[_engine.Plan, tuple[_Call, ...], float]:
    """The schedule as the engine runs it, its calls in order (a time's call
    is recorded as its position among them), and the digits of rtol.  Kept
    for the next call (a few dozen at most)."""
    key = (method, rtol, sigma)
    plan = _PLANS.get(key)
    if plan is None:
        schedule = _schedule(method, rtol)
        rounds = tuple(tuple((c.method, c.order, c.t_factor, c.check) for c in calls) for calls in schedule)
        plan = (_engine.Plan(rounds, sigma), tuple(c for calls in schedule for c in calls), _digits(rtol))
        if len(_PLANS) >= 64:
            _PLANS.clear()
        _PLANS[key] = plan
    return plan


_GROWING = ("F has singularities right of the contours and lines used, so f grows faster than "
            "e^(sigma t): pass sigma >= the largest real part of F's singularities")

# What the estimate found at the times that missed, by the engine's reasons
# (in its order): tiny f, singularities out of sight, orders that differ, no
# bound from the probe, values that are not finite.  Each names what was seen
# with a number; only tiny f comes with advice, since only atol helps there.
_TINY = ("At {n} f is tiny next to F's scale (|f| <= {f:.3g}): errors up to {err:.3g}, small in "
         "absolute terms, exceed rtol |f|; pass atol >= {up} if values that small do not matter")
_UNSEEN = ("At {n} F has singularities beyond the reach of the orders tried, which the estimate "
           "counts as up to {err:.3g}")
_ORDERS = "At {n} the orders and methods tried still differ by up to {err:.3g}"
_BLIND = ("At {n} nothing bounds what the orders tried cannot see (err = inf): F could not be "
          "fitted on a line right of its singularities, or rises sharply beyond their reach there")
_NOT_FINITE = "At {n} some values of the orders tried were not finite (err = inf)"
# With sigma > 0 the scale that f is tiny next to is F's times e^(sigma t),
# and so is the rounding of every method: f that grows slower than sigma
# allows (t e^(0.2 t) with sigma = 0.3) falls behind both.
_TINY_GROWN = ("; F's scale here grows like e^(sigma t), and a sigma nearer the largest real part of "
               "F's singularities makes it, and the errors, smaller")
_REASONS = (_TINY, _UNSEEN, _ORDERS, _BLIND, _NOT_FINITE)


#: Until the first values of Fs say how many outputs it has, blocks of times
#: are cut as for this many (the engine's first call of Fs is as small).
_FIRST_SHARE = 16
#: The warning names at most this many outputs.
_NAMED = 8


def _rounded_up(x: float) -> str:
    """x to three significant digits, rounded up: an atol that the text
    advises must cover the largest error itself (8.5437e-21 gives 8.55e-21)."""
    if not math.isfinite(x) or x <= 0.0:
        return f"{x:.3g}"
    # Formatting rounds the exact binary value to the nearest three digits;
    # where that lies above x it is the ceiling, where below, the ceiling is
    # one unit of the last digit more.  Only where the two compare equal as
    # doubles does it take the exact decimal arithmetic to tell.
    near = f"{x:.2e}"
    value = float(near)
    if value > x:
        return f"{value:.3g}"
    if value < x:
        digits, exponent = near.split("e")
        # (9.99e-5 steps to 1000e-7: the same number as 1.00e-4)
        units = int(digits.replace(".", "")) + 1
        return f"{float(f'{units}e{int(exponent) - 2}'):.3g}"
    exact = decimal.Decimal(x)
    step = decimal.Decimal(1).scaleb(exact.adjusted() - 2)
    return f"{float(exact.quantize(step, rounding=decimal.ROUND_CEILING)):.3g}"


def _missed(bad: npt.NDArray[np.int64], worst: npt.NDArray[np.float64], grows: npt.NDArray[np.bool_],
            why: npt.NDArray[np.float64], n: int, out_shape: tuple[int, ...], probe: object, rtol: float,
            atol: float, sigma: float) -> str:
    """The text of the one warning of a call: how many times missed the
    tolerance and the worst estimate; with outputs, which of them; the
    probe's findings of those, and what the estimate found at their times
    (``why``, per output: the engine's count, largest estimate and largest
    |f| per reason)."""
    # (plain Python over the few outputs that missed: NumPy's per-call cost
    # would be most of this function's)
    missed = [k for k, b in enumerate(bad.tolist()) if b]
    notes: set[str] = set()
    growing = False
    # per reason, over the outputs that missed: how many times, the largest
    # estimate and the largest |f|
    found = [[0.0, 0.0, 0.0] for _ in _REASONS]
    grows_list = grows.tolist()
    for k in missed:
        causes = _engine.probe_causes(probe, k)
        notes.update(causes)
        growing = growing or bool(grows_list[k])
        # a pole right of sigma, and a probe without evidence, say more
        # than what their estimates found
        told = bool(causes) or bool(grows_list[k])
        for r, (count, err, f) in enumerate(why[k].tolist()):
            if count and not (told and _REASONS[r] in (_UNSEEN, _BLIND, _NOT_FINITE)):
                acc = found[r]
                acc[0] += count
                acc[1] = max(acc[1], err)
                acc[2] = max(acc[2], f)
    # what the probe could not read first, then a pole right of sigma, then
    # what the estimates found, in the order of the reasons
    ordered = sorted(notes) + [_GROWING] * growing
    for text, (count, err, f) in zip(_REASONS, found):
        if count:
            times = f"{int(count)} time" if count == 1 else f"{int(count)} times"
            grown = _TINY_GROWN if text is _TINY and sigma > 0.0 and not growing else ""
            ordered.append(text.format(n=times, err=err, f=f, up=_rounded_up(err)) + grown)
    tail = "".join(f". {note}" for note in ordered)
    largest = float(worst[0]) if worst.size == 1 else float(worst.max())
    tolerance = f"(rtol={rtol:g}, atol={atol:g}); worst estimated error {largest:.3g}"
    if out_shape == ():
        return f"{int(bad[0])} of {n} times did not reach the tolerance {tolerance}{tail}"

    def name(k: int) -> str:
        return str(tuple(int(i) for i in np.unravel_index(k, out_shape))) if len(out_shape) > 1 else str(k)

    named = ", ".join(f"{name(k)}: {int(bad[k])}" for k in missed[:_NAMED])
    more = f" and {len(missed) - _NAMED} more outputs" if len(missed) > _NAMED else ""
    return (f"{int(bad.sum())} of {n} times x {bad.size} outputs did not reach the tolerance {tolerance}; "
            f"by output (index: times): {named}{more}{tail}")


# --- the entry point ------------------------------------------------------------

_Method = Literal["auto", "talbot", "dehoog", "stehfest"]
_Array = npt.NDArray[np.float64]
#: What full_output returns for a scalar time, and for an array of times.
_ScalarInfo = InversionInfo[str, int, float, bool]
_ArrayInfo = InversionInfo[npt.NDArray[np.str_], npt.NDArray[np.int64], npt.NDArray[np.float64], npt.NDArray[np.bool_]]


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
) -> tuple[float, float, _ScalarInfo]: ...
@overload
def invert(
    Fs: Callable[[Any], Any], t: npt.ArrayLike, method: _Method = ..., *, rtol: float = ...,
    atol: float = ..., sigma: float = ..., chunk: int = ..., full_output: Literal[True],
    progress: Callable[[int, int], object] | bool | None = ...,
) -> tuple[_Array, _Array, _ArrayInfo]: ...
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
        of them, as anything NumPy casts to an array of that length.  Or
        several transforms at once (one model at many positions, a
        parameter sweep): an array of shape ``s.shape + out_shape``, the
        same ``out_shape`` at every call; each output is then inverted as
        if alone (to the bit, where ``Fs`` computes each value independently
        of the array around it).  It is called a few times per ``invert`` (once
        per round and chunk, for all outputs together), never per time.
    t : float or array_like
        Times, > 0, of any shape.
    method : {"auto", "talbot", "dehoog", "stehfest"}
        ``"auto"`` starts with De Hoog at a half-period shared by the times
        of each decade of t (``"dehoog-window"``: F is evaluated once per
        decade, not per time), then moves the times it leaves to fixed
        Talbot, then to De Hoog per time.  The others return one method
        only, at several orders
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
        worth), counted times the number of outputs; the first call, before
        that number is known, holds at most ``chunk // 16`` beside the
        probe's points.  Besides ``f`` and ``err`` (16 bytes per time and
        output), ``invert`` keeps a private copy of the times (8 bytes per
        time) and 2 bytes per time and output of bookkeeping; everything else (abscissae, values, the orders'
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
        f(t), shaped like ``t`` (a float for a scalar ``t``); for ``Fs``
        with outputs, shaped ``t.shape + out_shape`` (an array of
        ``out_shape`` for a scalar ``t``).
    err : float or ndarray
        Estimated |f - f_true| per time (and output), shaped like ``f``;
        ``inf`` where the values were not finite, or where nothing could be
        learnt about F's singularities (see Notes).
    info : InversionInfo
        Only with ``full_output=True``: method and order per time (and
        output), whether it converged, and how many calls of ``Fs`` were
        made.

    Warns
    -----
    InversionWarning
        When some times did not reach the tolerance (once per call, also
        with outputs, then naming the outputs and how many of their times
        missed): says how many, the worst estimate, and what the probe found (values of ``Fs`` that are
        not finite or not complex off the real axis; singularities right of
        ``sigma``, with the advice to pass it), then what the estimate found
        at those times: f tiny next to F's scale, with the ``atol`` that
        would do; singularities beyond the reach of the orders tried; orders
        that still differ; nothing to bound what they cannot see; values that
        are not finite.  ``invert`` never raises for non-convergence.

    Raises
    ------
    ValueError
        A time <= 0 (the message names the first and its index), an unknown
        method, a negative tolerance, a non-finite ``sigma`` or a ``chunk``
        below 1, all before ``Fs`` is called.
    TypeError, ValueError
        From ``Fs`` itself, unchanged, with a note that ``Fs`` receives one
        array of all abscissae and must use NumPy functions on it.
    ValueError
        ``Fs`` returned an array whose leading axis is not the abscissae's,
        or whose outputs' shape differs from its first call's (the message
        names both shapes).

    See Also
    --------
    vamo.Talbot, vamo.DeHoog, vamo.Stehfest : One method at parameters you
        choose, with no estimate.
    vamo.InversionInfo : What ``full_output=True`` adds.
    vamo.InversionWarning : The warning for times that miss the tolerance.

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
    or right of ``sigma``) adds |r| e^{Re(p) t} to the estimate; a pole near
    the imaginary axis whose damping a second fit (of every other sample)
    does not bear out, as along the cut of a branch point on the axis,
    counts as undamped.  What this sees, and what it does not:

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
      (``atol`` 0 on a decaying f) stops after the first per-time round,
      unconverged;
    - a value of ``Fs`` that is not finite on the line, or real values at
      all its non-real points, leave no evidence: no time gets an estimate.
      With ``method="stehfest"`` the probe is a call of ``Fs`` at complex
      abscissae of its own; where ``Fs`` cannot be evaluated there, no time
      is reported as converged, since real samples cannot show an
      oscillation.

    Where one order already meets the tolerance, and ``sigma`` is 0 or the
    method is Talbot, ``f`` is exactly what that class returns at that
    order.

    References
    ----------
    - A. Talbot, "The accurate numerical inversion of Laplace transforms",
      IMA Journal of Applied Mathematics 23 (1979) 97-120.
    - F. R. de Hoog, J. H. Knight and A. N. Stokes, "An improved method for
      numerical inversion of Laplace transforms", SIAM Journal on Scientific
      and Statistical Computing 3 (1982) 357-366.
    - H. Stehfest, "Algorithm 368: Numerical inversion of Laplace
      transforms", Communications of the ACM 13 (1970) 47-49.
    - R. Piessens, E. de Doncker-Kapenga, C. W. Ueberhuber and
      D. K. Kahaner, QUADPACK: A Subroutine Package for Automatic
      Integration, Springer (1983): the estimate from two orders.
    - Y. Nakatsukasa, O. Sete and L. N. Trefethen, "The AAA algorithm for
      rational approximation", SIAM Journal on Scientific Computing 40
      (2018) A1494-A1522: the probe's rational fits.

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

    A transform at three parameter values in one call, each inverted as if
    alone:

    >>> a = np.array([0.5, 1.0, 2.0])
    >>> f, err = vamo.invert(lambda s: 1 / (s[:, np.newaxis] + a), [1.0, 2.0])
    >>> f.shape
    (2, 3)
    >>> bool(np.all(np.abs(f - np.exp(-np.outer([1.0, 2.0], a))) <= err))
    True
    """
    if method not in _METHODS:
        raise ValueError(f"method must be one of {', '.join(map(repr, _METHODS))}; got {method!r}")
    rtol, atol, sigma = float(rtol), float(atol), float(sigma)
    if not rtol >= 0.0 or not atol >= 0.0:
        raise ValueError("rtol and atol must be >= 0")
    if not math.isfinite(sigma):
        raise ValueError("sigma must be finite")
    if (type(chunk) is not int and (isinstance(chunk, bool) or not isinstance(chunk, numbers.Integral))) \
            or chunk < 1:
        raise ValueError("chunk must be an integer >= 1")
    # beyond 2^62 abscissae every batch is whole anyway; the engine counts in
    # 64 bits
    chunk = min(int(chunk), _LARGEST_CHUNK)

    # A private copy of the times, taken before Fs first runs: Fs may see the
    # caller's array and overwrite or free it, and every round reads the
    # times again.
    own = np.array(t, dtype=np.float64, copy=True, order="C")
    shape = own.shape
    flat = own.reshape(-1)
    # (a few times are looked at one by one: cheaper than a NumPy reduction)
    if (any(x <= 0.0 for x in flat.tolist()) if flat.size <= 8 else (flat <= 0.0).any()):
        first = int(np.flatnonzero(flat <= 0.0)[0])
        value = float(flat[first])
        if shape == ():
            raise ValueError(f"t must be positive; got {value!r}")
        where = ", ".join(map(str, np.unravel_index(first, shape)))
        raise ValueError(f"t must be positive; t[{where}] = {value!r}")

    n = flat.size
    counter = _Counter(Fs)

    plan, calls, digits = _plan(method, rtol, sigma)
    # the probes of this call, one per decade of t and output of F, each read
    # once (for Stehfest, whose batches are real, in a call of Fs of its own);
    # they also learn the shape of F's outputs from its first values, which
    # the engine reads and checks
    probe = _engine.probes(sigma)
    outputs: tuple[int, ...] | None = None
    rounds = 0
    # per output: times that did not converge, the largest estimate among
    # them, and whether F has singularities right of sigma; and per time and
    # output, filled block by block once the number of outputs is known
    bad: npt.NDArray[np.int64] = np.zeros(0, dtype=np.int64)
    worst: npt.NDArray[np.float64] = np.zeros(0)
    grows: npt.NDArray[np.bool_] = np.zeros(0, dtype=bool)
    why: npt.NDArray[np.float64] = np.zeros((0, len(_REASONS), 3))
    best_f = best_err = np.empty((n, 0))
    best_call = np.empty((n, 0), dtype=np.int8)
    converged = np.empty((n, 0), dtype=bool)
    # The schedule runs on blocks of times, one after another, so that what
    # a round keeps per time and output (values of each family, the pending
    # set, the round's results) is bounded by the block and not by the number
    # of times: beyond f and err themselves, the working memory is that of
    # one block.  Within a block, each round still calls Fs once per chunk.
    # The number of outputs is learnt from the first values of Fs: until
    # then, blocks are cut as for _FIRST_SHARE outputs.
    report = _Progress(progress, n) if progress is not None and progress is not False else None
    tick = report.within if report is not None else None
    try:
        lo = 0
        while lo < n:
            k = max(1, math.prod(outputs)) if outputs is not None else _FIRST_SHARE
            hi = min(n, lo + max(1, chunk // 8 // k))
            if report is not None:
                report.block(lo)
            ran, grew, missed, largest, f_b, err_b, call_b, conv_b, why_b = _engine.run_block(
                counter, flat[lo:hi], plan, chunk, rtol, atol, digits, probe, tick)
            outputs = _engine.outputs(probe)
            if lo == 0 and hi == n:
                # one block: its arrays are the call's
                best_f, best_err, best_call, converged = f_b.T, err_b.T, call_b.T, conv_b.T
                rounds, bad, worst, grows, why = ran, missed, largest, grew, why_b
                if report is not None:
                    report.done(hi)
                break
            if lo == 0:
                count = f_b.shape[0]
                best_f, best_err = np.empty((n, count)), np.empty((n, count))
                best_call, converged = np.empty((n, count), dtype=np.int8), np.empty((n, count), dtype=bool)
                bad, worst, grows = np.zeros(count, dtype=np.int64), np.zeros(count), np.zeros(count, dtype=bool)
                why = np.zeros_like(why_b)
            best_f[lo:hi] = f_b.T
            best_err[lo:hi] = err_b.T
            best_call[lo:hi] = call_b.T
            converged[lo:hi] = conv_b.T
            rounds = max(rounds, ran)
            bad += missed
            np.maximum(worst, largest, out=worst)
            grows |= grew
            # counts add up over blocks; the largest estimates and |f| are maxima
            why[:, :, 0] += why_b[:, :, 0]
            np.maximum(why[:, :, 1:], why_b[:, :, 1:], out=why[:, :, 1:])
            if report is not None:
                report.done(hi)
            lo = hi
    finally:
        if report is not None:
            report.close()
    out_shape = outputs if outputs is not None else ()

    if bad.any():
        warnings.warn(InversionWarning(_missed(bad, worst, grows, why, n, out_shape, probe, rtol, atol, sigma)),
                      stacklevel=2)

    shape_out = shape + out_shape
    if shape_out == ():
        f_out: Any = float(best_f[0, 0])
        err_out: Any = float(best_err[0, 0])
    else:
        f_out = best_f.reshape(shape_out)
        err_out = best_err.reshape(shape_out)
    if not full_output:
        return f_out, err_out
    # per call of the schedule, and a last entry for the times that no call
    # gave a value
    pick = np.where(best_call >= 0, best_call, len(calls))

    def per_time(values: npt.NDArray[Any]) -> Any:
        # shaped like f; for a scalar f, a Python scalar, as f and err are
        return values.reshape(shape_out) if shape_out != () else values.reshape(-1)[0].item()

    info: Any = InversionInfo(
        method=per_time(np.array([c.method for c in calls] + [""], dtype=str)[pick]),
        order=per_time(np.array([c.order for c in calls] + [0], dtype=np.int64)[pick]),
        t_factor=per_time(np.array([c.t_factor for c in calls] + [math.nan], dtype=float)[pick]),
        converged=per_time(converged),
        fs_calls=counter.calls,
        rounds=rounds,
    )
    return f_out, err_out, info
