#!/usr/bin/env node
// Local simulator of the Tarvo service, for tests and the preview.
// Usage: server.mjs PORT DATA_DIR [--http] [--memory]   (PORT 0: the system chooses)
// It serves HTTPS for "localhost" with the development certificate in dev-tls/ (issued by the
// development CA that development builds trust); --http serves plain HTTP on 127.0.0.1 instead.
// --memory keeps the bucket's objects in memory only (benchmarks). The first line written is the
// origin, e.g. "https://localhost:41234".
import buffer from 'node:buffer';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Accounts } from './lib/accounts.mjs';
import { Bucket, sendS3Error } from './lib/bucket.mjs';
import { Control, logBody } from './lib/control.mjs';
import { readBody, sendJson } from './lib/http.mjs';
import { Releases } from './lib/releases.mjs';
import { Store } from './lib/store.mjs';

const [portText, dataDir, ...flags] = process.argv.slice(2);
const plain = flags.includes('--http');
const inMemory = flags.includes('--memory');
if (portText === undefined || dataDir === undefined || !/^[0-9]+$/.test(portText) || flags.some((f) => f !== '--http' && f !== '--memory')) {
    process.stderr.write('usage: server.mjs PORT DATA_DIR [--http] [--memory]\n');
    process.exit(2);
}

const here = path.dirname(fileURLToPath(import.meta.url));
const store = new Store(dataDir);
const control = new Control(store);
const releases = new Releases();
control.releases = releases;
let accounts;
let bucket;

const handler = async (req, res) => {
    let url;
    try {
        url = new URL(req.url, 'http://127.0.0.1');
    } catch {
        return sendJson(res, 400, { error: 'invalid_request' });
    }
    if (url.pathname.startsWith('/_control/')) return control.handle(req, res, url);
    // Every answer of the service tells its own time, as a server whose clock is off would.
    if (store.modes.clockOffsetMs !== 0) res.setHeader('Date', new Date(store.now()).toUTCString());

    const entry = control.record(req, url);
    // What the bucket looked like when the request's head arrived, before its body is read: a
    // conditional write that another request overtakes meanwhile loses the race (409).
    bucket.noteArrival(req);
    let fault = null;
    try {
        // An object PUT may be as large as a buffer can be (S3 takes up to 5 GiB in one PUT).
        req.bodyBuffer = await readBody(req, url.pathname.startsWith('/api/files/') ? buffer.constants.MAX_LENGTH : undefined);
        logBody(entry, req.bodyBuffer);
        fault = control.takeFault(req, url);
        if (fault?.delayMs) await new Promise((resolve) => setTimeout(resolve, fault.delayMs));
        if (fault?.drop) return req.socket.destroy();
        if (fault?.dropReply) loseReply(req, res);
        if (fault?.status) {
            // As the bucket refuses: an S3 error document with that code.
            if (fault.s3Code) return sendS3Error(res, { status: fault.status, code: fault.s3Code, description: 'injected fault' }, url.pathname);
            return sendJson(res, fault.status, fault.body ?? { error: 'injected_fault' });
        }
        if (releases.handle(req, res, url)) return;
        if (await accounts.handle(req, res, url)) return;
        if (await bucket.handle(req, res, url)) return;
        sendJson(res, 404, { error: 'not_found' });
    } catch (e) {
        process.stderr.write(`fake-service: ${req.method} ${url.pathname}: ${e.stack ?? e}\n`);
        if (!res.headersSent) sendJson(res, 500, { error: 'server_error' });
        else res.destroy();
    } finally {
        if (fault?.dropReply) req.socket.destroy();
    }
};

// The request is handled in full (an object is stored, an upload completed) and its answer lost
// on the way: nothing of it is sent, and the connection ends once it is complete.
function loseReply(req, res) {
    res.write = () => true;
    res.end = () => {
        req.socket.destroy();
        return res;
    };
}

const server = plain
    ? http.createServer(handler)
    : https.createServer(
          {
              key: fs.readFileSync(path.join(here, 'dev-tls', 'localhost.key')),
              cert: fs.readFileSync(path.join(here, 'dev-tls', 'localhost.pem')),
          },
          handler,
      );

// Idle kept-alive connections stay open as long as a bucket keeps them (a client that reuses one
// just as a short timeout closes it sees "other side closed").
server.keepAliveTimeout = 60000;
server.headersTimeout = 65000;

server.listen(Number(portText), '127.0.0.1', () => {
    const port = server.address().port;
    const origin = plain ? `http://127.0.0.1:${port}` : `https://localhost:${port}`;
    accounts = new Accounts(store, origin);
    bucket = new Bucket(store, dataDir, origin, { inMemory });
    control.bucket = bucket;
    process.stdout.write(`${origin}\n`);
});

process.on('exit', () => bucket?.flush());
const stop = () => server.close(() => process.exit(0)) && server.closeAllConnections();
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
