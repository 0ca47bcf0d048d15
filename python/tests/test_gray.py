"""tovrin.gray and tovrin.gray_table against the rules written in NumPy."""

import numpy as np
import pytest

import tovrin
from conftest import numpy_gray, numpy_palette_gray


@pytest.fixture(scope="module")
def all_colours():
    """Every one of the 2^24 colours once, as a (4096, 4096, 3) image in blue, green, red order."""
    index = np.arange(1 << 24, dtype=np.uint32)
    return np.stack([index & 255, (index >> 8) & 255, index >> 16], axis=-1).astype(np.uint8).reshape(4096, 4096, 3)


def test_every_colour_in_both_orders(all_colours):
    want = numpy_gray(all_colours)
    assert np.array_equal(tovrin.gray(all_colours, order="bgr"), want)
    assert np.array_equal(tovrin.gray(np.ascontiguousarray(all_colours[..., ::-1]), order="rgb"), want)


def test_every_colour_through_the_palette_rule(all_colours):
    entries = all_colours.reshape(-1, 3)
    want = numpy_palette_gray(entries)
    with_reserved = np.concatenate([entries, np.full((len(entries), 1), 255, np.uint8)], axis=1)
    assert np.array_equal(tovrin.gray_table(with_reserved, order="bgr"), want)
    assert np.array_equal(tovrin.gray_table(np.ascontiguousarray(entries[:, ::-1]), order="rgb"), want)


def test_the_two_rules_differ_where_the_sum_ends_in_one_half():
    # (red 1, green 4, blue 44) sums to exactly 7.5; the pixel rule's doubles land
    # on or above it, the palette rule's below.
    bgr = np.array([[[44, 4, 1], [255, 255, 255]]], np.uint8)
    assert tovrin.gray(bgr, order="bgr").tolist() == [[8, 255]]
    assert tovrin.gray_table(bgr[0], order="bgr").tolist() == [7, 255]
    assert tovrin.gray(bgr[..., ::-1], order="rgb").tolist() == [[8, 255]]


def strided_views(image):
    """Views of `image` (blue, green, red) other than the plain C-contiguous array,
    each with the order to pass and the pixels in blue, green, red order it shows."""
    four = np.concatenate([image, np.full(image.shape[:2] + (1,), 9, np.uint8)], axis=2)
    wide = np.zeros((image.shape[0], image.shape[1] * 2, 3), np.uint8)
    wide[:, ::2] = image
    return {
        "crop": (image[3:40, 5:61], "bgr", image[3:40, 5:61]),
        "every other column": (wide[:, ::2], "bgr", image),
        "rows reversed": (image[::-1], "bgr", image[::-1]),
        "columns reversed": (image[:, ::-1], "bgr", image[:, ::-1]),
        "channels reversed, rgb": (image[..., ::-1], "rgb", image),
        "channels reversed, bgr": (image[..., ::-1], "bgr", image[..., ::-1]),
        "Fortran order": (np.asfortranarray(image), "bgr", image),
        "transposed": (image.transpose(1, 0, 2), "bgr", image.transpose(1, 0, 2)),
        "four channels, first three": (four[..., :3], "bgr", image),
        "four channels, bgra": (four, "bgr", image),
        "four channels, rgba": (np.concatenate([image[..., ::-1], four[..., 3:]], axis=2), "rgb", image),
        "four channels, rgba crop": (np.concatenate([image[..., ::-1], four[..., 3:]], axis=2)[1:, 2:], "rgb",
                                     image[1:, 2:]),
        "rgb crop of four channels": (four[2:, 1:, 2::-1], "rgb", image[2:, 1:]),
        "broadcast row": (np.broadcast_to(image[:1], image.shape), "bgr", np.broadcast_to(image[:1], image.shape)),
        "read-only": (readonly(image), "bgr", image),
    }


def readonly(array):
    array = array.copy()
    array.flags.writeable = False
    return array


@pytest.mark.parametrize("case", list(strided_views(np.zeros((1, 1, 3), np.uint8))))
def test_strided_and_non_contiguous_views(case, rng):
    image = rng.integers(0, 256, (47, 67, 3), dtype=np.uint8)  # odd sizes: no row is a multiple of anything
    image[0, 0] = (44, 4, 1)
    view, order, bgr = strided_views(image)[case]
    got = tovrin.gray(view, order=order)
    assert got.shape == view.shape[:2] and got.dtype == np.uint8 and got.flags.c_contiguous
    assert np.array_equal(got, numpy_gray(bgr))


def test_rows_longer_than_a_gathered_block(rng):
    # A strided row of 5000 pixels is gathered in several pieces.
    wide = rng.integers(0, 256, (3, 10000, 3), dtype=np.uint8)
    assert np.array_equal(tovrin.gray(wide[:, ::2], order="bgr"), numpy_gray(wide[:, ::2]))
    assert np.array_equal(tovrin.gray(wide[:, ::-2], order="rgb"), numpy_gray(wide[:, ::-2, ::-1]))


@pytest.mark.parametrize("shape", [(0, 5, 3), (5, 0, 3), (0, 0, 3), (0, 5, 4), (5, 0, 4)])
def test_empty_images(shape):
    got = tovrin.gray(np.zeros(shape, np.uint8), order="bgr")
    assert got.shape == shape[:2] and got.dtype == np.uint8


def test_gray_accepts_what_numpy_makes_an_array(rng):
    image = rng.integers(0, 256, (4, 5, 3), dtype=np.uint8)
    assert np.array_equal(tovrin.gray(memoryview(image), order="bgr"), numpy_gray(image))


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int8, np.int16, np.uint16, np.int64, bool, object])
def test_gray_refuses_other_dtypes(dtype):
    with pytest.raises(TypeError, match=r"uint8 array of shape \(H, W, 3\) or \(H, W, 4\)"):
        tovrin.gray(np.zeros((4, 5, 3), dtype), order="bgr")


@pytest.mark.parametrize("shape", [(), (3,), (5, 3), (4, 5), (4, 5, 2), (4, 5, 5), (4, 5, 1), (4, 5, 3, 1),
                                   (1, 4, 5, 3)])
def test_gray_refuses_other_shapes(shape):
    with pytest.raises(ValueError, match=r"uint8 array of shape \(H, W, 3\) or \(H, W, 4\)"):
        tovrin.gray(np.zeros(shape, np.uint8), order="rgb")


def test_gray_names_what_it_got():
    with pytest.raises(TypeError) as error:
        tovrin.gray(np.zeros((4, 5, 3), np.float32), order="rgb")
    assert str(error.value) == ("tovrin.gray expects a uint8 array of shape (H, W, 3) or (H, W, 4), "
                                "got float32 of shape (4, 5, 3)")
    with pytest.raises(ValueError) as error:
        tovrin.gray(np.zeros((6, 3), np.uint8), order="rgb")
    assert str(error.value) == "tovrin.gray expects a uint8 array of shape (H, W, 3) or (H, W, 4), got shape (6, 3)"


@pytest.mark.parametrize("call", [
    lambda pixels: tovrin.gray(pixels),
    lambda pixels: tovrin.gray_table(pixels[0]),
])
def test_the_order_must_be_named(call):
    # Guessed, the order gives a plausible picture that is wrong on most pixels.
    with pytest.raises(TypeError) as error:
        call(np.zeros((2, 2, 3), np.uint8))
    text = str(error.value)
    assert 'order="rgb" for Pillow' in text and 'order="bgr" for OpenCV' in text and "NumPy" in text


def test_the_order_is_a_keyword():
    pixels = np.zeros((2, 2, 3), np.uint8)
    with pytest.raises(TypeError):
        tovrin.gray(pixels, "rgb")
    with pytest.raises(TypeError):
        tovrin.gray_table(pixels[0], "rgb")


def test_an_rgba_picture_as_pillow_gives_it(rng):
    # What np.asarray(Image.open("x.png")) gives for most PNGs: alpha, which
    # must not count, in every order.
    rgba = rng.integers(0, 256, (31, 17, 4), dtype=np.uint8)
    want = numpy_gray(np.ascontiguousarray(rgba[..., 2::-1]))
    assert np.array_equal(tovrin.gray(rgba, order="rgb"), want)
    other_alpha = rgba.copy()
    other_alpha[..., 3] = 255 - other_alpha[..., 3]
    assert np.array_equal(tovrin.gray(other_alpha, order="rgb"), want)
    bgra = np.concatenate([rgba[..., 2::-1], rgba[..., 3:]], axis=2)
    assert np.array_equal(tovrin.gray(bgra, order="bgr"), want)


@pytest.mark.parametrize("order", ["BGR", "RGB", "", "bgra", "brg", None, 0, b"bgr"])
def test_other_orders_are_refused(order):
    pixels = np.zeros((2, 2, 3), np.uint8)
    with pytest.raises(ValueError, match='"bgr" or "rgb"'):
        tovrin.gray(pixels, order=order)
    with pytest.raises(ValueError, match='"bgr" or "rgb"'):
        tovrin.gray_table(pixels[0], order=order)


@pytest.mark.parametrize("columns", [3, 4])
@pytest.mark.parametrize("order", ["bgr", "rgb"])
def test_gray_table_on_strided_entries(columns, order, rng):
    entries = rng.integers(0, 256, (600, columns), dtype=np.uint8)
    entries[17, :3] = (44, 4, 1) if order == "bgr" else (1, 4, 44)
    bgr = entries[:, :3] if order == "bgr" else entries[:, 2::-1]
    want = numpy_palette_gray(bgr)
    assert np.array_equal(tovrin.gray_table(entries, order=order), want)
    assert np.array_equal(tovrin.gray_table(entries[::-3], order=order), want[::-3])
    assert np.array_equal(tovrin.gray_table(np.asfortranarray(entries), order=order), want)


def test_gray_table_of_a_bitmap_palette():
    # A gray palette maps every index to itself; (0, 0, 0, 0) entries to 0.
    gray_palette = np.repeat(np.arange(256, dtype=np.uint8)[:, None], 4, axis=1)
    assert np.array_equal(tovrin.gray_table(gray_palette, order="bgr"), np.arange(256))
    assert tovrin.gray_table(np.zeros((0, 4), np.uint8), order="rgb").shape == (0,)


@pytest.mark.parametrize("bad, error", [
    (np.zeros((4, 3), np.float64), TypeError),
    (np.zeros((4, 3), np.int8), TypeError),
    (np.zeros((4,), np.uint8), ValueError),
    (np.zeros((4, 5), np.uint8), ValueError),
    (np.zeros((4, 2), np.uint8), ValueError),
    (np.zeros((2, 4, 3), np.uint8), ValueError),
])
def test_gray_table_refuses_other_arrays(bad, error):
    with pytest.raises(error, match=r"uint8 array of shape \(N, 3\) or \(N, 4\)"):
        tovrin.gray_table(bad, order="bgr")


@pytest.mark.parametrize("call", [
    lambda m: m.gray_into(np.zeros((2, 2, 3), np.uint8), np.zeros((2, 3), np.uint8), False),
    lambda m: m.gray_into(np.zeros((2, 2, 3), np.uint8), np.zeros((2, 2), np.uint8)[:, :1], False),
    lambda m: m.gray_into(np.zeros((2, 2, 3), np.uint16), np.zeros((2, 2), np.uint8), False),
    lambda m: m.gray_into(np.zeros((2, 2, 3), np.uint8), np.zeros((2, 2), np.int8), False),
    lambda m: m.gray_into(np.zeros((2, 2, 3), np.uint8), readonly(np.zeros((2, 2), np.uint8)), False),
    lambda m: m.gray_table_into(np.zeros((2, 5), np.uint8), np.zeros(2, np.uint8), False),
    lambda m: m.gray_table_into(np.zeros((2, 3), np.uint8), np.zeros(3, np.uint8), False),
])
def test_the_extension_checks_its_own_buffers(call):
    # Called directly, the module refuses rather than writing past a buffer.
    with pytest.raises((ValueError, TypeError, BufferError)):
        call(tovrin._tovrin)
