"""``python -m vamo``: the demonstration, the version, and what this machine runs."""

from __future__ import annotations

import argparse
import os
import platform
import subprocess
import sys

import numpy as np

import _vamo
import vamo
from vamo import _demo

VARIABLE = "VAMO_DEHOOG_PATH"
# Widest first, as the module itself prefers them.  The scalar path is always
# there.
VECTOR_PATHS = ("avx512", "avx2", "sse2")
# One small De Hoog inversion in a fresh process with the variable set: the
# module reads it once per process, at the first inversion, and refuses a path
# that this build or this processor lacks.  The probe loads the very file this
# process imported, so the answer is about this build.
PROBE = (
    "import importlib.machinery, importlib.util, sys\n"
    "loader = importlib.machinery.ExtensionFileLoader('_vamo', sys.argv[1])\n"
    "module = importlib.util.module_from_spec(importlib.util.spec_from_loader('_vamo', loader))\n"
    "loader.exec_module(module)\n"
    "module.DeHoog(M=1)(lambda s: 1 / s, 1.0)\n"
)
UNSUPPORTED = "not supported by this build or processor"


def _probe(path: str) -> str | None:
    """None if the module runs De Hoog on ``path`` here, else its error text."""
    env = dict(os.environ)
    env[VARIABLE] = path
    done = subprocess.run(
        [sys.executable, "-c", PROBE, _vamo.__file__], env=env, capture_output=True, text=True
    )
    if done.returncode == 0:
        return None
    lines = done.stderr.strip().splitlines()
    return lines[-1] if lines else f"exit status {done.returncode}"


def dehoog_path() -> str:
    """Which code path De Hoog's quotient-difference table takes in a process
    started with this environment, and why.

    The module does not say, and its choice is made once per process, so each
    candidate is tried in a process of its own, widest first.
    """
    requested = os.environ.get(VARIABLE, "")
    if requested not in ("", "auto"):
        error = _probe(requested)
        if error is None:
            return f"{requested} (set by {VARIABLE})"
        return f"none, De Hoog fails: {error}"
    for path in VECTOR_PATHS:
        error = _probe(path)
        if error is None:
            return f"{path} (the widest this build and processor support)"
        if UNSUPPORTED not in error:
            return f"unknown: {error}"
    return "scalar (this build or processor has no vector path)"


def about() -> str:
    return (
        f"Python {platform.python_version()}, NumPy {np.__version__}, {platform.system()} {platform.machine()}\n"
        f"De Hoog path: {dehoog_path()}"
    )


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="python -m vamo",
        description=(
            "Numerical inverse Laplace transforms. Without options: invert a few transforms "
            "whose inverses are known and print each result beside the exact value."
        ),
        epilog=(
            f"{VARIABLE}=scalar|sse2|avx2|avx512 pins the code path of De Hoog's "
            "quotient-difference table (all give the same bits; only the speed differs)."
        ),
    )
    p.add_argument(
        "--version",
        action="store_true",
        help="print vamo's version, Python's, NumPy's and the De Hoog code path this machine uses, and exit",
    )
    return p


def main(argv: list[str] | None = None) -> int:
    try:
        try:
            args = parser().parse_args(argv)
            if args.version:
                print(f"vamo {vamo.__version__}")
                print(about())
            else:
                print(f"vamo {vamo.__version__}: numerical inverse Laplace transforms")
                print(about())
                _demo.main()
        finally:
            # Here, not at exit, where a closed pipe would only be reported
            # (--help ends in SystemExit, and its text is still buffered).
            sys.stdout.flush()
    except BrokenPipeError:
        # The reader has gone (python -m vamo | head -1): stop quietly.  The
        # interpreter flushes stdout once more on its way out and would fail
        # again, so stdout goes to /dev/null first.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    return 0
