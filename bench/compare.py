#!/usr/bin/env python3
"""Times tovrin end to end against the floor program and the general image
tools that are installed, on a 24-bit and an 8-bit photo-like bitmap.

The library's two forms run through one small program (tovrin_library_convert),
the compact gray bitmap and the viewable form (the gray levels behind the
full gray palette), beside the tool's two steps for the viewable form: the
viewable form should cost no more than the compact one and its 1,020 more
bytes of palette.

An RLE8 and a 32-bit file, which the tool refuses, go through the library
with TOVRIN_ANY_BMP (compact and viewable) against the floor of the same file.

Every program runs on the same file in turn, round after round and starting
one program later each round, so that the machine's load falls on all of
them alike; the table gives the median wall time, the ratio to the floor and
the peak resident memory.

    python3 bench/compare.py [--build build] [--runs 11] [--size 6000x4000] [--kernel NAME]

--kernel NAME runs tovrin with TOVRIN_KERNEL=NAME (portable, ssse3, avx2,
avx512vbmi, neon), to time one loop variant end to end.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PILLOW = "import sys; from PIL import Image; Image.open(sys.argv[1]).convert('L').save(sys.argv[2])"


def peers():
    """(name, command maker) for every peer found; a maker takes source and destination."""
    found = []
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else shutil.which("python3")
    if python and subprocess.run([python, "-c", "import PIL"], capture_output=True).returncode == 0:
        found.append(("Pillow", lambda s, d: [python, "-c", PILLOW, s, d]))
    # /usr/bin first: other folders on PATH may hold stand-ins of the same name.
    magick = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else shutil.which("convert")
    if magick:
        found.append(("ImageMagick", lambda s, d: [magick, s, "-colorspace", "Gray", d]))
    if shutil.which("gm"):
        found.append(("GraphicsMagick", lambda s, d: ["gm", "convert", s, "-colorspace", "Gray", d]))
    if all(shutil.which(p) for p in ("bmptopnm", "ppmtopgm", "ppmtobmp")):
        found.append(("netpbm", lambda s, d: ["sh", "-c", 'bmptopnm "$0" | ppmtopgm | ppmtobmp > "$1"', s, d]))
    if shutil.which("vips"):
        found.append(("libvips", lambda s, d: ["vips", "colourspace", s, d, "b-w"]))
    return found


def run_once(command, destination, env=None):
    """Wall seconds, processor seconds and peak resident KiB of one run (children included)."""
    if os.path.exists(destination):
        os.remove(destination)
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed: {' '.join(command)}")
    # For a pipeline this is its largest stage: the others may add to it.
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="CMake build folder with -DTOVRIN_BUILD_BENCH=ON")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--size", default="6000x4000")
    parser.add_argument("--no-peers", action="store_true", help="time tovrin and the floor only")
    parser.add_argument("--kernel", help="run tovrin with TOVRIN_KERNEL set to this variant")
    args = parser.parse_args()

    tovrin = os.path.abspath(os.path.join(args.build, "tovrin"))
    floor = os.path.abspath(os.path.join(args.build, "bench", "tovrin_floor"))
    maker = os.path.abspath(os.path.join(args.build, "bench", "tovrin_make_bitmaps"))
    library = os.path.abspath(os.path.join(args.build, "bench", "tovrin_library_convert"))
    for program in (tovrin, floor, maker, library):
        if not os.path.exists(program):
            sys.exit(f"missing {program}: build with -DTOVRIN_BUILD_BENCH=ON")
    width, height = args.size.split("x")

    # Only tovrin sees TOVRIN_KERNEL: unset for the others, whatever the caller's environment holds.
    plain = {name: value for name, value in os.environ.items() if name != "TOVRIN_KERNEL"}
    ours = dict(plain, TOVRIN_KERNEL=args.kernel) if args.kernel else plain
    environments = {name: ours for name in ("tovrin", "library, compact", "library, viewable", "tovrin, two steps",
                                            "library, any-BMP compact", "library, any-BMP viewable")}

    programs = [
        ("tovrin", lambda s, d: [tovrin, s, d]),
        ("floor", lambda s, d: [floor, s, d]),
        ("library, compact", lambda s, d: [library, s, d, "compact"]),
        ("library, viewable", lambda s, d: [library, s, d, "viewable"]),
        ("tovrin, two steps", lambda s, d: ["sh", "-c", '"$0" "$1" "$2.tmp" && "$0" "$2.tmp" "$2" /r', tovrin, s, d]),
    ]
    if not args.no_peers:
        programs += peers()
    # The kinds the tool refuses, read by the library with TOVRIN_ANY_BMP: held
    # against the floor of the same file.
    any_bmp_programs = [
        ("floor", lambda s, d: [floor, s, d]),
        ("library, any-BMP compact", lambda s, d: [library, s, d, "compact", "any-bmp"]),
        ("library, any-BMP viewable", lambda s, d: [library, s, d, "viewable", "any-bmp"]),
    ]

    with tempfile.TemporaryDirectory(prefix="tovrin-bench-") as folder:
        subprocess.run([maker, folder, width, height], check=True)
        if args.kernel:  # a name this build or this processor cannot use would time the wrong loop
            check = subprocess.run([tovrin, os.path.join(folder, "colour.bmp"), os.path.join(folder, "out.bmp")],
                                   env=environments["tovrin"], capture_output=True, text=True)
            if check.stderr:
                sys.exit(check.stderr.strip())
        kernel = f"TOVRIN_KERNEL={args.kernel}; " if args.kernel else ""
        print(f"{kernel}{width} x {height} pixels; median of {args.runs} runs each, in turn; "
              f"load average before: {os.getloadavg()[0]:.2f}")
        print()
        print("| source | program | median time (s) | vs floor | tovrin faster by | processor time (s) "
              "| vs floor | peak memory (MiB) |")
        print("|---|---|---:|---:|---:|---:|---:|---:|")
        viewable_cost = {}
        sources = [("colour.bmp", "24-bit", programs), ("palette.bmp", "8-bit, 256 colours", programs),
                   ("rle8.bmp", "RLE8, 256 colours", any_bmp_programs),
                   ("alpha32.bmp", "32-bit with alpha", any_bmp_programs)]
        for source_name, label, programs in sources:
            source = os.path.join(folder, source_name)
            destination = os.path.join(folder, "out.bmp")
            times = {name: [] for name, _ in programs}
            processor = {name: [] for name, _ in programs}
            peaks = {name: 0 for name, _ in programs}
            for name, make in programs:  # one warm-up each: the source is in the page cache after it
                run_once(make(source, destination), destination, environments.get(name, plain))
            for round_number in range(args.runs):
                # Each round starts one program later, so that each follows every
                # other equally often: a program that runs just after a large peer
                # meets a machine still busy giving back that peer's memory.
                start = round_number % len(programs)
                for name, make in programs[start:] + programs[:start]:
                    elapsed, used, peak = run_once(make(source, destination), destination,
                                                   environments.get(name, plain))
                    times[name].append(elapsed)
                    processor[name].append(used)
                    peaks[name] = max(peaks[name], peak)
            median = {name: statistics.median(values) for name, values in times.items()}
            used = {name: statistics.median(values) for name, values in processor.items()}
            if "tovrin" in median:
                sizes = {}
                for form in ("compact", "viewable"):
                    run_once([library, source, destination, form], destination, ours)
                    sizes[form] = os.path.getsize(destination)
                viewable_cost[label] = (median["library, viewable"] - median["library, compact"],
                                        median["library, compact"], sizes["viewable"] - sizes["compact"])
            for name, _ in programs:
                speedup = "" if name in ("tovrin", "floor") or name.startswith("library") or "two steps" in name \
                    else f"{median[name] / median['tovrin']:.0f}x"
                print(f"| {label} | {name} | {median[name]:.4f} | {median[name] / median['floor']:.2f} "
                      f"| {speedup} | {used[name]:.4f} | {used[name] / used['floor']:.2f} "
                      f"| {peaks[name] / 1024:.1f} |")
        print()
        for label, (extra, compact, more_bytes) in viewable_cost.items():
            print(f"{label}: the viewable form takes {extra * 1000:+.1f} ms ({extra / compact:+.1%}) "
                  f"over the compact one, for {more_bytes:,} more bytes")
        print(f"load average after: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
