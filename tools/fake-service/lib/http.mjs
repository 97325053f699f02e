// Small helpers shared by the simulator's handlers.

export class HttpError extends Error {
    constructor(status, code, description) {
        super(description ?? code);
        this.status = status;
        this.code = code;
        this.description = description ?? code;
    }
}

export function sendJson(res, status, value, extraHeaders = {}) {
    const body = Buffer.from(JSON.stringify(value), 'utf8');
    res.writeHead(status, {
        'Content-Type': 'application/json',
        'Content-Length': body.length,
        'Cache-Control': 'no-store',
        ...extraHeaders,
    });
    res.end(body);
}

export function sendText(res, status, text, extraHeaders = {}) {
    const body = Buffer.from(text, 'utf8');
    res.writeHead(status, {
        'Content-Type': 'text/plain; charset=utf-8',
        'Content-Length': body.length,
        ...extraHeaders,
    });
    res.end(body);
}

export function sendEmpty(res, status, extraHeaders = {}) {
    res.writeHead(status, { 'Content-Length': 0, ...extraHeaders });
    res.end();
}

export function redirect(res, location) {
    res.writeHead(302, { Location: location, 'Content-Length': 0, 'Cache-Control': 'no-store' });
    res.end();
}

export function sendOAuthError(res, error) {
    sendJson(res, error.status, { error: error.code, error_description: error.description });
}

export async function readBody(req, limit = 64 * 1024 * 1024) {
    if (req.bodyBuffer) {
        if (req.bodyBuffer.length > limit) throw new HttpError(413, 'request_too_large');
        return req.bodyBuffer;
    }
    // A declared length is taken into one buffer as it arrives, without a second copy.
    const declared = Number(req.headers['content-length']);
    if (req.headers['transfer-encoding'] === undefined && Number.isSafeInteger(declared) && declared >= 0 && declared <= limit) {
        const body = Buffer.allocUnsafe(declared);
        let at = 0;
        for await (const chunk of req) {
            if (at + chunk.length > declared) throw new HttpError(400, 'invalid_request', 'body longer than declared');
            chunk.copy(body, at);
            at += chunk.length;
        }
        return at === declared ? body : body.subarray(0, at);
    }
    const chunks = [];
    let size = 0;
    for await (const chunk of req) {
        size += chunk.length;
        if (size > limit) throw new HttpError(413, 'request_too_large');
        chunks.push(chunk);
    }
    return Buffer.concat(chunks);
}

// Strict JSON object reading: the exact member set, each with its JSON type.
// `spec` maps member name → 'string' | 'array-of-strings' | 'boolean' | 'number'.
export function parseJsonObject(buffer, spec, { allowUnknown = false } = {}) {
    let value;
    const text = buffer.toString('utf8');
    if (!Buffer.from(text, 'utf8').equals(buffer)) throw new HttpError(400, 'invalid_request', 'body is not UTF-8');
    try {
        value = JSON.parse(text);
    } catch (e) {
        throw new HttpError(400, 'invalid_request', `body is not JSON: ${e.message}`);
    }
    if (value === null || typeof value !== 'object' || Array.isArray(value)) {
        throw new HttpError(400, 'invalid_request', 'body is not a JSON object');
    }
    if (hasDuplicateMembers(text)) throw new HttpError(400, 'invalid_request', 'duplicate members');
    for (const [name, type] of Object.entries(spec)) {
        if (!(name in value)) throw new HttpError(400, 'invalid_request', `missing member ${name}`);
        const member = value[name];
        const ok =
            type === 'array-of-strings'
                ? Array.isArray(member) && member.every((m) => typeof m === 'string')
                : typeof member === type;
        if (!ok) throw new HttpError(400, 'invalid_request', `member ${name} is not ${type}`);
    }
    if (!allowUnknown) {
        for (const name of Object.keys(value)) {
            if (!(name in spec)) throw new HttpError(400, 'invalid_request', `unknown member ${name}`);
        }
    }
    return value;
}

// JSON.parse keeps the last of duplicate members silently; a careful service refuses them.
function hasDuplicateMembers(text) {
    // The text is known to be valid JSON: a tiny tokenizer that tracks member
    // names per object is enough.
    let duplicate = false;
    const stack = [];
    let i = 0;
    const skipString = () => {
        let out = '';
        i++;
        while (text[i] !== '"') {
            if (text[i] === '\\') {
                out += text.slice(i, i + 2);
                i += 2;
            } else out += text[i++];
        }
        i++;
        return JSON.parse(`"${out}"`);
    };
    while (i < text.length && !duplicate) {
        const c = text[i];
        if (c === '{') {
            stack.push({ keys: new Set(), expectKey: true });
            i++;
        } else if (c === '[') {
            stack.push(null);
            i++;
        } else if (c === '}' || c === ']') {
            stack.pop();
            i++;
        } else if (c === '"') {
            const top = stack[stack.length - 1];
            const s = skipString();
            if (top && top.expectKey) {
                if (top.keys.has(s)) duplicate = true;
                top.keys.add(s);
                top.expectKey = false;
            }
        } else if (c === ',') {
            const top = stack[stack.length - 1];
            if (top) top.expectKey = true;
            i++;
        } else i++;
    }
    return duplicate;
}

// application/x-www-form-urlencoded body with each name at most once.
export function parseForm(req, buffer) {
    const type = (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
    if (type !== 'application/x-www-form-urlencoded') {
        throw new HttpError(400, 'invalid_request', 'content type must be application/x-www-form-urlencoded');
    }
    const params = new URLSearchParams(buffer.toString('utf8'));
    const form = new Map();
    for (const [name, value] of params) {
        if (form.has(name)) throw new HttpError(400, 'invalid_request', `parameter ${name} repeated`);
        form.set(name, value);
    }
    return form;
}

export function requireJsonContentType(req) {
    const type = (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
    if (type !== 'application/json') throw new HttpError(415, 'invalid_request', 'content type must be application/json');
}

export function bearerToken(req) {
    const header = req.headers['authorization'] ?? '';
    const match = /^Bearer ([^\s]+)$/.exec(header);
    if (!match) throw new HttpError(401, 'invalid_token', 'missing bearer token');
    return match[1];
}
