"""The documentation cannot drift from the code: every sample in docs/ runs
and prints what the page shows, and every worked example's stated value is
right within its estimate against the exact (or a reference) answer."""

import contextlib
import doctest
import importlib
import importlib.machinery
import io
import json
import math
import os
import pathlib
import re
import shutil
import subprocess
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
    monkeypatch.syspath_prepend(str(DOCS / "guide"))  # the recipes' scripts


def example(name):
    # the scripts' names start with vamo_, so that none hides an installed
    # package (python-control installs `control`)
    return importlib.import_module(f"vamo_{name}")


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
    exact answer's own rounding (the heat series loses up to 1.3e-14 K,
    where its 1 - sum cancels 30 K down to 0.07 K: against a 40-digit sum of
    the same series, invert's value at t = 2691 s is off by 2e-15 K)."""
    module = example(name)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vamo.InversionWarning)
        f, err, info = vamo.invert(getattr(module, transform), times, full_output=True)
    reference = getattr(module, answer)(times)
    true = np.abs(f - reference)
    assert np.all(true <= np.maximum(10 * err, 1e-14 * np.abs(reference) + 2e-14))
    # the heat series is not good to 1e-8 relative where f is 1e-3 K
    assert np.mean(info.converged) >= (0.97 if name == "heat" else 1.0)


def test_delay_flags_the_kink_and_moves_to_de_hoog():
    module = example("delay")
    t = np.linspace(10.0, 3000.0, 300)
    with np.errstate(over="ignore", invalid="ignore"), warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        f, err, info = vamo.invert(module.level_bar, t, full_output=True, atol=1e-10)
    assert [w.category for w in caught] == [vamo.InversionWarning]
    # (Talbot's contour goes where e^(-a s) is huge: De Hoog's lines only)
    assert set(info.method[t < module.a].tolist()) <= {"dehoog", "dehoog-window"}
    wrong = np.abs(f - module.level_exact(t)) > 10 * np.maximum(1e-8 * np.abs(f), 1e-10)
    # every badly wrong time is flagged, and they sit near the kink
    assert np.any(wrong) and not np.any(wrong & info.converged)
    assert np.all(np.abs(t[wrong] - module.a) <= 150.0)


def test_wells_figure_is_every_well_alone_and_right():
    """The many wells' figure, in one call: the wells converge, their err is
    honest, and each column is that well inverted alone, to the bit."""
    module = example("wells")
    t = np.geomspace(10.0, 1e6, 100)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vamo.InversionWarning)
        f, err, info = vamo.invert(module.wells_bar, t, atol=1e-12, full_output=True)
    assert f.shape == err.shape == info.converged.shape == (t.size, module.radii.size)
    # All of them on current scipy; the probe takes a rounding artefact of
    # an older scipy's K0 for a singularity right of sigma at a few (61 of the
    # 3000 with the scipy that NumPy 1.25 gets), flagged with err = inf.
    assert np.count_nonzero(~info.converged) <= 0.05 * info.converged.size
    # one call of Fs per round, for all the wells, and no round beyond the schedule's
    assert info.fs_calls == info.rounds <= len(vamo._invert._schedule("auto", 1e-8))
    true = np.abs(f - module.wells_exact(t))
    assert np.all(true <= np.maximum(10 * err, 1e-14))
    for k in (0, 17, module.radii.size - 1):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", vamo.InversionWarning)
            g, e = vamo.invert(lambda p, k=k: module.wells_bar(p)[:, k], t, atol=1e-12)
        assert np.array_equal(f[:, k], g) and np.array_equal(err[:, k], e)


FIGURES = ["groundwater", "heat", "control", "creep", "pharmacokinetics", "delay", "wells", "diffusion", "infusion",
           "periodic", "ringing"]


@pytest.mark.parametrize("name", FIGURES)
def test_example_script_draws_its_figure(name):
    """What the docs build runs: each script's main() draws two panels with
    labelled axes and legends (the worked examples and the recipes alike)."""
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


def test_newcomers_figure_shows_each_class_abscissae():
    """The first page's figure draws the points each class really evaluates
    F at (N, N and 2M + 1 of them at the defaults), and the poles of F."""
    mpl = pytest.importorskip("matplotlib")
    mpl.use("Agg")
    import matplotlib.pyplot as plt

    namespace = {"__name__": "docs"}
    exec(compile((DOCS / "intro_figure.py").read_text(), "intro_figure.py", "exec"), namespace)
    try:
        lines = {line.get_label().split(":")[0]: line for line in plt.gca().get_lines() if not line.get_label().startswith("_")}
        for name, count in [("Stehfest", 18), ("Talbot", 50), ("De Hoog", 81)]:
            assert len(lines[name].get_xdata()) == count and f"({count} points)" in lines[name].get_label()
        assert np.all(lines["Stehfest"].get_ydata() == 0) and np.all(lines["Stehfest"].get_xdata() > 0)
        (poles,) = [line for name, line in lines.items() if name.startswith("poles of F")]
        p = np.asarray(poles.get_xdata()) + 1j * np.asarray(poles.get_ydata())
        # F blows up like 1/(4 |s - p|) next to each drawn pole
        np.testing.assert_allclose(np.abs(namespace["F"](p + 1e-9)), 1 / 4e-9, rtol=1e-6)
    finally:
        plt.close("all")


# --- every sample of every page ------------------------------------------------

def code_and_output(text):
    """(code, expected output) of each testcode block and the testoutput after it."""
    pattern = r"\.\. testcode::\n\n(.*?)\n\.\. testoutput::\n\n(.*?)(?=\n\S|\Z)"
    return [(textwrap.dedent(c), textwrap.dedent(o).rstrip("\n") + "\n") for c, o in re.findall(pattern, text, re.S)]


TESTCODE = [(page, i) for page in PAGES for i, _ in enumerate(code_and_output((DOCS / page).read_text()))]

# What a reader does with a page: start Python in a folder of their own,
# holding nothing but the files the page offers for download, and type its
# samples.  Run in a fresh interpreter, so that nothing this suite imported
# or put on sys.path (the worked examples' folder) can stand in for them.
_READER = r"""
import contextlib, doctest, io, json, os, pathlib, sys
import numpy as np

docs = pathlib.Path(sys.argv[1])
# nothing of the documentation's folder is importable but what was downloaded
assert not [p for p in sys.path if pathlib.Path(p or os.curdir).resolve().is_relative_to(docs)], sys.path
text, testcode = (docs / sys.argv[2]).read_text(), json.loads(sys.argv[3])
test = doctest.DocTestParser().get_doctest(text, {}, sys.argv[2], sys.argv[2], 0)
runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.IGNORE_EXCEPTION_DETAIL)
report = io.StringIO()
with np.errstate():
    runner.run(test, out=report.write)
failed = runner.failures
for code, shown in testcode:
    out = io.StringIO()
    with contextlib.redirect_stdout(out), np.errstate():
        exec(compile(code, sys.argv[2], "exec"), {"__name__": "docs"})
    if out.getvalue() != shown:
        failed += 1
        report.write(f"testcode printed\n{out.getvalue()}instead of\n{shown}")
print(report.getvalue(), end="")
sys.exit(1 if failed else 0)
"""


def downloads(page):
    """The files a page offers with :download:, relative to the page."""
    text = (DOCS / page).read_text()
    names = re.findall(r":download:`(?:[^`<]*<([^>`]+)>|([^`<]+))`", text)
    return [(DOCS / page).parent / (bracketed or plain).strip() for bracketed, plain in names]


@pytest.mark.parametrize("page", PAGES)
def test_samples_of_page_run_in_a_fresh_folder(page, tmp_path):
    """Every >>> sample and testcode block of the page, run as a reader runs
    them: from an empty folder outside the checkout into which only the
    page's downloads were saved, with the printed output the page shows."""
    assert not tmp_path.resolve().is_relative_to(DOCS.parent)
    for path in downloads(page):
        shutil.copy(path, tmp_path)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONSTARTUP"}
    testcode = json.dumps(code_and_output((DOCS / page).read_text()))
    out = subprocess.run([sys.executable, "-W", "error", "-c", _READER, str(DOCS), page, testcode],
                         cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stdout + out.stderr


@pytest.mark.parametrize("page", sorted({page for page in PAGES if downloads(page)}))
def test_downloads_are_the_scripts_the_page_draws_with(page):
    """A worked example's page offers exactly the script that draws its
    figure, and the script's name hides no installed package."""
    text = (DOCS / page).read_text()
    plotted = [DOCS / name for name in re.findall(r"\.\. plot:: (\S+)", text)]
    assert [p.resolve() for p in downloads(page)] == [p.resolve() for p in plotted]
    elsewhere = [p for p in sys.path if not pathlib.Path(p or os.curdir).resolve().is_relative_to(DOCS)]
    for path in plotted:
        assert path.name.startswith("vamo_") and importlib.machinery.PathFinder.find_spec(path.stem, elsewhere) is None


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
                "intro_figure.py",  # the newcomers' page: where each method evaluates F
                *(f"examples/vamo_{e}.py" for e in ("groundwater", "heat", "control", "creep", "pharmacokinetics", "delay",
                                                     "wells", "diffusion")),
                *(f"guide/vamo_{e}.py" for e in ("infusion", "periodic", "ringing")),  # the recipes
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


# --- the recipes for what invert flags -------------------------------------------

# (script, F inverted directly, the recipe, exact answer, times, options of invert)
RECIPES = [
    ("infusion", "concentration_bar", "superposed", "concentration_exact", np.linspace(0.1, 24.0, 182), {}),
    ("periodic", "rectified_bar", "folded", "rectified_exact", np.linspace(0.1, 60.0, 300), {"atol": 1e-10}),
]


@pytest.mark.parametrize(("name", "direct", "recipe", "answer", "times", "options"), RECIPES,
                         ids=[r[0] for r in RECIPES])
def test_recipe_answers_where_invert_flags(name, direct, recipe, answer, times, options):
    """Inverted directly, F is flagged at nearly every time; the recipe's one
    call of invert on the part without the delays converges at every time,
    and its summed estimate covers the true error."""
    module = example(name)
    with np.errstate(over="ignore", invalid="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore", vamo.InversionWarning)
        _, _, info = vamo.invert(getattr(module, direct), times, full_output=True, **options)
    assert np.mean(info.converged) < 0.02
    # no InversionWarning (an error here): every time of the recipe converged
    f, err = getattr(module, recipe)(times, **options)
    true = np.abs(f - getattr(module, answer)(times))
    # each term met rtol 1e-8 of its own size; summed, they may cancel (the
    # rectified sine's halves add to 0), so the scale is that of the curve
    assert np.all(true <= err) and np.all(err <= 2e-8 * np.abs(f).max())


def test_infusion_exact_answer_against_the_compartment_equations():
    """The sum over the poles, checked by integrating the two compartments'
    equations with the infusion switched off at T_inf."""
    from scipy import integrate

    inf = example("infusion")

    def rates(t, a, rate):
        central, peripheral = a
        return [rate - (inf.k_10 + inf.k_12) * central + inf.k_21 * peripheral,
                inf.k_12 * central - inf.k_21 * peripheral]

    opts = {"method": "DOP853", "rtol": 1e-12, "atol": 1e-12, "dense_output": True}
    on = integrate.solve_ivp(rates, (0.0, inf.T_inf), [0.0, 0.0], args=(inf.R,), **opts)
    off = integrate.solve_ivp(rates, (inf.T_inf, 24.0), on.y[:, -1], args=(0.0,), **opts)
    t = np.array([0.5, 1.5, 3.0, 10.0, 24.0])
    amounts = np.where(t <= inf.T_inf, on.sol(np.minimum(t, inf.T_inf))[0], off.sol(np.maximum(t, inf.T_inf))[0])
    np.testing.assert_allclose(inf.concentration_exact(t), amounts / inf.V, rtol=1e-9)
    # the infusion that never stops settles at R / (V k_10)
    assert inf.continued_exact(1e4) == pytest.approx(inf.R / (inf.V * inf.k_10), rel=1e-12)


@pytest.mark.parametrize("s", [0.3, 1.0, 2.5])
def test_periodic_transform_is_that_of_the_rectified_sine(s):
    from scipy import integrate

    per = example("periodic")
    # the integral over 60 periods; the rest is below e^(-113)
    laplace = sum(integrate.quad(lambda x: np.sin(x) * np.exp(-s * x), k * per.P, k * per.P + np.pi,
                                 epsabs=0, epsrel=1e-13)[0] for k in range(60))
    assert per.rectified_bar(s) == pytest.approx(laplace, rel=1e-11)
    assert per.rectified_bar(s) == pytest.approx(per.period_bar(s) / -np.expm1(-per.P * s), rel=1e-14)


def test_periodic_recipe_refuses_a_multiple_of_the_period():
    per = example("periodic")
    with pytest.raises(ValueError, match="multiple of the period"):
        per.folded([1.0, 2 * per.P])


def test_ringing_converges_over_the_long_record_and_its_residues_are_right():
    """invert answers every time of the ringing plant, each within its
    estimate (up to the residues' own rounding); the residues' answer agrees
    with scipy's integration of the state equations and settles at the
    plant's unit gain."""
    from scipy import signal

    ring = example("ringing")
    t = np.linspace(0.25, 50.0, 200)
    y, err, info = vamo.invert(ring.step_bar, t, full_output=True)  # no warning
    exact = ring.step_exact(t)
    assert np.all(info.converged)
    assert np.all(np.abs(y - exact) <= err + 4 * np.finfo(float).eps * np.max(np.abs(exact)))
    _, integrated = signal.step((ring.numerator, ring.denominator), T=np.concatenate([[0.0], t]))
    np.testing.assert_allclose(integrated[1:], exact, rtol=0, atol=1e-12)
    assert ring.step_exact(1e4) == pytest.approx(1.0, rel=1e-12)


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
