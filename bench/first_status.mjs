#!/usr/bin/env node
// Time from the start of the Linux preview's tarvo_drive to its first status line, which the
// controller sends as soon as it runs. Each run gets a fresh empty profile and "--background"
// (no sign-in starts), and ends with "exit".
// Usage: node bench/first_status.mjs PATH/TO/tarvo_drive [RUNS]
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const [program, runsText = '20'] = process.argv.slice(2);
if (!program) {
    console.error('usage: node bench/first_status.mjs PATH/TO/tarvo_drive [RUNS]');
    process.exit(2);
}

function once() {
    const root = mkdtempSync(path.join(os.tmpdir(), 'tarvo-first-status-'));
    mkdirSync(path.join(root, 'run'));
    const env = {
        ...process.env,
        BROWSER: '/nonexistent/browser',
        LOCALAPPDATA: path.join(root, 'local'),
        XDG_RUNTIME_DIR: path.join(root, 'run'),
        XDG_CONFIG_HOME: path.join(root, 'config'),
    };
    return new Promise((resolve, reject) => {
        const start = process.hrtime.bigint();
        const child = spawn(program, ['--background', '--skip-update'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
        let elapsed = null;
        readline.createInterface({ input: child.stdout }).on('line', (line) => {
            if (elapsed === null && line.startsWith('status\t')) {
                elapsed = Number(process.hrtime.bigint() - start) / 1e6;
                child.stdin.end('exit\n');
            }
        });
        child.on('error', reject);
        child.on('exit', () => {
            rmSync(root, { recursive: true, force: true });
            if (elapsed === null) reject(new Error('no status line'));
            else resolve(elapsed);
        });
    });
}

const times = [];
for (let i = 0; i < Number(runsText); ++i) times.push(await once());
times.sort((a, b) => a - b);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
console.log(`first status line after start, ${times.length} runs: ` +
    `min ${times[0].toFixed(1)} ms, median ${at(0.5).toFixed(1)} ms, ` +
    `90% ${at(0.9).toFixed(1)} ms, max ${times[times.length - 1].toFixed(1)} ms`);
