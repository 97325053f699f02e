// The whole host program with its drive: killed (SIGKILL) or told that the session ends
// (SIGTERM) in the middle of an upload; rclone ends with it, and the next start recovers the file
// before the drive comes back.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { driveFixture, sleep, alive } from './console_program.mjs';

const fx = driveFixture('tarvo-drive-console-');
const { skip, profile, drives, start, control, storedObject } = fx;

const CONNECTED = /^status\t1\t1\t0\tK: — conectado$/;

test('a program killed mid-upload takes rclone with it and the next start recovers the file', { skip }, async () => {
    const first = start(['--background']);
    await first.waitFor(/^status\t0\t0\t0\t/);
    first.send('connect');
    await first.waitFor(CONNECTED, 0);

    await control('POST', 'faults', { count: 1, method: 'PUT', path: '/api/files/s3/arquivos/meio.bin', delayMs: 120000 });
    const bytes = crypto.randomBytes(200 * 1024);
    fs.writeFileSync(path.join(drives, 'K', 'arquivos', 'meio.bin'), bytes);
    for (let i = 0; ; i++) {
        const log = await control('GET', 'log');
        if (log.some((e) => e.method === 'PUT' && e.path === '/api/files/s3/arquivos/meio.bin')) break;
        assert.ok(i < 150, 'rclone never started the upload');
        await sleep(200);
    }
    const rclone = execFileSync('pgrep', ['-P', String(first.child.pid), 'rclone'], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number);
    assert.equal(rclone.length, 1);
    first.child.kill('SIGKILL');
    assert.equal(await first.exited, 'SIGKILL');
    for (let i = 0; i < 100 && alive(rclone[0]); i++) await sleep(50);
    assert.ok(!alive(rclone[0]), 'rclone outlived the program');
    assert.equal(await storedObject('meio.bin'), null);

    // The saved connection mounts at once; the dirty file goes up through a recovery mount first.
    const second = start(['--background']);
    await second.waitFor(CONNECTED, 0);
    assert.deepEqual(await storedObject('meio.bin'), bytes);
    const dataDir = path.join(profile, 'local', 'Tarvo', 'Drive');
    assert.deepEqual(fs.readdirSync(dataDir).filter((name) => name.startsWith('recovery-')), []);
    const from = second.lines.length;
    second.send('exit');
    await second.waitFor(/^quit$/, from);
    assert.equal(await second.exited, 0);
});

// rclone sends a file of 256 MiB or more (its multi-thread cutoff; the drive's 5 GiB upload
// cut-off does not apply to it) as its own S3 multipart upload, whose parts the bridge forwards
// as they are. The smallest such file goes through the drive and is stored byte for byte.
test('a file past rclone\'s multipart cutoff is stored through the drive byte for byte', { skip }, async () => {
    await control('DELETE', 'log');
    const run = start(['--background']);
    await run.waitFor(/^status\t0\t[01]\t0\t/);
    // Signed in by the test before, the program is mounting already; otherwise it signs in now.
    if (!run.lines.some((line) => line.includes('Montando a unidade'))) run.send('connect');
    await run.waitFor(CONNECTED, 0, 120000);
    const bytes = crypto.randomBytes(256 * 1024 * 1024 + 1);
    fs.writeFileSync(path.join(drives, 'K', 'arquivos', 'grande.bin'), bytes);
    let stored = null;
    for (let i = 0; !stored || stored.length !== bytes.length; i++) {
        assert.ok(i < 600, 'the file never reached the bucket');
        await sleep(200);
        stored = await storedObject('grande.bin');
    }
    assert.ok(stored.equals(bytes), 'the stored object differs from the file written');
    const steps = (await control('GET', 'log')).filter((e) => e.path === '/api/files/s3/arquivos/grande.bin');
    const seen = steps.map((e) => `${e.method} ${e.query.slice(0, 40)}`).join(', ');
    assert.ok(steps.some((e) => e.method === 'POST' && /^\?uploads=?$/.test(e.query) && !e.headers.some(([name]) => name.toLowerCase() === 'x-tarvo-upload-size')), `not rclone's own multipart upload: ${seen}`);
    assert.ok(steps.filter((e) => e.method === 'PUT' && /partNumber=/.test(e.query)).length >= 2);
    const from = run.lines.length;
    run.send('exit');
    await run.waitFor(/^quit$/, from);
    assert.equal(await run.exited, 0);
});

test('a file whose upload keeps failing is named once with the reason, and goes up once the service takes it', { skip }, async () => {
    // The saved connection of the test before mounts at once.
    const program = start(['--background']);
    await program.waitFor(CONNECTED, 0, 60000);
    const key = '/api/files/s3/arquivos/Financeiro/notas.pdf';
    await control('POST', 'faults', { count: 1000, method: 'PUT', path: key, status: 403, s3Code: 'AccessDenied' });
    const from = program.lines.length;
    fs.mkdirSync(path.join(drives, 'K', 'arquivos', 'Financeiro'), { recursive: true });
    fs.writeFileSync(path.join(drives, 'K', 'arquivos', 'Financeiro', 'notas.pdf'), 'conteúdo');

    await program.waitFor(/^notify\tNão foi possível enviar arquivos\/Financeiro\/notas\.pdf: o servidor recusou \(403 AccessDenied\)\.$/, from, 120000);
    // The status line stays the one of the drive; the stuck file is a field of its own.
    await program.waitFor(/^status\t1\t1\t0\t(Há arquivos aguardando reenvio\. Verifique sua conexão\.|K: — enviando 1 arquivo\(s\))\tnotas\.pdf$/, from, 30000);

    await control('DELETE', 'faults');
    await program.waitFor(CONNECTED, program.lines.length, 120000);
    assert.equal((await storedObject('Financeiro/notas.pdf'))?.toString('utf8'), 'conteúdo');
    const told = program.lines.slice(from).filter((line) => line.startsWith('notify\t'));
    assert.equal(told.length, 1, JSON.stringify(told));

    const end = program.lines.length;
    program.send('exit');
    await program.waitFor(/^quit$/, end);
    assert.equal(await program.exited, 0);
});

// A logout or shutdown (SIGTERM here, WM_ENDSESSION on Windows) does not wait for the upload:
// rclone is asked to quit through rc, so its cache records are written whole, the mount goes,
// the program ends with 0, and the next start recovers the file.
test('the end of the session mid-upload quits rclone through rc and the next start recovers the file', { skip }, async () => {
    const first = start(['--background']);
    await first.waitFor(CONNECTED, 0);

    await control('POST', 'faults', { count: 1, method: 'PUT', path: '/api/files/s3/arquivos/fim.bin', delayMs: 120000 });
    const bytes = crypto.randomBytes(200 * 1024);
    fs.writeFileSync(path.join(drives, 'K', 'arquivos', 'fim.bin'), bytes);
    for (let i = 0; ; i++) {
        const log = await control('GET', 'log');
        if (log.some((e) => e.method === 'PUT' && e.path === '/api/files/s3/arquivos/fim.bin')) break;
        assert.ok(i < 150, 'rclone never started the upload');
        await sleep(200);
    }
    const rclone = execFileSync('pgrep', ['-P', String(first.child.pid), 'rclone'], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number);
    assert.equal(rclone.length, 1);
    const asked = Date.now();
    first.child.kill('SIGTERM');
    assert.equal(await first.exited, 0);
    assert.ok(Date.now() - asked < 10000, `the program took ${Date.now() - asked} ms to end`);
    assert.ok(!alive(rclone[0]), 'rclone outlived the program');
    const programLog = fs.readFileSync(path.join(profile, 'local', 'Tarvo', 'Drive', 'tarvo-drive.log'), 'utf8');
    assert.match(programLog.split('\n').filter((line) => line.includes('rclone terminou')).at(-1), /código 0$/);
    const mounts = fs.readFileSync('/proc/self/mountinfo', 'utf8');
    assert.ok(!mounts.includes(path.join(drives, 'K')), 'the drive stayed mounted');
    assert.equal(await storedObject('fim.bin'), null);

    const second = start(['--background']);
    await second.waitFor(CONNECTED, 0);
    assert.deepEqual(await storedObject('fim.bin'), bytes);
    const from = second.lines.length;
    second.send('exit');
    await second.waitFor(/^quit$/, from);
    assert.equal(await second.exited, 0);
});
