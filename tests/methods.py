"""The inverters as the method-independent tests see them.

Each row: a factory for a small inverter, the number of abscissae it asks for
per time, the dtype of the batch that Fs receives, a transform with a known
inverse for that dtype, and the message of its time check.
"""

import numpy as np
import pytest

from _vamo import DeHoog, Stehfest, Talbot


def decay(s):
    return 1.0 / (s + 1.0)


METHODS = [
    pytest.param(lambda: Stehfest(N=4), 4, np.float64, decay, "Stehfest: t must be positive", id="Stehfest"),
    pytest.param(lambda: Talbot(N=9), 9, np.complex128, decay, "Talbot: t must be positive", id="Talbot"),
    pytest.param(lambda: DeHoog(M=4), 9, np.complex128, decay, "DeHoog: t must be positive", id="DeHoog"),
]
