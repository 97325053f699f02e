// The user's ways out on the host program with its drive: Sair with a file still uploading,
// and a cache file cut short by a kill that the check of the cache refuses.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { driveFixture, sleep, alive } from './console_program.mjs';

const fx = driveFixture('tarvo-drive-way-out-');
const { skip, profile, drives, start, control, storedObject } = fx;

const CONNECTED = /^status\t1\t1\t0\tK: — conectado$/;

// Sair while a file waits to upload asks; yes quits rclone through rc without waiting, the
// program ends, and the next start recovers the file and uploads it.
test('Sair with a pending upload asks, yes ends the program and the next start uploads the file', { skip }, async () => {
    const first = start(['--background']);
    await first.waitFor(/^status\t0\t0\t0\t/);
    first.send('connect');
    await first.waitFor(CONNECTED, 0, 60000);
    await control('POST', 'faults', { count: 1, method: 'PUT', path: '/api/files/s3/arquivos/sair.bin', delayMs: 120000 });
    const bytes = crypto.randomBytes(200 * 1024);
    fs.writeFileSync(path.join(drives, 'K', 'arquivos', 'sair.bin'), bytes);
    for (let i = 0; ; i++) {
        const log = await control('GET', 'log');
        if (log.some((e) => e.method === 'PUT' && e.path === '/api/files/s3/arquivos/sair.bin')) break;
        assert.ok(i < 150, 'rclone never started the upload');
        await sleep(200);
    }
    const rclone = execFileSync('pgrep', ['-P', String(first.child.pid), 'rclone'], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number);
    const from = first.lines.length;
    first.send('exit');
    await first.waitFor(/^ask\tHá arquivos aguardando envio\. Sair mesmo assim\? Eles ficam guardados e serão enviados quando o Tarvo Drive abrir de novo\.$/, from);
    const asked = Date.now();
    first.send('yes');
    await first.waitFor(/^quit$/, from);
    assert.equal(await first.exited, 0);
    assert.ok(Date.now() - asked < 10000, `the program took ${Date.now() - asked} ms to end`);
    assert.ok(!rclone.some(alive), 'rclone outlived the program');
    assert.equal(await storedObject('sair.bin'), null);

    const second = start(['--background']);
    await second.waitFor(CONNECTED, 0, 60000);
    assert.deepEqual(await storedObject('sair.bin'), bytes);
    const end = second.lines.length;
    second.send('exit');
    await second.waitFor(/^quit$/, end);
    assert.equal(await second.exited, 0);
});

// A kill during rclone's write of a file's record leaves the record cut short, and the check of
// the cache refuses every Connect over it. The program asks; no keeps the refusal, yes moves the
// file and its record whole into the data folder's Recuperados (Documents on Windows), names
// the folder in a notification, opens it, and the drive comes back.
test('a cache file cut short by a kill is moved to Recuperados on yes and the drive comes back', { skip }, async () => {
    const dataDir = path.join(profile, 'local', 'Tarvo', 'Drive');
    const [account] = fs.readdirSync(path.join(dataDir, 'cache'));
    const cache = path.join(dataDir, 'cache', account);
    const remote = fs.readdirSync(path.join(cache, 'vfs')).find((name) => name.startsWith('tarvo'));
    const relative = path.join(remote, 'arquivos', 'Relatórios', 'cortado.bin');
    const bytes = crypto.randomBytes(300 * 1024);
    const record = '{"ModTime":"2026-12-17T11:40:05.1Z","ATime":"2026-12-17T11:4';
    fs.mkdirSync(path.dirname(path.join(cache, 'vfs', relative)), { recursive: true });
    fs.mkdirSync(path.dirname(path.join(cache, 'vfsMeta', relative)), { recursive: true });
    fs.writeFileSync(path.join(cache, 'vfs', relative), bytes);
    fs.writeFileSync(path.join(cache, 'vfsMeta', relative), record);
    const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    // The file as the user knows it under the drive (no letter yet in this run) and what is wrong
    // with it; the check's own text, with the cache's path and the reader's error, goes to the log.
    const question = new RegExp(`^ask\\tO arquivo ${escaped(path.join('arquivos', 'Relatórios', 'cortado.bin'))} do Tarvo Drive impede a conexão da unidade: as informações guardadas sobre ele neste computador estão danificadas\\.\\\\n\\\\nMover o arquivo para a pasta Recuperados e continuar\\?$`);
    // The log's redaction may hide the ids in the cache's path; the file's own part stays.
    const cause = new RegExp(`arquivo recusado no cache: Metadados inválidos; o cache foi preservado: .*${escaped(path.join('vfsMeta', ''))}.*${escaped(path.join('arquivos', 'Relatórios', 'cortado.bin'))}: JSON inválido`);

    const run = start(['--background']);
    const first = await run.waitFor(question, 0, 60000);
    assert.match(fs.readFileSync(path.join(dataDir, 'tarvo-drive.log'), 'utf8'), cause);
    run.send('no');
    await run.waitFor(/^status\t0\t1\t0\tDesconectado — clique em Conectar$/, first.index);
    assert.ok(fs.existsSync(path.join(cache, 'vfs', relative)), 'no moved the file');
    assert.ok(!run.lines.slice(first.index).some((line) => line.startsWith('message\t')), 'the refusal was shown again after no');

    let from = run.lines.length;
    run.send('connect');
    const second = await run.waitFor(question, from, 60000);
    run.send('yes');
    const told = await run.waitFor(/^notify\tArquivo movido para a pasta Recuperados: (.*)\.$/, second.index);
    const folder = /^notify\tArquivo movido para a pasta Recuperados: (.*)\.$/.exec(told.line)[1];
    assert.equal(path.dirname(folder), path.join(dataDir, 'Recuperados'));
    assert.match(path.basename(folder), /^\d{4}-\d\d-\d\d \d\dh\d\dm\d\ds$/);
    await run.waitFor(CONNECTED, told.index, 60000);
    const onDrive = path.join('arquivos', 'Relatórios', 'cortado.bin');
    assert.deepEqual(fs.readFileSync(path.join(folder, onDrive)), bytes);
    assert.equal(fs.readFileSync(path.join(folder, 'Metadados do cache', onDrive), 'utf8'), record);
    assert.ok(!fs.existsSync(path.join(cache, 'vfs', relative)));
    assert.ok(!fs.existsSync(path.join(cache, 'vfsMeta', relative)));

    from = run.lines.length;
    run.send('exit');
    await run.waitFor(/^quit$/, from);
    assert.equal(await run.exited, 0);
});
