"""Time arrays too long for the 32-bit counts of a batch.  Arrays with a zero
extent hold no values, so these lengths cost nothing to make; each must be
refused before the result array (up to 32 GB) is made and before Fs is
called.  Products of times and values per time of 2^31 and more are refused
by each method's tests."""

import re
import subprocess
import sys

import numpy as np
import pytest

from methods import METHODS

pytestmark = pytest.mark.parametrize("make, per_time, dtype, F, time_message", METHODS)

TOO_MANY = "too many times: {} exceeds the limit of 2147483647"
NOT_1D = "t must be one-dimensional; got a time array of shape {}"


@pytest.mark.parametrize(
    "shape, dtype_of_t, text",
    [
        ((2**31 - 1, 0), np.float64, NOT_1D.format("(2147483647, 0)")),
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


def test_broadcast_times_refused_before_they_are_copied(make, per_time, dtype, F, time_message):
    # A broadcast view of 2^28 times takes no memory; a contiguous copy of it
    # takes 2 GiB.  Both refusals must come from the shape alone.
    script = f"""
import resource
import numpy as np
import vamo
inv = vamo.{type(make()).__name__}()  # the defaults: at least 18 values per time
F = lambda s: 1.0 / (s + 1.0)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
for n, start in ((2**28, "batch too large: 268435456 times x "), (2**31, "too many times: 2147483648 ")):
    try:
        inv(F, np.broadcast_to(1.0, (n,)))
    except ValueError as e:
        assert str(e).startswith(start), e
    else:
        raise AssertionError("accepted")
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) < 64  # MB of resident memory
