import os
import warnings

import numpy as np
import pytest
from hypothesis import HealthCheck, settings

import cpp_programs

# When libcst is installed, hypothesis imports it to print a failing example
# as a patch; on some installations that import raises a DeprecationWarning,
# which the warnings-as-errors setting turns into an INTERNALERROR that hides
# the failure.  Import it once here, where the warning is only a warning.
with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    try:
        import hypothesis.extra._patching  # noqa: F401
    except ImportError:
        pass

# Property tests: a few hundred examples each while developing, thousands in
# CI (which sets CI).  HYPOTHESIS_PROFILE picks one explicitly.  No deadline:
# a slow example on a busy machine is not a failure.
settings.register_profile(
    "dev", max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow]
)
settings.register_profile(
    "ci", max_examples=1000, deadline=None, database=None, print_blob=True,
    suppress_health_check=[HealthCheck.too_slow],
)
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE") or ("ci" if os.environ.get("CI") else "dev"))


class Recorder:
    """A transform that remembers every batch it was handed.

    ``calls`` holds a copy of each argument, so a test can assert that an
    inversion called Fs exactly once and with which abscissae, in which order.
    """

    def __init__(self, F):
        self.F = F
        self.calls = []

    def __call__(self, s):
        self.calls.append(np.array(s, copy=True))
        return self.F(s)

    @property
    def batch(self):
        assert len(self.calls) == 1, f"Fs was called {len(self.calls)} times"
        return self.calls[0]


@pytest.fixture
def record():
    """record(F) wraps F in a Recorder."""
    return Recorder


@pytest.fixture(scope="session")
def cpp(tmp_path_factory):
    """The C++ test programs of tests/cpp, configured and built once per session
    by the project's CMake (see cpp_programs.py)."""
    cmake = cpp_programs.find_cmake()
    if cmake is None or not cpp_programs.has_compiler():
        pytest.skip("needs cmake and a C++ compiler")
    return cpp_programs.Programs(cmake, tmp_path_factory.mktemp("cpp-build"))
