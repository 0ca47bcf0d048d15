#!/usr/bin/env python3
"""Times tovrin.gray against the ways people take gray levels in Python, on one
photo-like image in memory: the NumPy expression of the rule, OpenCV's
cvtColor on one thread, and Pillow's convert("L").

Every contender runs once a round, in a different order each round, and the
table gives the median over the rounds. The NumPy expression and Pillow take
and give back hundreds of megabytes a call, which leaves the next call to
allocate its result on a disturbed heap; they run in rounds of their own after
those of the fast contenders. What is timed is the call that makes
the gray image from the colour one in the form each library takes:
  - NumPy: only the expression on float64 channels made beforehand (their
    conversion from uint8 is not counted), np.trunc(((g*0.59 + r*0.30) + b*0.11) + 0.5);
  - OpenCV: cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY) after cv2.setNumThreads(1),
    and COLOR_RGB2GRAY on the same pixels in red, green, blue order;
  - Pillow: image.convert("L") on an RGB image made beforehand.
The last column is the share of pixels whose level differs from the rule.

    python3 bench/python_compare.py [--runs 15] [--size 6000x4000]

It needs the tovrin package installed (python/README.md), and shows OpenCV and
Pillow where installed (Debian: python3-opencv, python3-pil).
"""

import argparse
import gc
import statistics
import time

import numpy as np

import tovrin


def photo(width, height):
    """Smooth gradients and a soft blob with a little grain per channel, in
    blue, green, red order: neighbours alike, as in a photograph."""
    u = np.linspace(0, 1, width, endpoint=False)[None, :]
    v = np.linspace(0, 1, height, endpoint=False)[:, None]
    sky = 0.5 + 0.5 * np.sin(6.0 * u + 2.0 * v)
    hill = 0.5 + 0.5 * np.cos(9.0 * v - 3.0 * u * u)
    blob = np.exp(-((u - 0.6) ** 2 + (v - 0.4) ** 2) * 18.0)
    channels = [200.0 * sky * (1 - blob) + 30.0, 160.0 * hill + 60.0 * blob + 20.0,
                90.0 * u + 150.0 * blob + 10.0 + 0 * v]
    grain = np.random.default_rng(1).integers(-4, 4, (height, width, 3))
    image = np.stack(channels, axis=-1).astype(np.int64) + grain
    return np.clip(image, 0, 255).astype(np.uint8)


def contenders(bgr):
    """(name, function returning the gray image) for every library found."""
    rgb = np.ascontiguousarray(bgr[..., ::-1])
    b, g, r = (bgr[..., i].astype(np.float64) for i in range(3))
    found = [
        ("tovrin.gray, order bgr", lambda: tovrin.gray(bgr, order="bgr")),
        ("tovrin.gray, order rgb", lambda: tovrin.gray(rgb, order="rgb")),
        ("NumPy expression (float64 channels given)", lambda: np.trunc(((g * 0.59 + r * 0.30) + b * 0.11) + 0.5)),
    ]
    try:
        import cv2

        cv2.setNumThreads(1)
        found.append(("OpenCV cvtColor BGR2GRAY, 1 thread", lambda: cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY)))
        found.append(("OpenCV cvtColor RGB2GRAY, 1 thread", lambda: cv2.cvtColor(rgb, cv2.COLOR_RGB2GRAY)))
    except ImportError:
        print("OpenCV not installed (python3-opencv): left out")
    try:
        from PIL import Image

        image = Image.fromarray(rgb)
        found.append(('Pillow convert("L")', lambda: np.asarray(image.convert("L"))))
    except ImportError:
        print("Pillow not installed (python3-pil): left out")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--size", default="6000x4000", help="WIDTHxHEIGHT")
    args = parser.parse_args()
    width, height = (int(n) for n in args.size.split("x"))

    bgr = photo(width, height)
    rule = tovrin.gray(bgr, order="bgr")
    runs = contenders(bgr)
    times = {name: [] for name, _ in runs}
    differ = {}
    for name, run in runs:
        differ[name] = np.count_nonzero(np.asarray(run()).astype(np.uint8) != rule) / rule.size
    fast = [(name, run) for name, run in runs if not name.startswith(("NumPy", "Pillow"))]
    slow = [(name, run) for name, run in runs if name.startswith(("NumPy", "Pillow"))]
    for group in (fast, slow):
        for round_ in range(args.runs):
            for name, run in group[round_ % len(group):] + group[:round_ % len(group)]:
                gc.collect()
                start = time.perf_counter()
                run()
                times[name].append(time.perf_counter() - start)

    base = statistics.median(times[runs[0][0]])
    print(f"{width} x {height} pixels, median of {args.runs} runs, tovrin {tovrin.__version__}\n")
    print("| contender | median (ms) | min (ms) | vs tovrin.gray bgr | pixels off the rule |")
    print("|---|---:|---:|---:|---:|")
    for name, _ in runs:
        median = statistics.median(times[name])
        print(f"| {name} | {median * 1e3:.1f} | {min(times[name]) * 1e3:.1f} | {median / base:.1f}x "
              f"| {differ[name] * 100:.1f} % |")


if __name__ == "__main__":
    main()
