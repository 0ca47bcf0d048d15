#!/usr/bin/env bash
# The guides work as written. Run from anywhere, after the documented build:
#
#     .ci/lib/check_guides.sh [BUILD]        (BUILD: the built tree, default build)
#
# - README.md is at most 200 lines;
# - every relative link in README.md and docs/*.md leads to a file or folder
#   of the tree, and a #fragment to a heading of the file it names;
# - every fenced block of docs/*.md whose info string is exactly `sh` runs
#   without failing. The blocks of one guide run one after another in one
#   shell (`set -e`, as a reader follows them), in a fresh copy of the tree
#   whose `build` is BUILD, with BUILD's programs first on PATH and HOME a
#   folder of its own. A block marked `sh` and a word more (```sh root,
#   ```sh emscripten) is shown, not run: the word says what it needs.
#   Blocks of other languages (text, console, c, python, cmake) are not run.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

lines=$(wc -l <README.md)
[ "$lines" -le 200 ] || fail "README.md has $lines lines, more than 200"

/usr/bin/python3 - README.md docs/*.md <<'PYTHON'
"""Every relative link of the given Markdown files resolves."""
import re
import sys
from pathlib import Path

FENCE = re.compile(r"^(```|~~~)")
LINK = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")


def prose(path):
    """The lines outside fenced blocks, inline code blanked out."""
    inside = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line.lstrip()):
            inside = not inside
            continue
        if not inside:
            yield number, re.sub(r"`[^`]*`", "``", line)


def anchors(path):
    """The fragments GitHub gives the headings of a Markdown file."""
    seen, found = {}, set()
    for _, line in prose(path):
        heading = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not heading:
            continue
        text = re.sub(r"<[^>]+>|`", "", heading.group(1))
        text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
        slug = re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


root = Path.cwd().resolve()
broken = []
for name in sys.argv[1:]:
    page = Path(name)
    for number, line in prose(page):
        for target in LINK.findall(line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                continue  # http:, https:, mailto: and the like
            file_part, _, fragment = target.partition("#")
            linked = (page.parent / file_part).resolve() if file_part else page.resolve()
            where = f"{name}:{number}: {target}"
            if not linked.is_relative_to(root):
                broken.append(f"{where} (outside the tree)")
            elif not linked.exists():
                broken.append(f"{where} (no such file)")
            elif fragment and linked.suffix == ".md" and fragment not in anchors(linked):
                broken.append(f"{where} (no such heading)")
if broken:
    sys.exit("links that lead nowhere:\n  " + "\n  ".join(broken))
PYTHON

for program in tovrin tovrin-batch; do
    [ -x "$build/$program" ] || fail "no $build/$program: build the tree first (cmake --build ${1:-build})"
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# The checked blocks of a guide, each announced on standard error with its line.
checked_blocks() {
    awk -v guide="$1" '
        !inside && /^ *```sh[ \t]*$/ { inside = 1; run = 1; indent = index($0, "`") - 1
            printf "printf %s >&2\n", "\"\\n== " guide ":" NR + 1 "\\n\""; next }
        !inside && /^ *```/ { inside = 1; run = 0; next }
        inside && /^ *```[ \t]*$/ { inside = 0; next }
        inside && run { print substr($0, indent + 1) }' "$1"
}

checked=0
for guide in docs/*.md; do
    script=$(checked_blocks "$guide")
    [ -n "$script" ] || continue
    name=$(basename "$guide" .md)
    copy=$WORK/$name/tovrin
    mkdir -p "$copy" "$WORK/$name/home"
    # A fresh copy: every file git knows of or would add, as it is now.
    git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
        if [ -e "$file" ]; then printf '%s\0' "$file"; fi
    done | xargs -0 cp --parents -t "$copy"
    ln -s "$build" "$copy/build"
    echo "== $guide"
    status=0
    (cd "$copy" && HOME=$WORK/$name/home PATH=$build:$PATH bash -c "set -euo pipefail
$script") >"$WORK/$name.log" 2>&1 || status=$?
    [ "$status" = 0 ] || fail "$guide: a checked block fails (status $status); its output, last block last:
$(tail -n 40 "$WORK/$name.log")"
    checked=$((checked + $(grep -c '^ *```sh[[:space:]]*$' "$guide")))
done
echo "guides: README.md is $lines lines, links resolve, $checked checked blocks ran"
