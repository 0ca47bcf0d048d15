"""Exact gray levels for NumPy arrays and Windows bitmaps.

The gray level of a pixel with blue, green and red bytes is::

    gray = truncate(((green * 0.59 + red * 0.30) + blue * 0.11) + 0.5)

in IEEE double precision, every product and every sum rounded to the nearest
double on its own (no fused multiply-add, no wider intermediates). For a
NumPy array of shape (H, W, 3) in blue, green, red order that is exactly::

    b, g, r = (pixels[..., i].astype(np.float64) for i in range(3))
    np.trunc(((g * 0.59 + r * 0.30) + b * 0.11) + 0.5).astype(np.uint8)

Palette entries use the same weights added in another order::

    gray = truncate(((blue * 0.11 + green * 0.59) + red * 0.30) + 0.5)

which differs only where the exact weighted sum ends in one half: (red 1,
green 4, blue 44) gives 8 as a pixel and 7 as a palette entry.

Every function here runs the tovrin C library, the code of the ``tovrin``
command-line tool, and may be called from many threads at once: the work
itself runs without the global interpreter lock.
"""

from __future__ import annotations

import os
from typing import Any, Callable, Tuple, Union

import numpy as np

try:
    from . import _tovrin
except ImportError as error:  # the source folder itself, say, rather than an installed package
    raise ImportError(f"tovrin's extension module is not built next to {__file__}: install the package "
                      "(pip install ./python) and import it from elsewhere than the source folder") from error

__all__ = [
    "BadFormat",
    "CannotCreate",
    "CannotOpen",
    "CannotWrite",
    "Error",
    "NoMemory",
    "__version__",
    "convert",
    "convert_bytes",
    "gray",
    "gray_table",
]

#: The version of the tovrin library and tool this package was built from.
__version__: str = _tovrin.version()

StrPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Error(Exception):
    """A failed conversion. ``str(error)`` is the tool's message line exactly,
    such as ``"Error: Bad image format"``; ``status`` is the C library's code.

    For a refused source (:class:`BadFormat`), ``reason`` says why in a short
    phrase, such as ``"RLE-compressed 8-bit"``, ``"OS/2 1.x header"``, ``"cut
    short: 812 of 4,096 bytes"`` or ``"RLE run leaves the row"``, and
    ``any_bmp_reads`` whether the same call with ``any_bmp=True`` converts
    it. Other failures have ``reason`` ``""`` and ``any_bmp_reads`` False.
    """

    status: int = -1

    def __init__(self, message: str, reason: str = "", any_bmp_reads: bool = False) -> None:
        super().__init__(message)
        #: Why the source was refused, for a person; "" when not known.
        self.reason: str = reason
        #: Whether ``any_bmp=True`` converts the source this call refused.
        self.any_bmp_reads: bool = any_bmp_reads


class CannotOpen(Error, OSError):
    """The source cannot be opened for reading (missing, unreadable, a folder):
    ``"Error: Cannot open file"``."""

    status = _tovrin.CANNOT_OPEN


class BadFormat(Error, ValueError):
    """The source is not a bitmap tovrin converts, or is cut short:
    ``"Error: Bad image format"``."""

    status = _tovrin.BAD_FORMAT


class NoMemory(Error, MemoryError):
    """The pixel buffer cannot be had (a negative height, or a heap that refuses):
    ``"Error: Memory allocation failed"``."""

    status = _tovrin.NO_MEMORY


class CannotCreate(Error, OSError):
    """The destination cannot be created: ``"Error: Cannot create file"``."""

    status = _tovrin.CANNOT_CREATE


class CannotWrite(Error, OSError):
    """A write, or the final flush and close, failed: ``"Error: Cannot write to file"``."""

    status = _tovrin.CANNOT_WRITE


_ERRORS = {cls.status: cls for cls in (CannotOpen, BadFormat, NoMemory, CannotCreate, CannotWrite)}


def _check(status: int, explain: Callable[[], Tuple[str, bool]]) -> None:
    if status == _tovrin.OK:
        return
    # Only a refused source has a reason; asking reads the source again.
    reason, reads = explain() if status == _tovrin.BAD_FORMAT else ("", False)
    raise _ERRORS[status](_tovrin.status_message(status), reason, reads)


def _flags(expand: bool, view: bool, any_bmp: bool) -> int:
    # The viewable form decides over the expansion, as in the C library.
    form = _tovrin.VIEWABLE if view else _tovrin.EXPAND_PALETTE if expand else 0
    return form | (_tovrin.ANY_BMP if any_bmp else 0)


def convert(src: StrPath, dst: StrPath, expand: bool = False, view: bool = False, any_bmp: bool = False) -> None:
    """Convert the bitmap file ``src`` into ``dst``, byte for byte as the tool does.

    ``view=True`` writes what a person wants to look at: the gray picture any
    viewer shows, the gray levels behind a 256-entry gray palette. Its bytes
    are exactly those of the tool's two steps ``tovrin src tmp && tovrin tmp
    dst /r``, made in one pass; a source that already is a compact gray
    bitmap gets ``tovrin src dst /r``. It decides over ``expand``.

    ``expand=False`` is ``tovrin src dst``: a 24-bit or 8-bit palette bitmap
    becomes a compact gray bitmap, which few viewers show right.
    ``expand=True`` is ``tovrin src dst /r``: an 8-bit bitmap's pixel bytes
    get the full 256-entry gray palette as they are, meant for a source known
    to be gray (a colour palette's indices would show as nonsense). Paths are
    ``str``, ``bytes`` or ``os.PathLike``; ``src`` and ``dst`` may name the
    same file.

    ``any_bmp=True`` also reads every bitmap kind everyday programs write,
    which the tool refuses: 1-, 2-, 4- and 8-bit palettes with any number of
    entries, RLE8 and RLE4, 16- and 32-bit colour with or without bit fields
    (alpha ignored), OS/2 1.x and 2.x headers. Palette kinds get the gray
    table of their entries, colour kinds the pixel rule, a channel of n bits
    scaled first to round(v * 255 / (2^n - 1)). A source the tool reads gives
    the same bytes either way; with ``view=True`` the result is the viewable
    form. ``expand=True`` alone still reads uncompressed 8-bit sources only.

    Raises a subclass of :class:`Error` on failure; every check on the source
    comes before ``dst`` is touched. A refused source raises
    :class:`BadFormat` whose ``reason`` says why and whose ``any_bmp_reads``
    says whether ``any_bmp=True`` converts it.
    """
    flags = _flags(expand, view, any_bmp)
    _check(_tovrin.convert_file(src, dst, flags), lambda: _tovrin.refusal_reason_file(src, flags))


def convert_bytes(data: bytes | bytearray | memoryview, expand: bool = False, view: bool = False,
                  any_bmp: bool = False) -> bytes:
    """The conversion of :func:`convert` on a bitmap held in memory.

    ``data`` is any contiguous bytes-like object; the result is what
    :func:`convert` would write (``view=True``: the viewable form;
    ``any_bmp=True``: every bitmap kind). Raises a subclass of :class:`Error`
    on failure, :class:`BadFormat` with its ``reason`` and ``any_bmp_reads``.
    """
    flags = _flags(expand, view, any_bmp)
    status, result = _tovrin.convert_memory(data, flags)
    _check(status, lambda: _tovrin.refusal_reason(data, flags))
    return result


class _Required:
    def __repr__(self) -> str:
        return "<required>"


# The order has no default: guessed wrong, it gives a plausible picture that
# is wrong on most pixels.
_REQUIRED: Any = _Required()


def _is_rgb(order: str, function: str) -> bool:
    if order is _REQUIRED:
        raise TypeError(f'tovrin.{function} needs the order of the channels as a keyword: order="rgb" for '
                        'Pillow, imageio, matplotlib, scikit-image and other NumPy images '
                        '(np.asarray(Image.open(path))), order="bgr" for OpenCV images (cv2.imread(path))')
    if isinstance(order, str) and order in ("bgr", "rgb"):
        return order == "rgb"
    raise ValueError(f'order must be "bgr" or "rgb", not {order!r}')


def _as_uint8(array: object, function: str, shape: str, good_shape) -> np.ndarray:
    array = np.asarray(array)
    if array.dtype != np.uint8:
        raise TypeError(f"tovrin.{function} expects a uint8 array of shape {shape}, "
                        f"got {array.dtype} of shape {array.shape}")
    if not good_shape(array.shape):
        raise ValueError(f"tovrin.{function} expects a uint8 array of shape {shape}, "
                         f"got shape {array.shape}")
    return array


def gray(pixels: np.ndarray, *, order: str = _REQUIRED) -> np.ndarray:
    """The gray level of every pixel of a uint8 array of shape (H, W, 3) or (H, W, 4).

    Returns a new C-contiguous uint8 array of shape (H, W) holding, for each
    pixel with blue, green and red bytes b, g, r::

        truncate(((g * 0.59 + r * 0.30) + b * 0.11) + 0.5)

    in IEEE double arithmetic, each step rounded on its own: exactly
    ``np.trunc(((g * 0.59 + r * 0.30) + b * 0.11) + 0.5)`` on float64 channels.

    ``order`` is required, as a keyword: ``"rgb"`` for Pillow's
    ``np.asarray(image)``, imageio, matplotlib and scikit-image, ``"bgr"``
    for OpenCV's ``cv2.imread`` and a bitmap file's rows. A fourth channel
    (alpha, as in RGBA or BGRA) is ignored. ``pixels`` may have any strides:
    slices, crops, ``pixels[..., ::-1]``, Fortran order. Another dtype raises
    ``TypeError``, another shape (such as one row of shape (W, 3))
    ``ValueError``. The work runs without the global interpreter lock.
    """
    rgb = _is_rgb(order, "gray")
    array = _as_uint8(pixels, "gray", "(H, W, 3) or (H, W, 4)", lambda s: len(s) == 3 and s[2] in (3, 4))
    result = np.empty(array.shape[:2], dtype=np.uint8)
    # The first three channels are the colour in both orders.
    _tovrin.gray_into(array[..., :3], result, rgb)
    return result


def gray_table(palette: np.ndarray, *, order: str = _REQUIRED) -> np.ndarray:
    """The palette rule on N entries: a uint8 array of shape (N, 3) or (N, 4).

    Returns a new uint8 array of shape (N,) holding, for each entry with blue,
    green and red bytes b, g, r::

        truncate(((b * 0.11 + g * 0.59) + r * 0.30) + 0.5)

    the rule tovrin applies to an 8-bit bitmap's palette. A fourth column (the
    bitmap's reserved byte, or alpha) is ignored. ``order`` is required, as a
    keyword, and names the first three columns: ``"bgr"`` (a bitmap's palette
    entries, OpenCV) or ``"rgb"`` (Pillow's ``image.getpalette()``, NumPy).
    """
    rgb = _is_rgb(order, "gray_table")
    array = _as_uint8(palette, "gray_table", "(N, 3) or (N, 4)", lambda s: len(s) == 2 and s[1] in (3, 4))
    result = np.empty(array.shape[:1], dtype=np.uint8)
    _tovrin.gray_table_into(array, result, rgb)
    return result
