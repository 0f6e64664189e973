from collections.abc import Callable, Mapping, Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

def per_time(method: str, order: int) -> int: ...
def nodes(
    method: str,
    order: int,
    t: npt.NDArray[np.float64],
    *,
    param: float = ...,
    sigma: float = ...,
    tol: float = ...,
    out: npt.NDArray[Any] | None = ...,
) -> npt.NDArray[Any]: ...
def combine(
    method: str,
    order: int,
    t: npt.NDArray[np.float64],
    F: npt.NDArray[Any],
    *,
    param: float = ...,
    sigma: float = ...,
    tol: float = ...,
    out: tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]] | None = ...,
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...

def decades(t: npt.NDArray[np.float64]) -> list[int]: ...

class Plan:
    def __init__(self, rounds: Sequence[Sequence[tuple[str, int, float, bool]]], sigma: float) -> None: ...

def probes(sigma: float) -> object: ...  # an opaque capsule
def probe_causes(probes: object, output: int = ...) -> list[str]: ...
def outputs(probes: object) -> tuple[int, ...] | None: ...

def run_block(
    evaluate: Callable[[npt.NDArray[Any]], Any],
    t: npt.NDArray[np.float64],
    plan: Plan,
    chunk: int,
    rtol: float,
    atol: float,
    digits: float,
    probes: object,
    tick: Callable[[int], object] | None,
) -> tuple[
    int,
    npt.NDArray[np.bool_],
    npt.NDArray[np.int64],
    npt.NDArray[np.float64],
    npt.NDArray[np.float64],
    npt.NDArray[np.float64],
    npt.NDArray[np.int8],
    npt.NDArray[np.bool_],
    npt.NDArray[np.float64],
]: ...
def probe_points(group: int, sigma: float) -> npt.NDArray[np.complex128]: ...
def probe_read(group: int, sigma: float, F: npt.NDArray[np.complex128]) -> dict[str, Any]: ...
def probe_fits() -> int: ...

probe_constants: Mapping[str, float | int]
def probe_clear() -> None: ...
