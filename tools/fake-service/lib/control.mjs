// The test door: modes, injected faults and the request log. Only on the
// simulator's own loopback port, below /_control/.
import { HttpError, parseJsonObject, readBody, sendEmpty, sendJson } from './http.mjs';
import { DEFAULT_USER, defaultModes } from './store.mjs';

const LOGGED_BODY_LIMIT = 64 * 1024;

export class Control {
    constructor(store) {
        this.store = store;
        this.bucket = null; // set once the origin is known
        this.releases = null;
        this.log = [];
        this.faults = [];
    }

    record(req, url) {
        const entry = {
            time: Date.now(),
            method: req.method,
            path: url.pathname,
            query: url.search,
            target: req.url,
            headers: pairs(req.rawHeaders),
            body: '',
            bodyLength: 0,
        };
        this.log.push(entry);
        return entry;
    }

    // The first fault whose method and path match, counted down once per request.
    takeFault(req, url) {
        for (const fault of this.faults) {
            if (fault.remaining <= 0) continue;
            if (fault.method && fault.method !== req.method) continue;
            if (fault.path && fault.path !== url.pathname) continue;
            if (fault.pathPrefix && !url.pathname.startsWith(fault.pathPrefix)) continue;
            if (fault.query && !url.search.includes(fault.query)) continue;
            fault.remaining -= 1;
            return fault;
        }
        return null;
    }

    async handle(req, res, url) {
        const route = `${req.method} ${url.pathname}`;
        try {
            switch (route) {
                case 'GET /_control/log':
                    return sendJson(res, 200, this.log);
                case 'DELETE /_control/log':
                    this.log = [];
                    return sendEmpty(res, 204);
                case 'GET /_control/state':
                    return sendJson(res, 200, { ...this.store.state, modes: this.store.modes });
                case 'POST /_control/mode': {
                    const body = JSON.parse((await readBody(req)).toString('utf8'));
                    for (const name of Object.keys(body))
                        if (!(name in defaultModes())) throw new HttpError(400, 'invalid_request', `unknown mode ${name}`);
                    if ('conditionalWrites' in body && !['honour', 'ignore', 'refuse'].includes(body.conditionalWrites))
                        throw new HttpError(400, 'invalid_request', 'conditionalWrites is honour, ignore or refuse');
                    Object.assign(this.store.modes, body);
                    return sendJson(res, 200, this.store.modes);
                }
                case 'POST /_control/faults': {
                    const fault = parseJsonObject(await readBody(req), { count: 'number' }, { allowUnknown: true });
                    const known = ['count', 'method', 'path', 'pathPrefix', 'query', 'status', 's3Code', 'delayMs', 'drop', 'dropReply', 'body'];
                    for (const name of Object.keys(fault))
                        if (!known.includes(name)) throw new HttpError(400, 'invalid_request', `unknown fault member ${name}`);
                    this.faults.push({ ...fault, remaining: fault.count });
                    return sendEmpty(res, 204);
                }
                case 'POST /_control/release': {
                    const o = parseJsonObject(await readBody(req), { version: 'string' }, { allowUnknown: true });
                    for (const name of Object.keys(o))
                        if (!['version', 'installerPath', 'mode'].includes(name))
                            throw new HttpError(400, 'invalid_request', `unknown release member ${name}`);
                    try {
                        return sendJson(res, 200, this.releases.publish(o));
                    } catch (e) {
                        throw new HttpError(400, 'invalid_request', String(e.message ?? e));
                    }
                }
                case 'DELETE /_control/release':
                    this.releases.reset();
                    return sendEmpty(res, 204);
                case 'POST /_control/withdraw-keys': {
                    // Every storage key of the account stops working at once, as a sign-out from
                    // another computer or a closed account does: the bucket answers
                    // InvalidAccessKeyId from then on.
                    const o = parseJsonObject(await readBody(req), {}, { allowUnknown: true });
                    for (const name of Object.keys(o))
                        if (name !== 'userId') throw new HttpError(400, 'invalid_request', `unknown member ${name}`);
                    if (o.userId !== undefined && typeof o.userId !== 'string') throw new HttpError(400, 'invalid_request', 'userId');
                    const userId = o.userId ?? DEFAULT_USER.userId;
                    const keys = this.store.state.keys;
                    const withdrawn = Object.keys(keys).filter((id) => keys[id].userId === userId);
                    for (const id of withdrawn) delete keys[id];
                    this.store.save();
                    return sendJson(res, 200, { withdrawn: withdrawn.length });
                }
                case 'DELETE /_control/faults':
                    this.faults = [];
                    return sendEmpty(res, 204);
                case 'POST /_control/objects': {
                    // With "count": that many objects, named the key followed by 0, 1, ….
                    const o = parseJsonObject(await readBody(req), { bucket: 'string', key: 'string', size: 'number' }, { allowUnknown: true });
                    if (o.count !== undefined) {
                        if (!Number.isInteger(o.count) || o.count < 1) throw new HttpError(400, 'invalid_request', 'count');
                        for (let i = 0; i < o.count; i++) this.bucket.putSynthetic(o.userId ?? DEFAULT_USER.userId, o.bucket, `${o.key}${i}`, o.size);
                        return sendJson(res, 200, { count: o.count });
                    }
                    const stored = this.bucket.putSynthetic(o.userId ?? DEFAULT_USER.userId, o.bucket, o.key, o.size);
                    return sendJson(res, 200, { etag: stored.etag, size: stored.size });
                }
                case 'GET /_control/count': {
                    const q = url.searchParams;
                    return sendJson(res, 200, this.bucket.count(q.get('userId') ?? DEFAULT_USER.userId, q.get('bucket'), q.get('prefix') ?? ''));
                }
                case 'GET /_control/objects':
                    return sendJson(res, 200, this.bucket.listing(url.searchParams.get('userId') ?? DEFAULT_USER.userId));
                case 'GET /_control/object': {
                    const q = url.searchParams;
                    const body = this.bucket.objectBody(q.get('userId') ?? DEFAULT_USER.userId, q.get('bucket'), q.get('key'));
                    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
                    return res.end(body);
                }
                case 'GET /_control/native':
                    return sendJson(res, 200, this.bucket.nativeUploads());
                case 'POST /_control/reset':
                    this.log = [];
                    this.faults = [];
                    this.store.reset();
                    this.bucket?.reset();
                    this.releases?.reset();
                    return sendEmpty(res, 204);
                default:
                    return sendJson(res, 404, { error: 'not_found' });
            }
        } catch (e) {
            if (!(e instanceof HttpError)) throw e;
            sendJson(res, e.status, { error: e.code, error_description: e.description });
        }
    }
}

export function logBody(entry, buffer) {
    entry.bodyLength = buffer.length;
    entry.body = buffer.subarray(0, LOGGED_BODY_LIMIT).toString('utf8');
}

function pairs(raw) {
    const out = [];
    for (let i = 0; i + 1 < raw.length; i += 2) out.push([raw[i], raw[i + 1]]);
    return out;
}
