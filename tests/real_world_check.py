#!/usr/bin/env python3
"""Runs tovrin on bitmaps that everyday programs write, made here and now.

ImageMagick, GraphicsMagick, Pillow and netpbm each write bitmaps of a test
picture in the forms people meet: 24- and 8-bit, 40-, 108- and 124-byte
information headers, RLE-compressed, OS/2 1.x. A top-down copy is made of
every uncompressed one. Every file must either convert to exactly the gray
levels the luminance rule gives for the colours Pillow decodes from it, in a
result Pillow opens as a gray image with those levels (the /r expansion too),
or be refused with "Error: Bad image format" and no destination.

Exits 77 (a skip) when Pillow or one of the encoders is not installed.

usage: real_world_check.py TOVRIN
"""

import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

try:
    from PIL import Image
except ImportError:
    print("skipped: Pillow is not installed for", sys.executable)
    sys.exit(77)

WIDTH, HEIGHT = 61, 37  # odd: 24-bit rows carry one padding byte, 8-bit rows three
REFUSED = b"Error: Bad image format\n"


def find_encoders():
    """The encoder commands, or None for each one missing. /usr/local/bin may
    hold a stand-in for ImageMagick, so Debian's own binary comes first."""
    magick = next((c for c in (shutil.which("convert-im6.q16"), "/usr/bin/convert", shutil.which("magick"),
                               shutil.which("convert")) if c and os.path.exists(c)), None)
    gm = shutil.which("gm")
    ppmtobmp = shutil.which("ppmtobmp")
    return {"ImageMagick": magick and [magick], "GraphicsMagick": gm and [gm, "convert"],
            "netpbm": ppmtobmp and [ppmtobmp]}


def pixel_gray(red, green, blue):
    # Python floats are IEEE doubles, and each operation rounds on its own.
    return int(((green * 0.59 + red * 0.30) + blue * 0.11) + 0.5)


def palette_gray(red, green, blue):
    return int(((blue * 0.11 + green * 0.59) + red * 0.30) + 0.5)


def make_pictures(folder):
    """A colour picture of more than 256 colours, and one of 200 palette
    colours; both hold colours whose exact weighted sum ends in one half."""
    rng = random.Random(20261212)
    halves = [(1, 4, 44), (0, 5, 5), (3, 0, 5)]
    colours = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(WIDTH * HEIGHT)]
    colours[:len(halves)] = halves
    colour = Image.new("RGB", (WIDTH, HEIGHT))
    colour.putdata(colours)
    colour.save(folder / "colour.png")
    colour.save(folder / "colour.ppm")

    entries = halves + [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(197)]
    palette = Image.new("P", (WIDTH, HEIGHT))
    palette.putpalette([channel for entry in entries for channel in entry])
    palette.putdata([i % len(entries) if i < 400 else rng.randrange(len(entries)) for i in range(WIDTH * HEIGHT)])
    palette.save(folder / "palette.png")
    palette.convert("RGB").save(folder / "palette.ppm")


def header_of(data):
    """The fields that tell a bitmap's form."""
    info_size = struct.unpack_from("<I", data, 14)[0]
    if info_size == 12:  # OS/2 1.x: 16-bit width and height, no compression field
        width, height, _, bits = struct.unpack_from("<HHHH", data, 18)
        compression = 0
    else:  # an OS/2 2.x header may stop after any field: the missing ones are 0
        width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
        compression = struct.unpack_from("<I", data, 30)[0] if info_size >= 20 else 0
    return {"offset": struct.unpack_from("<I", data, 10)[0], "info_size": info_size, "width": width,
            "height": height, "bits": bits, "compression": compression}


def top_down_copy(data):
    """The same picture with its rows in the opposite order and a negative height."""
    h = header_of(data)
    stride = (h["width"] * h["bits"] + 31) // 32 * 4
    start, rows = h["offset"], abs(h["height"])
    body = data[start:start + stride * rows]
    flipped = b"".join(body[i * stride:(i + 1) * stride] for i in reversed(range(rows)))
    out = bytearray(data)
    out[start:start + len(flipped)] = flipped
    struct.pack_into("<i", out, 22, -h["height"])
    return bytes(out)


def larger_header(data, size):
    """The picture behind an information header of `size` bytes: the fields
    past the first 40 are zero (no colour-space data), as a V4 writer may leave them."""
    extra = size - 40
    out = bytearray(data[:54]) + bytes(extra) + data[54:]
    struct.pack_into("<I", out, 2, len(out))
    struct.pack_into("<I", out, 10, header_of(data)["offset"] + extra)
    struct.pack_into("<I", out, 14, size)
    return bytes(out)


def os2_core(data):
    """A 40-byte-header 8-bit bitmap rewritten with OS/2 1.x's 12-byte header
    and 3-byte palette entries, as old OS/2 and Windows 2 programs wrote it."""
    h = header_of(data)
    colours = data[54:h["offset"]]
    entries = b"".join(colours[i:i + 3] for i in range(0, len(colours), 4))
    rows = data[h["offset"]:]
    offset = 14 + 12 + len(entries)
    core = struct.pack("<IHHHH", 12, h["width"], h["height"], 1, h["bits"])
    return struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset) + core + entries + rows


def run(command):
    """A maker that runs `command`, its words formatted with {folder} and {out}."""
    def make(folder, out):
        subprocess.run([str(word).format(folder=folder, out=out) for word in command], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return make


def piped(command, source):
    """A maker that pipes the file `source` of the folder through `command`."""
    def make(folder, out):
        with open(folder / source, "rb") as given, open(out, "wb") as taken:
            subprocess.run(command, stdin=given, stdout=taken, stderr=subprocess.DEVNULL, check=True)
    return make


def pillow(source, mode):
    """A maker that has Pillow save the file `source` of the folder in `mode` as a BMP."""
    def make(folder, out):
        Image.open(folder / source).convert(mode).save(out, "BMP")
    return make


def cases(encoders):
    """(name, maker) pairs; a maker writes the bitmap to a path in a folder."""
    magick, gm, ppmtobmp = encoders["ImageMagick"], encoders["GraphicsMagick"], encoders["netpbm"]

    def derived(base, change):
        def make(folder, out):
            base(folder, folder / "base.bmp")
            out.write_bytes(change((folder / "base.bmp").read_bytes()))
        return make

    png, pal = "{folder}/colour.png", "{folder}/palette.png"
    return [
        ("ImageMagick default, 24-bit", run(magick + [png, "{out}"])),
        ("ImageMagick BMP3:, 24-bit", run(magick + [png, "BMP3:{out}"])),
        ("ImageMagick gray colour space, 24-bit", run(magick + [png, "-colorspace", "Gray", "{out}"])),
        ("ImageMagick default, 8-bit", run(magick + [pal, "{out}"])),
        ("ImageMagick uncompressed, 8-bit", run(magick + [pal, "-compress", "None", "{out}"])),
        ("ImageMagick BMP3: uncompressed, 8-bit", run(magick + [pal, "-compress", "None", "BMP3:{out}"])),
        ("ImageMagick BMP3: -compress RLE, 8-bit", run(magick + [pal, "-compress", "RLE", "BMP3:{out}"])),
        ("ImageMagick BMP2: (OS/2 1.x header), 24-bit", run(magick + [png, "BMP2:{out}"])),
        ("ImageMagick with alpha, 32-bit", run(magick + [png, "-alpha", "set", "{out}"])),
        ("GraphicsMagick default, 24-bit", run(gm + [png, "{out}"])),
        ("GraphicsMagick default, 8-bit", run(gm + [pal, "{out}"])),
        ("GraphicsMagick uncompressed, 8-bit", run(gm + [pal, "-compress", "None", "{out}"])),
        ("Pillow RGB, 24-bit", pillow("colour.png", "RGB")),
        ("Pillow P, 8-bit", pillow("palette.png", "P")),
        ("Pillow L, 8-bit", pillow("colour.png", "L")),
        ("Pillow RGBA, 32-bit", pillow("colour.png", "RGBA")),
        ("netpbm ppmtobmp, 24-bit", piped(ppmtobmp, "colour.ppm")),
        ("netpbm ppmtobmp, 8-bit", piped(ppmtobmp, "palette.ppm")),
        ("netpbm ppmtobmp -os2, 24-bit", piped(ppmtobmp + ["-os2"], "colour.ppm")),
        ("netpbm ppmtobmp -os2, 8-bit", piped(ppmtobmp + ["-os2"], "palette.ppm")),
        ("OS/2 1.x by hand, 8-bit", derived(pillow("palette.png", "P"), os2_core)),
        ("V4 header (108) by hand, 8-bit", derived(pillow("palette.png", "P"), lambda b: larger_header(b, 108))),
        ("OS/2 2.x header (64) by hand, 24-bit", derived(pillow("colour.png", "RGB"), lambda b: larger_header(b, 64))),
    ]


def run_tool(tool, folder, *arguments):
    return subprocess.run([tool, *arguments], cwd=folder, capture_output=True)


def decoded_levels(path, rule):
    """The gray level of every pixel Pillow decodes from `path`, by `rule`."""
    with Image.open(path) as picture:
        return [rule(*rgb) for rgb in picture.convert("RGB").getdata()]


def shown_levels(path):
    """What Pillow shows of a result: it must open it as a gray image."""
    with Image.open(path) as picture:
        if picture.mode != "L" or picture.size != (WIDTH, HEIGHT):
            raise AssertionError(f"Pillow opens it as {picture.mode} {picture.size}, not a gray image")
        return list(picture.getdata())


def check_converted(tool, folder, source, header):
    """None when the default run and /r both give the decoded levels, else what went wrong."""
    rule = pixel_gray if header["bits"] == 24 else palette_gray
    want = decoded_levels(source, rule)
    for arguments, result in (([source.name, "gray.bmp"], "gray.bmp"), (["gray.bmp", "full.bmp", "/r"], "full.bmp")):
        ran = run_tool(tool, folder, *arguments)
        if ran.returncode != 0 or ran.stdout or ran.stderr:
            return f"tovrin {' '.join(arguments)}: status {ran.returncode}, {ran.stdout!r} {ran.stderr!r}"
        out = header_of((folder / result).read_bytes())
        if out["info_size"] != 40 or (out["height"] < 0) != (header["height"] < 0):
            return f"{result}: biSize {out['info_size']}, height {out['height']}"
        got = shown_levels(folder / result)
        wrong = [i for i, (g, w) in enumerate(zip(got, want)) if g != w]
        if wrong:
            i = wrong[0]
            return f"{result}: {len(wrong)} pixels wrong, first ({i % WIDTH}, {i // WIDTH}): {got[i]}, want {want[i]}"
    return None


def check_refused(tool, folder, source):
    ran = run_tool(tool, folder, source.name, "never.bmp")
    if ran.returncode != 255 or ran.stdout != REFUSED.replace(b"\n", os.linesep.encode()) or ran.stderr:
        return f"status {ran.returncode}, {ran.stdout!r} {ran.stderr!r}"
    if (folder / "never.bmp").exists():
        return "a destination was created"
    return None


def describe(header):
    compression = {0: "none", 1: "RLE8", 2: "RLE4", 3: "bit fields"}.get(header["compression"], header["compression"])
    rows = "top-down" if header["height"] < 0 else "bottom-up"
    return f"{header['bits']:2}-bit, biSize {header['info_size']:3}, compression {compression}, {rows}"


def report(rows, failures):
    """Prints the (file, form, outcome) rows as a table and the tally; the exit status."""
    print("| file | form | outcome |")
    print("|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print(f"{len(rows) - failures} passed, {failures} failed")
    return 1 if failures else 0


def main():
    tool = os.path.abspath(sys.argv[1])
    encoders = find_encoders()
    missing = [name for name, command in encoders.items() if not command]
    if missing:
        print("skipped: not installed:", ", ".join(missing))
        return 77
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        make_pictures(work)
        rows = []
        for name, make in cases(encoders):
            source = work / "source.bmp"
            make(work, source)
            data = source.read_bytes()
            variants = [(name, data)]
            h = header_of(data)
            if h["info_size"] >= 40 and h["compression"] == 0 and h["height"] > 0:
                variants.append((name + ", top-down copy", top_down_copy(data)))
            for label, bytes_ in variants:
                source.write_bytes(bytes_)
                header = header_of(bytes_)
                # The tool reads what it can read right; every other form is refused.
                readable = header["info_size"] >= 40 and header["compression"] == 0 and header["bits"] in (8, 24)
                problem = check_converted(tool, work, source, header) if readable else check_refused(tool, work, source)
                outcome = ("converted, levels exact" if readable else "refused: Bad image format") if not problem \
                    else "FAILED: " + problem
                failures += bool(problem)
                rows.append((label, describe(header), outcome))
                for leftover in ("gray.bmp", "full.bmp"):
                    (work / leftover).unlink(missing_ok=True)
    return report(rows, failures)


if __name__ == "__main__":
    sys.exit(main())
