"""The C++ test programs of tests/cpp, built by the project's own CMake.

The top-level CMakeLists.txt builds them with VAMO_TESTS=ON, each linked to
the same static kernel library the modules link and compiled with the same
flags (vamo_flags: -ffp-contract=off, no fast math, warnings as errors here).
VAMO_MODULES=OFF leaves Python and pybind11 out of the configure, so the
kernels are seen to build without them.  The programs are found through
their CTest registration, which is where a new one is declared.
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def clean_env(**extra):
    """The environment without a sanitizer runtime preloaded (CI's checked run)."""
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "VAMO_DEHOOG_PATH")}
    env.update(extra)
    return env


def find_cmake():
    """A cmake that runs: the PyPI package's if importable, else the one on PATH
    (a pyenv shim can be on PATH without a cmake behind it), else None."""
    candidates = []
    try:
        import cmake

        candidates.append(os.path.join(cmake.CMAKE_BIN_DIR, "cmake"))
    except ImportError:
        pass
    candidates.append(shutil.which("cmake"))
    for exe in filter(None, candidates):
        try:
            ok = subprocess.run([exe, "--version"], capture_output=True, env=clean_env(), timeout=60)
        except OSError:
            continue
        if ok.returncode == 0:
            return exe
    return None


def has_compiler():
    return any(shutil.which(c) for c in (os.environ.get("CXX"), "c++", "g++", "clang++") if c)


class Programs:
    """Configures and builds the programs in `build`; run(name) runs one."""

    def __init__(self, cmake, build):
        self.build = pathlib.Path(build)
        steps = [
            [cmake, "-S", str(ROOT), "-B", str(self.build), "-DCMAKE_BUILD_TYPE=Release",
             "-DVAMO_MODULES=OFF", "-DVAMO_TESTS=ON", "-DVAMO_WERROR=ON",
             # the interpreter whose sys.path may hold Eigen's headers (cmeel-eigen)
             f"-DPython_EXECUTABLE={sys.executable}"],
            [cmake, "--build", str(self.build), "--parallel", "2"],
        ]
        for step in steps:
            out = subprocess.run(step, capture_output=True, text=True, env=clean_env(), timeout=900)
            assert out.returncode == 0, out.stdout + out.stderr
        ctest = self.cache("CMAKE_CTEST_COMMAND")
        shown = subprocess.run([ctest, "--show-only=json-v1"], cwd=self.build, capture_output=True,
                               text=True, env=clean_env(), check=True, timeout=60)
        self.commands = {t["name"]: t["command"] for t in json.loads(shown.stdout)["tests"]}

    def cache(self, name):
        for line in (self.build / "CMakeCache.txt").read_text().splitlines():
            if line.startswith(name + ":"):
                return line.split("=", 1)[1]
        raise KeyError(name)

    def run(self, name):
        """Runs the program and returns its output lines up to the closing "ok"."""
        out = subprocess.run(self.commands[name], capture_output=True, text=True, env=clean_env(),
                             timeout=600)
        assert out.returncode == 0, out.stdout + out.stderr
        lines = out.stdout.splitlines()
        assert lines[-1] == "ok"
        return lines

    def object_of(self, source):
        """The object file the kernel library was built from `source` (a file name)."""
        (found,) = self.build.glob(f"CMakeFiles/vamo_kernels.dir/**/{source}.o")
        return found
