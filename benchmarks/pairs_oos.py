"""Out-of-sample transform pairs for ``benchmarks/trust.py``.

``vamo.invert``'s schedule and probe were tuned on ``pairs_tuning.py``.  The
pairs here were chosen without looking at how ``invert`` does on them, from
other sources: tables of transforms (Abramowitz & Stegun 29.3, Oberhettinger
& Badii, Roberts & Kaufman) and transforms from control, heat conduction
(Carslaw & Jaeger), groundwater (Hantush, Agarwal's wellbore storage),
viscoelasticity, pharmacokinetics, plus families meant to be hard: small
fast components on a slow f, branch points off the real axis, transforms
that return NaN outside a region, a real-valued ``Fs`` at complex s (the
np.real slip), growing f with ``sigma`` and a large negative ``sigma`` with a
huge scale.

Every transform is written once, as ``Fm(s, m)`` over a namespace ``m`` of
elementary and special functions: ``NP`` (NumPy/scipy, vectorised, complex
or float64 s) for the benchmark, ``MP`` (mpmath) for the reference check
(``python benchmarks/pairs_oos.py`` compares every exact f with
``mpmath.invertlaplace`` at 30 digits; ``tests/test_pairs_oos.py`` does so
for one time of each pair).  Where the ``Fs`` handed to ``invert`` is not the
true transform (NaN regions, the np.real slip, a branch cut placed across
Talbot's contour) it is given separately as ``F``; ``Fm`` stays the true one.

Fields: label, F, Fm, f (exact, vectorised), kind ("smooth": smooth and not
oscillating; "stiff": smooth, time scales far apart; "oscillating"; "jump":
f or a low derivative jumps at ``jumps``; "hostile": an ``Fs`` or F that
breaks an assumption of some method), jumps, sigma, check (times and
mpmath method for the reference check).
"""

from __future__ import annotations

import functools
import math
import sys

import mpmath
import numpy as np
from scipy import integrate, special


class NP:
    """NumPy/scipy namespace for the transforms (complex128 or float64 s)."""

    pi = np.pi
    sqrt = staticmethod(np.sqrt)
    exp = staticmethod(np.exp)
    log = staticmethod(np.log)
    log1p = staticmethod(np.log1p)
    arctan = staticmethod(np.arctan)
    tanh = staticmethod(np.tanh)
    power = staticmethod(np.power)
    erfcx = staticmethod(special.erfcx)

    @staticmethod
    def k0(z):
        return special.kv(0, z)

    @staticmethod
    def k1_over_k0(z):
        # scaled functions: K0 and K1 themselves underflow to 0/0 at large |z|
        return special.kve(1, z) / special.kve(0, z)


class MP:
    """mpmath namespace for the same transforms (reference check only)."""

    pi = mpmath.pi
    sqrt = staticmethod(mpmath.sqrt)
    exp = staticmethod(mpmath.exp)
    log = staticmethod(mpmath.log)
    log1p = staticmethod(mpmath.log1p)
    arctan = staticmethod(mpmath.atan)
    tanh = staticmethod(mpmath.tanh)
    power = staticmethod(mpmath.power)

    @staticmethod
    def erfcx(z):
        return mpmath.exp(z * z) * mpmath.erfc(z)

    @staticmethod
    def k0(z):
        return mpmath.besselk(0, z)

    @staticmethod
    def k1_over_k0(z):
        return mpmath.besselk(1, z) / mpmath.besselk(0, z)


def pair(label, Fm, f, kind="smooth", jumps=(), sigma=0.0, F=None, check=(0.7, 3.0, 9.0), check_method="talbot",
         check_degree=None, check_tol=1e-9):
    return dict(label=label, F=F if F is not None else (lambda s: Fm(s, NP)), Fm=Fm, f=f, kind=kind,
                jumps=tuple(jumps), sigma=sigma, check=check, check_method=check_method,
                check_degree=check_degree, check_tol=check_tol)


# --- rational transforms: exact inverses from their residues -------------------

def _poly(coeffs, s):
    out = 0 * s + coeffs[0]
    for c in coeffs[1:]:
        out = out * s + c
    return out


def rational(num, poles):
    """F = num(s) / prod(s - p) with simple poles (conjugate pairs listed
    both), and f = sum of its residues times e^(p t), the residues computed
    at 40 digits."""
    poles = [complex(p) for p in poles]

    def Fm(s, m):
        den = 1
        for p in poles:
            den = den * (s - p)
        if m is NP and np.isrealobj(s):
            den = den.real
        return _poly(num, s) / den

    with mpmath.workdps(40):
        mp_poles = [mpmath.mpc(p) for p in poles]
        res = []
        for k, p in enumerate(mp_poles):
            d = mpmath.mpf(1)
            for j, q in enumerate(mp_poles):
                if j != k:
                    d *= p - q
            res.append(complex(_poly([mpmath.mpf(c) for c in num], p) / d))
    r = np.array(res)
    pv = np.array(poles)

    def f(t):
        t = np.asarray(t, float)
        return np.sum((r * np.exp(np.multiply.outer(t, pv))).real, axis=-1)

    return Fm, f


def damped_sine(A, w, d):
    """A e^(-d t) sin(w t)."""
    return (lambda s, m: A * w / ((s + d) ** 2 + w * w),
            lambda t: A * np.exp(-d * t) * np.sin(w * t))


def damped_cosine(A, w, d):
    """A e^(-d t) cos(w t)."""
    return (lambda s, m: A * (s + d) / ((s + d) ** 2 + w * w),
            lambda t: A * np.exp(-d * t) * np.cos(w * t))


def plus(a, b):
    (Fa, fa), (Fb, fb) = a, b
    return (lambda s, m: Fa(s, m) + Fb(s, m)), (lambda t: fa(t) + fb(t))


def delayed(tau, a):
    """e^(-tau s) F(s): f shifted right by tau."""
    Fa, fa = a

    def f(t):
        t = np.asarray(t, float)
        return np.where(t > tau, fa(np.maximum(t - tau, 0.0)), 0.0)

    return (lambda s, m: m.exp(-tau * s) * Fa(s, m)), f


# --- exact inverses that need more than one special function ---------------------

def _hantush_w(u, beta):
    """Hantush's leaky-aquifer well function W(u, beta) = int_u^inf
    exp(-y - beta^2/(4y)) dy / y, integrated in x = ln y."""
    g = lambda x: math.exp(-math.exp(x) - beta * beta / 4 * math.exp(-x))  # noqa: E731
    val, _ = integrate.quad(g, math.log(u), 7.0, epsabs=0.0, epsrel=2e-14, limit=400)
    return val


@functools.lru_cache(maxsize=None)
def _hantush_cached(t):
    return _hantush_w(1.0 / (4.0 * t), 0.5)


def hantush(t):
    return np.vectorize(_hantush_cached, otypes=[float])(np.asarray(t, float))


WELLBORE_C = 100.0


def _wellbore_F(s, m):
    # Agarwal, Al-Hussainy & Ramey (1970): dimensionless pressure at a well
    # with storage C and no skin in an infinite aquifer.
    return 1 / (s * (m.sqrt(s) * m.k1_over_k0(m.sqrt(s)) + WELLBORE_C * s))


_WELLBORE_EDGES = np.concatenate([[0.0], np.geomspace(1e-8, 1e5, 80)])


@functools.lru_cache(maxsize=None)
def _wellbore_cached(t):
    # Agarwal et al.'s integral of the same solution (no skin):
    # p = (4/pi^2) int_0^inf (1 - e^(-u^2 t)) / (u^3 D(u)) du,
    # D = (u C J0 - J1)^2 + (u C Y0 - Y1)^2, integrated piecewise on a
    # geometric grid of u (the integrand tends to a constant at u -> 0).
    def g(u):
        uc = u * WELLBORE_C
        D = (uc * special.j0(u) - special.j1(u)) ** 2 + (uc * special.y0(u) - special.y1(u)) ** 2
        return -math.expm1(-u * u * t) / (u**3 * D)

    total = 0.0
    for lo, hi in zip(_WELLBORE_EDGES[:-1], _WELLBORE_EDGES[1:]):
        total += integrate.quad(g, lo, hi, epsabs=0.0, epsrel=1e-13, limit=200)[0]
    return 4 / math.pi**2 * total


def wellbore(t):
    return np.vectorize(_wellbore_cached, otypes=[float])(np.asarray(t, float))


def slab_mid(t):
    """Slab 0 < x < 1, face x = 0 held at 1 from t = 0, x = 1 insulated:
    temperature at x = 1/2 (eigenfunction series)."""
    t = np.asarray(t, float)
    n = np.arange(400)
    k = (2 * n + 1) * np.pi / 2
    terms = (2 / k) * np.sin(k * 0.5) * np.exp(-np.multiply.outer(t, k * k))
    return 1 - terms.sum(axis=-1)


def sphere_half(t):
    """Sphere of radius 1, surface held at 1 from t = 0: temperature at r = 1/2."""
    t = np.asarray(t, float)
    n = np.arange(1, 400)
    terms = (2 / (np.pi * 0.5)) * ((-1.0) ** n / n) * np.sin(n * np.pi * 0.5) * np.exp(
        -np.multiply.outer(t, (n * np.pi) ** 2))
    return 1 + terms.sum(axis=-1)


def resist_heat(t, x=1.0, h=2.0):
    """Semi-infinite solid, surface exchange with a medium at 1 through a
    film (Biot h): erfc(x/2√t) - e^(hx + h²t) erfc(x/2√t + h√t), with the
    second term written through erfcx so that it does not overflow."""
    t = np.asarray(t, float)
    z = x / (2 * np.sqrt(t)) + h * np.sqrt(t)
    return special.erfc(x / (2 * np.sqrt(t))) - np.exp(-x * x / (4 * t)) * special.erfcx(z)


def doses(t, k=0.1, tau=12.0):
    """Repeated unit doses every tau into a one-compartment model."""
    t = np.asarray(t, float)
    j = np.floor(t / tau)
    return np.exp(-k * t) * np.expm1(k * tau * (j + 1)) / np.expm1(k * tau)


def square_wave(t):
    t = np.asarray(t, float)
    return np.where(np.floor(t) % 2 == 0, 1.0, -1.0)


def infusion(t, T=2.0, k=0.3):
    t = np.asarray(t, float)
    during = -np.expm1(-k * np.minimum(t, T)) / k
    return during * np.exp(-k * np.maximum(t - T, 0.0))


def _arctan_over(a, z, m):
    """arctan(a/z) with its branch cuts running left from -ia and ia."""
    return 0.5j * (m.log(z - 1j * a) - m.log(z + 1j * a))


def _nan_where(mask_fn, F):
    def Fs(s):
        with np.errstate(all="ignore"):
            out = np.asarray(F(s, NP))
        return np.where(mask_fn(s), np.nan, out)
    return Fs


# --- the pairs -------------------------------------------------------------------

_ripple = [
    # (label, slow part, amplitude, w, damping, sine?)
    ("lag 1/(s(20s+1)) + 1e-2 e^(−0.05t) sin 5t", rational([0.05], [0, -0.05]), 1e-2, 5.0, 0.05, True),
    ("t e^(−0.2t) + 1e-4 sin 12t", (lambda s, m: 1 / (s + 0.2) ** 2, lambda t: t * np.exp(-0.2 * t)), 1e-4, 12.0, 0.0,
     True),
    ("diffusion erfc(1/√t) + 1e-5 e^(−0.01t) cos 50t",
     (lambda s, m: m.exp(-2 * m.sqrt(s)) / s, lambda t: special.erfc(1 / np.sqrt(t))), 1e-5, 50.0, 0.01, False),
    ("e^(−t/4) I0(t/4) + 1e-7 e^(−0.02t) sin 80t",
     (lambda s, m: 1 / (m.sqrt(s) * m.sqrt(s + 0.5)), lambda t: special.i0e(np.asarray(t) / 4)),
     1e-7, 80.0, 0.02, True),
    ("100(1 − e^(−0.1t)) + 1e-3 e^(−0.5t) sin 200t", rational([10.0], [0, -0.1]), 1e-3, 200.0, 0.5, True),
    ("2-compartment PK + 1e-6 sin 150t", rational([1.0, 0.3], [-2.0, -0.05]), 1e-6, 150.0, 0.0, True),
    ("overdamped step + 1e-3 e^(−0.6t) sin 120t", rational([1.0], [0, -5 + math.sqrt(24), -5 - math.sqrt(24)]),
     1e-3, 120.0, 0.6, True),
    ("SLS creep + 1e-2 e^(−2.4t) cos 8t", rational([1 / 3, 1 / 2], [0, -0.5]), 1e-2, 8.0, 2.4, False),
]

_wd = math.sqrt(4 - 0.01)  # damped frequency of wn = 2, zeta = 0.05

def _integral_j0(t):
    """int_0^t J0, by mpmath's quadrature at 30 digits: scipy's itj0y0 is off
    by up to 3e-10 for t between 15 and 20."""
    with mpmath.workdps(30):
        return np.array([float(mpmath.quad(lambda u: mpmath.besselj(0, u), mpmath.linspace(0, float(ti), 8)))
                         for ti in np.atleast_1d(t)]).reshape(np.shape(t))


PAIRS = [
    # -- tables of transforms (A&S 29.3, Oberhettinger & Badii, Roberts & Kaufman)
    pair("1/(s+0.3)⁴", lambda s, m: 1 / (s + 0.3) ** 4, lambda t: t**3 * np.exp(-0.3 * t) / 6),
    pair("1/((s+1)(s+2)(s+3))", *rational([1.0], [-1, -2, -3])),
    pair("ln((s+3)/(s+1))", lambda s, m: m.log((s + 3) / (s + 1)),
         lambda t: np.exp(-t) * -np.expm1(-2 * t) / t),
    pair("ln(1+s)/s = E1", lambda s, m: m.log1p(s) / s, special.exp1, check=(0.3, 2.0, 6.0)),
    pair("e^s erfc(√s)", lambda s, m: m.erfcx(m.sqrt(s)), lambda t: 1 / (np.pi * np.sqrt(t) * (t + 1))),
    pair("1/(√s+0.5)", lambda s, m: 1 / (m.sqrt(s) + 0.5),
         lambda t: 1 / np.sqrt(np.pi * t) - 0.5 * special.erfcx(0.5 * np.sqrt(t))),
    pair("1/(√s(√s+2))", lambda s, m: 1 / (m.sqrt(s) * (m.sqrt(s) + 2)), lambda t: special.erfcx(2 * np.sqrt(t))),
    pair("e^(1/s)/√s", lambda s, m: m.exp(1 / s) / m.sqrt(s), lambda t: np.cosh(2 * np.sqrt(t)) / np.sqrt(np.pi * t)),
    pair("1/√(s(s+2)) = e^(−t)I0(t)", lambda s, m: 1 / (m.sqrt(s) * m.sqrt(s + 2)), special.i0e),
    pair("e^(−2/s)/s = J0(√(8t))", lambda s, m: m.exp(-2 / s) / s, lambda t: special.j0(np.sqrt(8 * t)),
         "oscillating"),
    pair("s^(−0.3)", lambda s, m: m.power(s, -0.3), lambda t: t**-0.7 / special.gamma(0.3)),
    pair("s^(−1.5)", lambda s, m: m.power(s, -1.5), lambda t: 2 * np.sqrt(t / np.pi)),
    # -- branch points off the real axis, logarithmic and algebraic
    # log(s + i) + log(s - i): cuts from +-i to the left, off Talbot's contour
    pair("−ln(1+s²)/(2s) = Ci", lambda s, m: -(m.log(s + 1j) + m.log(s - 1j)) / (2 * s),
         lambda t: special.sici(t)[1],
         "oscillating"),
    # The next three as users write them: the principal branches of arctan
    # and log1p put their cuts on a segment of the imaginary axis (from -ia
    # to ia), which Talbot's contour may cross.  Fm, for the reference, has
    # them run left from +-ia: arctan(a/z) = (i/2)(log(z - ia) - log(z + ia)).
    pair("arctan(1/s)/s = Si", lambda s, m: _arctan_over(1.0, s, m) / s, lambda t: special.sici(t)[0],
         "oscillating", F=lambda s: np.arctan(1 / s) / s),
    pair("ln(1+4/s²) = 2(1−cos 2t)/t", lambda s, m: m.log(s + 2j) + m.log(s - 2j) - 2 * m.log(s),
         lambda t: 2 * (1 - np.cos(2 * t)) / t, "oscillating", F=lambda s: np.log1p(4 / (s * s))),
    pair("arctan(3/(s+0.1))", lambda s, m: _arctan_over(3.0, s + 0.1, m),
         lambda t: np.exp(-0.1 * t) * np.sin(3 * t) / t, "oscillating", F=lambda s: np.arctan(3 / (s + 0.1))),
    pair("s/(s²+1)^(3/2) = t J0(t)", lambda s, m: s / (m.sqrt(s + 1j) * m.sqrt(s - 1j)) ** 3,
         lambda t: t * special.j0(t), "oscillating"),
    pair("1/(s√(s²+1)) = ∫J0", lambda s, m: 1 / (s * m.sqrt(s + 1j) * m.sqrt(s - 1j)),
         _integral_j0, "oscillating"),
    pair("1/√((s+0.05)²+9) = e^(−0.05t)J0(3t)",
         lambda s, m: 1 / (m.sqrt(s + 0.05 + 3j) * m.sqrt(s + 0.05 - 3j)),
         lambda t: np.exp(-0.05 * t) * special.j0(3 * t), "oscillating"),
    pair("J2(3t), written (√(s²+9)−s)²/(9√(s²+9))",
         lambda s, m: (m.sqrt(s + 3j) * m.sqrt(s - 3j) - s) ** 2 / (9 * m.sqrt(s + 3j) * m.sqrt(s - 3j)),
         lambda t: special.jv(2, 3 * t), "oscillating",
         # as users write it: the principal root of s² + 9 puts the branch
         # cuts on the imaginary axis above 3i, across Talbot's contour
         F=lambda s: (np.sqrt(s * s + 9) - s) ** 2 / (9 * np.sqrt(s * s + 9))),
    # -- control: step and impulse responses
    pair("step, ζ=0.05 ωn=2", *rational([4.0], [0, -0.1 + 1j * _wd, -0.1 - 1j * _wd]), "oscillating"),
    pair("step, overdamped ζ=5", *rational([1.0], [0, -5 + math.sqrt(24), -5 - math.sqrt(24)]), "stiff"),
    pair("impulse, ζ=0.01 ωn=10", *rational([100.0], [-0.1 + 1j * math.sqrt(99.99), -0.1 - 1j * math.sqrt(99.99)]),
         "oscillating", check=(0.3, 1.5, 4.0), check_degree=120),
    pair("lead-lag step (1+2s)/(s(1+0.2s))", lambda s, m: (1 + 2 * s) / (s * (1 + 0.2 * s)),
         lambda t: 1 + 9 * np.exp(-5 * t)),
    pair("5th-order impulse, poles −1, −0.2±1.99i, −0.5±2.96i",
         *rational([1.0], [-1, -0.2 + 1j * math.sqrt(3.96), -0.2 - 1j * math.sqrt(3.96),
                           -0.5 + 1j * math.sqrt(8.75), -0.5 - 1j * math.sqrt(8.75)]), "oscillating"),
    pair("Butterworth-3 step", *rational([1.0], [0, -1, -0.5 + 1j * math.sqrt(0.75), -0.5 - 1j * math.sqrt(0.75)]),
         "oscillating"),
    pair("dead time 0.5 + step, ζ=0.2 ωn=2",
         *delayed(0.5, rational([4.0], [0, -0.4 + 1j * math.sqrt(3.84), -0.4 - 1j * math.sqrt(3.84)])),
         "jump", jumps=(0.5,), check=(0.3, 2.0, 6.0), check_method="dehoog"),
    pair("ramp through lag 1/(s²(s+1))", lambda s, m: 1 / (s * s * (s + 1)), lambda t: t + np.expm1(-t)),
    # -- a small resonance on a large slow response
    # (checked at w t = 10 and 40, with enough of mpmath's Talbot nodes to
    # reach w: at its default degree it misses the ripple)
    *(pair(label, *plus(slow, (damped_sine if sine else damped_cosine)(A, w, d)), "oscillating",
           check=(10 / w, 40 / w), check_degree=120)
      for label, slow, A, w, d, sine in _ripple),
    # -- damped modes
    pair("e^(−0.5t) cos 10t", *damped_cosine(1.0, 10.0, 0.5), "oscillating", check=(0.3, 1.5, 4.0), check_degree=120),
    pair("beats sin t + sin(1.1t)/1.1", lambda s, m: 1 / (s * s + 1) + 1 / (s * s + 1.21),
         lambda t: np.sin(t) + np.sin(1.1 * t) / 1.1, "oscillating"),
    # -- heat conduction (Carslaw & Jaeger)
    pair("slab, mid-plane, cosh(√s/2)/(s cosh √s)",
         lambda s, m: m.exp(-0.5 * m.sqrt(s)) * (1 + m.exp(-m.sqrt(s))) / (s * (1 + m.exp(-2 * m.sqrt(s)))),
         slab_mid, check=(0.05, 0.3, 2.0)),
    pair("sphere, r=1/2, sinh(√s/2)/(s/2 sinh √s)",
         lambda s, m: m.exp(-0.5 * m.sqrt(s)) * (1 - m.exp(-m.sqrt(s))) / (0.5 * s * (1 - m.exp(-2 * m.sqrt(s)))),
         sphere_half, check=(0.02, 0.1, 0.5)),
    pair("surface resistance, x=1 h=2", lambda s, m: 2 * m.exp(-m.sqrt(s)) / (s * (m.sqrt(s) + 2)), resist_heat),
    pair("constant flux, x=1: e^(−√s)/s^(3/2)", lambda s, m: m.exp(-m.sqrt(s)) / s**1.5,
         lambda t: 2 * np.sqrt(t / np.pi) * np.exp(-1 / (4 * t)) - special.erfc(1 / (2 * np.sqrt(t)))),
    # -- groundwater
    pair("Hantush leaky 2K0(√(s+1/4))/s", lambda s, m: 2 * m.k0(m.sqrt(s + 0.25)) / s, hantush),
    pair("Theis + constant-head image 2(K0(√s)−K0(5√s))/s",
         lambda s, m: 2 * (m.k0(m.sqrt(s)) - m.k0(5 * m.sqrt(s))) / s,
         lambda t: special.exp1(1 / (4 * t)) - special.exp1(25 / (4 * t))),
    pair("wellbore storage C=100", _wellbore_F, wellbore, check=(0.05, 1.0, 30.0)),
    # -- viscoelasticity
    pair("Maxwell creep 1/(2s) + 1/(5s²)", lambda s, m: 1 / (2 * s) + 1 / (5 * s * s), lambda t: 0.5 + t / 5),
    pair("Kelvin-Voigt creep 1/(s(3s+1.5))", lambda s, m: 1 / (s * (3 * s + 1.5)), lambda t: -np.expm1(-0.5 * t) / 1.5),
    pair("SLS relaxation 1/s + 2/(s+50)", lambda s, m: 1 / s + 2 / (s + 50), lambda t: 1 + 2 * np.exp(-50 * t),
         "stiff"),
    pair("Prony series, τ = 1e-3..1e3",
         lambda s, m: sum(1 / (7 * (s + 10.0**-k)) for k in range(-3, 4)),
         lambda t: sum(np.exp(-np.asarray(t) * 10.0**-k) / 7 for k in range(-3, 4)), "stiff",
         check=(0.01, 1.0, 30.0)),
    pair("fractional Kelvin-Voigt 1/(s(1+√s))", lambda s, m: 1 / (s * (1 + m.sqrt(s))),
         lambda t: 1 - special.erfcx(np.sqrt(t))),
    # -- pharmacokinetics
    pair("oral 1-compartment, ka=1.2 ke=0.15", *rational([1.2], [-1.2, -0.15])),
    pair("2-compartment + absorption", *rational([1.0, 0.3], [-1.0, -2.0, -0.05])),
    pair("infusion over 2, k=0.3", lambda s, m: -m.exp(-2 * s) / (s * (s + 0.3)) + 1 / (s * (s + 0.3)),
         infusion, "jump", jumps=(2.0,), check=(0.7, 5.0), check_method="dehoog"),
    pair("doses every 12, k=0.1", lambda s, m: 1 / ((s + 0.1) * (1 - m.exp(-12 * s))), doses, "jump",
         jumps=tuple(12.0 * np.arange(1, 84)), check=(5.0, 20.0), check_method="dehoog", check_tol=1e-6),
    # -- growing f, with sigma
    pair("1/(s³+1), σ=0.5", *rational([1.0], [-1, 0.5 + 1j * math.sqrt(0.75), 0.5 - 1j * math.sqrt(0.75)]),
         "oscillating", sigma=0.5),
    pair("1/(s⁴+1/4), σ=0.5", *rational([1.0], [0.5 + 0.5j, 0.5 - 0.5j, -0.5 + 0.5j, -0.5 - 0.5j]),
         "oscillating", sigma=0.5),
    pair("1/√(s²−1/4) = I0(t/2), σ=0.5", lambda s, m: 1 / (m.sqrt(s - 0.5) * m.sqrt(s + 0.5)),
         lambda t: special.i0(np.asarray(t) / 2), sigma=0.5),
    pair("3/((s−0.1)²+9), σ=0.1", *damped_sine(1.0, 3.0, -0.1), "oscillating", sigma=0.1),
    pair("1/(s−0.2)², σ=0.3 (a safe bound)", lambda s, m: 1 / (s - 0.2) ** 2, lambda t: t * np.exp(0.2 * t),
         sigma=0.3),
    # -- large negative sigma, huge scale
    pair("1e100/(s+200), σ=−199", lambda s, m: 1e100 / (s + 200), lambda t: 1e100 * np.exp(-200 * np.asarray(t)),
         "hostile", sigma=-199.0, check=(0.5, 1.0)),
    pair("1e30/(s+20)², σ=−19.5", lambda s, m: 1e30 / (s + 20) ** 2,
         lambda t: 1e30 * np.asarray(t) * np.exp(-20 * np.asarray(t)), "hostile", sigma=-19.5, check=(0.5, 2.0)),
    # -- Fs that break assumptions
    pair("e^(s²) erfc(s)/s = erf(t/2) (grows left)", lambda s, m: m.erfcx(s) / s, lambda t: special.erf(t / 2),
         "hostile", check=(0.7, 3.0), check_method="dehoog"),
    pair("coth(πs/2)/(s²+1) = |sin t|", lambda s, m: 1 / (m.tanh(m.pi * s / 2) * (s * s + 1)),
         lambda t: np.abs(np.sin(t)), "hostile", check=(0.7, 2.0), check_method="dehoog"),
    pair("tanh(s/2)/s: square wave", lambda s, m: m.tanh(s / 2) / s, square_wave, "jump",
         jumps=tuple(float(k) for k in range(1, 1001)), check=(0.5, 2.5), check_method="dehoog", check_tol=1e-6),
    pair("1/(s+1)², NaN left of Re s = −2", lambda s, m: 1 / (s + 1) ** 2, lambda t: t * np.exp(-t), "hostile",
         F=_nan_where(lambda s: np.real(s) < -2, lambda s, m: 1 / (s + 1) ** 2)),
    pair("1/(s+0.5)³, NaN left of the imaginary axis", lambda s, m: 1 / (s + 0.5) ** 3,
         lambda t: t * t * np.exp(-0.5 * t) / 2, "hostile",
         F=_nan_where(lambda s: np.real(s) < 0, lambda s, m: 1 / (s + 0.5) ** 3)),
    pair("2/(s²+4), NaN for |Im s| > 5", lambda s, m: 2 / (s * s + 4), lambda t: np.sin(2 * t), "hostile",
         F=_nan_where(lambda s: np.abs(np.imag(s)) > 5, lambda s, m: 2 / (s * s + 4))),
    pair("np.real(1/(s+0.5)²)", lambda s, m: 1 / (s + 0.5) ** 2, lambda t: t * np.exp(-0.5 * t), "hostile",
         F=lambda s: np.real(1 / (s + 0.5) ** 2)),
    pair("np.real(1/(s²+2s+5))", lambda s, m: 1 / (s * s + 2 * s + 5), lambda t: np.exp(-t) * np.sin(2 * t) / 2,
         "hostile", F=lambda s: np.real(1 / (s * s + 2 * s + 5))),
]


def reference(p, t, dps=30):
    """f(t) of the true transform by mpmath.invertlaplace at dps digits.
    With sigma, the transform inverted is F(s + sigma) and its inverse is
    multiplied by e^(sigma t): at sigma = -199, F = 1e100/(s + 200), the
    plain inversion would have to find 1e100 e^(-200 t) below a contour
    where F is 1e100."""
    sig = p["sigma"]
    opts = {"degree": p["check_degree"]} if p["check_degree"] else {}
    with mpmath.workdps(dps):
        g = mpmath.invertlaplace(lambda s: p["Fm"](s + sig, MP), t, method=p["check_method"], **opts)
        return float(mpmath.exp(sig * t) * g)


def mismatch(p, t, dps=30):
    """Error of the exact f at t against the reference, relative to
    max(|f|, 1e-3), and the two values."""
    ref = reference(p, t, dps)
    exact = float(p["f"](np.array([t]))[0])
    return abs(exact - ref) / max(abs(ref), 1e-3), exact, ref


def check(pairs=PAIRS, dps=30, verbose=True):
    """Compare each exact f with mpmath.invertlaplace at its check times;
    returns the labels of the pairs that disagree beyond their check_tol."""
    wrong = []
    for p in pairs:
        for t in p["check"]:
            rel, exact, ref = mismatch(p, t, dps)
            ok = rel <= p["check_tol"]
            if not ok:
                wrong.append(p["label"])
            if verbose:
                print(f"{p['label'][:60]:60} t={t:<6g} exact {exact:<24.17g} mpmath {ref:<24.17g} {rel:.1e}"
                      + ("" if ok else "   <-- MISMATCH"))
    return wrong


if __name__ == "__main__":
    print(f"{len(PAIRS)} pairs")
    sys.exit(1 if check() else 0)
