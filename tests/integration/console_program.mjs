// What the console-tray integration tests share: the simulator on the development origin's
// port, and one run of the host program read line by line.
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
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
