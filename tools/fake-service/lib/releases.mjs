// The update files at the origin root: "TarvoDrive-update.json" and "TarvoDriveSetup.exe",
// signed with the development update key. Nothing is published until a test or the preview
// asks for it; a mode serves one of the bad cases a client must refuse.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sendJson } from './http.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const DEV_KEY = crypto.createPrivateKey(fs.readFileSync(path.join(here, '..', 'dev-update-key.pem')));

export const MANIFEST_PATH = '/TarvoDrive-update.json';
export const INSTALLER_PATH = '/TarvoDriveSetup.exe';
export const RELEASE_MODES = [
    'ok',
    'missing', // 404 for the manifest
    'redirect', // 302 for the manifest
    'oversized', // a manifest of 16,385 bytes
    'extra-member', // a fifth member
    'changed-size', // size changed after signing
    'bad-signature', // signed by another key
    'installer-longer', // one byte more than signed, no declared length
    'installer-shorter', // one byte less than signed, no declared length
    'no-length', // the right bytes without a declared length
    'wrong-length', // a declared length that differs from the signed size
];

// A stand-in installer for the Linux preview: records its arguments and ends with 0.
export function scriptInstaller(version) {
    return Buffer.from(
        '#!/bin/sh\n' +
            `# Tarvo Drive ${version}: development release, not an installer.\n` +
            'echo "installer ran: $*" >>"${TARVO_INSTALLER_LOG:-/dev/null}"\n' +
            'exit 0\n',
    );
}

export function signRelease(version, installer, key = DEV_KEY) {
    const sha256 = crypto.createHash('sha256').update(installer).digest('hex');
    const size = installer.length;
    const message = Buffer.from(`${version}\n${sha256}\n${size}\n`, 'utf8');
    const signature = crypto.sign(null, message, key).toString('base64');
    return { version, sha256, size, signature };
}

export class Releases {
    constructor() {
        this.reset();
    }

    reset() {
        this.release = null; // { manifest, installer, mode }
    }

    // { version, installerPath?, mode? }: publishes a release (replacing the one before).
    publish({ version, installerPath, mode = 'ok' }) {
        if (!RELEASE_MODES.includes(mode)) throw new Error(`unknown release mode ${mode}`);
        const installer = installerPath ? fs.readFileSync(installerPath) : scriptInstaller(version);
        this.release = { manifest: signRelease(version, installer), installer, mode };
        return this.release.manifest;
    }

    // True when it answered.
    handle(req, res, url) {
        if (req.method !== 'GET' || (url.pathname !== MANIFEST_PATH && url.pathname !== INSTALLER_PATH)) return false;
        const release = this.release;
        if (!release || (release.mode === 'missing' && url.pathname === MANIFEST_PATH)) {
            sendJson(res, 404, { error: 'not_found' });
            return true;
        }
        if (url.pathname === MANIFEST_PATH) this.sendManifest(res, release);
        else this.sendInstaller(res, release);
        return true;
    }

    sendManifest(res, { manifest, mode }) {
        if (mode === 'redirect') {
            res.writeHead(302, { Location: `${MANIFEST_PATH}?moved`, 'Content-Length': 0 });
            return res.end();
        }
        let value = { ...manifest };
        if (mode === 'extra-member') value.notes = 'Novidades desta versão';
        if (mode === 'changed-size') value.size += 1;
        if (mode === 'bad-signature') {
            const other = crypto.generateKeyPairSync('ed25519').privateKey;
            value.signature = crypto
                .sign(null, Buffer.from(`${value.version}\n${value.sha256}\n${value.size}\n`), other)
                .toString('base64');
        }
        let body = Buffer.from(JSON.stringify(value), 'utf8');
        if (mode === 'oversized') body = Buffer.concat([body, Buffer.alloc(16385 - body.length, ' ')]);
        res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': body.length });
        res.end(body);
    }

    sendInstaller(res, { installer, mode }) {
        let body = installer;
        if (mode === 'installer-longer') body = Buffer.concat([installer, Buffer.from([0])]);
        if (mode === 'installer-shorter') body = installer.subarray(0, installer.length - 1);
        const chunked = ['installer-longer', 'installer-shorter', 'no-length'].includes(mode);
        const headers = { 'Content-Type': 'application/octet-stream' };
        if (mode === 'wrong-length') {
            body = Buffer.concat([installer, Buffer.from([0])]);
            headers['Content-Length'] = body.length;
        } else if (!chunked) {
            headers['Content-Length'] = body.length;
        }
        res.writeHead(200, headers);
        // Without a declared length Node sends the body chunked.
        res.end(body);
    }
}
