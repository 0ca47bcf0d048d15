#!/usr/bin/env python3
"""Files per second of tovrin-batch against one tovrin run per file.

Builds a nested tree of small bitmaps (64 to 256 pixels a side, 24-bit and
8-bit), then times, round after round and alternating which goes first,

    tovrin-batch -j J -q TREE
    xargs -0 -P J -n 2 tovrin < PAIRS        (PAIRS: source NUL result NUL ...)

over the same sources and the same result names, every result removed before
each run. Then the same for a few large files, where both should go at the
same speed per byte. Prints medians and the ratio; checks that both wrote the
same bytes.

    python3 bench/batch_compare.py [--build build] [--files 2000] [--rounds 7] [--jobs 2]
"""

import argparse
import os
import random
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def bitmap(rng, width, height, bits):
    """A bottom-up bitmap of random pixels: 24-bit, or 8-bit with a random 256-entry palette."""
    stride = (width * bits + 31) // 32 * 4
    palette = rng.randbytes(1024) if bits == 8 else b""
    offset = 54 + len(palette)
    size = stride * height
    header = b"BM" + struct.pack("<IHHI", offset + size, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, size, 2835, 2835, 256 if bits == 8 else 0, 0)
    return header + info + palette + rng.randbytes(size)


def make_tree(root, count, seed=16):
    """`count` small bitmaps in a tree three levels deep; returns their paths."""
    rng = random.Random(seed)
    paths = []
    for i in range(count):
        folder = os.path.join(root, f"set{i % 4}", f"roll{i % 10:02d}", f"day{i % 7}")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"img{i:05d}.bmp")
        with open(path, "wb") as out:
            out.write(bitmap(rng, rng.randint(64, 256), rng.randint(64, 256), rng.choice((8, 24))))
        paths.append(path)
    return paths


def result_of(path):
    return path[: -len(".bmp")] + "-gray.bmp"


def remove_results(paths):
    for path in paths:
        try:
            os.remove(result_of(path))
        except FileNotFoundError:
            pass


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(command, stdin=None):
    """Wall seconds and processor seconds (all its processes) of one run."""
    cpu = children_cpu()
    start = time.perf_counter()
    done = subprocess.run(command, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"failed ({done.returncode}): {' '.join(command)}\n{done.stderr.decode()}")
    return elapsed, children_cpu() - cpu


def race(paths, batch_command, pairs_file, xargs_command, rounds):
    """Median (wall, processor) seconds of the batch run and of the xargs run, each on a tree without results."""
    times = {"batch": [], "xargs": []}
    for round_number in range(rounds):
        order = [("batch", batch_command), ("xargs", xargs_command)]
        if round_number % 2:
            order.reverse()
        for name, command in order:
            remove_results(paths)
            with open(pairs_file, "rb") as pairs:
                times[name].append(timed(command, stdin=pairs if name == "xargs" else None))
    return {name: (statistics.median(t[0] for t in runs), statistics.median(t[1] for t in runs))
            for name, runs in times.items()}


def results(paths):
    out = {}
    for path in paths:
        with open(result_of(path), "rb") as result:
            out[path] = result.read()
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="CMake build folder holding tovrin and tovrin-batch")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--large", type=int, default=4, help="large files (4000 x 3000, 24-bit) for the per-byte check")
    args = parser.parse_args()
    tool = os.path.abspath(os.path.join(args.build, "tovrin"))
    batch = os.path.abspath(os.path.join(args.build, "tovrin-batch"))
    for program in (tool, batch):
        if not os.access(program, os.X_OK):
            sys.exit(f"no {program}: build first (cmake --build {args.build})")

    work = tempfile.mkdtemp(prefix="tovrin-batch-bench-")
    try:
        tree = os.path.join(work, "tree")
        paths = make_tree(tree, args.files)
        pairs_file = os.path.join(work, "pairs")
        with open(pairs_file, "wb") as pairs:
            for path in paths:
                pairs.write(os.fsencode(path) + b"\0" + os.fsencode(result_of(path)) + b"\0")
        jobs = str(args.jobs)
        batch_command = [batch, "-j", jobs, "-q", tree]
        xargs_command = ["xargs", "-0", "-P", jobs, "-n", "2", tool]

        # Both ways must give the same bytes before their times mean anything.
        remove_results(paths)
        with open(pairs_file, "rb") as pairs:
            subprocess.run(xargs_command, stdin=pairs, check=True)
        expected = results(paths)
        remove_results(paths)
        subprocess.run(batch_command, check=True, stdout=subprocess.DEVNULL)
        if results(paths) != expected:
            sys.exit("tovrin-batch and tovrin wrote different bytes")

        medians = race(paths, batch_command, pairs_file, xargs_command, args.rounds)
        load = os.getloadavg()[0]
        print(f"{args.files} small bitmaps (64-256 px a side, 24- and 8-bit, nested tree), -j {jobs}, "
              f"median of {args.rounds} rounds, load average {load:.1f}")
        print(f"{'program':<32} {'wall s':>8} {'files/s':>8} {'cpu s':>8} {'files/cpu s':>12}")
        for name, label in (("batch", "tovrin-batch -j " + jobs), ("xargs", f"xargs -0 -P {jobs} -n 2 tovrin")):
            wall, cpu = medians[name]
            print(f"{label:<32} {wall:>8.3f} {args.files / wall:>8.0f} {cpu:>8.3f} {args.files / cpu:>12.0f}")
        (batch_wall, batch_cpu), (xargs_wall, xargs_cpu) = medians["batch"], medians["xargs"]
        print(f"tovrin-batch: {xargs_wall / batch_wall:.1f}x the files per second, "
              f"{xargs_cpu / batch_cpu:.1f}x the files per processor second")

        if args.large:
            # Large files: the same library and the same reader, so the same
            # speed per byte; one job each, one file per run.
            shutil.rmtree(tree)
            large_tree = os.path.join(work, "large")
            os.makedirs(large_tree)
            rng = random.Random(17)
            large = []
            for i in range(args.large):
                path = os.path.join(large_tree, f"large{i}.bmp")
                with open(path, "wb") as out:
                    out.write(bitmap(rng, 4000, 3000, 24))
                large.append(path)
            tool_times, batch_times = [], []
            for _ in range(args.rounds):
                for path in large:
                    remove_results([path])
                    tool_times.append(timed([tool, path, result_of(path)])[0])
                    remove_results([path])
                    batch_times.append(timed([batch, "-j", "1", "-q", path])[0])
            megabytes = os.path.getsize(large[0]) / 1e6
            print(f"large 4000 x 3000 24-bit ({megabytes:.0f} MB), one file per run, median of "
                  f"{len(tool_times)} runs: tovrin {statistics.median(tool_times):.4f} s, "
                  f"tovrin-batch {statistics.median(batch_times):.4f} s "
                  f"({megabytes / statistics.median(tool_times):.0f} and "
                  f"{megabytes / statistics.median(batch_times):.0f} MB/s)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
