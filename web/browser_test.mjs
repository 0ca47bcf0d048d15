// Drives the built page from disk in headless Chromium through its hooks and
// compares every result with the native tool's on the same file: the bytes
// behind each download link, or the refusal message. Both WebAssembly builds
// (SIMD and, through #scalar, the one without) go through the whole table,
// and the page once more as a static host on the loopback address serves it.
//
//   node web/browser_test.mjs OUTDIR/index.html build/tovrin
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

import { launch } from './browser.mjs';

const [pagePath, toolPath] = process.argv.slice(2);
if (!pagePath || !toolPath) {
  console.error('usage: node web/browser_test.mjs INDEX.HTML TOVRIN');
  process.exit(2);
}

// ---- Fixtures, made here so that each shows one thing.

function bitmap({ width, height, bits, palette = null, pixel, offset = null, planes = 1, claimedHeight = null }) {
  const stride = Math.floor((width * bits + 31) / 32) * 4;
  const rows = Math.abs(height);
  const paletteBytes = palette ? palette.length * 4 : 0;
  const start = offset ?? 54 + paletteBytes;
  const bytes = new Uint8Array(start + stride * rows);
  const view = new DataView(bytes.buffer);
  bytes[0] = 0x42;
  bytes[1] = 0x4d;
  view.setUint32(2, bytes.length, true);
  view.setUint32(10, start, true);
  view.setUint32(14, 40, true);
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
// name, bytes, /r: run as a default conversion, then as a palette expansion.
const table = [
  ['sample.bmp', readFileSync(examples), false],                                   // 24-bit, odd width
  ['wide colour.bmp', bitmap({ width: 133, height: 9, bits: 24, pixel: colour }), false],
  ['palette.bmp', bitmap({ width: 37, height: 23, bits: 8, palette, pixel: (x, y) => [(x * 31 + y) & 255] }), false],
  ['PALETTE-UPPER.BMP', bitmap({ width: 5, height: 3, bits: 8, palette, pixel: (x) => [x] }), false],
  ['short palette.bmp', bitmap({ width: 300, height: 4, bits: 8, palette: palette.slice(0, 16), pixel: (x) => [x & 15] }), false],
  ['top-down.bmp', bitmap({ width: 6, height: -4, bits: 24, pixel: colour }), false],
  ['sixteen.bmp', bitmap({ width: 4, height: 4, bits: 16, pixel: () => [1, 2] }), false],     // refused
  ['planes.bmp', bitmap({ width: 4, height: 4, bits: 24, planes: 2, pixel: colour }), false],  // refused
  ['cut short.bmp', readFileSync(examples).subarray(0, 1500), false],                          // refused
  ['empty.bmp', new Uint8Array(0), false],                                                      // refused
  ['claims gigabytes.bmp', bitmap({ width: 30000, height: 2, claimedHeight: 20000, bits: 24, pixel: colour }), false],
  ['sample.bmp', readFileSync(examples), true],                                    // 24-bit with /r: refused
  ['palette.bmp', bitmap({ width: 37, height: 23, bits: 8, palette, pixel: (x, y) => [(x * 31 + y) & 255] }), true],
  ['top-down.bmp', bitmap({ width: 6, height: -4, bits: 8, palette, pixel: (x, y) => [x + 8 * y] }), true],
];

// ---- What the native tool makes of each.

const folder = mkdtempSync(join(tmpdir(), 'tovrin-web-'));
const expected = table.map(([name, bytes, expand], row) => {
  const dir = join(folder, `${row}`);
  execFileSync('mkdir', ['-p', dir]);
  const source = join(dir, name);
  writeFileSync(source, bytes);
  const resultName = `${name.replace(/\.bmp$/i, '')}-${expand ? 'view' : 'gray'}.bmp`;
  const destination = join(dir, 'native-' + resultName);
  let line = '';
  try {
    execFileSync(resolve(toolPath), [source, destination, ...(expand ? ['/r'] : [])], { encoding: 'latin1' });
  } catch (error) {
    line = error.stdout.trim();
  }
  return { name, source, expand, resultName, line, bytes: line ? null : readFileSync(destination) };
});

for (const file of expected) {
  console.log(`${file.name}${file.expand ? ' /r' : ''}: the tool ${file.line ? `says ${file.line}` : `writes ${file.bytes.length} bytes`}`);
}

// ---- The page.

let failures = 0;
let passes = 0;
function check(ok, what) {
  if (ok) {
    ++passes;
  } else {
    ++failures;
    console.log(`FAIL: ${what}`);
  }
}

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
    for (const expand of [false, true]) {
      if (await page.$eval('input#expand', (box) => box.checked) !== expand) {
        await page.focus('input#expand');
        await page.keyboard.press('Space');  // the checkbox works from the keyboard
      }
      await input.uploadFile(...expected.filter((file) => file.expand === expand).map((file) => file.source));
    }
    await page.waitForFunction((count) => document.querySelectorAll('#results li[data-done]').length === count,
      { timeout: 60000 }, expected.length);

    const rows = await page.$$('#results li');
    check(rows.length === expected.length, `${flavour}: ${rows.length} rows for ${expected.length} files`);
    for (const [index, want] of expected.entries()) {
      const row = rows[index];
      const what = `${flavour}: ${want.name}${want.expand ? ' /r' : ''}`;
      const found = await row.evaluate(async (li) => {
        const link = li.querySelector('a[download]');
        const error = li.querySelector('.error');
        if (!link) return { file: li.dataset.file, error: error?.textContent ?? null };
        const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
        let text = '';
        for (const byte of bytes) text += String.fromCharCode(byte);
        const canvas = li.querySelector('canvas[role="img"][aria-label]');
        return { file: li.dataset.file, download: link.download, href: link.href, base64: btoa(text), preview: !!canvas };
      });
      check(found.file === want.name, `${what}: row for ${found.file}`);
      if (want.line) {
        check(found.error === `${want.name}: ${want.line}`, `${what}: shows ${JSON.stringify(found.error)}, ` +
          `the tool says ${JSON.stringify(want.line)}`);
      } else if (found.error !== undefined) {
        check(false, `${what}: refused with ${JSON.stringify(found.error)}, the tool converts it`);
      } else {
        check(found.download === want.resultName, `${what}: download named ${found.download}`);
        check(found.href.startsWith('blob:'), `${what}: link is ${found.href}`);
        check(Buffer.from(found.base64, 'base64').equals(want.bytes), `${what}: bytes differ from the tool's`);
        check(found.preview, `${what}: no labelled preview`);
      }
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
