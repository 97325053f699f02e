// Runs `tarvo-devtool url` on a few inputs and checks its exit code and its one line of output
// against Node's WHATWG URL. Usage: node devtool_url_test.mjs DEVTOOL [LAUNCHER...]
// (the Windows build passes its Wine launcher).
import { spawnSync } from 'node:child_process';
import assert from 'node:assert/strict';

const [devtool, ...launcher] = process.argv.slice(2);

function run(...args) {
    const [command, ...prefix] = launcher.length ? launcher : [devtool];
    const argv = launcher.length ? [...prefix, devtool, ...args] : args;
    // Wine turns the Unix arguments into UTF-16 by the locale; make it UTF-8 whatever the caller has.
    const env = { ...process.env, LC_ALL: 'C.UTF-8' };
    const result = spawnSync(command, argv, { encoding: 'utf8', env });
    if (result.error) throw result.error;
    return { code: result.status, out: result.stdout, err: result.stderr };
}

const FIELDS = ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search', 'hash'];
const nodeLine = (url) => JSON.stringify(Object.fromEntries(FIELDS.map((f) => [f, url[f]]))) + '\n';

const accepted = [
    ['HTTPS://us er:p@ss@Example.COM:443/a/./b/%2e%2E/c d?q=\'1\'#frag ment'],
    ['http://0x7f.1:8080/x'],
    ['http://[0:0::FFFF:1.2.3.4]/'],
    ['http://h/?'],
    ['http://ÉTÉ.com/é?ç#ã'],
    ['../x?y#z', 'http://h/a/b/c'],
    ['//other:81', 'https://h/'],
];
let failures = 0;
function check(name, test) {
    try {
        test();
        console.log(`ok    ${name}`);
    } catch (error) {
        failures++;
        console.log(`FAIL  ${name}\n${error.message}`);
    }
}

for (const args of accepted) {
    check(`accepts ${JSON.stringify(args)}`, () => {
        const expected = nodeLine(new URL(...args));
        const { code, out, err } = run('url', ...args);
        assert.equal(err, '');
        assert.equal(out, expected);
        assert.equal(code, 0);
    });
}

const refused = [
    [['http://ex ample/'], /^error\tEndereço inválido: .+\n$/],
    [['http://h:65536/'], /^error\tEndereço inválido: .+\n$/],
    [['relative/only'], /^error\tEndereço inválido: .+\n$/],
    [['mailto:a@b'], /^error\tEndereço não suportado: só http e https\.\n$/],
    [['x', 'file:///tmp/'], /^error\tBase inválida: Endereço não suportado: só http e https\.\n$/],
];
for (const [args, pattern] of refused) {
    check(`refuses ${JSON.stringify(args)}`, () => {
        const { code, out } = run('url', ...args);
        assert.match(out, pattern);
        assert.equal(code, 1);
    });
}

check('usage errors exit 2 and print nothing on standard output', () => {
    for (const args of [[], ['url'], ['url', 'a', 'b', 'c'], ['no-such-command']]) {
        const { code, out, err } = run(...args);
        assert.equal(code, 2, JSON.stringify(args));
        assert.equal(out, '');
        assert.match(err, /tarvo-devtool url/);
    }
});

process.exit(failures ? 1 : 0);
