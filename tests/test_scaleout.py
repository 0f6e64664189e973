"""The documentation's scale-out recipes: dask.array.map_blocks over a
LocalCluster with worker processes, and a standard-library process pool,
give the results of one serial call."""

import importlib.util
import pathlib
import sys
import textwrap

import numpy as np
import pytest

import vamo

GUIDE = pathlib.Path(__file__).resolve().parents[1] / "docs" / "guide"


def test_dask_recipe_equals_a_serial_call():
    pytest.importorskip("dask.array")
    pytest.importorskip("dask.distributed")
    code = (GUIDE / "dask_recipe.py").read_text()
    # fewer times than the documentation, the same recipe
    code = code.replace("200_000), chunks=50_000", "20_000), chunks=5_000")
    assert "20_000), chunks=5_000" in code
    namespace = {"__name__": "__main__"}
    exec(compile(code, "dask_recipe.py", "exec"), namespace)
    f, err = namespace["f"], namespace["err"]
    serial_f, serial_err = vamo.invert(namespace["F"], np.geomspace(0.01, 100.0, 20_000))
    assert np.array_equal(f, serial_f) and np.array_equal(err, serial_err)


def test_process_pool_recipe_equals_a_serial_call(monkeypatch):
    # The workers find F and block by module name, as they would in a script
    # of the user's; the recipe's main block then runs in that module.
    path = GUIDE / "pool_recipe.py"
    spec = importlib.util.spec_from_file_location("pool_recipe", path)
    module = importlib.util.module_from_spec(spec)
    monkeypatch.setitem(sys.modules, "pool_recipe", module)
    spec.loader.exec_module(module)
    source = path.read_text()
    main = textwrap.dedent(source.split('if __name__ == "__main__":\n', 1)[1])
    main = main.replace("100_000)", "4_000)")
    assert "4_000)" in main
    exec(compile(main, str(path), "exec"), module.__dict__)
    serial_f, serial_err = vamo.invert(module.F, np.geomspace(0.01, 100.0, 4_000))
    # blocks of whole times: the same values, up to what NumPy's arithmetic in
    # F does differently on arrays of other lengths and at other offsets (an
    # ulp); the estimates, where they are the rounding floor of a difference
    # of two orders (5e-12 here), move by a thousandth of themselves for it
    np.testing.assert_allclose(module.f, serial_f, rtol=1e-14, atol=0)
    np.testing.assert_allclose(module.err, serial_err, rtol=1e-2, atol=1e-16)
