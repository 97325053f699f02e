#!/usr/bin/env node
// The drive against the peer a user would pick instead: the same rclone mounting the same bucket
// straight, with the product rclone's own flags and environment (read from the running
// product's rclone), only the endpoint changed to the bucket and the bridge header and rc flags
// dropped. Both run against the service simulator; rounds alternate which side goes first, and
// every row prints the medians and their ratio. Every written file is checked by SHA-256 in the
// bucket, every read byte against the object's known content.
//
// Usage: node bench/drive_bench.mjs PATH/TO/tarvo_drive [--rounds 3] [--port 8822] [--http]
//            [--small 1000] [--big-mib 200] [--read-mib 1024] [--list 5000] [--large] [--perf FILE]
// The program is a host build whose origin is https://localhost:PORT, or http://127.0.0.1:PORT
// with --http. --large adds the 1 GiB write (about half a minute per side and round). --perf
// records the program (perf record --call-graph dwarf) while it uploads the small files in the first round.
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
const DEV_CA = path.join(root, 'tools/fake-service/dev-tls/dev-ca.pem');
const args = process.argv.slice(2);
const program = args[0] && path.resolve(args[0]);
const option = (name, fallback) => {
    const at = args.indexOf(`--${name}`);
    return at >= 0 ? Number(args[at + 1]) : fallback;
};
const plainHttp = args.includes('--http');
const large = args.includes('--large');
const rounds = option('rounds', 3);
const port = option('port', 8822);
const SMALL_FILES = option('small', 1000);
const BIG_MIB = option('big-mib', 200);
const READ_MIB = option('read-mib', 1024);
const LIST_OBJECTS = option('list', 5000);
const perfFile = args.includes('--perf') ? path.resolve(args[args.indexOf('--perf') + 1]) : null;
const MiB = 1024 * 1024;
if (!program || !fs.existsSync(program)) {
    console.error('usage: node bench/drive_bench.mjs PATH/TO/tarvo_drive [--rounds N] [--port P] [--http] [--small N] [--big-mib N] [--read-mib N] [--list N] [--large]');
    process.exit(2);
}
// Node's own requests to the simulator trust its development CA only when told at start.
if (!plainHttp && process.env.NODE_EXTRA_CA_CERTS !== DEV_CA) {
    const again = spawn(process.execPath, [fileURLToPath(import.meta.url), ...args], { stdio: 'inherit', env: { ...process.env, NODE_EXTRA_CA_CERTS: DEV_CA } });
    again.on('exit', (code) => process.exit(code ?? 1));
    for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => again.kill(signal));
    await new Promise(() => {});
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-drive-bench-'));
const local = path.join(profile, 'local');
const drivesDir = path.join(profile, 'drives');
const productFolder = path.join(drivesDir, 'K', 'arquivos');
const peerMount = path.join(profile, 'peer');
const peerFolder = path.join(peerMount, 'arquivos');
fs.mkdirSync(path.join(profile, 'run'), { recursive: true });
fs.mkdirSync(peerMount);

// ---- the simulator, objects in memory so that its disk is not what is measured
const service = spawn(process.execPath, [path.join(root, 'tools/fake-service/server.mjs'), String(port), path.join(profile, 'service'), '--memory', ...(plainHttp ? ['--http'] : [])], {
    stdio: ['ignore', 'pipe', 'inherit'],
});
const origin = await new Promise((resolve, reject) => {
    readline.createInterface({ input: service.stdout }).once('line', resolve);
    service.once('exit', (code) => reject(new Error(`the simulator could not start on port ${port} (exit ${code})`)));
});
// One more try when a kept-alive connection was closed under the request.
const fetchAgain = async (url, options) => {
    try {
        return await fetch(url, options);
    } catch {
        return fetch(url, options);
    }
};
const control = async (method, what, body) => {
    const res = await fetchAgain(`${origin}/_control/${what}`, { method, body: body && JSON.stringify(body) });
    if (res.status >= 300) throw new Error(`control ${what}: ${res.status}`);
    return res.status === 204 ? null : res.json();
};
const storedCount = (prefix) => control('GET', `count?bucket=arquivos&prefix=${encodeURIComponent(prefix)}`);
const storedBody = async (key) => Buffer.from(await (await fetchAgain(`${origin}/_control/object?bucket=arquivos&key=${encodeURIComponent(key)}`)).arrayBuffer());

// ---- process figures from /proc
const cpuSeconds = (pid) => {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100; // utime + stime, in ticks of 10 ms
};
const minorFaults = (pid) => {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[7]); // minflt, every thread
};
const statusValue = (pid, name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB$`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const resetPeak = (pid) => fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');

let product = null; // { child, lines, waiters, rclone }
let peer = null; // { child }
let peerCommand = null; // { args, env }

function cleanUp() {
    for (const child of [product?.child, peer?.child, service]) if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    for (const mount of [path.join(drivesDir, 'K'), peerMount])
        try {
            execFileSync('fusermount3', ['-uz', mount], { stdio: 'ignore' });
        } catch {}
}
process.on('exit', cleanUp);
process.on('SIGINT', () => process.exit(130));
process.on('SIGTERM', () => process.exit(143));

function waitForLine(run, match, from, ms) {
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
            run.waiters.splice(run.waiters.indexOf(check), 1);
            reject(new Error(`no line matched ${match} in ${ms} ms; last lines:\n${run.lines.slice(-8).join('\n')}`));
        }, ms);
        const check = () => {
            const index = run.lines.findIndex((line, i) => i >= from && match.test(line.text));
            if (index >= 0) {
                clearTimeout(timer);
                run.waiters.splice(run.waiters.indexOf(check), 1);
                resolve(run.lines[index]);
            }
        };
        run.waiters.push(check);
        check();
    });
}

function startProduct(extra) {
    const child = spawn(program, extra, {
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
    readline.createInterface({ input: child.stdout }).on('line', (text) => {
        run.lines.push({ text, at: performance.now() });
        for (const w of [...run.waiters]) w();
    });
    run.exited = new Promise((resolve) => child.once('exit', resolve));
    return run;
}

const CONNECTED = /^status\t1\t1\t0\tK: — conectado$/;

async function stopProduct() {
    if (!product) return;
    product.child.stdin.write('exit\n');
    const ended = await Promise.race([product.exited.then(() => true), sleep(60000).then(() => false)]);
    if (!ended) {
        product.child.kill('SIGKILL');
        await product.exited;
    }
    product = null;
}

async function stopPeer() {
    if (!peer) return;
    peer.child.kill('SIGTERM');
    await peer.exited;
    try {
        execFileSync('fusermount3', ['-uz', peerMount], { stdio: 'ignore' });
    } catch {}
    peer = null;
}

// Until the bucket folder can be listed through the mount (before that the folder is missing:
// the mount point itself is empty).
async function untilLists(folder, limitMs) {
    const deadline = performance.now() + limitMs;
    for (;;) {
        try {
            fs.readdirSync(folder);
            return performance.now();
        } catch {}
        if (performance.now() > deadline) throw new Error(`${folder} did not list within ${limitMs} ms`);
        await sleep(2);
    }
}

// ---- the two sides
const sides = {
    product: {
        folder: productFolder,
        async start() {
            const started = performance.now();
            product = startProduct(['--background']);
            const listed = await untilLists(productFolder, 60000);
            const status = await waitForLine(product, CONNECTED, 0, 60000);
            product.rclone = Number(execFileSync('pgrep', ['-P', String(product.child.pid), 'rclone'], { encoding: 'utf8' }).trim().split('\n')[0]);
            return { list: (listed - started) / 1000, status: (status.at - started) / 1000 };
        },
        stop: stopProduct,
        pid: () => product.child.pid,
    },
    peer: {
        folder: peerFolder,
        async start() {
            const started = performance.now();
            const child = spawn(peerCommand.program, peerCommand.args, { env: peerCommand.env, stdio: 'ignore' });
            peer = { child, exited: new Promise((resolve) => child.once('exit', resolve)) };
            const listed = await untilLists(peerFolder, 60000);
            return { list: (listed - started) / 1000 };
        },
        stop: stopPeer,
        pid: () => peer.child.pid,
    },
};

// The product rclone's command line and environment, with only what makes it the product's
// changed: the endpoint (the bucket instead of the bridge), the bridge header and rc dropped,
// its own mount point, cache and log.
function peerFrom(rclonePid) {
    const argv = fs.readFileSync(`/proc/${rclonePid}/cmdline`, 'utf8').split('\0').slice(0, -1);
    const environ = fs.readFileSync(`/proc/${rclonePid}/environ`, 'utf8').split('\0').filter(Boolean);
    const program = fs.readlinkSync(`/proc/${rclonePid}/exe`);
    const out = [];
    for (let i = 1; i < argv.length; i++) {
        const a = argv[i];
        if (a === '--rc') continue;
        if (a === '--rc-addr') {
            i++;
            continue;
        }
        if (a === path.join(drivesDir, 'K')) out.push(peerMount);
        else if (a === '--cache-dir') out.push(a, path.join(profile, 'peer-cache')), i++;
        else if (a === '--log-file') out.push(a, path.join(profile, 'peer-rclone.log')), i++;
        else out.push(a);
    }
    const env = {};
    for (const line of environ) {
        const eq = line.indexOf('=');
        env[line.slice(0, eq)] = line.slice(eq + 1);
    }
    delete env.RCLONE_HEADER;
    delete env.RCLONE_RC_USER;
    delete env.RCLONE_RC_PASS;
    env.RCLONE_CONFIG_TARVO_ENDPOINT = `${origin}/api/files/s3`;
    // The simulator's certificate comes from the development CA (the product has it built in).
    if (!plainHttp) env.SSL_CERT_FILE = DEV_CA;
    return { program, args: out, env, productArgs: argv.slice(1) };
}

// ---- workloads; each returns its figures for one side
async function timedUpload(side, prefix, files, record) {
    await control('DELETE', 'log');
    const who = sides[side];
    const pid = who.pid();
    let perf = null;
    if (record) {
        perf = spawn('perf', ['record', '--call-graph', 'dwarf,16384', '-q', '-o', perfFile, '-p', String(pid)], { stdio: 'inherit' });
        await sleep(500);
    }
    resetPeak(pid);
    const cpu0 = cpuSeconds(pid);
    const faults0 = minorFaults(pid);
    const sim0 = cpuSeconds(service.pid);
    const started = performance.now();
    const startedWall = Date.now();
    fs.mkdirSync(path.join(who.folder, prefix), { recursive: true });
    for (const [name, bytes] of files) fs.writeFileSync(path.join(who.folder, prefix, name), bytes);
    const written = performance.now();
    const total = files.reduce((n, [, b]) => n + b.length, 0);
    for (;;) {
        const now = await storedCount(`${prefix}/`);
        if (now.count === files.length && now.bytes === total) break;
        await sleep(20);
    }
    const stored = performance.now();
    if (perf) {
        perf.kill('SIGINT');
        await new Promise((resolve) => perf.once('exit', resolve));
    }
    const log = await control('GET', 'log');
    const first = log.find((e) => (e.method === 'PUT' || e.method === 'POST') && e.path.startsWith(`/api/files/s3/arquivos/${prefix}/`));
    const peak = statusValue(pid, 'VmHWM');
    const cpu = cpuSeconds(pid) - cpu0;
    const faults = minorFaults(pid) - faults0;
    const simCpu = cpuSeconds(service.pid) - sim0;
    for (const [name, bytes] of files) {
        const got = await storedBody(`${prefix}/${name}`);
        if (crypto.createHash('sha256').update(got).digest('hex') !== crypto.createHash('sha256').update(bytes).digest('hex')) throw new Error(`${side}: ${prefix}/${name} differs in the bucket`);
    }
    return {
        total: (stored - started) / 1000,
        write: (written - started) / 1000,
        upload: first ? (stored - (first.time - startedWall + started)) / 1000 : NaN,
        requests: log.length,
        cpu,
        faults,
        simCpu,
        peak,
    };
}

async function timedRead(side, key, size) {
    const who = sides[side];
    const pid = who.pid();
    resetPeak(pid);
    const sim0 = cpuSeconds(service.pid);
    const started = performance.now();
    const pattern = Buffer.from(Array.from({ length: 251 * 4096 }, (_, i) => i % 251));
    const fd = fs.openSync(path.join(who.folder, key), 'r');
    const buffer = Buffer.allocUnsafe(4 * MiB);
    let at = 0;
    for (;;) {
        const got = fs.readSync(fd, buffer, 0, buffer.length, null);
        if (got === 0) break;
        // Byte i of the synthetic object is i mod 251.
        for (let done = 0; done < got; ) {
            const offset = (at + done) % 251;
            const n = Math.min(got - done, pattern.length - offset);
            if (buffer.compare(pattern, offset, offset + n, done, done + n) !== 0) throw new Error(`${side}: read byte ${at + done}… differs`);
            done += n;
        }
        at += got;
    }
    fs.closeSync(fd);
    if (at !== size) throw new Error(`${side}: read ${at} of ${size} bytes`);
    return { total: (performance.now() - started) / 1000, peak: statusValue(pid, 'VmHWM'), simCpu: cpuSeconds(service.pid) - sim0 };
}

function timedList(side) {
    const started = performance.now();
    const out = execFileSync('ls', ['-l', '--color=never', path.join(sides[side].folder, 'lista')], { maxBuffer: 64 * MiB, encoding: 'utf8' });
    const lines = out.split('\n').filter((l) => l.startsWith('-')).length;
    if (lines !== LIST_OBJECTS) throw new Error(`${side}: ls -l showed ${lines} of ${LIST_OBJECTS} files`);
    return { total: (performance.now() - started) / 1000 };
}

// ---- set-up: sign in once (saved account), learn the product's rclone, seed the bucket
console.log(`simulator ${origin}; profile ${profile}`);
await control('POST', 'objects', { bucket: 'arquivos', key: 'lista/objeto-', size: 1024, count: LIST_OBJECTS });
await control('POST', 'objects', { bucket: 'arquivos', key: 'leitura.bin', size: READ_MIB * MiB });
product = startProduct([]);
await waitForLine(product, CONNECTED, 0, 120000);
{
    const rclone = Number(execFileSync('pgrep', ['-P', String(product.child.pid), 'rclone'], { encoding: 'utf8' }).trim().split('\n')[0]);
    peerCommand = peerFrom(rclone);
}
await stopProduct();
console.log(`product rclone: ${peerCommand.productArgs.join(' ')}`);
console.log(`peer rclone:    ${peerCommand.args.join(' ')}`);
console.log('peer environment: the product rclone\'s, without RCLONE_HEADER, RCLONE_RC_USER, RCLONE_RC_PASS; ' +
    `RCLONE_CONFIG_TARVO_ENDPOINT=${peerCommand.env.RCLONE_CONFIG_TARVO_ENDPOINT}${plainHttp ? '' : ', SSL_CERT_FILE=the development CA'}`);

const smallFiles = Array.from({ length: SMALL_FILES }, (_, i) => [`f${i}.bin`, crypto.randomBytes(4096)]);
const bigFile = [['grande.bin', crypto.randomBytes(BIG_MIB * MiB)]];
const hugeFile = large ? [['enorme.bin', crypto.randomBytes(1024 * MiB)]] : null;

const figures = {}; // row → side → [values]
const note = (row, side, value) => ((figures[row] ??= { product: [], peer: [] })[side].push(value));

for (let round = 0; round < rounds; round++) {
    const order = round % 2 === 0 ? ['product', 'peer'] : ['peer', 'product'];
    const load = os.loadavg()[0].toFixed(1);
    // Start: one side at a time from nothing running, then both stay up for the transfers.
    for (const side of order) {
        const start = await sides[side].start();
        note('start → the drive lists (s)', side, start.list);
        if (side === 'product') {
            note('start → "conectado" shown (s)', side, start.status);
            note('"conectado" after the drive lists (ms)', side, (start.status - start.list) * 1000);
            note('program RSS idle (MiB)', side, statusValue(product.child.pid, 'VmRSS'));
        }
    }
    for (const side of order) {
        const read = await timedRead(side, 'leitura.bin', READ_MIB * MiB);
        note(`${READ_MIB} MiB read, fresh mount (s)`, side, read.total);
        note(`simulator CPU share, ${READ_MIB} MiB read`, side, read.simCpu / read.total);
        if (side === 'product') note(`program peak RSS, ${READ_MIB} MiB read (MiB)`, side, read.peak);
    }
    for (const side of order) note(`ls -l of ${LIST_OBJECTS} objects, cold (s)`, side, timedList(side).total);
    for (const side of order) note(`ls -l of ${LIST_OBJECTS} objects, warm (s)`, side, timedList(side).total);
    const uploads = [
        [`${SMALL_FILES} files of 4 KiB`, smallFiles],
        [`${BIG_MIB} MiB file`, bigFile],
        ...(hugeFile ? [['1 GiB file', hugeFile]] : []),
    ];
    for (const [label, files] of uploads) {
        for (const side of order) {
            const record = perfFile && round === 0 && side === 'product' && files === smallFiles;
            const up = await timedUpload(side, `r${round}-${side}-${label.replace(/[^a-z0-9]+/gi, '')}`, files, record);
            note(`${label} → all stored (s)`, side, up.total);
            note(`${label}: upload phase (s)`, side, up.upload);
            note(`simulator CPU share, ${label}`, side, up.simCpu / up.upload);
            if (side === 'product') {
                note(`program peak RSS, ${label} (MiB)`, side, up.peak);
                note(`program CPU per request, ${label} (ms)`, side, (up.cpu * 1000) / up.requests);
                note(`program page faults per request, ${label}`, side, up.faults / up.requests);
            }
        }
    }
    for (const side of order) await sides[side].stop();
    console.log(`round ${round + 1} of ${rounds} done (load average at its start ${load})`);
}

// ---- the table: medians, ratio product / peer
const median = (values) => {
    const v = [...values].sort((a, b) => a - b);
    return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
const show = (v) => (Number.isNaN(v) ? '—' : v >= 100 ? v.toFixed(0) : v >= 10 ? v.toFixed(1) : v.toFixed(3));
console.log(`\nmedians of ${rounds} rounds (load average now ${os.loadavg().map((l) => l.toFixed(1)).join(' ')})`);
console.log('| workload | product | rclone alone | ratio |');
console.log('|---|---|---|---|');
for (const [row, { product: p, peer: q }] of Object.entries(figures)) {
    const a = median(p);
    const b = q.length ? median(q) : NaN;
    const ratio = q.length && !row.startsWith('simulator') ? (a / b).toFixed(2) : '';
    console.log(`| ${row} | ${show(a)} | ${q.length ? show(b) : '—'} | ${ratio} |`);
}
service.kill();
fs.rmSync(profile, { recursive: true, force: true });
process.exit(0);
