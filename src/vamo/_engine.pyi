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
