"""Typed use of vamo, checked by mypy --strict in test_typing.py."""

from decimal import Decimal
from fractions import Fraction
from typing import Any, assert_type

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

value, error = vamo.invert(decay, 1.0)
scalar: float = value + error
arr: npt.NDArray[np.float64]
arr, arr_err = vamo.invert(decay, np.linspace(0.1, 1.0, 5), "dehoog", rtol=1e-10, sigma=0.0, chunk=1000)
f3, e3, info = vamo.invert(decay, [1.0, 2.0], full_output=True)
calls: int = info.fs_calls
orders: npt.NDArray[np.int64] = info.order
f1, e1, single = vamo.invert(decay, 1.0, full_output=True)
method_of_one: str = single.method
order_of_one: int = single.order
factor_of_one: float = single.t_factor
converged_of_one: bool = single.converged

# A call of a class: one time gives a float, an ndarray or a sequence of times
# a float64 array, also when the array's dtype is unknown to the checker.
Times = npt.NDArray[np.float64]
unknown: npt.NDArray[Any] = np.asarray([1.0, 2.0])
plain: np.ndarray[Any, Any] = np.ones(3)
assert_type(vamo.Talbot()(decay, 1.0), float)
assert_type(vamo.Talbot()(decay, 2), float)
assert_type(vamo.DeHoog()(decay, np.float32(0.5)), float)
assert_type(vamo.Stehfest()(real_decay, np.int64(3)), float)
assert_type(vamo.Talbot()(decay, Fraction(1, 2)), float)
assert_type(vamo.Stehfest()(real_decay, Decimal("0.5")), float)
assert_type(vamo.Talbot()(decay, unknown), Times)
assert_type(vamo.DeHoog()(decay, plain), Times)
assert_type(vamo.Talbot()(decay, np.asarray([0.5, 1.0])), Times)
assert_type(vamo.Stehfest()(real_decay, np.arange(1, 4)), Times)
assert_type(vamo.Talbot()(decay, [1, 2]), Times)
assert_type(vamo.DeHoog()(decay, (0.5, 1.0)), Times)
assert_type(vamo.Talbot()(decay, [[0.5], [1.0]]), Times)
assert_type(vamo.Stehfest()(real_decay, range(1, 4)), Times)
