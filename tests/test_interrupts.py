"""Ctrl-C during a long inversion.  The C++ loops check for pending signals as
they go, so SIGINT arrives as KeyboardInterrupt within milliseconds instead of
when the call ends (De Hoog at its largest order takes about 9 s per time).

"Promptly" is measured as the processor time the child spends between the
signal and the KeyboardInterrupt, not as wall time: on a loaded machine the
child may wait long for a processor, but the work it does before it notices
the signal stays a few milliseconds.  Without the checks it is the rest of
the inversion, seconds."""

import os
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
    print("interrupted", time.process_time(), flush=True)
# Everything was released: the next call works and gives its usual bits.
assert vamo.DeHoog()(lambda s: 1.0 / (s + 1.0), [1.0])[0] == vamo.DeHoog()(lambda s: 1.0 / (s + 1.0), 1.0)
print("done", flush=True)
"""

# Processor time allowed between the signal and the interrupt.  The checks
# come every ~10^5 operations, well under a millisecond apart.
LIMIT = 0.5


def processor_time(pid):
    """User plus system time of a process so far, in seconds (Linux /proc)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime, stime


@pytest.mark.skipif(not os.path.exists(f"/proc/{os.getpid()}/stat"), reason="reads /proc")
@pytest.mark.parametrize("t", ["1.0", "np.array([1.0, 2.0, 3.0])"], ids=["scalar", "array"])
def test_sigint_interrupts_a_long_inversion(t):
    with subprocess.Popen([sys.executable, "-c", CHILD.format(t=t)], stdout=subprocess.PIPE, text=True) as child:
        try:
            assert child.stdout.readline() == "inside\n"
            time.sleep(0.3)
            child.send_signal(signal.SIGINT)
            # Read after sending: what the child used before this read is not
            # counted, so a delay here can only make the figure smaller.
            sent = processor_time(child.pid)
            word, when = child.stdout.readline().split()
            assert word == "interrupted"
            assert float(when) - sent < LIMIT
            assert child.stdout.readline() == "done\n"
            assert child.wait(timeout=600) == 0
        finally:
            child.kill()


# Daemon threads still inside an inversion when the interpreter exits: CPython
# ends a thread that takes the interpreter lock back while it finalizes, by a
# forced unwind that used to run through the engine's frames (std::terminate,
# or reference counts changed without the lock, which crashed once the
# unwound frames freed an object).  The thread can be ended wherever the lock
# is taken back: after Fs, a signal check, or inside NumPy, which converts
# and copies large arrays without it.  The threads must park and the process
# exit cleanly, in every mode of invert and in the classes.
EXIT_CHILD = """
import threading, time
import numpy as np
import vamo

t = np.linspace(0.1, 50.0, 200_000)
entered = threading.Semaphore(0)

def F(s):
    entered.release()
    return 1.0 / (s + 1.0)

def work(call):
    while True:
        call()

calls = [lambda m=m: vamo.invert(F, t, m, chunk=1 << 14) for m in ("auto", "talbot", "dehoog", "stehfest")]
calls += [lambda c=c: c()(F, t) for c in (vamo.Talbot, vamo.DeHoog, vamo.Stehfest)]
for call in calls:
    threading.Thread(target=work, args=(call,), daemon=True).start()
for _ in calls:
    entered.acquire()
time.sleep({pause})
print("leaving", flush=True)
"""


# (Not under AddressSanitizer: CPython ends such a thread by a forced unwind,
# which the sanitizer does not follow, so the redzones of the frames it
# unwound stay poisoned, and its own handler of the park's no-return call
# then trips on them, now and then, with a "stack-buffer-overflow" inside
# sigaltstack.)
@pytest.mark.skipif(bool(os.environ.get("VAMO_SANITIZED")),
                    reason="AddressSanitizer does not follow a forced unwind's stack")
@pytest.mark.parametrize("pause", [0.0, 0.05, 0.2])
def test_daemon_threads_inside_invert_at_exit(pause):
    child = subprocess.run([sys.executable, "-W", "ignore", "-c", EXIT_CHILD.format(pause=pause)],
                           capture_output=True, text=True, timeout=300)
    assert (child.returncode, child.stdout, child.stderr) == (0, "leaving\n", "")
