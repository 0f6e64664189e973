"""The README's scale-out recipe: dask.array.map_blocks over a LocalCluster
with worker processes gives exactly the bits of one serial call."""

import pathlib
import re

import numpy as np
import pytest

import vamo

pytest.importorskip("dask.array")
pytest.importorskip("dask.distributed")

README = (pathlib.Path(__file__).resolve().parents[1] / "README.md").read_text()


def test_dask_recipe_equals_a_serial_call():
    code = re.search(r"<!-- scale-out -->\n```python\n(.*?)```\n<!-- /scale-out -->", README, re.S).group(1)
    # fewer times than the README, the same recipe
    code = code.replace("200_000), chunks=50_000", "20_000), chunks=5_000")
    assert "20_000), chunks=5_000" in code
    namespace = {"__name__": "__main__"}
    exec(compile(code, "README.md", "exec"), namespace)
    f, err = namespace["f"], namespace["err"]
    serial_f, serial_err = vamo.invert(namespace["F"], np.geomspace(0.01, 100.0, 20_000))
    assert np.array_equal(f, serial_f) and np.array_equal(err, serial_err)
