// What the console-tray integration tests share: the simulator on the development origin's
// port, one run of the host program read line by line, and a test file's profile with its
// drives.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';

export const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

// The development build's origin is fixed at port 8787.
export async function startDevelopmentService(dataDir) {
    const service = spawn(process.execPath, [path.join(root, 'tools/fake-service/server.mjs'), '8787', dataDir], {
        stdio: ['ignore', 'pipe', 'inherit'],
    });
    const origin = await new Promise((resolve, reject) => {
        readline.createInterface({ input: service.stdout }).once('line', resolve);
        service.once('exit', (code) => reject(new Error(`the simulator could not start on port 8787 (exit ${code})`)));
    });
    return { service, origin };
}

// `running` collects every child, so that a failed check does not leave one behind.
export function startProgram(program, args, env, running) {
    const child = spawn(program, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
    running.push(child);
    const lines = [];
    const waiters = [];
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
        lines.push(line);
        for (const w of [...waiters]) w();
    });
    return {
        child,
        lines,
        send: (command) => child.stdin.write(`${command}\n`),
        // The exit code, or the signal that ended it.
        exited: new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal))),
        // The first line from `from` on that matches, within `ms`.
        waitFor(match, from = 0, ms = 30000) {
            return new Promise((resolve, reject) => {
                const timer = setTimeout(() => reject(new Error(`no line matched ${match}; got:\n${lines.join('\n')}`)), ms);
                const check = () => {
                    const index = lines.findIndex((line, i) => i >= from && match.test(line));
                    if (index >= 0) {
                        clearTimeout(timer);
                        waiters.splice(waiters.indexOf(check), 1);
                        resolve({ index, line: lines[index] });
                    }
                };
                waiters.push(check);
                check();
            });
        },
    };
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Whether a process runs (a zombie has ended).
export function alive(pid) {
    try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        return stat[stat.lastIndexOf(')') + 2] !== 'Z';
    } catch {
        return false;
    }
}

// One test file's world: a profile folder, the simulator on the development port (started before
// the file's tests), the program's runs with that profile, and its drives. After the tests every
// run is killed, every drive detached, the simulator ended and the profile removed.
export function driveFixture(prefix) {
    const program = process.env.TARVO_DRIVE;
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    const drives = path.join(profile, 'drives');
    const serviceData = path.join(profile, 'service');
    // Every drives folder a run was given, for endRuns to detach.
    const drivesFolders = new Set([drives]);
    const fixture = {
        program,
        skip: !program && 'TARVO_DRIVE is not set',
        profile,
        drives,
        running: [],
        service: null,
        origin: undefined,
        async startService() {
            ({ service: fixture.service, origin: fixture.origin } = await startDevelopmentService(serviceData));
        },
        // As a server that is switched off: every connection refused; it comes back on the same
        // port with what it stored.
        async stopService() {
            const service = fixture.service;
            if (!service || service.exitCode !== null) return;
            const ended = new Promise((resolve) => service.once('exit', resolve));
            service.kill();
            await ended;
            fixture.service = null;
        },
        // `home`: a sub-folder of the profile with a profile and drives of its own, as another
        // computer has (its drives are at fixture.drivesOf(home)); `env`: more variables.
        start(args = [], { home, env = {} } = {}) {
            const base = home ? path.join(profile, home) : profile;
            const drivesFolder = fixture.drivesOf(home);
            drivesFolders.add(drivesFolder);
            fs.mkdirSync(path.join(base, 'run'), { recursive: true });
            return startProgram(program, args, {
                ...process.env,
                LOCALAPPDATA: path.join(base, 'local'),
                XDG_RUNTIME_DIR: path.join(base, 'run'),
                XDG_CONFIG_HOME: path.join(base, 'config'),
                TARVO_DRIVES_DIR: drivesFolder,
                BROWSER: path.join(root, 'tools/fake-service/browser'),
                ...env,
            }, fixture.running);
        },
        drivesOf(home) {
            return home ? path.join(profile, home, 'drives') : drives;
        },
        // Kills every run still going, waiting for each, and detaches every drive.
        async endRuns() {
            for (const child of fixture.running) {
                if (child.exitCode !== null || child.signalCode !== null) continue;
                const ended = new Promise((resolve) => child.once('exit', resolve));
                child.kill('SIGKILL');
                await ended;
            }
            for (const folder of drivesFolders) {
                for (const letter of fs.existsSync(folder) ? fs.readdirSync(folder) : []) {
                    try {
                        execFileSync('fusermount3', ['-uz', path.join(folder, letter)], { stdio: 'ignore' });
                    } catch {}
                }
            }
        },
        async control(method, what, body) {
            const res = await fetch(`${fixture.origin}/_control/${what}`, { method, body: body && JSON.stringify(body), headers: { 'content-type': 'application/json' } });
            const text = await res.text();
            return text ? JSON.parse(text) : null;
        },
        async storedObject(key) {
            const res = await fetch(`${fixture.origin}/_control/object?bucket=arquivos&key=${encodeURIComponent(key)}`);
            return res.status === 200 ? Buffer.from(await res.arrayBuffer()) : null;
        },
    };
    before(async () => {
        if (!fixture.skip) await fixture.startService();
    });
    after(async () => {
        await fixture.endRuns();
        await fixture.stopService();
        fs.rmSync(profile, { recursive: true, force: true });
    });
    return fixture;
}
