"""The README: short, its set-up commands first, every Python sample runs and
prints what the README says it prints, and its links lead somewhere."""

import contextlib
import io
import math
import pathlib
import re

import numpy as np
import pytest

import vamo

ROOT = pathlib.Path(__file__).resolve().parents[1]
README = (ROOT / "README.md").read_text()


def block(name):
    return re.search(rf"<!-- {name} -->\n```python\n(.*?)```\n<!-- /{name} -->", README, re.S).group(1)


def run(code):
    out = io.StringIO()
    namespace = {}
    with contextlib.redirect_stdout(out):
        exec(compile(code, "README.md", "exec"), namespace)
    return out.getvalue(), namespace


def test_readme_is_short_and_opens_with_the_set_up_commands():
    assert len(README.splitlines()) <= 200
    first = re.search(r"```(\w*)\n(.*?)```", README, re.S)
    assert first.group(1) == "bash"
    assert README.index("<!-- setup -->") < first.start() < first.end() < README.index("<!-- /setup -->")


def test_every_python_sample_is_run_by_this_file():
    # a new sample needs its markers and a test here
    samples = re.findall(r"(<!-- ([\w-]+) -->\n)?```python\n", README)
    assert samples and all(marker for marker, _ in samples)
    assert sorted(name for _, name in samples) == ["is-it-right", "quick-start"]


def test_quick_start():
    _, ns = run(block("quick-start"))
    t = ns["t"]
    f, err = vamo.invert(ns["F"], t)
    assert np.all(np.abs(f - np.exp(-t)) <= err) and np.all(err <= 1e-8 * f)
    assert isinstance(ns["f"], float) and isinstance(ns["info"], vamo.InversionInfo)
    # the comment there shows 11 digits
    assert f"{vamo.Talbot()(ns['F'], 1.0):.11f}" == f"{math.exp(-1.0):.11f}"


def test_is_my_answer_right():
    shown = re.search(r"<!-- /is-it-right -->\n\n```\n(.*?)```", README, re.S).group(1)
    out, ns = run(block("is-it-right"))
    assert out == shown
    # the class alone is wrong by far, invert is right within its estimate
    exact = 14.5 * math.cos(14.5)
    assert abs(vamo.Talbot()(ns["F"], 14.5) - exact) > 1.0
    assert abs(ns["f"] - exact) <= ns["err"] <= 1e-8 * abs(exact)


@pytest.mark.parametrize("target", sorted(set(re.findall(r"\]\(([^)#]+)\)", README))))
def test_links_lead_to_files_of_the_repository(target):
    assert not target.startswith(("http:", "https:"))
    assert (ROOT / target).is_file()
