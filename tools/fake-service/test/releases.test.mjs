// The update files at the origin root, signed with the development key, and the bad cases.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, beforeEach, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { control, startService } from './helpers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const devKey = crypto.createPublicKey(crypto.createPrivateKey(fs.readFileSync(path.join(here, '..', 'dev-update-key.pem'))));

let service;
before(async () => (service = await startService()));
after(async () => service.stop());
beforeEach(async () => control(service, 'POST', 'reset'));

const get = (file) => fetch(`${service.origin}/${file}`, { redirect: 'manual' });
const signedMessage = (m) => Buffer.from(`${m.version}\n${m.sha256}\n${m.size}\n`);
const verifies = (m) => crypto.verify(null, signedMessage(m), devKey, Buffer.from(m.signature, 'base64'));

test('the origin is HTTPS on localhost and nothing is published at first', async () => {
    assert.match(service.origin, /^https:\/\/localhost:\d+$/);
    assert.equal((await get('TarvoDrive-update.json')).status, 404);
    assert.equal((await get('TarvoDriveSetup.exe')).status, 404);
});

test('a published release is signed with the development key and describes its installer', async () => {
    const published = (await control(service, 'POST', 'release', { version: '0.1.5' })).json;
    const res = await get('TarvoDrive-update.json');
    assert.equal(res.status, 200);
    const manifest = await res.json();
    assert.deepEqual(Object.keys(manifest), ['version', 'sha256', 'size', 'signature']);
    assert.deepEqual(manifest, published);
    assert.ok(verifies(manifest));
    const installer = await get('TarvoDriveSetup.exe');
    assert.equal(installer.headers.get('content-length'), String(manifest.size));
    const bytes = Buffer.from(await installer.arrayBuffer());
    assert.equal(bytes.length, manifest.size);
    assert.equal(crypto.createHash('sha256').update(bytes).digest('hex'), manifest.sha256);
    assert.match(bytes.toString('utf8'), /^#!\/bin\/sh\n/);
});

test('each mode serves its bad case', async () => {
    const cases = [
        ['missing', async () => assert.equal((await get('TarvoDrive-update.json')).status, 404)],
        ['redirect', async () => assert.equal((await get('TarvoDrive-update.json')).status, 302)],
        ['oversized', async () => assert.equal((await (await get('TarvoDrive-update.json')).arrayBuffer()).byteLength, 16385)],
        ['extra-member', async () => assert.deepEqual(Object.keys(await (await get('TarvoDrive-update.json')).json()), ['version', 'sha256', 'size', 'signature', 'notes'])],
        ['changed-size', async () => assert.equal(verifies(await (await get('TarvoDrive-update.json')).json()), false)],
        ['bad-signature', async () => assert.equal(verifies(await (await get('TarvoDrive-update.json')).json()), false)],
    ];
    for (const [mode, check] of cases) {
        await control(service, 'POST', 'release', { version: '0.1.5', mode });
        await check();
    }
    const bodies = [
        ['installer-longer', 1, null],
        ['installer-shorter', -1, null],
        ['no-length', 0, null],
        ['wrong-length', 1, 1],
    ];
    for (const [mode, extra, declaredExtra] of bodies) {
        const manifest = (await control(service, 'POST', 'release', { version: '0.1.5', mode })).json;
        assert.ok(verifies(manifest), mode);
        const res = await get('TarvoDriveSetup.exe');
        const declared = res.headers.get('content-length');
        assert.equal(declared, declaredExtra === null ? null : String(manifest.size + declaredExtra), mode);
        assert.equal((await res.arrayBuffer()).byteLength, manifest.size + extra, mode);
    }
    assert.equal((await control(service, 'POST', 'release', { version: '0.1.5', mode: 'nonsense' })).status, 400);
});
