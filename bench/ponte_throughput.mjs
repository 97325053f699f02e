#!/usr/bin/env node
// Throughput of the bridge against the local simulator, next to the same
// requests sent to the simulator directly (signed by aws4), so the figures show
// what the bridge itself costs.
// Usage: node bench/ponte_throughput.mjs PATH/TO/tarvo-devtool [MiB]
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { JSONTYPE, control, exchange, request, signIn, startService } from '../tools/fake-service/test/helpers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const aws4 = createRequire(import.meta.url)(path.join(here, '../tools/node-signers/node_modules/aws4'));
const [devtool, mibText = '256'] = process.argv.slice(2);
const MiB = 1024 * 1024;
const size = Number(mibText) * MiB;

async function drain(response) {
    let bytes = 0;
    for await (const chunk of response.body) bytes += chunk.length;
    return bytes;
}

async function timed(label, work) {
    const start = process.hrtime.bigint();
    const bytes = await work();
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    console.log(`${label.padEnd(52)} ${(bytes / MiB).toFixed(0).padStart(6)} MiB  ${seconds.toFixed(2).padStart(7)} s  ${(bytes / MiB / seconds).toFixed(1).padStart(8)} MiB/s`);
}

const service = await startService();
try {
    const tokens = (await exchange(service, await signIn(service))).json;
    const credential = (await request(service.origin, 'POST', '/api/files/desktop', {
        headers: { ...JSONTYPE, authorization: `Bearer ${tokens.access_token}` },
        body: JSON.stringify({ deviceName: 'bench' }),
    })).json;
    await control(service, 'POST', 'objects', { bucket: 'arquivos', key: 'big.bin', size });
    await control(service, 'POST', 'mode', { nativePartSize: 8 * MiB });

    const bridge = spawn(devtool, ['ponte', credential.endpoint, credential.accessKeyId], {
        env: { ...process.env, TARVO_SECRET_ACCESS_KEY: credential.secret },
        stdio: ['pipe', 'pipe', 'inherit'],
    });
    const lines = [];
    await new Promise((resolve) => readline.createInterface({ input: bridge.stdout }).on('line', (l) => lines.push(l) === 2 && resolve()));
    const bridgeUrl = lines[0].split('\t')[1];
    const secret = lines[1].split('\t')[1];
    const host = new URL(service.origin).host;
    const signed = (method, p, headers = {}) =>
        aws4.sign({ host, path: `/api/files/s3${p}`, method, service: 's3', region: 'us-east-1', headers: { 'X-Amz-Content-Sha256': 'UNSIGNED-PAYLOAD', ...headers } },
            { accessKeyId: credential.accessKeyId, secretAccessKey: credential.secret }).headers;

    console.log(`object of ${mibText} MiB, simulator and bridge on loopback`);
    await timed('GET direct from the simulator', async () => drain(await fetch(`${service.origin}/api/files/s3/arquivos/big.bin`, { headers: signed('GET', '/arquivos/big.bin') })));
    await timed('GET through the bridge', async () => drain(await fetch(`${bridgeUrl}/arquivos/big.bin`, { headers: { 'X-Tarvo-Ponte': secret } })));

    const body = Buffer.alloc(Math.min(size, 64 * MiB), 7);
    await timed('PUT direct (one request)', async () => {
        const r = await fetch(`${service.origin}/api/files/s3/arquivos/up-direct.bin`, { method: 'PUT', body, headers: signed('PUT', '/arquivos/up-direct.bin') });
        await drain(r);
        return body.length;
    });
    await timed('PUT through the bridge (native upload, 8 MiB parts)', async () => {
        const r = await fetch(`${bridgeUrl}/arquivos/up-bridge.bin`, { method: 'PUT', body, headers: { 'X-Tarvo-Ponte': secret } });
        if (r.status !== 200) throw new Error(`PUT answered ${r.status}`);
        await drain(r);
        return body.length;
    });
    bridge.stdin.end();
} finally {
    await service.stop();
}
