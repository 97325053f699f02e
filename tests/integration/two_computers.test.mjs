// Two computers signed in to one account change the same files: two runs of the host program, each
// with its own profile and COMPUTERNAME, each with its own rclone drive, against the one simulator.
// In every case nothing either side saved may be lost: each version a side saved (and did not
// replace itself) is in the bucket at the end, byte for byte, at its own name or in a conflict
// copy beside it; both drives show what the bucket holds; and each program tells its user what
// happened on its side, in the program's own words.
//
// Each case works in a folder of its own below arquivos/, so the cases that need no outage run
// side by side; the outage case runs alone. Each case prints one line with its final state (which
// version each name holds on the bucket and on both drives, and the notifications).
// TWO_COMPUTERS_REQUESTS=FILE also writes the simulator's request log there, per case and computer.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { driveFixture, sleep } from './console_program.mjs';

// What the user reads, in one place.
const TEXTS = {
    // "notas (conflito de PC-A 2026-12-18 01h02m03s).txt", in the original's folder, in local time.
    conflictCopy: /^(?<base>.+) \(conflito de (?<computer>.+) (?<year>\d{4})-(?<month>\d{2})-(?<day>\d{2}) (?<hour>\d{2})h(?<minute>\d{2})m(?<second>\d{2})s\)(?<ext>\.[^.]*)?$/,
    conflict: (file, copy) => `O arquivo ${file} foi alterado em outro computador. As duas versões foram mantidas: a outra está em ${copy}.`,
    notDeleted: (file) => `O arquivo ${file} foi alterado em outro computador e por isso não foi apagado.`,
    deletedElsewhere: (file) => `O arquivo ${file} foi apagado em outro computador; a versão deste computador foi mantida.`,
    // An upload that fails while the service is gone.
    uploadFailed: /^Não foi possível enviar arquivos\/[^:]+: /,
};

const CONNECTED = /^status\t1\t1\t0\tK: — conectado$/;
// The status of a drive whose files wait for the service.
const WAITING = /^status\t1\t1\t0\t(Há arquivos aguardando reenvio\. Verifique sua conexão\.|Sem conexão com o servidor\.[^\t]*)(\t|$)/;
// rclone keeps a folder's listing this long (--dir-cache-time): a side's edit made later than
// this after its listing may already be based on the other side's version.
const LISTING_KEPT_MS = 30000;
// How long a case may take to reach its final state: past a listing's refresh on both drives,
// and past rclone's upload retries after an outage.
const SETTLE_MS = 180000;
const SETTLE_AFTER_OUTAGE_MS = 300000;
const BIG = 6 * 1024 * 1024; // above the bridge's native-upload threshold (4 MiB)

const fx = driveFixture('tarvo-two-computers-');
const { skip, control, storedObject } = fx;
const sides = {
    A: { computer: 'PC-A', home: 'pc-a', run: null, drive: null },
    B: { computer: 'PC-B', home: 'pc-b', run: null, drive: null },
};
const other = (side) => (side === 'A' ? 'B' : 'A');
// Each case's final state, for the last check that nothing changed afterwards.
const finished = [];

// Resolves with what `work` gave, or fails after `ms`: a drive that hangs fails the case.
function within(ms, what, work) {
    let timer;
    return Promise.race([
        work().finally(() => clearTimeout(timer)),
        new Promise((_, reject) => {
            timer = setTimeout(() => reject(new Error(`${what} took more than ${ms} ms`)), ms);
        }),
    ]);
}

// Polls `check` (true when done) until it holds, or fails with `what` after `ms`.
async function until(ms, what, check) {
    const deadline = Date.now() + ms;
    for (;;) {
        if (await check()) return;
        assert.ok(Date.now() < deadline, `${what}: not within ${ms} ms`);
        await sleep(500);
    }
}

async function waitStored(key, bytes, ms = 60000) {
    await until(ms, `${key} stored`, async () => (await storedObject(key))?.equals(bytes));
}

async function waitGone(key, ms = 60000) {
    await until(ms, `${key} removed from the bucket`, async () => (await storedObject(key)) === null);
}

// A file on a drive is opened only when its size is the one looked for: rclone puts off the
// upload of a changed file while it is opened again, so reading a file that waits to go up would
// hold it back. (Every version of a case has a size of its own.)

// The file's bytes when it has `bytes`' size, else null.
async function readOnDrive(side, rel, bytes) {
    const file = path.join(sides[side].drive, rel);
    try {
        return await within(60000, `reading ${rel} on drive ${side}`, async () => {
            if ((await fs.promises.stat(file)).size !== bytes.length) return null;
            return fs.promises.readFile(file);
        });
    } catch (e) {
        if (e.code === 'ENOENT') return null;
        throw e;
    }
}

// The files below `folder` on a side's drive (folders themselves left out), name → { size,
// bytes }: the bytes read only where the bucket holds that name with that size.
async function driveFiles(side, folder, bucket) {
    const files = new Map();
    const walk = async (dir, rel) => {
        let entries;
        try {
            entries = await fs.promises.readdir(dir, { withFileTypes: true });
        } catch (e) {
            if (e.code === 'ENOENT' && rel === '') return;
            throw e;
        }
        for (const entry of entries) {
            const name = rel ? `${rel}/${entry.name}` : entry.name;
            const file = path.join(dir, entry.name);
            if (entry.isDirectory()) {
                await walk(file, name);
                continue;
            }
            const { size } = await fs.promises.stat(file);
            files.set(name, { size, bytes: bucket.get(name)?.length === size ? await fs.promises.readFile(file) : null });
        }
    };
    await within(120000, `listing ${folder} on drive ${side}`, () => walk(path.join(sides[side].drive, folder), ''));
    return files;
}

// The objects below `folder` in the bucket, name → bytes.
async function bucketFiles(folder) {
    const listing = await control('GET', 'objects');
    const files = new Map();
    for (const key of Object.keys(listing.arquivos ?? {}).sort()) {
        if (!key.startsWith(`${folder}/`)) continue;
        const bytes = await storedObject(key);
        if (bytes) files.set(key.slice(folder.length + 1), bytes);
    }
    return files;
}

function notificationsOf(side, ctx) {
    return sides[side].run.lines
        .slice(ctx.from[side])
        .filter((line) => line.startsWith('notify\t') && line.includes(`arquivos/${ctx.folder}/`))
        .map((line) => line.slice('notify\t'.length));
}

// One case's world: its folder, the versions its sides wrote (a label's first letter is the side
// that wrote it) and those that must survive.
function caseContext(folder, size) {
    return {
        folder,
        size,
        began: Date.now(),
        versions: new Map(),
        keep: [],
        notes: [],
        from: { A: sides.A.run.lines.length, B: sides.B.run.lines.length },
        // Each version has a size of its own, so that rclone's listing tells it apart.
        make(label) {
            const pad = this.versions.size * 17;
            const bytes = size
                ? crypto.randomBytes(size + pad)
                : Buffer.from(`${folder} versão ${label} ${crypto.randomBytes(8).toString('hex')}\n${'.'.repeat(pad)}\n`);
            this.versions.set(label, bytes);
            return bytes;
        },
        path(rel) {
            return `${folder}/${rel}`;
        },
        // Saves a new version from a side's drive, as an application's "save" does (the file
        // truncated and written whole).
        // A save slower than a user would wait is noted in the case's line.
        async save(side, rel, label, { keep = true, ms = 60000 } = {}) {
            const bytes = this.make(label);
            if (keep) this.keep.push(label);
            const file = path.join(sides[side].drive, folder, rel);
            const began = Date.now();
            // The folder is made only when missing: rclone answers a mkdir of a folder that
            // exists from its parent's listing, which it fetches again once 30 s old, and while
            // the service is gone that waits on its retries for minutes.
            await within(ms, `saving ${rel} on drive ${side}`, async () => {
                try {
                    await fs.promises.writeFile(file, bytes);
                } catch (e) {
                    if (e.code !== 'ENOENT') throw e;
                    await fs.promises.mkdir(path.dirname(file), { recursive: true });
                    await fs.promises.writeFile(file, bytes);
                }
            });
            if (Date.now() - began > 5000) this.notes.push(`${side}'s save of ${label} took ${Date.now() - began} ms`);
            return bytes;
        },
        async remove(side, rel) {
            await within(120000, `deleting ${rel} on drive ${side}`, () => fs.promises.unlink(path.join(sides[side].drive, folder, rel)));
        },
        // Waits until the side's drive shows `label` at `rel` (for the other side, its listing of
        // the folder is then taken: returns when).
        async seen(side, rel, label, ms = 90000) {
            const bytes = this.versions.get(label);
            await until(ms, `${label} shown at ${rel} on drive ${side}`, async () => (await readOnDrive(side, path.join(folder, rel), bytes))?.equals(bytes));
            return Date.now();
        },
        // A version written by A and read on both drives, as the start of an edit on both.
        async seed(rel, label) {
            const bytes = await this.save('A', rel, label, { keep: false });
            await waitStored(this.path(rel), bytes);
            const listed = await this.seen('B', rel, label);
            await this.seen('A', rel, label);
            return listed;
        },
        // B's edit must be made on B's listing taken before A's version: otherwise the case is
        // not the one it says it is.
        stillOnListing(listed, what) {
            const age = Date.now() - listed;
            assert.ok(age < LISTING_KEPT_MS - 3000, `${what} came ${age} ms after B's listing, past rclone's ${LISTING_KEPT_MS} ms: the machine is too slow for this case`);
        },
    };
}

// A version's label; for a drive's file left unread, the label of the version of its size,
// marked so ("B1 by size").
function labelOf(ctx, content) {
    const bytes = Buffer.isBuffer(content) ? content : content.bytes;
    if (bytes) {
        for (const [label, version] of ctx.versions) if (version.equals(bytes)) return label;
        return `?${bytes.length}B`;
    }
    for (const [label, version] of ctx.versions) if (version.length === content.size) return `${label} by size`;
    return `?${content.size}B`;
}

function describe(ctx, files) {
    if (files.error) return `error: ${files.error}`;
    return [...files].map(([name, content]) => `${name}=${labelOf(ctx, content)}`).join(', ') || '(nothing)';
}

// Whether a drive's files (or the bucket's at another time) are the bucket's, byte for byte.
function sameFiles(files, bucket) {
    const bytesOf = (content) => (Buffer.isBuffer(content) ? content : content.bytes);
    return files.size === bucket.size && [...files].every(([name, content]) => bytesOf(content) && bucket.get(name)?.equals(bytesOf(content)));
}

// The bucket's and both drives' files below the case's folder, and each side's notifications;
// a case that judges more than these (`c.observe`) adds what it needs.
async function observe(c, ctx) {
    const state = { bucket: await bucketFiles(ctx.folder), drives: {}, told: {} };
    for (const side of ['A', 'B']) {
        try {
            state.drives[side] = await driveFiles(side, ctx.folder, state.bucket);
        } catch (e) {
            state.drives[side] = { error: e.code ?? e.message };
        }
        state.told[side] = notificationsOf(side, ctx);
    }
    if (c.observe) await c.observe(ctx, state);
    return state;
}

// ---- what a case expects of its final state (each gives the problems it sees)

// The folder holds exactly these names, each with the version labelled.
function exactly(names) {
    return (ctx, state) => {
        const problems = [];
        for (const [name, label] of Object.entries(names)) {
            const bytes = state.bucket.get(name);
            if (!bytes) problems.push(`${name} is not in the bucket`);
            else if (!bytes.equals(ctx.versions.get(label))) problems.push(`${name} holds ${labelOf(ctx, bytes)}, not ${label}`);
        }
        for (const name of state.bucket.keys()) if (!(name in names)) problems.push(`${name} should not be in the bucket`);
        return problems;
    };
}

// The name holds one of the two competing versions and a conflict copy beside it the other; the
// copy is named after the computer that wrote the version it holds, at a time of this case; the
// computer whose upload met the other version (`later`, or either when null) holds the name and
// is told, the other is not.
function conflictCopy(file, labels, later, { outage = false } = {}) {
    return (ctx, state) => {
        const problems = [];
        const dir = path.posix.dirname(file) === '.' ? '' : `${path.posix.dirname(file)}/`;
        const ext = path.posix.extname(file);
        const base = path.posix.basename(file, ext);
        const copies = [...state.bucket.keys()].filter((name) => {
            if (!name.startsWith(dir) || name.slice(dir.length).includes('/')) return false;
            const m = TEXTS.conflictCopy.exec(name.slice(dir.length));
            return m && m.groups.base === base && (m.groups.ext ?? '') === ext;
        });
        const others = [...state.bucket.keys()].filter((name) => name !== file && !copies.includes(name));
        if (others.length) problems.push(`unexpected names in the bucket: ${others.join(', ')}`);
        const atName = state.bucket.get(file) && labelOf(ctx, state.bucket.get(file));
        if (!labels.includes(atName)) problems.push(`${file} holds ${atName ?? 'nothing'}, not one of ${labels.join('/')}`);
        if (copies.length !== 1) {
            problems.push(`${copies.length} conflict copies of ${file}: ${copies.join(', ') || 'none'}`);
            const expectedSide = later ?? (atName && labels.includes(atName) ? atName[0] : null);
            for (const side of ['A', 'B']) {
                const told = state.told[side].filter((text) => !(outage && TEXTS.uploadFailed.test(text)));
                if (side === expectedSide && told.length === 0) problems.push(`no conflict notification on ${side}`);
                if (side !== expectedSide && told.length) problems.push(`notifications on ${side}: ${JSON.stringify(told)}`);
            }
            return problems;
        }
        const copy = copies[0];
        const inCopy = labelOf(ctx, state.bucket.get(copy));
        if (!labels.includes(inCopy) || inCopy === atName) problems.push(`the conflict copy holds ${inCopy}`);
        const m = TEXTS.conflictCopy.exec(copy.slice(dir.length)).groups;
        if (labels.includes(inCopy) && m.computer !== sides[inCopy[0]].computer)
            problems.push(`the conflict copy is named after ${m.computer}, but ${inCopy} was written by ${sides[inCopy[0]].computer}`);
        const stamp = new Date(+m.year, +m.month - 1, +m.day, +m.hour, +m.minute, +m.second).getTime();
        if (!(stamp >= ctx.began - 120000 && stamp <= Date.now() + 60000)) problems.push(`the conflict copy's time ${copy} is not a time of this case`);
        const winner = labels.includes(atName) ? atName[0] : null;
        if (later && winner && winner !== later) problems.push(`${file} holds ${atName}, but ${later}'s upload came later`);
        const told = winner ?? later;
        if (told) {
            const expected = { [told]: [TEXTS.conflict(shownAs(ctx, file), copy.slice(dir.length))], [other(told)]: [] };
            problems.push(...notified(ctx, state, expected, { outage }));
        }
        return problems;
    };
}

// Each side was told exactly these texts about the case's files (failed uploads during an
// outage left out when `outage`).
function notified(ctx, state, expected, { outage = false } = {}) {
    const problems = [];
    for (const side of ['A', 'B']) {
        const told = state.told[side].filter((text) => !(outage && TEXTS.uploadFailed.test(text)));
        const want = expected[side] ?? [];
        if (JSON.stringify([...told].sort()) !== JSON.stringify([...want].sort()))
            problems.push(`${side} was told ${JSON.stringify(told)}, expected ${JSON.stringify(want)}`);
    }
    return problems;
}

function tells(expected, options) {
    return (ctx, state) => notified(ctx, state, expected, options);
}

// A file as the notifications name it.
const shownAs = (ctx, name) => `arquivos/${ctx.folder}/${name}`;

// Everything that holds in every case, then the case's own expectations.
function judge(c, ctx, state) {
    const problems = [];
    const inBucket = [...state.bucket.values()];
    const lost = ctx.keep.filter((label) => !inBucket.some((bytes) => bytes.equals(ctx.versions.get(label))));
    if (lost.length) problems.push(`lost: ${lost.join(', ')}`);
    for (const side of ['A', 'B']) {
        if (state.drives[side].error) problems.push(`drive ${side}: ${state.drives[side].error}`);
        else if (!sameFiles(state.drives[side], state.bucket)) problems.push(`drive ${side} shows ${describe(ctx, state.drives[side])}`);
    }
    for (const expect of c.expect) problems.push(...expect(ctx, state));
    return { problems, lost };
}

function summary(ctx, state, lost, actError) {
    const told = (side) => state.told[side].map((text) => text.replaceAll(`arquivos/${ctx.folder}/`, '')).join(' / ') || '—';
    return [
        `two computers | ${ctx.folder}`,
        `bucket: ${describe(ctx, state.bucket)}`,
        `A: ${describe(ctx, state.drives.A)}`,
        `B: ${describe(ctx, state.drives.B)}`,
        `told A: ${told('A')}`,
        `told B: ${told('B')}`,
        `lost: ${lost.join(', ') || 'nothing'}`,
        ...ctx.notes,
        ...(actError ? [`failed: ${actError.message.split('\n')[0]}`] : []),
    ].join(' | ');
}

// Runs a case's steps, then polls until its final state holds (or the deadline), prints the state
// and fails with what is wrong.
async function runCase(t, c) {
    const ctx = caseContext(c.folder, c.size);
    let actError = null;
    try {
        const skipped = await c.act(ctx);
        if (skipped) return t.skip(skipped);
    } catch (e) {
        // The state the failed step left is still shown once.
        actError = e;
    }
    const deadline = Date.now() + (c.settleMs ?? SETTLE_MS);
    let state;
    let verdict;
    for (;;) {
        state = await observe(c, ctx);
        verdict = judge(c, ctx, state);
        if (verdict.problems.length === 0 || actError || Date.now() > deadline) break;
        await sleep(1000);
    }
    console.log(summary(ctx, state, verdict.lost, actError));
    if (actError) throw actError;
    assert.deepEqual(verdict.problems, [], `${c.folder}: the final state is not the expected one`);
    finished.push({ ctx, bucket: state.bucket, told: state.told });
}

// ---- the cases

// Both sides start from A0 read on both drives; A saves A1 and it is stored; then B, on its
// listing from before, saves B1. B's upload meets A1.
async function bothEdit(ctx, rel) {
    const listed = await ctx.seed(rel, 'A0');
    const a1 = await ctx.save('A', rel, 'A1');
    await waitStored(ctx.path(rel), a1);
    ctx.stillOnListing(listed, "B's save");
    await ctx.save('B', rel, 'B1');
}

const sideBySide = [
    {
        folder: 'ambos-editam',
        title: 'both edit one file within seconds: the later upload keeps the earlier version as a conflict copy',
        act: (ctx) => bothEdit(ctx, 'notas.txt'),
        expect: [conflictCopy('notas.txt', ['A1', 'B1'], 'B')],
    },
    {
        folder: 'editado-apos-apagado',
        title: 'an edit here of a file the other computer deleted first is kept, and the user is told',
        async act(ctx) {
            const listed = await ctx.seed('notas.txt', 'A0');
            await ctx.remove('A', 'notas.txt');
            await waitGone(ctx.path('notas.txt'));
            ctx.stillOnListing(listed, "B's save");
            await ctx.save('B', 'notas.txt', 'B1');
        },
        expect: [exactly({ 'notas.txt': 'B1' }), (ctx, state) => notified(ctx, state, { B: [TEXTS.deletedElsewhere(shownAs(ctx, 'notas.txt'))] })],
    },
    {
        folder: 'apagado-apos-editado',
        title: 'a delete here of what the other computer just edited is not carried out, and the file comes back',
        async act(ctx) {
            const listed = await ctx.seed('notas.txt', 'A0');
            const a1 = await ctx.save('A', 'notas.txt', 'A1');
            await waitStored(ctx.path('notas.txt'), a1);
            ctx.stillOnListing(listed, "B's delete");
            try {
                await ctx.remove('B', 'notas.txt');
                ctx.notes.push('B\'s delete: done');
            } catch (e) {
                // What the user's delete met is recorded; the final state is what is checked.
                ctx.notes.push(`B's delete: ${e.code ?? e.message}`);
            }
        },
        expect: [exactly({ 'notas.txt': 'A1' }), (ctx, state) => notified(ctx, state, { B: [TEXTS.notDeleted(shownAs(ctx, 'notas.txt'))] })],
    },
    {
        folder: 'pasta-renomeada',
        title: 'a folder renamed here while the other computer writes a new file into it loses nothing',
        async act(ctx) {
            const one = await ctx.save('A', 'pasta/um.txt', 'A0');
            const two = await ctx.save('A', 'pasta/dois.txt', 'A0b');
            await waitStored(ctx.path('pasta/um.txt'), one);
            await waitStored(ctx.path('pasta/dois.txt'), two);
            await ctx.seen('B', 'pasta/um.txt', 'A0');
            await ctx.seen('B', 'pasta/dois.txt', 'A0b');
            const renamed = Date.now();
            await Promise.all([
                ctx.save('B', 'pasta/novo.txt', 'B1'),
                within(120000, 'renaming the folder on drive A', () =>
                    fs.promises.rename(path.join(sides.A.drive, ctx.folder, 'pasta'), path.join(sides.A.drive, ctx.folder, 'pasta-nova')),
                ),
            ]);
            ctx.notes.push(`A's rename took ${Date.now() - renamed} ms`);
        },
        expect: [
            (ctx, state) => {
                const problems = [];
                for (const [name, label] of [['pasta-nova/um.txt', 'A0'], ['pasta-nova/dois.txt', 'A0b']])
                    if (!state.bucket.get(name)?.equals(ctx.versions.get(label))) problems.push(`${name} does not hold ${label}`);
                for (const name of ['pasta/um.txt', 'pasta/dois.txt']) if (state.bucket.has(name)) problems.push(`${name} is still in the bucket`);
                const b1 = [...state.bucket].filter(([, bytes]) => bytes.equals(ctx.versions.get('B1'))).map(([name]) => name);
                if (b1.length !== 1) problems.push(`B1 is at ${b1.join(', ') || 'no name'}`);
                return problems;
            },
            tells({}),
        ],
    },
    {
        folder: 'mesmo-nome-novo',
        title: 'both create the same new name: one version at the name, the other in a conflict copy',
        async act(ctx) {
            for (const side of ['A', 'B']) await within(60000, `making the folder on drive ${side}`, () => fs.promises.mkdir(path.join(sides[side].drive, ctx.folder), { recursive: true }));
            // B's listing of the folder, without the name.
            assert.deepEqual(await fs.promises.readdir(path.join(sides.B.drive, ctx.folder)), []);
            const listed = Date.now();
            const a1 = await ctx.save('A', 'novo.txt', 'A1');
            await waitStored(ctx.path('novo.txt'), a1);
            ctx.stillOnListing(listed, "B's save");
            await ctx.save('B', 'novo.txt', 'B1');
        },
        expect: [conflictCopy('novo.txt', ['A1', 'B1'], null)],
    },
    {
        folder: 'salvo-varias-vezes',
        title: 'one computer saving one file over and over alone never makes a conflict copy',
        async act(ctx) {
            for (let i = 1; i <= 5; i++) {
                const bytes = await ctx.save('A', 'notas.txt', `A${i}`, { keep: i === 5 });
                await waitStored(ctx.path('notas.txt'), bytes);
            }
        },
        expect: [exactly({ 'notas.txt': 'A5' }), tells({})],
    },
    {
        folder: 'resposta-perdida',
        title: 'an upload whose answer was lost and that is sent again makes no conflict copy',
        async act(ctx) {
            const a0 = await ctx.save('A', 'notas.txt', 'A0', { keep: false });
            await waitStored(ctx.path('notas.txt'), a0);
            const refused = await control('POST', 'faults', { count: 1, method: 'PUT', pathPrefix: `/api/files/s3/arquivos/${ctx.folder}/`, dropReply: true });
            if (refused?.error) return `the simulator does not take the dropReply fault yet (${refused.error_description ?? refused.error})`;
            ctx.faultFrom = Date.now();
            await ctx.save('A', 'notas.txt', 'A1');
        },
        expect: [
            exactly({ 'notas.txt': 'A1' }),
            tells({}),
            (ctx, state) => (state.putsAfterFault >= 2 ? [] : [`${state.putsAfterFault} PUT(s) of notas.txt reached the simulator: the lost answer was not followed by another`]),
        ],
        // The request log shows that the upload was sent again.
        async observe(ctx, state) {
            const log = await control('GET', 'log');
            state.putsAfterFault = log.filter((e) => e.method === 'PUT' && e.path === `/api/files/s3/arquivos/${ctx.folder}/notas.txt` && e.time >= ctx.faultFrom).length;
        },
    },
    {
        folder: 'grande-ambos-editam',
        title: 'both edit one file above the native-upload threshold: the later upload keeps the earlier version as a conflict copy',
        size: BIG,
        act: (ctx) => bothEdit(ctx, 'planilha.bin'),
        expect: [conflictCopy('planilha.bin', ['A1', 'B1'], 'B')],
    },
];

const outageCase = {
    folder: 'sem-servidor',
    title: 'both edit while the service is gone: once it is back both versions are kept',
    settleMs: SETTLE_AFTER_OUTAGE_MS,
    async act(ctx) {
        await ctx.seed('notas.txt', 'A0');
        const from = { A: sides.A.run.lines.length, B: sides.B.run.lines.length };
        await fx.stopService();
        try {
            // The older edit first. (A save may wait on rclone's retries of the service.)
            await ctx.save('A', 'notas.txt', 'A1', { ms: 300000 });
            await ctx.save('B', 'notas.txt', 'B1', { ms: 300000 });
            // Both edits wait on their computer for the service.
            await Promise.all(['A', 'B'].map((side) => sides[side].run.waitFor(WAITING, from[side], 240000)));
        } finally {
            await fx.startService();
        }
    },
    // Failed uploads during the outage may be told besides the conflict.
    expect: [conflictCopy('notas.txt', ['A1', 'B1'], null, { outage: true })],
};

// ---- the run

async function dumpRequests(title) {
    const out = process.env.TWO_COMPUTERS_REQUESTS;
    if (!out) return;
    const state = await control('GET', 'state');
    const computerOf = (entry) => {
        const auth = entry.headers.find(([name]) => name.toLowerCase() === 'authorization')?.[1] ?? '';
        const id = /Credential=([^/]+)\//.exec(auth)?.[1] ?? /X-Amz-Credential=([^%/]+)/.exec(entry.query)?.[1];
        return state.keys?.[id]?.deviceName ?? id ?? '-';
    };
    const lines = [`# ${title}`];
    for (const e of await control('GET', 'log')) {
        if (!e.path.startsWith('/api/files/')) continue;
        const wanted = e.headers.filter(([name]) => /^(x-amz-copy-source|x-amz-metadata-directive|if-match|if-none-match|range|x-tarvo-upload-size|content-length|content-md5|x-amz-meta-.*)$/i.test(name)).map(([n, v]) => `${n}=${v}`);
        lines.push(`${new Date(e.time).toISOString().slice(11, 23)} ${computerOf(e)} ${e.method} ${decodeURIComponent(e.path)}${e.query} ${wanted.join(' ')}`);
    }
    fs.appendFileSync(out, `${lines.join('\n')}\n`);
    await control('DELETE', 'log');
}

test('two computers sign in to one account and mount its drive', { skip, timeout: 300000 }, async () => {
    await Promise.all(
        Object.values(sides).map(async (side) => {
            side.run = fx.start(['--background'], { home: side.home, env: { COMPUTERNAME: side.computer } });
            await side.run.waitFor(/^status\t0\t[01]\t0\t/, 0, 60000);
            if (!side.run.lines.some((line) => line.includes('Montando a unidade'))) side.run.send('connect');
            await side.run.waitFor(CONNECTED, 0, 180000);
            side.drive = path.join(fx.drivesOf(side.home), 'K', 'arquivos');
        }),
    );
    // Each signed in as its own computer.
    const keys = Object.values((await control('GET', 'state')).keys).map((key) => key.deviceName).sort();
    assert.deepEqual(keys, ['PC-A', 'PC-B']);
});

test('what two computers do to the same files, case by case', { skip, timeout: 600000, concurrency: true }, async (t) => {
    assert.ok(sides.A.drive && sides.B.drive, 'the drives are not mounted');
    try {
        await Promise.all(sideBySide.map((c) => t.test(c.title, { timeout: 480000 }, (st) => runCase(st, c))));
    } finally {
        await dumpRequests('cases side by side');
    }
});

test(outageCase.title, { skip, timeout: 600000 }, async (t) => {
    assert.ok(sides.A.drive && sides.B.drive, 'the drives are not mounted');
    try {
        await runCase(t, outageCase);
    } finally {
        await dumpRequests('outage (log since the service came back)');
    }
});

test('afterwards nothing more changes and no other notification comes', { skip, timeout: 400000 }, async () => {
    assert.ok(sides.A.drive && sides.B.drive, 'the drives are not mounted');
    // Both drives have sent everything.
    const idle = (side) => sides[side].run.lines.filter((line) => line.startsWith('status\t')).at(-1);
    await until(300000, 'both drives idle', () => CONNECTED.test(idle('A')) && CONNECTED.test(idle('B')));
    for (const { ctx, bucket, told } of finished) {
        const now = await bucketFiles(ctx.folder);
        assert.ok(sameFiles(now, bucket), `${ctx.folder} changed afterwards: ${describe(ctx, bucket)} became ${describe(ctx, now)}`);
        for (const side of ['A', 'B']) assert.deepEqual(notificationsOf(side, ctx), told[side], `${ctx.folder}: more notifications on ${side}`);
    }
    const folders = [...sideBySide, outageCase].map((c) => `arquivos/${c.folder}/`);
    for (const side of ['A', 'B']) {
        const stray = sides[side].run.lines.filter((line) => line.startsWith('notify\t') && !folders.some((folder) => line.includes(folder)));
        assert.deepEqual(stray, [], `notifications on ${side} about no case`);
    }
    // Nothing waits to be sent: the program quits without asking.
    const asked = [];
    for (const side of ['A', 'B']) {
        const run = sides[side].run;
        const from = run.lines.length;
        run.send('exit');
        const { line } = await run.waitFor(/^(quit|ask\t.*)$/, from, 60000);
        if (line !== 'quit') {
            asked.push(`${side}: ${line}`);
            run.send('yes');
            await run.waitFor(/^quit$/, from, 60000);
        }
        assert.equal(await run.exited, 0);
    }
    assert.deepEqual(asked, [], 'files were still waiting to be sent at the end');
});
