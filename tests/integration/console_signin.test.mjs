// The host tarvo_drive, driven through its console tray, signs in against the
// simulator (on the development build's origin, port 8787) with the stand-in
// browser, mounts the drive with the saved credential at the next start, and signs out again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { root, startDevelopmentService, startProgram } from './console_program.mjs';

const program = process.env.TARVO_DRIVE;
const skip = !program && 'TARVO_DRIVE is not set';
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-console-'));
let service;
const running = [];

before(async () => {
    if (skip) return;
    const started = await startDevelopmentService(path.join(profile, 'service'));
    service = started.service;
    assert.equal(started.origin, 'https://localhost:8787');
});

after(async () => {
    // A failed check leaves the program running; it must not hold the test open.
    for (const child of running) if (child.exitCode === null) child.kill('SIGKILL');
    if (service && service.exitCode === null) {
        service.kill();
        await new Promise((resolve) => service.once('exit', resolve));
    }
    fs.rmSync(profile, { recursive: true, force: true });
});

const serviceState = async () => (await fetch('https://localhost:8787/_control/state')).json();

// One run of the program, read line by line.
function start(args = []) {
    fs.mkdirSync(path.join(profile, 'run'), { recursive: true });
    return startProgram(program, args, {
        ...process.env,
        LOCALAPPDATA: path.join(profile, 'local'),
        XDG_RUNTIME_DIR: path.join(profile, 'run'),
        XDG_CONFIG_HOME: path.join(profile, 'config'),
        BROWSER: path.join(root, 'tools/fake-service/browser'),
    }, running);
}

test('connect signs in, the account survives a restart, disconnect signs out', { skip }, async () => {
    const first = start(['--background']);
    await first.waitFor(/^status\t0\t0\t0\t/);
    let from = first.lines.length;
    first.send('connect');
    // The sign-in saves the account, then the drive is mounted.
    const signedIn = await first.waitFor(/^status\t1\t1\t0\tK: — conectado$/, from, 90000);
    let state = await serviceState();
    assert.equal(Object.keys(state.clients).length, 1);
    assert.equal(Object.keys(state.keys).length, 1);
    first.send('exit');
    await first.waitFor(/^quit$/, signedIn.index);
    assert.equal(await first.exited, 0);

    // A new start reads the credential back from account.bin.
    const second = start(['--background']);
    await second.waitFor(/^status\t0\t1\t0\t/);
    // A saved credential mounts the drive at once, without the browser; Disconnect stops it.
    const mounted = await second.waitFor(/^status\t1\t1\t0\tK: — conectado$/, 0, 90000);
    assert.ok(fs.statSync(path.join(profile, 'local', 'Tarvo', 'Drive', 'drives', 'K', 'arquivos')).isDirectory());
    from = mounted.index + 1;
    second.send('disconnect');
    const signedOut = await second.waitFor(/^status\t0\t0\t0\t/, from);
    state = await serviceState();
    assert.equal(Object.keys(state.keys).length, 0);
    assert.equal(Object.keys(state.refreshTokens).length, 0);
    assert.equal(Object.keys(state.clients).length, 1);
    assert.ok(!second.lines.slice(from, signedOut.index).some((l) => l.startsWith('message\t16\t')), second.lines.join('\n'));
    second.send('exit');
    assert.equal(await second.exited, 0);

    // The registration stays: the next sign-in does not register again.
    const third = start(['--background']);
    await third.waitFor(/^status\t0\t0\t0\t/);
    from = third.lines.length;
    third.send('connect');
    await third.waitFor(/^status\t\d\t1\t0\t/, from);
    state = await serviceState();
    assert.equal(Object.keys(state.clients).length, 1);
    third.send('exit');
    assert.equal(await third.exited, 0);
});
