"""Time arrays too long for the 32-bit counts of a batch.  Arrays with a zero
extent hold no values, so these lengths cost nothing to make; each must be
refused before the result array (up to 32 GB) is made and before Fs is
called.  Products of times and values per time of 2^31 and more are refused
by each method's tests."""

import re

import numpy as np
import pytest

from methods import METHODS

pytestmark = pytest.mark.parametrize("make, per_time, dtype, F, time_message", METHODS)

TOO_MANY = "too many times: {} exceeds the limit of 2147483647"
TOO_FEW_VALUES = "time array of shape {} holds 0 values, fewer than the {} times along its first axis"


@pytest.mark.parametrize(
    "shape, dtype_of_t, text",
    [
        ((2**31 - 1, 0), np.float64, TOO_FEW_VALUES.format("(2147483647, 0)", 2147483647)),
        ((2**31, 0), np.float64, TOO_MANY.format(2147483648)),
        ((2**31, 0), np.int32, TOO_MANY.format(2147483648)),  # through NumPy's cast
        ((2**32, 0), np.float64, TOO_MANY.format(4294967296)),  # 0 in 32 bits
        ((2**32 + 5, 0, 3), np.float64, TOO_MANY.format(4294967301)),  # 5 in 32 bits
        ((2**62 // 8, 0), np.float64, TOO_MANY.format(2**62 // 8)),
    ],
)
def test_first_axis_beyond_the_batch_counts(make, per_time, dtype, F, time_message, record, shape, dtype_of_t, text):
    rec = record(F)
    with pytest.raises(ValueError, match="^" + re.escape(text) + "$"):
        make()(rec, np.empty(shape, dtype=dtype_of_t))
    assert rec.calls == []
