// AWS Signature Version 4 as a bucket checks it: header-signed requests and
// presigned URLs, any set of signed headers, UNSIGNED-PAYLOAD or a payload
// hash that is checked against the body.
import crypto from 'node:crypto';
import { HttpError } from './http.mjs';

const ALGORITHM = 'AWS4-HMAC-SHA256';
const MAX_SKEW_MS = 15 * 60 * 1000;

const hmac = (key, text) => crypto.createHmac('sha256', key).update(text, 'utf8').digest();
const sha256Hex = (data) => crypto.createHash('sha256').update(data).digest('hex');

// RFC 3986 unreserved characters stay; every other UTF-8 byte is %XX in upper case.
export function awsEncode(text) {
    let out = '';
    for (const byte of Buffer.from(text, 'utf8')) {
        const c = String.fromCharCode(byte);
        out += /[A-Za-z0-9\-._~]/.test(c) ? c : `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
    }
    return out;
}

// The query read as form data (so "+" is a space and bad UTF-8 becomes U+FFFD),
// re-encoded and sorted by name, then value.
export function canonicalQuery(rawQuery, { without = [] } = {}) {
    const pairs = [];
    for (const [name, value] of new URLSearchParams(rawQuery)) {
        if (without.includes(name)) continue;
        pairs.push([awsEncode(name), awsEncode(value)]);
    }
    const bytes = (s) => Buffer.from(s, 'latin1');
    pairs.sort((a, b) => Buffer.compare(bytes(a[0]), bytes(b[0])) || Buffer.compare(bytes(a[1]), bytes(b[1])));
    return pairs.map(([n, v]) => `${n}=${v}`).join('&');
}

export function signingKey(secret, date, region, service) {
    let key = hmac(`AWS4${secret}`, date);
    key = hmac(key, region);
    key = hmac(key, service);
    return hmac(key, 'aws4_request');
}

function canonicalHeaderValues(rawHeaders, signedNames) {
    const values = new Map(signedNames.map((n) => [n, []]));
    for (let i = 0; i + 1 < rawHeaders.length; i += 2) {
        const name = rawHeaders[i].toLowerCase();
        if (values.has(name)) values.get(name).push(rawHeaders[i + 1].trim().replace(/\s+/g, ' '));
    }
    return signedNames.map((name) => {
        const list = values.get(name);
        if (list.length === 0) throw new HttpError(403, 'SignatureDoesNotMatch', `signed header ${name} is missing`);
        return `${name}:${list.join(',')}\n`;
    });
}

function splitTarget(target) {
    const q = target.indexOf('?');
    return q < 0 ? [target, ''] : [target.slice(0, q), target.slice(q + 1)];
}

function checkDate(amzDate, now) {
    const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(amzDate ?? '');
    if (!m) throw new HttpError(403, 'AccessDenied', 'x-amz-date is malformed');
    const when = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
    return when;
}

function parseCredential(text) {
    const parts = (text ?? '').split('/');
    if (parts.length !== 5 || parts[4] !== 'aws4_request') throw new HttpError(403, 'AuthorizationHeaderMalformed', 'credential scope');
    const [accessKeyId, date, region, service] = parts;
    if (region !== 'us-east-1' || service !== 's3') throw new HttpError(403, 'AuthorizationHeaderMalformed', 'region or service');
    return { accessKeyId, date, region, service };
}

// Checks one request. `lookupSecret(accessKeyId)` gives the secret or undefined.
// Returns the access key id that signed it.
export function verifyRequest(req, body, lookupSecret, now = Date.now()) {
    const [rawPath, rawQuery] = splitTarget(req.url);
    const query = new URLSearchParams(rawQuery);
    const presigned = query.has('X-Amz-Signature');

    let credential, signedNames, signature, amzDate, payloadHash;
    if (presigned) {
        if (query.get('X-Amz-Algorithm') !== ALGORITHM) throw new HttpError(403, 'AuthorizationQueryParametersError', 'algorithm');
        credential = parseCredential(query.get('X-Amz-Credential'));
        signedNames = (query.get('X-Amz-SignedHeaders') ?? '').split(';');
        signature = query.get('X-Amz-Signature');
        amzDate = query.get('X-Amz-Date');
        const expires = Number(query.get('X-Amz-Expires'));
        if (!Number.isInteger(expires) || expires < 1 || expires > 604800) throw new HttpError(403, 'AuthorizationQueryParametersError', 'expires');
        const when = checkDate(amzDate, now);
        if (now > when + expires * 1000) throw new HttpError(403, 'AccessDenied', 'Request has expired');
        payloadHash = 'UNSIGNED-PAYLOAD';
    } else {
        const header = req.headers['authorization'];
        if (!header) throw new HttpError(403, 'AccessDenied', 'no signature');
        const m = /^AWS4-HMAC-SHA256 Credential=([^,\s]+),\s*SignedHeaders=([^,\s]+),\s*Signature=([0-9a-f]{64})$/.exec(header);
        if (!m) throw new HttpError(403, 'AuthorizationHeaderMalformed', 'authorization header');
        credential = parseCredential(m[1]);
        signedNames = m[2].split(';');
        signature = m[3];
        amzDate = req.headers['x-amz-date'];
        const when = checkDate(amzDate, now);
        if (Math.abs(now - when) > MAX_SKEW_MS) throw new HttpError(403, 'RequestTimeTooSkewed', 'clock skew');
        payloadHash = req.headers['x-amz-content-sha256'];
        if (payloadHash === undefined) throw new HttpError(400, 'InvalidRequest', 'x-amz-content-sha256 is required');
        if (payloadHash !== 'UNSIGNED-PAYLOAD') {
            if (!/^[0-9a-f]{64}$/.test(payloadHash)) throw new HttpError(400, 'InvalidArgument', 'unsupported payload hash');
            if (payloadHash !== sha256Hex(body)) throw new HttpError(400, 'XAmzContentSHA256Mismatch', 'payload hash');
        }
        if (!signedNames.includes('x-amz-date')) throw new HttpError(403, 'AccessDenied', 'x-amz-date must be signed');
    }
    if (!amzDate.startsWith(credential.date)) throw new HttpError(403, 'SignatureDoesNotMatch', 'date and scope differ');
    if (!signedNames.includes('host')) throw new HttpError(403, 'AccessDenied', 'host must be signed');
    if ([...signedNames].sort().join(';') !== signedNames.join(';')) throw new HttpError(403, 'SignatureDoesNotMatch', 'signed headers unsorted');

    const secret = lookupSecret(credential.accessKeyId);
    if (secret === undefined) throw new HttpError(403, 'InvalidAccessKeyId', 'unknown access key');

    const canonical = [
        req.method,
        rawPath,
        canonicalQuery(rawQuery, { without: presigned ? ['X-Amz-Signature'] : [] }),
        ...canonicalHeaderValues(req.rawHeaders, signedNames),
        signedNames.join(';'),
        payloadHash,
    ];
    // The header lines end in their own line feed, which makes the empty line after them.
    const canonicalRequest = canonical.slice(0, 3).join('\n') + '\n' + canonical.slice(3, 3 + signedNames.length).join('') + '\n' + canonical.slice(3 + signedNames.length).join('\n');
    const scope = `${credential.date}/${credential.region}/${credential.service}/aws4_request`;
    const stringToSign = [ALGORITHM, amzDate, scope, sha256Hex(canonicalRequest)].join('\n');
    const expected = hmac(signingKey(secret, credential.date, credential.region, credential.service), stringToSign).toString('hex');
    const given = Buffer.from(signature ?? '', 'utf8');
    if (given.length !== expected.length || !crypto.timingSafeEqual(Buffer.from(expected), given))
        throw new HttpError(403, 'SignatureDoesNotMatch', 'The request signature we calculated does not match the signature you provided.');
    return credential.accessKeyId;
}

// A presigned PUT URL that verifyRequest accepts, for the native upload's parts.
export function presignPut(url, accessKeyId, secret, expiresSeconds, now = Date.now()) {
    const amzDate = new Date(now).toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');
    const date = amzDate.slice(0, 8);
    const target = new URL(url);
    target.searchParams.set('X-Amz-Algorithm', ALGORITHM);
    target.searchParams.set('X-Amz-Credential', `${accessKeyId}/${date}/us-east-1/s3/aws4_request`);
    target.searchParams.set('X-Amz-Date', amzDate);
    target.searchParams.set('X-Amz-Expires', String(expiresSeconds));
    target.searchParams.set('X-Amz-SignedHeaders', 'host');
    const canonicalRequest = ['PUT', target.pathname, canonicalQuery(target.search.slice(1)), `host:${target.host}\n`, 'host', 'UNSIGNED-PAYLOAD'].join('\n');
    const scope = `${date}/us-east-1/s3/aws4_request`;
    const stringToSign = [ALGORITHM, amzDate, scope, sha256Hex(canonicalRequest)].join('\n');
    target.searchParams.set('X-Amz-Signature', hmac(signingKey(secret, date, 'us-east-1', 's3'), stringToSign).toString('hex'));
    return target.href;
}
