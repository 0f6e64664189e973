"""vamo - Numerical Inverse Laplace Transform (C++ accelerated)"""

from collections.abc import Callable
from typing import Any, SupportsFloat, SupportsIndex, SupportsInt, overload

import numpy as np
import numpy.typing as npt

pi: float

# An ndarray time is typed as the array call: at run time only a 0-d array of
# a dtype other than float64 (or a 1-element array) takes the scalar path.
#
# Fs receives one 1-D array of abscissae (float64 for Stehfest, complex128 for
# Talbot and DeHoog) and returns anything NumPy casts to an array of the same
# dtype and length.
_RealTransform = Callable[[npt.NDArray[np.float64]], npt.ArrayLike]
_ComplexTransform = Callable[[npt.NDArray[np.complex128]], npt.ArrayLike]

class Stehfest:
    """Gaver-Stehfest algorithm (real-valued F(s))."""

    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, *, N: SupportsFloat | SupportsIndex = ...) -> None: ...
    @property
    def N(self) -> int:
        """Number of terms (must be even, 2-20, default 18)"""
    @N.setter
    def N(self, value: SupportsInt | SupportsIndex, /) -> None: ...
    @overload
    def __call__(self, Fs: _RealTransform, t: np.ndarray[Any, Any]) -> npt.NDArray[np.float64]: ...  # type: ignore[overload-overlap]
    @overload
    def __call__(self, Fs: _RealTransform, t: SupportsFloat | SupportsIndex) -> float:  # type: ignore[overload-overlap]
        """Invert F(s) at scalar time t"""
    @overload
    def __call__(self, Fs: _RealTransform, t: npt.ArrayLike) -> npt.NDArray[np.float64]:
        """Invert F(s) at array of times t"""

class Talbot:
    """Fixed Talbot algorithm (complex-valued F(s))."""

    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(
        self, *, N: SupportsFloat | SupportsIndex = ..., SHIFT: SupportsFloat | SupportsIndex = ...
    ) -> None: ...
    @property
    def N(self) -> int:
        """Number of quadrature points (default 50, table-accelerated 8-64)"""
    @N.setter
    def N(self, value: SupportsInt | SupportsIndex, /) -> None: ...
    @property
    def SHIFT(self) -> float:
        """Real-axis contour shift (default 0.0)"""
    @SHIFT.setter
    def SHIFT(self, value: SupportsFloat | SupportsIndex, /) -> None: ...
    @overload
    def __call__(self, Fs: _ComplexTransform, t: np.ndarray[Any, Any]) -> npt.NDArray[np.float64]: ...  # type: ignore[overload-overlap]
    @overload
    def __call__(self, Fs: _ComplexTransform, t: SupportsFloat | SupportsIndex) -> float:  # type: ignore[overload-overlap]
        """Invert F(s) at scalar time t"""
    @overload
    def __call__(self, Fs: _ComplexTransform, t: npt.ArrayLike) -> npt.NDArray[np.float64]:
        """Invert F(s) at array of times t"""

class DeHoog:
    """De Hoog et al. algorithm (complex-valued F(s))."""

    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(
        self,
        *,
        M: SupportsFloat | SupportsIndex = ...,
        T_FACTOR: SupportsFloat | SupportsIndex = ...,
        TOL: SupportsFloat | SupportsIndex = ...,
    ) -> None: ...
    @property
    def M(self) -> int:
        """Order of approximation (default 40)"""
    @M.setter
    def M(self, value: SupportsInt | SupportsIndex, /) -> None: ...
    @property
    def T_FACTOR(self) -> float:
        """Period factor T = T_FACTOR * t (default 4.0)"""
    @T_FACTOR.setter
    def T_FACTOR(self, value: SupportsFloat | SupportsIndex, /) -> None: ...
    @property
    def TOL(self) -> float:
        """Contour damping tolerance (default 1e-16)"""
    @TOL.setter
    def TOL(self, value: SupportsFloat | SupportsIndex, /) -> None: ...
    @overload
    def __call__(self, Fs: _ComplexTransform, t: np.ndarray[Any, Any]) -> npt.NDArray[np.float64]: ...  # type: ignore[overload-overlap]
    @overload
    def __call__(self, Fs: _ComplexTransform, t: SupportsFloat | SupportsIndex) -> float:  # type: ignore[overload-overlap]
        """Invert F(s) at scalar time t"""
    @overload
    def __call__(self, Fs: _ComplexTransform, t: npt.ArrayLike) -> npt.NDArray[np.float64]:
        """Invert F(s) at array of times t"""
