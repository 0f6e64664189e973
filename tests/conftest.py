import numpy as np
import pytest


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
