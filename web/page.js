// The page: hands each chosen or dropped bitmap to the worker and shows what
// comes back, a preview and two download links (the viewable form first, then
// the compact one), or the tool's message; "Download all" makes one ZIP file.
// TOVRIN_BUILDS (the worker's source and both WebAssembly builds) and the ZIP
// writer (zip.js) are put in front of this script by web/build.sh.
'use strict';

// (func (result v128) i32.const 0 i8x16.splat i8x16.popcnt): validates only
// where the browser runs WebAssembly SIMD.
const simdProbe = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11,
]);
const previewBox = 240;

const filesInput = document.getElementById('files');
const dropZone = document.getElementById('drop');
const results = document.getElementById('results');
const statusLine = document.getElementById('status');
const downloadAll = document.getElementById('download-all');
const clearList = document.getElementById('clear');

// #scalar in the address picks the build without SIMD anywhere, to try it.
const flavour = location.hash !== '#scalar' && WebAssembly.validate(simdProbe) ? 'simd' : 'scalar';
const build = TOVRIN_BUILDS[flavour];
const workerUrl = URL.createObjectURL(
  new Blob([build.glue || TOVRIN_BUILDS.simd.glue, '\n', TOVRIN_BUILDS.worker], { type: 'text/javascript' }));
const worker = new Worker(workerUrl);
const wasm = Uint8Array.from(atob(build.wasm), (c) => c.charCodeAt(0));
worker.postMessage({ wasm: wasm.buffer }, [wasm.buffer]);

const pending = new Map();
// Each download link's result, for the ZIP file.
const blobs = new WeakMap();
let nextId = 0;
let converted = 0;
let refused = 0;

// photo.bmp -> photo-view.bmp (the viewable form) or photo-gray.bmp (the compact one).
function resultName(name, form) {
  const stem = name.replace(/\.bmp$/i, '');
  return `${stem}-${form}.bmp`;
}

function showStatus() {
  const waiting = pending.size;
  const parts = [`${converted} converted`];
  if (refused > 0) parts.push(`${refused} refused`);
  if (waiting > 0) parts.push(`${waiting} in progress`);
  statusLine.textContent = parts.join(', ') + '.';
  downloadAll.disabled = converted === 0;
}

function addFiles(files) {
  const started = performance.now();
  for (const file of files) {
    const id = nextId++;
    const row = document.createElement('li');
    row.dataset.file = file.name;
    const title = document.createElement('h2');
    title.textContent = file.name;
    const state = document.createElement('p');
    state.className = 'state';
    state.textContent = 'Converting…';
    row.append(title, state);
    results.append(row);
    pending.set(id, { row, state, name: file.name, started });
    worker.postMessage({ id, file, box: previewBox });
  }
  showStatus();
}

function showPreview(row, preview, label) {
  const canvas = document.createElement('canvas');
  canvas.width = preview.width;
  canvas.height = preview.height;
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', label);
  // Small images are drawn larger, each pixel a crisp square.
  const zoom = Math.max(1, Math.floor(previewBox / Math.max(preview.width, preview.height)));
  canvas.style.width = `${preview.width * zoom}px`;
  canvas.getContext('2d').putImageData(new ImageData(preview.rgba, preview.width, preview.height), 0, 0);
  row.insertBefore(canvas, row.querySelector('.state'));
}

worker.onmessage = (event) => {
  const message = event.data;
  if (message.ready) {
    document.getElementById('build').textContent =
      `tovrin ${message.version}, WebAssembly${flavour === 'simd' ? ' with SIMD' : ''}`;
    document.documentElement.dataset.ready = flavour;
    return;
  }
  const job = pending.get(message.id);
  pending.delete(message.id);
  job.row.dataset.done = '';
  if (message.kind) {
    // What the file is ("RLE-compressed 8-bit", "OS/2 1.x header, uncompressed 24-bit"), under its name.
    const kind = document.createElement('p');
    kind.className = 'kind';
    kind.textContent = message.kind;
    job.row.insertBefore(kind, job.state);
  }
  if (message.failure) {
    ++refused;
    job.state.className = 'error';
    job.state.textContent = `${job.name}: ${message.failure}`;
    job.row.classList.add('refused');
  } else {
    ++converted;
    const viewName = resultName(job.name, 'view');
    const p = message.preview;
    showPreview(job.row, p, `${viewName}: the gray picture, ${p.sourceWidth} by ${p.sourceHeight} pixels`);
    // The row is complete once this task ends: the clock runs from the
    // change or drop event to here.
    const ms = performance.now() - job.started;
    job.row.dataset.ms = ms.toFixed(1);
    job.row.dataset.laps = JSON.stringify(message.laps);
    job.state.textContent = `${p.sourceWidth} × ${p.sourceHeight} pixels, ready in ${Math.round(ms)} ms.`;
    const downloads = document.createElement('p');
    downloads.className = 'downloads';
    downloads.append(downloadLink('view', viewName, message.view, 'the gray picture, for any viewer'));
    if (message.gray) {
      downloads.append(downloadLink('gray', resultName(job.name, 'gray'), message.gray,
        'the compact gray bitmap, for programs that read it'));
    }
    job.row.append(downloads);
  }
  showStatus();
};

function downloadLink(form, name, blob, what) {
  const link = document.createElement('a');
  link.className = form;
  link.download = name;
  link.href = URL.createObjectURL(blob);
  link.textContent = `Download ${name}`;
  blobs.set(link, blob);
  link.append(document.createElement('br'));
  const note = document.createElement('small');
  note.textContent = `${what}, ${blob.size.toLocaleString('en')} bytes`;
  link.append(note);
  return link;
}

filesInput.addEventListener('change', () => {
  addFiles([...filesInput.files]);
  // Choosing the same files again is a new request.
  filesInput.value = '';
});

for (const type of ['dragenter', 'dragover']) {
  dropZone.addEventListener(type, (event) => {
    event.preventDefault();
    dropZone.classList.add('over');
  });
}
dropZone.addEventListener('dragleave', () => dropZone.classList.remove('over'));
dropZone.addEventListener('drop', (event) => {
  event.preventDefault();
  dropZone.classList.remove('over');
  addFiles([...event.dataTransfer.files]);
});

// Names in the ZIP file are the download names; a file dropped twice gets
// "NAME-view (2).bmp".
function distinctNames(links) {
  const seen = new Map();
  return links.map((link) => {
    const count = (seen.get(link.download) ?? 0) + 1;
    seen.set(link.download, count);
    return count === 1 ? link.download : link.download.replace(/\.bmp$/, ` (${count}).bmp`);
  });
}

downloadAll.addEventListener('click', async () => {
  const form = document.querySelector('input[name="zip-form"]:checked').value;
  const links = [...results.querySelectorAll(`a.${form}[download]`)];
  if (links.length === 0) {
    statusLine.textContent = 'Download all: no compact gray bitmaps here, only files that were compact already.';
    return;
  }
  const names = distinctNames(links);
  downloadAll.disabled = true;
  try {
    const files = links.map((link, i) => ({ name: names[i], blob: blobs.get(link) }));
    const zip = await zipOf(files);
    let anchor = document.getElementById('zip');
    if (anchor) {
      URL.revokeObjectURL(anchor.href);
    } else {
      anchor = document.createElement('a');
      anchor.id = 'zip';
      anchor.hidden = true;
      document.body.append(anchor);
    }
    anchor.download = `tovrin-${form}.zip`;
    anchor.href = URL.createObjectURL(zip);
    anchor.dataset.files = String(files.length);
    anchor.click();
  } catch (error) {
    statusLine.textContent = `Download all: ${error.message}`;
  } finally {
    downloadAll.disabled = converted === 0;
  }
});

clearList.addEventListener('click', () => {
  for (const link of results.querySelectorAll('a[download]')) {
    URL.revokeObjectURL(link.href);
  }
  // Files still converting keep their rows.
  for (const row of results.querySelectorAll('li[data-done]')) {
    row.remove();
  }
  converted = 0;
  refused = 0;
  showStatus();
});
