"""The README's worked example runs, agrees with its closed form, and prints
what the README says it prints."""

import contextlib
import io
import math
import pathlib
import re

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
