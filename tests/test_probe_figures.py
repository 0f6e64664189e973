"""The figures the documentation gives for what the probe sees are the
probe's own constants: a constant changed without its documentation, or a
figure without its constant, fails here."""

import math
import pathlib
import re

import pytest

import vamo
from vamo import _engine

DOCS = pathlib.Path(__file__).resolve().parent.parent / "docs"
C = _engine.probe_constants

# A figure as the texts write it: 2000, 20 000, 0.5, 2e5, 1e-12, 2·10^5,
# 10^(−12), half.
FIG = r"(\d{1,3}(?: \d{3})+|\d+(?:\.\d+)?·10\^\d+|10\^\(−?\d+\)|\d+(?:\.\d+)?(?:e−?-?\d+)?|half)"


def number(text):
    if text == "half":
        return 0.5
    text = text.replace(" ", "").replace("−", "-").replace("·10^", "e")
    return float(re.sub(r"^10\^\((-?\d+)\)$", r"1e\1", text))


def words(text):
    return " ".join(text.split())


def the_invert_docstring():
    return words(vamo.invert.__doc__)


def the_guide():
    return words((DOCS / "guide" / "invert.rst").read_text(encoding="utf-8"))


def the_methods_page():
    return words((DOCS / "methods.rst").read_text(encoding="utf-8"))


def high_band_samples():
    # the second band: from half the top of the first to kHighYMax (times the
    # decade's spread), kHighPerDecade samples per decade of height
    ratio = (C["kHighYMax"] * C["kSpread"]) / (0.5 * C["kYMax"] * C["kSpread"])
    return math.ceil(C["kHighPerDecade"] * math.log10(ratio))


# (where, the sentence with one group per figure, per figure the constants it states)
FIGURES = [
    (the_invert_docstring,
     rf"heights w with w t = {FIG} \(at the lowest time of a decade of t; {FIG} at its highest\), "
     rf"whose contribution to f is down to about {FIG} of max \|F\| on the line; on to w t = {FIG} "
     rf"those that change \|F\| by more than about {FIG} where they are",
     lambda: [[C["kYMax"]], [C["kYMax"] * C["kSpread"]], [C["kFitTol"]], [C["kHighYMax"]],
              [C["kSignificant"]]]),
    (the_guide,
     rf"They cover heights from {FIG}/t to {FIG}/t, and a second band, checked more loosely, on to "
     rf"{FIG}/t, with {FIG} samples per decade of height in both",
     lambda: [[C["kYMin"]], [C["kYMax"]], [C["kHighYMax"]], [C["kPerDecade"], C["kHighPerDecade"]]]),
    (the_guide,
     rf"whose damping the second fit does not reproduce to {FIG}, counts as undamped",
     lambda: [[C["kUnsettled"]]]),
    (the_guide,
     rf"Singularities up to ω·t = {FIG} are looked for, and none beyond",
     lambda: [[C["kHighYMax"]]]),
    (the_guide,
     rf"seen when its contribution to f is above about {FIG} of max \\\|F\\\| on the line\. That holds "
     rf"at heights up to {FIG}/t for the lowest time of a decade \({FIG}/t for the highest\)\. Above "
     rf"that, in the second band, a component whose poles change \\\|F\\\| at the nearest sample by "
     rf"less than about {FIG} can be missed",
     lambda: [[C["kFitTol"]], [C["kYMax"]], [C["kYMax"] * C["kSpread"]], [C["kSignificant"]]]),
    (the_guide,
     rf"the second band cannot fit \({FIG} samples allow {FIG} poles\)",
     lambda: [[high_band_samples()], [min(C["kMaxSupport"], high_band_samples() // 2)]]),
    (the_guide,
     rf"with ω·t ≤ {FIG} \(atol = rtol·max",
     lambda: [[C["kHighYMax"]]]),
    (the_methods_page,
     rf"evaluates F on the line s = σ \+ {FIG}/t \+ i y/t, t the highest time of a decade of t, at "
     rf"{FIG} heights per decade of y from {FIG} to {FIG} \(ω·t = {FIG} at the lowest time of the "
     rf"decade\), and in a second band on to {FIG} \(ω·t = {FIG} there\)",
     lambda: [[C["kGamma"]], [C["kPerDecade"], C["kHighPerDecade"]], [C["kYMin"]],
              [C["kYMax"] * C["kSpread"]], [C["kYMax"]], [C["kHighYMax"] * C["kSpread"]], [C["kHighYMax"]]]),
    (the_methods_page,
     rf"a rise above {FIG} times the largest value of P",
     lambda: [[C["kRise"]]]),
]


@pytest.mark.parametrize("where, sentence, constants", FIGURES,
                         ids=[f"{where.__name__}-{k}" for k, (where, _, _) in enumerate(FIGURES)])
def test_the_documented_figures_are_the_probes_constants(where, sentence, constants):
    found = re.search(sentence, where())
    assert found, f"no longer in {where.__name__}: {sentence}"
    stated = [number(figure) for figure in found.groups()]
    assert stated == [values[0] for values in constants()]
    for figure, values in zip(stated, constants()):
        assert all(value == figure for value in values)


@pytest.mark.parametrize("text, value", [
    ("2000", 2000.0), ("20 000", 20000.0), ("2e5", 2e5), ("1e-12", 1e-12), ("2·10^5", 2e5),
    ("10^(−12)", 1e-12), ("10^(−6)", 1e-6), ("0.5", 0.5), ("half", 0.5),
])
def test_figures_are_read_as_written(text, value):
    assert re.fullmatch(FIG, text) and number(text) == value


def test_the_constants_are_read_only():
    before = dict(C)
    with pytest.raises(TypeError):
        C["kYMax"] = 2 * C["kYMax"]
    assert dict(C) == before
