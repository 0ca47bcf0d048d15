"""Shared fixtures: bitmaps built in code, the luminance as NumPy writes it,
and the tovrin executable the package's conversions must match."""

import os
import shutil
import struct
from pathlib import Path

import numpy as np
import pytest


def numpy_gray(pixels_bgr):
    """The pixel rule as a NumPy expression on float64 channels."""
    b, g, r = (pixels_bgr[..., i].astype(np.float64) for i in range(3))
    return np.trunc(((g * 0.59 + r * 0.30) + b * 0.11) + 0.5).astype(np.uint8)


def numpy_palette_gray(entries_bgr):
    """The palette rule: the same weights added blue first."""
    b, g, r = (entries_bgr[..., i].astype(np.float64) for i in range(3))
    return np.trunc(((b * 0.11 + g * 0.59) + r * 0.30) + 0.5).astype(np.uint8)


def bitmap(width, height, bits, rows=None, palette=None, *, planes=1, offset=None):
    """A bottom-up bitmap: `rows` is bytes holding the padded rows in file order
    (made up from the width when None), `palette` 256 (b, g, r) entries for 8 bits."""
    stride = (width * bits + 31) // 32 * 4
    if rows is None:
        rows = bytes((7 * i + 3) % 256 for i in range(stride * abs(height)))
    table = b""
    if bits == 8:
        palette = palette if palette is not None else [(i, (3 * i) % 256, 255 - i) for i in range(256)]
        table = b"".join(bytes((b, g, r, 0)) for b, g, r in palette)
    if offset is None:
        offset = 54 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, planes, bits, 0, len(rows), 2835, 2835,
                       256 if bits == 8 else 0, 0)
    return header + info + table + rows


def imagemagick():
    """ImageMagick's convert: /usr/bin's, not whatever else is called convert on PATH."""
    found = shutil.which("convert", path="/usr/bin")
    if found is None:
        pytest.skip("ImageMagick is not installed")
    return found


def shown_by_pillow(result, folder):
    """The picture Pillow shows of a result written to a file: (H, W, 3) red,
    green, blue, top row first."""
    image_module = pytest.importorskip("PIL.Image", reason="Pillow is not installed")
    (folder / "view.bmp").write_bytes(result)
    with image_module.open(folder / "view.bmp") as image:
        return np.asarray(image.convert("RGB"))


def gray_rgb(levels):
    """Gray levels (H, W) as the (H, W, 3) picture a viewer shows of them."""
    return np.repeat(levels[..., None], 3, axis=2)


@pytest.fixture(scope="session")
def tool():
    """The tovrin executable: $TOVRIN_EXE (ctest and CI set it), else one on PATH."""
    path = os.environ.get("TOVRIN_EXE") or shutil.which("tovrin")
    if not path or not Path(path).is_file():
        pytest.skip("no tovrin executable to compare with: set TOVRIN_EXE to a built tovrin")
    return path


@pytest.fixture
def rng():
    return np.random.default_rng(20261212)
