// The page: hands each chosen or dropped bitmap to the worker and shows what
// comes back, a preview and a download link, or the tool's message.
// TOVRIN_BUILDS (the worker's source and both WebAssembly builds) is put in
// front of this script by web/build.sh.
'use strict';

// (func (result v128) i32.const 0 i8x16.splat i8x16.popcnt): validates only
// where the browser runs WebAssembly SIMD.
const simdProbe = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11,
]);
const previewBox = 240;

const filesInput = document.getElementById('files');
const expandBox = document.getElementById('expand');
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
let nextId = 0;
let converted = 0;
let refused = 0;

// photo.bmp -> photo-gray.bmp, or photo-view.bmp for the palette expansion.
function resultName(name, expand) {
  const stem = name.replace(/\.bmp$/i, '');
  return `${stem}-${expand ? 'view' : 'gray'}.bmp`;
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
  const expand = expandBox.checked;
  for (const file of files) {
    const id = nextId++;
    const row = document.createElement('li');
    row.dataset.file = file.name;
    const title = document.createElement('h2');
    title.textContent = file.name;
    const state = document.createElement('p');
    state.className = 'state';
    state.textContent = expand ? 'Expanding the palette (/r)…' : 'Converting…';
    row.append(title, state);
    results.append(row);
    pending.set(id, { row, state, name: file.name, expand, started });
    worker.postMessage({ id, file, expand, box: previewBox });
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
  if (message.failure) {
    ++refused;
    job.state.className = 'error';
    job.state.textContent = `${job.name}: ${message.failure}`;
    job.row.classList.add('refused');
  } else {
    ++converted;
    const name = resultName(job.name, job.expand);
    const link = document.createElement('a');
    link.download = name;
    link.href = URL.createObjectURL(message.blob);
    link.textContent = `Download ${name}`;
    const p = message.preview;
    showPreview(job.row, p, `${name}: ${job.expand ? 'the gray palette view' : 'the gray levels'}, ` +
      `${p.sourceWidth} by ${p.sourceHeight} pixels`);
    // The row is complete once this task ends: the clock runs from the
    // change or drop event to here.
    const ms = performance.now() - job.started;
    job.row.dataset.ms = ms.toFixed(1);
    job.row.dataset.laps = JSON.stringify(message.laps);
    job.state.textContent =
      `${job.expand ? 'Palette expanded (/r): ' : ''}` +
      `${p.sourceWidth} × ${p.sourceHeight} pixels, ${message.blob.size.toLocaleString('en')} bytes, ` +
      `ready in ${Math.round(ms)} ms. `;
    job.state.append(link);
  }
  showStatus();
};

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

downloadAll.addEventListener('click', () => {
  for (const link of results.querySelectorAll('a[download]')) {
    link.click();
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
