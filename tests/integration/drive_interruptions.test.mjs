// The drive through what a laptop lives through: the program and its rclone stopped (SIGSTOP) and
// resumed as after a sleep, the service gone while files are written, and a start while the
// service cannot be reached. Nothing may need the user, show English library text, hang, or lose
// a byte.
//
// The pauses are longer than every time limit on the way (the bridge's 15 s head deadline, its
// 60 s stall and idle limits, rclone's 30 s idle limit, the simulator's 60 s keep-alive), so the
// default runs show what the full ones do; TARVO_LONG_INTERRUPTIONS=1 runs them at a real
// sleep's length (3 minutes) and a real outage's (2 minutes).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { driveFixture, sleep } from './console_program.mjs';

const long = process.env.TARVO_LONG_INTERRUPTIONS === '1';
const SLEEP_MS = long ? 180000 : 70000;
const OUTAGE_MS = long ? 120000 : 70000;

const fx = driveFixture('tarvo-drive-interruptions-');
const { skip, profile, drives, start, control, storedObject } = fx;
const logFile = path.join(profile, 'local', 'Tarvo', 'Drive', 'tarvo-drive.log');

const CONNECTED = /^status\t1\t1\t0\tK: — conectado$/;
// Every status text a mounted drive may show: the drive's own lines and the failures of a poll,
// all the program's own Portuguese.
const DRIVE_TEXTS = [
    /^K: — conectado$/,
    /^K: — enviando \d+ arquivo\(s\)$/,
    /^Há arquivos aguardando reenvio\. Verifique sua conexão\.$/,
    /^Sem conexão com o servidor\. Os arquivos ficam guardados e serão enviados quando ela voltar\.$/,
    /^Não foi possível consultar a unidade$/,
];
function statusTexts(run, from) {
    return run.lines.slice(from).filter((line) => line.startsWith('status\t')).map((line) => line.split('\t')[4]);
}
function assertOwnTexts(run, from) {
    for (const text of statusTexts(run, from))
        assert.ok(text === 'Aguarde…' || DRIVE_TEXTS.some((known) => known.test(text)), `a status line not of the program's own: ${text}`);
    for (const line of run.lines.slice(from).filter((l) => l.startsWith('notify\t')))
        assert.match(line, /^notify\tNão foi possível enviar arquivos\/[^:]+: (falha na comunicação com o servidor|erro no servidor \(5\d\d[^)]*\))\.$/);
}
// The bridge's failures since `from` (a character offset into the program's log).
function bridgeFailures(from) {
    return fs.readFileSync(logFile, 'utf8').slice(from).split('\n').filter((line) => / ponte: /.test(line));
}

async function waitForStored(files, ms) {
    const deadline = Date.now() + ms;
    for (const [name, bytes] of Object.entries(files)) {
        for (;;) {
            const stored = await storedObject(name);
            if (stored && stored.equals(bytes)) break;
            assert.ok(Date.now() < deadline, `${name} never reached the bucket whole`);
            await sleep(500);
        }
    }
}

// Resolves with what `work` gave, or fails after `ms`; a drive that hangs fails the test.
function within(ms, what, work) {
    let timer;
    return Promise.race([
        work().finally(() => clearTimeout(timer)),
        new Promise((_, reject) => {
            timer = setTimeout(() => reject(new Error(`${what} took more than ${ms} ms`)), ms);
        }),
    ]);
}

function rcloneOf(run) {
    const pids = execFileSync('pgrep', ['-P', String(run.child.pid), 'rclone'], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number);
    assert.equal(pids.length, 1);
    return pids[0];
}

async function connectedProgram() {
    // A test that failed leaves its program running; the next one starts from a clean slate.
    await fx.endRuns();
    const run = start(['--background']);
    await run.waitFor(/^status\t0\t[01]\t0\t/);
    if (!run.lines.some((line) => line.includes('Montando a unidade'))) run.send('connect');
    await run.waitFor(CONNECTED, 0, 120000);
    return run;
}

async function exitProgram(run) {
    const from = run.lines.length;
    run.send('exit');
    await run.waitFor(/^quit$/, from, 60000);
    assert.equal(await run.exited, 0);
}

test('after a sleep the drive answers again by itself and the pending uploads go up', { skip, timeout: SLEEP_MS + 300000 }, async () => {
    const run = await connectedProgram();
    const drive = path.join(drives, 'K', 'arquivos');
    const files = { 'antes.txt': Buffer.from('escrito antes de dormir\n') };
    fs.writeFileSync(path.join(drive, 'antes.txt'), files['antes.txt']);
    await waitForStored(files, 60000);

    // One upload is under way as the computer sleeps: the service holds its answer meanwhile.
    files['durante.bin'] = crypto.randomBytes(300 * 1024);
    await control('POST', 'faults', { count: 1, method: 'PUT', path: '/api/files/s3/arquivos/durante.bin', delayMs: 2000 });
    fs.writeFileSync(path.join(drive, 'durante.bin'), files['durante.bin']);
    for (let i = 0; ; i++) {
        const log = await control('GET', 'log');
        if (log.some((e) => e.method === 'PUT' && e.path === '/api/files/s3/arquivos/durante.bin')) break;
        assert.ok(i < 150, 'rclone never started the upload');
        await sleep(200);
    }
    // And one waits in the cache for its upload.
    files['pendente.txt'] = Buffer.from('escrito logo antes de dormir\n');
    fs.writeFileSync(path.join(drive, 'pendente.txt'), files['pendente.txt']);

    const rclone = rcloneOf(run);
    const logFrom = fs.statSync(logFile).size;
    process.kill(run.child.pid, 'SIGSTOP');
    process.kill(rclone, 'SIGSTOP');
    await sleep(SLEEP_MS);
    const from = run.lines.length;
    process.kill(run.child.pid, 'SIGCONT');
    process.kill(rclone, 'SIGCONT');
    const woke = Date.now();

    // The drive answers: a listing, a read and a write, without anyone clicking anything.
    await within(30000, 'the drive after the sleep', async () => {
        const names = await fs.promises.readdir(drive);
        assert.ok(names.includes('antes.txt'), JSON.stringify(names));
        assert.deepEqual(await fs.promises.readFile(path.join(drive, 'antes.txt')), files['antes.txt']);
        files['depois.txt'] = Buffer.from('escrito depois de acordar\n');
        await fs.promises.writeFile(path.join(drive, 'depois.txt'), files['depois.txt']);
    });
    const answered = Date.now() - woke;
    await within(30000, 'a status line after the sleep', () => run.waitFor(/^status\t1\t1\t0\t/, from, 30000));

    await waitForStored(files, 180000);
    await run.waitFor(CONNECTED, from, 120000);
    assertOwnTexts(run, from);
    // A request under way across the sleep may fail once and be sent again by rclone, but no
    // connection of rclone's may be cut under a request the bridge had already taken.
    const failures = bridgeFailures(logFrom);
    assert.ok(!failures.some((line) => /os error 9\b|Bad file descriptor/i.test(line)), failures.join('\n'));
    console.log(`the drive answered ${answered} ms and the files were all stored ${Date.now() - woke} ms after the sleep; bridge failures:\n${failures.join('\n')}`);
    await exitProgram(run);
});

// Written into a folder listed just before the service went away; folders listed earlier are
// answered from what the bridge kept (the drive without the service has its own test file).
test('files written while the service is gone stay safe, the status says so, and they go up once it is back', { skip, timeout: OUTAGE_MS + 600000 }, async () => {
    const run = await connectedProgram();
    const drive = path.join(drives, 'K', 'arquivos');
    await fs.promises.mkdir(path.join(drive, 'Relatorios'), { recursive: true });
    await fs.promises.readdir(path.join(drive, 'Relatorios'));
    const from = run.lines.length;
    await fx.stopService();
    const gone = Date.now();
    const files = {
        'Relatorios/sem-rede.txt': Buffer.from('escrito sem o servidor\n'),
        'Relatorios/grande.bin': crypto.randomBytes(5 * 1024 * 1024),
    };
    await within(20000, 'writing while the service is gone', async () => {
        for (const [name, bytes] of Object.entries(files)) await fs.promises.writeFile(path.join(drive, name), bytes);
    });

    // The status says that the files wait for the connection, in the program's own words.
    const told = await run.waitFor(/^status\t1\t1\t0\t(Há arquivos aguardando reenvio\. Verifique sua conexão\.|Sem conexão com o servidor\.[^\t]*)(\t|$)/, from, OUTAGE_MS);
    console.log(`the status told of the lost service after ${Date.now() - gone} ms: ${told.line}`);
    await sleep(Math.max(0, OUTAGE_MS - (Date.now() - gone)));
    // Still there: nothing was dropped while the service was away. They are read from rclone's
    // cache itself, as the drive cannot list what it cannot reach.
    const caches = path.join(profile, 'local', 'Tarvo', 'Drive', 'cache');
    const vfs = path.join(caches, fs.readdirSync(caches)[0], 'vfs');
    const cached = path.join(vfs, fs.readdirSync(vfs)[0], 'arquivos');
    for (const [name, bytes] of Object.entries(files)) assert.deepEqual(fs.readFileSync(path.join(cached, name)), bytes, name);

    await fx.startService();
    const back = Date.now();
    await waitForStored(files, 420000);
    console.log(`the files went up ${Date.now() - back} ms after the service came back`);
    await run.waitFor(CONNECTED, from, 60000);
    assertOwnTexts(run, from);
    await exitProgram(run);
});

// The bridge kept the last session's listings: the drive comes up without the service, says
// so, and turns to "conectado" by itself once the service answers, with no sign-in.
test('a start while the service cannot be reached gives the drive as last seen and turns back by itself', { skip, timeout: 300000 }, async () => {
    // A test that failed leaves its program running; the next one starts from a clean slate.
    await fx.endRuns();
    await fx.stopService();
    const began = Date.now();
    const run = start(['--background']);
    const mounted = await run.waitFor(/^status\t1\t1\t0\tSem conexão com o servidor\. Os arquivos ficam guardados e serão enviados quando ela voltar\.$/, 0, 120000);
    console.log(`the drive was there ${Date.now() - began} ms after the start, without the service`);
    assert.ok(fs.readdirSync(path.join(drives, 'K')).includes('arquivos'), 'the bucket is listed as last seen');
    assert.ok(!run.lines.some((l) => l.startsWith('message\t')), run.lines.join('\n'));
    for (const line of run.lines.filter((l) => l.startsWith('update\t')))
        assert.match(line, /^update\t(Verificando atualizações…|Atualização indisponível: Não foi possível acessar o servidor de atualizações)$/);

    await fx.startService();
    const back = Date.now();
    await run.waitFor(CONNECTED, mounted.index, 120000);
    console.log(`the status turned back ${Date.now() - back} ms after the service came back`);
    assert.ok(!run.lines.some((l) => /Conclua o login/.test(l)), 'no browser sign-in');
    assertOwnTexts(run, mounted.index);
    await exitProgram(run);
});
