"""The README: short, its set-up commands first, every Python sample runs and
prints what the README says it prints, and its links lead somewhere."""

import contextlib
import io
import math
import pathlib
import re
import textwrap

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


# --- one set-up story, here and in the documentation ------------------------------

DOCS = ROOT / "docs"
PAGES = {p.relative_to(ROOT).as_posix(): p.read_text() for p in sorted(DOCS.rglob("*.rst")) if "_build" not in p.parts}


def setup_commands():
    return re.search(r"<!-- setup -->\n```bash\n(.*?)```\n<!-- /setup -->", README, re.S).group(1).splitlines()


def test_getting_started_gives_the_readme_set_up():
    """Getting Started shows the README's set-up commands, in one block and
    in their order, and both name the Python versions the package declares."""
    import tomllib

    page = PAGES["docs/getting_started.rst"]
    blocks = [textwrap.dedent(b).splitlines() for b in re.findall(r".. code-block:: bash\n\n((?:   .*\n|\n)+)", page)]
    commands = setup_commands()
    assert any(block[i:i + len(commands)] == commands for block in blocks for i in range(len(block)))
    classifiers = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["classifiers"]
    declared = {c.rsplit(" ", 1)[1] for c in classifiers if re.fullmatch(r"Programming Language :: Python :: 3\.\d+", c)}
    install = page[page.index("Install\n"):page.index("First inversion\n")]
    readme = README[README.index("## Set-up"):README.index("<!-- setup -->")]
    for text in (install, readme):
        assert set(re.findall(r"\b3\.\d+\b", text)) == declared


@pytest.mark.parametrize("path", ["README.md", *sorted(PAGES)])
def test_no_documented_command_builds_vamo_a_second_time(path):
    """Only the set-up's `pip install .` builds the extension; everything
    else comes from a requirements file of the checkout (an extra of the
    checkout, ".[docs]", would build it again)."""
    text = README if path == "README.md" else PAGES[path]
    for args in re.findall(r"pip install ([^`&\n]*)", text):
        args = args.split("#")[0].split()
        if args != ["."]:
            assert args[0] == "-r" and len(args) == 2 and (ROOT / args[1]).is_file(), (path, args)
    assert not re.search(r"python3\.\d+ -m venv", text), path
