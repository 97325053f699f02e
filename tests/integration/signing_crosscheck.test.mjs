// Our bucket signatures, made by tarvo-devtool, must agree with two signers
// written apart from ours: the npm package aws4 and the simulator's verifier.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { verifyRequest } from '../../tools/fake-service/lib/sigv4.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const aws4 = require(path.join(here, '../../tools/node-signers/node_modules/aws4'));
const devtool = process.env.TARVO_DEVTOOL;

const ACCESS_KEY = '2b8c9a1e-0f4d-4e57-9c3a-6d1e2f3a4b5c';
const SECRET = 'wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY';

function ours(method, url, unixSeconds) {
    const out = execFileSync(devtool, ['sign', method, url, ACCESS_KEY, String(unixSeconds)], {
        env: { ...process.env, TARVO_SECRET_ACCESS_KEY: SECRET },
        encoding: 'utf8',
    });
    const lines = out.trimEnd().split('\n');
    assert.equal(lines.length, 3, out);
    return lines.map((line) => {
        const at = line.indexOf(': ');
        return [line.slice(0, at), line.slice(at + 2)];
    });
}

// [method, url, duplicate query names (aws4 keeps only the first value of a name)]
const CASES = [
    ['GET', 'http://127.0.0.1:8787/api/files/s3/docs?list-type=2&prefix=a%2Fb&delimiter=%2F', false],
    ['GET', 'http://127.0.0.1:8787/api/files/s3/docs?prefix=a+b&delimiter=%2f', false],
    ['PUT', 'http://127.0.0.1:8787/api/files/s3/docs/dir/a%20b.txt', false],
    ['HEAD', 'https://drive.example/api/files/s3/docs/%C3%A7%C3%A3o.pdf', false],
    ['POST', 'https://drive.example:9000/api/files/s3/docs/big.bin?uploads', false],
    ['DELETE', 'https://drive.example/api/files/s3/docs/big.bin?uploadId=abc%2F%2B%3D', false],
    ['GET', 'http://127.0.0.1:8787/api/files/s3/docs?v=~.&w=*&x=/', false],
    ['GET', 'http://127.0.0.1:8787/api/files/s3/', false],
    ['GET', 'http://127.0.0.1:8787/api/files/s3/docs?b=2&a=1&a=0', true],
];

test('agrees with aws4 and with the simulator verifier', { skip: !devtool && 'TARVO_DEVTOOL is not set' }, () => {
    const unix = 1740820502; // 2025-03-01T09:15:02Z
    for (const [method, url, duplicates] of CASES) {
        const headers = ours(method, url, unix);
        assert.deepEqual(headers.map(([name]) => name), ['x-amz-date', 'x-amz-content-sha256', 'authorization']);
        const [[, date], [, payload], [, authorization]] = headers;
        assert.equal(date, '20250301T091502Z');
        assert.equal(payload, 'UNSIGNED-PAYLOAD');

        const parsed = new URL(url);
        const target = parsed.pathname + parsed.search;
        if (!duplicates) {
            const signed = aws4.sign(
                { host: parsed.host, path: target, method, service: 's3', region: 'us-east-1', headers: { 'X-Amz-Date': date, 'X-Amz-Content-Sha256': payload } },
                { accessKeyId: ACCESS_KEY, secretAccessKey: SECRET },
            );
            assert.equal(authorization, signed.headers.Authorization, `aws4: ${method} ${url}`);
        }

        const rawHeaders = ['Host', parsed.host, 'x-amz-date', date, 'x-amz-content-sha256', payload, 'authorization', authorization];
        const req = { method, url: target, rawHeaders, headers: { host: parsed.host, 'x-amz-date': date, 'x-amz-content-sha256': payload, authorization } };
        assert.doesNotThrow(() => verifyRequest(req, Buffer.alloc(0), (id) => (id === ACCESS_KEY ? SECRET : undefined), unix * 1000), `verifier: ${method} ${url}`);
    }
});

test('a clock before 1970 signs as its first second', { skip: !devtool && 'TARVO_DEVTOOL is not set' }, () => {
    const [[, date], , [, authorization]] = ours('GET', 'http://127.0.0.1:8787/api/files/s3/docs', -86400);
    assert.equal(date, '19700101T000000Z');
    assert.match(authorization, /Credential=[^/]+\/19700101\/us-east-1\/s3\/aws4_request,/);
});
