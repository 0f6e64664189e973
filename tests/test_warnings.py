"""invert's one warning: it names what was seen, and advises only what would
help (sigma where a pole lies right of it, atol where f is tiny)."""

import decimal
import math
import warnings

import numpy as np
import pytest
from scipy import special

import vamo

HEAD = "{n} of {n} times did not reach the tolerance (rtol=1e-08, atol=0); worst estimated error {worst:.3g}. "


def quiet_invert(*args, **kwargs):
    """invert, returning also the texts of the InversionWarnings it issued."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with np.errstate(all="ignore"):
            out = vamo.invert(*args, **kwargs)
    return out, [str(w.message) for w in caught if issubclass(w.category, vamo.InversionWarning)]


# Theis's drawdown at a diffusivity ratio where a fit of the probe's high band
# shaped F's tail with a lone pole far right of the line: 9 of 10 times got
# err = inf and the advice to pass sigma, though f was right to 1e-12.
def test_theis_is_not_taken_for_a_growing_f():
    a = 0.018
    t = np.linspace(0.1, 1.0, 10)
    (f, err, info), warned = quiet_invert(lambda s: special.kv(0, np.sqrt(a * s)) / s, t, full_output=True)
    exact = special.exp1(a / (4 * t)) / 2
    assert warned == [] and info.converged.all()
    assert np.all(np.abs(f - exact) <= err) and np.all(err <= 1e-8 * exact)


# A repeated pole right of sigma: the fits return it as poles a hair apart
# with residues of 5e6 and opposite signs, which a fit of other samples
# splits differently.  Forgetting sigma, every line of the methods passes
# left of it and their orders agree on 0, against t e^(0.2 t) = 5e19 at
# t = 200; only the probe can tell, and it must, whatever atol allows.
@pytest.mark.parametrize("power", [1, 2, 3])
def test_a_repeated_pole_right_of_sigma_is_flagged_as_growth(power):
    t = np.array([50.0, 200.0, 500.0])
    (f, err, info), warned = quiet_invert(lambda s: 1 / (s - 0.2) ** power, t, rtol=1e-8, atol=1e-12,
                                          full_output=True)
    assert not info.converged.any()
    [message] = warned
    assert message.endswith("F has singularities right of the contours and lines used, so f grows faster than "
                            "e^(sigma t): pass sigma >= the largest real part of F's singularities")


# A cut right of sigma: e^(0.1 t) J0(t), from 1/sqrt((s - 0.1)^2 + 1), without
# sigma.  Its fits string poles along the cut, which a fit of other samples
# strings elsewhere; dropped as unconfirmed, they left t = 50 and 200
# converged on the 0 that every line left of the branch points gives.
def test_a_cut_right_of_sigma_is_flagged_as_growth():
    t = np.array([50.0, 200.0])
    (f, err, info), warned = quiet_invert(lambda s: 1 / np.sqrt((s - 0.1) ** 2 + 1), t, rtol=1e-8, atol=1e-12,
                                          full_output=True)
    assert not info.converged.any()
    [message] = warned
    assert message.endswith("pass sigma >= the largest real part of F's singularities")


# With sigma given, the scale f is tiny next to grows like e^(sigma t), and
# a sigma nearer F's singularities is the remedy beside atol.
@pytest.mark.parametrize("sigma, grown", [(0.3, True), (0.0, False)])
def test_tiny_f_under_a_sigma_names_its_growth(sigma, grown):
    F = (lambda s: 1 / (s - 0.2) ** 2) if sigma else far_front
    (f, err), warned = quiet_invert(F, np.array([200.0, 500.0]) if sigma else np.linspace(0.5, 5.0, 10),
                                    sigma=sigma)
    [message] = warned
    assert "f is tiny next to F's scale" in message
    assert message.endswith("F's scale here grows like e^(sigma t), and a sigma nearer the largest real part "
                            "of F's singularities makes it, and the errors, smaller") == grown


def far_front(s):
    # erfc(15 / sqrt(t)): 1e-20 at t = 5, 1e-98 at t = 0.5
    return np.exp(-30 * np.sqrt(s)) / s


def far_well(s):
    # E1(225 / t) / 2, as small
    return special.kv(0, 30 * np.sqrt(s)) / s


def rounded_up(x):
    """The atol the warning advises: x to three digits, never below it."""
    text = f"{x:.3g}"
    return text if float(text) >= x else f"{float(text) + 10.0 ** (math.floor(math.log10(x)) - 2):.3g}"


# f is tiny next to F's scale, and the errors, tiny too, are above rtol |f|:
# only atol helps, and the warning says how much.  (The second once got the
# cause "Fs returned real values at complex abscissae", from its probe at
# t = 1e-4, where F underflows to 0 all along the line.)  K0 as older scipy
# computes it is rougher than the probe's fits, which then also see a
# singularity beyond reach (honestly, at 1e-15): there the warning gives
# the atol advice beside that, and the exact text is asserted on e^(-30 sqrt s)
# alone.
@pytest.mark.parametrize("F, exact, exactly", [(far_front, lambda t: special.erfc(15 / np.sqrt(t)), True),
                                               (far_well, lambda t: special.exp1(225 / t) / 2, False)])
def test_tiny_f_gets_the_advice_to_pass_atol(F, exact, exactly):
    t = np.linspace(0.5, 5.0, 10)
    (f, err), warned = quiet_invert(F, t)
    worst = err.max()
    advice = (f"f is tiny next to F's scale (|f| <= {np.abs(f).max():.3g}): errors up to {worst:.3g}, "
              f"small in absolute terms, exceed rtol |f|; pass atol >= {rounded_up(worst)} if values that small "
              f"do not matter")
    if exactly:
        assert warned == [HEAD.format(n=10, worst=worst) + "At 10 times " + advice]
    else:
        [message] = warned
        assert "pass atol >= " in message and "real values" not in message and "pass sigma" not in message
    assert np.all(np.abs(f - exact(t)) <= err) and np.all(np.abs(f) <= 1e-19)
    # the advice, taken, is enough
    atol = float(rounded_up(worst))
    (f, err), warned = quiet_invert(F, t, atol=atol)
    assert warned == [] and np.all(np.abs(f - exact(t)) <= err) and np.all(err <= atol)
    # and where F underflows all along the probe's line, f is 0, and right
    (f, err), warned = quiet_invert(F, [1e-4, 1e-3])
    assert warned == [] and np.all(f == 0.0) and np.all(err == 0.0)


# Where nothing specific was seen, the warning says what the estimate found.
@pytest.mark.parametrize("F, t, method, note", [
    # branch points at +-5i that Talbot's contour leaves out at these times (a
    # pole pair there would be taken out of F and answered)
    (lambda s: 1 / (s + 1) + 0.01 / np.sqrt(s * s + 25), [20.0, 40.0], "talbot",
     "At 2 times F has singularities beyond the reach of the orders tried, which the estimate counts as up to "
     "{worst:.3g}"),
    # Stehfest's orders, which cannot see the sine, disagree
    (lambda s: 1 / (s + 1) + 1e-6 * 5 / (s * s + 25), [20.0, 40.0], "stehfest",
     "At 2 times the orders and methods tried still differ by up to {worst:.3g}"),
    # a delay beside a sine: no rational fit, and Stehfest cannot see it
    (lambda s: np.exp(-s) / (s + 1) + 0.01 * 5 / (s * s + 25), [2.0, 3.0], "stehfest",
     "At 2 times nothing bounds what the orders tried cannot see (err = inf): F could not be fitted on a "
     "line right of its singularities, or rises sharply beyond their reach there"),
    # values that are NaN left of the imaginary axis, where Talbot's contour runs
    (lambda s: np.where(s.real < 0, np.nan, 1 / (s + 1)), [1.0, 2.0], "talbot",
     "At 2 times some values of the orders tried were not finite (err = inf)"),
])
def test_what_the_estimate_found(F, t, method, note):
    (f, err), warned = quiet_invert(F, t, method)
    worst = err.max()
    assert warned == [HEAD.format(n=2, worst=worst) + note.format(worst=worst)]


def ceiling_three_digits(x):
    """x rounded up to three significant digits, in exact decimal arithmetic."""
    exact = decimal.Decimal(x)
    return float(exact.quantize(decimal.Decimal(1).scaleb(exact.adjusted() - 2), rounding=decimal.ROUND_CEILING))


# The advised atol is formatted by rounding to the nearest three digits and
# stepping up where that fell below: the step carries into the next decade
# (9.991e-5), a double just above or below a three-digit decimal lands on
# either side of it, and at the ends of the range it agrees with the exact
# ceiling (which overflows to inf above the largest double).
@pytest.mark.parametrize("x", [8.5437e-21, 9.991e-5, 9.999999e299, 1.23e-12, np.nextafter(1.23e-12, 0.0),
                               np.nextafter(1.23e-12, 1.0), 0.1, 1.0, 5e-324, 1.7976931348623157e308])
def test_advised_atol_is_the_error_rounded_up_to_three_digits(x):
    from vamo._invert import _rounded_up

    assert _rounded_up(x) == f"{ceiling_three_digits(x):.3g}"
    assert float(_rounded_up(x)) >= x
