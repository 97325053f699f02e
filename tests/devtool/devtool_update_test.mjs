// `tarvo-devtool check-update` and `verify-installer` against the simulator's development
// release over HTTPS (the build trusts the development CA; nothing else does).
// Usage: TARVO_DEVTOOL=PATH [TARVO_DEVTOOL_LAUNCHER="wine-run;prefix"] node --test devtool_update_test.mjs
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { control, startService } from '../../tools/fake-service/test/helpers.mjs';

const devtool = process.env.TARVO_DEVTOOL;
const launcher = (process.env.TARVO_DEVTOOL_LAUNCHER ?? '').split(';').filter(Boolean);
let service;
const data = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-devtool-update-'));
before(async () => (service = await startService()));
after(async () => {
    await service.stop();
    fs.rmSync(data, { recursive: true, force: true });
});

// Asynchronous, so that the simulator in this process keeps answering meanwhile.
function run(...args) {
    const [command, ...prefix] = launcher.length ? launcher : [devtool];
    const argv = launcher.length ? [...prefix, devtool, ...args] : args;
    return new Promise((resolve, reject) => {
        const child = spawn(command, argv, { env: { ...process.env, LC_ALL: 'C.UTF-8' } });
        let out = '';
        child.stdout.on('data', (d) => (out += d));
        child.on('error', reject);
        child.on('exit', (code) => resolve({ code, out }));
    });
}

// Windows writes paths with backslashes; Wine maps the Unix folder to a drive of its own.
const windows = launcher.length > 0;
const dataArg = windows ? `Z:${data.replaceAll('/', '\\')}` : data;

test('no release: none', async () => {
    await control(service, 'POST', 'reset');
    assert.deepEqual(await run('check-update', dataArg, `${service.origin}/`), { code: 0, out: 'none\n' });
});

test('a release is downloaded once, verified, and found again', async () => {
    await control(service, 'POST', 'reset');
    const manifest = (await control(service, 'POST', 'release', { version: '0.1.5' })).json;
    const first = await run('check-update', dataArg, service.origin);
    assert.equal(first.code, 0, first.out);
    const [word, installer] = first.out.trimEnd().split('\t');
    assert.equal(word, 'ready');
    assert.ok(installer.endsWith('TarvoDriveSetup.exe'), installer);
    assert.deepEqual(await run('check-update', dataArg, service.origin), first);
    assert.deepEqual(await run('verify-installer', installer), { code: 0, out: `${manifest.version}\n` });
});

test('refusals print error and the text', async () => {
    await control(service, 'POST', 'reset');
    const cases = [
        [['check-update', dataArg, service.origin.replace('https:', 'http:')], 'Servidor de atualização inválido'],
        [['verify-installer', 'TarvoDriveSetup.exe'], 'Instalador sem pasta'],
    ];
    for (const [args, text] of cases) assert.deepEqual(await run(...args), { code: 1, out: `error\t${text}\n` });
    await control(service, 'POST', 'release', { version: '0.1.5', mode: 'bad-signature' });
    assert.deepEqual(await run('check-update', dataArg, service.origin), { code: 1, out: 'error\tAssinatura da atualização inválida\n' });
});
