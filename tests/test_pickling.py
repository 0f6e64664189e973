"""Inverters pickle and copy with their parameters, through the reducers that
the vamo package registers with copyreg."""

import copy
import math
import pickle
import subprocess
import sys

import numpy as np
import pytest

import vamo

NAMES = {vamo.Stehfest: ("N",), vamo.Talbot: ("N", "SHIFT"), vamo.DeHoog: ("M", "T_FACTOR", "TOL")}

INVERTERS = [
    pytest.param(lambda: vamo.Stehfest(), id="Stehfest-default"),
    pytest.param(lambda: vamo.Stehfest(N=12), id="Stehfest-12"),
    pytest.param(lambda: vamo.Stehfest(N=float("nan")), id="Stehfest-nan"),  # stores -2**31
    pytest.param(lambda: vamo.Stehfest(N=7), id="Stehfest-odd"),
    pytest.param(lambda: vamo.Talbot(N=33, SHIFT=0.25), id="Talbot"),
    pytest.param(lambda: vamo.Talbot(SHIFT=float("nan")), id="Talbot-nan-shift"),
    pytest.param(lambda: vamo.Talbot(N=-5, SHIFT=-math.inf), id="Talbot-odd"),
    pytest.param(lambda: vamo.DeHoog(M=12, T_FACTOR=2.5, TOL=1e-300), id="DeHoog"),
    pytest.param(lambda: vamo.DeHoog(M=2**31 - 1, T_FACTOR=-0.0, TOL=math.nan), id="DeHoog-odd"),
]


def parameters(inv):
    # repr tells NaN from NaN and -0.0 from 0.0, and keeps ints ints
    return [repr(getattr(inv, name)) for name in NAMES[type(inv)]]


@pytest.mark.parametrize("make", INVERTERS)
@pytest.mark.parametrize("how", [
    pytest.param(lambda x: pickle.loads(pickle.dumps(x)), id="pickle"),
    pytest.param(lambda x: pickle.loads(pickle.dumps(x, protocol=0)), id="pickle-0"),
    pytest.param(copy.copy, id="copy"),
    pytest.param(copy.deepcopy, id="deepcopy"),
])
def test_round_trip_keeps_every_parameter(make, how):
    inv = make()
    other = how(inv)
    assert type(other) is type(inv) and other is not inv
    assert parameters(other) == parameters(inv)
    if isinstance(inv, vamo.Stehfest) and inv.N == -(2**31):
        assert other.N == -(2**31)


def test_copies_are_independent_and_invert_alike():
    inv = vamo.Talbot(N=24, SHIFT=0.5)
    other = copy.deepcopy(inv)
    other.N = 30
    assert inv.N == 24
    t = np.array([0.5, 1.0, 2.0])
    F = lambda s: 1.0 / (s - 0.25)  # noqa: E731
    assert np.array_equal(pickle.loads(pickle.dumps(inv))(F, t), inv(F, t))


def test_inverters_inside_containers():
    got = copy.deepcopy({"a": [vamo.DeHoog(M=10), vamo.Stehfest(N=4)]})
    assert got["a"][0].M == 10 and got["a"][1].N == 4


def test_registered_by_importing_vamo_alone():
    # a fresh interpreter that imports only vamo (as a worker process does)
    code = ("import pickle, vamo; inv = pickle.loads(pickle.dumps(vamo.DeHoog(M=7)));"
            "print(type(inv).__name__, inv.M)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["DeHoog", "7"]


def test_process_pool_runs_inverters():
    from concurrent.futures import ProcessPoolExecutor

    t = np.linspace(0.5, 3.0, 8)
    with ProcessPoolExecutor(max_workers=1) as pool:
        got = pool.submit(_invert_in_worker, vamo.DeHoog(M=20), t).result()
    assert np.array_equal(got, vamo.DeHoog(M=20)(_decay, t))


def _decay(s):
    return 1.0 / (s + 1.0)


def _invert_in_worker(inv, t):
    return inv(_decay, t)
