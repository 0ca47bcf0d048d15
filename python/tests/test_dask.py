"""The two examples of python/examples on a LocalCluster of two worker processes."""

import os
import sys
from pathlib import Path

import numpy as np
import pytest

import tovrin
from conftest import bitmap, numpy_gray

pytest.importorskip("dask", reason="Dask is not installed (Debian: python3-dask)")
pytest.importorskip("distributed", reason="Dask's distributed scheduler is not installed (Debian: python3-distributed)")
from distributed import Client, LocalCluster  # noqa: E402

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"
sys.path.insert(0, str(EXAMPLES))
import dask_folder  # noqa: E402
import dask_gray_array  # noqa: E402


@pytest.fixture(scope="module")
def client():
    # Worker processes import the examples and tovrin from where this process does.
    saved = os.environ.get("PYTHONPATH")
    paths = [str(EXAMPLES), str(Path(tovrin.__file__).parents[1])] + ([saved] if saved else [])
    os.environ["PYTHONPATH"] = os.pathsep.join(paths)
    try:
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None) as cluster, Client(cluster) as client:
            client.wait_for_workers(2)
            yield client
    finally:
        if saved is None:
            del os.environ["PYTHONPATH"]
        else:
            os.environ["PYTHONPATH"] = saved


def test_a_folder_tree(client, tmp_path):
    source = tmp_path / "photos"
    (source / "2024" / "june").mkdir(parents=True)
    good = {
        "a.bmp": bitmap(5, 3, 24),
        "2024/b.BMP": bitmap(8, 2, 8),
        "2024/june/c.bmp": bitmap(33, 17, 24),
    }
    bad = {
        "2024/june/not-a-bitmap.bmp": (b"hello", "Error: Bad image format"),
        "2024/cut.bmp": (bitmap(5, 3, 24)[:-4], "Error: Bad image format"),
        "16-bit.bmp": (bitmap(4, 2, 16), "Error: Bad image format"),
        "in-the-way.bmp": (bitmap(4, 2, 24), "IsADirectoryError: Is a directory"),
    }
    (tmp_path / "gray" / "in-the-way.bmp").mkdir(parents=True)  # where that result should go
    for name, data in good.items():
        (source / name).write_bytes(data)
    for name, (data, _) in bad.items():
        (source / name).write_bytes(data)
    (source / "notes.txt").write_text("not a bitmap by name, so never tried")

    summary = dask_folder.convert_folder(client, source, tmp_path / "gray")
    assert (summary.converted, summary.up_to_date) == (3, 0)
    assert summary.failed == {
        "Error: Bad image format": sorted(str(source / name) for name in
                                          ("16-bit.bmp", "2024/cut.bmp", "2024/june/not-a-bitmap.bmp")),
        "IsADirectoryError: Is a directory": [str(source / "in-the-way.bmp")],
    }
    for name, data in good.items():
        assert (tmp_path / "gray" / name).read_bytes() == tovrin.convert_bytes(data)
    assert sorted(p.name for p in (tmp_path / "gray").rglob("*") if p.is_file()) == ["a.bmp", "b.BMP", "c.bmp"]
    assert str(summary).startswith("converted 3, up to date 0, failed 4\n  3 x Error: Bad image format: ")

    # A second run converts only what is newer than its result.
    os.utime(source / "a.bmp", ns=(0, (tmp_path / "gray" / "a.bmp").stat().st_mtime_ns + 10**9))
    again = dask_folder.convert_folder(client, source, tmp_path / "gray")
    assert (again.converted, again.up_to_date, len(again.failed)) == (1, 2, 2)

    # The viewable form, into a folder of its own.
    viewable = dask_folder.convert_folder(client, source, tmp_path / "view", view=True)
    assert (viewable.converted, len(viewable.failed)) == (4, 1)
    for name, data in good.items():
        assert (tmp_path / "view" / name).read_bytes() == tovrin.convert_bytes(data, view=True)


def test_gray_in_bands_equals_one_call(client, tmp_path, rng):
    height, width = 1000, 301  # 903 bytes a row: every row padded
    picture = rng.integers(0, 256, (height, width, 3), dtype=np.uint8)  # blue, green, red, top row first
    stride = (3 * width + 3) // 4 * 4
    rows = np.zeros((height, stride), np.uint8)
    rows[:, :3 * width] = picture[::-1].reshape(height, -1)
    path = tmp_path / "big.bmp"
    path.write_bytes(bitmap(width, height, 24, rows=rows.tobytes()))

    image = dask_gray_array.image_of_bitmap(str(path), band_rows=96)
    assert image.numblocks == (11, 1, 1)
    levels = dask_gray_array.gray_levels(image, order="bgr")
    want = tovrin.gray(picture, order="bgr")
    assert np.array_equal(want, numpy_gray(picture))
    assert np.array_equal(levels.compute(), want)

    # Chunked across columns too, and in the other order.
    import dask.array as da
    chunked = da.from_array(np.ascontiguousarray(picture[..., ::-1]), chunks=(128, 100, 3))
    assert np.array_equal(dask_gray_array.gray_levels(chunked, order="rgb").compute(), want)

    dask_gray_array.save_npy(levels, str(tmp_path / "gray.npy"))
    assert np.array_equal(np.load(tmp_path / "gray.npy"), want)
