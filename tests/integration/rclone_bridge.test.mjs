// A real rclone, configured as the drive configures it, talks S3 to the bucket
// through the bridge (tarvo-devtool ponte); the simulator checks every signature.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { JSONTYPE, control, exchange, request, signIn, startService } from '../../tools/fake-service/test/helpers.mjs';

const run = promisify(execFile);
const devtool = process.env.TARVO_DEVTOOL;
const rclone = process.env.TARVO_RCLONE;
const skip = (!devtool || !rclone) && 'TARVO_DEVTOOL and TARVO_RCLONE are needed';

let service;
let bridge;
let bridgeUrl;
let bridgeSecret;
let stderrLines = [];
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-rclone-'));

before(async () => {
    if (skip) return;
    service = await startService();
    const tokens = (await exchange(service, await signIn(service))).json;
    const credential = (await request(service.origin, 'POST', '/api/files/desktop', {
        headers: { ...JSONTYPE, authorization: `Bearer ${tokens.access_token}` },
        body: JSON.stringify({ deviceName: 'PC' }),
    })).json;
    await control(service, 'POST', 'mode', { nativePartSize: 5 * 1024 * 1024 });

    bridge = spawn(devtool, ['ponte', credential.endpoint, credential.accessKeyId], {
        env: { ...process.env, TARVO_SECRET_ACCESS_KEY: credential.secret },
        stdio: ['pipe', 'pipe', 'pipe'],
    });
    // Failures and warnings only: the bridge's INFO lines tell decisions, not faults.
    readline.createInterface({ input: bridge.stderr }).on('line', (line) => {
        if (!/ INFO /.test(line)) stderrLines.push(line);
    });
    const lines = readline.createInterface({ input: bridge.stdout });
    const first = await new Promise((resolve) => {
        const got = [];
        lines.on('line', (line) => {
            got.push(line);
            if (got.length === 2) resolve(got);
        });
    });
    assert.match(first[0], /^url\thttp:\/\/127\.0\.0\.1:\d+$/);
    assert.match(first[1], /^secret\t[0-9a-f]{64}$/);
    bridgeUrl = first[0].split('\t')[1];
    bridgeSecret = first[1].split('\t')[1];
});

after(async () => {
    if (bridge) {
        bridge.stdin.end();
        await new Promise((resolve) => bridge.once('exit', resolve));
    }
    if (service) await service.stop();
    fs.rmSync(work, { recursive: true, force: true });
});

function rcloneEnv(secret = bridgeSecret) {
    const env = Object.fromEntries(Object.entries(process.env).filter(([name]) => !name.toUpperCase().startsWith('RCLONE_')));
    Object.assign(env, {
        RCLONE_CONFIG_TARVO_TYPE: 's3',
        RCLONE_CONFIG_TARVO_PROVIDER: 'Other',
        RCLONE_CONFIG_TARVO_ACCESS_KEY_ID: 'rclone-does-not-know-the-key',
        RCLONE_CONFIG_TARVO_SECRET_ACCESS_KEY: 'nor-the-secret',
        RCLONE_CONFIG_TARVO_ENDPOINT: bridgeUrl,
        RCLONE_CONFIG_TARVO_REGION: 'us-east-1',
        RCLONE_CONFIG_TARVO_FORCE_PATH_STYLE: 'true',
        RCLONE_CONFIG_TARVO_SIGN_ACCEPT_ENCODING: 'false',
        RCLONE_CONFIG_TARVO_NO_CHECK_BUCKET: 'true',
        RCLONE_CONFIG_TARVO_USE_SERVER_MODTIME: 'true',
        RCLONE_CONFIG_TARVO_LIST_VERSION: '2',
        RCLONE_CONFIG_TARVO_NO_BATCH_DELETE: 'true',
        RCLONE_CONFIG_TARVO_DISABLE_CHECKSUM: 'true',
        RCLONE_CONFIG_TARVO_UPLOAD_CUTOFF: '5G',
        RCLONE_HEADER: `X-Tarvo-Ponte: ${secret}`,
    });
    return env;
}

const rc = (args, secret) =>
    run(rclone, ['--config', '/dev/null', '--low-level-retries', '1', '--retries', '1', ...args], { env: rcloneEnv(secret), maxBuffer: 64 << 20 });

test('files go up and come back through the bridge, large ones by the native upload', { skip }, async () => {
    const small = path.join(work, 'small.txt');
    const big = path.join(work, 'big.bin');
    fs.writeFileSync(small, 'olá, ponte\n');
    fs.writeFileSync(big, crypto.randomBytes(12 * 1024 * 1024 + 123));
    await rc(['copyto', small, 'tarvo:arquivos/dir/small file.txt']);
    await rc(['copyto', big, 'tarvo:arquivos/big.bin']);

    const listing = (await rc(['lsf', '-R', 'tarvo:arquivos'])).stdout.split('\n').filter(Boolean).sort();
    assert.deepEqual(listing, ['big.bin', 'dir/', 'dir/small file.txt']);
    assert.equal((await rc(['cat', 'tarvo:arquivos/dir/small file.txt'])).stdout, 'olá, ponte\n');
    const back = path.join(work, 'back.bin');
    await rc(['copyto', 'tarvo:arquivos/big.bin', back]);
    assert.ok(fs.readFileSync(back).equals(fs.readFileSync(big)));
    const ranged = (await rc(['cat', '--offset', '5', '--count', '3', 'tarvo:arquivos/dir/small file.txt'])).stdout;
    assert.equal(ranged, ' ponte'.slice(0, 3));

    // The big file went through initiate, three presigned parts and complete.
    const log = (await control(service, 'GET', 'log')).json;
    const native = log.filter((e) => e.query === '?uploads' || e.path.startsWith('/api/files/native-parts/') || e.query.startsWith('?uploadId='));
    assert.deepEqual(native.map((e) => e.method), ['POST', 'PUT', 'PUT', 'PUT', 'POST']);
    // rclone's own signature never reached the bucket.
    for (const entry of log.filter((e) => e.path.startsWith('/api/files/s3'))) {
        const auth = entry.headers.find(([name]) => name.toLowerCase() === 'authorization');
        assert.ok(auth && !auth[1].includes('rclone-does-not-know-the-key'), JSON.stringify(entry.headers));
        assert.ok(!entry.headers.some(([name]) => name.toLowerCase() === 'x-tarvo-ponte'));
    }

    await rc(['deletefile', 'tarvo:arquivos/dir/small file.txt']);
    assert.deepEqual((await rc(['lsf', 'tarvo:arquivos'])).stdout.split('\n').filter(Boolean).sort(), ['big.bin']);
    assert.deepEqual(stderrLines, []);
});

test('without the secret header rclone gets nothing', { skip }, async () => {
    await assert.rejects(rc(['lsf', 'tarvo:arquivos'], '0'.repeat(64)));
    assert.deepEqual(stderrLines, []);
});

test('with the service clock an hour ahead rclone still writes and reads through the bridge', { skip }, async () => {
    await control(service, 'POST', 'mode', { clockOffsetMs: 3600 * 1000 });
    try {
        await control(service, 'DELETE', 'log');
        const file = path.join(work, 'adiantado.txt');
        fs.writeFileSync(file, 'uma hora adiantado\n');
        await rc(['copyto', file, 'tarvo:arquivos/adiantado.txt']);
        assert.equal((await rc(['cat', 'tarvo:arquivos/adiantado.txt'])).stdout, 'uma hora adiantado\n');
        assert.ok((await rc(['lsf', 'tarvo:arquivos'])).stdout.split('\n').includes('adiantado.txt'));

        // Only the bridge's first request was signed with the computer's time.
        const signed = (await control(service, 'GET', 'log')).json
            .filter((e) => e.path.startsWith('/api/files/s3'))
            .map((e) => e.headers.find(([name]) => name.toLowerCase() === 'x-amz-date')[1]);
        const ahead = new Date(Date.now() + 3600 * 1000 - 15 * 60 * 1000).toISOString().replace(/[:-]|\.\d{3}/g, '');
        assert.ok(signed.length >= 4, JSON.stringify(signed));
        assert.deepEqual(signed.filter((date) => date < ahead).length, 1, JSON.stringify(signed));
        // The log names the offset once.
        assert.equal(stderrLines.length, 1, JSON.stringify(stderrLines));
        assert.match(stderrLines[0], /WARN ponte: o relógio do computador difere do servidor em \+(3599|3600|3601) s; as assinaturas usam a hora do servidor$/);
    } finally {
        await control(service, 'POST', 'mode', { clockOffsetMs: 0 });
    }
});
