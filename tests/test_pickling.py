"""Inverters pickle and copy with their parameters, through the reducers that
the vamo package registers with copyreg."""

import copy
import io
import math
import pickle
import re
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


# Every way of asking an inverter for its reduction, in a child process:
# object's own reduction at protocols 0 and 1 once called the pybind11 base
# type's constructor, which threw a C++ exception through C code and aborted.
# The child answers one line per way and class, so an abort shows where.
REDUCTIONS = [
    "inv.__reduce__()",
    *(f"inv.__reduce_ex__({p})" for p in range(pickle.HIGHEST_PROTOCOL + 1)),
    # a pickler with a dispatch table of its own, which copyreg's does not
    # back up: the pattern the copyreg documentation shows
    *(f"through_own_dispatch_table(inv, {p})" for p in range(pickle.HIGHEST_PROTOCOL + 1)),
]

ASK = """
import copyreg, io, pickle
import {module}

def through_own_dispatch_table(inv, protocol):
    buffer = io.BytesIO()
    pickler = pickle.Pickler(buffer, protocol)
    pickler.dispatch_table = {{}}
    pickler.dump(inv)
    other = pickle.loads(buffer.getvalue())
    assert type(other) is type(inv)
    return copyreg.dispatch_table[type(other)](other)

for expression in {expressions!r}:
    for inv in ({module}.Stehfest(N=4), {module}.Talbot(N=9, SHIFT=-0.5), {module}.DeHoog(M=7, T_FACTOR=2.5, TOL=1e-9)):
        got = eval(expression)
        import vamo  # registers the reducers with copyreg (only now, when module is _vamo)
        print(expression, type(inv).__name__, got == copyreg.dispatch_table[type(inv)](inv), flush=True)
"""


def run_child(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize(
    "module, expressions",
    [
        ("vamo", REDUCTIONS),
        ("_vamo", REDUCTIONS[:3]),  # no vamo imported yet: copyreg knows nothing of the classes
    ],
    ids=["vamo", "_vamo-alone"],
)
def test_every_way_of_asking_gives_the_registered_reduction(module, expressions):
    out = run_child(ASK.format(module=module, expressions=expressions))
    assert out.stdout.splitlines() == [
        f"{e} {name} True" for e in expressions for name in ("Stehfest", "Talbot", "DeHoog")
    ]
    assert (out.returncode, out.stderr) == (0, "")


SUBCLASS = """
import copy, pickle, vamo

for base in (vamo.Stehfest, vamo.Talbot, vamo.DeHoog):
    class Mine(base):
        pass

    inv = Mine()
    for ask in (inv.__reduce__, copy.copy, *(lambda p=p: inv.__reduce_ex__(p) for p in range(6)),
                *(lambda p=p: pickle.dumps(inv, p) for p in range(6))):
        try:
            ask(inv) if ask is copy.copy else ask()
        except TypeError as e:
            print(e)
"""


def test_subclass_without_a_reduction_of_its_own_refuses_to_pickle():
    # The registered reducers rebuild the three classes only; a subclass may
    # need arguments or state that only its author knows how to restore.
    out = run_child(SUBCLASS)
    assert (out.returncode, out.stderr) == (0, "")
    assert out.stdout.splitlines() == [
        f"cannot pickle 'Mine' object: a subclass of {name} needs a __reduce__ of its own"
        for name in ("Stehfest", "Talbot", "DeHoog")
        for _ in range(14)
    ]


class Mine(vamo.Talbot):
    def __reduce__(self):
        return _mine, (self.N,)


def _mine(N):
    inv = Mine()
    inv.N = N
    return inv


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_subclass_with_its_own_reduction_uses_it(protocol):
    other = pickle.loads(pickle.dumps(Mine(N=12), protocol))
    assert type(other) is Mine and other.N == 12


class VamoOnly(pickle.Unpickler):
    """The usual hardening for loading pickles: only the names the data needs."""

    ALLOWED = {("vamo._pickling", "_rebuild"), ("_vamo", "Stehfest"), ("_vamo", "Talbot"), ("_vamo", "DeHoog")}

    def find_class(self, module, name):
        if (module, name) not in self.ALLOWED:
            raise pickle.UnpicklingError(f"{module}.{name} is not allowed")
        return super().find_class(module, name)


class Crafted:
    """Pickles as whatever reduction it is given."""

    def __init__(self, *reduction):
        self.reduction = reduction

    def __reduce__(self):
        return self.reduction


@pytest.mark.parametrize(
    "cls, params, error, text",
    [
        # read as a DeHoog, a Stehfest's 4-byte record overflowed into the heap
        (vamo.Stehfest, {"__class__": vamo.DeHoog}, TypeError, "unknown parameter '__class__' for Stehfest in pickled data"),
        (vamo.DeHoog, {"M": 8, "N": 8}, TypeError, "unknown parameter 'N' for DeHoog in pickled data"),
        (vamo.Talbot, {"n": 8}, TypeError, "unknown parameter 'n' for Talbot in pickled data"),
        (vamo.Talbot, [("N", 8)], TypeError, "pickled Talbot parameters must be a dict, not list"),
        (vamo.Talbot, {"N": 8.0}, TypeError, "incompatible function arguments"),
        (Mine, {}, TypeError, f"cannot rebuild {Mine!r}: not a vamo inverter class"),
        ("Stehfest", {}, TypeError, "cannot rebuild 'Stehfest': not a vamo inverter class"),
    ],
    ids=["__class__", "other-class-parameter", "misspelt", "not-a-dict", "wrong-type", "subclass", "not-a-class"],
)
def test_payload_restores_only_the_class_own_parameters(cls, params, error, text):
    data = pickle.dumps(Crafted(vamo._pickling._rebuild, (cls, params)))
    with pytest.raises(error, match=re.escape(text)):
        pickle.loads(data)


def test_hardened_unpickler_loads_inverters():
    for inv in (vamo.Stehfest(N=4), vamo.Talbot(N=9), vamo.DeHoog(M=7, TOL=1e-9)):
        other = VamoOnly(io.BytesIO(pickle.dumps(inv))).load()
        assert type(other) is type(inv) and parameters(other) == parameters(inv)
    confused = pickle.dumps(Crafted(vamo._pickling._rebuild, (vamo.Stehfest, {"__class__": vamo.DeHoog})))
    with pytest.raises(TypeError, match=re.escape("unknown parameter '__class__' for Stehfest")):
        VamoOnly(io.BytesIO(confused)).load()
