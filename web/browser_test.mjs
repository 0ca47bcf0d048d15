// Drives the built page from disk in headless Chromium through its hooks and
// compares every result with the native library's on the same file, with
// TOVRIN_ANY_BMP (tests/convert_with_flags.c): the bytes behind each download
// link, the gray levels Chromium shows for the viewable download, the two ZIP
// files of "Download all", each file's kind, or the refusal message with its
// reason. Where the native tool reads a file, the library's bytes are its
// bytes too (the viewable form its two steps, the compact one its one). Both
// WebAssembly builds (SIMD and, through #scalar, the one without) go through
// the whole table, and the page once more as a static host on the loopback
// address serves it.
//
//   node web/browser_test.mjs OUTDIR/index.html build/tovrin build/tests/tovrin_convert_with_flags
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

import { launch } from './browser.mjs';

const [pagePath, toolPath, libraryPath] = process.argv.slice(2);
if (!pagePath || !toolPath || !libraryPath) {
  console.error('usage: node web/browser_test.mjs INDEX.HTML TOVRIN TOVRIN_CONVERT_WITH_FLAGS');
  process.exit(2);
}

// ---- Fixtures, made here so that each shows one thing.

// The file header of `bytes`, whose pixels start at `start`, and the size of
// the info header after it; a view on `bytes` for the rest.
function fileHeader(bytes, start, infoSize) {
  const view = new DataView(bytes.buffer);
  bytes.set([0x42, 0x4d]);
  view.setUint32(2, bytes.length, true);
  view.setUint32(10, start, true);
  view.setUint32(14, infoSize, true);
  return view;
}

function bitmap({ width, height, bits, palette = null, pixel, offset = null, planes = 1, claimedHeight = null }) {
  const stride = Math.floor((width * bits + 31) / 32) * 4;
  const rows = Math.abs(height);
  const paletteBytes = palette ? palette.length * 4 : 0;
  const start = offset ?? 54 + paletteBytes;
  const bytes = new Uint8Array(start + stride * rows);
  const view = fileHeader(bytes, start, 40);
  view.setInt32(18, width, true);
  view.setInt32(22, claimedHeight ?? height, true);
  view.setUint16(26, planes, true);
  view.setUint16(28, bits, true);
  view.setUint32(34, stride * rows, true);
  view.setUint32(46, palette ? palette.length : 0, true);
  (palette ?? []).forEach(([b, g, r], i) => bytes.set([b, g, r, 0], 54 + 4 * i));
  for (let y = 0; y < rows; ++y) {
    for (let x = 0; x < width; ++x) {
      bytes.set(pixel(x, y), start + y * stride + (x * bits) / 8);
    }
  }
  // Padding bytes that are not zero show whether they are kept.
  for (let y = 0; y < rows; ++y) {
    for (let at = (width * bits) / 8; at < stride; ++at) bytes[start + y * stride + at] = 0xa0 + at;
  }
  return bytes;
}

// A bottom-up RLE8 bitmap of the given stream behind `palette`: an 8-bit
// bitmap's headers and palette, then the stream for its rows.
function rle8({ width, height, palette, stream }) {
  const start = 54 + 4 * palette.length;
  const bytes = new Uint8Array(start + stream.length);
  bytes.set(bitmap({ width, height, bits: 8, palette, pixel: () => [0] }).subarray(0, start));
  const view = new DataView(bytes.buffer);
  view.setUint32(2, bytes.length, true);
  view.setUint32(30, 1, true);  // BI_RLE8
  view.setUint32(34, stream.length, true);
  view.setUint32(38, 3780, true);
  bytes.set(stream, start);
  return bytes;
}

// An OS/2 1.x bitmap: a 12-byte header, 3-byte palette entries, 8 bits.
function os2Bitmap({ width, height, palette, pixel }) {
  const stride = (width + 3) & ~3;
  const start = 26 + 3 * palette.length;
  const bytes = new Uint8Array(start + stride * height);
  const view = fileHeader(bytes, start, 12);
  view.setUint16(18, width, true);
  view.setUint16(20, height, true);
  view.setUint16(22, 1, true);
  view.setUint16(24, 8, true);
  palette.forEach((entry, i) => bytes.set(entry, 26 + 3 * i));
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) bytes[start + y * stride + x] = pixel(x, y);
  }
  return bytes;
}

// A 1-bit bitmap of two colours, the most significant bit leftmost.
function bilevel({ width, height, palette, bit }) {
  const stride = Math.floor((width + 31) / 32) * 4;
  const bytes = bitmap({ width: 1, height, bits: 8, palette, pixel: () => [0] });
  const out = new Uint8Array(54 + 8 + stride * height);
  out.set(bytes.subarray(0, 62));
  const view = new DataView(out.buffer);
  view.setUint32(2, out.length, true);
  view.setUint32(10, 62, true);
  view.setInt32(18, width, true);
  view.setUint16(28, 1, true);
  view.setUint32(34, stride * height, true);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      if (bit(x, y)) out[62 + y * stride + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return out;
}

let seed = 20261212;
function random() {
  seed = (seed * 1103515245 + 12345) >>> 0;
  return seed >>> 16;
}
const palette = Array.from({ length: 256 }, () => [random() & 255, random() & 255, random() & 255]);
// Colours whose exact sum ends in one half, where the double rule decides.
const halfColours = [[44, 4, 1], [5, 5, 0], [0, 5, 5], [90, 0, 2]];
const colour = (x, y) => ((x * 7 + y * 3) % 5 === 0 ? halfColours[(x + y) % 4] : [x * 9 & 255, y * 13 & 255, (x ^ y) * 5 & 255]);

const examples = resolve(new URL('../examples/sample.bmp', import.meta.url).pathname);
const ramp = Array.from({ length: 256 }, (_, i) => [i, i, i]);
// name, bytes, the kind the page shows: each converted to its viewable form and its compact one.
const rleStream = [3, 7, 2, 9, 0, 0,            // bottom row: 7 7 7 9 9, end of line
  0, 2, 1, 0, 0, 3, 4, 5, 6, 0, 0, 0,             // delta one right, 4 5 6 (padded), end of line: 0 4 5 6 0
  0, 1];                                          // end of bitmap: the top row is all entry 0
const table = [
  ['sample.bmp', readFileSync(examples), 'uncompressed 24-bit'],                                   // odd width
  ['wide colour.bmp', bitmap({ width: 133, height: 9, bits: 24, pixel: colour }), 'uncompressed 24-bit'],
  ['palette.bmp', bitmap({ width: 37, height: 23, bits: 8, palette, pixel: (x, y) => [(x * 31 + y) & 255] }),
    'uncompressed 8-bit'],
  ['PALETTE-UPPER.BMP', bitmap({ width: 5, height: 3, bits: 8, palette, pixel: (x) => [x] }), 'uncompressed 8-bit'],
  ['gray ramp.bmp', bitmap({ width: 19, height: 7, bits: 8, palette: ramp, pixel: (x, y) => [(x * 13 + y * 40) & 255] }),
    'uncompressed 8-bit'],
  ['short palette.bmp', bitmap({ width: 300, height: 4, bits: 8, palette: palette.slice(0, 16), pixel: (x) => [x & 15] }),
    'uncompressed 8-bit'],
  ['compact.bmp', bitmap({ width: 11, height: 5, bits: 8, palette: [[0, 0, 0]], pixel: (x, y) => [(x * 23 + y * 51) & 255] }),
    'uncompressed 8-bit'],
  ['top-down.bmp', bitmap({ width: 6, height: -4, bits: 24, pixel: colour }), 'uncompressed 24-bit'],
  ['top-down palette.bmp', bitmap({ width: 6, height: -4, bits: 8, palette, pixel: (x, y) => [x + 8 * y] }),
    'uncompressed 8-bit'],
  ['sample.bmp', bitmap({ width: 3, height: 2, bits: 24, pixel: colour }), 'uncompressed 24-bit'],  // the same name again
  // Kinds the tool refuses and the page reads.
  ['rle8.bmp', rle8({ width: 5, height: 3, palette: palette.slice(0, 10), stream: rleStream }), 'RLE-compressed 8-bit'],
  ['alpha.bmp', bitmap({ width: 7, height: 5, bits: 32, pixel: (x, y) => [...colour(x, y), x * 40] }),
    'uncompressed 32-bit'],
  ['os2.bmp', os2Bitmap({ width: 9, height: 4, palette: palette.slice(0, 200), pixel: (x, y) => (x * 41 + y * 7) % 200 }),
    'OS/2 1.x header, uncompressed 8-bit'],
  ['bilevel.bmp', bilevel({ width: 13, height: 3, palette: [[40, 200, 90], [250, 10, 30]], bit: (x, y) => (x * y + x) % 3 === 0 }),
    'uncompressed 1-bit'],
  ['sixteen.bmp', bitmap({ width: 4, height: 4, bits: 16, pixel: () => [1, 2] }), 'uncompressed 16-bit'],
  ['small palette.bmp', bitmap({ width: 2, height: 2, bits: 8, palette: palette.slice(0, 2), pixel: (x) => [x] }),
    'uncompressed 8-bit'],
  // Refused, with their reasons.
  ['rle8 run too long.bmp', rle8({ width: 5, height: 3, palette: palette.slice(0, 10), stream: [9, 1, 0, 1] }),  // past the row's padding too
    'RLE-compressed 8-bit'],
  ['planes.bmp', bitmap({ width: 4, height: 4, bits: 24, planes: 2, pixel: colour }), 'uncompressed 24-bit'],
  ['cut short.bmp', readFileSync(examples).subarray(0, 1500), 'uncompressed 24-bit'],
  ['compact cut short.bmp', bitmap({ width: 11, height: 5, bits: 8, palette: [[0, 0, 0]], pixel: () => [9] }).subarray(0, 80),
    'uncompressed 8-bit'],
  ['empty.bmp', new Uint8Array(0), 'not a BMP'],
  ['claims gigabytes.bmp', bitmap({ width: 30000, height: 2, claimedHeight: 20000, bits: 24, pixel: colour }),
    'uncompressed 24-bit'],
];

// ---- What the native library makes of each with TOVRIN_ANY_BMP: the
// viewable form and the compact one (none for a compact gray bitmap), or the
// refusal with its reason. Where the tool reads the file, its steps give the
// same bytes: `tovrin SRC tmp && tovrin tmp DST /r` (or `tovrin SRC DST /r`
// for a compact gray bitmap) and `tovrin SRC DST`.

function isCompactGray(bytes) {
  if (bytes.length < 58) return false;
  const view = new DataView(bytes.buffer, bytes.byteOffset, 58);
  return view.getUint32(14, true) >= 40 && view.getUint16(28, true) === 8 && view.getUint32(30, true) === 0 &&
    view.getUint32(46, true) === 1;
}

const folder = mkdtempSync(join(tmpdir(), 'tovrin-web-'));
function run(program, ...args) {
  try {
    execFileSync(resolve(program), args, { encoding: 'latin1' });
    return '';
  } catch (error) {
    return error.stdout.trim();
  }
}
const tool = (...args) => run(toolPath, ...args);
const library = (...args) => run(libraryPath, ...args);
let toolMismatches = 0;
const expected = table.map(([name, bytes, kind], row) => {
  const dir = join(folder, `${row}`);
  execFileSync('mkdir', ['-p', dir]);
  const source = join(dir, name);
  writeFileSync(source, bytes);
  const stem = name.replace(/\.bmp$/i, '');
  const compactGray = isCompactGray(bytes);
  const view = join(dir, 'native-view.bmp');
  const gray = join(dir, 'native-gray.bmp');
  const line = library(source, view, 'any-bmp', 'viewable') || (compactGray ? '' : library(source, gray, 'any-bmp'));
  const toolView = join(dir, 'tool-view.bmp');
  const toolGray = join(dir, 'tool-gray.bmp');
  const toolLine = compactGray ? tool(source, toolView, '/r') : tool(source, toolGray) || tool(toolGray, toolView, '/r');
  if (!toolLine && (line || !readFileSync(view).equals(readFileSync(toolView)) ||
      (!compactGray && !readFileSync(gray).equals(readFileSync(toolGray))))) {
    console.log(`FAIL: ${name}: the tool reads it, and the library with the flag gives other bytes or ${line}`);
    ++toolMismatches;
  }
  return {
    name, source, line, kind, toolReads: !toolLine,
    view: line ? null : { name: `${stem}-view.bmp`, bytes: readFileSync(view) },
    gray: line || compactGray ? null : { name: `${stem}-gray.bmp`, bytes: readFileSync(gray) },
  };
});

for (const file of expected) {
  console.log(`${file.name} (${file.kind}${file.toolReads ? ', read by the tool' : ''}): the library ${file.line ? `says ${file.line}` :
    `writes ${file.view.bytes.length} bytes viewable${file.gray ? `, ${file.gray.bytes.length} compact` : ' (a compact source)'}`}`);
}

// The gray level of each pixel of a viewable result, top row first, as RGBA.
function levelsOf(bmp) {
  const view = new DataView(bmp.buffer, bmp.byteOffset, bmp.byteLength);
  const width = view.getInt32(18, true);
  const height = view.getInt32(22, true);
  const rows = Math.abs(height);
  const stride = (width + 3) & ~3;
  const rgba = Buffer.alloc(width * rows * 4);
  for (let y = 0; y < rows; ++y) {
    const stored = height > 0 ? rows - 1 - y : y;
    for (let x = 0; x < width; ++x) {
      const level = bmp[1078 + stored * stride + x];
      rgba.set([level, level, level, 255], 4 * (y * width + x));
    }
  }
  return rgba;
}

// What a ZIP file holds, as Python's zipfile reads it, every CRC checked.
function unzip(bytes) {
  const path = join(folder, `check-${Date.now()}.zip`);
  writeFileSync(path, bytes);
  const script = 'import base64, json, sys, zipfile\n' +
    'z = zipfile.ZipFile(sys.argv[1])\n' +
    'assert z.testzip() is None\n' +
    'assert all(i.compress_type == zipfile.ZIP_STORED for i in z.infolist())\n' +
    'print(json.dumps([[i.filename, base64.b64encode(z.read(i)).decode()] for i in z.infolist()]))\n';
  return JSON.parse(execFileSync('python3', ['-c', script, path], { encoding: 'utf8' }))
    .map(([name, base64]) => [name, Buffer.from(base64, 'base64')]);
}

// The names the page gives in a ZIP file: the second of a name gets " (2)".
function zipNames(results) {
  const seen = new Map();
  return results.map(({ name }) => {
    const count = (seen.get(name) ?? 0) + 1;
    seen.set(name, count);
    return count === 1 ? name : name.replace(/\.bmp$/, ` (${count}).bmp`);
  });
}

// ---- The page.

let failures = toolMismatches;
let passes = 0;
function check(ok, what) {
  if (ok) {
    ++passes;
  } else {
    ++failures;
    console.log(`FAIL: ${what}`);
  }
}

// The table shows what it is meant to: kinds the tool refuses and the page
// converts, and a malformed one refused with its reason.
const byName = (name) => expected.find((file) => file.name === name);
for (const name of ['rle8.bmp', 'alpha.bmp', 'os2.bmp', 'bilevel.bmp']) {
  check(!byName(name).toolReads && !byName(name).line, `${name}: the tool reads it, or the library refuses it`);
}
check(/^Error: Bad image format \(.+\)$/.test(byName('rle8 run too long.bmp').line),
  `rle8 run too long.bmp: the library says ${byName('rle8 run too long.bmp').line}, with no reason`);

// Any static host: the one file, as it is, with no headers of note.
const server = createServer((request, response) => {
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  response.end(readFileSync(pagePath));
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const fileUrl = pathToFileURL(resolve(pagePath)).href;
const ways = [
  ['simd', 'simd', fileUrl],
  ['scalar', 'scalar', fileUrl + '#scalar'],
  ['served', 'simd', `http://127.0.0.1:${server.address().port}/index.html`],
];

const browser = await launch();
try {
  for (const [flavour, build, url] of ways) {
    const page = await browser.newPage();
    await page.goto(url, { waitUntil: 'load' });
    await page.waitForFunction(() => document.documentElement.dataset.ready);
    check(await page.evaluate(() => document.documentElement.dataset.ready) === build, `${flavour}: build chosen`);
    // Nothing may go out from here on: downloads and previews are blob: URLs.
    const requests = [];
    page.on('request', (request) => {
      if (!/^(blob|data):/.test(request.url())) requests.push(request.url());
    });

    // Every control is labelled and reachable from the keyboard.
    const unlabelled = await page.evaluate(() => [...document.querySelectorAll('input, button')]
      .filter((control) => !(control.labels?.length || control.textContent.trim()) || control.tabIndex < 0)
      .map((control) => control.id));
    check(unlabelled.length === 0, `${flavour}: controls without a label or out of the tab order: ${unlabelled}`);

    const input = await page.$('input#files');
    check(await page.evaluate((el) => el.multiple, input), `${flavour}: #files takes several files`);
    check(await page.$('input#expand') === null, `${flavour}: the expand checkbox is still there`);
    await input.uploadFile(...expected.map((file) => file.source));
    await page.waitForFunction((count) => document.querySelectorAll('#results li[data-done]').length === count,
      { timeout: 60000 }, expected.length);

    const rows = await page.$$('#results li');
    check(rows.length === expected.length, `${flavour}: ${rows.length} rows for ${expected.length} files`);
    for (const [index, want] of expected.entries()) {
      const row = rows[index];
      const what = `${flavour}: ${want.name}`;
      const found = await row.evaluate(async (li) => {
        const base64 = (bytes) => {
          let text = '';
          for (const byte of bytes) text += String.fromCharCode(byte);
          return btoa(text);
        };
        const links = [];
        for (const link of li.querySelectorAll('a[download]')) {
          const blob = await (await fetch(link.href)).blob();
          // The download as this browser itself shows it.
          let shown = null;
          try {
            const image = await createImageBitmap(blob);
            const canvas = new OffscreenCanvas(image.width, image.height);
            const context = canvas.getContext('2d');
            context.drawImage(image, 0, 0);
            shown = base64(context.getImageData(0, 0, image.width, image.height).data);
          } catch {
            shown = null;  // Chromium does not open it
          }
          links.push({ form: link.className, download: link.download, href: link.href, type: blob.type,
            base64: base64(new Uint8Array(await blob.arrayBuffer())), shown });
        }
        const error = li.querySelector('.error');
        const canvas = li.querySelector('canvas[role="img"][aria-label]');
        return { file: li.dataset.file, error: error?.textContent ?? null, links, preview: !!canvas,
          kind: li.querySelector('.kind')?.textContent ?? null };
      });
      check(found.file === want.name, `${what}: row for ${found.file}`);
      check(found.kind === want.kind, `${what}: shows the kind ${JSON.stringify(found.kind)}, want ${want.kind}`);
      if (want.line) {
        check(found.error === `${want.name}: ${want.line}`, `${what}: shows ${JSON.stringify(found.error)}, ` +
          `the library says ${JSON.stringify(want.line)}`);
        check(found.links.length === 0, `${what}: refused, yet ${found.links.length} downloads`);
        continue;
      }
      if (found.error !== null) {
        check(false, `${what}: refused with ${JSON.stringify(found.error)}, the tool converts it`);
        continue;
      }
      const results = [want.view, want.gray].filter(Boolean);
      check(found.links.length === results.length, `${what}: ${found.links.length} downloads, want ${results.length}`);
      for (const [i, result] of results.entries()) {
        const link = found.links[i];
        if (!link) continue;
        check(link.form === (i === 0 ? 'view' : 'gray'), `${what}: download ${i + 1} is ${link.form}`);
        check(link.download === result.name, `${what}: download named ${link.download}, want ${result.name}`);
        check(link.href.startsWith('blob:') && link.type === 'image/bmp', `${what}: link is ${link.href} (${link.type})`);
        check(Buffer.from(link.base64, 'base64').equals(result.bytes), `${what}: ${result.name} differs from the library's`);
      }
      const shown = found.links[0]?.shown;
      check(shown !== null && Buffer.from(shown, 'base64').equals(levelsOf(want.view.bytes)),
        `${what}: the browser does not show the viewable download's exact gray levels`);
      check(found.preview, `${what}: no labelled preview`);
    }

    // One ZIP file of each form, chosen from the keyboard.
    for (const form of ['gray', 'view']) {
      await page.focus(`input#zip-${form}`);
      await page.keyboard.press('Space');
      await page.click('button#download-all');
      await page.waitForFunction((name) => document.querySelector(`a#zip[download="${name}"]`),
        { timeout: 30000 }, `tovrin-${form}.zip`);
      const zip = await page.$eval('a#zip', async (a) => {
        const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
        let text = '';
        for (const byte of bytes) text += String.fromCharCode(byte);
        return btoa(text);
      });
      const results = expected.map((file) => file[form]).filter(Boolean);
      const names = zipNames(results);
      const entries = unzip(Buffer.from(zip, 'base64'));
      check(JSON.stringify(entries.map(([name]) => name)) === JSON.stringify(names),
        `${flavour}: tovrin-${form}.zip holds ${entries.map(([name]) => name)}, want ${names}`);
      for (const [i, [name, bytes]] of entries.entries()) {
        check(results[i] && bytes.equals(results[i].bytes), `${flavour}: ${name} in tovrin-${form}.zip differs from the library's`);
      }
      await page.evaluate(() => document.getElementById('zip').removeAttribute('download'));
    }
    check(requests.length === 0, `${flavour}: requests after load: ${requests.join(', ')}`);
    await page.close();
  }
} finally {
  await browser.close();
  server.close();
  rmSync(folder, { recursive: true, force: true });
}
console.log(`${passes} passed, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
