// `tarvo-devtool inspect-cache` on small caches: clean, dirty, and one a connect would refuse.
// Usage: node devtool_inspect_cache_test.mjs DEVTOOL [LAUNCHER...] (the Windows build passes
// its Wine launcher; Wine reads the Unix paths through its Z: drive).
import { spawnSync } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [devtool, ...launcher] = process.argv.slice(2);
const windows = launcher.length > 0;

function inspect(folder) {
    const [command, ...prefix] = windows ? launcher : [devtool];
    const argv = windows ? [...prefix, devtool, 'inspect-cache', `Z:${folder.replaceAll('/', '\\')}`] : ['inspect-cache', folder];
    const result = spawnSync(command, argv, { encoding: 'utf8', env: { ...process.env, LC_ALL: 'C.UTF-8' } });
    if (result.error) throw result.error;
    return { code: result.status, out: result.stdout.replaceAll('\r\n', '\n') };
}

function put(root, relative, text) {
    const file = path.join(root, ...relative.split('/'));
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, text);
}

const record = (dirty, size) =>
    JSON.stringify({ Dirty: dirty, Size: size, Rs: [{ Pos: 0, Size: size }], Fingerprint: 'etag', ModTime: 't', ATime: 't' });

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-inspect-'));
try {
    const cases = [
        ['a missing cache', () => {}, 0, 'clean\n'],
        ['a clean file', (root) => {
            put(root, 'vfs/tarvo/a.txt', 'ab');
            put(root, 'vfsMeta/tarvo/a.txt', record(false, 2));
        }, 0, 'clean\n'],
        ['a file not yet uploaded', (root) => {
            put(root, 'vfs/tarvo/a.txt', 'ab');
            put(root, 'vfsMeta/tarvo/a.txt', record(true, 2));
        }, 0, 'dirty\n'],
    ];
    for (const [name, build, code, out] of cases) {
        const root = path.join(work, name.replaceAll(' ', '-'));
        build(root);
        assert.deepEqual(inspect(root), { code, out }, name);
    }

    const orphan = path.join(work, 'orphan');
    put(orphan, 'vfs/tarvo/b.txt', 'b');
    const refused = inspect(orphan);
    assert.equal(refused.code, 1);
    assert.match(refused.out, /^error\tArquivo sem metadados; cache preservado: .*b\.txt\n$/);
    assert.ok(fs.existsSync(path.join(orphan, 'vfs', 'tarvo', 'b.txt')), 'the inspection must not touch the cache');

    const usage = spawnSync(windows ? launcher[0] : devtool, windows ? [...launcher.slice(1), devtool, 'inspect-cache'] : ['inspect-cache'], { encoding: 'utf8' });
    assert.equal(usage.status, 2);
} finally {
    fs.rmSync(work, { recursive: true, force: true });
}
console.log('devtool inspect-cache: ok');
