// The worker's file reading under node: the worker's own source, run in a
// context of its own, reads real Blobs (byte streams, as in Chromium) and
// plain piece-by-piece streams (browsers without byte streams) into a stand-in
// for the module's memory. The browser test covers the page end to end; this
// covers what it cannot steer: the fallback, files larger than the reused
// buffer, that buffer serving files of different sizes, and files that change
// size while being read.
//
//   node --test web/worker_test.mjs
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const workerSource = readFileSync(new URL('./worker.js', import.meta.url), 'utf8');

// The worker in a context of its own, with a module whose memory is a plain
// array and whose allocator hands out blocks one after another.
function loadWorker() {
  const context = vm.createContext({ performance, postMessage() {} });
  vm.runInContext(workerSource, context);
  const module = { heap: new Uint8Array(64 << 20), next: 16, live: new Set() };
  context.module = {
    get HEAPU8() { return module.heap; },
    _malloc(size) {
      const at = module.next;
      module.next += size + 16;
      module.live.add(at);
      return at;
    },
    _free(at) { module.live.delete(at); },
  };
  vm.runInContext('tovrin = module;', context);
  return { read: (file) => context.readInto(file, {}), module };
}

function bytes(size, seed) {
  const data = new Uint8Array(size);
  for (let i = 0; i < size; ++i) data[i] = (i * 131 + seed * 7 + (i >> 9)) & 255;
  return data;
}

// A file whose stream is a plain one, in pieces, and whose size may differ
// from what the stream delivers.
function plainFile(data, { size = data.length, piece = 100000 } = {}) {
  return {
    size,
    stream() {
      let at = 0;
      return new ReadableStream({
        pull(controller) {
          if (at >= data.length) {
            controller.close();
          } else {
            controller.enqueue(data.slice(at, at + piece));
            at += piece;
          }
        },
      });
    },
  };
}

// A Blob whose size is reported wrongly, as when the file on disk changes.
function resizedBlob(data, size) {
  const blob = new Blob([data]);
  return { size, stream: () => blob.stream() };
}

test('files of every size land byte for byte, through byte streams and plain ones', async () => {
  const { read, module } = loadWorker();
  const sizes = [0, 1, 65535, (4 << 20) - 1, 4 << 20, (9 << 20) + 123, 3000];
  for (const [kind, wrap] of [['Blob', (data) => new Blob([data])], ['plain stream', (data) => plainFile(data)]]) {
    for (const [seed, size] of sizes.entries()) {
      const data = bytes(size, seed);
      const source = await read(wrap(data));
      assert.equal(source.failure, undefined, `${kind}, ${size} bytes`);
      assert.equal(source.size, size);
      assert.ok(module.heap.subarray(source.at, source.at + size).every((value, i) => value === data[i]),
        `${kind}, ${size} bytes: the bytes differ`);
      module.heap.fill(0, source.at, source.at + size);
    }
  }
});

test('a file that grows or shrinks while read is refused, its block freed, and the next file reads', async () => {
  const { read, module } = loadWorker();
  const data = bytes(5 << 20, 1);
  const cases = [
    ['Blob longer than its size', resizedBlob(data, data.length - 1)],
    ['Blob shorter than its size', resizedBlob(data, data.length + 1)],
    ['plain stream longer than its size', plainFile(data, { size: 200000 })],
    ['plain stream shorter than its size', plainFile(data, { size: data.length + 5 })],
  ];
  for (const [name, file] of cases) {
    // Past the block the worker asked for, nothing may be written.
    const end = module.next + file.size;
    module.heap.fill(0xee, end, end + data.length);
    assert.equal((await read(file)).failure, 'Error: Cannot open file', name);
    assert.equal(module.live.size, 0, `${name}: the block is still held`);
    assert.ok(module.heap.subarray(end, end + data.length).every((value) => value === 0xee),
      `${name}: written past the block`);
    const after = bytes(70000, 2);
    const source = await read(new Blob([after]));
    assert.ok(module.heap.subarray(source.at, source.at + after.length).every((value, i) => value === after[i]),
      `the file read after "${name}" differs`);
    module.live.clear();
  }
});
