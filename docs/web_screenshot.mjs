// Takes docs/web-page.png, the README's picture of the page: headless
// Chromium opens the built page from disk and converts the sample, a
// 256-colour bitmap, an RLE-compressed one, the sample's compact gray bitmap
// and a file that is no bitmap. docs/make_web_screenshot.sh builds what it needs.
//
//   node docs/web_screenshot.mjs INDEX.HTML FOLDER-WITH-THE-FILES OUT.png
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

import { launch } from '../web/browser.mjs';

const [pagePath, folder, out] = process.argv.slice(2);
const browser = await launch();
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 900, height: 1000, deviceScaleFactor: 1 });
  await page.goto(pathToFileURL(resolve(pagePath)).href, { waitUntil: 'load' });
  await page.waitForFunction(() => document.documentElement.dataset.ready);
  const input = await page.$('input#files');
  await input.uploadFile(...['sample.bmp', 'palette.bmp', 'rle8.bmp', 'notes.bmp', 'sample-gray.bmp'].map((name) => join(folder, name)));
  await page.waitForFunction(() => document.querySelectorAll('#results li[data-done]').length === 5);
  // The timings differ from run to run; the picture should not.
  await page.$$eval('#results .state', (states) => states.forEach((state) => {
    for (const node of state.childNodes) {
      if (node.nodeType === Node.TEXT_NODE) node.textContent = node.textContent.replace(/, ready in \d+ ms/, '');
    }
  }));
  await page.screenshot({ path: out, fullPage: true });
} finally {
  await browser.close();
}
