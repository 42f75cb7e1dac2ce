import os
from typing import IO, Any, Iterable, Literal, Optional, Sequence, Union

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
