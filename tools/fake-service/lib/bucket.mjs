// The S3-style bucket below /api/files/s3 (path style), one namespace per
// account, and the service's native upload for large objects.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { HttpError } from './http.mjs';
import { awsEncode, presignPut, verifyRequest } from './sigv4.mjs';

const PREFIX = '/api/files/s3';
const PARTS_PATH = '/api/files/native-parts';
const PART_URL_LIFETIME_S = 3600;
export const DEFAULT_BUCKET = 'arquivos';

const xmlEscape = (s) => String(s).replace(/[<>&'"]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', "'": '&apos;', '"': '&quot;' })[c]);
const md5 = (buffer) => crypto.createHash('md5').update(buffer).digest('hex');
// An object put together from parts is tagged as S3 tags it (the digest of the parts'
// digests and their count), so completing a large upload costs no pass over its bytes.
const partsEtag = (etags) => `${md5(Buffer.from(etags.join(''), 'hex'))}-${etags.length}`;
const xmlText = (s) => s.replace(/&(#(\d+)|#x([0-9a-fA-F]+)|quot|apos|lt|gt|amp);/g, (_, name, dec, hex) => {
    if (dec) return String.fromCodePoint(Number(dec));
    if (hex) return String.fromCodePoint(parseInt(hex, 16));
    return { quot: '"', apos: "'", lt: '<', gt: '>', amp: '&' }[name];
});

// The parts a CompleteMultipartUpload body names, in its order: each <Part> holds a
// <PartNumber> and an <ETag> in either order (SDKs write ETag first, with its quotes as
// character references), beside optional checksum members.
export function listedParts(xml) {
    const parts = [];
    for (const [, inner] of xml.matchAll(/<Part>([\s\S]*?)<\/Part>/g)) {
        const number = /<PartNumber>\s*(\d+)\s*<\/PartNumber>/.exec(inner);
        const etag = /<ETag>([^<]*)<\/ETag>/.exec(inner);
        if (!number || !etag) return null;
        parts.push({ number: Number(number[1]), etag: xmlText(etag[1]).trim().replace(/^"|"$/g, '') });
    }
    return parts;
}

function sendXml(res, status, xml, headers = {}) {
    const body = Buffer.from(`<?xml version="1.0" encoding="UTF-8"?>\n${xml}`, 'utf8');
    res.writeHead(status, { 'Content-Type': 'application/xml', 'Content-Length': body.length, ...headers });
    res.end(body);
}

// ---- conditional writes
// The headers that make a write conditional: If-Match and If-None-Match on the object written,
// x-amz-copy-source-if-match on the object a copy reads.
const CONDITION_HEADERS = ['if-match', 'if-none-match', 'x-amz-copy-source-if-match'];
const notImplemented = () => new HttpError(501, 'NotImplemented', 'A header you provided implies functionality that is not implemented');
const preconditionFailed = () => new HttpError(412, 'PreconditionFailed', 'At least one of the pre-conditions you specified did not hold');
const noSuchKey = () => new HttpError(404, 'NoSuchKey', 'The specified key does not exist.');
// An If-Match list (one entity tag or several, quoted or not, or "*") against an object's ETag.
function etagMatches(header, etag) {
    return header.split(',').some((one) => {
        const tag = one.trim().replace(/^W\//, '').replace(/^"|"$/g, '');
        return tag === '*' || tag === etag;
    });
}

export function sendS3Error(res, error, resource) {
    const xml = `<Error><Code>${xmlEscape(error.code)}</Code><Message>${xmlEscape(error.description)}</Message><Resource>${xmlEscape(resource)}</Resource></Error>`;
    if (res.req.method === 'HEAD') {
        res.writeHead(error.status, { 'Content-Length': 0 });
        return res.end();
    }
    sendXml(res, error.status, xml);
}

// Object bodies are real bytes, or for large test objects a size whose bytes
// are generated (byte i is i mod 251) so that a 1 GiB object costs nothing.
// An object put together from parts keeps its parts' buffers as they came: a
// real service does not copy an object's bytes to complete its upload, and a
// copy of hundreds of MiB here would be the simulator's time, not the client's.
class ObjectBody {
    constructor(data, syntheticSize) {
        this.pieces = data === null || data === undefined ? null : Array.isArray(data) ? data : [data];
        this.syntheticSize = syntheticSize;
        if (this.pieces) {
            this.starts = [];
            let at = 0;
            for (const piece of this.pieces) {
                this.starts.push(at);
                at += piece.length;
            }
            this.length = at;
        }
    }
    // The whole body as one buffer (a copy only for a body of several pieces).
    get data() {
        if (!this.pieces) return null;
        if (this.pieces.length !== 1) this.pieces = [Buffer.concat(this.pieces, this.length)];
        this.starts = [0];
        return this.pieces[0];
    }
    get size() {
        return this.pieces ? this.length : this.syntheticSize;
    }
    slice(start, end) {
        if (this.pieces) return this.sliceOfPieces(start, end);
        const out = Buffer.allocUnsafe(end - start);
        for (let at = 0; at < out.length; ) at += SYNTHETIC_PATTERN.copy(out, at, (start + at) % 251);
        return out;
    }
    sliceOfPieces(start, end) {
        end = Math.max(start, Math.min(end, this.length));
        // The last piece that starts at or before `start`.
        let low = 0;
        let high = this.pieces.length - 1;
        while (low < high) {
            const mid = (low + high + 1) >> 1;
            if (this.starts[mid] <= start) low = mid;
            else high = mid - 1;
        }
        const first = this.pieces[low];
        const offset = start - this.starts[low];
        if (offset + (end - start) <= first.length) return first.subarray(offset, offset + (end - start));
        const out = Buffer.allocUnsafe(end - start);
        let at = 0;
        for (let i = low; at < out.length; i++) {
            const from = i === low ? offset : 0;
            at += this.pieces[i].copy(out, at, from, Math.min(this.pieces[i].length, from + out.length - at));
        }
        return out;
    }
}

// The real digest of a synthetic body (clients check it against what they read), once per size.
const syntheticDigests = new Map();
function syntheticMd5(body) {
    if (!syntheticDigests.has(body.size)) {
        const hash = crypto.createHash('md5');
        for (let at = 0; at < body.size; at += 64 * 1024 * 1024) hash.update(body.slice(at, Math.min(body.size, at + 64 * 1024 * 1024)));
        syntheticDigests.set(body.size, hash.digest('hex'));
    }
    return syntheticDigests.get(body.size);
}

// 251 × 4096 bytes of the synthetic pattern: any slice is copied from it in large pieces.
const SYNTHETIC_PATTERN = Buffer.from(Array.from({ length: 251 * 4096 }, (_, i) => i % 251));

export class Bucket {
    // `inMemory`: bodies and indexes are kept in memory only (for benchmarks, where the disk
    // writes of a test double would be what is measured).
    constructor(store, dataDir, origin, { inMemory = false } = {}) {
        this.store = store;
        this.inMemory = inMemory;
        this.sortedKeys = new WeakMap(); // objects map → its keys in byte order, until it changes
        this.unsaved = new Set(); // accounts whose index is written at the next turn
        this.origin = origin;
        this.dir = path.join(dataDir, 'bucket');
        fs.mkdirSync(this.dir, { recursive: true });
        this.accounts = new Map(); // userId → Map(bucket → Map(key → object))
        this.multipart = new Map(); // rclone's own S3 multipart uploads
        this.native = new Map(); // native uploads by uploadId
        // Every change of a key (an object stored there or deleted) takes the next stamp; each
        // request notes the stamp current at its arrival (noteArrival), so a conditional write can
        // tell that another request changed its key while it was arriving or waiting.
        this.writeStamp = 0;
        this.changedAt = new Map(); // JSON [userId, bucket, key] → stamp of its last change
        this.partKey = { id: 'native-parts', secret: crypto.randomBytes(32).toString('hex') };
        this.load();
    }

    // ---- persistence: one JSON index per account, bodies as files
    indexFile(userId) {
        return path.join(this.dir, `${userId}.json`);
    }
    load() {
        for (const name of fs.readdirSync(this.dir)) {
            if (!name.endsWith('.json')) continue;
            const userId = name.slice(0, -5);
            const index = JSON.parse(fs.readFileSync(path.join(this.dir, name), 'utf8'));
            const buckets = new Map();
            for (const [bucket, objects] of Object.entries(index)) {
                const map = new Map();
                for (const [key, meta] of Object.entries(objects)) {
                    const body = meta.syntheticSize !== undefined ? new ObjectBody(null, meta.syntheticSize) : new ObjectBody(fs.readFileSync(path.join(this.dir, meta.file)));
                    map.set(key, { ...meta, body });
                }
                buckets.set(bucket, map);
            }
            this.accounts.set(userId, buckets);
        }
    }
    // The index is written once per turn of the event loop however many objects changed in it,
    // and at the latest when the process ends.
    persist(userId) {
        if (this.inMemory) return;
        if (this.unsaved.size === 0) setImmediate(() => this.flush());
        this.unsaved.add(userId);
    }
    flush() {
        for (const userId of this.unsaved) this.writeIndex(userId);
        this.unsaved.clear();
    }
    writeIndex(userId) {
        const index = {};
        for (const [bucket, objects] of this.accounts.get(userId) ?? []) {
            index[bucket] = {};
            for (const [key, object] of objects) {
                const { body, ...meta } = object;
                index[bucket][key] = meta;
            }
        }
        const file = this.indexFile(userId);
        fs.writeFileSync(`${file}.tmp`, JSON.stringify(index));
        fs.renameSync(`${file}.tmp`, file);
    }
    // Every account starts with one bucket: rclone is told not to create buckets, so the
    // drive's top level is whatever the service provides.
    buckets(userId) {
        if (!this.accounts.has(userId)) this.accounts.set(userId, new Map([[DEFAULT_BUCKET, new Map()]]));
        return this.accounts.get(userId);
    }
    objects(userId, bucket) {
        const objects = this.buckets(userId).get(bucket);
        if (!objects) throw new HttpError(404, 'NoSuchBucket', 'The specified bucket does not exist');
        return objects;
    }
    storeObject(userId, bucket, key, body, contentType, meta, etag) {
        const objects = this.objects(userId, bucket);
        const object = {
            size: body.size,
            etag: etag ?? (body.pieces ? md5(body.data) : syntheticMd5(body)),
            lastModified: new Date().toUTCString(),
            contentType: contentType ?? 'binary/octet-stream',
            meta,
            body,
        };
        if (body.pieces) {
            object.file = crypto.randomUUID();
            if (!this.inMemory) fs.writeFileSync(path.join(this.dir, object.file), body.data);
        } else object.syntheticSize = body.size;
        const replaced = objects.get(key);
        if (replaced?.file && !this.inMemory) fs.rmSync(path.join(this.dir, replaced.file), { force: true });
        objects.set(key, object);
        this.keyChanged(userId, bucket, key);
        this.sortedKeys.delete(objects);
        this.persist(userId);
        return object;
    }

    // ---- conditional writes (modes.conditionalWrites: 'honour', 'ignore' or 'refuse')
    // Called when a request's head has arrived, before its body is read.
    noteArrival(req) {
        req.writeStampAtArrival = this.writeStamp;
    }
    keyChanged(userId, bucket, key) {
        this.writeStamp += 1;
        this.changedAt.set(JSON.stringify([userId, bucket, key]), this.writeStamp);
    }
    // Under 'refuse', as a service without the feature that says so: any object write that
    // carries a condition is answered 501 before anything is done.
    refuseConditions(req) {
        if (this.store.modes.conditionalWrites !== 'refuse') return;
        if (req.method !== 'PUT' && req.method !== 'POST') return;
        if (CONDITION_HEADERS.some((name) => req.headers[name] !== undefined)) throw notImplemented();
    }
    // Under 'honour', with AWS S3's answers: the write's If-Match / If-None-Match judged against the
    // object stored at the key now, just before the write is committed (nothing is awaited between
    // this and storeObject). A conditional write whose key another request changed since this one
    // arrived loses the race: 409 ConditionalRequestConflict. An unconditional write is never judged.
    checkConditions(req, userId, bucket, key) {
        if (this.store.modes.conditionalWrites !== 'honour') return;
        const ifMatch = req.headers['if-match'];
        const ifNoneMatch = req.headers['if-none-match'];
        if (ifMatch === undefined && ifNoneMatch === undefined) return;
        // S3 takes only "*" in If-None-Match on a write.
        if (ifNoneMatch !== undefined && ifNoneMatch.trim() !== '*') throw notImplemented();
        const changed = this.changedAt.get(JSON.stringify([userId, bucket, key])) ?? 0;
        if (req.writeStampAtArrival !== undefined && changed > req.writeStampAtArrival)
            throw new HttpError(409, 'ConditionalRequestConflict', 'A conflicting conditional operation is currently in progress against this resource. Please try again.');
        const current = this.objects(userId, bucket).get(key);
        if (ifMatch !== undefined) {
            if (!current) throw noSuchKey();
            if (!etagMatches(ifMatch, current.etag)) throw preconditionFailed();
        }
        if (ifNoneMatch !== undefined && current) throw preconditionFailed();
    }

    // ---- entry
    async handle(req, res, url) {
        if (url.pathname.startsWith(`${PARTS_PATH}/`)) return this.guard(res, url, () => this.nativePart(req, res, url));
        if (url.pathname !== PREFIX && !url.pathname.startsWith(`${PREFIX}/`)) return false;
        return this.guard(res, url, () => this.s3(req, res, url));
    }

    async guard(res, url, work) {
        try {
            await work();
        } catch (e) {
            if (!(e instanceof HttpError)) throw e;
            sendS3Error(res, e, url.pathname);
        }
        return true;
    }

    userOfKey(accessKeyId) {
        return this.store.state.keys[accessKeyId]?.userId;
    }

    async s3(req, res, url) {
        const accessKeyId = verifyRequest(req, req.bodyBuffer, (id) => this.store.state.keys[id]?.secret, this.store.now());
        const userId = this.userOfKey(accessKeyId);
        // The path as sent; S3 keys are the percent-decoded remainder.
        const rawPath = req.url.split('?')[0].slice(PREFIX.length);
        const segments = rawPath.replace(/^\//, '');
        const slash = segments.indexOf('/');
        const bucket = decodeURIComponent(slash < 0 ? segments : segments.slice(0, slash));
        const key = slash < 0 ? '' : decodeURIComponent(segments.slice(slash + 1));
        const q = url.searchParams;

        if (bucket === '') {
            if (req.method !== 'GET') throw new HttpError(405, 'MethodNotAllowed', 'method');
            return this.listBuckets(res, userId);
        }
        if (key === '') return this.bucketRequest(req, res, userId, bucket, q);
        this.refuseConditions(req);
        if (req.method === 'POST' && q.has('uploads')) {
            if (req.headers['x-tarvo-upload-size'] !== undefined) return this.nativeInitiate(req, res, userId, bucket, key);
            return this.multipartInitiate(req, res, userId, bucket, key);
        }
        if (q.has('uploadId')) {
            const id = q.get('uploadId');
            if (this.native.has(id)) return this.nativeFinish(req, res, userId, bucket, key, id);
            return this.multipartStep(req, res, userId, bucket, key, id, q);
        }
        switch (req.method) {
            case 'PUT':
                return req.headers['x-amz-copy-source'] !== undefined ? this.copyObject(req, res, userId, bucket, key) : this.putObject(req, res, userId, bucket, key);
            case 'GET':
            case 'HEAD':
                return this.getObject(req, res, userId, bucket, key);
            case 'DELETE': {
                const objects = this.objects(userId, bucket);
                // Unconditional in every mode, as in S3's general-purpose buckets: If-Match is ignored.
                const gone = objects.get(key);
                if (gone?.file && !this.inMemory) fs.rmSync(path.join(this.dir, gone.file), { force: true });
                if (gone) this.keyChanged(userId, bucket, key);
                objects.delete(key);
                this.sortedKeys.delete(objects);
                this.persist(userId);
                res.writeHead(204);
                return res.end();
            }
            default:
                throw new HttpError(405, 'MethodNotAllowed', 'method');
        }
    }

    keysInOrder(objects) {
        let keys = this.sortedKeys.get(objects);
        if (!keys) {
            keys = [...objects.keys()].map((key) => ({ key, bytes: Buffer.from(key) })).sort((a, b) => Buffer.compare(a.bytes, b.bytes));
            this.sortedKeys.set(objects, keys);
        }
        return keys;
    }

    listBuckets(res, userId) {
        const items = [...this.buckets(userId).keys()].sort().map((name) => `<Bucket><Name>${xmlEscape(name)}</Name><CreationDate>2026-01-01T00:00:00.000Z</CreationDate></Bucket>`);
        sendXml(res, 200, `<ListAllMyBucketsResult><Owner><ID>${userId}</ID></Owner><Buckets>${items.join('')}</Buckets></ListAllMyBucketsResult>`);
    }

    bucketRequest(req, res, userId, bucket, q) {
        const buckets = this.buckets(userId);
        switch (req.method) {
            case 'PUT':
                if (!/^[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]$/.test(bucket)) throw new HttpError(400, 'InvalidBucketName', 'bucket name');
                if (!buckets.has(bucket)) buckets.set(bucket, new Map());
                this.persist(userId);
                res.writeHead(200, { 'Content-Length': 0 });
                return res.end();
            case 'DELETE':
                if (this.objects(userId, bucket).size > 0) throw new HttpError(409, 'BucketNotEmpty', 'The bucket you tried to delete is not empty');
                buckets.delete(bucket);
                this.persist(userId);
                res.writeHead(204);
                return res.end();
            case 'HEAD':
                this.objects(userId, bucket);
                res.writeHead(200, { 'Content-Length': 0 });
                return res.end();
            case 'GET':
                return this.listObjects(res, this.objects(userId, bucket), bucket, q);
            default:
                throw new HttpError(405, 'MethodNotAllowed', 'method');
        }
    }

    listObjects(res, objects, bucket, q) {
        if (q.get('list-type') !== '2') throw new HttpError(400, 'InvalidArgument', 'only ListObjectsV2 is served');
        const prefix = q.get('prefix') ?? '';
        const delimiter = q.get('delimiter') ?? '';
        const maxKeys = Math.min(Number(q.get('max-keys') ?? 1000), 1000);
        const urlEncoded = q.get('encoding-type') === 'url';
        const token = q.get('continuation-token');
        const after = token ? Buffer.from(token, 'base64url').toString('utf8') : (q.get('start-after') ?? '');
        const enc = (s) => xmlEscape(urlEncoded ? awsEncode(s).replace(/%2F/g, '/') : s);

        const afterBytes = Buffer.from(after);
        const prefixBytes = Buffer.from(prefix);
        const contents = [];
        const prefixes = [];
        let last = null;
        let truncated = false;
        // Keys with the prefix are one run in byte order, and a key at or before the
        // continuation point has its entry there too (an entry is a prefix of its key).
        const ordered = this.keysInOrder(objects);
        let low = 0;
        let high = ordered.length;
        while (low < high) {
            const mid = (low + high) >> 1;
            const b = ordered[mid].bytes;
            if (Buffer.compare(b, afterBytes) <= 0 || Buffer.compare(b, prefixBytes) < 0) low = mid + 1;
            else high = mid;
        }
        for (let i = low; i < ordered.length; i++) {
            const { key } = ordered[i];
            if (!key.startsWith(prefix)) break;
            let entry = key;
            if (delimiter) {
                const cut = key.indexOf(delimiter, prefix.length);
                if (cut >= 0) entry = key.slice(0, cut + delimiter.length);
            }
            if (entry !== key && Buffer.compare(Buffer.from(entry), afterBytes) <= 0) continue;
            if (entry === last) continue;
            if (contents.length + prefixes.length >= maxKeys) {
                truncated = true;
                break;
            }
            last = entry;
            if (entry !== key) prefixes.push(entry);
            else contents.push(key);
        }
        const items = contents.map((key) => {
            const o = objects.get(key);
            return `<Contents><Key>${enc(key)}</Key><LastModified>${new Date(o.lastModified).toISOString()}</LastModified><ETag>"${o.etag}"</ETag><Size>${o.size}</Size><StorageClass>STANDARD</StorageClass></Contents>`;
        });
        const common = prefixes.map((p) => `<CommonPrefixes><Prefix>${enc(p)}</Prefix></CommonPrefixes>`);
        const next = truncated ? `<NextContinuationToken>${Buffer.from(last).toString('base64url')}</NextContinuationToken>` : '';
        sendXml(
            res,
            200,
            `<ListBucketResult><Name>${xmlEscape(bucket)}</Name><Prefix>${enc(prefix)}</Prefix><KeyCount>${contents.length + prefixes.length}</KeyCount><MaxKeys>${maxKeys}</MaxKeys>` +
                (delimiter ? `<Delimiter>${enc(delimiter)}</Delimiter>` : '') +
                (urlEncoded ? '<EncodingType>url</EncodingType>' : '') +
                `<IsTruncated>${truncated}</IsTruncated>${next}${items.join('')}${common.join('')}</ListBucketResult>`,
        );
    }

    static userMeta(req) {
        const meta = {};
        for (let i = 0; i + 1 < req.rawHeaders.length; i += 2) {
            const name = req.rawHeaders[i].toLowerCase();
            if (name.startsWith('x-amz-meta-')) meta[name] = req.rawHeaders[i + 1];
        }
        return meta;
    }

    putObject(req, res, userId, bucket, key) {
        const declared = req.headers['content-length'];
        if (declared === undefined && req.headers['transfer-encoding'] === undefined) throw new HttpError(411, 'MissingContentLength', 'length required');
        this.checkConditions(req, userId, bucket, key);
        const object = this.storeObject(userId, bucket, key, new ObjectBody(req.bodyBuffer), req.headers['content-type'], Bucket.userMeta(req));
        res.writeHead(200, { ETag: `"${object.etag}"`, 'Content-Length': 0 });
        res.end();
    }

    copyObject(req, res, userId, bucket, key) {
        const source = decodeURIComponent(req.headers['x-amz-copy-source'].split('?')[0]).replace(/^\//, '');
        const slash = source.indexOf('/');
        const from = this.objects(userId, source.slice(0, slash)).get(source.slice(slash + 1));
        if (!from) throw noSuchKey();
        // Under 'honour' only ('refuse' has answered 501 already). The destination's own
        // If-Match / If-None-Match are not judged on a copy.
        const sourceIfMatch = req.headers['x-amz-copy-source-if-match'];
        if (this.store.modes.conditionalWrites === 'honour' && sourceIfMatch !== undefined && !etagMatches(sourceIfMatch, from.etag)) throw preconditionFailed();
        const replace = (req.headers['x-amz-metadata-directive'] ?? 'COPY').toUpperCase() === 'REPLACE';
        const object = this.storeObject(
            userId,
            bucket,
            key,
            from.body.pieces ? new ObjectBody(Buffer.from(from.body.data)) : new ObjectBody(null, from.size),
            replace ? req.headers['content-type'] : from.contentType,
            replace ? Bucket.userMeta(req) : from.meta,
        );
        sendXml(res, 200, `<CopyObjectResult><LastModified>${new Date(object.lastModified).toISOString()}</LastModified><ETag>"${object.etag}"</ETag></CopyObjectResult>`);
    }

    getObject(req, res, userId, bucket, key) {
        const object = this.objects(userId, bucket).get(key);
        if (!object) throw new HttpError(404, 'NoSuchKey', 'The specified key does not exist.');
        const headers = {
            'Content-Type': object.contentType,
            ETag: `"${object.etag}"`,
            'Last-Modified': object.lastModified,
            'Accept-Ranges': 'bytes',
            ...object.meta,
        };
        let start = 0;
        let end = object.size;
        let status = 200;
        const range = req.headers['range'];
        if (range !== undefined) {
            const m = /^bytes=(\d*)-(\d*)$/.exec(range.trim());
            if (m && (m[1] !== '' || m[2] !== '')) {
                if (m[1] === '') start = Math.max(0, object.size - Number(m[2]));
                else {
                    start = Number(m[1]);
                    if (m[2] !== '') end = Math.min(object.size, Number(m[2]) + 1);
                }
                if (start >= object.size || start >= end) {
                    res.writeHead(416, { 'Content-Range': `bytes */${object.size}`, 'Content-Length': 0 });
                    return res.end();
                }
                status = 206;
                headers['Content-Range'] = `bytes ${start}-${end - 1}/${object.size}`;
            }
        }
        headers['Content-Length'] = end - start;
        res.writeHead(status, headers);
        if (req.method === 'HEAD') return res.end();
        // Written in pieces, so a large synthetic object never sits in memory whole.
        const piece = 1 << 20;
        let at = start;
        const pump = () => {
            while (at < end) {
                const next = Math.min(end, at + piece);
                const ok = res.write(object.body.slice(at, next));
                at = next;
                if (!ok) return res.once('drain', pump);
            }
            res.end();
        };
        res.on('error', () => {});
        pump();
    }

    // ---- rclone's own multipart upload (S3 XML)
    multipartInitiate(req, res, userId, bucket, key) {
        this.objects(userId, bucket);
        const id = crypto.randomBytes(16).toString('hex');
        this.multipart.set(id, { userId, bucket, key, parts: new Map(), contentType: req.headers['content-type'], meta: Bucket.userMeta(req) });
        sendXml(res, 200, `<InitiateMultipartUploadResult><Bucket>${xmlEscape(bucket)}</Bucket><Key>${xmlEscape(key)}</Key><UploadId>${id}</UploadId></InitiateMultipartUploadResult>`);
    }

    multipartStep(req, res, userId, bucket, key, id, q) {
        const upload = this.multipart.get(id);
        if (!upload || upload.userId !== userId || upload.bucket !== bucket || upload.key !== key) throw new HttpError(404, 'NoSuchUpload', 'The specified upload does not exist.');
        if (req.method === 'PUT') {
            const n = Number(q.get('partNumber'));
            if (!Number.isInteger(n) || n < 1 || n > 10000) throw new HttpError(400, 'InvalidArgument', 'partNumber');
            const etag = md5(req.bodyBuffer);
            upload.parts.set(n, { data: req.bodyBuffer, etag });
            res.writeHead(200, { ETag: `"${etag}"`, 'Content-Length': 0 });
            return res.end();
        }
        if (req.method === 'DELETE') {
            this.multipart.delete(id);
            res.writeHead(204);
            return res.end();
        }
        if (req.method === 'POST') {
            const listed = listedParts(req.bodyBuffer.toString('utf8'));
            if (listed === null || listed.length === 0) throw new HttpError(400, 'MalformedXML', 'no parts');
            const buffers = [];
            const etags = [];
            let previous = 0;
            for (const { number, etag } of listed) {
                const part = upload.parts.get(number);
                if (!part || part.etag !== etag || number <= previous) throw new HttpError(400, 'InvalidPart', `part ${number}`);
                previous = number;
                buffers.push(part.data);
                etags.push(part.etag);
            }
            // A completion that fails its condition (412, 404 or 409) leaves the upload in place to be
            // completed again. AWS asks for a new upload after a 409 on completion; the simulator
            // keeps even that one retryable.
            this.checkConditions(req, userId, bucket, key);
            this.multipart.delete(id);
            const object = this.storeObject(userId, bucket, key, new ObjectBody(buffers), upload.contentType, upload.meta, partsEtag(etags));
            return sendXml(res, 200, `<CompleteMultipartUploadResult><Bucket>${xmlEscape(bucket)}</Bucket><Key>${xmlEscape(key)}</Key><ETag>"${object.etag}"</ETag></CompleteMultipartUploadResult>`);
        }
        throw new HttpError(405, 'MethodNotAllowed', 'method');
    }

    // ---- the service's native upload
    nativeInitiate(req, res, userId, bucket, key) {
        this.objects(userId, bucket);
        const sizeText = req.headers['x-tarvo-upload-size'];
        if (!/^(0|[1-9][0-9]*)$/.test(sizeText) || !Number.isSafeInteger(Number(sizeText))) throw new HttpError(400, 'InvalidArgument', 'x-tarvo-upload-size');
        if (req.headers['content-type'] === undefined) throw new HttpError(400, 'InvalidArgument', 'content-type is required');
        const size = Number(sizeText);
        const modes = this.store.modes;
        const partSize = modes.nativePartSize;
        const count = Math.ceil(size / partSize) + modes.nativeExtraUrls;
        // Holds "/", "+" and "=" on purpose: the client must percent-encode it.
        const uploadId = `${crypto.randomBytes(9).toString('base64')}/+=`;
        const uploadKey = crypto.randomBytes(16).toString('hex');
        const urls = [];
        for (let n = 1; n <= count; n++) {
            const base = `${this.origin}${PARTS_PATH}/${encodeURIComponent(uploadId)}/${n}`;
            urls.push(presignPut(base, this.partKey.id, this.partKey.secret, PART_URL_LIFETIME_S, this.store.now()));
        }
        this.native.set(uploadId, { userId, bucket, key, size, partSize, count, uploadKey, contentType: req.headers['content-type'], parts: new Map(), meta: Bucket.userMeta(req) });
        const body = Buffer.from(JSON.stringify({ partSize, uploadId, uploadKey, urls }), 'utf8');
        res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': body.length });
        res.end(body);
    }

    nativePart(req, res, url) {
        verifyRequest(req, req.bodyBuffer, (id) => (id === this.partKey.id ? this.partKey.secret : undefined), this.store.now());
        if (req.method !== 'PUT') throw new HttpError(405, 'MethodNotAllowed', 'method');
        const rest = url.pathname.slice(PARTS_PATH.length + 1).split('/');
        const upload = this.native.get(decodeURIComponent(rest[0]));
        const n = Number(rest[1]);
        if (!upload) throw new HttpError(404, 'NoSuchUpload', 'The specified upload does not exist.');
        if (!Number.isInteger(n) || n < 1 || n > upload.count) throw new HttpError(400, 'InvalidArgument', 'part number');
        if (req.bodyBuffer.length === 0 || req.bodyBuffer.length > upload.partSize) throw new HttpError(400, 'InvalidPart', 'part size');
        const etag = md5(req.bodyBuffer);
        upload.parts.set(n, { data: req.bodyBuffer, etag });
        res.writeHead(200, { ETag: `"${etag}"`, 'Content-Length': 0 });
        res.end();
    }

    nativeFinish(req, res, userId, bucket, key, id) {
        const upload = this.native.get(id);
        if (upload.userId !== userId || upload.bucket !== bucket || upload.key !== key) throw new HttpError(404, 'NoSuchUpload', 'The specified upload does not exist.');
        if (req.headers['x-tarvo-upload-key'] !== upload.uploadKey) throw new HttpError(403, 'AccessDenied', 'x-tarvo-upload-key');
        if (req.headers['x-tarvo-upload-size'] !== String(upload.size)) throw new HttpError(400, 'InvalidArgument', 'x-tarvo-upload-size differs');
        if (req.method === 'DELETE') {
            this.native.delete(id);
            res.writeHead(204);
            return res.end();
        }
        if (req.method !== 'POST') throw new HttpError(405, 'MethodNotAllowed', 'method');
        const buffers = [];
        const etags = [];
        for (let n = 1; n <= upload.parts.size; n++) {
            const part = upload.parts.get(n);
            if (!part) throw new HttpError(400, 'InvalidPart', `part ${n} is missing`);
            if (n < upload.parts.size && part.data.length !== upload.partSize) throw new HttpError(400, 'InvalidPart', `part ${n} is short`);
            buffers.push(part.data);
            etags.push(part.etag);
        }
        const body = new ObjectBody(buffers);
        if (body.size !== upload.size) throw new HttpError(400, 'IncompleteBody', `received ${body.size} of ${upload.size} bytes`);
        // As for the S3 completion: a failed condition (even a 409) leaves the upload to be completed again.
        this.checkConditions(req, userId, bucket, key);
        this.native.delete(id);
        const object = this.storeObject(userId, bucket, key, body, upload.contentType, upload.meta, partsEtag(etags));
        sendXml(res, 200, `<CompleteMultipartUploadResult><Bucket>${xmlEscape(bucket)}</Bucket><Key>${xmlEscape(key)}</Key><ETag>"${object.etag}"</ETag></CompleteMultipartUploadResult>`, { ETag: `"${object.etag}"` });
    }

    // ---- test door
    reset() {
        fs.rmSync(this.dir, { recursive: true, force: true });
        fs.mkdirSync(this.dir, { recursive: true });
        this.accounts.clear();
        this.unsaved.clear();
        this.multipart.clear();
        this.native.clear();
        this.changedAt.clear();
    }
    putSynthetic(userId, bucket, key, size) {
        if (!this.buckets(userId).has(bucket)) this.buckets(userId).set(bucket, new Map());
        return this.storeObject(userId, bucket, key, new ObjectBody(null, size), 'application/octet-stream', {});
    }
    // How many objects, and how many bytes, lie below a prefix.
    count(userId, bucket, prefix) {
        const objects = this.objects(userId, bucket);
        const ordered = this.keysInOrder(objects);
        const prefixBytes = Buffer.from(prefix);
        let low = 0;
        let high = ordered.length;
        while (low < high) {
            const mid = (low + high) >> 1;
            if (Buffer.compare(ordered[mid].bytes, prefixBytes) < 0) low = mid + 1;
            else high = mid;
        }
        let count = 0;
        let bytes = 0;
        for (let i = low; i < ordered.length && ordered[i].key.startsWith(prefix); i++) {
            count += 1;
            bytes += objects.get(ordered[i].key).size;
        }
        return { count, bytes };
    }
    listing(userId) {
        const out = {};
        for (const [bucket, objects] of this.buckets(userId)) {
            out[bucket] = {};
            for (const [key, o] of objects) out[bucket][key] = { size: o.size, etag: o.etag, contentType: o.contentType, meta: o.meta };
        }
        return out;
    }
    nativeUploads() {
        return [...this.native.entries()].map(([id, u]) => ({ uploadId: id, bucket: u.bucket, key: u.key, size: u.size, parts: [...u.parts.keys()] }));
    }
    objectBody(userId, bucket, key) {
        const o = this.objects(userId, bucket).get(key);
        if (!o) throw new HttpError(404, 'NoSuchKey', 'no such key');
        return o.body.slice(0, o.size);
    }
}
