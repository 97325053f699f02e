// The simulator must be as strict as a careful real service: the program's
// tests lean on it to refuse what the real service would refuse.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { FORM, JSONTYPE, control, exchange, form, registration, request, signIn, startService } from './helpers.mjs';

let service;
before(async () => (service = await startService()));
after(async () => service.stop());
beforeEach(async () => control(service, 'POST', 'reset'));

describe('registration', () => {
    const base = registration('http://127.0.0.1:5999/callback');
    const cases = [
        ['accepted as the program sends it', base, 201],
        ['unknown member', { ...base, extra: 1 }, 400],
        ['missing member', (({ scope, ...rest }) => rest)(base), 400],
        ['member of the wrong type', { ...base, redirect_uris: 'http://127.0.0.1:5999/callback' }, 400],
        ['confidential client', { ...base, token_endpoint_auth_method: 'client_secret_basic' }, 400],
        ['redirect to another host', { ...base, redirect_uris: ['http://localhost:5999/callback'] }, 400],
        ['redirect without port', { ...base, redirect_uris: ['http://127.0.0.1/callback'] }, 400],
        ['unknown scope', { ...base, scope: 'tarvo.drive admin' }, 400],
    ];
    for (const [name, body, status] of cases) {
        test(name, async () => {
            const reply = await request(service.origin, 'POST', '/api/auth/oauth2/register', { headers: JSONTYPE, body: JSON.stringify(body) });
            assert.equal(reply.status, status, reply.text);
            if (status === 201) assert.match(reply.json.client_id, /^[0-9a-f-]{36}$/);
        });
    }

    test('duplicate members are refused', async () => {
        const text = JSON.stringify(base).replace('{', '{"scope":"tarvo.drive",');
        const reply = await request(service.origin, 'POST', '/api/auth/oauth2/register', { headers: JSONTYPE, body: text });
        assert.equal(reply.status, 400);
    });
});

describe('authorization', () => {
    test('auto consent redirects with code and state; deny with access_denied', async () => {
        const flow = await signIn(service);
        assert.equal(flow.back.origin + flow.back.pathname, flow.redirectUri);
        assert.equal(flow.back.searchParams.get('state'), flow.state);
        assert.ok(flow.code);

        await control(service, 'POST', 'mode', { consent: 'deny' });
        const denied = await signIn(service);
        assert.equal(denied.back.searchParams.get('error'), 'access_denied');
        assert.equal(denied.back.searchParams.get('state'), denied.state);
        assert.equal(denied.code, null);
    });

    test('an unregistered redirect URI is answered without redirecting', async () => {
        const flow = await signIn(service);
        const query = form([['response_type', 'code'], ['client_id', flow.clientId], ['state', 's'], ['redirect_uri', 'http://127.0.0.1:6000/callback']]);
        const reply = await request(service.origin, 'GET', `/api/auth/oauth2/authorize?${query}`);
        assert.equal(reply.status, 400);
        assert.equal(reply.headers.get('location'), null);
    });
});

describe('token', () => {
    test('a code is single use and bound to verifier, client, redirect URI and resource', async () => {
        const wrong = [
            { code_verifier: 'A'.repeat(43) },
            { redirect_uri: 'http://127.0.0.1:6000/callback' },
            { resource: 'https://elsewhere.example/api/files/desktop' },
        ];
        for (const overrides of wrong) {
            const flow = await signIn(service);
            const reply = await exchange(service, flow, overrides);
            assert.equal(reply.status, 400, JSON.stringify(overrides));
        }
        const flow = await signIn(service);
        const good = await exchange(service, flow);
        assert.equal(good.status, 200, good.text);
        assert.ok(good.json.access_token && good.json.refresh_token);
        assert.equal(good.json.token_type, 'Bearer');
        const replay = await exchange(service, flow);
        assert.equal(replay.status, 400);
        // The replay withdrew what the code gave.
        const refresh = await request(service.origin, 'POST', '/api/auth/oauth2/token', {
            headers: FORM,
            body: form([['grant_type', 'refresh_token'], ['refresh_token', good.json.refresh_token], ['client_id', flow.clientId], ['resource', flow.resource]]),
        });
        assert.equal(refresh.status, 400);
    });

    test('refresh with rotation replaces the token', async () => {
        await control(service, 'POST', 'mode', { rotateRefresh: true });
        const flow = await signIn(service);
        const tokens = (await exchange(service, flow)).json;
        const refresh = (token) =>
            request(service.origin, 'POST', '/api/auth/oauth2/token', {
                headers: FORM,
                body: form([['grant_type', 'refresh_token'], ['refresh_token', token], ['client_id', flow.clientId], ['resource', flow.resource]]),
            });
        const first = await refresh(tokens.refresh_token);
        assert.equal(first.status, 200);
        assert.ok(first.json.refresh_token && first.json.refresh_token !== tokens.refresh_token);
        assert.equal((await refresh(tokens.refresh_token)).status, 400);
        assert.equal((await refresh(first.json.refresh_token)).status, 200);
    });

    test('the reply can be shaped by tests', async () => {
        await control(service, 'POST', 'mode', { tokenReply: { status: 201, contentType: 'APPLICATION/JSON; charset=utf-8', omitRefresh: true } });
        const reply = await exchange(service, await signIn(service));
        assert.equal(reply.status, 201);
        assert.equal(reply.headers.get('content-type'), 'APPLICATION/JSON; charset=utf-8');
        assert.equal(reply.json.refresh_token, undefined);
    });
});

describe('storage keys and revocation', () => {
    async function signedIn() {
        const flow = await signIn(service);
        const tokens = (await exchange(service, flow)).json;
        return { flow, tokens, bearer: { ...JSONTYPE, authorization: `Bearer ${tokens.access_token}` } };
    }

    test('a credential names the bucket and can be withdrawn once, by its own account', async () => {
        const { bearer } = await signedIn();
        const cred = await request(service.origin, 'POST', '/api/files/desktop', { headers: bearer, body: JSON.stringify({ deviceName: 'PC-ANA' }) });
        assert.equal(cred.status, 200, cred.text);
        assert.equal(cred.json.endpoint, `${service.origin}/api/files/s3`);
        assert.match(cred.json.accessKeyId, /^[0-9a-f-]{36}$/);
        assert.deepEqual(Object.keys(cred.json).sort(), ['accessKeyId', 'email', 'endpoint', 'secret', 'userId']);

        await control(service, 'POST', 'mode', { user: { userId: '00000000-0000-4000-8000-000000000000', email: 'bia@example.com' } });
        const other = await signedIn();
        const foreign = await request(service.origin, 'DELETE', '/api/files/desktop', { headers: other.bearer, body: JSON.stringify({ accessKeyId: cred.json.accessKeyId }) });
        assert.equal(foreign.status, 403);

        const del = () => request(service.origin, 'DELETE', '/api/files/desktop', { headers: bearer, body: JSON.stringify({ accessKeyId: cred.json.accessKeyId }) });
        assert.equal((await del()).status, 204);
        assert.equal((await del()).status, 404);
    });

    test('bearer and body are checked', async () => {
        const { bearer } = await signedIn();
        const post = (headers, body) => request(service.origin, 'POST', '/api/files/desktop', { headers, body });
        assert.equal((await post({ ...JSONTYPE, authorization: 'Bearer nope' }, '{"deviceName":"x"}')).status, 401);
        assert.equal((await post(JSONTYPE, '{"deviceName":"x"}')).status, 401);
        assert.equal((await post(bearer, '{"deviceName":1}')).status, 400);
        assert.equal((await post(bearer, '{"deviceName":"x","extra":true}')).status, 400);
    });

    test('revocation ends the refresh token of its own client only', async () => {
        const { flow, tokens } = await signedIn();
        const revoke = (clientId) =>
            request(service.origin, 'POST', '/api/auth/oauth2/revoke', {
                headers: FORM,
                body: form([['client_id', clientId], ['token', tokens.refresh_token], ['token_type_hint', 'refresh_token']]),
            });
        const stranger = (await request(service.origin, 'POST', '/api/auth/oauth2/register', {
            headers: JSONTYPE,
            body: JSON.stringify(registration('http://127.0.0.1:6001/callback')),
        })).json.client_id;
        assert.equal((await revoke(stranger)).status, 400);
        assert.equal((await revoke(flow.clientId)).status, 200);
        const state = (await control(service, 'GET', 'state')).json;
        assert.equal(state.refreshTokens[tokens.refresh_token], undefined);
    });
});

describe('faults and log', () => {
    test('the next N matching requests fail as asked, then service resumes', async () => {
        await control(service, 'POST', 'faults', { count: 1, method: 'POST', path: '/api/auth/oauth2/register', status: 503 });
        const body = JSON.stringify(registration('http://127.0.0.1:5999/callback'));
        const first = await request(service.origin, 'POST', '/api/auth/oauth2/register', { headers: JSONTYPE, body });
        const second = await request(service.origin, 'POST', '/api/auth/oauth2/register', { headers: JSONTYPE, body });
        assert.deepEqual([first.status, second.status], [503, 201]);

        await control(service, 'POST', 'faults', { count: 1, path: '/api/auth/oauth2/register', drop: true });
        await assert.rejects(request(service.origin, 'POST', '/api/auth/oauth2/register', { headers: JSONTYPE, body }));

        const log = (await control(service, 'GET', 'log')).json;
        assert.equal(log.length, 3);
        assert.equal(log[0].body, body);
        assert.ok(log[0].headers.some(([name, value]) => name.toLowerCase() === 'content-type' && value === 'application/json'));
    });
});
