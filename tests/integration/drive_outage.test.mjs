// The drive while the service gives no answer at all (connections refused): the bridge answers
// rclone from the listings and versions it kept, so folders stay browsable, saves go into
// rclone's cache at once, cached files read whole, and a start still mounts the drive; what was
// written goes up once the service answers, and nothing asks for a browser sign-in again.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { alive, driveFixture, sleep, startProgram, root } from './console_program.mjs';

// rclone keeps a folder's listing this long (--dir-cache-time 30s); past it, the next look at the
// folder asks the bridge again. The margin covers a loaded machine's late timer.
const LISTING_KEPT_MS = 30000 + 3000;

const fx = driveFixture('tarvo-drive-outage-');
const { skip, profile, drives, start, control, storedObject } = fx;
const dataDir = path.join(profile, 'local', 'Tarvo', 'Drive');
const logFile = path.join(dataDir, 'tarvo-drive.log');
// Every page the stand-in browser opens is noted here: a sign-in leaves a line.
const browserLog = path.join(profile, 'browser.log');
process.env.TARVO_BROWSER_LOG = browserLog;
const drive = path.join(drives, 'K', 'arquivos');

const CONNECTED = /^status\t1\t1\t0\tK: — conectado$/;
const MOUNTED = /^status\t1\t1\t0\t/;
const UNREACHABLE = /^status\t1\t1\t0\tSem conexão com o servidor\. Os arquivos ficam guardados e serão enviados quando ela voltar\.(\t|$)/;
const SIGN_IN_STATUS = /^status\t[^\t]*\t[^\t]*\t[^\t]*\tConclua o login no navegador/;
const UNREACHABLE_BOX = /^message\t16\tNão foi possível acessar seus arquivos\. Verifique a conexão ou entre novamente\.(: HTTP status 5\d\d.*)?$/;

function browserOpenings() {
    if (!fs.existsSync(browserLog)) return 0;
    return fs.readFileSync(browserLog, 'utf8').split('\n').filter((line) => line.includes('"argument"')).length;
}

// The authorization requests the simulator saw since it last started (its log starts empty).
async function authorizeRequests() {
    return (await control('GET', 'log')).filter((e) => e.path === '/api/auth/oauth2/authorize');
}

async function waitForStored(files, ms) {
    const deadline = Date.now() + ms;
    for (const [name, bytes] of Object.entries(files)) {
        for (;;) {
            const stored = await storedObject(name);
            if (stored && stored.equals(bytes)) break;
            assert.ok(Date.now() < deadline, `${name} never reached the bucket whole (stored: ${stored ? stored.length : 'nothing'})`);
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

// Reads a file of the drive in a process of its own and gives how that ended ("EIO", "read N
// bytes", or "no answer" past `ms`) and when, in milliseconds. While a read waits on the drive,
// the process that made it cannot start another (its fork waits on the page being read), and the
// test must still start the simulator.
async function readElsewhere(ms, file) {
    const began = performance.now();
    const reader = spawn(process.execPath, ['-e', READER, file], { stdio: ['ignore', 'pipe', 'inherit'] });
    fx.running.push(reader);
    let said = '';
    reader.stdout.on('data', (chunk) => (said += chunk));
    let timer;
    const outcome = await Promise.race([
        new Promise((resolve) => reader.once('exit', () => resolve(said.trim()))),
        new Promise((resolve) => {
            timer = setTimeout(() => resolve('no answer'), ms);
        }),
    ]);
    clearTimeout(timer);
    return { outcome, ms: Math.round(performance.now() - began) };
}
const READER = "require('node:fs').promises.readFile(process.argv[1]).then((b) => console.log(`read ${b.length} bytes`), (e) => console.log(e.code ?? String(e)))";

// How long `work` took, in milliseconds, failing past `ms`.
async function timed(ms, what, work) {
    const began = performance.now();
    await within(ms, what, work);
    return Math.round(performance.now() - began);
}

function rcloneOf(run) {
    const pids = execFileSync('pgrep', ['-P', String(run.child.pid), 'rclone'], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number);
    assert.equal(pids.length, 1);
    return pids[0];
}

// Where rclone's write cache keeps its copy of a file of the bucket, whether or not it holds one.
function cachedCopy(name) {
    const caches = path.join(dataDir, 'cache');
    const vfs = path.join(caches, fs.readdirSync(caches)[0], 'vfs');
    return path.join(vfs, fs.readdirSync(vfs)[0], 'arquivos', name);
}

async function serviceUp() {
    if (!fx.service) await fx.startService();
}

// A program with the drive mounted and the service answering; the first one signs in.
async function connectedProgram() {
    // A test that failed leaves its program running and maybe the service away.
    await fx.endRuns();
    await serviceUp();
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

// The status lines of a run started while the service was away that said "conectado" before
// line `backLine`, where the service came back: the status reads that files wait for the
// connection from the start.
function connectedWhileAway(run, backLine) {
    return run.lines.slice(0, backLine).filter((line) => CONNECTED.test(line));
}

const names = async (folder) => (await fs.promises.readdir(path.join(drive, folder))).sort();

// The sign-ins the tests expect: the first connection of the shared profile, and one of the
// fresh profile of the last case. Any other browser opening is a sign-in the outage cost.
let signInsSoFar = 0;

test('a save over a listed file that is not in the cache returns at once while the service is away, and is stored once it is back', { skip, timeout: 600000 }, async () => {
    const run = await connectedProgram();
    signInsSoFar = browserOpenings();
    assert.equal(signInsSoFar, 1, 'the first connection signs in through the browser once');
    await control('POST', 'objects', { bucket: 'arquivos', key: 'Planilhas/orcamento.xlsx', size: 1024 * 1024 });
    assert.ok((await names('Planilhas')).includes('orcamento.xlsx'));
    assert.ok(!fs.existsSync(cachedCopy('Planilhas/orcamento.xlsx')), 'the file was in rclone\'s cache before the save');

    const from = run.lines.length;
    await fx.stopService();
    const saved = crypto.randomBytes(300 * 1024);
    const saveMs = await timed(60000, 'the save while the service is away', () => fs.promises.writeFile(path.join(drive, 'Planilhas', 'orcamento.xlsx'), saved));
    console.log(`a save over a listed file not in the cache took ${saveMs} ms while the service was away`);
    assert.ok(saveMs < 3000, `the save took ${saveMs} ms`);
    assert.deepEqual(await fs.promises.readFile(path.join(drive, 'Planilhas', 'orcamento.xlsx')), saved);
    const told = await run.waitFor(UNREACHABLE, from, 60000);

    await fx.startService();
    const back = Date.now();
    await waitForStored({ 'Planilhas/orcamento.xlsx': saved }, 420000);
    console.log(`the saved file was stored ${Date.now() - back} ms after the service came back`);
    await run.waitFor(CONNECTED, told.index, 60000);
    assert.equal(browserOpenings(), signInsSoFar);
    await exitProgram(run);
});

test('folders whose listing expired while the service is away can be browsed and written to', { skip, timeout: 600000 }, async () => {
    const run = await connectedProgram();
    await control('POST', 'objects', { bucket: 'arquivos', key: 'Clientes/resumo.txt', size: 2000 });
    await control('POST', 'objects', { bucket: 'arquivos', key: 'Clientes/Acme/contrato.pdf', size: 50000 });
    const upper = await names('Clientes');
    const lower = await names('Clientes/Acme');
    assert.deepEqual(upper, ['Acme', 'resumo.txt']);
    assert.deepEqual(lower, ['contrato.pdf']);

    const from = run.lines.length;
    await fx.stopService();
    const gone = Date.now();
    // Past rclone's keeping of both listings: the next look asks the bridge again.
    await sleep(LISTING_KEPT_MS);

    const files = {
        'Clientes/novo-acima.txt': Buffer.from('criado sem o servidor, no primeiro nível\n'),
        'Clientes/Acme/novo-abaixo.bin': crypto.randomBytes(120 * 1024),
    };
    const browseMs = await timed(20000, 'listing the expired folders', async () => {
        assert.deepEqual(await names('Clientes'), upper);
        assert.deepEqual(await names('Clientes/Acme'), lower);
    });
    const createMs = await timed(20000, 'creating files in the expired folders', async () => {
        for (const [name, bytes] of Object.entries(files)) await fs.promises.writeFile(path.join(drive, name), bytes);
    });
    console.log(`${Date.now() - gone} ms into the outage: both folders listed again in ${browseMs} ms, two files created in ${createMs} ms`);
    assert.deepEqual(await names('Clientes'), [...upper, 'novo-acima.txt'].sort());
    assert.deepEqual(await names('Clientes/Acme'), [...lower, 'novo-abaixo.bin'].sort());
    const told = await run.waitFor(UNREACHABLE, from, 60000);

    await fx.startService();
    const back = Date.now();
    await waitForStored(files, 420000);
    console.log(`the new files were stored ${Date.now() - back} ms after the service came back`);
    await run.waitFor(CONNECTED, told.index, 60000);
    assert.equal(browserOpenings(), signInsSoFar);
    await exitProgram(run);
});

test('a start after a crash with files pending and the service away mounts the drive, and they go up once it is back', { skip, timeout: 600000 }, async () => {
    const first = await connectedProgram();
    await names('');
    const from = first.lines.length;
    await fx.stopService();
    const files = { 'pendente-da-queda.bin': crypto.randomBytes(200 * 1024) };
    await within(20000, 'writing while the service is away', () => fs.promises.writeFile(path.join(drive, 'pendente-da-queda.bin'), files['pendente-da-queda.bin']));
    await first.waitFor(UNREACHABLE, from, 60000);
    const rclone = rcloneOf(first);
    first.child.kill('SIGKILL');
    assert.equal(await first.exited, 'SIGKILL');
    for (let i = 0; i < 100 && alive(rclone); i++) await sleep(50);
    assert.ok(!alive(rclone), 'rclone outlived the program');
    const logFrom = fs.statSync(logFile).size;

    const began = Date.now();
    const second = start(['--background']);
    await second.waitFor(MOUNTED, 0, 180000);
    const listed = await within(20000, 'listing the drive', () => names(''));
    const listedMs = Date.now() - began;
    assert.ok(listed.includes('pendente-da-queda.bin'), JSON.stringify(listed));
    assert.deepEqual(await within(20000, 'reading the pending file', () => fs.promises.readFile(path.join(drive, 'pendente-da-queda.bin'))), files['pendente-da-queda.bin']);
    const told = await second.waitFor(UNREACHABLE, 0, 60000);
    const recovery = fs.readFileSync(logFile, 'utf8').slice(logFrom).split('\n').filter((line) => /recuperação/.test(line));
    console.log(`start to a listed drive with a pending file and the service away: ${listedMs} ms; recovery lines:\n${recovery.join('\n')}`);

    await fx.startService();
    const back = Date.now();
    const backLine = second.lines.length;
    await waitForStored(files, 420000);
    console.log(`the pending file was stored ${Date.now() - back} ms after the service came back`);
    // The drive showed "conectado" before it met the outage; the one that counts comes after.
    await second.waitFor(CONNECTED, told.index, 60000);
    assert.deepEqual(await authorizeRequests(), []);
    assert.equal(browserOpenings(), signInsSoFar);
    assert.ok(!second.lines.some((line) => SIGN_IN_STATUS.test(line)), 'the program asked for a sign-in');
    await exitProgram(second);
    assert.deepEqual(fs.readdirSync(dataDir).filter((name) => name.startsWith('recovery-')), []);
    assert.deepEqual(connectedWhileAway(second, backLine), [], 'the status said "conectado" while the service was away');
});

test('a start with the service away after a session of browsing and reading keeps what was seen', { skip, timeout: 600000 }, async () => {
    // The files that will be read are written through the drive first, which leaves them in
    // rclone's cache (it keeps files that were written, not those only read).
    const writer = await connectedProgram();
    // Put before the drive looks at its folder, so that the folder's first listing shows it.
    await control('POST', 'objects', { bucket: 'arquivos', key: 'Obras/2026/planta.dwg', size: 2 * 1024 * 1024 });
    const read = {
        'Obras/memorial.txt': Buffer.from('memorial descritivo, lido antes da queda\n'),
        'Obras/2026/medicao.bin': crypto.randomBytes(400 * 1024),
    };
    for (const [name, bytes] of Object.entries(read)) {
        await fs.promises.mkdir(path.dirname(path.join(drive, name)), { recursive: true });
        await fs.promises.writeFile(path.join(drive, name), bytes);
    }
    await waitForStored(read, 120000);
    await exitProgram(writer);

    // The session that browses both levels and reads the files; its rclone lists the folders
    // afresh, as they are in the bucket.
    const first = await connectedProgram();
    const upper = await names('Obras');
    const lower = await names('Obras/2026');
    assert.deepEqual(upper, ['2026', 'memorial.txt']);
    assert.deepEqual(lower, ['medicao.bin', 'planta.dwg']);
    for (const [name, bytes] of Object.entries(read)) assert.deepEqual(await fs.promises.readFile(path.join(drive, name)), bytes, name);
    for (const name of Object.keys(read)) assert.ok(fs.existsSync(cachedCopy(name)), `${name} is not in rclone's cache`);
    assert.ok(!fs.existsSync(cachedCopy('Obras/2026/planta.dwg')), 'the file never read is in rclone\'s cache');
    await exitProgram(first);

    await fx.stopService();
    const began = Date.now();
    const second = start(['--background']);
    await second.waitFor(MOUNTED, 0, 180000);
    await within(20000, 'listing both levels', async () => {
        assert.deepEqual(await names('Obras'), upper);
        assert.deepEqual(await names('Obras/2026'), lower);
    });
    const listedMs = Date.now() - began;
    for (const [name, bytes] of Object.entries(read))
        assert.deepEqual(await within(20000, `reading ${name}`, () => fs.promises.readFile(path.join(drive, name))), bytes, name);
    // Its outcome is checked at the end, so that a read that hangs does not hide the rest.
    const refused = await readElsewhere(60000, path.join(drive, 'Obras', '2026', 'planta.dwg'));
    console.log(`start to a listed drive after a session, the service away: ${listedMs} ms; reading a file never read: ${refused.outcome} after ${refused.ms} ms`);

    const files = { 'Obras/2026/depois.txt': Buffer.from('escrito com o servidor fora, depois da partida\n') };
    await within(20000, 'writing while the service is away', () => fs.promises.writeFile(path.join(drive, 'Obras/2026/depois.txt'), files['Obras/2026/depois.txt']));
    const told = await second.waitFor(UNREACHABLE, 0, 60000);

    await fx.startService();
    const back = Date.now();
    const backLine = second.lines.length;
    await waitForStored(files, 420000);
    const storedMs = Date.now() - back;
    await second.waitFor(CONNECTED, told.index, 120000);
    console.log(`the file written after the start was stored ${storedMs} ms and the status read "conectado" ${Date.now() - back} ms after the service came back`);
    assert.equal(browserOpenings(), signInsSoFar);
    await exitProgram(second);
    // Both told at once when both fail.
    const wrong = connectedWhileAway(second, backLine).map((line) => `said while the service was away: ${line}`);
    if (refused.outcome !== 'EIO' || refused.ms >= 15000)
        wrong.push(`a file never read, while the service was away: ${refused.outcome} after ${refused.ms} ms, not EIO within 15000 ms`);
    assert.deepEqual(wrong, []);
});

test('a cached file is never read as empty while the service is away', { skip, timeout: 600000 }, async () => {
    const run = await connectedProgram();
    const name = 'Leitura/relatorio.txt';
    const bytes = Buffer.from('relatório que precisa estar inteiro mesmo sem o servidor\n'.repeat(200));
    await fs.promises.mkdir(path.join(drive, 'Leitura'), { recursive: true });
    await fs.promises.writeFile(path.join(drive, name), bytes);
    await waitForStored({ [name]: bytes }, 120000);
    assert.deepEqual(await fs.promises.readFile(path.join(drive, name)), bytes);

    const from = run.lines.length;
    await fx.stopService();
    const gone = Date.now();
    const reads = [];
    // The reads are spread over rclone's keeping of the listing and past it.
    while (reads.length < 3 || Date.now() - gone < LISTING_KEPT_MS + 5000) {
        const at = Date.now() - gone;
        const got = await within(20000, `reading ${name} ${at} ms into the outage`, () => fs.promises.readFile(path.join(drive, name)));
        reads.push(`${at} ms: ${got.length} bytes`);
        assert.ok(got.equals(bytes), `${name} read ${got.length} bytes ${at} ms into the outage`);
        assert.equal((await fs.promises.stat(path.join(drive, name))).size, bytes.length);
        await sleep(2000);
    }
    console.log(`${reads.length} reads of a cached file while the service was away: ${reads.join(', ')}`);
    const told = await run.waitFor(UNREACHABLE, from, 60000);
    await fx.startService();
    await run.waitFor(CONNECTED, told.index, 120000);
    await exitProgram(run);
});

// rclone shows what it wrote until a listing shows it too, and forgets it when it ends; what this
// computer uploaded must then come from the listings the bridge kept.
test('a file uploaded through the drive stays listed while the service is away, and at a start without it', { skip, timeout: 600000 }, async () => {
    const run = await connectedProgram();
    await control('POST', 'objects', { bucket: 'arquivos', key: 'Recentes/antigo.txt', size: 3000 });
    assert.deepEqual(await names('Recentes'), ['antigo.txt']);
    const bytes = Buffer.from('enviado pouco antes de o servidor sumir\n');
    await fs.promises.writeFile(path.join(drive, 'Recentes', 'novo.txt'), bytes);
    await waitForStored({ 'Recentes/novo.txt': bytes }, 120000);

    await fx.stopService();
    // Past rclone's keeping of the folder's listing: the next look asks the bridge again.
    await sleep(LISTING_KEPT_MS);
    const whileRunning = await within(20000, 'listing the folder', () => names('Recentes'));
    await exitProgram(run);

    const again = start(['--background']);
    await again.waitFor(MOUNTED, 0, 180000);
    const atStart = await within(20000, 'listing the folder after the start', () => names('Recentes'));
    console.log(`a file uploaded before the outage, listed in its folder: while running ${JSON.stringify(whileRunning)}, after a start ${JSON.stringify(atStart)}`);
    assert.deepEqual(whileRunning, ['antigo.txt', 'novo.txt'], 'listed past the listing\'s lifetime while the service is away');
    assert.deepEqual(atStart, ['antigo.txt', 'novo.txt'], 'listed at a start while the service is away');
    assert.deepEqual(await within(20000, 'reading the uploaded file', () => fs.promises.readFile(path.join(drive, 'Recentes', 'novo.txt'))), bytes);
    await fx.startService();
    await exitProgram(again);
});

test('a first start with the service away and nothing kept says so, and connects by itself once it answers', { skip, timeout: 600000 }, async () => {
    await fx.endRuns();
    await serviceUp();
    // A profile of its own: this computer has seen nothing of the account yet.
    const fresh = path.join(profile, 'fresh');
    const runFresh = () => {
        fs.mkdirSync(path.join(fresh, 'run'), { recursive: true });
        return startProgram(fx.program, ['--background'], {
            ...process.env,
            LOCALAPPDATA: path.join(fresh, 'local'),
            XDG_RUNTIME_DIR: path.join(fresh, 'run'),
            XDG_CONFIG_HOME: path.join(fresh, 'config'),
            TARVO_DRIVES_DIR: drives,
            BROWSER: path.join(root, 'tools/fake-service/browser'),
        }, fx.running);
    };
    const first = runFresh();
    await first.waitFor(/^status\t0\t0\t0\t/);
    first.send('connect');
    await first.waitFor(CONNECTED, 0, 120000);
    await exitProgram(first);
    signInsSoFar = browserOpenings();
    // Its mount listed the root: that is forgotten, so nothing at all is kept.
    const caches = path.join(fresh, 'local', 'Tarvo', 'Drive', 'cache');
    let forgotten = 0;
    for (const account of fs.readdirSync(caches)) {
        for (const kept of ['listagens', 'versoes-vistas.txt']) {
            const where = path.join(caches, account, kept);
            if (fs.existsSync(where)) forgotten += 1;
            fs.rmSync(where, { recursive: true, force: true });
        }
    }
    assert.ok(forgotten > 0, 'the bridge kept nothing of the first connection');

    await fx.stopService();
    const began = Date.now();
    const second = runFresh();
    const shown = await second.waitFor(/^message\t/, 0, 180000);
    console.log(`a start with nothing kept and the service away showed, after ${Date.now() - began} ms: ${shown.line}`);
    assert.match(shown.line, UNREACHABLE_BOX);

    await fx.startService();
    const back = Date.now();
    await second.waitFor(CONNECTED, shown.index, 180000);
    console.log(`connected by itself ${Date.now() - back} ms after the service came back`);
    assert.deepEqual(await authorizeRequests(), []);
    assert.equal(browserOpenings(), signInsSoFar);
    assert.ok(!second.lines.some((line) => SIGN_IN_STATUS.test(line)), 'the program asked for a sign-in');
    await exitProgram(second);
});
