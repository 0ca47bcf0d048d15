// The page's ZIP writer under node, its archives read back by Python's
// zipfile (every CRC checked) and by unzip where it is installed: names in
// UTF-8, empty and repeated contents, no files at all, and the CRC-32 itself.
//
//   node --test web/zip_test.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import vm from 'node:vm';

const context = vm.createContext({ Blob, TextEncoder, Uint8Array, Uint32Array, ArrayBuffer, DataView, RangeError });
vm.runInContext(readFileSync(new URL('./zip.js', import.meta.url), 'utf8'), context);
const { crc32, zipOf } = vm.runInContext('({ crc32, zipOf })', context);

// unzip warns of an empty archive with status 1, so it reads only others.
function readBack(bytes, withUnzip = true) {
  const folder = mkdtempSync(join(tmpdir(), 'tovrin-zip-'));
  try {
    const path = join(folder, 'all.zip');
    writeFileSync(path, bytes);
    const script = 'import base64, json, sys, zipfile\n' +
      'z = zipfile.ZipFile(sys.argv[1])\n' +
      'assert z.testzip() is None\n' +
      'print(json.dumps([[i.filename, i.compress_type, i.date_time, base64.b64encode(z.read(i)).decode()]' +
      ' for i in z.infolist()]))\n';
    const entries = JSON.parse(execFileSync('python3', ['-c', script, path], { encoding: 'utf8' }));
    if (withUnzip && existsSync('/usr/bin/unzip')) execFileSync('/usr/bin/unzip', ['-tqq', path]);
    return entries.map(([name, method, date, base64]) => ({ name, method, date, bytes: Buffer.from(base64, 'base64') }));
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

test('the CRC-32 of ZIP files', () => {
  assert.equal(crc32(new TextEncoder().encode('123456789')), 0xcbf43926);
  assert.equal(crc32(new Uint8Array(0)), 0);
  const bytes = new Uint8Array(1000).map((_, i) => (i * 37) & 255);
  assert.equal(crc32(bytes.subarray(600), crc32(bytes.subarray(0, 600))), crc32(bytes));
});

test('stored files, read back whole by other readers', async () => {
  const big = new Uint8Array(300000).map((_, i) => (i * 131 + (i >> 9)) & 255);
  const files = [
    { name: 'photo-view.bmp', bytes: big },
    { name: 'empty-view.bmp', bytes: new Uint8Array(0) },
    { name: 'Ärger 写真-view.bmp', bytes: new Uint8Array([1, 2, 3]) },
    { name: 'photo-view (2).bmp', bytes: big.subarray(5, 70000) },
  ];
  const date = new Date(2026, 11, 13, 14, 35, 21);
  const zip = await zipOf(files.map(({ name, bytes }) => ({ name, blob: new Blob([bytes]) })), date);
  assert.equal(zip.type, 'application/zip');
  const entries = readBack(Buffer.from(await zip.arrayBuffer()));
  assert.deepEqual(entries.map((entry) => entry.name), files.map((file) => file.name));
  for (const [i, entry] of entries.entries()) {
    assert.equal(entry.method, 0, `${entry.name} is not stored`);
    assert.deepEqual(entry.date, [2026, 12, 13, 14, 35, 20]);  // to two seconds
    assert.ok(entry.bytes.equals(Buffer.from(files[i].bytes)), `${entry.name} differs`);
  }
});

test('no files make an empty archive', async () => {
  const zip = await zipOf([]);
  assert.equal(zip.size, 22);
  assert.deepEqual(readBack(Buffer.from(await zip.arrayBuffer()), false), []);
});
