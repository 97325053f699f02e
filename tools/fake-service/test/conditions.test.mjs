// S3 conditional writes in the simulator's three modes: 'honour' (AWS S3's answers), 'ignore'
// (a service without the feature) and 'refuse' (501), over a plain PUT, the S3 multipart
// completion and the native-upload completion; the race that ends in 409; copy-source-if-match;
// and an answer lost after the work was done (the dropReply fault).
import assert from 'node:assert/strict';
import http from 'node:http';
import https from 'node:https';
import { after, before, beforeEach, describe, test } from 'node:test';
import { aws4, control, s3 as signedS3, startService, storageCredential } from './helpers.mjs';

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
const codeOf = (reply) => /<Code>([^<]*)<\/Code>/.exec(reply.text)?.[1] ?? null;
const setMode = async (conditionalWrites) => assert.equal((await control(service, 'POST', 'mode', { conditionalWrites })).status, 200);
const etagOf = (reply) => reply.headers.get('etag').replaceAll('"', '');
// What the key holds now: its bytes as text, or null.
const stored = async (key) => {
    const got = await s3('GET', `/docs/${key}`);
    return got.status === 404 ? null : got.text;
};
const OTHER_ETAG = '"00000000000000000000000000000000"';

// Each kind of write puts `body` at `key` with `headers` and gives back the reply and `again`,
// which sends the same write once more with other headers (for a completion: the same upload).
const kinds = {
    async put(key, body, headers) {
        const again = (h) => s3('PUT', `/docs/${key}`, { body, headers: h });
        return { reply: await again(headers), again };
    },
    async multipart(key, body, headers) {
        const initiated = await s3('POST', `/docs/${key}?uploads`, { unsigned: true });
        assert.equal(initiated.status, 200, initiated.text);
        const id = /<UploadId>([^<]+)<\/UploadId>/.exec(initiated.text)[1];
        const part = await s3('PUT', `/docs/${key}?partNumber=1&uploadId=${id}`, { body, unsigned: true });
        assert.equal(part.status, 200, part.text);
        const xml = `<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>${part.headers.get('etag')}</ETag></Part></CompleteMultipartUpload>`;
        const again = (h) => s3('POST', `/docs/${key}?uploadId=${id}`, { body: xml, headers: h });
        return { reply: await again(headers), again, uploadId: id };
    },
    async native(key, body, headers) {
        const size = String(body.length);
        const initiated = await s3('POST', `/docs/${key}?uploads`, { headers: { 'content-type': 'application/octet-stream', 'x-tarvo-upload-size': size }, unsigned: true });
        assert.equal(initiated.status, 200, initiated.text);
        const envio = JSON.parse(initiated.text);
        assert.equal((await fetch(envio.urls[0], { method: 'PUT', body })).status, 200);
        const again = (h) =>
            s3('POST', `/docs/${key}?uploadId=${encodeURIComponent(envio.uploadId)}`, {
                headers: { 'content-type': 'application/octet-stream', 'x-tarvo-upload-size': size, 'x-tarvo-upload-key': envio.uploadKey, ...h },
                unsigned: true,
            });
        return { reply: await again(headers), again, uploadId: envio.uploadId };
    },
};

// [what, whether an object is at the key first, the headers given its ETag, the answer under 'honour'].
const conditions = [
    ['no condition, over an object', true, () => ({}), [200, null]],
    ['no condition, no object', false, () => ({}), [200, null]],
    ['If-None-Match: *, no object', false, () => ({ 'if-none-match': '*' }), [200, null]],
    ['If-None-Match: *, over an object', true, () => ({ 'if-none-match': '*' }), [412, 'PreconditionFailed']],
    ['If-None-Match: an ETag (S3 takes only *)', true, (etag) => ({ 'if-none-match': `"${etag}"` }), [501, 'NotImplemented']],
    ['If-Match: its ETag quoted', true, (etag) => ({ 'if-match': `"${etag}"` }), [200, null]],
    ['If-Match: its ETag bare', true, (etag) => ({ 'if-match': etag }), [200, null]],
    ['If-Match: *, over an object', true, () => ({ 'if-match': '*' }), [200, null]],
    ['If-Match: another ETag', true, () => ({ 'if-match': OTHER_ETAG }), [412, 'PreconditionFailed']],
    ['If-Match: an ETag, no object', false, () => ({ 'if-match': OTHER_ETAG }), [404, 'NoSuchKey']],
    ['If-Match: *, no object', false, () => ({ 'if-match': '*' }), [404, 'NoSuchKey']],
];

const expected = (mode, headers, honoured) => {
    if (mode === 'honour') return honoured;
    if (mode === 'refuse' && Object.keys(headers).length > 0) return [501, 'NotImplemented'];
    return [200, null];
};

describe('conditional writes: every kind of write, condition and mode', () => {
    for (const mode of ['honour', 'ignore', 'refuse'])
        for (const kind of Object.keys(kinds))
            test(`${kind} under '${mode}'`, async () => {
                await setMode(mode);
                for (const [i, [what, exists, headersFor, honoured]] of conditions.entries()) {
                    const key = `${kind}-${i}`;
                    const etag = exists ? etagOf(await s3('PUT', `/docs/${key}`, { body: 'old bytes' })) : null;
                    const headers = headersFor(etag);
                    const fresh = `new bytes ${i}`;
                    const { reply, again } = await kinds[kind](key, Buffer.from(fresh), headers);
                    const [status, code] = expected(mode, headers, honoured);
                    assert.deepEqual([reply.status, codeOf(reply)], [status, code], `${what}: ${reply.text}`);
                    if (status === 200) {
                        assert.equal(await stored(key), fresh, what);
                        continue;
                    }
                    // Nothing was written; an upload is still there to complete.
                    assert.equal(await stored(key), exists ? 'old bytes' : null, what);
                    if (kind === 'put') continue;
                    const retried = await again({});
                    assert.equal(retried.status, 200, `${what}, completed again: ${retried.text}`);
                    assert.equal(await stored(key), fresh, what);
                }
            });

    test('the mode is honour by default and takes only its three values', async () => {
        assert.equal((await control(service, 'GET', 'state')).json.modes.conditionalWrites, 'honour');
        assert.equal((await control(service, 'POST', 'mode', { conditionalWrites: 'sometimes' })).status, 400);
        assert.equal((await control(service, 'GET', 'state')).json.modes.conditionalWrites, 'honour');
    });

    test('DELETE stays unconditional in every mode', async () => {
        for (const mode of ['honour', 'ignore', 'refuse']) {
            await setMode(mode);
            assert.equal((await s3('PUT', '/docs/d', { body: 'x' })).status, 200);
            assert.equal((await s3('DELETE', '/docs/d', { headers: { 'if-match': OTHER_ETAG } })).status, 204, mode);
            assert.equal(await stored('d'), null, mode);
        }
    });
});

// A signed PUT whose head and first half of the body are sent, the rest when `finish` is called;
// it returns once the simulator has the request's head.
async function openPut(key, body, headers = {}) {
    const origin = new URL(service.origin);
    const path = `/api/files/s3/docs/${key}`;
    const signed = { host: origin.host, path, method: 'PUT', service: 's3', region: 'us-east-1', headers: { ...headers }, body };
    aws4().sign(signed, { accessKeyId: credential.accessKeyId, secretAccessKey: credential.secret });
    const arrivedBefore = await arrivals('PUT', path);
    const req = (origin.protocol === 'https:' ? https : http).request({ hostname: origin.hostname, port: origin.port, path, method: 'PUT', headers: signed.headers, agent: false });
    const reply = new Promise((resolve, reject) => {
        req.on('error', reject);
        req.on('response', (res) => {
            const chunks = [];
            res.on('data', (chunk) => chunks.push(chunk));
            res.on('end', () => {
                const text = Buffer.concat(chunks).toString('utf8');
                resolve({ status: res.statusCode, text });
            });
        });
    });
    const half = body.length >> 1;
    req.write(body.subarray(0, half));
    while ((await arrivals('PUT', path)) === arrivedBefore) await new Promise((resolve) => setTimeout(resolve, 10));
    return {
        finish: () => {
            req.end(body.subarray(half));
            return reply;
        },
    };
}
// How many requests of that method and path the simulator has seen arrive.
const arrivals = async (method, path) => (await control(service, 'GET', 'log')).json.filter((e) => e.method === method && e.path === path).length;

describe('racing writes', () => {
    const first = Buffer.alloc(256 * 1024, 'a');
    const second = Buffer.alloc(1000, 'b');

    test('two If-None-Match: * PUTs: the one that commits second, though it arrived first, gets 409', async () => {
        const slow = await openPut('race.bin', first, { 'if-none-match': '*' });
        const fast = await s3('PUT', '/docs/race.bin', { body: second, headers: { 'if-none-match': '*' } });
        assert.equal(fast.status, 200, fast.text);
        const late = await slow.finish();
        assert.deepEqual([late.status, codeOf(late)], [409, 'ConditionalRequestConflict'], late.text);
        assert.equal(await stored('race.bin'), second.toString());
    });

    test('an If-Match PUT overtaken by a DELETE of its key gets 409', async () => {
        const etag = etagOf(await s3('PUT', '/docs/race.bin', { body: 'old' }));
        const slow = await openPut('race.bin', first, { 'if-match': `"${etag}"` });
        assert.equal((await s3('DELETE', '/docs/race.bin')).status, 204);
        const late = await slow.finish();
        assert.deepEqual([late.status, codeOf(late)], [409, 'ConditionalRequestConflict'], late.text);
        assert.equal(await stored('race.bin'), null);
    });

    test('an unconditional PUT overtaken by another write still succeeds, and so does any under ignore', async () => {
        const plain = await openPut('race.bin', first);
        assert.equal((await s3('PUT', '/docs/race.bin', { body: second, headers: { 'if-none-match': '*' } })).status, 200);
        assert.equal((await plain.finish()).status, 200);
        assert.equal(await stored('race.bin'), first.toString());

        await setMode('ignore');
        const ignored = await openPut('other.bin', first, { 'if-none-match': '*' });
        assert.equal((await s3('PUT', '/docs/other.bin', { body: second })).status, 200);
        assert.equal((await ignored.finish()).status, 200);
        assert.equal(await stored('other.bin'), first.toString());
    });

    test('a conditional completion overtaken while it waits gets 409 and can be completed again', async () => {
        for (const kind of ['multipart', 'native']) {
            const key = `${kind}.bin`;
            // The completion is held 400 ms after it arrived; a plain PUT commits meanwhile.
            await control(service, 'POST', 'faults', { count: 1, method: 'POST', path: `/api/files/s3/docs/${key}`, query: 'uploadId=', delayMs: 400 });
            const before = await arrivals('POST', `/api/files/s3/docs/${key}`);
            const completing = kinds[kind](key, Buffer.from('from the upload'), { 'if-none-match': '*' });
            while ((await arrivals('POST', `/api/files/s3/docs/${key}`)) < before + 2) await new Promise((resolve) => setTimeout(resolve, 10));
            const overtaking = await s3('PUT', `/docs/${key}`, { body: 'overtaking' });
            assert.equal(overtaking.status, 200);
            const { reply, again } = await completing;
            assert.deepEqual([reply.status, codeOf(reply)], [409, 'ConditionalRequestConflict'], `${kind}: ${reply.text}`);
            assert.equal(await stored(key), 'overtaking');
            const retried = await again({ 'if-match': `"${etagOf(overtaking)}"` });
            assert.equal(retried.status, 200, `${kind}: ${retried.text}`);
            assert.equal(await stored(key), 'from the upload');
        }
    });
});

describe('completions', () => {
    test('a completion refused by its condition stays, and completes with the right one', async () => {
        for (const kind of ['multipart', 'native']) {
            const key = `${kind}.bin`;
            const etag = etagOf(await s3('PUT', `/docs/${key}`, { body: 'old bytes' }));
            const { reply, again, uploadId } = await kinds[kind](key, Buffer.from('new bytes'), { 'if-match': OTHER_ETAG });
            assert.deepEqual([reply.status, codeOf(reply)], [412, 'PreconditionFailed'], kind);
            const refusedAgain = await again({ 'if-none-match': '*' });
            assert.deepEqual([refusedAgain.status, codeOf(refusedAgain)], [412, 'PreconditionFailed'], kind);
            if (kind === 'native') assert.deepEqual((await control(service, 'GET', 'native')).json.map((u) => u.uploadId), [uploadId]);
            assert.equal(await stored(key), 'old bytes');
            const done = await again({ 'if-match': `"${etag}"` });
            assert.equal(done.status, 200, `${kind}: ${done.text}`);
            assert.match(done.text, /<ETag>"[0-9a-f]{32}-1"<\/ETag>/);
            assert.equal(await stored(key), 'new bytes');
            // The upload is spent now.
            assert.equal((await again({})).status, 404, kind);
            assert.deepEqual((await control(service, 'GET', 'native')).json, []);
        }
    });
});

describe('CopyObject', () => {
    const source = { 'content-type': 'text/plain', 'x-amz-meta-mtime': '1700000000', 'x-amz-meta-owner': 'ana' };
    const copy = (to, headers) => s3('PUT', `/docs/${to}`, { headers: { 'x-amz-copy-source': '/docs/src.txt', ...headers } });

    test("honour: x-amz-copy-source-if-match is judged against the source's ETag; the metadata directive as before", async () => {
        const etag = etagOf(await s3('PUT', '/docs/src.txt', { body: 'source bytes', headers: source }));
        const matching = await copy('kept.txt', { 'x-amz-copy-source-if-match': `"${etag}"` });
        assert.equal(matching.status, 200, matching.text);
        assert.match(matching.text, new RegExp(`<ETag>"${etag}"</ETag>`));
        const kept = await s3('HEAD', '/docs/kept.txt');
        assert.deepEqual([kept.headers.get('x-amz-meta-mtime'), kept.headers.get('x-amz-meta-owner'), kept.headers.get('content-type')], ['1700000000', 'ana', 'text/plain']);

        const bare = await copy('replaced.txt', { 'x-amz-copy-source-if-match': etag, 'x-amz-metadata-directive': 'REPLACE', 'x-amz-meta-mtime': '1800000000', 'content-type': 'text/csv' });
        assert.equal(bare.status, 200, bare.text);
        const replaced = await s3('HEAD', '/docs/replaced.txt');
        assert.deepEqual([replaced.headers.get('x-amz-meta-mtime'), replaced.headers.get('x-amz-meta-owner'), replaced.headers.get('content-type')], ['1800000000', null, 'text/csv']);

        const other = await copy('never.txt', { 'x-amz-copy-source-if-match': OTHER_ETAG });
        assert.deepEqual([other.status, codeOf(other)], [412, 'PreconditionFailed']);
        assert.equal(await stored('never.txt'), null);
        assert.equal((await copy('any.txt', { 'x-amz-copy-source-if-match': '*' })).status, 200);
    });

    test('ignore: the condition is not looked at; refuse: 501 for any conditional copy', async () => {
        await s3('PUT', '/docs/src.txt', { body: 'source bytes', headers: source });
        await setMode('ignore');
        assert.equal((await copy('ignored.txt', { 'x-amz-copy-source-if-match': OTHER_ETAG })).status, 200);
        assert.equal(await stored('ignored.txt'), 'source bytes');
        await setMode('refuse');
        for (const headers of [{ 'x-amz-copy-source-if-match': '*' }, { 'if-none-match': '*' }]) {
            const refused = await copy('refused.txt', headers);
            assert.deepEqual([refused.status, codeOf(refused)], [501, 'NotImplemented'], JSON.stringify(headers));
        }
        assert.equal(await stored('refused.txt'), null);
        assert.equal((await copy('plain.txt')).status, 200);
    });
});

describe('dropReply', () => {
    test('the PUT is stored and its answer lost: the client sees the connection end', async () => {
        await control(service, 'POST', 'faults', { count: 1, method: 'PUT', pathPrefix: '/api/files/s3/docs/', dropReply: true });
        const meta = { 'x-amz-meta-mtime': '1700000000', 'x-amz-meta-owner': 'ana' };
        await assert.rejects(s3('PUT', '/docs/lost.txt', { body: 'stored anyway', headers: { 'content-type': 'text/plain', ...meta } }));
        assert.equal(await arrivals('PUT', '/api/files/s3/docs/lost.txt'), 1);

        const listed = (await control(service, 'GET', 'objects')).json.docs['lost.txt'];
        assert.deepEqual(listed.meta, meta);
        assert.equal(listed.size, 'stored anyway'.length);
        for (const method of ['HEAD', 'GET']) {
            const got = await s3(method, '/docs/lost.txt');
            assert.equal(got.status, 200);
            assert.equal(got.headers.get('etag'), `"${listed.etag}"`);
            assert.ok(!Number.isNaN(Date.parse(got.headers.get('last-modified'))), method);
            assert.deepEqual([got.headers.get('x-amz-meta-mtime'), got.headers.get('x-amz-meta-owner')], ['1700000000', 'ana'], method);
            assert.equal(got.text, method === 'GET' ? 'stored anyway' : '');
        }
        // The fault was spent on the one request.
        assert.equal((await s3('PUT', '/docs/next.txt', { body: 'x' })).status, 200);
    });

    test('a completion whose answer is lost has completed', async () => {
        await control(service, 'POST', 'faults', { count: 1, method: 'POST', query: 'uploadId=', dropReply: true });
        await assert.rejects(kinds.multipart('done.bin', Buffer.from('completed'), {}));
        assert.equal(await stored('done.bin'), 'completed');
    });
});
