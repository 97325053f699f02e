#!/usr/bin/env node
// Crash-injection soak of the drive: files are written through the mounted drive folder while
// rclone or the whole program is killed (SIGKILL) at random moments, or the program is told that
// the session ends (SIGTERM, as at a logout); then the program connects again and must upload
// every file that was closed before the kill. Stops by itself after the
// number of kills or the time limit. When the program refuses the cache because a kill left a
// file cut off, it asks whether to move the file to the Recuperados folder; the soak answers yes
// and checks that the drive comes back and that the file and its record are in that folder byte
// for byte.
//
// Such refusals are rare (about one in 60 kills), so `--cut-records K` also cuts short, after
// every K-th SIGKILL of the whole program, the record of one file waiting to upload, as a kill
// in the middle of rclone's write of it would; those are counted apart as planted.
//
// Usage: node bench/drive_soak.mjs PATH/TO/tarvo_drive [--kills 50] [--minutes 40] [--seed 1] [--port 8787] [--http] [--cut-records K]
// The program is a host build whose origin is https://localhost:PORT (8787 in development builds),
// or http://127.0.0.1:PORT with --http.
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const program = args[0];
const option = (name, fallback) => {
    const at = args.indexOf(`--${name}`);
    return at >= 0 ? Number(args[at + 1]) : fallback;
};
const targetKills = option('kills', 50);
const port = option('port', 8787);
// A program built with a plain http://127.0.0.1 origin needs the simulator without TLS.
const plainHttp = args.includes('--http');
const minutes = option('minutes', 40);
const cutEvery = option('cut-records', 0);
let seed = option('seed', 1);
if (!program || !fs.existsSync(program)) {
    console.error('usage: node bench/drive_soak.mjs PATH/TO/tarvo_drive [--kills N] [--minutes M] [--seed S] [--port P]');
    process.exit(2);
}

// A small deterministic generator, so a run can be repeated.
function random() {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
}
const between = (low, high) => low + Math.floor(random() * (high - low));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-soak-'));
const local = path.join(profile, 'local');
const dataDir = path.join(local, 'Tarvo', 'Drive');
const drivesDir = path.join(profile, 'drives');
const recoveredRoot = path.join(dataDir, 'Recuperados');
fs.mkdirSync(path.join(profile, 'run'), { recursive: true });

const service = spawn(process.execPath, [path.join(root, 'tools/fake-service/server.mjs'), String(port), path.join(profile, 'service'), ...(plainHttp ? ['--http'] : [])], {
    stdio: ['ignore', 'pipe', 'inherit'],
});
const origin = await new Promise((resolve, reject) => {
    readline.createInterface({ input: service.stdout }).once('line', resolve);
    service.once('exit', (code) => reject(new Error(`the simulator could not start on port ${port} (exit ${code})`)));
});

// Whatever way the soak ends, it leaves no program, simulator or mount behind.
process.on('exit', () => {
    if (current && current.child.exitCode === null) current.child.kill('SIGKILL');
    if (service.exitCode === null) service.kill('SIGKILL');
    try {
        execFileSync('fusermount3', ['-uz', path.join(drivesDir, 'K')], { stdio: 'ignore' });
    } catch {}
});
let current = null;

async function storedObject(key) {
    const res = await fetch(`${origin}/_control/object?bucket=arquivos&key=${encodeURIComponent(key)}`);
    if (res.status !== 200) return null;
    return Buffer.from(await res.arrayBuffer());
}

function startProgram() {
    const child = spawn(program, ['--background'], {
        env: {
            ...process.env,
            LOCALAPPDATA: local,
            XDG_RUNTIME_DIR: path.join(profile, 'run'),
            XDG_CONFIG_HOME: path.join(profile, 'config'),
            TARVO_DRIVES_DIR: drivesDir,
            BROWSER: path.join(root, 'tools/fake-service/browser'),
        },
        stdio: ['pipe', 'pipe', 'inherit'],
    });
    const run = { child, lines: [], waiters: [] };
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
        run.lines.push(line);
        for (const w of [...run.waiters]) w();
    });
    run.exited = new Promise((resolve) => child.once('exit', resolve));
    run.send = (command) => child.stdin.write(`${command}\n`);
    current = run;
    run.waitFor = (match, from, ms) =>
        new Promise((resolve, reject) => {
            const timer = setTimeout(() => {
                run.waiters.splice(run.waiters.indexOf(check), 1);
                reject(new Error(`no line matched ${match} in ${ms} ms; last lines:\n${run.lines.slice(-8).join('\n')}`));
            }, ms);
            const check = () => {
                const index = run.lines.findIndex((line, i) => i >= from && match.test(line));
                if (index >= 0) {
                    clearTimeout(timer);
                    run.waiters.splice(run.waiters.indexOf(check), 1);
                    resolve({ index, line: run.lines[index] });
                }
            };
            run.waiters.push(check);
            check();
        });

    return run;
}

const rclonePids = (pid) => {
    try {
        return execFileSync('pgrep', ['-P', String(pid), 'rclone'], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number);
    } catch {
        return [];
    }
};
const alive = (pid) => {
    try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
    } catch {
        return false;
    }
};

// Connects (or waits for the automatic connect) until the drive is up. A cache the program
// refuses because a file was cut off mid-write comes as a question; the soak answers yes, notes
// the file's bytes as they were in the cache, and once the drive is up checks that they are in
// the folder the notification names.
const CONNECTED = /^status\t1\t1\t0\tK: — conectado$/;
const REFUSED = /^message\t\d+\t(.*)$/;
const ASK = /^ask\t(.*)$/;
const MOVED = /^notify\t(?:Arquivo movido|\d+ arquivos movidos) para a pasta Recuperados: (.*)\.$/;
const QUESTION_TAIL = '\n\nMover o arquivo para a pasta Recuperados e continuar?';
// Every refusal that names a kept cache entry: a write or a record cut off by the kill.
const CUT = /^(Tamanho do cache divergiu; arquivo preservado: |Gravação interrompida; recupere o arquivo preservado em |Cache incompleto; arquivo preservado: |Arquivo sem metadados; cache preservado: |Metadados inválidos; o cache foi preservado: |Metadados de data inválidos: |Cache sem identificação: )(.*?)(?:: JSON inválido.*)?$/;
const unescape = (text) => text.replace(/\\(\\|n|t)/g, (_, c) => (c === 'n' ? '\n' : c === 't' ? '\t' : '\\'));

async function untilConnected(run, from, sendConnect) {
    const moving = []; // entries answered yes in this Connect, checked once the drive is up
    if (sendConnect) run.send('connect');
    // The program bounds the questions of one Connect; this bounds the soak's wait past them.
    for (let asked = 0; asked < 25; asked++) {
        const outcome = await Promise.race([
            run.waitFor(CONNECTED, from, 420000).then((hit) => ({ hit })),
            run.waitFor(REFUSED, from, 420000).then((hit) => ({ refused: hit })),
            run.waitFor(ASK, from, 420000).then((hit) => ({ asked: hit })),
        ]);
        if (outcome.hit) {
            await checkMoved(run, outcome.hit.index, moving);
            return outcome.hit.index;
        }
        if (outcome.refused) {
            const text = outcome.refused.line.split('\t').slice(2).join('\t');
            throw new Error(`connect refused without a question: ${text}`);
        }
        const question = unescape(ASK.exec(outcome.asked.line)[1]);
        from = outcome.asked.index + 1;
        if (!question.endsWith(QUESTION_TAIL)) throw new Error(`unexpected question: ${question}`);
        const cut = CUT.exec(question.slice(0, -QUESTION_TAIL.length));
        if (!cut) throw new Error(`a question about a refusal the soak does not know: ${question}`);
        moving.push(noteRefused(cut[2], cut[1]));
        // After the move the Connect goes on by itself: a further question, the drive, or a failure.
        run.send('yes');
        stats.yes += 1;
    }
    throw new Error('the drive did not come back');
}

const preserved = [];
// The refused entry as the cache holds it now, before the answer moves it.
function noteRefused(named, reason) {
    const inMeta = named.indexOf(`${path.sep}vfsMeta${path.sep}`);
    const cacheRoot = inMeta >= 0 ? named.slice(0, inMeta) : named.slice(0, named.indexOf(`${path.sep}vfs${path.sep}`));
    const relative = path.relative(path.join(cacheRoot, inMeta >= 0 ? 'vfsMeta' : 'vfs'), named);
    const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file) : null);
    const entry = {
        onDrive: relative.split(path.sep).slice(1).join(path.sep),
        key: relative.split(path.sep).slice(2).join('/'),
        data: read(path.join(cacheRoot, 'vfs', relative)),
        meta: read(path.join(cacheRoot, 'vfsMeta', relative)),
        reason: reason.split(';')[0].split(':')[0],
        kind: lastKill,
    };
    entry.bytes = entry.data ? entry.data.length : 0;
    stats.refusals += 1;
    return entry;
}

// The drive is up after yes answers: the notification named the folder, which holds each moved
// file and record byte for byte; the folder opened in the stand-in browser's place.
async function checkMoved(run, connectedAt, moving) {
    if (moving.length === 0) return;
    const told = run.lines.slice(0, connectedAt + 1).map((line) => MOVED.exec(line)).filter(Boolean).at(-1);
    let good = 0;
    for (const entry of moving) {
        preserved.push(entry);
        if (!told) continue;
        const folder = unescape(told[1]);
        const same = (file, bytes) => (bytes === null ? !fs.existsSync(file) : fs.existsSync(file) && fs.readFileSync(file).equals(bytes));
        if (same(path.join(folder, entry.onDrive), entry.data) && same(path.join(folder, 'Metadados do cache', entry.onDrive), entry.meta)) good += 1;
    }
    if (!told) throw new Error('files were moved without a notification naming the folder');
    stats.yesRecovered += good;
    if (good !== moving.length) throw new Error(`${moving.length - good} moved file(s) differ from the cache's bytes in Recuperados`);
}

// Cuts the record of one file waiting to upload in half, as a kill in rclone's write of it does.
function cutOneRecord() {
    const records = [];
    const walk = (folder) => {
        for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
            const full = path.join(folder, entry.name);
            if (entry.isDirectory()) walk(full);
            else if (entry.isFile() && /"Dirty":\s*true/.test(fs.readFileSync(full, 'utf8'))) records.push(full);
        }
    };
    const cacheFolder = path.join(dataDir, 'cache');
    for (const account of fs.existsSync(cacheFolder) ? fs.readdirSync(cacheFolder) : []) {
        const meta = path.join(cacheFolder, account, 'vfsMeta');
        if (fs.existsSync(meta)) walk(meta);
    }
    if (records.length === 0) return;
    const record = records[between(0, records.length)];
    const text = fs.readFileSync(record);
    fs.writeFileSync(record, text.subarray(0, Math.floor(text.length / 2)));
    stats.planted += 1;
    lastKill += " and a record cut by the soak";
}

const closed = new Map(); // bucket key → {digest, size} of every file closed before a kill
const stats = { planted: 0, refusals: 0, yes: 0, yesRecovered: 0, rounds: 0, kills: 0, rcloneKills: 0, programKills: 0, sessionEnds: 0, files: 0, bytesVerified: 0, bytesLost: 0, lost: [] };
// What ended the last round: a refusal after it is counted against it.
let lastKill = 'start';
const deadline = Date.now() + minutes * 60000;
const driveFolder = path.join(drivesDir, 'K', 'arquivos');

let run = startProgram();
await run.waitFor(/^status\t0\t0\t0\t/, 0, 30000);
let from = await untilConnected(run, run.lines.length, true);

while (stats.kills < targetKills && Date.now() < deadline) {
    stats.rounds += 1;
    const round = `soak/r${stats.rounds}`;
    let writing = true;
    const writer = (async () => {
        for (let i = 0; writing; i++) {
            const size = random() < 0.15 ? between(4 * 1024 * 1024, 7 * 1024 * 1024) : between(1, 256 * 1024);
            const bytes = crypto.randomBytes(size);
            const key = `${round}/f${i}.bin`;
            try {
                fs.mkdirSync(path.join(driveFolder, round), { recursive: true });
                fs.writeFileSync(path.join(driveFolder, key), bytes);
            } catch {
                return; // the drive went away under the write
            }
            if (writing) closed.set(key, { digest: crypto.createHash('sha256').update(bytes).digest('hex'), size });
            await sleep(between(0, 300));
        }
    })();
    await sleep(between(500, 9000));
    const wholeProgram = random() < 0.5;
    const sessionEnd = wholeProgram && random() < 0.5;
    const pid = run.child.pid;
    const rclone = rclonePids(pid);
    writing = false;
    lastKill = sessionEnd ? 'SIGTERM' : wholeProgram ? 'SIGKILL program' : 'SIGKILL rclone';
    if (sessionEnd) {
        // The end of the session: rclone quits through rc, the program ends with 0.
        process.kill(pid, 'SIGTERM');
        const code = await Promise.race([run.exited, sleep(20000).then(() => 'still running')]);
        if (code !== 0) throw new Error(`the program ended the session with ${code}`);
        stats.sessionEnds += 1;
        for (let i = 0; i < 50 && rclone.some(alive); i++) await sleep(100);
        if (rclone.some(alive)) throw new Error('rclone outlived the end of the session');
    } else if (wholeProgram) {
        process.kill(pid, 'SIGKILL');
        await run.exited;
        stats.programKills += 1;
        for (let i = 0; i < 50 && rclone.some(alive); i++) await sleep(100);
        if (rclone.some(alive)) throw new Error('rclone outlived the killed program');
        if (cutEvery > 0 && stats.programKills % cutEvery === 0) cutOneRecord();
    } else {
        for (const p of rclone) process.kill(p, 'SIGKILL');
        stats.rcloneKills += 1;
    }
    stats.kills += 1;
    await writer;

    if (wholeProgram) {
        run = startProgram();
        from = await untilConnected(run, 0, false);
    } else {
        // The next status poll sees the drive gone (its text depends on when rclone died).
        const interrupted = await run.waitFor(/^status\t0\t1\t0\t/, from, 60000);
        from = await untilConnected(run, interrupted.index + 1, true);
    }
    process.stdout.write(`round ${stats.rounds}: ${lastKill}, ${closed.size} files so far\n`);
}

// Final check, once the drive is idle: every closed file is stored byte-identical or preserved.
const settle = Date.now() + 300000;
for (;;) {
    const pending = [];
    for (const [key, file] of closed) {
        const stored = await storedObject(key);
        if (!stored || crypto.createHash('sha256').update(stored).digest('hex') !== file.digest) pending.push(key);
    }
    const unresolved = pending.filter((key) => !preserved.some((p) => p.key === key));
    if (unresolved.length === 0 || Date.now() > settle) {
        for (const [key, file] of closed) {
            const stored = await storedObject(key);
            const ok = stored && crypto.createHash('sha256').update(stored).digest('hex') === file.digest;
            stats.files += 1;
            if (ok) stats.bytesVerified += stored.length;
            else if (!preserved.some((p) => p.key === key)) {
                stats.lost.push(key);
                stats.bytesLost += file.size;
            }
        }
        break;
    }
    await sleep(2000);
}
run.send('exit');
await Promise.race([run.exited, sleep(30000)]);
if (run.child.exitCode === null) run.child.kill('SIGKILL');
service.kill();

console.log(`rounds ${stats.rounds}, kills ${stats.kills} (rclone ${stats.rcloneKills}, whole program ${stats.programKills}, end of the session ${stats.sessionEnds})`);
console.log(`files closed before a kill ${stats.files}, bytes verified ${stats.bytesVerified}, files lost ${stats.lost.length}, bytes lost ${stats.bytesLost}`);
console.log(`refusals of a cut-off cache file: ${stats.refusals} (${stats.planted} of them after a record cut by the soak), answered yes: ${stats.yes}, of them a working drive with the file byte for byte in Recuperados: ${stats.yesRecovered} (${preserved.reduce((n, p) => n + p.bytes, 0)} bytes, in ${recoveredRoot})`);
const reasons = {};
for (const p of preserved) reasons[`${p.kind}: ${p.reason}`] = (reasons[`${p.kind}: ${p.reason}`] ?? 0) + 1;
for (const [reason, count] of Object.entries(reasons)) console.log(`  ${count} × after ${reason}`);
const closedPreserved = preserved.filter((p) => closed.has(p.key)).length;
const closedIntact = preserved.filter((p) => closed.has(p.key) && p.data && crypto.createHash('sha256').update(p.data).digest('hex') === closed.get(p.key).digest).length;
console.log(`of them files closed before their kill: ${closedPreserved}, their bytes in Recuperados the ones written: ${closedIntact}`);
if (stats.lost.length) console.log(`lost: ${stats.lost.join(', ')}`);
process.exit(stats.lost.length ? 1 : 0);
