// The page's speed in headless Chromium, against the native tool's whole run:
//  - each photo from choosing the file to its download link being ready
//    (the page's own clock, change event to link), warm: after two
//    conversions of the same file, median of the timed runs; the page
//    opened from disk and served from the loopback address;
//  - the native `tovrin` on the same file, whole process, median;
//  - the wasm kernel loops, bench/wasm_kernels_bench.cpp built as a page.
// bench/web_bench.sh builds everything and runs this.
//
//   node bench/web_bench.mjs INDEX.HTML KERNELS.HTML TOVRIN PHOTO.bmp...
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

import { launch } from '../web/browser.mjs';

const [pagePath, kernelsPath, toolPath, ...photos] = process.argv.slice(2);
if (photos.length === 0) {
  console.error('usage: node bench/web_bench.mjs INDEX.HTML KERNELS.HTML TOVRIN PHOTO.bmp...');
  process.exit(2);
}
const runs = Number(process.env.RUNS ?? 11);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function nativeMs(photo) {
  const out = mkdtempSync(join(tmpdir(), 'tovrin-bench-'));
  const times = [];
  for (let run = 0; run < runs + 2; ++run) {
    const start = process.hrtime.bigint();
    const result = spawnSync(resolve(toolPath), [photo, join(out, 'gray.bmp')]);
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    if (result.status !== 0) throw new Error(`tovrin failed on ${photo}`);
    if (run >= 2) times.push(ms);
  }
  rmSync(out, { recursive: true, force: true });
  return median(times);
}

// Median page time and median worker laps (ms): reading the file into the
// module, converting, and the result's file or blob.
async function pageMs(browser, photo, url) {
  const page = await browser.newPage();
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => document.documentElement.dataset.ready);
  const flavour = await page.evaluate(() => document.documentElement.dataset.ready);
  const input = await page.$('input#files');
  const times = [];
  const steps = { read: [], convert: [], result: [] };
  for (let run = 0; run < runs + 2; ++run) {
    await input.uploadFile(photo);
    await page.waitForFunction(() => document.querySelector('#results li[data-done]'), { timeout: 120000, polling: 5 });
    const [ms, laps] = await page.$eval('#results li[data-done]', (row) => [Number(row.dataset.ms), row.dataset.laps]);
    if (process.env.LAPS) console.log(`${basename(photo)}: ${ms} ms; in the worker ${laps}`);
    await page.click('#clear');
    if (run >= 2) {
      const lap = JSON.parse(laps);
      times.push(ms);
      steps.read.push(lap.read);
      steps.convert.push(lap.converted - lap.read);
      steps.result.push(lap.blob - lap.converted);
    }
  }
  await page.close();
  return { flavour, ms: median(times), laps: Object.values(steps).map((values) => median(values).toFixed(0)).join(' / ') };
}

async function kernelTable(browser) {
  const page = await browser.newPage();
  const lines = [];
  let finished;
  const done = new Promise((resolve) => { finished = resolve; });
  page.on('console', (message) => {
    lines.push(message.text());
    if (/^median of/.test(message.text())) finished();
  });
  await page.goto(pathToFileURL(resolve(kernelsPath)).href);
  await done;
  await page.close();
  return lines.filter((line) => line.startsWith('|')).join('\n');
}

// The page opened from disk, and served by a static host on the loopback
// address, where it has storage for its results.
const server = createServer((request, response) => {
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  response.end(readFileSync(pagePath));
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const ways = [
  ['from disk', pathToFileURL(resolve(pagePath)).href],
  ['served', `http://127.0.0.1:${server.address().port}/index.html`],
];

const browser = await launch();
try {
  console.log('| source | page | page (ms) | worker: read / convert / result (ms) | build | native tovrin (ms) | page / native |\n' +
    '|---|---|---:|---|---|---:|---:|');
  for (const photo of photos) {
    const native = nativeMs(photo);
    for (const [where, url] of ways) {
      const { flavour, ms, laps } = await pageMs(browser, photo, url);
      console.log(`| ${basename(photo)} | ${where} | ${ms.toFixed(1)} | ${laps} | ${flavour} | ${native.toFixed(1)} | ` +
        `${(ms / native).toFixed(2)} |`);
    }
  }
  console.log('\nwasm kernel loops in Chromium, Gpixel/s, median of 15 runs:\n');
  console.log(await kernelTable(browser));
} finally {
  await browser.close();
  server.close();
}
