// One ZIP file of many results, made in the page without any network: the
// entries are stored as they are (bitmaps of gray levels gain little from
// deflating, and stored entries need only their CRC-32), names in UTF-8.
'use strict';

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});

// The CRC-32 of ZIP (and PNG, gzip) over `bytes`, going on from `crc`.
function crc32(bytes, crc = 0) {
  let c = ~crc;
  for (let i = 0; i < bytes.length; ++i) c = crcTable[(c ^ bytes[i]) & 255] ^ (c >>> 8);
  return ~c >>> 0;
}

// Without the ZIP64 extension, sizes and offsets are 32-bit and entries 16-bit.
const zipLimit = 0xffffffff;

// A Blob of the ZIP file holding `files` ([{ name, blob }], names distinct)
// in their order, dated `date`. Each blob is read once for its CRC; the
// archive refers to the blobs rather than copying them. Throws a RangeError
// past the limits of a ZIP file without ZIP64.
async function zipOf(files, date = new Date()) {
  if (files.length > 0xffff) throw new RangeError('more than 65,535 files for one ZIP file');
  // MS-DOS time and date, in local time, to two seconds.
  const time = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1);
  const day = (Math.max(0, date.getFullYear() - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate();
  const encoder = new TextEncoder();
  const parts = [];
  const directory = [];
  let offset = 0;
  for (const { name, blob } of files) {
    const crc = crc32(new Uint8Array(await blob.arrayBuffer()));
    const nameBytes = encoder.encode(name);
    if (blob.size > zipLimit || offset + 30 + nameBytes.length + blob.size > zipLimit) {
      throw new RangeError('more than 4 GB for one ZIP file');
    }
    // The fields the local header and the central directory share, from
    // "version needed" to the name's length.
    const common = new DataView(new ArrayBuffer(26));
    common.setUint16(0, 20, true);      // version needed: 2.0
    common.setUint16(2, 0x0800, true);  // the name is UTF-8
    common.setUint16(4, 0, true);       // stored
    common.setUint16(6, time, true);
    common.setUint16(8, day, true);
    common.setUint32(10, crc, true);
    common.setUint32(14, blob.size, true);  // compressed size
    common.setUint32(18, blob.size, true);
    common.setUint16(22, nameBytes.length, true);
    common.setUint16(24, 0, true);      // no extra field

    const local = new Uint8Array(30 + nameBytes.length);
    new DataView(local.buffer).setUint32(0, 0x04034b50, true);
    local.set(new Uint8Array(common.buffer), 4);
    local.set(nameBytes, 30);
    parts.push(local, blob);

    const central = new Uint8Array(46 + nameBytes.length);
    const entry = new DataView(central.buffer);
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, 20, true);       // made by: 2.0
    central.set(new Uint8Array(common.buffer), 6);
    // Comment length, disk, internal and external attributes stay 0.
    entry.setUint32(42, offset, true);
    central.set(nameBytes, 46);
    directory.push(central);
    offset += local.length + blob.size;
  }
  const directorySize = directory.reduce((sum, central) => sum + central.length, 0);
  if (offset + directorySize > zipLimit) throw new RangeError('more than 4 GB for one ZIP file');
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, files.length, true);   // entries on this disk
  end.setUint16(10, files.length, true);  // entries in all
  end.setUint32(12, directorySize, true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...directory, new Uint8Array(end.buffer)], { type: 'application/zip' });
}
