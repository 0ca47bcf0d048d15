#!/usr/bin/env python3
"""The any-BMP decoders on bitmaps that everyday encoders write, and on RLE
streams built here (no encoder at hand writes RLE4 or RLE deltas).

Each file is decoded by the test program and compared pixel by pixel with
ImageMagick's decoding (`convert FILE rgb:-`), which follows the rule for
RLE (skipped pixels take palette entry 0). 16-bit files are compared with
levels computed here instead: ImageMagick does not scale their channels by
rounding, and the rule is round(v * 255 / (2^n - 1)).

With CONVERT_WITH_FLAGS (tests/convert_with_flags.c), each file also goes
through the library with TOVRIN_ANY_BMP, compact and viewable: the gray
levels of both must be the rule's on the reference colours (the palette rule
for palette kinds, the pixel rule for direct ones), and Pillow must show the
viewable result with those levels.

Exits 77 (a skip) when Pillow or one of the encoders is not installed.

usage: any_bmp_real_check.py ANY_BMP_DECODE [CONVERT_WITH_FLAGS]
"""

import os
import random
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

# The encoder finder, header reader, gray rules, makers and table of the tool's
# own real-world check (which exits 77 on import when Pillow is missing).
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_world_check import (Image, find_encoders, header_of, palette_gray, piped, pillow, pixel_gray,  # noqa: E402
                              report, run)

WIDTH, HEIGHT = 61, 37  # odd, so that rows of every bit count carry padding


def make_pictures(folder):
    rng = random.Random(20261213)
    colour = Image.new("RGB", (WIDTH, HEIGHT))
    colour.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(WIDTH * HEIGHT)])
    colour.save(folder / "colour.png")
    colour.save(folder / "colour.ppm")
    for name, count in (("palette200", 200), ("palette12", 12)):
        picture = Image.new("P", (WIDTH, HEIGHT))
        picture.putpalette([rng.randrange(256) for _ in range(3 * count)])
        # Runs of one index and stretches of changing ones, so that RLE writers
        # use both encoded and absolute runs.
        picture.putdata([(x // 7 + y) % count if y % 3 else rng.randrange(count)
                         for y in range(HEIGHT) for x in range(WIDTH)])
        picture.save(folder / f"{name}.png")
        picture.convert("RGB").save(folder / f"{name}.ppm")
    bilevel = Image.new("1", (WIDTH, HEIGHT))
    bilevel.putdata([255 if rng.random() < 0.5 else 0 for _ in range(WIDTH * HEIGHT)])
    bilevel.save(folder / "bilevel.png")


def rle_by_hand(bits, rows_of_runs, palette):
    """A bottom-up RLE8 (bits 8) or RLE4 (bits 4) bitmap of the given stream."""
    stream = bytes(rows_of_runs)
    entries = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + 40 + len(entries)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, bits, 1 if bits == 8 else 2, len(stream), 2835, 2835,
                       len(palette), 0)
    return struct.pack("<2sIHHI", b"BM", offset + len(stream), 0, 0, offset) + info + entries + stream


def rle_stream(bits, rng):
    """Rows of encoded runs, absolute runs, deltas and ends of line, ending early
    with an end of bitmap: every way of skipping pixels."""
    out = []
    y = 0
    while y < HEIGHT - 3:
        x = 0
        while x < WIDTH:
            room = WIDTH - x
            pick = rng.randrange(10)
            if pick < 4:
                n = min(room, rng.randrange(1, 20))
                out += [n, rng.randrange(256) if bits == 8 else rng.randrange(16) << 4 | rng.randrange(16)]
            elif pick < 7 and room >= 3:
                n = min(room, rng.randrange(3, 30))
                if bits == 8:
                    data = [rng.randrange(256) for _ in range(n)]
                else:
                    data = [rng.randrange(256) for _ in range((n + 1) // 2)]
                out += [0, n] + data + [0] * (len(data) % 2)
            elif pick < 8 and y < HEIGHT - 5:
                dx, dy = rng.randrange(0, room + 1), rng.randrange(0, 2)
                out += [0, 2, dx, dy]
                x += dx
                y += dy
                continue
            else:
                break
            x += n
        out += [0, 0]
        y += 1
    return out + [0, 1]


def cases(magick, gm, ppmtobmp):
    """(name, maker) pairs; a maker writes the bitmap to a path in a folder."""
    def by_hand(bits, seed):
        def make(folder, out):
            rng = random.Random(seed)
            palette = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(256 if bits == 8 else 16)]
            out.write_bytes(rle_by_hand(bits, rle_stream(bits, rng), palette))
        return make

    c, p200, p12 = "{folder}/colour.png", "{folder}/palette200.png", "{folder}/palette12.png"
    return [
        ("ImageMagick BMP3: -compress RLE, 8-bit", run([magick, p200, "-compress", "RLE", "BMP3:{out}"])),
        ("ImageMagick default RLE, 8-bit, V5 header", run([magick, p200, "-compress", "RLE", "{out}"])),
        ("ImageMagick RLE of 12 colours", run([magick, p12, "-compress", "RLE", "BMP3:{out}"])),
        ("GraphicsMagick -compress RLE, 8-bit", run([gm, "convert", p200, "-compress", "RLE", "BMP3:{out}"])),
        ("GraphicsMagick 12 colours, 4-bit", run([gm, "convert", p12, "-compress", "RLE", "{out}"])),
        ("ImageMagick with alpha, 32-bit", run([magick, c, "-alpha", "set", "{out}"])),
        ("ImageMagick RGB565, 16-bit", run([magick, c, "-define", "bmp:subtype=RGB565", "{out}"])),
        ("ImageMagick RGB555, 16-bit", run([magick, c, "-define", "bmp:subtype=RGB555", "{out}"])),
        ("ImageMagick BMP2: (OS/2 1.x), 24-bit", run([magick, c, "BMP2:{out}"])),
        ("ImageMagick BMP2: (OS/2 1.x), 8-bit", run([magick, p200, "BMP2:{out}"])),
        ("Pillow RGBA, 32-bit", pillow("colour.png", "RGBA")),
        ("Pillow 1, 1-bit", pillow("bilevel.png", "1")),
        ("netpbm ppmtobmp -os2, 24-bit", piped([ppmtobmp, "-os2"], "colour.ppm")),
        ("netpbm ppmtobmp -os2, 8-bit", piped([ppmtobmp, "-os2"], "palette200.ppm")),
        ("netpbm ppmtobmp -os2, 4-bit", piped([ppmtobmp, "-os2"], "palette12.ppm")),
        ("netpbm ppmtobmp -bpp 4, 4-bit", piped([ppmtobmp, "-bpp", "4"], "palette12.ppm")),
        ("RLE8 with deltas by hand", by_hand(8, 1)),
        ("RLE4 with deltas by hand", by_hand(4, 2)),
    ]


def masks_of(data, h):
    """The colour masks of a 16-, 24- or 32-bit file: its bit fields, or the default layout's."""
    if h["compression"] in (3, 6):  # behind a 40-byte header or inside a longer one, at the same place
        return struct.unpack_from("<III", data, 54)
    return (0x7C00, 0x03E0, 0x001F) if h["bits"] == 16 else (0xFF0000, 0x00FF00, 0x0000FF)


def direct_colours(data):
    """The RGB levels of an uncompressed 16-, 24- or 32-bit file, default
    layout or bit fields, top row first, each channel of n bits scaled by the
    rule: round(v * 255 / (2^n - 1))."""
    h = header_of(data)
    bits = h["bits"]
    masks = masks_of(data, h)
    stride = (h["width"] * bits + 31) // 32 * 4
    rows = range(abs(h["height"])) if h["height"] < 0 else reversed(range(h["height"]))
    step = bits // 8
    out = bytearray()
    for y in rows:
        at = h["offset"] + y * stride
        for x in range(h["width"]):
            v = int.from_bytes(data[at + step * x:at + step * (x + 1)], "little")
            for mask in masks:
                shift = (mask & -mask).bit_length() - 1
                top = mask >> shift
                out.append(round((v >> shift & top) * 255 / top))
    return bytes(out)


def result_levels(result):
    """The gray levels of a compact or viewable result, top row first."""
    offset, = struct.unpack_from("<I", result, 10)
    width, height = struct.unpack_from("<ii", result, 18)
    stride = (width + 3) & ~3
    rows = [result[offset + y * stride:offset + y * stride + width] for y in range(abs(height))]
    return b"".join(reversed(rows) if height > 0 else rows)


def levels_of(colours, palette_kind):
    """The gray level of every RGB colour, by the palette rule or the pixel rule."""
    rule = palette_gray if palette_kind else pixel_gray
    return bytes(rule(*colours[i:i + 3]) for i in range(0, len(colours), 3))


def library_problem(convert, source, folder, rgb, palette_kind, size=(WIDTH, HEIGHT)):
    """What is wrong with the library's results for `source` of `size` pixels, or None."""
    want = levels_of(rgb, palette_kind)
    for form, flags in (("compact", ["any-bmp"]), ("viewable", ["any-bmp", "viewable"])):
        out = folder / f"{form}.bmp"
        ran = subprocess.run([convert, str(source), str(out)] + flags, capture_output=True, text=True)
        if ran.returncode != 0:
            return f"the library refuses it ({form}): {ran.stdout.strip()}"
        result = out.read_bytes()
        if struct.unpack_from("<ii", result, 18) != size:
            return f"{form} result of {struct.unpack_from('<ii', result, 18)} pixels"
        got = result_levels(result)
        if got != want:
            first = next(i for i in range(len(want)) if got[i] != want[i])
            return f"{form} level at ({first % size[0]}, {first // size[0]}) is {got[first]}, the rule gives {want[first]}"
    with Image.open(folder / "viewable.bmp") as image:
        shown = image.convert("L").tobytes()
    if shown != want:
        return "Pillow shows other levels in the viewable result"
    return None


# Rows of 4 MiB and more: the library decodes an RLE stream this large a band
# at a time on two threads, the second checking it as the file is read.
LARGE = (2403, 1800)


def large_rle_problem(magick, convert, folder):
    """An RLE8 file of LARGE pixels that ImageMagick writes (runs of 1 to 24,
    200 colours), through the library: its levels against ImageMagick's
    decoding by the palette rule, or None."""
    rng = random.Random(77)
    width, height = LARGE
    picture = Image.new("P", LARGE)
    picture.putpalette([rng.randrange(256) for _ in range(3 * 200)])
    data = bytearray()
    while len(data) < width * height:
        data += bytes((rng.randrange(200),)) * rng.randrange(1, 25)
    picture.putdata(bytes(data[:width * height]))
    picture.save(folder / "large.png")
    source = folder / "large.bmp"
    subprocess.run([magick, str(folder / "large.png"), "-compress", "RLE", f"BMP3:{source}"], check=True)
    if struct.unpack_from("<I", source.read_bytes(), 30)[0] != 1:
        return "ImageMagick did not write RLE8"
    shown = subprocess.run([magick, str(source), "-depth", "8", "rgb:-"], capture_output=True)
    if len(shown.stdout) != width * height * 3:
        return f"ImageMagick cannot decode it: {shown.stderr.decode().strip()}"
    return library_problem(convert, source, folder, shown.stdout, True, LARGE)


def main():
    decoder = os.path.abspath(sys.argv[1])
    convert = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    encoders = find_encoders()
    missing = [name for name, command in encoders.items() if not command]
    if missing:
        print("skipped: not installed:", ", ".join(missing))
        return 77
    magick, gm, ppmtobmp = encoders["ImageMagick"][0], encoders["GraphicsMagick"][0], encoders["netpbm"][0]
    failures = 0
    rows = []
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        make_pictures(work)
        for name, make in cases(magick, gm, ppmtobmp):
            source = work / "source.bmp"
            make(work, source)
            data = source.read_bytes()
            h = header_of(data)
            ran = subprocess.run([decoder, str(source)], capture_output=True)
            problem = None
            if ran.returncode != 0:
                problem = f"refused: {ran.stderr.decode().strip()}"
            else:
                header = f"P6\n{WIDTH} {HEIGHT}\n255\n".encode()
                got = ran.stdout[len(header):]
                if not ran.stdout.startswith(header):
                    problem = f"header {ran.stdout[:20]!r}"
                else:
                    if h["bits"] == 16:
                        want = direct_colours(data)
                    else:
                        shown = subprocess.run([magick, str(source), "-depth", "8", "rgb:-"], capture_output=True)
                        # ImageMagick warns of an end of file after an RLE stream's end
                        # of bitmap, yet writes the whole picture.
                        want = shown.stdout if len(shown.stdout) == WIDTH * HEIGHT * 3 else None
                        if want is None:
                            problem = f"ImageMagick cannot decode it: {shown.stderr.decode().strip()}"
                    if problem is None and convert is not None:
                        problem = library_problem(convert, source, work, want, h["bits"] <= 8)
                    if problem is None and got != want:
                        wrong = [i for i in range(0, min(len(got), len(want)), 3) if got[i:i + 3] != want[i:i + 3]]
                        first = wrong[0] // 3 if wrong else 0
                        problem = (f"{len(wrong)} pixels differ (lengths {len(got)}, {len(want)}), first at "
                                   f"({first % WIDTH}, {first // WIDTH}): {got[3 * first:3 * first + 3].hex()}, "
                                   f"want {want[3 * first:3 * first + 3].hex()}")
            failures += bool(problem)
            form = f"{h['bits']}-bit, biSize {h['info_size']}, compression {h['compression']}"
            rows.append((name, form, "FAILED: " + problem if problem else "decoded exactly" + (", converted exactly" if convert else "")))
        if convert is not None:
            problem = large_rle_problem(magick, convert, work)
            failures += bool(problem)
            rows.append((f"ImageMagick -compress RLE, {LARGE[0]} x {LARGE[1]}", "8-bit, biSize 40, compression 1",
                         "FAILED: " + problem if problem else "converted exactly"))
    return report(rows, failures)


if __name__ == "__main__":
    sys.exit(main())
