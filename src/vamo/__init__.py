"""vamo - numerical inverse Laplace transforms with a C++ core.

Three inverters, each called as ``inverter(Fs, t)`` with a vectorised
transform ``Fs`` and one time (returns a float) or an array of times (returns
a float64 array):

- :class:`Stehfest` - Gaver-Stehfest, for F(s) real on the positive real axis;
- :class:`Talbot` - fixed Talbot contour, for complex-valued F(s);
- :class:`DeHoog` - De Hoog et al. continued fraction, for complex-valued F(s).

Every inversion calls ``Fs`` exactly once, with all the abscissae it needs.

:func:`invert` runs them with an error estimate per time, chooses the orders
and warns (:class:`InversionWarning`) where the tolerance is not met.
"""

# NumPy first: the classes' module then looks NumPy's C API up as it is
# imported, rather than in the first call, where a daemon thread ended by a
# finalizing interpreter could not leave cleanly.
import numpy  # noqa: F401

from _vamo import DeHoog, Stehfest, Talbot, pi

from vamo._invert import InversionInfo, InversionWarning, invert
from vamo._pickling import register as _register_pickling

__version__ = "0.1.0"
__all__ = ["DeHoog", "InversionInfo", "InversionWarning", "Stehfest", "Talbot", "invert", "pi", "__version__"]

_register_pickling()
