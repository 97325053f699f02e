// What the simulator keeps across restarts (registrations, refresh tokens,
// storage keys) lives in DATA/state.json; modes are reset at every start.
import fs from 'node:fs';
import path from 'node:path';

export const DEFAULT_USER = { userId: '7d3c1f0a-5b2e-4c8d-9a6f-1e2d3c4b5a69', email: 'ana@example.com' };

export function defaultModes() {
    return {
        consent: 'auto', // or 'deny'
        rotateRefresh: false,
        user: { ...DEFAULT_USER }, // the account that consents in the browser
        registrationReply: null, // { status, clientId }
        tokenReply: null, // { status, contentType (null: none), emptyBody, omitRefresh }
        credentialReply: null, // { endpoint, accessKeyId, secret }
        nativePartSize: 8 * 1024 * 1024, // bytes per part of the native upload
        nativeExtraUrls: 0, // part URLs handed out beyond those the size needs
        clockOffsetMs: 0, // how far the service's clock is ahead of the machine's (Date header, SigV4 time check)
        // S3 conditional writes (If-Match, If-None-Match, x-amz-copy-source-if-match): 'honour' as AWS S3
        // does, 'ignore' as a service without the feature that accepts the headers, 'refuse' (501 NotImplemented).
        conditionalWrites: 'honour',
    };
}

export class Store {
    constructor(dataDir) {
        this.file = path.join(dataDir, 'state.json');
        fs.mkdirSync(dataDir, { recursive: true });
        this.state = { clients: {}, refreshTokens: {}, keys: {} };
        if (fs.existsSync(this.file)) Object.assign(this.state, JSON.parse(fs.readFileSync(this.file, 'utf8')));
        this.modes = defaultModes();
    }

    save() {
        const tmp = `${this.file}.tmp`;
        fs.writeFileSync(tmp, JSON.stringify(this.state, null, 1));
        fs.renameSync(tmp, this.file);
    }

    // The service's own time, which a test may set ahead of or behind the machine's.
    now() {
        return Date.now() + this.modes.clockOffsetMs;
    }

    reset() {
        this.state = { clients: {}, refreshTokens: {}, keys: {} };
        this.modes = defaultModes();
        this.save();
    }
}
