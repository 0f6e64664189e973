"""Nothing is kept by an inversion, successful or failing: the reference counts
of Fs, t and the inverter come back to where they were, and resident memory
stops growing over thousands of calls."""

import gc
import os
import sys

import numpy as np
import pytest

from methods import METHODS

BAD_ORDER = {"Stehfest": {"N": 3}, "Talbot": {"N": 0}, "DeHoog": {"M": -1}}


class Transform:
    """One callable for every behaviour, so that one reference count covers all."""

    def __init__(self, F):
        self.F = F
        self.mode = "good"

    def __call__(self, s):
        if self.mode == "raise":
            raise KeyError("from Fs")
        values = self.F(s)
        if self.mode == "short":
            return values[:-1]
        if self.mode == "unconvertible":
            return {"values": values}
        return values


class Case:
    """An inverter of each method, with a good one and one whose order is
    refused, a transform and the time arguments, all kept for counting."""

    def __init__(self, make, F, n_times):
        self.inv = make()
        self.bad = type(self.inv)(**BAD_ORDER[type(self.inv).__name__])
        self.Fs = Transform(F)
        self.t = np.linspace(0.5, 2.0, n_times)  # used in place: no copy
        self.t_column = np.linspace(0.5, 2.0, 2 * n_times).reshape(n_times, 2)[:, 1:]  # strided
        self.t_2d = np.asfortranarray(np.linspace(0.5, 2.0, 2 * n_times).reshape(n_times, 2))
        self.t_bad = self.t.copy()
        self.t_bad[-1] = 0.0

    def kept(self):
        return [self.inv, self.bad, self.Fs, self.t, self.t_column, self.t_2d, self.t_bad]

    def calls(self):
        """(mode of Fs, inverter, t, the exception expected or None)."""
        inv, bad = self.inv, self.bad
        return [
            ("good", inv, self.t, None),
            ("good", inv, 1.0, None),
            ("good", inv, self.t_column, None),
            ("good", inv, self.t_2d, ValueError),
            ("good", inv, self.t_bad, ValueError),
            ("good", inv, -1.0, ValueError),
            ("good", inv, np.array(1.0), IndexError),
            ("good", inv, np.ones((5, 0)), ValueError),
            ("good", inv, "x", TypeError),
            ("good", bad, self.t, ValueError),
            ("good", bad, 1.0, ValueError),
            ("raise", inv, self.t, KeyError),
            ("raise", inv, 1.0, KeyError),
            ("short", inv, self.t, ValueError),
            ("unconvertible", inv, self.t, TypeError),
        ]

    def run(self, rounds):
        calls = self.calls()
        for _ in range(rounds):
            for mode, inv, t, error in calls:
                self.Fs.mode = mode
                try:
                    inv(self.Fs, t)
                except Exception as e:  # noqa: BLE001
                    assert type(e) is error, repr(e)
                else:
                    assert error is None


@pytest.fixture
def cases():
    return [Case(p.values[0], p.values[3], 300) for p in METHODS]


def test_reference_counts_come_back(cases):
    for case in cases:
        case.run(5)
    gc.collect()
    before = [sys.getrefcount(o) for case in cases for o in case.kept()]
    for case in cases:
        case.run(150)  # 2100 inversions each
    gc.collect()
    assert [sys.getrefcount(o) for case in cases for o in case.kept()] == before


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="reads /proc/self/statm")
@pytest.mark.skipif(
    bool(os.environ.get("VAMO_SANITIZED")),
    reason="AddressSanitizer holds freed memory in quarantine",
)
def test_resident_memory_stops_growing(cases):
    """After a warm-up, 1500 more rounds (21000 inversions per method) may not
    add more than 4 MB; losing even the smallest array of a call, the 2.4 kB
    result, would add about 7 MB."""
    for case in cases:
        case.run(100)
    gc.collect()
    start = resident_bytes()
    for case in cases:
        case.run(1500)
    gc.collect()
    assert resident_bytes() - start < 4 << 20
