"""convert(view=True) and convert_bytes(view=True): the tool's two steps
(``tovrin SRC tmp && tovrin tmp DST /r``, or ``tovrin SRC DST /r`` for a
compact gray source) in one call, and the exact gray levels in the viewers
people open the result with."""

import struct
import subprocess

import numpy as np
import pytest

import tovrin
from conftest import gray_rgb, imagemagick, numpy_gray, numpy_palette_gray, shown_by_pillow


def bmp(picture, *, palette=None, top_down=False, clr_used=None):
    """A bitmap of `picture`, top row first: (H, W, 3) blue, green, red bytes
    for 24 bits, or (H, W) indices behind `palette` ((N, 3) blue, green, red)."""
    height, width = picture.shape[:2]
    bits = 24 if picture.ndim == 3 else 8
    stride = (width * bits + 31) // 32 * 4
    rows = np.full((height, stride), 0xA7, np.uint8)  # padding that shows whether it is kept
    rows[:, :width * bits // 8] = picture.reshape(height, -1)
    if not top_down:
        rows = rows[::-1]
    table = b"" if palette is None else b"".join(bytes((b, g, r, 0)) for b, g, r in palette)
    offset = 54 + len(table)
    used = clr_used if clr_used is not None else len(palette) if palette is not None else 0
    header = struct.pack("<2sIHHI", b"BM", offset + rows.size, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, 0, rows.size,
                       2835, 2835, used, 0)
    return header + info + table + rows.tobytes()


rng = np.random.default_rng(20261213)
COLOUR = rng.integers(0, 256, (13, 11, 3), dtype=np.uint8)  # blue, green, red; 33 bytes a row, padded
COLOUR[0, :4] = [(44, 4, 1), (5, 5, 0), (0, 5, 5), (90, 0, 2)]  # sums ending in one half
PALETTE = rng.integers(0, 256, (256, 3), dtype=np.uint8)
INDICES = rng.integers(0, 256, (9, 14), dtype=np.uint8)
RAMP = np.repeat(np.arange(256, dtype=np.uint8)[:, None], 3, axis=1)
LEVELS = rng.integers(0, 256, (5, 7), dtype=np.uint8)

# name: (source, the gray levels a viewer must show, top row first, or the tool's refusal)
SOURCES = {
    "24-bit": (bmp(COLOUR), numpy_gray(COLOUR)),
    "8-bit colour palette": (bmp(INDICES, palette=PALETTE), numpy_palette_gray(PALETTE)[INDICES]),
    "8-bit gray ramp": (bmp(INDICES, palette=RAMP), INDICES),
    "compact gray": (bmp(LEVELS, palette=np.zeros((1, 3), np.uint8)), LEVELS),
    "24-bit top-down": (bmp(COLOUR, top_down=True), numpy_gray(COLOUR)),
    "8-bit top-down": (bmp(INDICES, palette=PALETTE, top_down=True), numpy_palette_gray(PALETTE)[INDICES]),
    "refused: 16 bits": (bmp(COLOUR)[:28] + b"\x10" + bmp(COLOUR)[29:], "Error: Bad image format"),
    "refused: cut short": (bmp(COLOUR)[:-3], "Error: Bad image format"),
    "refused: short palette": (bmp(np.zeros((2, 2), np.uint8), palette=PALETTE[:2]), "Error: Bad image format"),
}


def by_the_tool(tool, folder, data, compact_gray):
    """The tool's steps on `data`: the result's bytes, or the first failing step's line."""
    (folder / "in.bmp").write_bytes(data)
    steps = [["in.bmp", "tool.bmp", "/r"]] if compact_gray else [["in.bmp", "tmp.bmp"], ["tmp.bmp", "tool.bmp", "/r"]]
    for arguments in steps:
        run = subprocess.run([tool] + arguments, cwd=folder, capture_output=True, text=True)
        if run.returncode != 0:
            return run.stdout.strip()
    return (folder / "tool.bmp").read_bytes()


@pytest.mark.parametrize("name", list(SOURCES))
def test_the_tools_two_steps_in_one(name, tool, tmp_path):
    data, levels = SOURCES[name]
    want = by_the_tool(tool, tmp_path, data, name.startswith("compact gray"))
    if isinstance(levels, str):
        assert want == levels
        for call in (lambda: tovrin.convert(tmp_path / "in.bmp", tmp_path / "view.bmp", view=True),
                     lambda: tovrin.convert_bytes(data, view=True)):
            with pytest.raises(tovrin.BadFormat, match=levels):
                call()
        assert not (tmp_path / "view.bmp").exists()
        return
    assert isinstance(want, bytes), want
    tovrin.convert(tmp_path / "in.bmp", tmp_path / "view.bmp", view=True)
    assert (tmp_path / "view.bmp").read_bytes() == want
    assert tovrin.convert_bytes(data, view=True) == want
    assert tovrin.convert_bytes(data, view=True, expand=True) == want  # view decides


def test_expand_alone_stays_the_tools_slash_r(tool, tmp_path):
    data = SOURCES["8-bit colour palette"][0]
    (tmp_path / "in.bmp").write_bytes(data)
    subprocess.run([tool, "in.bmp", "tool.bmp", "/r"], cwd=tmp_path, check=True)
    assert tovrin.convert_bytes(data, expand=True) == (tmp_path / "tool.bmp").read_bytes()
    assert tovrin.convert_bytes(data, expand=True) != tovrin.convert_bytes(data, view=True)


VIEWABLE = [name for name, (_, levels) in SOURCES.items() if not isinstance(levels, str)]


@pytest.mark.parametrize("name", VIEWABLE)
def test_pillow_shows_the_exact_levels(name, tmp_path):
    data, levels = SOURCES[name]
    shown = shown_by_pillow(tovrin.convert_bytes(data, view=True), tmp_path)
    assert np.array_equal(shown, gray_rgb(levels))


@pytest.mark.parametrize("name", VIEWABLE)
def test_imagemagick_shows_the_exact_levels(name, tmp_path):
    magick = imagemagick()
    data, levels = SOURCES[name]
    (tmp_path / "view.bmp").write_bytes(tovrin.convert_bytes(data, view=True))
    run = subprocess.run([magick, str(tmp_path / "view.bmp"), "-depth", "8", "rgb:-"], capture_output=True)
    assert run.returncode == 0, run.stderr
    shown = np.frombuffer(run.stdout, np.uint8).reshape(levels.shape + (3,))
    assert np.array_equal(shown, gray_rgb(levels))
