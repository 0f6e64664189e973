"""Arrays whose data are not aligned for their dtype, as np.frombuffer makes
them at an odd offset.  They must be read as values, never through a
misaligned double* (the sanitizer build stops at such a load)."""

import numpy as np
import pytest

from methods import METHODS
from strategies import unaligned

pytestmark = pytest.mark.parametrize("make, per_time, dtype, F, time_message", METHODS)

TIMES = np.linspace(0.5, 2.5, 5)


@pytest.mark.parametrize("shape", [(5,), (5, 1)])
def test_unaligned_time_array(make, per_time, dtype, F, time_message, shape):
    t = unaligned(TIMES.reshape(shape))
    assert not t.flags.aligned and t.flags.c_contiguous
    assert np.array_equal(make()(F, t), make()(F, TIMES))
    assert np.array_equal(t.reshape(-1), TIMES)


def test_unaligned_values_from_fs(make, per_time, dtype, F, time_message):
    for t in (1.5, TIMES):
        assert np.array_equal(make()(lambda s: unaligned(F(s)), t), make()(F, t))
