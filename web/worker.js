// The page's worker: runs the library's memory conversion on each file it is
// sent, one at a time, so that the page stays responsive on large images.
// Each file, of any bitmap kind, gives its viewable form and its compact gray
// bitmap (none for a source that is one already), and its kind. It follows the emscripten glue (createTovrin)
// in the worker's source.
'use strict';

// A heap grown past this by a conversion (a header that claims gigabytes, or
// a huge image) is dropped with its instance: WebAssembly memory never shrinks.
const heapKeptBytes = 1 << 30;

let compiled = null;
let tovrin = null;
let queue = Promise.resolve();

function instantiate() {
  return createTovrin({
    // The module was compiled once from the page's bytes; no file is fetched.
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled));
      return {};
    },
  });
}

function statusText(status) {
  return tovrin.UTF8ToString(tovrin._tovrin_status_message(status));
}

// The library's flags and statuses (include/tovrin/tovrin.h). The page reads
// every kind of bitmap, as the library does with TOVRIN_ANY_BMP.
const viewable = 2;
const anyBmp = 4;
const badFormat = 2;

// A phrase the library writes into a buffer of ours: the kind of a source, or
// why it is refused.
function phraseOf(write) {
  const size = 256;
  const buffer = tovrin._malloc(size);
  write(buffer, size);
  const phrase = tovrin.UTF8ToString(buffer);
  tovrin._free(buffer);
  return phrase;
}

// A viewable result's rows as a viewer shows them, through its 256-entry
// palette, shrunk to at most `box` pixels across and down. Rows are stored
// bottom-up unless the height is negative.
function previewOf(bmp, box) {
  const view = new DataView(bmp.buffer, bmp.byteOffset, bmp.byteLength);
  const offset = view.getUint32(10, true);
  const width = view.getInt32(18, true);
  const height = view.getInt32(22, true);
  const rows = Math.abs(height);
  const stride = (width + 3) & ~3;
  const scale = Math.min(1, box / width, box / rows);
  const previewWidth = Math.max(1, Math.round(width * scale));
  const previewHeight = Math.max(1, Math.round(rows * scale));
  const rgba = new Uint8ClampedArray(previewWidth * previewHeight * 4);
  for (let y = 0; y < previewHeight; ++y) {
    const row = Math.min(rows - 1, Math.floor(y / scale));
    const stored = height > 0 ? rows - 1 - row : row;
    const start = offset + stored * stride;
    for (let x = 0; x < previewWidth; ++x) {
      const level = bmp[start + Math.min(width - 1, Math.floor(x / scale))];
      const at = 4 * (y * previewWidth + x);
      const entry = 54 + 4 * level;
      rgba[at] = bmp[entry + 2];
      rgba[at + 1] = bmp[entry + 1];
      rgba[at + 2] = bmp[entry];
      rgba[at + 3] = 255;
    }
  }
  return { width: previewWidth, height: previewHeight, rgba, sourceWidth: width, sourceHeight: rows };
}

// Each piece of a file arrives here before it is copied into the module's
// memory. One buffer, handed to the browser to fill and handed back, serves
// every read: memory the process has just been given is slow to touch the
// first time, so a fresh buffer per piece (or one the size of the file, as
// File.arrayBuffer() and FileReaderSync make) costs more than the reading.
// The module's own memory cannot be filled directly: it cannot be detached.
const pieceBytes = 1 << 22;
let pieceBuffer = null;

// Copies each piece of `file` to `at` in the module's memory; returns the
// byte count read.
async function streamInto(file, at, size) {
  let filled = 0;
  const take = (bytes) => {
    if (filled + bytes.length > size) throw new Error('the file grew');
    tovrin.HEAPU8.set(bytes, at + filled);
    filled += bytes.length;
  };
  const stream = file.stream();
  let reader;
  try {
    reader = stream.getReader({ mode: 'byob' });
  } catch {
    // A browser whose file streams are not byte streams: take its pieces.
    reader = stream.getReader();
    for (let piece = await reader.read(); !piece.done; piece = await reader.read()) take(piece.value);
    return filled;
  }
  let buffer = pieceBuffer || new ArrayBuffer(pieceBytes);
  pieceBuffer = null;
  for (;;) {
    const piece = await reader.read(new Uint8Array(buffer));
    buffer = piece.value.buffer;
    if (piece.done) break;
    take(piece.value);
  }
  pieceBuffer = buffer;
  return filled;
}

async function readInto(file, clock) {
  const size = file.size;
  const at = tovrin._malloc(Math.max(size, 1));
  if (at === 0) {
    return { failure: 'Error: Memory allocation failed' };
  }
  try {
    if ((await streamInto(file, at, size)) !== size) throw new Error('the file shrank');
  } catch {
    tovrin._free(at);
    return { failure: 'Error: Cannot open file' };
  }
  clock.read = performance.now();
  return { at, size };
}

// Where the time goes, in ms since the worker took the file: read into the
// module, converted, the result copied out into a Blob.
function lapsOf(clock) {
  const laps = {};
  for (const [step, at] of Object.entries(clock)) {
    if (step !== 'start') laps[step] = +(at - clock.start).toFixed(1);
  }
  return laps;
}

// A compact gray bitmap (8 bits, one palette entry), whose viewable form is
// its own /r expansion and which has no other compact form.
function isCompactGray(at, size) {
  if (size < 58) return false;
  const view = new DataView(tovrin.HEAPU8.buffer, at, 58);
  return view.getUint32(14, true) >= 40 && view.getUint16(28, true) === 8 && view.getUint32(30, true) === 0 &&
    view.getUint32(46, true) === 1;
}

// One conversion of the bytes at `at`: the library's block holding the
// result, or the status.
function convertInHeap(at, size, flags) {
  const result = tovrin._malloc(8);
  const status = tovrin._tovrin_convert_memory(at, size, flags, result, result + 4);
  const block = tovrin.HEAPU32[result >> 2];
  const length = tovrin.HEAPU32[(result + 4) >> 2];
  tovrin._free(result);
  return status !== 0 ? { status } : { block, length };
}

// A result as a Blob, which holds its own copy, so the library's block goes
// back at once. The result stays in memory: a file in the page's private
// storage measured faster to write, but would leave the results of possibly
// confidential images on disk after the page is closed. `inspect` sees the
// result's bytes before they go.
function blobOf({ block, length }, inspect) {
  const bmp = tovrin.HEAPU8.subarray(block, block + length);
  const blob = new Blob([bmp], { type: 'image/bmp' });
  if (inspect) inspect(bmp);
  tovrin._tovrin_free(block);
  return blob;
}

async function convert({ id, file, box }) {
  const clock = { start: performance.now() };
  const source = await readInto(file, clock);
  if (source.failure) {
    postMessage({ id, failure: source.failure });
    return;
  }
  let preview = null;
  const kind = phraseOf((at, size) => tovrin._tovrin_bitmap_kind(source.at, source.size, at, size));
  const viewFlags = viewable | anyBmp;
  // The source is decoded once: the viewable form is the compact result's
  // expansion, its rows copied behind the gray ramp. A compact gray source
  // has no other compact form, and its viewable form is its own expansion.
  const gray = isCompactGray(source.at, source.size) ? {} : convertInHeap(source.at, source.size, anyBmp);
  const compact = gray.block !== undefined ? gray : { block: source.at, length: source.size };
  const view = gray.status === undefined ? convertInHeap(compact.block, compact.length, viewFlags) : {};
  clock.converted = performance.now();
  const status = gray.status ?? view.status;
  if (view.block !== undefined) view.blob = blobOf(view, (bmp) => { preview = previewOf(bmp, box); });
  if (gray.block !== undefined) gray.blob = blobOf(gray);
  // Why a source is refused, said after the tool's message as the other front ends do.
  const reason = status === badFormat ?
    phraseOf((at, size) => tovrin._tovrin_refusal_reason(source.at, source.size, viewFlags, at, size)) : '';
  tovrin._free(source.at);
  clock.blob = performance.now();
  if (status !== undefined) {
    postMessage({ id, kind, failure: statusText(status) + (reason ? ` (${reason})` : '') });
  } else {
    postMessage({ id, kind, view: view.blob, gray: gray.blob ?? null, preview, laps: lapsOf(clock) },
      [preview.rgba.buffer]);
  }
  if (tovrin.HEAPU8.length > heapKeptBytes) {
    tovrin = await instantiate();
  }
}

onmessage = (event) => {
  const message = event.data;
  queue = queue.then(async () => {
    if (message.wasm) {
      compiled = await WebAssembly.compile(message.wasm);
      tovrin = await instantiate();
      postMessage({ ready: true, version: tovrin.UTF8ToString(tovrin._tovrin_version()) });
    } else {
      try {
        await convert(message);
      } catch (error) {
        // An abort inside the module leaves it unusable: start afresh.
        postMessage({ id: message.id, failure: 'Error: ' + (error && error.message ? error.message : error) });
        tovrin = await instantiate();
      }
    }
  });
};
