# The extension module behind tovrin; use the functions of the tovrin package.
import os
from typing import Optional, Tuple, Union

from numpy.typing import NDArray
import numpy as np

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Bytes = Union[bytes, bytearray, memoryview]

OK: int
CANNOT_OPEN: int
BAD_FORMAT: int
NO_MEMORY: int
CANNOT_CREATE: int
CANNOT_WRITE: int
EXPAND_PALETTE: int
VIEWABLE: int
ANY_BMP: int

def gray_into(pixels: NDArray[np.uint8], out: NDArray[np.uint8], rgb: bool, /) -> None: ...
def gray_table_into(entries: NDArray[np.uint8], out: NDArray[np.uint8], rgb: bool, /) -> None: ...
def convert_file(source: _Path, destination: _Path, flags: int, /) -> int: ...
def convert_memory(data: _Bytes, flags: int, /) -> Tuple[int, Optional[bytes]]: ...
def refusal_reason(data: _Bytes, flags: int, /) -> Tuple[str, bool]: ...
def refusal_reason_file(source: _Path, flags: int, /) -> Tuple[str, bool]: ...
def status_message(status: int, /) -> str: ...
def version() -> str: ...
