"""Pickling and copying of the inverters.

The compiled classes hold nothing but their parameters and define no pickling
of their own; a reducer registered with :mod:`copyreg` rebuilds an inverter
from them.  ``pickle``, ``copy.copy`` and ``copy.deepcopy`` all go through
that registry, so process pools and dask workers get equal inverters.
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
    # Through the properties, not the keyword options: the options truncate
    # and map NaN to -2**31, the properties store an int exactly as read.
    obj = cls()
    for name, value in params.items():
        setattr(obj, name, value)
    return obj


def _reduce(obj: Any) -> tuple[Any, ...]:
    # copyreg looks reducers up by exact type, so obj is one of the three
    cls = type(obj)
    return _rebuild, (cls, {name: getattr(obj, name) for name in _PARAMETERS[cls]})


def register() -> None:
    for cls in _PARAMETERS:
        copyreg.pickle(cls, _reduce)
