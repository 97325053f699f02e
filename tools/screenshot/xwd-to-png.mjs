#!/usr/bin/env node
// Turns an X window dump (the screen file Xvfb keeps with -fbdir) into a PNG, with Node's
// standard library only. Usage: node xwd-to-png.mjs SCREEN.xwd OUT.png
import { readFileSync, writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const [input, output] = process.argv.slice(2);
const xwd = readFileSync(input);
const field = (i) => xwd.readUInt32BE(i * 4);
const headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
const bitsPerPixel = field(11), bytesPerLine = field(12);
const masks = [field(13 + 1), field(13 + 2), field(13 + 3)];
const colours = field(19);
if (bitsPerPixel !== 32) throw new Error(`only 32-bit screens are read, not ${bitsPerPixel}`);
const data = headerSize + colours * 12;

const channel = (pixel, mask) => {
    let value = (pixel & mask) >>> 0;
    let m = mask >>> 0;
    while (m && !(m & 1)) { value >>>= 1; m >>>= 1; }
    return value & 0xff;
};

const raw = Buffer.alloc((width * 3 + 1) * height);
for (let y = 0; y < height; ++y) {
    raw[y * (width * 3 + 1)] = 0;
    for (let x = 0; x < width; ++x) {
        const at = data + y * bytesPerLine + x * 4;
        const pixel = byteOrder === 0 ? xwd.readUInt32LE(at) : xwd.readUInt32BE(at);
        const out = y * (width * 3 + 1) + 1 + x * 3;
        for (let c = 0; c < 3; ++c) raw[out + c] = channel(pixel, masks[c]);
    }
}

const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});
const crc32 = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'ascii');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, tail]);
};
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(width, 0);
ihdr.writeUInt32BE(height, 4);
ihdr[8] = 8;  // bits per channel
ihdr[9] = 2;  // truecolour
writeFileSync(output, Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
]));
