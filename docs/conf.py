"""Sphinx configuration of vamo's documentation."""

import ast
import pathlib
import re
import sys

import vamo

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
# The worked examples' pages and the recipes import their scripts
# (vamo_*.py), which a reader downloads into the folder where they run
# Python; the doctest builder finds them here instead.
sys.path.insert(0, str(HERE / "examples"))
sys.path.insert(0, str(HERE / "guide"))

project = "vamo"
author = "vamo developers"
copyright = "vamo developers"
release = version = vamo.__version__

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.napoleon",
    "sphinx.ext.doctest",
    "sphinx.ext.mathjax",
    "matplotlib.sphinxext.plot_directive",
]

exclude_patterns = ["_build", "requirements.txt"]
html_theme = "alabaster"
html_static_path: list[str] = []
html_theme_options = {"description": "Numerical inverse Laplace transforms", "fixed_sidebar": True}

# Every reference must resolve.  The docstrings' plain-language types of
# NumPy and Python are not linked (no inventories are fetched: the build
# needs no network).
nitpicky = True
nitpick_ignore = [("py:class", name) for name in ("array_like", "callable", "ndarray")]

autodoc_member_order = "bysource"
# the docstrings give the types; "none" also shows invert's one signature
# instead of its four typing overloads
autodoc_typehints = "none"
napoleon_numpy_docstring = True
napoleon_google_docstring = False
napoleon_use_rtype = False
napoleon_preprocess_types = True

# The worked examples run while the pages are built; each draws one figure.
plot_include_source = True
plot_html_show_source_link = False
plot_html_show_formats = False
plot_formats = [("png", 100)]
plot_rcparams = {"figure.dpi": 100, "savefig.bbox": "tight"}
plot_apply_rcparams = True

doctest_global_setup = "import numpy as np\nimport vamo"

# Link check: there is no network here, so only links inside the
# documentation and to files of the repository are checked.
linkcheck_ignore = [r"https?://.*"]

# --- parameter documentation of the compiled classes ---------------------------
# The compiled classes carry one-line docstrings of their own.  Their full
# documentation (parameters, calls, notes) lives in the type stubs, which IDEs
# and help tools read too; the API reference takes it from there.
_STUBS = ROOT / "src" / "module" / "_vamo.pyi"


def _stub_docstrings() -> dict[str, str]:
    tree = ast.parse(_STUBS.read_text())
    docs = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            doc = ast.get_docstring(node)
            if doc:
                docs[f"vamo.{node.name}"] = doc
    return docs


_STUB_DOCS = _stub_docstrings()


# |x| in a docstring means an absolute value, not a reST substitution
_ABS = re.compile(r"(?<![\\`|])\|([^|`\n]+)\|(?![|_])")


def _process_docstring(app, what, name, obj, options, lines):
    if what == "class" and name in _STUB_DOCS:
        lines[:] = _STUB_DOCS[name].splitlines()
    lines[:] = [_escape_bars(line) for line in lines]


def _escape_bars(line):
    # not inside ``literals``, where a bar is just a bar
    parts = re.split(r"(``[^`]*``)", line)
    return "".join(p if p.startswith("``") else _ABS.sub(r"\\|\1\\|", p) for p in parts)


def setup(app):
    # before napoleon turns the numpydoc sections into reST
    app.connect("autodoc-process-docstring", _process_docstring, priority=100)
    return {"parallel_read_safe": True}
