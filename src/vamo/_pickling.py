"""Pickling and copying of the inverters.

The compiled classes hold nothing but their parameters.  A reducer registered
with :mod:`copyreg` rebuilds an inverter from them, and the classes' own
``__reduce__`` returns the same reduction, so ``pickle`` at every protocol
(also with a pickler's own ``dispatch_table``), ``copy.copy`` and
``copy.deepcopy`` give equal inverters, and process pools and dask workers
get them too.

Unpickling runs :func:`_rebuild` on whatever the data says, so it builds only
the three classes and sets only their own parameters: anything else in a
payload is refused before an inverter exists.
"""

from __future__ import annotations

import copyreg
from typing import Any

from _vamo import DeHoog, Stehfest, Talbot

_PARAMETERS: dict[type, tuple[str, ...]] = {
    Stehfest: ("N",),
    Talbot: ("N", "SHIFT"),
    DeHoog: ("M", "T_FACTOR", "TOL"),
}


def _rebuild(cls: type, params: dict[str, Any]) -> Any:
    names = _PARAMETERS.get(cls) if isinstance(cls, type) else None
    if names is None:
        raise TypeError(f"cannot rebuild {cls!r}: not a vamo inverter class")
    if not isinstance(params, dict):
        raise TypeError(f"pickled {cls.__name__} parameters must be a dict, not {type(params).__name__}")
    for key in params:
        if key not in names:
            raise TypeError(f"unknown parameter {key!r} for {cls.__name__} in pickled data")
    # Through the properties, not the keyword options: the options truncate
    # and map NaN to -2**31, the properties store an int exactly as read.
    # The names set are this module's own strings, never the payload's keys.
    obj = cls()
    for name in names:
        if name in params:
            setattr(obj, name, params[name])
    return obj


def _reduce(obj: Any) -> tuple[Any, ...]:
    # copyreg looks reducers up by exact type; the classes' __reduce__ is
    # inherited by subclasses, whose construction only they know
    cls = type(obj)
    names = _PARAMETERS.get(cls)
    if names is None:
        base = next((c.__name__ for c in cls.__mro__ if c in _PARAMETERS), None)
        why = f": a subclass of {base} needs a __reduce__ of its own" if base else ""
        raise TypeError(f"cannot pickle {cls.__name__!r} object{why}")
    return _rebuild, (cls, {name: getattr(obj, name) for name in names})


def register() -> None:
    for cls in _PARAMETERS:
        copyreg.pickle(cls, _reduce)
