"""De Hoog's quotient-difference table on every compiled path: the same bits.

The table runs on a scalar path (one std::complex division per quotient) or
in SSE2, AVX2 or AVX-512 lanes, the widest the processor has unless
VAMO_DEHOOG_PATH names one.  The variable is read once per process, so each
path is exercised in a subprocess of its own.
"""

import json
import os
import pathlib
import platform
import shutil
import subprocess
import sys

import numpy as np
import pytest

import dehoog_cases
from cpp_programs import clean_env

HERE = pathlib.Path(__file__).resolve().parent
X86 = platform.machine().lower() in ("x86_64", "amd64")
PATHS = ["scalar", "sse2", "avx2", "avx512"]
# The vector translation units of the kernel library.
LANE_SOURCES = ["qd_sse2.cpp", "qd_avx2.cpp", "qd_avx512.cpp"]


def cpu_flags():
    try:
        with open("/proc/cpuinfo") as fh:
            for line in fh:
                if line.startswith("flags"):
                    return set(line.split(":", 1)[1].split())
    except OSError:
        pass
    return set()


def supported_paths():
    if not X86:
        return ["scalar"]
    flags = cpu_flags()
    needs = {"avx2": {"avx2"}, "avx512": {"avx512f", "avx512vl"}}
    wide = [p for p, need in needs.items() if need <= flags]
    return ["scalar", "sse2"] + wide


def run_python(code, path):
    env = dict(os.environ, VAMO_DEHOOG_PATH=path)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                          cwd=HERE, timeout=600)


def compute_on_every_path(engine):
    code = f"import json, dehoog_cases; print(json.dumps(dehoog_cases.compute(engine={engine})))"
    table = {}
    for path in supported_paths():
        out = run_python(code, path)
        assert out.returncode == 0, out.stderr
        table[path] = json.loads(out.stdout)
    return table


@pytest.fixture(scope="module")
def results():
    """The recorded cases computed on every path this machine supports."""
    return compute_on_every_path(engine=False)


@pytest.fixture(scope="module")
def engine_results():
    """The same through vamo._engine (nodes, then combine)."""
    return compute_on_every_path(engine=True)


def as_doubles(hex_bits):
    return np.array([int(b, 16) for b in hex_bits], dtype=np.uint64).view(np.float64)


def assert_same_bits(got, want, what):
    """Equal bits, or NaN in both (which NaN is not promised)."""
    g, w = as_doubles(got), as_doubles(want)
    same = (g.view(np.uint64) == w.view(np.uint64)) | (np.isnan(g) & np.isnan(w))
    assert same.all(), f"{what}: {g[~same]} instead of {w[~same]}"


def require(path):
    if path not in supported_paths():
        pytest.skip(f"this processor has no {path} path")


@pytest.mark.parametrize("path", PATHS)
def test_every_path_keeps_the_recorded_bits(results, path):
    require(path)
    record = json.loads(dehoog_cases.RECORD.read_text())
    assert record["times"] == dehoog_cases.TIMES
    assert sorted(record["cases"]) == sorted(results[path])
    compared = 0
    for key, want in record["cases"].items():
        got = results[path][key]
        if got["fs"] != want["fs"]:
            continue  # the transform's own values differ on this machine
        assert_same_bits(got["bits"], want["bits"], f"{path}: {key}")
        compared += 1
    if compared == 0:
        pytest.skip("NumPy or the C library compute the recorded transforms differently here")


@pytest.mark.parametrize("path", PATHS)
def test_the_engine_gives_the_class_bits_on_every_path(results, engine_results, path):
    require(path)
    assert sorted(engine_results[path]) == sorted(results[path])
    for key, want in results[path].items():
        assert engine_results[path][key]["fs"] == want["fs"], key
        assert_same_bits(engine_results[path][key]["bits"], want["bits"], f"engine, {path}: {key}")


@pytest.mark.parametrize("path", PATHS[1:])
def test_every_path_equals_the_scalar_path(results, path):
    require(path)
    for key, want in results["scalar"].items():
        assert results[path][key]["fs"] == want["fs"]
        assert_same_bits(results[path][key]["bits"], want["bits"], f"{path}: {key}")


@pytest.mark.parametrize("t", ["1.0", "np.array([1.0, 2.0])"], ids=["scalar", "array"])
def test_unknown_path_refused_before_fs(t):
    out = run_python(
        "import numpy as np, _vamo\n"
        "def Fs(s):\n    raise AssertionError('Fs called')\n"
        f"try:\n    _vamo.DeHoog()(Fs, {t})\n"
        "except RuntimeError as e:\n    print(e)\n",
        "avx",
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout == "VAMO_DEHOOG_PATH=avx: expected auto, scalar, sse2, avx2 or avx512\n"


@pytest.mark.parametrize(
    "value, shown",
    [
        # not UTF-8 (os.environ carries the byte 0xff as a surrogate): the
        # message once embedded the raw byte and could not be decoded, which
        # gave UnicodeDecodeError instead of RuntimeError
        ("avx\udcff2", r"avx\xff2"),
        ("sse2\n\\", r"sse2\x0a\\"),
        ("é", r"\xc3\xa9"),
    ],
    ids=["not-utf8", "control", "non-ascii"],
)
def test_unknown_path_shown_escaped(value, shown):
    out = run_python(
        "import _vamo\n"
        "try:\n    _vamo.DeHoog()(lambda s: 1 / s, 1.0)\n"
        "except RuntimeError as e:\n    print(e)\n",
        value,
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout == f"VAMO_DEHOOG_PATH={shown}: expected auto, scalar, sse2, avx2 or avx512\n"


def test_lanes_divide_like_the_library(cpp):
    """The C++ check: lane division against std::complex division on ~11 million
    hostile operand quadruples per path, whole tables against the scalar path,
    progress reports and the choice of path."""
    if X86 and shutil.which("nm"):
        # The vector units define nothing but their entry points: an inline
        # function or template instance compiled there for AVX could be the
        # copy the linker keeps for the whole module.
        for name in LANE_SOURCES:
            obj = cpp.object_of(name)
            nm = subprocess.run(["nm", "-g", "--defined-only", "-C", str(obj)], capture_output=True,
                                text=True, check=True, env=clean_env())
            isa = name[3:-4]
            symbols = sorted(line.split(" ", 2)[2].split("(")[0] for line in nm.stdout.splitlines()
                             if not line.endswith("__gxx_personality_v0"))
            assert symbols == [f"vamo::qd::lanes::coefficients_{isa}",
                               f"vamo::qd::lanes::divide_{isa}"], nm.stdout
    lines = cpp.run("qd_paths")
    paths = supported_paths()
    assert lines[0] == f"widest {paths[-1]}"
    lanes = paths[1:]
    assert [line.split()[:2] for line in lines[1:-1]] == [
        [kind, p] for p in lanes for kind in ("divisions", "tables")
    ]
    assert all(int(line.split()[2]) >= (11_000_000 if line.startswith("div") else 100_000)
               for line in lines[1:-1])
