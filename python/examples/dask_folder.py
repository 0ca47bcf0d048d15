"""Convert every bitmap below a folder with Dask, on one machine or many.

    python3 dask_folder.py photos gray                 # a LocalCluster on this machine
    python3 dask_folder.py photos gray --view          # gray pictures any viewer shows
    python3 dask_folder.py photos gray --expand        # the /r conversion instead
    python3 dask_folder.py photos gray --scheduler tcp://scheduler:8786

Each source `photos/a/b.bmp` becomes `gray/a/b.bmp`. A result at least as new
as its source is left alone, so an interrupted run picks up where it stopped.
Results are written under a temporary name and renamed into place only when
complete, so a half-written file never looks up to date. With a real scheduler,
every worker needs the tovrin package and the same view of both folders (a
shared file system) as this machine.

The run ends with a summary: how many files were converted, how many were up to
date, and the failures grouped by the tool's message.
"""

from __future__ import annotations

import argparse
import contextlib
import os
import sys
from dataclasses import dataclass, field
from pathlib import Path

import dask.bag as db
from distributed import Client, LocalCluster

import tovrin

CONVERTED = "converted"
UP_TO_DATE = "up to date"


@dataclass
class Summary:
    converted: int = 0
    up_to_date: int = 0
    failed: dict[str, list[str]] = field(default_factory=dict)  # message -> sources

    def __str__(self) -> str:
        failures = sum(len(sources) for sources in self.failed.values())
        lines = [f"converted {self.converted}, up to date {self.up_to_date}, failed {failures}"]
        for message, sources in sorted(self.failed.items()):
            shown = ", ".join(sources[:3]) + (", ..." if len(sources) > 3 else "")
            lines.append(f"  {len(sources)} x {message}: {shown}")
        return "\n".join(lines)


def convert_one(source: str, destination: str, expand: bool, view: bool = False) -> tuple[str, str]:
    """Converts one file on a worker; returns (source, outcome), the outcome being
    CONVERTED, UP_TO_DATE or the failure's message."""
    try:
        if os.stat(destination).st_mtime_ns >= os.stat(source).st_mtime_ns:
            return source, UP_TO_DATE
    except OSError:
        pass  # no result yet, or no source: the conversion says which
    partial = f"{destination}.{os.getpid()}.part"
    try:
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        tovrin.convert(source, partial, expand=expand, view=view)
        os.replace(partial, destination)
    except tovrin.Error as error:
        return source, str(error)
    except OSError as error:  # the folder or the rename
        return source, f"{type(error).__name__}: {error.strerror or error}"
    finally:
        if os.path.exists(partial):
            os.remove(partial)
    return source, CONVERTED


def find_sources(source_root: Path, destination_root: Path) -> list[tuple[str, str]]:
    pairs = []
    for source in sorted(source_root.rglob("*")):
        if source.suffix.lower() == ".bmp" and source.is_file():
            pairs.append((str(source), str(destination_root / source.relative_to(source_root))))
    return pairs


def convert_folder(client: Client, source_root: os.PathLike | str, destination_root: os.PathLike | str,
                   expand: bool = False, view: bool = False) -> Summary:
    """Converts the folder tree on the cluster behind `client` and sums up the outcomes."""
    pairs = find_sources(Path(source_root), Path(destination_root))
    summary = Summary()
    if not pairs:
        return summary
    # A few partitions a worker, so that a slow file does not hold up the rest.
    workers = max(1, len(client.scheduler_info()["workers"]))
    bag = db.from_sequence(pairs, npartitions=min(len(pairs), 4 * workers))
    outcomes = bag.starmap(convert_one, expand=expand, view=view).compute()
    for source, outcome in outcomes:
        if outcome == CONVERTED:
            summary.converted += 1
        elif outcome == UP_TO_DATE:
            summary.up_to_date += 1
        else:
            summary.failed.setdefault(outcome, []).append(source)
    return summary


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", type=Path)
    parser.add_argument("destination", type=Path)
    parser.add_argument("--view", action="store_true",
                        help="the viewable form: the gray levels behind a full gray palette")
    parser.add_argument("--expand", action="store_true", help="the gray palette expansion (the tool's /r)")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler; default: a LocalCluster")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, help="LocalCluster workers")
    args = parser.parse_args(argv)

    with contextlib.ExitStack() as stack:
        if args.scheduler:
            client = stack.enter_context(Client(args.scheduler))
        else:
            cluster = stack.enter_context(
                LocalCluster(n_workers=args.workers, threads_per_worker=1, dashboard_address=None))
            client = stack.enter_context(Client(cluster))
        summary = convert_folder(client, args.source, args.destination, expand=args.expand, view=args.view)
    print(summary)
    return 1 if summary.failed else 0


if __name__ == "__main__":
    sys.exit(main())
