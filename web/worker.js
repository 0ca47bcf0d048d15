// The page's worker: runs the library's memory conversion on each file it is
// sent, one at a time, so that the page stays responsive on large images.
// It follows the emscripten glue (createTovrin) in the worker's source.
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

// Result rows as a viewer shows them, shrunk to at most `box` pixels across
// and down: the pixel bytes as gray levels for the compact form, through
// its 256-entry palette for the expanded one. Rows are stored bottom-up
// unless the height is negative.
function previewOf(bmp, expanded, box) {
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
      if (expanded) {
        const entry = 54 + 4 * level;
        rgba[at] = bmp[entry + 2];
        rgba[at + 1] = bmp[entry + 1];
        rgba[at + 2] = bmp[entry];
      } else {
        rgba[at] = rgba[at + 1] = rgba[at + 2] = level;
      }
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

async function convert({ id, file, expand, box }) {
  const clock = { start: performance.now() };
  const source = await readInto(file, clock);
  if (source.failure) {
    postMessage({ id, failure: source.failure });
    return;
  }
  const result = tovrin._malloc(8);
  const status = tovrin._tovrin_convert_memory(source.at, source.size, expand ? 1 : 0, result, result + 4);
  tovrin._free(source.at);
  clock.converted = performance.now();
  if (status !== 0) {
    tovrin._free(result);
    postMessage({ id, failure: statusText(status) });
  } else {
    const at = tovrin.HEAPU32[result >> 2];
    const size = tovrin.HEAPU32[(result + 4) >> 2];
    tovrin._free(result);
    const bmp = tovrin.HEAPU8.subarray(at, at + size);
    // The blob holds its own copy, so the library's block goes back at once.
    // It stays in memory: a file in the page's private storage measured
    // faster to write, but would leave the results of possibly confidential
    // images on disk after the page is closed.
    const blob = new Blob([bmp], { type: 'image/bmp' });
    clock.blob = performance.now();
    const preview = previewOf(bmp, expand, box);
    tovrin._tovrin_free(at);
    postMessage({ id, blob, preview, laps: lapsOf(clock) }, [preview.rgba.buffer]);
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
