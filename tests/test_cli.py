"""python -m vamo: its options, the line naming De Hoog's code path, and a
reader that goes away."""

import os
import platform
import subprocess
import sys

import numpy as np
import pytest

import vamo
from test_dehoog_paths import X86, supported_paths

WIDEST = supported_paths()[-1]


def run(*args, **env):
    environ = {k: v for k, v in os.environ.items() if k != "VAMO_DEHOOG_PATH"}
    environ.update(env)
    return subprocess.run(
        [sys.executable, "-m", "vamo", *args], capture_output=True, text=True, timeout=300, env=environ
    )


def test_help_lists_the_options_and_runs_nothing():
    out = run("--help")
    assert out.returncode == 0 and out.stderr == ""
    assert out.stdout.startswith("usage: python -m vamo [-h] [--version]\n")
    assert "--version" in out.stdout and "VAMO_DEHOOG_PATH" in out.stdout and "==" not in out.stdout


def test_unknown_option_is_an_argparse_error():
    out = run("--verbose")
    assert out.returncode == 2 and out.stdout == ""
    assert out.stderr.endswith("python -m vamo: error: unrecognized arguments: --verbose\n")


@pytest.mark.parametrize(
    "request_, shown",
    [
        (None, f"{WIDEST} (the widest this build and processor support)"),
        ("auto", f"{WIDEST} (the widest this build and processor support)"),
        ("scalar", "scalar (set by VAMO_DEHOOG_PATH)"),
        pytest.param("sse2", "sse2 (set by VAMO_DEHOOG_PATH)", marks=pytest.mark.skipif(not X86, reason="x86-64 only")),
        ("bogus", "none, De Hoog fails: RuntimeError: VAMO_DEHOOG_PATH=bogus: "
                  "expected auto, scalar, sse2, avx2 or avx512"),
    ],
)
def test_version_names_python_numpy_and_the_dehoog_path(request_, shown):
    out = run("--version", **({} if request_ is None else {"VAMO_DEHOOG_PATH": request_}))
    assert out.returncode == 0 and out.stderr == ""
    assert out.stdout.splitlines() == [
        f"vamo {vamo.__version__}",
        f"Python {platform.python_version()}, NumPy {np.__version__}, {platform.system()} {platform.machine()}",
        f"De Hoog path: {shown}",
    ]


def test_the_demonstration_names_the_path_too():
    out = run()
    assert out.returncode == 0 and out.stderr == ""
    assert out.stdout.splitlines()[2] == f"De Hoog path: {WIDEST} (the widest this build and processor support)"


@pytest.mark.parametrize("args", [[], ["--help"], ["--version"]], ids=["demo", "help", "version"])
@pytest.mark.parametrize("unbuffered", ["", "1"], ids=["buffered", "unbuffered"])
def test_a_closed_pipe_ends_it_quietly(args, unbuffered):
    # as in `python -m vamo | head -1`, but the reader is gone before the
    # first byte is written, so every write meets the closed pipe
    environ = {k: v for k, v in os.environ.items() if k not in ("VAMO_DEHOOG_PATH", "PYTHONUNBUFFERED")}
    if unbuffered:
        environ["PYTHONUNBUFFERED"] = unbuffered
    proc = subprocess.Popen(
        [sys.executable, "-m", "vamo", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environ
    )
    proc.stdout.close()
    err = proc.stderr.read().decode()
    proc.stderr.close()
    # status 1, as for any write that failed; but argparse itself swallows
    # the error of an unbuffered write of its help, and exits with 0
    status = 0 if args == ["--help"] and unbuffered else 1
    assert (proc.wait(timeout=300), err) == (status, "")
