import os
from typing import IO, Any, Iterable, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

class TextFileError(ValueError):
    kind: str
    path: Optional[str]
    line: Optional[int]
    column: Optional[int]
    text: Optional[str]

def loadtxt(
    fname: Union[_Path, IO[str], IO[bytes], Iterable[Union[str, bytes]]],
    comments: Union[str, bytes, Sequence[str], None] = "#",
    delimiter: Union[str, bytes, None] = None,
    skiprows: int = 0,
    usecols: Union[int, Sequence[int], None] = None,
    max_rows: Optional[int] = None,
    ndmin: Literal[0, 1, 2] = 0,
    threads: int = 0,
    **numpy_arguments: Any,
) -> npt.NDArray[np.float64]: ...
def savetxt(
    fname: _Path,
    X: npt.ArrayLike,
    fmt: Literal["shortest", "classic"] = "shortest",
    delimiter: str = " ",
    header: str = "",
    footer: str = "",
    comments: str = "# ",
    **numpy_arguments: Any,
) -> None: ...
def load_npy(fname: _Path) -> npt.NDArray[np.float64]: ...
def save_npy(fname: _Path, X: npt.ArrayLike) -> None: ...
def fractal(
    size: Union[int, Tuple[int, int]] = (1000, 1000),
    window: Optional[Sequence[float]] = None,
    center: Union[complex, Tuple[float, float], None] = None,
    width: Optional[float] = None,
    iterations: int = 100,
    radius: float = 10.0,
    julia: Union[complex, Tuple[float, float], None] = None,
    values: Literal["classic", "count", "smooth"] = "classic",
    threads: int = 0,
) -> npt.NDArray[np.float64]: ...
def colorize(
    values: npt.ArrayLike,
    colormap: Literal["viridis", "magma", "grey"] = "viridis",
    map: str = "histogram",
    interior: str = "000000",
    *,
    values_kind: Optional[Literal["classic", "count", "smooth"]] = None,
) -> npt.NDArray[np.uint8]: ...
def meshexp(rmin: float, rmax: float, a: float, N: int) -> npt.NDArray[np.float64]: ...
def meshexp_der(rmin: float, rmax: float, a: float, N: int) -> npt.NDArray[np.float64]: ...
def meshexp_der2(rmin: float, rmax: float, a: float, N: int) -> npt.NDArray[np.float64]: ...
def get_meshexp_pars(R: npt.ArrayLike) -> Tuple[float, float, float, int]: ...
