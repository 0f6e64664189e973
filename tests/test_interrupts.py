"""Ctrl-C during a long inversion.  The C++ loops check for pending signals as
they go, so SIGINT arrives as KeyboardInterrupt within milliseconds instead of
when the call ends (De Hoog at its largest order takes about 9 s per time)."""

import signal
import subprocess
import sys
import time

import pytest

CHILD = """
import sys, time
import numpy as np
import vamo

def Fs(s):
    print("inside", flush=True)  # the long part, after Fs, starts now
    return 1.0 / (s + 1.0)

try:
    vamo.DeHoog(M=32767)(Fs, {t})
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
# Everything was released: the next call works and gives its usual bits.
assert vamo.DeHoog()(lambda s: 1.0 / (s + 1.0), [1.0])[0] == vamo.DeHoog()(lambda s: 1.0 / (s + 1.0), 1.0)
print("done", flush=True)
"""


@pytest.mark.parametrize("t", ["1.0", "np.array([1.0, 2.0, 3.0])"], ids=["scalar", "array"])
def test_sigint_interrupts_a_long_inversion(t):
    with subprocess.Popen([sys.executable, "-c", CHILD.format(t=t)], stdout=subprocess.PIPE, text=True) as child:
        try:
            assert child.stdout.readline() == "inside\n"
            time.sleep(0.3)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            word, when = child.stdout.readline().split()
            assert word == "interrupted"
            assert float(when) - sent < 0.5
            assert child.stdout.readline() == "done\n"
            assert child.wait(timeout=60) == 0
        finally:
            child.kill()
