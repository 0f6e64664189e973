"""What F itself says about the singularities that no order tried can see.

Comparing a method at two orders cannot see a singularity that neither order
reaches: both leave out the same contribution of it and agree on a wrong
value.  Fixed Talbot's contour misses every singularity outside it (poles
high up the imaginary axis at large t, or right of it when f grows), De
Hoog's series resolves only a band of heights on its line, and Stehfest's
real samples cannot see an oscillation at all.  A pole p of F with residue r
contributes r e^{pt} to f, however small r is next to the rest of F.

So ``invert`` samples F once per decade of t (t_min < t <= t_max = 10 t_min)
on a vertical line right of all singularities, ``Re s = sigma + PROBE_GAMMA
/ t_max``, at heights spread geometrically from ``PROBE_Y_MIN / t_max`` to
``PROBE_Y_MAX / t_min`` and, in a second band checked more loosely, on to
``HIGH_Y_MAX / t_min``, and fits a rational function to each band of samples by the AAA algorithm
(Nakatsukasa, Sete & Trefethen, SIAM J. Sci. Comput. 40 (2018) A1494).  A rational fit of F
along a line locates poles and branch points (as clusters of poles along
their cuts) together with their residues, even where the residue is far
below |F|: a component 10^-6 sin 5t beside e^-t is a pair of poles at +-5i
of residue 5e-7.  For each class call and time, the poles that the call
cannot see then give the size of what it leaves out, sum |r| e^{Re(p) t},
which goes into the estimate: the engine weighs them (``unseen`` in
``src/inversion/estimate.cpp``) from each probe's ``verdict()``.  This test is absolute: it weighs a
singularity by its contribution to f, not by its height next to F.

The fit is trusted only where it is evidence:

- it must reach ``FIT_TOL`` relative to max |F| with at most half the samples
  (and ``MAX_SUPPORT``) as support points, and reproduce F on a second,
  parallel line (``VALIDATION``) that it was not fitted on.  Where a fit of
  all heights of the first band fails, one of its upper heights is tried.  Delays e^{-tau s} and other
  factors that oscillate along the line are not rational there; then the
  probe falls back to looking for sharp relative rises of y |F| or jumps of
  F, which sees a singularity only where it stands out of F (see
  ``_rises``).
- a non-finite value on the line (F is analytic there, so it was not
  evaluated), or real values at every non-real sample (an ``Fs`` that drops
  the imaginary part, which no transform but a constant does), leaves no
  evidence at all: no time gets an estimate.

F is sampled on the upper half of the line only, and its values below taken
as the conjugates, as for every transform of a real f (the classes return
real parts).
"""

from __future__ import annotations

import collections
import math
import threading
from collections.abc import Callable
from typing import Any

import numpy as np
import numpy.typing as npt

from vamo import _engine

#: The line: Re s = sigma + PROBE_GAMMA / t_max.
PROBE_GAMMA = 4.6
#: Heights, times t: from PROBE_Y_MIN / t_max to PROBE_Y_MAX / t_min.
PROBE_Y_MIN = 0.5
PROBE_Y_MAX = 2000.0
#: Samples per decade of height, and the bounds on their number.
PER_DECADE = 12
MIN_POINTS = 40
MAX_POINTS = 320
#: Validation samples on the line Re s = sigma + VALIDATION * PROBE_GAMMA / t_max.
VALIDATION = 2.0
VALIDATION_POINTS = 12
#: A second band of heights, fitted on its own, from half the top of the
#: first to HIGH_Y_MAX / t_min: fast components far beyond every order's
#: reach.  As densely sampled as the first: at the lowest time of a decade
#: the line passes 0.46 / t from the imaginary axis, and a branch point
#: there at w t = 3000 (J2(3t) at t = 1000) slips between sparser samples.
HIGH_Y_MAX = 2e5
HIGH_PER_DECADE = 12
HIGH_VALIDATION = 4
#: The fit must match F on the validation points to these fractions of max |F|.
VALIDATION_TOL = 1e-10
HIGH_VALIDATION_TOL = 1e-6
#: The fit must match F to FIT_TOL times max |F| on both lines, with at most
#: MAX_SUPPORT support points.
FIT_TOL = 1e-12
MAX_SUPPORT = 48
#: A pole right of sigma counts where it changes F on the line by at least
#: RIGHT_TOL times |F| at the sample where it is felt most, and by at least
#: RIGHT_SCALE_TOL times max |F|.  (A growing mode 5e-6 e^{0.14 t} cos 3.9t
#: beside e^{-0.7 t} cos t changes F by 3e-5 of it, and is f at t = 25.)
RIGHT_TOL = 1e-6
RIGHT_SCALE_TOL = 1e-8
#: A pole whose damping (its distance left of sigma) a fit of every other
#: sample does not reproduce to this fraction counts as undamped (a branch
#: point on the imaginary axis), if it lies within NEAR_AXIS of its height
#: from the axis and changes F at its nearest sample by SIGNIFICANT of max
#: |F| on the line: where F has decayed by 1e-12, a fit shapes its tail with
#: poles anywhere (Theis's 2 K0(sqrt(s))/s at heights 500 to 1500, residues
#: 1e-8).
UNSETTLED = 0.5
NEAR_AXIS = 0.05
SIGNIFICANT = 1e-6
#: Where a fit of all heights fails, one of the heights above LOW_CUT / t_max.
LOW_CUT = 2.0
#: Fallback: a sharp rise is y |F| above RISE times its largest value between
#: y / 4 and y / 1.5.
RISE = 2.5


#: How many probes' verdicts are kept, by the values they were read from.
READ_CACHE = 256
_READ: collections.OrderedDict[tuple[Any, ...], tuple[Any, ...]] = collections.OrderedDict()
_READ_LOCK = threading.Lock()

_HEIGHTS: dict[float, list[tuple[Any, Any, float, bool]]] = {}


def _heights(spread: float) -> list[tuple[Any, Any, float, bool]]:
    """Per band, heights times t_hi of the samples on the line and on the
    validation line, the validation tolerance, and whether it is the first
    band, for times spread over t_hi / t_lo; the same for every group."""
    if spread not in _HEIGHTS:
        def band(lo: float, hi: float, per_decade: int, checks: int, tol: float, main: bool) -> Any:
            count = max(8, math.ceil(per_decade * math.log10(hi / lo)))
            if main:
                count = min(max(count, MIN_POINTS), MAX_POINTS)
            return (np.geomspace(lo, hi, count), np.geomspace(lo, hi, checks + 2)[1:-1], tol, main)
        top = PROBE_Y_MAX * spread
        _HEIGHTS[spread] = [
            band(PROBE_Y_MIN, top, PER_DECADE, VALIDATION_POINTS, VALIDATION_TOL, True),
            band(0.5 * top, HIGH_Y_MAX * spread, HIGH_PER_DECADE, HIGH_VALIDATION, HIGH_VALIDATION_TOL, False),
        ]
    return _HEIGHTS[spread]


_LAYOUTS: dict[tuple[float, float, float], tuple[float, float, float, list[Any], Any]] = {}


def _layout(t_lo: float, t_hi: float, sigma: float) -> tuple[float, float, float, list[Any], Any]:
    """Where the probe of the times (t_lo, t_hi] samples F: the line, the
    validation line, how far right of sigma a pole is still on it, per band
    its heights, where its samples and validation points lie among the
    points, its tolerance and whether it is the first; and the points (read
    only: they are the same for every probe of these times).  Kept for the
    next probe (a few hundred at most)."""
    key = (t_lo, t_hi, sigma)
    known = _LAYOUTS.get(key)
    if known is None:
        known = _LAYOUTS[key] = _make_layout(t_lo, t_hi, sigma)
        if len(_LAYOUTS) > 256:
            _LAYOUTS.clear()
            _LAYOUTS[key] = known
    return known


def _make_layout(t_lo: float, t_hi: float, sigma: float) -> tuple[float, float, float, list[Any], Any]:
    x = sigma + PROBE_GAMMA / t_hi
    # Poles this close to sigma are on it, up to the fit's accuracy (an
    # undamped sin w t gives Re p ~ 1e-6): e^{margin t} is at most e^0.046
    # for these times.
    margin = 0.01 * PROBE_GAMMA / t_hi
    xv = sigma + VALIDATION * PROBE_GAMMA / t_hi
    bands = []
    points, pos = [], 0
    for y, yv, tol, main in _heights(t_hi / t_lo):
        y, yv = y / t_hi, yv / t_hi
        points += [x + 1j * y, xv + 1j * yv]
        bands.append((y, slice(pos, pos + y.size), slice(pos + y.size, pos + y.size + yv.size), tol, main))
        pos += y.size + yv.size
    out = np.concatenate(points)
    out.flags.writeable = False
    return x, xv, margin, bands, out


class Probe:
    """The probe of one decade of times: where to sample F, and what the
    samples say about each class call's blind spots."""

    # What the samples say, until they are read (class-level defaults, each
    # replaced, never changed in place, by read()):
    cause = ""                   # why there is no evidence, if there is none
    poles = np.empty(0, complex)
    weights = np.empty(0)        # |r|, per pole
    highest = 0.0                # where a band could not be fitted: its highest sharp rise
    scale = 0.0                  # max |F| on the line
    unfitted = False             # whether a band fell back to looking for rises
    # whether the first band could not be fitted at all (a delay beside
    # another term, a train of poles up the imaginary axis as in
    # tanh(s/2)/s, F computed with noise above 1e-12): then nothing rules
    # out a small component there, e^{-s}/(s + 1) + 0.01 sin 5t hides its
    # sine from every order and from the rises, which see only features of F
    # that stand out; the samples' sizes bound it instead
    blind_all = False
    delay = 0.0                  # tau of a factor e^{-tau s} taken out of F before the fits
    _verdict: tuple[bool, bool, float, float, float, Any, Any] | None = None  # as read, or kept

    def __init__(self, t_lo: float, t_hi: float, sigma: float) -> None:
        self.sigma = sigma
        self.t_hi = t_hi
        self.x, self.xv, self.margin, self._bands, self.points = _layout(t_lo, t_hi, sigma)

    # -- reading the samples ---------------------------------------------------

    def read(self, F: npt.NDArray[Any]) -> None:
        """Takes F at ``self.points`` (complex values, or real ones where the
        transform returned reals)."""
        # What the samples say depends on the samples alone: values equal to
        # the bit to those of an earlier probe at the same points (the same
        # transform, inverted again at times of the same decade) say the
        # same, and the fits are not run again.
        F = np.asarray(F)
        key = (self.sigma, self.t_hi, F.dtype.str, F.tobytes())
        known = _READ.get(key)
        if known is None:
            with np.errstate(all="ignore"):
                self._read(F)
            known = (self.cause, self.verdict())
            with _READ_LOCK:
                _READ[key] = known
                while len(_READ) > READ_CACHE:
                    _READ.popitem(last=False)
        else:
            try:
                _READ.move_to_end(key)  # the most recently used
            except KeyError:
                pass  # dropped by another thread meanwhile
        self.cause, self._verdict = known

    def _read(self, F: npt.NDArray[Any]) -> None:
        if not np.all(np.isfinite(F)):
            self.cause = "Fs returned values that are not finite on a line right of all singularities"
            return
        if not np.iscomplexobj(F) or not np.any(F.imag):
            self.cause = ("Fs returned real values at complex abscissae (np.real of F, or a cast to "
                          "float?); F must be evaluated in complex arithmetic")
            return
        # Whether a pole is evidence is judged against F's scale over the
        # whole line: F may have decayed by 1e-20 in the high band, where a
        # fit shapes its tail with poles of residue 1e-18 anywhere.
        self.scale = float(np.max(np.abs(F[self._bands[0][1]]), initial=0.0))
        self._fit_bands(F)
        if self.blind_all:
            # A delay e^{-tau s} turns F's phase along the line, and no
            # rational function fits it; G = F e^{tau s} may be rational.
            # Its poles p then contribute r e^{p (t - tau)} from t = tau on.
            tau = _delay(self, F)
            if tau > 0.0:
                with np.errstate(all="ignore"):
                    G = F * np.exp(tau * (self.points - self.sigma))
                if np.all(np.isfinite(G)):
                    kept = (self.poles, self.weights, self.highest, self.unfitted)
                    self._fit_bands(G, delayed=True)
                    if self.blind_all:
                        self.poles, self.weights, self.highest, self.unfitted = kept
                    else:
                        self.delay = tau
        if self.blind_all:
            self._bound(F)

    def _bound(self, F: npt.NDArray[Any]) -> None:
        """Where the first band cannot be fitted: what could hide in it.
        Samples of size |F| bound what a singularity near them could be, and
        each stands for one on sigma (undamped, see ``_stand_ins``), which a
        call that cannot reach its height leaves out: an F whose
        size there is negligible (e^{-239 sqrt s} at t = 60) still lets
        the orders decide, one of the size of f does not."""
        y, on, _, _, _ = self._bands[0]
        poles, weights = self._stand_ins(y, np.abs(F[on]))
        self.poles = np.concatenate([self.poles, poles])
        self.weights = np.concatenate([self.weights, weights])

    def _stand_ins(self, y: Any, size: Any) -> tuple[Any, Any]:
        """A singularity on sigma at each height y (undamped, and its
        conjugate), standing for what could hide near it: one of residue r
        changes F at the nearest sample, a fraction (ratio - 1) of y away at
        most, by about |r| / ((ratio - 1) y), so a change of ``size`` there
        bounds |r| by size y (ratio - 1)."""
        weight = size * y * (y[1] / y[0] - 1.0)
        return (np.concatenate([self.sigma + 1j * y, self.sigma - 1j * y]), np.concatenate([weight, weight]))

    def _fit_bands(self, F: npt.NDArray[Any], delayed: bool = False) -> None:
        # The fits see F scaled by a power of two to a largest value near 1
        # (exactly: every ratio they form is the same to the bit), so that a
        # huge but finite F (1e300 / s^3 near 0) builds no Loewner matrix
        # that overflows; the residues are scaled back at the end.
        top = float(np.max(np.abs(F[self._bands[0][1]]), initial=0.0))
        exponent = int(np.frexp(top)[1]) if 0.0 < top < math.inf else 0
        F = F * math.ldexp(1.0, -exponent)
        raw_scale = self.scale
        self.scale = float(np.ldexp(raw_scale, -exponent))
        try:
            self._fit_scaled(F, delayed)
        finally:
            self.scale = raw_scale
        self.weights = np.ldexp(self.weights, exponent)

    def _fit_scaled(self, F: npt.NDArray[Any], delayed: bool) -> None:
        self.highest, self.unfitted, self.blind_all = 0.0, False, False
        # the first band's samples, below the second band's (for its rises)
        first = (self._bands[0][0], F[self._bands[0][1]])
        poles, weights = [], []
        for y, on, check, tol, main in self._bands:
            if delayed and not main:
                # tau is known to about 1 / (the first band's top)^2: far
                # higher up, the rest of the delay turns the phase again,
                # and a fit would shape it with poles anywhere
                self.highest = max(self.highest, _rises(y, F[on]))
                self.unfitted = True
                continue
            found = self._band(y, F[on], F[check], self.points[check], tol, main, first)
            if found is not None:
                poles.append(found[0])
                weights.append(found[1])
            elif main:
                self.blind_all = True
        self.poles = np.concatenate(poles) if poles else np.empty(0, complex)
        self.weights = np.concatenate(weights) if weights else np.empty(0)

    def _band(self, y: Any, on_line: Any, check: Any, where: Any, tolerance: float,
              main: bool, first: tuple[Any, Any]) -> tuple[Any, Any] | None:
        """The poles (and |residues|) that a fit of one band of heights finds;
        where it cannot be fitted, the band's highest sharp rise noted, and
        None, or for the second band, stand-ins for what its fit missed at
        the checks.  (The high band is checked at few points, more loosely:
        between its samples the fit is good to far less than at them, though
        still far from a fit of something that is not rational (a delay),
        which misses by |F|.)"""
        missed: list[tuple[Any, Any]] = []
        found = self._fit(y, on_line, check, where, np.ones(y.size, bool), 0.0 if main else y[0] / 2, tolerance,
                          missed=missed)
        if found is None and main:
            # A fit of all heights fails where F is hard to approximate near
            # the real axis (e^{-2 sqrt(s)}, whose branch point at 0 needs
            # ever more poles as the line nears it).  The singularities that
            # orders cannot see lie high up the line, at w t > 2 for every
            # method but Stehfest: a fit of the heights above 2 / t_max alone
            # still finds them.
            cut = LOW_CUT / self.t_hi
            found = self._fit(y, on_line, check, where, y >= cut, cut / 2, tolerance)
        if found is None and main:
            # Then each half of the heights (overlapping), where a cut needs
            # fewer poles: -(gamma + ln s)/s over five decades of heights
            # fits to 1e-12 but misses the checks by 2e-10.
            mid = math.sqrt(y[0] * y[-1])
            lower = self._fit(y, on_line, check, where, y <= 2.0 * mid, 0.0, tolerance, mid)
            upper = self._fit(y, on_line, check, where, y >= 0.5 * mid, mid / 2, tolerance) \
                if lower is not None else None
            if lower is not None and upper is not None:
                found = (np.concatenate([lower[0], upper[0]]), np.concatenate([lower[1], upper[1]]))
        if found is not None:
            return found
        if not main and missed:
            # A fit of the samples that misses the checks between them: what
            # it cannot explain there is a feature narrower than the samples'
            # spacing, near the axis (a branch point of 1e-3/sqrt(s^2 + w^2)
            # beside 1/(s + 1.5), whose cut needs more poles than 28 samples
            # allow).  Each sample stands for a singularity on sigma, of the
            # size of the miss of the nearest check.
            heights, misses = missed[0]
            nearest = np.argmin(np.abs(np.log(y[:, None] / heights[None, :])), axis=1)
            found = self._stand_ins(y, misses[nearest])
        # the rises of the second band are judged with the first band's
        # samples below it: a feature just above the first band's top (the
        # branch points +-3i of sqrt(s^2 + 9) at t = 1000) has no window of
        # heights below it within its own band
        y0, F0 = first
        below = y0 < y[0]
        heights = y if main else np.concatenate([y0[below], y])
        values = on_line if main else np.concatenate([F0[below], on_line])
        self.highest = max(self.highest, _rises(heights, values))
        self.unfitted = True
        return found

    def _fit(self, y: Any, on_line: Any, check: Any, where: Any, rows: Any, low: float,
             tolerance: float, high: float = math.inf,
             missed: list[tuple[Any, Any]] | None = None) -> tuple[Any, Any] | None:
        """Fits F at the heights ``y[rows]`` of the line (and their
        conjugates), checks it on the validation points ``where`` between
        ``low`` and ``high``, and returns the poles that are evidence, with
        the moduli of their residues, between ``low`` and the top of the
        heights fitted; None where the fit fails.  Where it got as far as
        the checks, their heights and misses are added to ``missed``."""
        upper = self.x + 1j * y[rows]
        z = np.concatenate([upper, upper.conj()])
        values = np.concatenate([on_line[rows], on_line[rows].conj()])
        if z.size < 8:
            return None
        fit = _aaa(z, values)
        if fit is None:
            return None
        zs, fs, w = fit
        scale = float(np.max(np.abs(values)))
        checked = (where.imag >= low) & (where.imag <= high)
        misses = np.abs(_evaluate(zs, fs, w, where[checked]) - check[checked])
        if missed is not None:
            missed.append((where[checked].imag, misses))
        miss = np.max(misses, initial=0.0)
        if not miss <= tolerance * scale:
            return None
        poles, residues = _poles_residues(zs, fs, w)
        keep = np.isfinite(poles) & np.isfinite(residues)
        poles, weights = poles[keep], np.abs(residues[keep])
        # A pole is evidence only where it shapes the samples beyond the
        # fit's tolerance; the rest are artefacts of the fit (pairs of a pole
        # and a zero, poles out beyond the ends of the line), which may sit
        # anywhere, right of it too.  Heights beyond the sampled range are
        # not evidence either, nor, in a fit of the upper heights, those
        # below them.
        distance = np.abs(poles[:, None] - z[None, :])
        nearest = np.argmin(distance, axis=1) if poles.size else np.zeros(0, int)
        influence = weights / distance[np.arange(poles.size), nearest]
        right = poles.real > self.sigma + self.margin
        # Right of sigma, where the caller says F has no singularities, a
        # pole must shape the samples strongly (1/(s - 2) does, by its whole
        # size), measured against F where the pole is felt most and against
        # F's scale: a fit of 1/sqrt(s) puts poles of residue 1e-6 right of
        # the line near the top of its heights, to shape a tail of size 1e-2
        # there, and one of Theis's K0(sqrt(s))/s, residues of 1e-7 where F
        # is 1e-16.
        local = influence / np.abs(values[nearest])
        overall = max(scale, self.scale)
        felt = ((influence > FIT_TOL * overall) & (np.abs(poles - self.x) <= 1.5 * y[rows][-1])
                & (np.abs(poles.imag) >= low)
                & (~right | ((local > RIGHT_TOL) & (influence > RIGHT_SCALE_TOL * overall))))
        poles, weights = poles[felt], weights[felt]
        if poles.size:
            poles = self._unsettled(poles, influence[felt] > SIGNIFICANT * overall, z, values)
        return poles, weights

    def _unsettled(self, poles: Any, large: Any, z: Any, values: Any) -> Any:
        """The poles, those whose damping the samples do not bear out moved
        onto sigma.  A second fit, of every other sample, finds a pole of F
        itself again to the fit's accuracy.  One that only shapes a branch
        cut it puts elsewhere: AAA lays poles out along a cut, nearest its
        branch point at a distance set by the spacing of the samples, not by
        F, and a branch point on the imaginary axis contributes like a power
        of t, not like e^{Re(p) t}.  J0(t), from 1/sqrt(s^2 + 1), has its
        nearest pole at -0.0036 + 0.9993i in a fit for t up to 1e5, which
        weighed it by e^-36 at t = 1e4 against a true 0.008.  So a pole near
        the axis (within NEAR_AXIS of its height) that changes F where it is
        felt by SIGNIFICANT of F's scale on the line (``large``) and that the
        second fit moves by more than UNSETTLED of its damping, or cannot
        reproduce at all, counts as undamped.  Chains along the negative
        real axis (1/sqrt(s)), which every method sees, and the small poles
        that shape F's tail keep their place."""
        keep = np.arange(z.size // 2) % 2 == 0
        sub = np.concatenate([keep, keep])
        fit = _aaa(z[sub], values[sub])
        if fit is None:
            shift = np.full(poles.size, np.inf)
        else:
            again = _poles_residues(*fit)[0]
            again = again[np.isfinite(again)]
            shift = (np.min(np.abs(poles[:, None] - again[None, :]), axis=1) if again.size
                     else np.full(poles.size, np.inf))
        re = poles.real
        damping = self.sigma - re
        loose = large & (damping > 0.0) & (damping < NEAR_AXIS * np.abs(poles.imag)) & (shift > UNSETTLED * damping)
        return np.where(loose, self.sigma, re) + 1j * poles.imag

    def verdict(self) -> tuple[bool, bool, float, float, float, Any, Any]:
        """What the engine needs of the samples' verdict to weigh, per call
        and time, what the call cannot see: whether there is evidence at
        all, whether a band fell back to rises and the highest of them, the
        delay, the margin right of sigma, and the poles with their |r|."""
        if self._verdict is not None:
            return self._verdict
        return (not self.cause, self.unfitted, self.highest, self.delay, self.margin, self.poles, self.weights)


# -- a delay ---------------------------------------------------------------------------

def _delay(probe: Probe, F: npt.NDArray[Any]) -> float:
    """tau of a factor e^{-tau s} of F, or 0.  |e^{-tau s}| = e^{-tau x} is
    the same all along a vertical line, so far up the first band, where a
    rational factor changes little from one line to the other, the ratio of
    |F| on the validation line to |F| on the line (interpolated in log-log
    to the same height) is e^{-tau (x_v - x)}.  The phase of F e^{tau s},
    now slow, then refines tau: what is left of its slope at the top of
    the band."""
    y, on, check, _, _ = probe._bands[0]
    yv = probe.points[check].imag
    with np.errstate(all="ignore"):
        at = np.exp(np.interp(np.log(yv[-3:]), np.log(y), np.log(np.abs(F[on]))))
        tau = float(np.median(-np.log(np.abs(F[check][-3:]) / at) / (probe.xv - probe.x)))
        if not math.isfinite(tau) or tau * y[-1] < 1.0:
            return 0.0
        top = y[-24:]
        # the phase of a rational factor far up the line: a constant plus
        # c / y and smaller terms; what grows like y is delay
        A = np.stack([top, np.ones_like(top), 1.0 / top, 1.0 / top**2], axis=1)
        for _ in range(3):
            G = F[on][-24:] * np.exp(tau * (probe.points[on][-24:] - probe.sigma))
            phase = np.unwrap(np.angle(G))
            if not np.all(np.isfinite(phase)):
                return 0.0
            slope = float(np.linalg.lstsq(A, phase, rcond=None)[0][0])
            if not math.isfinite(slope):
                return 0.0
            tau -= slope
    return tau if tau * y[-1] >= 1.0 else 0.0


# -- the fallback: sharp rises ---------------------------------------------------------

def _rises(y: npt.NDArray[np.float64], F: npt.NDArray[Any]) -> float:
    """The highest y at which P = max(y |F|, y |dF| / (r - 1)) rises above RISE
    times its largest value between y / 4 and y / 1.5 (0 where it nowhere
    does); dF is the change of F from the previous sample, r the grid's
    ratio, so the second term is about y^2 |F'| and sees the jumps of F at
    logarithmic branch points.  A smooth F gives P flat or slowly varying;
    a pole at i w with w t = 100 gives a rise of some 9."""
    ratio = float(y[1] / y[0])
    lag_far = max(1, int(round(math.log(4.0) / math.log(ratio))))
    lag_near = max(1, math.ceil(math.log(1.5) / math.log(ratio)))
    P = y * np.abs(F)
    P[1:] = np.maximum(P[1:], y[1:] * np.abs(np.diff(F)) / (ratio - 1.0))
    if P.size <= lag_far:
        return 0.0
    width = lag_far - lag_near + 1
    before = np.lib.stride_tricks.sliding_window_view(P, width).max(axis=1)
    rise = P[lag_far:] > RISE * before[:P.size - lag_far]
    if not rise.any():
        return 0.0
    return float(y[lag_far:][np.flatnonzero(rise)[-1]])


# -- AAA ----------------------------------------------------------------------------

def _aaa(z: npt.NDArray[np.complex128], F: npt.NDArray[np.complex128]) -> tuple[Any, Any, Any] | None:
    """Rational fit of F at z in barycentric form: support points zs, their
    values fs and weights w.  None where it does not reach FIT_TOL relative
    to max |F| with at most half the samples as support points.

    The weights are the last right singular vector of the Loewner matrix
    of the samples that are not support points; each step adds the sample
    where the fit is worst."""
    M = z.size
    scale = float(np.max(np.abs(F)))
    if scale == 0.0:
        return None
    free = np.ones(M, bool)
    R = np.full(M, np.mean(F))
    support: list[int] = []
    cols: list[npt.NDArray[np.complex128]] = []
    with np.errstate(all="ignore"):
        while len(support) < min(M // 2, MAX_SUPPORT):
            # one or more support points per step where the fit is worst
            # (a sixth as many as there are already: fewer SVDs, the same fit)
            worst = np.argsort(np.where(free, np.abs(F - R), -1.0))[::-1]
            for j in worst[:max(1, len(support) // 6)]:
                support.append(int(j))
                free[j] = False
                cols.append(1.0 / (z - z[j]))
            C = np.stack(cols, axis=1)[free]
            fs = F[support]
            A = (F[free, None] - fs[None, :]) * C
            if not np.all(np.isfinite(A)):
                return None  # LAPACK may loop forever on what is not finite
            w = np.linalg.svd(A, full_matrices=False)[2][-1].conj()
            R = F.copy()
            R[free] = (C @ (w * fs)) / (C @ w)
            if float(np.max(np.abs(F - R))) / scale <= FIT_TOL:
                return z[support], fs, w
    return None


def _evaluate(zs: Any, fs: Any, w: Any, x: Any) -> Any:
    C = 1.0 / (x[:, None] - zs[None, :])
    return (C @ (w * fs)) / (C @ w)


def _poles_residues(zs: Any, fs: Any, w: Any) -> tuple[Any, Any]:
    """Poles of the barycentric form, the roots of sum_j w_j / (s - z_j), and
    their residues N(p) / D'(p).  Multiplying the denominator by (s - c) for
    a point c far from all support points turns the roots into the
    eigenvalues of a diagonal plus rank-one matrix; c itself is then one of
    them and dropped."""
    m = zs.size
    if m < 2:
        return np.empty(0, complex), np.empty(0, complex)
    c = 3.0 * float(np.max(np.abs(zs))) + 1.0
    a = -w * (zs - c) / np.sum(w)
    matrix = np.diag(zs) + a[:, None] * np.ones(m)[None, :]
    if not np.all(np.isfinite(matrix)):
        return np.empty(0, complex), np.empty(0, complex)
    ev = np.linalg.eigvals(matrix)
    poles = np.delete(ev, np.argmin(np.abs(ev - c)))
    d = 1.0 / (poles[:, None] - zs[None, :])
    residues = (d @ (w * fs)) / (-(d * d) @ w)
    return poles, residues


#: Times are probed in groups, one per decade of t, (t_hi / 10, t_hi] with
#: t_hi = 10^(g + 1) for group g (the engine sorts times into them,
#: ``vamo._engine.decades``): a rational fit over a narrower range of
#: heights needs fewer support points and converges where one over all
#: heights would not (log s or 1/sqrt(s) over [0.01, 100]).  The groups are
#: fixed decades, not the spread of the times at hand, so that a time's
#: estimate does not depend on which other times it is inverted with, nor
#: on the chunk: each decade is probed once per call.
_SPREAD = 10.0


#: The decades the probe samples: g from _LOWEST to _HIGHEST, all times from
#: 1e-300 to 1e300.  Its heights reach 2e6 / t_hi and its line 4.6 / t_hi
#: right of sigma, finite only above about 1e-302; beyond either end a time
#: gets no evidence, and an infinite estimate.
_LOWEST = -301
_HIGHEST = 299
_UNSAMPLED = "some times lie outside [1e-300, 1e300], where F cannot be sampled to look for its singularities"


class _Unsampled(Probe):
    """The probe of a decade beyond the range that can be sampled: no points,
    no evidence."""

    def __init__(self) -> None:
        self.points = np.empty(0, complex)
        self.margin = 0.0
        self.cause = _UNSAMPLED


class ProbeSet:
    """The probes of one call of ``invert``, one per decade of t, each read
    once, from the first batch of the block of times that needs it.  What
    each call of a round cannot see at each time is weighed by the engine
    (``vamo._engine.run_block``) from the probes' verdicts: poles a call
    cannot see (outside Talbot's contour, beyond the heights De Hoog's series
    resolves, off the real axis for Stehfest, or right of sigma) add
    |r| e^{Re(p) t}; without evidence, the estimate is infinite."""

    def __init__(self, sigma: float, digits: float = 0.0) -> None:
        self.sigma = sigma
        self.digits = digits  # of the tolerance asked for: how near the edge of a reach to trust
        self.groups: dict[int, Probe] = {}
        #: Why some probes of this call found no evidence.
        self.causes: set[str] = set()
        #: Where set, reads the probes' points in a call of Fs of its own
        #: (Stehfest, whose batches are real): apart(groups, points).
        self.apart: Callable[[list[int], npt.NDArray[np.complex128]], None] | None = None

    def request(self, t: npt.NDArray[np.float64]) -> tuple[list[int], npt.NDArray[np.complex128]]:
        """The groups of these times not probed yet, and their points."""
        new, points = self.need(_engine.decades(t))
        return new, np.concatenate(points) if points else np.empty(0, complex)

    def need(self, groups: list[int]) -> tuple[list[int], list[npt.NDArray[np.complex128]]]:
        """Of these groups, those not probed yet, and the points of each to be
        read (none where ``apart`` has read them already)."""
        new = [g for g in groups if g not in self.groups]
        for g in new:
            if not _LOWEST <= g <= _HIGHEST:
                # no line to sample F on: its heights would overflow, or
                # its window not even be formed (t_hi / 10 underflows)
                self.groups[g] = _Unsampled()
                self.causes.add(_UNSAMPLED)
                continue
            t_hi = 10.0 ** (g + 1)
            self.groups[g] = Probe(t_hi / _SPREAD, t_hi, self.sigma)
        new = [g for g in new if self.groups[g].points.size]
        points = [self.groups[g].points for g in new]
        if self.apart is not None and new:
            self.apart(new, np.concatenate(points))
            return [], []
        return new, points

    def read(self, groups: list[int], F: npt.NDArray[Any]) -> None:
        pos = 0
        for g in groups:
            p = self.groups[g]
            p.read(F[pos:pos + p.points.size])
            pos += p.points.size
            if p.cause:
                self.causes.add(p.cause)

    def fail(self, groups: list[int], cause: str) -> None:
        for g in groups:
            self.groups[g].cause = cause
        self.causes.add(cause)

    def verdict(self, group: int) -> tuple[bool, bool, float, float, float, Any, Any]:
        return self.groups[group].verdict()
