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

test('the log in the data folder holds a connect, a refusal and a disconnect, and no secret', { skip }, async () => {
    const log = path.join(profile, 'local', 'Tarvo', 'Drive', 'tarvo-drive.log');
    // The account saved by the last run mounts the drive at once.
    const run = start(['--background']);
    const mounted = await run.waitFor(/^status\t1\t1\t0\tK: — conectado$/, 0, 90000);
    const secrets = [];
    const state = await serviceState();
    for (const key of Object.values(state.keys)) secrets.push(key.secret, key.accessKeyId);
    secrets.push(...Object.keys(state.refreshTokens));
    assert.ok(secrets.length >= 3, JSON.stringify(state));
    run.send('disconnect');
    const signedOut = await run.waitFor(/^status\t0\t0\t0\tDesconectado — clique em Conectar$/, mounted.index + 1);
    // The service refuses the sign-in's token exchange: the error the user sees is logged.
    await fetch('https://localhost:8787/_control/mode', {
        method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ tokenReply: { status: 503 } }),
    });
    try {
        run.send('connect');
        await run.waitFor(/^message\t16\t/, signedOut.index + 1, 60000);
    } finally {
        await fetch('https://localhost:8787/_control/mode', {
            method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ tokenReply: null }),
        });
    }
    run.send('exit');
    assert.equal(await run.exited, 0);
    // The refused exchange still issued tokens at the service; they must not show either.
    secrets.push(...Object.keys((await serviceState()).refreshTokens));

    const text = fs.readFileSync(log, 'utf8');
    const lines = text.split('\n').filter(Boolean);
    for (const line of lines)
        assert.match(line, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (INFO|WARN|ERROR) [a-z]+: \S/, line);
    const own = lines.slice(lines.findLastIndex((l) => / INFO app: Tarvo Drive \S+ iniciado$/.test(l)));
    const find = (pattern) => {
        const index = own.findIndex((l) => pattern.test(l));
        assert.ok(index >= 0, `no line matches ${pattern} in:\n${own.join('\n')}`);
        return index;
    };
    const started = find(/ INFO mount: rclone iniciado \(processo \d+\)$/);
    const connected = find(/ INFO app: estado: K: — conectado$/);
    const stopped = find(/ mount: rclone terminou com o código \d+$/);
    const disconnected = find(/ INFO app: estado: Desconectado — clique em Conectar$/);
    const refused = own.findIndex((l, i) => i > disconnected && / ERROR app: erro mostrado: \S/.test(l));
    assert.ok(refused > 0, own.join('\n'));
    assert.ok(started < connected && connected < stopped && stopped < disconnected, own.join('\n'));
    assert.match(own.at(-1), / INFO app: Tarvo Drive encerrado$/);
    for (const secret of secrets) assert.ok(!text.includes(secret), `a secret reached the log:\n${text}`);
    assert.doesNotMatch(text, /[0-9a-f]{64}/);
    assert.doesNotMatch(text, /(code|state|token)=[^[]/i);
});
