// The bucket checks every signature with its own verifier; requests here are
// signed by the outside aws4 package, so both sides are tested against a third.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { JSONTYPE, control, exchange, request, s3 as signedS3, signIn, startService, storageCredential } from './helpers.mjs';

let service;
let credential;
before(async () => (service = await startService()));
after(async () => service.stop());
beforeEach(async () => {
    await control(service, 'POST', 'reset');
    credential = await storageCredential(service);
    assert.equal((await s3('PUT', '/docs')).status, 200);
});

const s3 = (method, path, options) => signedS3(service, credential, method, path, options);

describe('signatures', () => {
    test('signed and unsigned payloads are accepted; anything altered is refused', async () => {
        assert.equal((await s3('PUT', '/docs/a.txt', { body: 'hello' })).status, 200);
        assert.equal((await s3('PUT', '/docs/b.txt', { body: 'hello', unsigned: true })).status, 200);
        const cases = [
            ['signature', (o) => (o.headers.Authorization = o.headers.Authorization.replace(/.$/, (c) => (c === '0' ? '1' : '0')))],
            ['path', (o) => (o.path = o.path.replace('a.txt', 'c.txt'))],
            ['payload hash', (o) => (o.headers['X-Amz-Content-Sha256'] = '0'.repeat(64))],
            ['date', (o) => (o.headers['X-Amz-Date'] = '20200101T000000Z')],
            ['key id', (o) => (o.headers.Authorization = o.headers.Authorization.replace(credential.accessKeyId, '00000000-0000-4000-8000-000000000000'))],
        ];
        for (const [what, tamper] of cases) {
            const reply = await s3('PUT', '/docs/a.txt', { body: 'hello', tamper });
            assert.ok(reply.status === 403 || reply.status === 400, `${what}: ${reply.status} ${reply.text}`);
        }
    });

    test('a service clock set an hour ahead tells its time and judges signatures by it', async () => {
        const HOUR = 3600 * 1000;
        await control(service, 'POST', 'mode', { clockOffsetMs: HOUR });
        const refused = await s3('GET', '/docs?list-type=2');
        assert.equal(refused.status, 403);
        assert.match(refused.text, /<Code>RequestTimeTooSkewed<\/Code>/);
        const told = Date.parse(refused.headers.get('date'));
        assert.ok(Math.abs(told - (Date.now() + HOUR)) < 5000, refused.headers.get('date'));
        const ahead = new Date(Date.now() + HOUR).toISOString().replace(/[:-]|\.\d{3}/g, '');
        assert.equal((await s3('GET', '/docs?list-type=2', { headers: { 'X-Amz-Date': ahead } })).status, 200);
        await control(service, 'POST', 'mode', { clockOffsetMs: 0 });
        assert.equal((await s3('GET', '/docs?list-type=2')).status, 200);
    });

    test('a withdrawn key no longer opens the bucket', async () => {
        const tokens = (await exchange(service, await signIn(service))).json;
        const del = await request(service.origin, 'DELETE', '/api/files/desktop', {
            headers: { ...JSONTYPE, authorization: `Bearer ${tokens.access_token}` },
            body: JSON.stringify({ accessKeyId: credential.accessKeyId }),
        });
        assert.equal(del.status, 204);
        assert.equal((await s3('GET', '/docs?list-type=2')).status, 403);
    });

    test('the control withdraws every key of the account at once: the bucket names it unknown', async () => {
        assert.equal((await s3('GET', '/')).status, 200);
        const withdrawn = await request(service.origin, 'POST', '/_control/withdraw-keys', { headers: JSONTYPE, body: '{}' });
        assert.deepEqual(withdrawn.json, { withdrawn: 1 });
        for (const [method, path] of [['GET', '/'], ['PUT', '/docs/a.txt'], ['GET', '/docs?list-type=2']]) {
            const refused = await s3(method, path, method === 'PUT' ? { body: 'x' } : {});
            assert.equal(refused.status, 403, `${method} ${path}`);
            assert.match(refused.text, /<Code>InvalidAccessKeyId<\/Code>/);
        }
        const other = await request(service.origin, 'POST', '/_control/withdraw-keys', { headers: JSONTYPE, body: '{"userId":"someone-else"}' });
        assert.deepEqual(other.json, { withdrawn: 0 });
        const wrong = await request(service.origin, 'POST', '/_control/withdraw-keys', { headers: JSONTYPE, body: '{"key":"x"}' });
        assert.equal(wrong.status, 400);
    });
});

describe('objects', () => {
    test('put, get with ranges, head, copy and delete keep bytes and metadata', async () => {
        const put = await s3('PUT', '/docs/dir/a%20b.txt', { body: '0123456789', headers: { 'content-type': 'text/plain', 'x-amz-meta-mtime': '1700000000' } });
        assert.equal(put.status, 200);
        const ranges = [
            ['bytes=2-4', 206, '234', 'bytes 2-4/10'],
            ['bytes=7-', 206, '789', 'bytes 7-9/10'],
            ['bytes=-2', 206, '89', 'bytes 8-9/10'],
            ['bytes=20-', 416, '', 'bytes */10'],
        ];
        for (const [range, status, body, contentRange] of ranges) {
            const got = await s3('GET', '/docs/dir/a%20b.txt', { headers: { range } });
            assert.deepEqual([got.status, got.text, got.headers.get('content-range')], [status, body, contentRange], range);
        }
        const head = await s3('HEAD', '/docs/dir/a%20b.txt');
        assert.equal(head.headers.get('content-length'), '10');
        assert.equal(head.headers.get('x-amz-meta-mtime'), '1700000000');
        assert.equal(head.body.length, 0);

        const copy = await s3('PUT', '/docs/copy.txt', { headers: { 'X-Amz-Copy-Source': '/docs/dir/a%20b.txt' } });
        assert.equal(copy.status, 200, copy.text);
        assert.equal((await s3('GET', '/docs/copy.txt')).text, '0123456789');
        assert.equal((await s3('DELETE', '/docs/dir/a%20b.txt')).status, 204);
        assert.equal((await s3('GET', '/docs/dir/a%20b.txt')).status, 404);
    });

    test('HEAD of a 1 GiB object declares its length and sends nothing', async () => {
        await control(service, 'POST', 'objects', { bucket: 'docs', key: 'big.bin', size: 1073741824 });
        const head = await s3('HEAD', '/docs/big.bin');
        assert.equal(head.status, 200);
        assert.equal(head.headers.get('content-length'), '1073741824');
        assert.equal(head.headers.get('transfer-encoding'), null);
        assert.equal(head.body.length, 0);
    });

    test('ListObjectsV2 with prefix, delimiter and continuation', async () => {
        for (const key of ['a/1', 'a/2', 'a/sub/3', 'b', 'c']) assert.equal((await s3('PUT', `/docs/${key}`, { body: key })).status, 200);
        const root = await s3('GET', '/docs?delimiter=%2F&list-type=2');
        assert.deepEqual([...root.text.matchAll(/<Key>([^<]*)<\/Key>/g)].map((m) => m[1]), ['b', 'c']);
        assert.deepEqual([...root.text.matchAll(/<Prefix>([^<]*)<\/Prefix>/g)].map((m) => m[1]).slice(1), ['a/']);

        const seen = [];
        let token = null;
        for (let page = 0; page < 5; page++) {
            const query = `list-type=2&max-keys=2&prefix=a%2F${token ? `&continuation-token=${encodeURIComponent(token)}` : ''}`;
            const reply = await s3('GET', `/docs?${query}`);
            seen.push(...[...reply.text.matchAll(/<Key>([^<]*)<\/Key>/g)].map((m) => m[1]));
            token = /<NextContinuationToken>([^<]*)</.exec(reply.text)?.[1];
            if (!token) break;
        }
        assert.deepEqual(seen, ['a/1', 'a/2', 'a/sub/3']);
    });
});

describe('S3 multipart upload', () => {
    const MiB = 1024 * 1024;
    const initiate = async () => {
        const reply = await s3('POST', '/docs/multi.bin?uploads', { headers: { 'content-type': 'video/mp4' }, unsigned: true });
        assert.equal(reply.status, 200, reply.text);
        return /<UploadId>([^<]+)<\/UploadId>/.exec(reply.text)[1];
    };
    const putPart = async (id, n, body) => {
        const reply = await s3('PUT', `/docs/multi.bin?partNumber=${n}&uploadId=${id}`, { body, unsigned: true });
        assert.equal(reply.status, 200, reply.text);
        return reply.headers.get('etag');
    };
    // As the AWS SDKs write it: ETag before PartNumber, its quotes as character references.
    const completion = (parts) =>
        `<CompleteMultipartUpload xmlns="http://s3.amazonaws.com/doc/2006-03-01/">${parts
            .map(([n, etag]) => `<Part><ETag>${etag.replaceAll('"', '&#34;')}</ETag><PartNumber>${n}</PartNumber></Part>`)
            .join('')}</CompleteMultipartUpload>`;

    test('parts sent out of order complete into the object, tagged like S3', async () => {
        const first = Buffer.alloc(5 * MiB, 1);
        const second = Buffer.from('the end');
        const id = await initiate();
        const etag2 = await putPart(id, 2, second);
        const etag1 = await putPart(id, 1, first);
        const done = await s3('POST', `/docs/multi.bin?uploadId=${id}`, { body: completion([[1, etag1], [2, etag2]]) });
        assert.equal(done.status, 200, done.text);
        assert.match(done.text, /<ETag>"[0-9a-f]{32}-2"<\/ETag>/);
        const got = await s3('GET', '/docs/multi.bin');
        assert.ok(got.body.equals(Buffer.concat([first, second])));
        assert.equal(got.headers.get('content-type'), 'video/mp4');
    });

    test('a wrong or missing part, an empty list or an unsigned step is refused; abort ends the upload', async () => {
        const id = await initiate();
        const etag = await putPart(id, 1, Buffer.from('abc'));
        const refused = [
            ['wrong etag', completion([[1, '"00000000000000000000000000000000"']]), 400, 'InvalidPart'],
            ['missing part', completion([[1, etag], [2, etag]]), 400, 'InvalidPart'],
            ['no parts', '<CompleteMultipartUpload></CompleteMultipartUpload>', 400, 'MalformedXML'],
        ];
        for (const [what, body, status, code] of refused) {
            const reply = await s3('POST', `/docs/multi.bin?uploadId=${id}`, { body });
            assert.deepEqual([reply.status, /<Code>([^<]*)/.exec(reply.text)?.[1]], [status, code], what);
        }
        const forged = await s3('PUT', `/docs/multi.bin?partNumber=2&uploadId=${id}`, {
            body: 'x',
            tamper: (o) => (o.headers.Authorization = o.headers.Authorization.replace(/.$/, (c) => (c === '0' ? '1' : '0'))),
        });
        assert.equal(forged.status, 403);
        assert.equal((await s3('DELETE', `/docs/multi.bin?uploadId=${id}`)).status, 204);
        const late = await s3('POST', `/docs/multi.bin?uploadId=${id}`, { body: completion([[1, etag]]) });
        assert.equal(late.status, 404);
        assert.equal((await s3('GET', '/docs/multi.bin')).status, 404);
    });
});

describe('native upload', () => {
    const MiB = 1024 * 1024;
    async function initiate(size, contentType = 'application/octet-stream') {
        const reply = await s3('POST', '/docs/big.bin?uploads', { headers: { 'content-type': contentType, 'x-tarvo-upload-size': String(size) }, unsigned: true });
        assert.equal(reply.status, 200, reply.text);
        return JSON.parse(reply.text);
    }
    const finish = (method, envio, size) =>
        s3(method, `/docs/big.bin?uploadId=${encodeURIComponent(envio.uploadId)}`, {
            headers: { 'content-type': 'application/octet-stream', 'x-tarvo-upload-size': String(size), 'x-tarvo-upload-key': envio.uploadKey },
            unsigned: true,
        });

    test('12 MiB in 5 MiB parts assembles the object, read whole, in ranges across parts and copied', async () => {
        await control(service, 'POST', 'mode', { nativePartSize: 5 * MiB });
        const data = Buffer.allocUnsafe(12 * MiB);
        for (let i = 0; i < data.length; i++) data[i] = (i * 7 + (i >> 20)) % 251;
        const envio = await initiate(data.length);
        assert.equal(envio.partSize, 5 * MiB);
        assert.equal(envio.urls.length, 3);
        assert.match(envio.uploadId, /[/+=]/);
        for (let i = 0; i < 3; i++) {
            const part = await fetch(envio.urls[i], { method: 'PUT', body: data.subarray(i * envio.partSize, (i + 1) * envio.partSize) });
            assert.equal(part.status, 200);
        }
        const done = await finish('POST', envio, data.length);
        assert.equal(done.status, 200, done.text);
        const stored = await fetch(`${service.origin}/_control/object?bucket=docs&key=big.bin`);
        assert.ok(Buffer.from(await stored.arrayBuffer()).equals(data));
        const ranges = [
            [5 * MiB - 10, 5 * MiB + 9], // across the first boundary
            [5 * MiB - 1, 10 * MiB], // across both
            [6 * MiB, 6 * MiB + 99], // inside the second part
            [10 * MiB, 12 * MiB - 1], // the short last part whole
        ];
        for (const [first, last] of ranges) {
            const got = await s3('GET', '/docs/big.bin', { headers: { range: `bytes=${first}-${last}` } });
            assert.equal(got.status, 206);
            assert.ok(got.body.equals(data.subarray(first, last + 1)), `bytes ${first}-${last}`);
        }
        assert.ok((await s3('GET', '/docs/big.bin')).body.equals(data));
        assert.equal((await s3('PUT', '/docs/copy.bin', { headers: { 'x-amz-copy-source': '/docs/big.bin' } })).status, 200);
        assert.ok((await s3('GET', '/docs/copy.bin')).body.equals(data));
    });

    test('part URLs are checked, a short upload cannot complete, abort discards', async () => {
        await control(service, 'POST', 'mode', { nativePartSize: 1 * MiB });
        const envio = await initiate(2 * MiB);
        const forged = envio.urls[0].replace(/X-Amz-Signature=([0-9a-f])/, (m, c) => `X-Amz-Signature=${c === '0' ? '1' : '0'}`);
        assert.equal((await fetch(forged, { method: 'PUT', body: Buffer.alloc(MiB) })).status, 403);
        assert.equal((await fetch(envio.urls[0], { method: 'PUT', body: Buffer.alloc(MiB) })).status, 200);
        assert.equal((await finish('POST', envio, 2 * MiB)).status, 400);
        assert.equal((await finish('DELETE', envio, 2 * MiB)).status, 204);
        assert.deepEqual((await control(service, 'GET', 'native')).json, []);
        assert.equal((await s3('HEAD', '/docs/big.bin')).status, 404);
    });
});
