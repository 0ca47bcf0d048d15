"""tovrin.convert and tovrin.convert_bytes give the tool's bytes and messages."""

import os
import pickle
import subprocess
import sys
from pathlib import Path

import pytest

import tovrin
from conftest import bitmap

ERRORS = {
    "Error: Cannot open file": (tovrin.CannotOpen, OSError),
    "Error: Bad image format": (tovrin.BadFormat, ValueError),
    "Error: Memory allocation failed": (tovrin.NoMemory, MemoryError),
    "Error: Cannot create file": (tovrin.CannotCreate, OSError),
    "Error: Cannot write to file": (tovrin.CannotWrite, OSError),
}

colour = bitmap(5, 3, 24)  # 15 bytes a row, one byte of padding
palette = bitmap(6, 4, 8)  # two bytes of padding a row
SOURCES = {
    # name: (source bytes, expand, the tool's message or None)
    "24-bit": (colour, False, None),
    "24-bit, one pixel": (bitmap(1, 1, 24, rows=bytes((44, 4, 1, 0))), False, None),
    "24-bit, 5 by 1000": (bitmap(5, 1000, 24), False, None),
    "8-bit palette": (palette, False, None),
    "8-bit, expanded": (palette, True, None),
    "24-bit, expanded": (colour, True, "Error: Bad image format"),
    "not BM": (b"MB" + colour[2:], False, "Error: Bad image format"),
    "cut in the header": (colour[:40], False, "Error: Bad image format"),
    "rows cut short": (colour[:-1], False, "Error: Bad image format"),
    "16 bits a pixel": (bitmap(4, 2, 16), False, "Error: Bad image format"),
    "two planes": (bitmap(4, 2, 24, planes=2), False, "Error: Bad image format"),
    "8-bit without a whole palette": (bitmap(4, 2, 8)[:1077], False, "Error: Bad image format"),
    "empty": (b"", False, "Error: Bad image format"),
    "24-bit, top-down rows": (bitmap(4, -3, 24), False, None),
}


def run_tool(tool, folder, source, destination, expand):
    """The tool's message line (None on success) and its result's bytes (None when absent)."""
    run = subprocess.run([tool, source, destination] + (["/r"] if expand else []), cwd=folder,
                         capture_output=True, text=True)
    line = run.stdout.strip() or None
    assert (run.returncode == 0) == (line is None), run
    result = Path(folder, destination)
    return line, result.read_bytes() if result.is_file() else None  # not /dev/full, which never ends


@pytest.mark.parametrize("name", list(SOURCES))
def test_same_bytes_and_messages_as_the_tool(name, tool, tmp_path):
    data, expand, message = SOURCES[name]
    (tmp_path / "source.bmp").write_bytes(data)
    line, want = run_tool(tool, tmp_path, "source.bmp", "tool.bmp", expand)
    assert line == message

    destination = tmp_path / "package.bmp"
    if message is None:
        tovrin.convert(tmp_path / "source.bmp", destination, expand=expand)
        assert destination.read_bytes() == want
        assert tovrin.convert_bytes(data, expand=expand) == want
    else:
        kind, builtin = ERRORS[message]
        with pytest.raises(kind) as error:
            tovrin.convert(tmp_path / "source.bmp", destination, expand=expand)
        assert str(error.value) == message and isinstance(error.value, builtin)
        assert not destination.exists()
        with pytest.raises(kind) as error:
            tovrin.convert_bytes(data, expand=expand)
        assert str(error.value) == message


NO_MEMORY_RUN = """
import resource, sys
limit = int(sys.argv[2])
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
import tovrin
try:
    tovrin.convert(sys.argv[1], sys.argv[1] + ".out")
except tovrin.NoMemory as error:
    assert isinstance(error, MemoryError) and isinstance(error, tovrin.Error)
    print(error)
"""


def test_a_heap_that_refuses(tool, tmp_path):
    # Only for files: in memory, a source this much shorter than its header
    # claims is refused before any allocation.
    resource = pytest.importorskip("resource", reason="no address-space limits on this system")
    # 16000 x 40000 pixels claim 1.9 GB; the limit leaves room for the interpreter and NumPy alone.
    limit = 1 << 30
    (tmp_path / "huge.bmp").write_bytes(bitmap(16000, 40000, 24, rows=bytes((16, 32, 48, 64))))

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    run = subprocess.run([tool, "huge.bmp", "out.bmp"], cwd=tmp_path, capture_output=True, text=True,
                         preexec_fn=limited)
    assert run.stdout.strip() == "Error: Memory allocation failed"
    run = subprocess.run([sys.executable, "-c", NO_MEMORY_RUN, str(tmp_path / "huge.bmp"), str(limit)],
                         capture_output=True, text=True)
    assert run.stdout.strip() == "Error: Memory allocation failed", run
    assert not (tmp_path / "huge.bmp.out").exists()


def test_a_refused_source_leaves_the_destination_as_it_was(tmp_path):
    (tmp_path / "bad.bmp").write_bytes(b"MB" + colour[2:])
    (tmp_path / "kept.bmp").write_bytes(b"precious")
    with pytest.raises(tovrin.BadFormat):
        tovrin.convert(tmp_path / "bad.bmp", tmp_path / "kept.bmp")
    assert (tmp_path / "kept.bmp").read_bytes() == b"precious"


def test_in_place_and_the_expansion_of_a_result(tool, tmp_path):
    (tmp_path / "photo.bmp").write_bytes(colour)
    run_tool(tool, tmp_path, "photo.bmp", "gray.bmp", False)
    _, want = run_tool(tool, tmp_path, "gray.bmp", "full.bmp", True)
    tovrin.convert(tmp_path / "photo.bmp", tmp_path / "photo.bmp")
    tovrin.convert(tmp_path / "photo.bmp", tmp_path / "photo.bmp", expand=True)
    assert (tmp_path / "photo.bmp").read_bytes() == want
    assert tovrin.convert_bytes(tovrin.convert_bytes(colour), expand=True) == want


class Spelled(os.PathLike):
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("spell", [str, Path, os.fsencode, lambda p: Spelled(str(p)), lambda p: Spelled(os.fsencode(p))])
def test_every_kind_of_path(spell, tmp_path):
    (tmp_path / "in.bmp").write_bytes(colour)
    tovrin.convert(spell(tmp_path / "in.bmp"), spell(tmp_path / "out.bmp"))
    assert (tmp_path / "out.bmp").read_bytes() == tovrin.convert_bytes(colour)


@pytest.mark.parametrize("source, destination, error", [
    (1, "out.bmp", TypeError),
    ("in.bmp", None, TypeError),
    ("in\0.bmp", "out.bmp", ValueError),
    ("in.bmp", "out\0.bmp", ValueError),
])
def test_paths_that_are_no_paths(source, destination, error, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "in.bmp").write_bytes(colour)
    with pytest.raises(error):
        tovrin.convert(source, destination)
    assert list(tmp_path.iterdir()) == [tmp_path / "in.bmp"]


def file_failures(tmp_path):
    (tmp_path / "in.bmp").write_bytes(colour)
    (tmp_path / "folder").mkdir()
    cases = {
        "missing source": ("absent.bmp", "out.bmp", "Error: Cannot open file"),
        "source is a folder": ("folder", "out.bmp", "Error: Cannot open file"),
        "missing folder": ("in.bmp", "absent/out.bmp", "Error: Cannot create file"),
        "destination is a folder": ("in.bmp", "folder", "Error: Cannot create file"),
    }
    if os.path.exists("/dev/full"):
        cases["full device"] = ("in.bmp", "/dev/full", "Error: Cannot write to file")
    return cases


@pytest.mark.parametrize("case", ["missing source", "source is a folder", "missing folder",
                                  "destination is a folder", "full device"])
def test_file_failures(case, tool, tmp_path):
    cases = file_failures(tmp_path)
    if case not in cases:
        pytest.skip("no /dev/full on this system")
    source, destination, message = cases[case]
    line, _ = run_tool(tool, tmp_path, source, destination, False)
    assert line == message
    kind, builtin = ERRORS[message]
    with pytest.raises(kind) as error:
        tovrin.convert(tmp_path / source, tmp_path / destination)
    assert str(error.value) == message
    assert isinstance(error.value, tovrin.Error) and isinstance(error.value, builtin)


def test_every_status_has_its_class_and_message():
    seen = set()
    for message, (kind, builtin) in ERRORS.items():
        assert issubclass(kind, tovrin.Error) and issubclass(kind, builtin)
        assert tovrin._tovrin.status_message(kind.status) == message
        error = pickle.loads(pickle.dumps(kind(message)))  # as Dask sends it back from a worker
        assert type(error) is kind and str(error) == message
        seen.add(kind.status)
    assert seen == {1, 2, 3, 4, 5}
    assert not issubclass(tovrin.BadFormat, OSError) and not issubclass(tovrin.CannotOpen, ValueError)


@pytest.mark.parametrize("data", [bytearray(colour), memoryview(colour), memoryview(b"xx" + colour)[2:]])
def test_convert_bytes_takes_any_bytes_like(data):
    assert tovrin.convert_bytes(data) == tovrin.convert_bytes(colour)


@pytest.mark.parametrize("data", ["BM", None, 42, memoryview(colour)[::2]])
def test_convert_bytes_refuses_what_is_not_contiguous_bytes(data):
    with pytest.raises((TypeError, BufferError)):
        tovrin.convert_bytes(data)


def test_version_is_the_projects():
    import re
    assert re.fullmatch(r"\d+\.\d+\.\d+", tovrin.__version__)
    cmake = Path(__file__).resolve().parents[2] / "CMakeLists.txt"
    if cmake.exists():
        assert re.search(rf"project\(tovrin VERSION {re.escape(tovrin.__version__)}\b", cmake.read_text())
