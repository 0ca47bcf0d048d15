"""Gray levels of an image too big to hold in memory, in bands, with Dask.

    python3 dask_gray_array.py huge.bmp huge-gray.npy
    python3 dask_gray_array.py huge.bmp huge-gray.npy --scheduler tcp://scheduler:8786

The 24-bit bitmap is never read whole: each task maps the file, reads one band
of rows and turns it into gray levels with tovrin.gray through
dask.array.map_blocks, and writes the band into its place in the result, a
.npy file made beforehand. The result is the same array tovrin.gray gives on
the whole image at once, since each pixel's level depends on that pixel alone.
"""

from __future__ import annotations

import argparse
import contextlib
import os
import struct
import sys

import dask.array as da
import numpy as np
from distributed import Client, LocalCluster

import tovrin


def bitmap_layout(path: str) -> tuple[int, int, int, int]:
    """(pixel offset, width, height, row stride) of a bottom-up 24-bit bitmap."""
    with open(path, "rb") as file:
        header = file.read(54)
    if len(header) < 54 or header[:2] != b"BM":
        raise ValueError(f"{path}: not a bitmap")
    offset = struct.unpack_from("<I", header, 10)[0]
    width, height = struct.unpack_from("<ii", header, 18)
    bits = struct.unpack_from("<H", header, 28)[0]
    if bits != 24 or width <= 0 or height <= 0:
        raise ValueError(f"{path}: not a bottom-up 24-bit bitmap")
    return offset, width, height, (width * 3 + 3) // 4 * 4


def _band(path: str, block_info=None) -> np.ndarray:
    """One band of the picture's rows, top row first, as (rows, width, 3) in blue, green, red order."""
    offset, width, height, stride = bitmap_layout(path)
    (top, bottom), _, _ = block_info[None]["array-location"]
    rows = np.memmap(path, dtype=np.uint8, mode="r", offset=offset, shape=(height, stride))
    # File rows run bottom-up: picture rows top..bottom-1 are file rows height-bottom..height-top-1.
    band = rows[height - bottom:height - top][::-1, :3 * width]
    return np.array(band.reshape(bottom - top, width, 3))


def image_of_bitmap(path: str, band_rows: int = 512) -> da.Array:
    """The bitmap's pixels as a lazy (height, width, 3) array in bands of `band_rows` rows."""
    _, width, height, _ = bitmap_layout(path)
    chunks = (da.core.normalize_chunks(band_rows, (height,))[0], (width,), (3,))
    return da.map_blocks(_band, path, chunks=chunks, dtype=np.uint8, meta=np.empty((0, 0, 3), np.uint8))


def gray_levels(image: da.Array, *, order: str) -> da.Array:
    """tovrin.gray on every chunk of an (H, W, 3) array in `order` ("rgb" or "bgr"): the result of one
    call on the whole."""
    image = image.rechunk({2: 3})  # each chunk must hold whole pixels
    return image.map_blocks(tovrin.gray, order=order, drop_axis=2, dtype=np.uint8,
                            meta=np.empty((0, 0), np.uint8))


def _write_band(levels: np.ndarray, path: str, block_info=None) -> np.ndarray:
    (top, bottom), (left, right) = block_info[0]["array-location"]
    result = np.load(path, mmap_mode="r+")
    result[top:bottom, left:right] = levels
    result.flush()
    return np.zeros((1, 1), np.uint8)  # a token: the band is on disk


def save_npy(levels: da.Array, path: str) -> None:
    """Writes a 2-D uint8 Dask array into a new .npy file, each chunk by the task that made it."""
    np.lib.format.open_memmap(path, mode="w+", dtype=np.uint8, shape=levels.shape).flush()
    tokens = levels.map_blocks(_write_band, path, chunks=(1, 1), dtype=np.uint8)
    tokens.compute()


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", help="a bottom-up 24-bit bitmap")
    parser.add_argument("destination", help="the .npy file of gray levels to write")
    parser.add_argument("--band-rows", type=int, default=512)
    parser.add_argument("--scheduler", help="address of a running Dask scheduler; default: a LocalCluster")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, help="LocalCluster workers")
    args = parser.parse_args(argv)

    with contextlib.ExitStack() as stack:
        if args.scheduler:
            client = stack.enter_context(Client(args.scheduler))
        else:
            cluster = stack.enter_context(
                LocalCluster(n_workers=args.workers, threads_per_worker=1, dashboard_address=None))
            client = stack.enter_context(Client(cluster))
        save_npy(gray_levels(image_of_bitmap(args.source, args.band_rows), order="bgr"), args.destination)
    print(f"wrote {args.destination}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
