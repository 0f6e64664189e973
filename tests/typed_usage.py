"""Typed use of vamo, checked by mypy --strict in test_typing.py."""

import numpy as np
import numpy.typing as npt

import vamo


def decay(s: npt.NDArray[np.complex128]) -> npt.NDArray[np.complex128]:
    return 1.0 / (s + 1.0)


def real_decay(s: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    return 1.0 / (s + 1.0)


one: float = vamo.Talbot(N=32, SHIFT=0.5)(decay, 1.0)
many: npt.NDArray[np.float64] = vamo.DeHoog(M=20)(decay, np.linspace(0.1, 1.0, 5))
listed: npt.NDArray[np.float64] = vamo.Stehfest()(real_decay, [0.5, 1.0])
inv = vamo.Stehfest()
inv.N = 12
order: int = inv.N
tol: float = vamo.DeHoog().TOL
