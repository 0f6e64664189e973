"""vamo - Numerical Inverse Laplace Transform (C++ accelerated)"""

import decimal
import numbers
from collections.abc import Callable, Sequence
from typing import Any, Protocol, SupportsFloat, SupportsIndex, SupportsInt, TypeAlias, overload

import numpy as np
import numpy.typing as npt

pi: float

# Fs receives one 1-D array of abscissae (float64 for Stehfest, complex128 for
# Talbot and DeHoog) and returns anything NumPy casts to an array of the same
# dtype and length.
_RealTransform = Callable[[npt.NDArray[np.float64]], npt.ArrayLike]
_ComplexTransform = Callable[[npt.NDArray[np.complex128]], npt.ArrayLike]

# One time: the call returns a float.  At run time any object with __float__
# or __index__ is taken; the stubs name the real numbers instead (Python's
# float and int, bool and NumPy's float64 among them, NumPy's other real
# scalars, Fraction, Decimal), because every ndarray has __float__: with
# SupportsFloat here, an ndarray of unknown dtype (a plain np.ndarray
# annotation, np.asarray of a list) would match both calls and be typed Any.
_Time: TypeAlias = float | np.floating[Any] | np.integer[Any] | np.bool_ | numbers.Real | decimal.Decimal

class _SupportsArray(Protocol):
    def __array__(self) -> np.ndarray[Any, Any]: ...

# Times: the call returns a float64 array of one value per time (along the
# first axis).  An ndarray takes this call, except that at run time a
# zero-dimensional one of a dtype other than float64 (and, where NumPy still
# converts it to a float, a one-element one) takes the scalar call; a
# zero-dimensional float64 array is refused with IndexError.  Sequences of
# times, nested once for shape (n, 1), and objects with __array__ (a pandas
# Series) are converted by NumPy.
_Times: TypeAlias = np.ndarray[Any, Any] | _SupportsArray | Sequence[_Time] | Sequence[Sequence[_Time]]

class Stehfest:
    """Gaver-Stehfest algorithm (real-valued F(s)).

    ``Stehfest(N=18)(Fs, t)`` approximates f(t) by
    (ln 2 / t) * sum_k V_k F(k ln 2 / t), k = 1..N, with the Gaver-Stehfest
    weights V_k.  F is evaluated on the positive real axis only.

    Parameters
    ----------
    N : int, default 18
        Number of terms; even, 2 to 20.  The weights alternate in sign and
        reach 1e11 at N = 18, so beyond 18 rounding wins over the order.
        Checked when an inversion runs, not when it is stored.

    See Also
    --------
    vamo.invert : The three methods with an error estimate per time.
    vamo.Talbot, vamo.DeHoog : The inverters for complex-valued F(s).

    Notes
    -----
    Calling ``inverter(Fs, t)`` with a float ``t`` returns a float; with an
    array of times (one-dimensional, or of shape (n, 1, ...)) it returns a
    float64 array.  ``Fs`` is called exactly once per call, with a float64
    array of N abscissae per time laid out time after time, and must return
    as many values.  Best for smooth, non-oscillating f when F is only
    available, or cheap, for real s: about 1e-6 relative at best.

    References
    ----------
    - D. P. Gaver, "Observing stochastic processes, and approximate transform
      inversion", Operations Research 14 (1966) 444-459.
    - H. Stehfest, "Algorithm 368: Numerical inversion of Laplace transforms",
      Communications of the ACM 13 (1970) 47-49.
    """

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
    def __call__(self, Fs: _RealTransform, t: _Time) -> float:
        """Invert F(s) at scalar time t"""
    @overload
    def __call__(self, Fs: _RealTransform, t: _Times) -> npt.NDArray[np.float64]:
        """Invert F(s) at array of times t"""

class Talbot:
    """Fixed Talbot algorithm (complex-valued F(s)).

    ``Talbot(N=50, SHIFT=0.0)(Fs, t)`` integrates e^(st) F(s) along a
    cotangent-shaped contour around the negative real axis, scaled by N/t,
    with the midpoint rule at N points.

    Parameters
    ----------
    N : int, default 50
        Quadrature points on the contour, >= 1; the nodes of N = 8 to 64 come
        from a precomputed table.  The error falls roughly like 3.9^(-N)
        until rounding, which grows like e^(0.17 N), takes over (at N of
        about 25 to 40 for t of order 1).
    SHIFT : float, default 0.0
        Moves the contour right along the real axis.  Needed when F has
        singularities at Re s > 0 (growing f): the contour crosses the real
        axis near 0.17 N/t + SHIFT.  Never checked.

    See Also
    --------
    vamo.invert : The three methods with an error estimate per time.
    vamo.DeHoog : A vertical line instead of a contour: for delays and long
        oscillations.
    vamo.Stehfest : For F(s) known only on the real axis.

    Notes
    -----
    A float ``t`` gives a float, an array of times a float64 array.  ``Fs``
    is called exactly once per call, with a complex128 array of N abscissae
    per time.  F must be analytic left of the contour and must not grow as
    Re s goes to -inf: a delay e^(-as) defeats it.  Oscillating f is good
    while (frequency) * t stays below about N/6 (sin t to 1e-8 up to
    t = 8.5 at N = 50).

    References
    ----------
    - A. Talbot, "The accurate numerical inversion of Laplace transforms",
      IMA Journal of Applied Mathematics 23 (1979) 97-120.
    - L. N. Trefethen, J. A. C. Weideman and T. Schmelzer, "Talbot
      quadratures and rational approximations", BIT Numerical Mathematics
      46 (2006) 653-670.
    - J. Abate and P. P. Valko, "Multi-precision Laplace transform
      inversion", International Journal for Numerical Methods in
      Engineering 60 (2004) 979-993.
    """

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
    def __call__(self, Fs: _ComplexTransform, t: _Time) -> float:
        """Invert F(s) at scalar time t"""
    @overload
    def __call__(self, Fs: _ComplexTransform, t: _Times) -> npt.NDArray[np.float64]:
        """Invert F(s) at array of times t"""

class DeHoog:
    """De Hoog et al. algorithm (complex-valued F(s)).

    ``DeHoog(M=40, T_FACTOR=4.0, TOL=1e-16)(Fs, t)`` sums the Fourier
    series of f on the vertical line Re s = gamma, accelerated by a
    continued fraction built with the quotient-difference algorithm.

    Parameters
    ----------
    M : int, default 40
        Order, 1 to 32767: 2M + 1 values of F per time and O(M^2) work.
    T_FACTOR : float, default 4.0
        Half-period T = T_FACTOR * t of the underlying Fourier series.  Never
        checked: 0 gives NaN, and a negative value meaningless numbers.
    TOL : float, default 1e-16
        Damping of the aliases: gamma = -ln(TOL) / (2T), so the copies of f
        from t + 2T, t + 4T, ... are damped by TOL.  Smaller values amplify
        rounding by e^(gamma t).  Never checked: 0 gives NaN, and values
        above 1 amplify the aliases instead of damping them.

    See Also
    --------
    vamo.invert : The three methods with an error estimate per time.
    vamo.Talbot : Fewer values of F per time for smooth, decaying f.
    vamo.Stehfest : For F(s) known only on the real axis.

    Notes
    -----
    A float ``t`` gives a float, an array of times a float64 array.  ``Fs``
    is called exactly once per call, with a complex128 array of 2M + 1
    abscissae per time.  F must be analytic right of gamma.  Handles
    oscillating f over a few periods, jumps (it converges to the mean at a
    jump) and, with gamma right of the singularities, growing f.

    References
    ----------
    - F. R. de Hoog, J. H. Knight and A. N. Stokes, "An improved method for
      numerical inversion of Laplace transforms", SIAM Journal on Scientific
      and Statistical Computing 3 (1982) 357-366.
    - K. S. Crump, "Numerical inversion of Laplace transforms using a
      Fourier series approximation", Journal of the ACM 23 (1976) 89-96.
    """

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
    def __call__(self, Fs: _ComplexTransform, t: _Time) -> float:
        """Invert F(s) at scalar time t"""
    @overload
    def __call__(self, Fs: _ComplexTransform, t: _Times) -> npt.NDArray[np.float64]:
        """Invert F(s) at array of times t"""
