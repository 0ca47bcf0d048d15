#!/usr/bin/env python3
"""The public BMP suite (good g/, questionable q/ and bad b/ bitmaps), kept
out of the repository, through tovrin, the library with and without
TOVRIN_ANY_BMP, and tovrin-batch --any-bmp.

- g/: the library with TOVRIN_ANY_BMP converts every file of a kind it reads
  (embedded JPEG and PNG, Huffman 1D, RLE24 and 64-bit stay refused) to the
  rule's levels on the colours of every decoder that reads the file:
  Pillow's (not for RLE, which Pillow 9.4 mis-decodes), ImageMagick's, and
  the stored values decoded here for uncompressed files, a channel of n bits
  scaled by round(v * 255 / (2^n - 1)) (Pillow and ImageMagick truncate
  instead, so they are not asked where a channel is not 8 bits wide);
- q/: converted, with the rule's levels on some decoder's colours where one
  reads the file, or refused with "Error: Bad image format" and a reason;
- b/: refused, or converted where the decoders read the file (the table says
  which, and whose levels it has).
For every file: the viewable result is the compact levels behind a 256-entry
gray ramp; wherever tovrin converts a file, the library gives its bytes with
the flag and without; no run crashes, hangs or draws a sanitizer report.
tovrin-batch --any-bmp (and with --view) on a copy of the suite gives the
library's bytes, and for each refused file its reason.

usage: bmp_suite_check.py BUILD [SUITE]

BUILD is a build folder configured with the tests (tovrin, tovrin-batch and
tests/tovrin_convert_with_flags). SUITE holds g/, q/ and b/; by default
$TOVRIN_BMP_SUITE, else ${XDG_CACHE_HOME:-~/.cache}/tovrin/bmp-suite. Where
it holds no suite, fetch_bmp_suite.sh fetches one into it (with
$TOVRIN_BMP_SUITE_TARBALL, from that Pillow source tarball). A fetch that
fails fails the check, unless TOVRIN_BMP_SUITE_MAY_SKIP=1: then it exits 77.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
try:
    from any_bmp_real_check import direct_colours, levels_of, masks_of, result_levels
    from real_world_check import Image, find_encoders, header_of
except SystemExit:  # real_world_check's skip: here the reference decoder is required
    print("FAIL: Pillow is not installed for", sys.executable)
    sys.exit(1)

SETS = ("g", "q", "b")
TIMEOUT = 30  # seconds for one run; the suite's pictures take milliseconds
SANITIZER_STATUS = 86
REFUSED = "Error: Bad image format"
FULL_PALETTE_OFFSET = 14 + 40 + 4 * 256


class Fault(Exception):
    """A run that crashed, hung or drew a sanitizer report."""


def sanitizer_environment():
    """Reports from a sanitized build end the run with a status of their own."""
    env = dict(os.environ)
    for name, extra in (("ASAN_OPTIONS", f"exitcode={SANITIZER_STATUS}"),
                        ("UBSAN_OPTIONS", f"halt_on_error=1:exitcode={SANITIZER_STATUS}:print_stacktrace=1")):
        env[name] = ":".join(part for part in (env.get(name), extra) if part)
    return env


ENV = sanitizer_environment()


def run(command, **options):
    name = Path(command[0]).name
    try:
        ran = subprocess.run([str(word) for word in command], capture_output=True, timeout=TIMEOUT, env=ENV, **options)
    except subprocess.TimeoutExpired:
        raise Fault(f"{name} hangs: still running after {TIMEOUT} s")
    report = next((line for line in ran.stderr.decode(errors="replace").splitlines()
                   if "Sanitizer" in line or "runtime error:" in line), None)
    if ran.returncode == SANITIZER_STATUS or report:
        raise Fault(f"{name}: sanitizer report: {report or ran.stderr[-300:]!r}")
    if ran.returncode < 0:
        raise Fault(f"{name} killed by signal {-ran.returncode}")
    return ran


def holds_suite(folder):
    return all((folder / name).is_dir() for name in SETS)


def find_suite(given):
    """The suite's folder, fetched where it holds none; None when the fetch failed."""
    cache = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "tovrin" / "bmp-suite"
    folder = Path(given or os.environ.get("TOVRIN_BMP_SUITE") or cache).resolve()
    if holds_suite(folder):
        return folder
    print(f"fetching the BMP suite into {folder}", flush=True)
    command = ["sh", HERE / "fetch_bmp_suite.sh", folder]
    if os.environ.get("TOVRIN_BMP_SUITE_TARBALL"):
        command.append(os.environ["TOVRIN_BMP_SUITE_TARBALL"])
    fetched = subprocess.run([str(word) for word in command])
    return folder if fetched.returncode == 0 and holds_suite(folder) else None


def palette_colours(data, h):
    """The RGB colours of an uncompressed 1- to 8-bit file, top row first, read
    here from its palette and indices; None where an index passes the palette."""
    bits, width, height = h["bits"], h["width"], h["height"]
    entry_size = 3 if h["info_size"] == 12 else 4
    start = 14 + h["info_size"]
    room = (h["offset"] - start) // entry_size
    if h["info_size"] == 12:  # no count: as many entries as fit before the rows
        count = min(room, 1 << bits)
    else:
        used = struct.unpack_from("<I", data, 46)[0] if h["info_size"] >= 36 else 0
        count = min(used or 1 << bits, 1 << bits)
    entries = [data[start + entry_size * i:start + entry_size * i + 3][::-1] for i in range(count)]
    stride = (width * bits + 31) // 32 * 4
    rows = range(-height) if height < 0 else reversed(range(height))
    out = bytearray()
    for y in rows:
        row = data[h["offset"] + y * stride:h["offset"] + (y + 1) * stride]
        for x in range(width):
            bit = x * bits
            index = row[bit // 8] >> (8 - bits - bit % 8) & ((1 << bits) - 1)
            if index >= count:
                return None
            out += entries[index]
    return bytes(out)


def reference_decodings(path, data, h, magick):
    """{decoder: RGB bytes, top row first} for each decoder that reads the file
    and is fit for its kind."""
    if h is None or h["width"] <= 0 or h["height"] == 0 or h["bits"] not in (1, 2, 4, 8, 16, 24, 32):
        return {}
    size = h["width"] * abs(h["height"]) * 3
    direct = h["bits"] >= 16
    rle = h["info_size"] != 12 and h["compression"] in (1, 2)
    narrow = direct and any(bin(mask).count("1") != 8 for mask in masks_of(data, h))
    found = {}
    if not rle and not narrow:
        try:
            with Image.open(path) as picture:
                colours = picture.convert("RGB").tobytes()
            if len(colours) == size:
                found["Pillow"] = colours
        except Exception:  # noqa: BLE001 - whatever Pillow cannot read, it does not judge
            pass
    if not narrow:
        try:
            shown = subprocess.run([magick, path, "-depth", "8", "rgb:-"], capture_output=True, timeout=TIMEOUT)
            # ImageMagick warns of an end of file after an RLE stream's end of
            # bitmap, yet writes the whole picture.
            if len(shown.stdout) == size:
                found["ImageMagick"] = shown.stdout
        except subprocess.TimeoutExpired:
            pass
    uncompressed = h["compression"] == 0 or (direct and h["compression"] in (3, 6))
    if uncompressed and h["offset"] + (h["width"] * h["bits"] + 31) // 32 * 4 * abs(h["height"]) <= len(data):
        try:
            colours = direct_colours(data) if direct else palette_colours(data, h)
        except (struct.error, IndexError):
            colours = None
        if colours is not None:
            found["stored values"] = colours
    return found


def first_difference(got, want, width, colours):
    i = next(i for i in range(len(want)) if got[i] != want[i])
    count = sum(1 for a, b in zip(got, want) if a != b)
    return (f"{count} levels differ, first at ({i % width}, {i // width}): {got[i]}, the rule gives {want[i]} "
            f"for colour {colours[3 * i:3 * i + 3].hex()}")


def issue_refuses(h):
    """The kinds that stay refused: embedded JPEG or PNG, Huffman 1D, RLE24, 64-bit."""
    if h is None:
        return False
    os2_info = 16 <= h["info_size"] <= 64 and h["info_size"] not in (40, 52, 56)
    if os2_info:
        return h["compression"] in (3, 4) or h["bits"] == 64
    return h["compression"] in (4, 5) or h["bits"] == 64


class Library:
    """The library's conversions of one file through tovrin_convert_with_flags."""

    def __init__(self, program, work):
        self.program, self.work = program, work

    def convert(self, path, name, flags):
        """(result bytes, None) or (None, the refusal line)."""
        out = self.work / name
        ran = run([self.program, path, out] + flags)
        line = ran.stdout.decode(errors="replace").strip()
        if ran.returncode == 0:
            if ran.stdout or ran.stderr or not out.exists():
                raise AssertionError(f"{' '.join(flags) or 'plain'}: status 0 with {ran.stdout!r} {ran.stderr!r}")
            result = out.read_bytes()
            out.unlink()
            return result, None
        if ran.returncode != 1 or ran.stderr or not line.startswith(REFUSED + " (") or not line.endswith(")") \
                or line == REFUSED + " ()":
            raise AssertionError(f"{' '.join(flags) or 'plain'}: status {ran.returncode}, {ran.stdout!r} {ran.stderr!r}"
                                 f" (want a refusal with its reason)")
        if out.exists():
            raise AssertionError(f"{' '.join(flags) or 'plain'}: a refusal that left a destination")
        return None, line


def check_forms(compact, viewable, data, h):
    """What is wrong with the compact and viewable results' form, or None."""
    if struct.unpack_from("<I", compact, 14)[0] != 40:
        return "the result's biSize is not 40"
    width, height = struct.unpack_from("<ii", compact, 18)
    if h is not None and (width, abs(height)) != (h["width"], abs(h["height"])):
        return f"a result of {width} x {height} for a source of {h['width']} x {h['height']}"
    if h is not None and h["info_size"] != 12 and h["compression"] in (1, 2) and height < 0:
        return "an RLE result that is top-down"
    if h is not None:
        has_density = h["info_size"] >= 32  # an OS/2 header may stop before the field
        want = struct.unpack_from("<ii", data, 38) if has_density else (0, 0)
        if struct.unpack_from("<ii", compact, 38) != want:
            return f"pixels per metre {struct.unpack_from('<ii', compact, 38)}, the source's are {want}"
    ramp = b"".join(bytes((level, level, level, 0)) for level in range(256))
    if struct.unpack_from("<I", viewable, 10)[0] != FULL_PALETTE_OFFSET or viewable[54:FULL_PALETTE_OFFSET] != ramp:
        return "the viewable result has no 256-entry gray ramp before its pixels"
    pixels = compact[struct.unpack_from("<I", compact, 10)[0]:]
    if viewable[18:46] != compact[18:46] or viewable[FULL_PALETTE_OFFSET:] != pixels:
        return "the viewable result's pixels or fields are not the compact result's"
    return None


def examine(path, set_name, programs, work, magick):
    """One row of the table: {file, kind, tool, outcome, problems, compact, refusal}."""
    data = path.read_bytes()
    try:
        h = header_of(data)
    except struct.error:
        h = None
    row = {"file": f"{set_name}/{path.name}", "problems": [], "compact": None, "view": None, "refusal": None}
    problems = row["problems"]
    kind = run([programs["convert"], "kind", path])
    row["kind"] = kind.stdout.decode(errors="replace").strip()
    if kind.returncode != 0 or not row["kind"]:
        problems.append(f"no kind: status {kind.returncode}, {kind.stderr!r}")

    # The tool as specified: converts, or refuses with its one message line.
    tool_out = work / "tool.bmp"
    tool = run([programs["tovrin"], path, tool_out])
    tool_result = None
    if tool.returncode == 0 and not tool.stdout and not tool.stderr and tool_out.exists():
        tool_result = tool_out.read_bytes()
        tool_out.unlink()
    elif tool.returncode != 255 or tool.stdout.decode().strip() != REFUSED or tool.stderr or tool_out.exists():
        problems.append(f"tovrin: status {tool.returncode}, {tool.stdout!r} {tool.stderr!r}")
    row["tool"] = "converts" if tool_result is not None else "refuses"

    library = Library(programs["convert"], work)
    try:
        plain, _ = library.convert(path, "plain.bmp", [])
        plain_view, _ = library.convert(path, "plain-view.bmp", ["viewable"])
        compact, refusal = library.convert(path, "compact.bmp", ["any-bmp"])
        viewable, view_refusal = library.convert(path, "view.bmp", ["any-bmp", "viewable"])
    except AssertionError as wrong:
        problems.append(f"library: {wrong}")
        row["outcome"] = "FAILED"
        return row
    row.update(compact=compact, view=viewable, refusal=refusal)

    if (plain is None) != (tool_result is None) or (plain is not None and plain != tool_result):
        problems.append("the library without flags differs from tovrin")
    if plain is not None and (compact != plain or viewable != plain_view):
        problems.append("TOVRIN_ANY_BMP changes the result of a file tovrin converts")
    if (compact is None) != (viewable is None) or refusal != view_refusal:
        problems.append(f"compact and viewable disagree: {refusal!r}, {view_refusal!r}")
    if compact is None:
        row["outcome"] = "refused (" + refusal[len(REFUSED) + 2:-1] + ")"
        if set_name == "g" and not issue_refuses(h):
            problems.append("a good file of a kind the any-BMP conversion reads is refused")
        return row
    if issue_refuses(h):
        problems.append("a kind that stays refused is converted")
    if viewable is not None and (problem := check_forms(compact, viewable, data, h)):
        problems.append(problem)
        row["outcome"] = "FAILED"
        return row

    got = result_levels(compact)
    references = reference_decodings(path, data, h, magick)  # none without a header
    agree, differ = [], []
    for name, colours in references.items():
        want = levels_of(colours, palette_kind=h["bits"] <= 8)
        if got == want:
            agree.append(name)
        else:
            differ.append((name, first_difference(got, want, h["width"], colours)))
    row["outcome"] = "converted" + (f", levels as {', '.join(agree)}" if agree else "")
    if differ:
        row["outcome"] += " (" + "; ".join(f"{name} differs" for name, _ in differ) + ")"
    if set_name == "g":
        if not references:
            problems.append("no reference decoder reads this good file")
        problems.extend(f"levels against {name}: {why}" for name, why in differ)
    elif set_name == "q" and references and not agree:
        problems.extend(f"levels against {name}: {why}" for name, why in differ)
    elif not references:
        row["outcome"] += ", no decoder reads it"
    return row


def batch_problems(batch, suite, rows, work):
    """tovrin-batch --any-bmp, and with --view, on a copy of the whole suite,
    against the library's results and refusals."""
    problems = []
    tree = work / "tree"
    for set_name in SETS:
        shutil.copytree(suite / set_name, tree / set_name)
    # A file whose own runs failed has no library result to hold the batch against.
    known = [row for row in rows if row["compact"] is not None or row["refusal"] is not None]
    refused = sum(1 for row in known if row["compact"] is None)
    for options, key, suffix in ((["--any-bmp"], "compact", "-gray"), (["--any-bmp", "--view"], "view", "-view")):
        out = work / ("out" + suffix)
        try:
            ran = run([batch, *options, "-j", "2", "-o", out, tree])
        except Fault as fault:
            return [f"tovrin-batch {' '.join(options)}: {fault}"]
        summary = ran.stdout.decode().strip()
        want_status = 1 if refused else 0
        want_summary = f"{len(known) - refused} converted, 0 skipped, {refused} failed in "
        if len(known) == len(rows) and (ran.returncode != want_status or not summary.startswith(want_summary)):
            problems.append(f"tovrin-batch {' '.join(options)}: status {ran.returncode}, {summary!r}")
        lines = set(ran.stderr.decode(errors="replace").splitlines())
        for row in known:
            source = tree / row["file"]
            result = out / row["file"].replace(".bmp", suffix + ".bmp")
            if row[key] is not None:
                if not result.exists() or result.read_bytes() != row[key]:
                    problems.append(f"tovrin-batch {' '.join(options)}: {row['file']} differs from the library's")
            elif f"{source}: {row['refusal']}" not in lines:
                problems.append(f"tovrin-batch {' '.join(options)}: no line '{source}: {row['refusal']}'")
        if len(known) == len(rows) and len(lines) != refused:
            problems.append(f"tovrin-batch {' '.join(options)}: {len(lines)} failure lines for {refused} refusals")
    return problems


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: bmp_suite_check.py BUILD [SUITE]", file=sys.stderr)
        return 2
    build = Path(sys.argv[1]).resolve()
    programs = {"tovrin": build / "tovrin", "batch": build / "tovrin-batch",
                "convert": build / "tests" / "tovrin_convert_with_flags"}
    missing = [str(path) for path in programs.values() if not path.is_file()]
    if missing:
        print("FAIL: not built:", ", ".join(missing), "(configure BUILD with the tests)")
        return 1
    magick = find_encoders()["ImageMagick"]
    if not magick:
        print("FAIL: ImageMagick's convert, the reference decoder for RLE, is not installed")
        return 1
    suite = find_suite(sys.argv[2] if len(sys.argv) == 3 else None)
    if suite is None:
        if os.environ.get("TOVRIN_BMP_SUITE_MAY_SKIP") == "1":
            print("skipped: the BMP suite could not be fetched (TOVRIN_BMP_SUITE_MAY_SKIP=1)")
            return 77
        print("FAIL: the BMP suite could not be fetched; give its folder, or set TOVRIN_BMP_SUITE_MAY_SKIP=1 "
              "to let a failed fetch skip the check")
        return 1

    rows = []
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        for set_name in SETS:
            for path in sorted((suite / set_name).glob("*.bmp")):
                try:
                    row = examine(path, set_name, programs, work, magick[0])
                except Fault as fault:
                    row = {"file": f"{set_name}/{path.name}", "kind": "?", "tool": "?", "outcome": "FAILED",
                           "problems": [str(fault)], "compact": None, "view": None, "refusal": None}
                rows.append(row)
        batch = batch_problems(programs["batch"], suite, rows, work)

    print(f"The BMP suite in {suite}, through {build}:")
    print("| file | kind | tovrin | TOVRIN_ANY_BMP |")
    print("|---|---|---|---|")
    for row in rows:
        print(f"| {row['file']} | {row['kind']} | {row['tool']} | {row['outcome']} |")
    for set_name in ("g", "q"):
        in_set = [row for row in rows if row["file"].startswith(set_name + "/")]
        print(f"{set_name}/: tovrin converts {sum(row['tool'] == 'converts' for row in in_set)} of {len(in_set)}, "
              f"TOVRIN_ANY_BMP {sum(row['compact'] is not None for row in in_set)} of {len(in_set)}")
    bad = [row for row in rows if row["file"].startswith("b/")]
    print(f"b/: TOVRIN_ANY_BMP converts {sum(row['compact'] is not None for row in bad)} of {len(bad)}")
    failures = [f"{row['file']}: {problem}" for row in rows for problem in row["problems"]] + batch
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(rows)} files; tovrin-batch --any-bmp {'agrees' if not batch else 'DISAGREES'}; "
          f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
