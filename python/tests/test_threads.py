"""Calls from many threads at once give each caller its own right answer."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np

import tovrin
from conftest import bitmap, numpy_gray


def test_gray_from_many_threads(rng):
    images = [rng.integers(0, 256, (300 + i, 500 - i, 3), dtype=np.uint8) for i in range(8)]
    # Each layout takes another path through the module: packed, row by row, gathered, swapped.
    views = [(image, "bgr") if i % 4 == 0 else (image[1:, 2:], "bgr") if i % 4 == 1 else
             (image[:, ::-1], "bgr") if i % 4 == 2 else (image[..., ::-1], "rgb") for i, image in enumerate(images)]
    wants = [numpy_gray(image if i % 4 != 1 else image[1:, 2:]) if i % 4 != 2 else numpy_gray(image[:, ::-1])
             for i, image in enumerate(images)]
    with ThreadPoolExecutor(8) as pool:
        for _ in range(4):
            results = list(pool.map(lambda view: tovrin.gray(view[0], order=view[1]), views))
            for got, want in zip(results, wants):
                assert np.array_equal(got, want)


def test_conversions_from_many_threads(tmp_path):
    sources = [bitmap(7 + i, 5 + i, 24) for i in range(8)] + [bitmap(9 + i, 4, 8) for i in range(8)]
    wants = [tovrin.convert_bytes(source) for source in sources]
    for i, source in enumerate(sources):
        (tmp_path / f"{i}.bmp").write_bytes(source)

    def both(i):
        tovrin.convert(tmp_path / f"{i}.bmp", tmp_path / f"{i}-gray.bmp")
        return tovrin.convert_bytes(sources[i]), (tmp_path / f"{i}-gray.bmp").read_bytes()

    with ThreadPoolExecutor(8) as pool:
        for i, (in_memory, on_disk) in enumerate(pool.map(both, range(len(sources)))):
            assert in_memory == on_disk == wants[i]


def test_gray_lets_other_threads_run_while_it_works():
    # A long call (every pixel gathered from a broadcast view) in one thread;
    # this thread keeps stamping the clock. Holding the interpreter lock, the
    # call would leave no stamp in the middle half of its span.
    import threading
    import time

    image = np.broadcast_to(np.arange(3, dtype=np.uint8), (4000, 6000, 3))[:, ::-1]
    span = []

    def work():
        start = time.perf_counter()
        tovrin.gray(image, order="bgr")
        span.extend((start, time.perf_counter()))

    worker = threading.Thread(target=work)
    stamps = []
    worker.start()
    while worker.is_alive():
        stamps.append(time.perf_counter())
    worker.join()
    start, end = span
    quarter = (end - start) / 4
    assert any(start + quarter < stamp < end - quarter for stamp in stamps), (end - start, len(stamps))
