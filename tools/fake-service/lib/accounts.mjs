// The account side of the service: client registration, authorization with
// PKCE, tokens, revocation and the per-computer storage keys.
import crypto from 'node:crypto';
import {
    HttpError,
    bearerToken,
    parseForm,
    parseJsonObject,
    readBody,
    redirect,
    requireJsonContentType,
    sendEmpty,
    sendJson,
    sendOAuthError,
    sendText,
} from './http.mjs';

const CODE_LIFETIME_MS = 60_000;
const ACCESS_LIFETIME_S = 3600;
const KNOWN_SCOPES = new Set(['tarvo.drive', 'offline_access']);

const randomToken = (bytes = 32) => crypto.randomBytes(bytes).toString('base64url');
const s256 = (text) => crypto.createHash('sha256').update(text, 'utf8').digest('base64url');

export class Accounts {
    constructor(store, origin) {
        this.store = store;
        this.origin = origin;
        this.codes = new Map(); // in memory: they live a minute
        this.accessTokens = new Map();
    }

    get state() {
        return this.store.state;
    }
    get modes() {
        return this.store.modes;
    }
    resourceUrl() {
        return `${this.origin}/api/files/desktop`;
    }
    bucketEndpoint() {
        return `${this.origin}/api/files/s3`;
    }

    async register(req, res) {
        requireJsonContentType(req);
        const body = parseJsonObject(await readBody(req, 64 * 1024), {
            application_type: 'string',
            client_name: 'string',
            grant_types: 'array-of-strings',
            redirect_uris: 'array-of-strings',
            response_types: 'array-of-strings',
            scope: 'string',
            token_endpoint_auth_method: 'string',
        });
        const invalid = (what) => {
            throw new HttpError(400, 'invalid_client_metadata', what);
        };
        if (body.application_type !== 'native') invalid('application_type must be native');
        if (body.client_name.length === 0) invalid('client_name is empty');
        if (body.token_endpoint_auth_method !== 'none') invalid('only public clients are registered');
        const grants = new Set(body.grant_types);
        if (grants.size !== body.grant_types.length || ![...grants].every((g) => g === 'authorization_code' || g === 'refresh_token'))
            invalid('grant_types');
        if (body.response_types.length !== 1 || body.response_types[0] !== 'code') invalid('response_types');
        const scopes = body.scope.split(' ');
        if (!scopes.every((s) => KNOWN_SCOPES.has(s))) invalid('unknown scope');
        if (body.redirect_uris.length !== 1) invalid('exactly one redirect URI');
        const uri = body.redirect_uris[0];
        // Native clients redirect to a loopback literal (RFC 8252 7.3).
        if (!/^http:\/\/127\.0\.0\.1:([1-9][0-9]{0,4})\/callback$/.test(uri) || Number(uri.split(':')[2].split('/')[0]) > 65535)
            throw new HttpError(400, 'invalid_redirect_uri', 'redirect URI must be http://127.0.0.1:PORT/callback');

        const override = this.modes.registrationReply;
        const clientId = override?.clientId ?? crypto.randomUUID();
        if (clientId !== '') {
            this.state.clients[clientId] = {
                client_name: body.client_name,
                redirect_uris: body.redirect_uris,
                grant_types: body.grant_types,
                scope: body.scope,
            };
            this.store.save();
        }
        sendJson(res, override?.status ?? 201, {
            client_id: clientId,
            client_id_issued_at: Math.floor(Date.now() / 1000),
            client_name: body.client_name,
            redirect_uris: body.redirect_uris,
            grant_types: body.grant_types,
            response_types: body.response_types,
            token_endpoint_auth_method: 'none',
        });
    }

    authorize(req, res, url) {
        const params = new Map();
        for (const [name, value] of url.searchParams) {
            if (params.has(name)) return sendText(res, 400, `Parâmetro repetido: ${name}`);
            params.set(name, value);
        }
        const client = this.state.clients[params.get('client_id') ?? ''];
        const redirectUri = params.get('redirect_uri');
        // Without a known client and its exact redirect URI there is nowhere safe to send an error.
        if (!client) return sendText(res, 400, 'Cliente desconhecido.');
        if (!client.redirect_uris.includes(redirectUri)) return sendText(res, 400, 'Endereço de retorno não registrado.');

        const back = (pairs) => {
            const target = new URL(redirectUri);
            for (const [name, value] of pairs) target.searchParams.append(name, value);
            redirect(res, target.href);
        };
        const state = params.get('state');
        const fail = (error, description) => {
            const pairs = [['error', error], ['error_description', description]];
            if (state !== undefined) pairs.push(['state', state]);
            back(pairs);
        };
        if (params.get('response_type') !== 'code') return fail('unsupported_response_type', 'response_type must be code');
        if (!state) return fail('invalid_request', 'state is required');
        const challenge = params.get('code_challenge') ?? '';
        if (params.get('code_challenge_method') !== 'S256') return fail('invalid_request', 'code_challenge_method must be S256');
        if (!/^[A-Za-z0-9_-]{43}$/.test(challenge)) return fail('invalid_request', 'code_challenge must be a base64url SHA-256');
        const scopes = (params.get('scope') ?? '').split(' ');
        if (!scopes.every((s) => KNOWN_SCOPES.has(s)) || !scopes.includes('tarvo.drive'))
            return fail('invalid_scope', 'unknown or missing scope');
        if (params.get('resource') !== this.resourceUrl()) return fail('invalid_target', 'unknown resource');

        if (this.modes.consent === 'deny') return back([['error', 'access_denied'], ['state', state]]);

        const code = randomToken();
        this.codes.set(code, {
            clientId: params.get('client_id'),
            redirectUri,
            challenge,
            resource: params.get('resource'),
            scope: scopes.join(' '),
            user: { ...this.modes.user },
            expires: Date.now() + CODE_LIFETIME_MS,
            used: false,
        });
        back([['code', code], ['state', state]]);
    }

    async token(req, res) {
        const form = parseForm(req, await readBody(req, 64 * 1024));
        const grant = form.get('grant_type');
        const require = (name) => {
            const value = form.get(name);
            if (value === undefined || value === '') throw new HttpError(400, 'invalid_request', `${name} is required`);
            return value;
        };
        let reply;
        if (grant === 'authorization_code') {
            const code = require('code');
            const verifier = require('code_verifier');
            const clientId = require('client_id');
            const redirectUri = require('redirect_uri');
            const resource = require('resource');
            const grantData = this.codes.get(code);
            if (!grantData) throw new HttpError(400, 'invalid_grant', 'unknown code');
            if (grantData.used) {
                // A replayed code withdraws what it gave (RFC 6749 4.1.2).
                this.revokeIssuedFor(grantData);
                throw new HttpError(400, 'invalid_grant', 'code already used');
            }
            grantData.used = true;
            if (Date.now() > grantData.expires) throw new HttpError(400, 'invalid_grant', 'code expired');
            if (clientId !== grantData.clientId) throw new HttpError(400, 'invalid_grant', 'code issued to another client');
            if (redirectUri !== grantData.redirectUri) throw new HttpError(400, 'invalid_grant', 'redirect_uri differs');
            if (resource !== grantData.resource) throw new HttpError(400, 'invalid_target', 'resource differs');
            if (!/^[A-Za-z0-9._~-]{43,128}$/.test(verifier) || s256(verifier) !== grantData.challenge)
                throw new HttpError(400, 'invalid_grant', 'PKCE verification failed');
            const access = this.issueAccess(clientId, grantData.user);
            const refresh = randomToken();
            this.state.refreshTokens[refresh] = { clientId, user: grantData.user, resource, scope: grantData.scope };
            grantData.issued = { access, refresh };
            this.store.save();
            reply = { access_token: access, token_type: 'Bearer', expires_in: ACCESS_LIFETIME_S, refresh_token: refresh, scope: grantData.scope };
        } else if (grant === 'refresh_token') {
            const refresh = require('refresh_token');
            const clientId = require('client_id');
            const resource = require('resource');
            const data = this.state.refreshTokens[refresh];
            if (!data || data.clientId !== clientId) throw new HttpError(400, 'invalid_grant', 'unknown refresh token');
            if (resource !== data.resource) throw new HttpError(400, 'invalid_target', 'resource differs');
            const access = this.issueAccess(clientId, data.user);
            reply = { access_token: access, token_type: 'Bearer', expires_in: ACCESS_LIFETIME_S, scope: data.scope };
            if (this.modes.rotateRefresh) {
                const next = randomToken();
                delete this.state.refreshTokens[refresh];
                this.state.refreshTokens[next] = data;
                reply.refresh_token = next;
            }
            this.store.save();
        } else {
            throw new HttpError(400, 'unsupported_grant_type', 'grant_type');
        }
        this.sendTokenReply(res, reply);
    }

    // Tests shape the token answer to see how the program takes odd replies.
    sendTokenReply(res, reply) {
        const shape = this.modes.tokenReply ?? {};
        if (shape.omitRefresh) delete reply.refresh_token;
        const body = shape.emptyBody ? Buffer.alloc(0) : Buffer.from(JSON.stringify(reply), 'utf8');
        const headers = { 'Content-Length': body.length, 'Cache-Control': 'no-store' };
        if (shape.contentType !== null) headers['Content-Type'] = shape.contentType ?? 'application/json';
        res.writeHead(shape.status ?? 200, headers);
        res.end(body);
    }

    async revoke(req, res) {
        const form = parseForm(req, await readBody(req, 64 * 1024));
        const clientId = form.get('client_id');
        const token = form.get('token');
        if (!clientId || !this.state.clients[clientId]) throw new HttpError(401, 'invalid_client', 'unknown client');
        if (!token) throw new HttpError(400, 'invalid_request', 'token is required');
        const hint = form.get('token_type_hint');
        if (hint !== undefined && hint !== 'refresh_token' && hint !== 'access_token')
            throw new HttpError(400, 'unsupported_token_type', 'token_type_hint');
        const data = this.state.refreshTokens[token];
        if (data) {
            if (data.clientId !== clientId) throw new HttpError(400, 'invalid_client', 'token of another client');
            delete this.state.refreshTokens[token];
            this.store.save();
        }
        // Unknown tokens are answered like known ones (RFC 7009 2.2).
        sendEmpty(res, 200);
    }

    async desktop(req, res) {
        const user = this.userOfBearer(req);
        requireJsonContentType(req);
        const body = await readBody(req, 64 * 1024);
        if (req.method === 'POST') {
            const { deviceName } = parseJsonObject(body, { deviceName: 'string' });
            const key = {
                userId: user.userId,
                accessKeyId: crypto.randomUUID(),
                secret: randomToken(30),
                email: user.email,
                deviceName,
            };
            this.state.keys[key.accessKeyId] = key;
            this.store.save();
            const shape = this.modes.credentialReply ?? {};
            sendJson(res, 200, {
                userId: key.userId,
                accessKeyId: shape.accessKeyId ?? key.accessKeyId,
                secret: shape.secret ?? key.secret,
                endpoint: shape.endpoint ?? this.bucketEndpoint(),
                email: key.email,
            });
        } else {
            const { accessKeyId } = parseJsonObject(body, { accessKeyId: 'string' });
            const key = this.state.keys[accessKeyId];
            if (!key) throw new HttpError(404, 'not_found', 'unknown access key');
            if (key.userId !== user.userId) throw new HttpError(403, 'forbidden', 'key of another account');
            delete this.state.keys[accessKeyId];
            this.store.save();
            sendEmpty(res, 204);
        }
    }

    issueAccess(clientId, user) {
        const token = randomToken();
        this.accessTokens.set(token, { clientId, user, expires: Date.now() + ACCESS_LIFETIME_S * 1000 });
        return token;
    }

    userOfBearer(req) {
        const data = this.accessTokens.get(bearerToken(req));
        if (!data || Date.now() > data.expires) throw new HttpError(401, 'invalid_token', 'unknown or expired access token');
        return data.user;
    }

    revokeIssuedFor(grantData) {
        if (!grantData.issued) return;
        this.accessTokens.delete(grantData.issued.access);
        delete this.state.refreshTokens[grantData.issued.refresh];
        this.store.save();
    }

    // Answers the request when it belongs to the account side; false otherwise.
    async handle(req, res, url) {
        const routes = [
            ['POST', '/api/auth/oauth2/register', () => this.register(req, res)],
            ['GET', '/api/auth/oauth2/authorize', () => this.authorize(req, res, url)],
            ['POST', '/api/auth/oauth2/token', () => this.token(req, res)],
            ['POST', '/api/auth/oauth2/revoke', () => this.revoke(req, res)],
            ['POST', '/api/files/desktop', () => this.desktop(req, res)],
            ['DELETE', '/api/files/desktop', () => this.desktop(req, res)],
        ];
        const route = routes.find(([method, path]) => method === req.method && path === url.pathname);
        if (!route) return false;
        try {
            await route[2]();
        } catch (e) {
            if (!(e instanceof HttpError)) throw e;
            sendOAuthError(res, e);
        }
        return true;
    }
}
