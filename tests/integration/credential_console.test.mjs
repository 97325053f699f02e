// A storage key withdrawn at the service (signed out from another computer, a closed account):
// the host program with its console tray, the real rclone and the simulator. The drive ends with
// a plain text instead of retrying for ever, Conectar signs in again through the (stand-in)
// browser, and the file that was waiting goes up byte for byte.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { driveFixture, sleep } from './console_program.mjs';

const fx = driveFixture('tarvo-drive-credential-');
const { skip, profile, drives, start, control, storedObject } = fx;
const dataDir = path.join(profile, 'local', 'Tarvo', 'Drive');
const rcloneOf = (pid) => {
    try {
        return execFileSync('pgrep', ['-P', String(pid), 'rclone'], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number);
    } catch {
        return []; // pgrep ends with 1 when nothing matches
    }
};
const mounted = () => fs.readFileSync('/proc/self/mountinfo', 'utf8').includes(path.join(drives, 'K'));

// Writes a file on the drive and waits until its upload has reached the service, where a fault
// holds it for `holdMs`.
async function writeHeldUpload(name, holdMs) {
    await control('POST', 'faults', { count: 1, method: 'PUT', path: `/api/files/s3/arquivos/${name}`, delayMs: holdMs });
    const bytes = crypto.randomBytes(300 * 1024);
    fs.writeFileSync(path.join(drives, 'K', 'arquivos', name), bytes);
    for (let i = 0; ; i++) {
        const log = await control('GET', 'log');
        if (log.some((e) => e.method === 'PUT' && e.path === `/api/files/s3/arquivos/${name}`)) break;
        assert.ok(i < 150, 'rclone never started the upload');
        await sleep(200);
    }
    return bytes;
}

async function exitProgram(run) {
    const from = run.lines.length;
    run.send('exit');
    await run.waitFor(/^quit$/, from);
    assert.equal(await run.exited, 0);
}

const CONNECTED = /^status\t1\t1\t0\tK: — conectado$/;
const EXPIRED_TEXT = 'Sua conexão expirou. Clique em Conectar para entrar novamente.';
const EXPIRED = new RegExp(`^status\\t0\\t0\\t0\\t${EXPIRED_TEXT.replace(/\./g, '\\.')}$`);
const SIGNING_IN = /^status\t0\t0\t1\tConclua o login no navegador$/;

test('a key withdrawn mid-upload ends the drive with a plain text; Conectar signs in again and the file goes up byte for byte', { skip }, async () => {
    const run = start(['--background']);
    await run.waitFor(/^status\t0\t0\t0\t/);
    run.send('connect');
    await run.waitFor(CONNECTED, 0, 60000);
    const [rclone] = rcloneOf(run.child.pid);
    assert.ok(rclone, 'no rclone under the program');

    const bytes = await writeHeldUpload('pendente.bin', 3000);
    const from = run.lines.length;
    assert.deepEqual(await control('POST', 'withdraw-keys', {}), { withdrawn: 1 });

    await run.waitFor(new RegExp(`^notify\\t${EXPIRED_TEXT.replace(/\./g, '\\.')}$`), from, 60000);
    await run.waitFor(EXPIRED, from, 10000);
    // The user was never told to check a connection that works.
    for (const line of run.lines.slice(from)) assert.ok(!line.includes('Verifique sua conexão'), line);
    const menuFrom = run.lines.length;
    run.send('menu');
    await run.waitFor(new RegExp(`^menu\\t-${EXPIRED_TEXT.replace(/\./g, '\\.')}\\t---\\t\\+Conectar\\t`), menuFrom);
    assert.deepEqual(rcloneOf(run.child.pid), [], 'rclone still runs');
    assert.ok(!mounted(), 'the drive stayed mounted');
    assert.equal(await storedObject('pendente.bin'), null);
    const log = fs.readFileSync(path.join(dataDir, 'tarvo-drive.log'), 'utf8');
    assert.match(log, /o servidor recusou a credencial da conexão/);
    assert.match(log, /tradutor do Drive encerrado/);

    const again = run.lines.length;
    run.send('connect');
    await run.waitFor(SIGNING_IN, again);
    await run.waitFor(CONNECTED, again, 120000);
    const stored = await storedObject('pendente.bin');
    assert.ok(stored && stored.equals(bytes), `stored ${stored?.length ?? 'nothing'} of ${bytes.length} bytes`);
    await exitProgram(run);
});

test('a saved key withdrawn while the program was closed gives the same text at start, no loop, and Conectar signs in and recovers the file', { skip }, async () => {
    const first = start(['--background']);
    await first.waitFor(CONNECTED, 0, 60000);
    const bytes = await writeHeldUpload('fechado.bin', 120000);
    first.child.kill('SIGKILL');
    assert.equal(await first.exited, 'SIGKILL');
    for (let i = 0; i < 100 && mounted(); i++) await sleep(50);
    assert.deepEqual(await control('POST', 'withdraw-keys', {}), { withdrawn: 1 });

    // The saved key is tried once (the recovery of the waiting file lists the bucket with it).
    const second = start(['--background']);
    await second.waitFor(/^status\t0\t1\t1\tMontando a unidade…$/, 0, 30000);
    await second.waitFor(EXPIRED, 0, 60000);
    await sleep(5000);
    assert.ok(!second.lines.some((line) => SIGNING_IN.test(line)), 'a sign-in started by itself');
    assert.ok(!second.lines.some((line) => line.startsWith('message\t')), second.lines.join('\n'));
    assert.equal(await storedObject('fechado.bin'), null);
    await exitProgram(second);

    // The next start no longer holds the withdrawn key: nothing is mounted with it.
    const third = start(['--background']);
    await third.waitFor(/^status\t0\t0\t0\tDesconectado$/, 0);
    await sleep(4000);
    assert.ok(!third.lines.some((line) => line.includes('Montando')), third.lines.join('\n'));
    third.send('connect');
    await third.waitFor(SIGNING_IN, 0);
    await third.waitFor(CONNECTED, 0, 120000);
    const stored = await storedObject('fechado.bin');
    assert.ok(stored && stored.equals(bytes), `stored ${stored?.length ?? 'nothing'} of ${bytes.length} bytes`);
    await exitProgram(third);
});
