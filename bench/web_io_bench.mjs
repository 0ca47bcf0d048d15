// The browser's own costs around a conversion in the page, each way the web
// platform offers, in a worker of headless Chromium as the page uses one:
//  - getting a chosen File's bytes into WebAssembly memory;
//  - making a Blob (for a blob: download link) of a result in that memory;
//  - for scale, touching memory the process has just been given against
//    copying into memory it has used before.
// Methods are interleaved run by run, so a busy machine slows them alike;
// each figure is the median. The page's worker (web/worker.js) reads the
// BYOB way, and keeps results in files of the private storage where the page
// has it (served), in a new Blob where not (opened from disk). A BYOB reader
// per slice, two at once, never finished in Chromium 156, so it is not here.
//
//   node bench/web_io_bench.mjs SOURCE.bmp [RESULT-BYTES]
import { statSync } from 'node:fs';
import { createServer } from 'node:http';

import { launch } from '../web/browser.mjs';

const [source, resultArgument] = process.argv.slice(2);
if (!source) {
  console.error('usage: node bench/web_io_bench.mjs SOURCE.bmp [RESULT-BYTES]');
  process.exit(2);
}
const sourceBytes = statSync(source).size;
// A 24-bit source gives a result of about a third of its size.
const resultBytes = Number(resultArgument ?? Math.ceil(sourceBytes / 3));
const runs = Number(process.env.RUNS ?? 9);

// Runs in the worker. `heap` stands for the module's memory: a
// WebAssembly.Memory, grown and touched before the timed runs, as a warm
// page's is.
function workerMain() {
  const pieceBytes = 1 << 22;
  let memory = null;
  let heap = null;
  let kept = null;

  function prepare(bytes) {
    memory = new WebAssembly.Memory({ initial: Math.ceil(bytes / 65536) + 1 });
    heap = new Uint8Array(memory.buffer);
    heap.fill(1);
  }

  // Copies each piece of a default stream in.
  async function pieces(file, at = 0) {
    const reader = file.stream().getReader();
    let filled = at;
    for (let piece = await reader.read(); !piece.done; piece = await reader.read()) {
      heap.set(piece.value, filled);
      filled += piece.value.length;
    }
  }

  const reads = {
    'File.stream(), default reader': (file) => pieces(file),
    'File.stream(), BYOB reader, one reused 4 MB buffer': async (file) => {
      const reader = file.stream().getReader({ mode: 'byob' });
      let buffer = kept || new ArrayBuffer(pieceBytes);
      let filled = 0;
      for (;;) {
        const piece = await reader.read(new Uint8Array(buffer));
        buffer = piece.value.buffer;
        if (piece.done) break;
        heap.set(piece.value, filled);
        filled += piece.value.length;
      }
      kept = buffer;
    },
    'File.arrayBuffer()': async (file) => heap.set(new Uint8Array(await file.arrayBuffer())),
    'Response(file).arrayBuffer()': async (file) => heap.set(new Uint8Array(await new Response(file).arrayBuffer())),
    'FileReaderSync': (file) => heap.set(new Uint8Array(new FileReaderSync().readAsArrayBuffer(file))),
    '4 slices at once, arrayBuffer()': async (file) => {
      const step = Math.ceil(file.size / 4);
      await Promise.all([0, 1, 2, 3].map(async (i) => {
        const part = file.slice(i * step, Math.min(file.size, (i + 1) * step));
        heap.set(new Uint8Array(await part.arrayBuffer()), i * step);
      }));
    },
    '4 slices at once, default readers': async (file) => {
      const step = Math.ceil(file.size / 4);
      await Promise.all([0, 1, 2, 3].map((i) => pieces(file.slice(i * step, Math.min(file.size, (i + 1) * step)), i * step)));
    },
  };

  function partsOf(view, size) {
    const parts = [];
    for (let at = 0; at < view.length; at += size) parts.push(view.subarray(at, at + size));
    return parts;
  }

  const blobs = {
    'new Blob([view])': (view) => new Blob([view]),
    'new Response(view).blob()': (view) => new Response(view).blob(),
    'new Blob(64 KB parts)': (view) => new Blob(partsOf(view, 1 << 16)),
    'new Blob(1 MB parts)': (view) => new Blob(partsOf(view, 1 << 20)),
    // The page then makes the Blob from the transferred copy.
    'copy transferred to the page': (view) => ({ transfer: view.slice().buffer }),
    // As the served page keeps its results (web/worker.js).
    'File in the private storage, sync access handle': async (view) => {
      const folder = await navigator.storage.getDirectory();
      const handle = await folder.getFileHandle('result.bmp', { create: true });
      const access = await handle.createSyncAccessHandle();
      access.truncate(0);
      access.write(view, { at: 0 });
      access.close();
      return handle.getFile();
    },
    'memory just given: new Uint8Array(n).set(view)': (view) => new Uint8Array(view.length).set(view),
    'memory used before: copy within the heap': (view) => heap.copyWithin(view.byteOffset + view.length, view.byteOffset, view.byteOffset + view.length),
  };

  onmessage = async ({ data }) => {
    if (data.prepare) {
      prepare(data.prepare);
      postMessage({ names: { reads: Object.keys(reads), blobs: Object.keys(blobs) } });
      return;
    }
    const start = performance.now();
    try {
      if (data.read) {
        await reads[data.read](data.file);
        postMessage({ ms: performance.now() - start, last: heap[data.file.size - 1] });
      } else {
        const made = await blobs[data.blob](heap.subarray(0, data.size));
        if (made instanceof Blob) URL.revokeObjectURL(URL.createObjectURL(made));
        const ms = performance.now() - start;
        postMessage({ ms, transfer: made && made.transfer }, made && made.transfer ? [made.transfer] : []);
      }
    } catch (error) {
      postMessage({ failure: String(error) });
    }
  };
}

const page = `<!DOCTYPE html><meta charset="utf-8"><title>io</title><input type="file" id="file">
<script>
const worker = new Worker(URL.createObjectURL(new Blob(['(' + ${JSON.stringify(workerMain.toString())} + ')()'])));
function ask(message) {
  return new Promise((resolve) => {
    worker.onmessage = ({ data }) => resolve(data);
    worker.postMessage(message);
  });
}
async function time(message) {
  const start = performance.now();
  const answer = await ask(message);
  if (answer.transfer) URL.revokeObjectURL(URL.createObjectURL(new Blob([answer.transfer])));
  return { ...answer, transfer: undefined, ms: performance.now() - start };
}
</script>`;

// Served from the loopback address: a page opened from disk has no private storage.
const server = createServer((request, response) => {
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  response.end(page);
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const browser = await launch();
try {
  const tab = await browser.newPage();
  await tab.goto(`http://127.0.0.1:${server.address().port}/io.html`);
  await (await tab.$('#file')).uploadFile(source);
  const { names } = await tab.evaluate((bytes) => ask({ prepare: bytes }), Math.max(sourceBytes, 2 * resultBytes));
  const times = new Map();
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  // Two runs first, untimed, as a page's first conversions are.
  for (let run = 0; run < runs + 2; ++run) {
    for (const read of names.reads) {
      const answer = await tab.evaluate((read) => time({ read, file: document.getElementById('file').files[0] }), read);
      if (answer.failure) throw new Error(`${read}: ${answer.failure}`);
      if (run >= 2) times.set(read, [...(times.get(read) ?? []), answer.ms]);
    }
    for (const blob of names.blobs) {
      const answer = await tab.evaluate((blob, size) => time({ blob, size }), blob, resultBytes);
      if (answer.failure) throw new Error(`${blob}: ${answer.failure}`);
      if (run >= 2) times.set(blob, [...(times.get(blob) ?? []), answer.ms]);
    }
  }
  const row = (name, bytes) => {
    const ms = median(times.get(name));
    return `| ${name} | ${ms.toFixed(1)} | ${(bytes / 1e3 / ms).toFixed(0)} |`;
  };
  console.log(`Reading the ${sourceBytes.toLocaleString('en')}-byte file into WebAssembly memory, ` +
    `in the worker (median of ${runs}):\n\n| way | ms | MB/s |\n|---|---:|---:|`);
  for (const read of names.reads) console.log(row(read, sourceBytes));
  console.log(`\nA Blob of ${resultBytes.toLocaleString('en')} bytes of that memory, until the page has it ` +
    `(median of ${runs}):\n\n| way | ms | MB/s |\n|---|---:|---:|`);
  for (const blob of names.blobs) console.log(row(blob, resultBytes));
} finally {
  await browser.close();
  server.close();
}
