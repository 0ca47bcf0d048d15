"""Puts the page together: web/build.sh runs
python3 web/assemble.py WEB-FOLDER BUILD-FOLDER VERSION > index.html
with BUILD-FOLDER holding simd.js/.wasm and scalar.js/.wasm from emscripten."""
import base64
import json
import sys
from pathlib import Path

web, build, version = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]


def script_text(text):
    # Inline script ends at the first "</script", whatever the JavaScript says.
    if "</script" in text.lower():
        sys.exit("assemble.py: '</script' inside a script")
    return text


def without_comment_lines(text):
    # The page's own scripts go out without their whole-line comments, which
    # are for the sources' readers; none of their strings spans lines.
    return "".join(line for line in text.splitlines(keepends=True) if not line.lstrip().startswith("//"))


def js_string(text):
    return json.dumps(text).replace("</", "<\\/")


def build_of(flavour):
    glue = (build / f"{flavour}.js").read_text().replace(f"{flavour}.wasm", "tovrin.wasm")
    return glue, base64.b64encode((build / f"{flavour}.wasm").read_bytes()).decode("ascii")


(simd_glue, simd_wasm), (scalar_glue, scalar_wasm) = build_of("simd"), build_of("scalar")
# The two glues are the same but for the binary's name, which the worker never
# fetches; the scalar one is kept only if that ever changes.
builds_js = "\n".join([
    "const TOVRIN_BUILDS = {",
    f"  simd: {{ glue: {js_string(simd_glue)}, wasm: {js_string(simd_wasm)} }},",
    f"  scalar: {{ glue: {'null' if scalar_glue == simd_glue else js_string(scalar_glue)}, "
    f"wasm: {js_string(scalar_wasm)} }},",
    f"  worker: {js_string(without_comment_lines((web / 'worker.js').read_text()))},",
    "};",
])

page = (web / "index.html").read_text()
for mark, text in (
    ("@STYLE@", (web / "style.css").read_text().rstrip("\n")),
    ("@BUILDS@", script_text(builds_js)),
    # The ZIP writer goes in front of the page's script, which uses it.
    ("@PAGE@", script_text(without_comment_lines((web / "zip.js").read_text() + "\n" +
                                                 (web / "page.js").read_text()).rstrip("\n"))),
):
    page = page.replace(mark, text, 1)
page = page.replace("@VERSION@", version)
sys.stdout.write(page)
