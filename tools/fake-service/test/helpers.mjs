import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

// The development CA that the simulator's HTTPS certificate comes from. Node trusts it when
// started with NODE_EXTRA_CA_CERTS set to this file (the test registrations do so).
export const DEV_CA_FILE = path.join(here, '..', 'dev-tls', 'dev-ca.pem');

// Starts the simulator on a free port with a fresh data folder: HTTPS on "localhost" unless
// `plain` asks for http://127.0.0.1.
export async function startService({ plain = false } = {}) {
    const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'fake-service-'));
    const args = [path.join(here, '..', 'server.mjs'), '0', dataDir, ...(plain ? ['--http'] : [])];
    const child = spawn(process.execPath, args, {
        stdio: ['ignore', 'pipe', 'inherit'],
    });
    const origin = await new Promise((resolve, reject) => {
        readline.createInterface({ input: child.stdout }).once('line', resolve);
        child.once('exit', (code) => reject(new Error(`simulator ended with ${code}`)));
    });
    return {
        origin,
        dataDir,
        stop: () => new Promise((resolve) => (child.exitCode !== null ? resolve() : (child.once('exit', resolve), child.kill()))),
    };
}

export async function request(origin, method, pathAndQuery, { headers = {}, body } = {}) {
    const res = await fetch(origin + pathAndQuery, { method, headers, body, redirect: 'manual' });
    const text = await res.text();
    let json;
    try {
        json = JSON.parse(text);
    } catch {}
    return { status: res.status, headers: res.headers, text, json };
}

export const form = (pairs) => new URLSearchParams(pairs).toString();
export const FORM = { 'content-type': 'application/x-www-form-urlencoded', accept: 'application/json' };
export const JSONTYPE = { 'content-type': 'application/json' };

export function registration(redirectUri) {
    return {
        application_type: 'native',
        client_name: 'Tarvo Drive',
        grant_types: ['authorization_code', 'refresh_token'],
        redirect_uris: [redirectUri],
        response_types: ['code'],
        scope: 'tarvo.drive offline_access',
        token_endpoint_auth_method: 'none',
    };
}

export function pkce() {
    const verifier = crypto.randomBytes(32).toString('base64url');
    const challenge = crypto.createHash('sha256').update(verifier).digest('base64url');
    return { verifier, challenge, state: crypto.randomBytes(16).toString('base64url') };
}

// Registers a client and walks the authorization to a code, as the program and browser would.
export async function signIn(service, { redirectUri = 'http://127.0.0.1:5999/callback' } = {}) {
    const reg = await request(service.origin, 'POST', '/api/auth/oauth2/register', {
        headers: JSONTYPE,
        body: JSON.stringify(registration(redirectUri)),
    });
    const clientId = reg.json.client_id;
    const { verifier, challenge, state } = pkce();
    const resource = `${service.origin}/api/files/desktop`;
    const query = form([
        ['response_type', 'code'],
        ['client_id', clientId],
        ['state', state],
        ['code_challenge', challenge],
        ['code_challenge_method', 'S256'],
        ['redirect_uri', redirectUri],
        ['scope', 'tarvo.drive offline_access'],
        ['resource', resource],
    ]);
    const auth = await request(service.origin, 'GET', `/api/auth/oauth2/authorize?${query}`);
    const back = new URL(auth.headers.get('location'));
    return { clientId, verifier, state, resource, redirectUri, code: back.searchParams.get('code'), back };
}

export async function exchange(service, flow, overrides = {}) {
    const pairs = {
        grant_type: 'authorization_code',
        code: flow.code,
        code_verifier: flow.verifier,
        client_id: flow.clientId,
        redirect_uri: flow.redirectUri,
        resource: flow.resource,
        ...overrides,
    };
    return request(service.origin, 'POST', '/api/auth/oauth2/token', { headers: FORM, body: form(Object.entries(pairs)) });
}

// A fresh storage key for the signed-in default account, as the program asks for one.
export async function storageCredential(service) {
    const tokens = (await exchange(service, await signIn(service))).json;
    return (await request(service.origin, 'POST', '/api/files/desktop', {
        headers: { ...JSONTYPE, authorization: `Bearer ${tokens.access_token}` },
        body: JSON.stringify({ deviceName: 'PC' }),
    })).json;
}

// The outside SigV4 signer the bucket's requests are signed with (tools/node-signers), loaded
// only by the tests that talk to the bucket.
export function aws4() {
    return createRequire(import.meta.url)('../../node-signers/node_modules/aws4');
}

// An S3 request to the bucket signed by aws4 with `credential`; `unsigned` sends an unsigned
// payload, `tamper` alters the signed request before it goes.
export async function s3(service, credential, method, path, { headers = {}, body, unsigned = false, tamper } = {}) {
    const host = new URL(service.origin).host;
    const options = { host, path: `/api/files/s3${path}`, method, service: 's3', region: 'us-east-1', headers: { ...headers }, body };
    if (unsigned) options.headers['X-Amz-Content-Sha256'] = 'UNSIGNED-PAYLOAD';
    aws4().sign(options, { accessKeyId: credential.accessKeyId, secretAccessKey: credential.secret });
    if (tamper) tamper(options);
    const res = await fetch(`${service.origin}${options.path}`, { method, headers: options.headers, body, redirect: 'manual' });
    const buffer = Buffer.from(await res.arrayBuffer());
    return { status: res.status, headers: res.headers, body: buffer, text: buffer.toString('utf8') };
}

export async function control(service, method, what, body) {
    return request(service.origin, method, `/_control/${what}`, {
        headers: JSONTYPE,
        body: body === undefined ? undefined : JSON.stringify(body),
    });
}

export { http };
