"""convert(any_bmp=True) and convert_bytes(any_bmp=True): the bitmaps everyday
encoders write and the tool refuses, with levels held against the rule
worked out here, bytes held against the tool wherever it reads the file, and
the reason a refused source carries in its exception."""

import shutil
import struct
import subprocess

import numpy as np
import pytest

import tovrin
from conftest import bitmap, gray_rgb, imagemagick, numpy_gray, numpy_palette_gray, shown_by_pillow

Image = pytest.importorskip("PIL.Image", reason="Pillow is not installed")

WIDTH, HEIGHT = 23, 13  # odd, so that rows of every bit count carry padding; over 256 colours
rng = np.random.default_rng(20261214)
COLOUR = rng.integers(0, 256, (HEIGHT, WIDTH, 3), dtype=np.uint8)  # red, green, blue, top row first
PALETTE200 = rng.integers(0, 256, (200, 3), dtype=np.uint8)  # red, green, blue
PALETTE12 = rng.integers(0, 256, (12, 3), dtype=np.uint8)
# Runs of one index and stretches of changing ones, so that RLE writers use
# both encoded and absolute runs.
INDICES200 = np.where(np.arange(HEIGHT)[:, None] % 3 == 0, rng.integers(0, 200, (HEIGHT, WIDTH)),
                      (np.arange(WIDTH)[None, :] // 5 + np.arange(HEIGHT)[:, None]) % 200).astype(np.uint8)
INDICES12 = (INDICES200 % 12).astype(np.uint8)
BILEVEL = rng.integers(0, 2, (HEIGHT, WIDTH), dtype=np.uint8) * 255


def indexed_picture(palette_rgb, indices):
    picture = Image.new("P", (WIDTH, HEIGHT))
    picture.putpalette(palette_rgb.tobytes())
    picture.putdata(indices.ravel().tolist())
    return picture


def by_imagemagick(arguments, form=""):
    def make(folder):
        indexed_picture(PALETTE200, INDICES200).save(folder / "in.png")
        subprocess.run([imagemagick(), str(folder / "in.png")] + arguments + [form + str(folder / "source.bmp")],
                       check=True, capture_output=True)
        return (folder / "source.bmp").read_bytes()
    return make


def by_graphicsmagick(folder):
    gm = shutil.which("gm")
    if gm is None:
        pytest.skip("GraphicsMagick is not installed")
    indexed_picture(PALETTE12, INDICES12).save(folder / "in.png")
    subprocess.run([gm, "convert", str(folder / "in.png"), str(folder / "source.bmp")], check=True,
                   capture_output=True)
    return (folder / "source.bmp").read_bytes()


def by_pillow(picture, mode):
    def make(folder):
        picture().convert(mode).save(folder / "source.bmp", "BMP")
        return (folder / "source.bmp").read_bytes()
    return make


def by_ppmtobmp(picture):
    def make(folder):
        ppmtobmp = shutil.which("ppmtobmp")
        if ppmtobmp is None:
            pytest.skip("netpbm is not installed")
        picture().convert("RGB").save(folder / "in.ppm")
        with open(folder / "in.ppm", "rb") as given:
            run = subprocess.run([ppmtobmp, "-os2"], stdin=given, capture_output=True, check=True)
        return run.stdout
    return make


def colour_picture():
    return Image.fromarray(COLOUR, "RGB")


def rle4_by_hand(folder):
    """An RLE4 bitmap of 12 entries (no encoder at hand writes RLE4): encoded
    and absolute runs, a delta and an early end of line, whose skipped pixels
    take entry 0, then an end of bitmap leaving the top rows to entry 0."""
    palette = PALETTE12
    stream = bytes([5, 0x12, 0, 3, 0x34, 0x50, 4, 0xBA])  # 1 2 1 2 1 | 3 4 5 | B A B A
    stream += bytes([0, 2, 3, 1])  # right 3 and up 1: the rest of row 0 and 3 pixels of row 1 skipped
    stream += bytes([2, 0x99, 0, 0])  # two 9s, then the rest of row 1 skipped
    stream += bytes([WIDTH, 0x67, 0, 0, 0, 1])  # row 2 of 6 7 6 7 ..., end of bitmap
    want = np.zeros((HEIGHT, WIDTH), np.uint8)
    want[0, :12] = [1, 2, 1, 2, 1, 3, 4, 5, 0xB, 0xA, 0xB, 0xA]
    want[1, 15:17] = 9
    want[2] = [6 if x % 2 == 0 else 7 for x in range(WIDTH)]
    entries = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 54 + len(entries)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 4, 2, len(stream), 3780, 3780, len(palette), 0)
    data = struct.pack("<2sIHHI", b"BM", offset + len(stream), 0, 0, offset) + info + entries + stream
    return data, numpy_palette_gray(palette[:, ::-1])[want[::-1]]


def rgb_of(palette_rgb, indices):
    return palette_rgb[indices]


GRAY1 = gray_rgb(BILEVEL)

# name: (maker of the source's bytes, its bit count, the picture as red, green,
# blue top row first, whether the tool reads it). The levels follow from the
# picture: the palette rule for palette kinds, the pixel rule for direct ones.
REAL = {
    "ImageMagick default 8-bit: RLE8, V5 header": (by_imagemagick([]), 8, rgb_of(PALETTE200, INDICES200), False),
    "ImageMagick -compress RLE BMP3: 8-bit": (by_imagemagick(["-compress", "RLE"], "BMP3:"), 8,
                                              rgb_of(PALETTE200, INDICES200), False),
    "GraphicsMagick 12 colours: 4-bit": (by_graphicsmagick, 4, rgb_of(PALETTE12, INDICES12), False),
    "Pillow RGBA: 32-bit": (by_pillow(colour_picture, "RGBA"), 32, COLOUR, False),
    "Pillow 1: 1-bit": (by_pillow(lambda: Image.fromarray(BILEVEL, "L"), "1"), 1, GRAY1, False),
    "ppmtobmp -os2: 24-bit OS/2 1.x": (by_ppmtobmp(colour_picture), 24, COLOUR, False),
    "ppmtobmp -os2: 8-bit OS/2 1.x": (by_ppmtobmp(lambda: indexed_picture(PALETTE200, INDICES200)), 8,
                                      rgb_of(PALETTE200, INDICES200), False),
    "Pillow RGB: 24-bit": (by_pillow(colour_picture, "RGB"), 24, COLOUR, True),
}


def bits_of(data):
    info_size, = struct.unpack_from("<I", data, 14)
    return struct.unpack_from("<H", data, 24 if info_size == 12 else 28)[0]


def made(name, folder):
    """The source's bytes and its gray levels by the rule, top row first."""
    make, bits, rgb, _ = REAL[name]
    data = make(folder)
    assert bits_of(data) == bits  # the encoder wrote the kind the case is about
    bgr = rgb[..., ::-1]
    return data, numpy_palette_gray(bgr) if bits <= 8 else numpy_gray(bgr)


def levels_of(result):
    """The gray levels of a compact or viewable result, top row first."""
    offset, = struct.unpack_from("<I", result, 10)
    width, height = struct.unpack_from("<ii", result, 18)
    stride = (width + 3) & ~3
    rows = np.frombuffer(result, np.uint8, stride * abs(height), offset).reshape(abs(height), stride)[:, :width]
    return rows[::-1] if height > 0 else rows


@pytest.mark.parametrize("name", list(REAL))
def test_everyday_encoders_converted_exactly(name, tool, tmp_path):
    data, levels = made(name, tmp_path)
    tool_reads = REAL[name][3]
    (tmp_path / "in.bmp").write_bytes(data)
    compact = tovrin.convert_bytes(data, any_bmp=True)
    assert compact[:2] == b"BM" and struct.unpack_from("<I", compact, 14) == (40,)
    assert struct.unpack_from("<ii", compact, 18) == (WIDTH, HEIGHT)
    assert np.array_equal(levels_of(compact), levels)
    view = tovrin.convert_bytes(data, any_bmp=True, view=True)
    assert np.array_equal(levels_of(view), levels)
    # The file conversion is the memory one.
    tovrin.convert(tmp_path / "in.bmp", tmp_path / "gray.bmp", any_bmp=True)
    tovrin.convert(tmp_path / "in.bmp", tmp_path / "view.bmp", any_bmp=True, view=True)
    assert (tmp_path / "gray.bmp").read_bytes() == compact
    assert (tmp_path / "view.bmp").read_bytes() == view
    # Where the tool reads the file, the flag changes nothing.
    run = subprocess.run([tool, "in.bmp", "tool.bmp"], cwd=tmp_path, capture_output=True, text=True)
    if tool_reads:
        assert run.returncode == 0, run.stdout
        assert (tmp_path / "tool.bmp").read_bytes() == compact == tovrin.convert_bytes(data)
    else:
        assert run.stdout.strip() == "Error: Bad image format"
        with pytest.raises(tovrin.BadFormat) as refused:
            tovrin.convert_bytes(data)
        assert refused.value.any_bmp_reads and refused.value.reason


@pytest.mark.parametrize("name", list(REAL))
def test_pillow_shows_the_viewable_form_with_the_levels(name, tmp_path):
    data, levels = made(name, tmp_path)
    shown = shown_by_pillow(tovrin.convert_bytes(data, any_bmp=True, view=True), tmp_path)
    assert np.array_equal(shown, gray_rgb(levels))


def test_rle4_deltas_take_entry_0(tmp_path):
    data, levels = rle4_by_hand(tmp_path)
    compact = tovrin.convert_bytes(data, any_bmp=True)
    assert np.array_equal(levels_of(compact), levels)
    assert struct.unpack_from("<ii", compact, 38) == (3780, 3780)  # pixels per metre copied
    shown = shown_by_pillow(tovrin.convert_bytes(data, any_bmp=True, view=True), tmp_path)
    assert np.array_equal(shown, gray_rgb(levels))


def bitfields16(masks, values):
    """A 16-bit BI_BITFIELDS bitmap, top-down, of `values` (H, W) uint16."""
    height, width = values.shape
    stride = (width * 16 + 31) // 32 * 4
    rows = np.zeros((height, stride), np.uint8)
    rows[:, :2 * width] = values.astype("<u2").view(np.uint8).reshape(height, -1)
    offset = 54 + 12
    info = struct.pack("<IiiHHIIiiII", 40, width, -height, 1, 16, 3, rows.size, 0, 0, 0, 0)
    return (struct.pack("<2sIHHI", b"BM", offset + rows.size, 0, 0, offset) + info + struct.pack("<III", *masks)
            + rows.tobytes())


def test_16_bit_channels_scaled_by_rounding(tmp_path):
    values = rng.integers(0, 1 << 16, (5, 7), dtype=np.uint16)
    red, green, blue = values >> 11, values >> 5 & 63, values & 31
    # round(v * 255 / (2^n - 1)), computed in exact integers: halves do not occur.
    scale = lambda v, n: (v.astype(np.int64) * 255 * 2 + (2 ** n - 1)) // (2 * (2 ** n - 1))
    bgr = np.stack([scale(blue, 5), scale(green, 6), scale(red, 5)], axis=-1).astype(np.uint8)
    data = bitfields16((0xF800, 0x07E0, 0x001F), values)
    compact = tovrin.convert_bytes(data, any_bmp=True)
    assert np.array_equal(levels_of(compact), numpy_gray(bgr))
    shown = shown_by_pillow(tovrin.convert_bytes(data, any_bmp=True, view=True), tmp_path)
    assert np.array_equal(shown, gray_rgb(numpy_gray(bgr)))



def rle8(stream):
    data = bytearray(bitmap(4, 2, 8))[:54 + 1024] + bytes(stream)
    struct.pack_into("<I", data, 30, 1)  # BI_RLE8
    struct.pack_into("<I", data, 2, len(data))
    return bytes(data)


# name: (source, flags as keywords, the reason, whether any_bmp reads it)
REFUSED = {
    "RLE8 without the flag": (rle8([4, 7, 0, 0, 4, 9, 0, 1]), {}, "RLE-compressed 8-bit", True),
    "RLE8 cut short": (rle8([4, 7, 0, 0, 4]), {"any_bmp": True}, None, False),
    "RLE8 run leaving the row": (rle8([9, 7, 0, 1]), {"any_bmp": True}, None, False),
    "not a BMP": (b"GIF89a" + bytes(60), {"any_bmp": True}, "not a BMP", False),
    "24-bit cut short": (bitmap(5, 3, 24)[:-7], {}, "cut short", False),
}


@pytest.mark.parametrize("name", list(REFUSED))
def test_a_refusal_says_why(name, tmp_path):
    data, keywords, reason, any_bmp_reads = REFUSED[name]
    (tmp_path / "in.bmp").write_bytes(data)
    for call in (lambda: tovrin.convert_bytes(data, **keywords),
                 lambda: tovrin.convert(tmp_path / "in.bmp", tmp_path / "out.bmp", **keywords),
                 lambda: tovrin.convert_bytes(data, view=True, **keywords)):
        with pytest.raises(tovrin.BadFormat) as refused:
            call()
        assert str(refused.value) == "Error: Bad image format"
        assert refused.value.reason.startswith(reason) if reason else refused.value.reason
        assert refused.value.any_bmp_reads is any_bmp_reads
    assert not (tmp_path / "out.bmp").exists()
    if any_bmp_reads:
        tovrin.convert_bytes(data, any_bmp=True)


def test_other_failures_have_no_reason(tmp_path):
    with pytest.raises(tovrin.CannotOpen) as missing:
        tovrin.convert(tmp_path / "missing.bmp", tmp_path / "out.bmp", any_bmp=True)
    assert (str(missing.value), missing.value.reason, missing.value.any_bmp_reads) == ("Error: Cannot open file", "",
                                                                                       False)


def test_expand_alone_stays_for_uncompressed_8_bit():
    data = rle8([4, 7, 0, 0, 4, 9, 0, 1])
    with pytest.raises(tovrin.BadFormat) as refused:
        tovrin.convert_bytes(data, expand=True, any_bmp=True)
    assert not refused.value.any_bmp_reads
    plain = bitmap(5, 3, 8)
    assert tovrin.convert_bytes(plain, expand=True, any_bmp=True) == tovrin.convert_bytes(plain, expand=True)
