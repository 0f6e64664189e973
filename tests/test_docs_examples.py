"""The documentation cannot drift from the code: every sample in docs/ runs
and prints what the page shows, and every worked example's stated value is
right within its estimate against the exact (or a reference) answer."""

import contextlib
import doctest
import importlib
import io
import math
import pathlib
import re
import sys
import textwrap
import warnings

import numpy as np
import pytest

import vamo

DOCS = pathlib.Path(__file__).resolve().parents[1] / "docs"
PAGES = sorted(p.relative_to(DOCS).as_posix() for p in DOCS.rglob("*.rst") if "_build" not in p.parts)

pytest.importorskip("scipy")  # the examples' exact answers


@pytest.fixture(autouse=True)
def examples_importable(monkeypatch):
    monkeypatch.syspath_prepend(str(DOCS / "examples"))


def example(name):
    return importlib.import_module(name)


# --- worked examples: value at the stated time against the exact answer ------

# (script, transform, exact or reference answer, stated time, options of invert)
EXAMPLES = [
    ("groundwater", "theis_bar", "theis_exact", 86400.0, {}),
    ("groundwater", "hantush_bar", "hantush_reference", 86400.0, {}),
    ("heat", "rise_bar", "rise_exact", 6 * 3600.0, {}),
    ("control", "step_bar", "step_exact", 10.0, {}),
    ("creep", "strain_bar", "strain_exact", 600.0, {}),
    ("pharmacokinetics", "concentration_bar", "concentration_exact", 4.0, {}),
    ("delay", "level_bar", "level_exact", 300.0, {"atol": 1e-10}),
    ("delay", "level_bar", "level_exact", 1000.0, {"atol": 1e-10}),
    ("delay", "level_bar", "level_exact", 2400.0, {"atol": 1e-10}),
]


@pytest.mark.parametrize(("name", "transform", "answer", "t", "options"), EXAMPLES,
                         ids=[f"{e[0]}-{e[1]}-{e[3]:g}" for e in EXAMPLES])
def test_stated_value_is_right_within_its_estimate(name, transform, answer, t, options):
    module = example(name)
    with np.errstate(over="ignore", invalid="ignore"):  # the delay's e^(-as) far left
        f, err = vamo.invert(getattr(module, transform), t, **options)
    reference = float(getattr(module, answer)(t))
    tolerance = max(1e-8 * abs(f), options.get("atol", 0.0))
    # converged (no warning under filterwarnings=error), and honest
    assert err <= tolerance
    assert abs(f - reference) <= max(err, 1e-15 * abs(reference)) + 2e-16


@pytest.mark.parametrize(("name", "transform", "answer", "times"), [
    ("groundwater", "theis_bar", "theis_exact", np.geomspace(10.0, 1e6, 120)),
    ("heat", "rise_bar", "rise_exact", np.geomspace(0.5, 200.0, 150) * 3600.0),
    ("control", "step_bar", "step_exact", np.linspace(0.05, 14.0, 280)),
    ("creep", "strain_bar", "strain_exact", np.geomspace(1.0, 5000.0, 150)),
    ("pharmacokinetics", "concentration_bar", "concentration_exact", np.linspace(0.05, 72.0, 300)),
])
def test_figure_curves_converge_and_are_right(name, transform, answer, times):
    """The times each figure draws: all converge, and err is honest in the
    sense the docs give it (at least a tenth of the true error), up to the
    exact answer's own rounding (the heat series loses 1e-14 K)."""
    module = example(name)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vamo.InversionWarning)
        f, err, info = vamo.invert(getattr(module, transform), times, full_output=True)
    reference = getattr(module, answer)(times)
    true = np.abs(f - reference)
    assert np.all(true <= np.maximum(10 * err, 1e-14 * np.abs(reference) + 1e-14))
    # the heat series is not good to 1e-8 relative where f is 1e-3 K
    assert np.mean(info.converged) >= (0.97 if name == "heat" else 1.0)


def test_delay_flags_the_kink_and_moves_to_de_hoog():
    module = example("delay")
    t = np.linspace(10.0, 3000.0, 300)
    with np.errstate(over="ignore", invalid="ignore"), warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        f, err, info = vamo.invert(module.level_bar, t, full_output=True, atol=1e-10)
    assert [w.category for w in caught] == [vamo.InversionWarning]
    assert set(info.method[t < module.a].tolist()) == {"dehoog"}
    wrong = np.abs(f - module.level_exact(t)) > 10 * np.maximum(1e-8 * np.abs(f), 1e-10)
    # every badly wrong time is flagged, and they sit near the kink
    assert np.any(wrong) and not np.any(wrong & info.converged)
    assert np.all(np.abs(t[wrong] - module.a) <= 150.0)


@pytest.mark.parametrize("name", ["groundwater", "heat", "control", "creep", "pharmacokinetics", "delay"])
def test_example_script_draws_its_figure(name):
    """What the docs build runs: each script's main() draws two panels with
    labelled axes and legends."""
    mpl = pytest.importorskip("matplotlib")
    mpl.use("Agg")
    import matplotlib.pyplot as plt

    fig = example(name).main()
    try:
        axes = fig.get_axes()
        assert len(axes) == 2
        for ax in axes:
            assert ax.get_ylabel() and ax.get_legend() is not None and len(ax.get_lines()) >= 2
        assert axes[1].get_xlabel().startswith("time") and axes[1].get_yscale() == "log"
    finally:
        plt.close(fig)


# --- every sample of every page ------------------------------------------------

@pytest.mark.parametrize("page", PAGES)
def test_doctests_of_page(page):
    """The >>> samples, as Sphinx's doctest builder runs them."""
    text = (DOCS / page).read_text()
    parser = doctest.DocTestParser()
    test = parser.get_doctest(text, {}, page, str(DOCS / page), 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.IGNORE_EXCEPTION_DETAIL)
    out = io.StringIO()
    with np.errstate():
        runner.run(test, out=out.write)
    assert runner.failures == 0, out.getvalue()


def code_and_output(text):
    """(code, expected output) of each testcode block and the testoutput after it."""
    pattern = r"\.\. testcode::\n\n(.*?)\n\.\. testoutput::\n\n(.*?)(?=\n\S|\Z)"
    return [(textwrap.dedent(c), textwrap.dedent(o).rstrip("\n") + "\n") for c, o in re.findall(pattern, text, re.S)]


TESTCODE = [(page, i) for page in PAGES for i, _ in enumerate(code_and_output((DOCS / page).read_text()))]


@pytest.mark.parametrize(("page", "index"), TESTCODE)
def test_testcode_of_page(page, index):
    code, shown = code_and_output((DOCS / page).read_text())[index]
    out = io.StringIO()
    with contextlib.redirect_stdout(out), np.errstate():
        exec(compile(code, page, "exec"), {"__name__": "docs"})
    assert out.getvalue() == shown


def test_every_code_sample_is_executed():
    """Python in the docs is a doctest, a testcode block, or a script that the
    build or the tests run; no plain Python code block that could rot."""
    assert len(TESTCODE) == 2  # the table of invert's page and the rock face
    for page in PAGES:
        text = (DOCS / page).read_text()
        assert ".. code-block:: python" not in text and ".. code:: python" not in text, page
        for included in re.findall(r"\.\. (?:literalinclude|plot):: (\S+)", text):
            assert included in {
                "dask_recipe.py", "pool_recipe.py",  # tests/test_scaleout.py
                *(f"examples/{e}.py" for e in ("groundwater", "heat", "control", "creep", "pharmacokinetics", "delay")),
            }, (page, included)


# --- what the pages' samples show, checked against independent answers -------

def test_invert_page_table_shows_class_failures_that_invert_flags():
    code, shown = code_and_output((DOCS / "guide" / "invert.rst").read_text())[0]
    # columns from the right: converged, err, f, method, class, exact, t
    rows = [line.split() for line in shown.splitlines()[1:-1]]
    assert len(rows) == 10 and [row[-4] for row in rows] == ["talbot", "auto"] * 3 + ["dehoog", "auto"] * 2
    # the class alone is wrong, and invert with that method says so
    for row in rows[0::2]:
        exact, plain = float(row[-6]), float(row[-5])
        assert not abs(plain - exact) <= 1e-6 * abs(exact) and row[-1] == "False"
    # "auto" is right where it says it converged (to the 4 digits shown)
    for row in rows[1::2]:
        exact, f, err = float(row[-6]), float(row[-3]), float(row[-2])
        if row[-1] == "True":
            assert abs(f - exact) <= max(10 * err, 1e-15)
    assert [row[-1] for row in rows[1::2]] == ["True"] * 4 + ["False"]


def test_rock_face_example_against_its_closed_form():
    code, _ = code_and_output((DOCS / "examples" / "heat.rst").read_text())[0]
    namespace = {}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code, "heat.rst", "exec"), namespace)
    # the closed form, independently: erfc(x / (2 sqrt(kappa t))) at 10 cm
    t = namespace["t"]
    closed = 20.0 * np.array([math.erfc(0.1 / (2.0 * math.sqrt(1e-6 * ti))) for ti in t])
    tolerance = {"Stehfest": 1e-5, "Talbot": 1e-11, "DeHoog": 1e-12}
    for inverter in (vamo.Stehfest(), vamo.Talbot(), vamo.DeHoog()):
        got = inverter(namespace["T_bar"], t)
        np.testing.assert_allclose(got, closed, rtol=tolerance[type(inverter).__name__])


def test_hantush_reference_against_its_steady_state():
    """The leaky aquifer's reference, checked by itself: at large t it
    levels off at Q/(2 pi T) K0(r/B)."""
    from scipy import special

    gw = example("groundwater")
    steady = gw.Q / (2 * math.pi * gw.T) * special.k0(gw.r / gw.B)
    assert gw.hantush_reference(1e9) == pytest.approx(steady, rel=1e-10)
    # and with no leakage it is Theis's E1
    assert gw.hantush_reference(3600.0) < gw.theis_exact(3600.0)


# --- the API reference's sources -------------------------------------------------

def test_stub_docs_of_the_classes_open_with_their_docstring_and_cover_every_parameter():
    """The API reference takes the classes' documentation from the stubs: it
    opens with the compiled class's own docstring and documents each of its
    parameters, with the default the class really has."""
    import ast

    from vamo._pickling import _PARAMETERS

    tree = ast.parse((DOCS.parent / "src" / "module" / "_vamo.pyi").read_text())
    docs = {node.name: ast.get_docstring(node) for node in tree.body if isinstance(node, ast.ClassDef)}
    for cls, names in _PARAMETERS.items():
        doc = docs[cls.__name__]
        assert doc.splitlines()[0] == cls.__doc__
        documented = re.findall(r"^(\w+) : (int|float), default (\S+)$", doc, re.M)
        assert [name for name, _, _ in documented] == list(names)
        for name, kind, default in documented:
            assert getattr(cls(), name) == {"int": int, "float": float}[kind](default)


def test_docs_requirements_are_the_docs_extra():
    import tomllib

    project = tomllib.loads((DOCS.parent / "pyproject.toml").read_text())["project"]
    lines = (DOCS / "requirements.txt").read_text().splitlines()
    listed = [line for line in lines if line and not line.startswith("#")]
    assert sorted(project["optional-dependencies"]["docs"]) == sorted(listed)
    assert [d.split(">=")[0] for d in project["dependencies"]] == ["numpy"]  # the docs add nothing at run time
