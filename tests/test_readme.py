"""The README's worked example runs, agrees with its closed form, and prints
what the README says it prints."""

import contextlib
import io
import math
import pathlib
import re
import warnings

import numpy as np

README = (pathlib.Path(__file__).resolve().parents[1] / "README.md").read_text()


def test_worked_example():
    code = re.search(r"<!-- worked-example -->\n```python\n(.*?)```\n<!-- /worked-example -->", README, re.S).group(1)
    shown = re.search(r"<!-- /worked-example -->\n\n```\n(.*?)```", README, re.S).group(1)

    out = io.StringIO()
    namespace = {}
    with contextlib.redirect_stdout(out):
        exec(compile(code, "README.md", "exec"), namespace)
    assert out.getvalue() == shown

    # the closed form, independently: erfc(x / (2 sqrt(kappa t))) at 10 cm
    t = namespace["t"]
    closed = 20.0 * np.array([math.erfc(0.1 / (2.0 * math.sqrt(1e-6 * ti))) for ti in t])
    tolerance = {"Stehfest": 1e-5, "Talbot": 1e-11, "DeHoog": 1e-12}
    for inverter in (namespace["vamo"].Stehfest(), namespace["vamo"].Talbot(), namespace["vamo"].DeHoog()):
        got = inverter(namespace["T_bar"], t)
        np.testing.assert_allclose(got, closed, rtol=tolerance[type(inverter).__name__])


def test_is_my_answer_right():
    code = re.search(r"<!-- is-it-right -->\n```python\n(.*?)```\n<!-- /is-it-right -->", README, re.S).group(1)
    shown = re.search(r"<!-- /is-it-right -->\n\n```\n(.*?)```", README, re.S).group(1)
    out = io.StringIO()
    # the example quiets overflow and its own warnings; keep that to itself
    with contextlib.redirect_stdout(out), np.errstate(), warnings.catch_warnings():
        exec(compile(code, "README.md", "exec"), {})
    assert out.getvalue() == shown
    rows = [line.split() for line in shown.splitlines()[1:-1]]
    # the class alone is wrong, and invert with that method says so
    for row in rows[0::2]:
        exact, plain = float(row[-7]), float(row[-6])
        assert not abs(plain - exact) <= 1e-6 * abs(exact) and row[-1] == "False"
