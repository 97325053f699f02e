// The host tarvo_drive against the simulator's development release (on the development
// build's origin, https://localhost:8787): the check finds and stores the release, the next
// start hands over to the updater copy, which runs the stand-in installer and starts the
// program again with "--background --skip-update"; and a program that exits while a check is
// still under way ends at once with exit code 0 (that the worker is stopped and joined when the
// controller ends is shown in tests/app).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, test } from 'node:test';

import { root, startDevelopmentService, startProgram } from './console_program.mjs';

const program = process.env.TARVO_DRIVE;
const skip = !program && 'TARVO_DRIVE is not set';
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-update-'));
const origin = 'https://localhost:8787';
const installerLog = path.join(profile, 'installer.log');
let service;
const running = [];

before(async () => {
    if (skip) return;
    const started = await startDevelopmentService(path.join(profile, 'service'));
    service = started.service;
    assert.equal(started.origin, origin);
});

beforeEach(async () => {
    if (skip) return;
    await control('POST', 'reset');
    fs.rmSync(path.join(profile, 'local'), { recursive: true, force: true });
    fs.rmSync(installerLog, { force: true });
});

after(async () => {
    for (const child of running) if (child.exitCode === null) child.kill('SIGKILL');
    for (const pid of relaunchedPrograms()) process.kill(pid, 'SIGKILL');
    if (service && service.exitCode === null) {
        service.kill();
        await new Promise((resolve) => service.once('exit', resolve));
    }
    fs.rmSync(profile, { recursive: true, force: true });
});

async function control(method, what, body) {
    const res = await fetch(`${origin}/_control/${what}`, {
        method,
        headers: { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.ok(res.ok, `${method} ${what}: ${res.status}`);
    return res.status === 204 ? null : res.json();
}

const environment = () => ({
    ...process.env,
    LOCALAPPDATA: path.join(profile, 'local'),
    XDG_RUNTIME_DIR: path.join(profile, 'run'),
    XDG_CONFIG_HOME: path.join(profile, 'config'),
    TMPDIR: path.join(profile, 'tmp'),
    BROWSER: path.join(root, 'tools/fake-service/browser'),
    TARVO_INSTALLER_LOG: installerLog,
});

function start(args = []) {
    fs.mkdirSync(path.join(profile, 'run'), { recursive: true });
    fs.mkdirSync(path.join(profile, 'tmp'), { recursive: true });
    const run = startProgram(program, args, environment(), running);
    // An update check downloads and verifies a release: it gets a minute.
    return { ...run, waitFor: (match) => run.waitFor(match, 0, 60000) };
}

// Programs started by the updater of this test: this binary, with this test's profile.
function relaunchedPrograms() {
    const found = [];
    if (!program) return found;
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
            const args = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').filter(Boolean);
            const env = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
            if (args[0] === program && env.includes(`LOCALAPPDATA=${path.join(profile, 'local')}`)) found.push({ pid: Number(entry), args: args.slice(1) });
        } catch {}
    }
    return found.map((p) => p.pid);
}

function relaunchedArguments() {
    const found = [];
    for (const pid of relaunchedPrograms()) {
        try {
            found.push(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean).slice(1));
        } catch {}
    }
    return found;
}

async function eventually(check, ms = 30000) {
    const deadline = Date.now() + ms;
    for (;;) {
        const value = check();
        if (value || Date.now() > deadline) return value;
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
}

test('a development release is downloaded, then installed through the updater at the next start', { skip }, async () => {
    await control('POST', 'release', { version: '0.1.5' });
    const first = start(['--background']);
    await first.waitFor(/^update\tAtualização pronta — será instalada ao reabrir o Tarvo Drive$/);
    first.send('exit');
    assert.equal(await first.exited, 0);
    const updates = path.join(profile, 'local', 'Tarvo', 'Drive', 'updates');
    assert.equal(fs.readdirSync(updates).length, 1);

    // The next start hands over and ends without showing anything.
    const second = start([]);
    assert.equal(await second.exited, 0);
    assert.deepEqual(second.lines.filter((l) => l.startsWith('message\t')), []);
    const ran = await eventually(() => fs.existsSync(installerLog) && fs.readFileSync(installerLog, 'utf8'));
    assert.equal(ran, 'installer ran: /SILENT /SUPPRESSMSGBOXES /SP- /NORESTART /NOCLOSEAPPLICATIONS /NORESTARTAPPLICATIONS /RESTARTEXITCODE=3010\n');
    const relaunched = await eventually(() => relaunchedArguments().find((a) => a.includes('--skip-update')));
    assert.deepEqual(relaunched, ['--background', '--skip-update']);
    const copies = fs.readdirSync(path.join(profile, 'tmp')).filter((n) => n.startsWith('tarvo-drive-update-'));
    assert.equal(copies.length, 1);
    assert.ok(fs.existsSync(path.join(profile, 'tmp', copies[0], 'tarvo-drive-updater.exe')));
    // The relaunched program does not hand over again: the installer ran once.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    assert.equal(fs.readFileSync(installerLog, 'utf8').split('\n').filter(Boolean).length, 1);
    for (const pid of relaunchedPrograms()) process.kill(pid, 'SIGTERM');
    assert.ok(await eventually(() => relaunchedPrograms().length === 0, 10000));
});

test('a tampered release is refused and nothing is kept', { skip }, async () => {
    await control('POST', 'release', { version: '0.1.5', mode: 'installer-longer' });
    const run = start(['--background']);
    await run.waitFor(/^update\tAtualização indisponível: Não foi possível preparar a atualização$/);
    run.send('exit');
    assert.equal(await run.exited, 0);
    assert.deepEqual(fs.readdirSync(path.join(profile, 'local', 'Tarvo', 'Drive', 'updates')), []);
});

test('exit while a check is under way ends the program at once', { skip }, async () => {
    await control('POST', 'release', { version: '0.1.5' });
    await control('POST', 'faults', { count: 1, method: 'GET', path: '/TarvoDrive-update.json', delayMs: 20000 });
    const run = start(['--background']);
    await run.waitFor(/^update\tVerificando atualizações…$/);
    // The request has reached the simulator, which holds it.
    const deadline = Date.now() + 30000;
    while (!(await control('GET', 'log')).some((e) => e.path === '/TarvoDrive-update.json') && Date.now() < deadline)
        await new Promise((resolve) => setTimeout(resolve, 100));
    const began = Date.now();
    run.send('exit');
    assert.equal(await run.exited, 0);
    assert.ok(Date.now() - began < 10000, `the program took ${Date.now() - began} ms to end`);
});
