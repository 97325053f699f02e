// Writes a generated corpus of http/https URL inputs, each with Node's WHATWG `URL` answer, one
// JSON object per line, for the differential test of our parser. Also form-encoding cases,
// answered by Node's URLSearchParams. Deterministic: fixed seed, Node's standard library only.
//
// Non-ASCII host names are drawn only from the letters our IDNA step converts exactly (Latin-1,
// basic Greek and Cyrillic, CJK, kana, full-width ASCII, ideographic full stop); other non-ASCII
// hosts are refused by our parser on purpose and are not part of this comparison.
//
// Usage: node url_corpus.mjs OUTPUT.jsonl [URL_CASES] [FORM_CASES]
import { writeFileSync } from 'node:fs';
import { domainToUnicode } from 'node:url';

const [output, urlCount = '20000', formCount = '3000'] = process.argv.slice(2);
if (!output) {
    console.error('usage: node url_corpus.mjs OUTPUT.jsonl [URL_CASES] [FORM_CASES]');
    process.exit(2);
}

let seed = 0x7a2b1c3d;
function random() {  // mulberry32
    seed = (seed + 0x6d2b79f5) | 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const int = (n) => Math.floor(random() * n);
const pick = (list) => list[int(list.length)];
const chance = (p) => random() < p;
const repeat = (n, make) => Array.from({ length: n }, make).join('');

const SCHEMES = ['http', 'https', 'HTTP', 'HTTPS', 'Http', 'hTTpS'];
const AFTER_SCHEME = ['://', '://', '://', '://', ':/', ':', ':///', ':\\\\', ':/\\', ':\\/', '://///'];
const USER_PIECES = ['user', 'u', 'User', 'a b', '%40', '@', ':', 'p:w', 'é', '😀', '#', '?', '/', '%', '%zz',
    '[', ']', '^', '|', ';', '=', '`', '{', '}', '"', '<', '>', '\\', '\x01', '\x7f', '~', "'", '$&+,'];
const LABEL_CHARS = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_';
const NON_ASCII_LABEL_CHARS = ['é', 'É', 'ß', 'ü', 'Ü', 'ñ', 'ç', 'ø', 'ÿ', 'à', 'Þ', 'þ', 'α', 'Ω', 'ς', 'σ', 'Σ',
    'ж', 'Ж', 'ё', 'Ё', 'ї', 'Ї', 'я', '一', '龥', '中', '文', 'ぁ', 'か', 'が', 'ア', 'ヴ', 'ｅ', 'Ｅ', '１', '。', '．'];
const BAD_HOST_PIECES = [' ', '<', '>', '^', '|', '%', '%00', '%20', '%2F', '%3A', '%41', '%c3%a9', '%C3%89', '%ff',
    '%e2%82', '\x00', '\x01', '\x7f', '#', '@', '[', ']', '%5B', '*', '!', '$', '&', "'", '(', ')', '+', ',', ';',
    '=', '~', '{', '}', '"', '`', '\u00ad'];
const PUNYCODE_LABELS = ['xn--fa-hia', 'XN--FA-HIA', 'xn--t-9fab', 'xn--4gq', 'xn--abc-', 'xn--', 'xn--a',
    'xn--9ca', 'xn--3xa', 'xn--qxa'];
const PORTS = ['', ':', ':80', ':443', ':8080', ':0', ':65535', ':65536', ':00080', ':0443', ':99999999999999',
    ':8a', ':-1', ': 80', ':1e3', ':8080:9', ':21'];
const SEGMENTS = ['a', 'b', 'dir', 'file.txt', '.', '..', '%2e', '%2E', '.%2e', '%2e.', '%2E%2e', '%2e%2E%2e', '...',
    'a b', 'é', '😀', '%zz', '%', '%41', '%2F', '{x}', '`', '~', '|', '^', "'", '"', '<>', '[]', '\\', ';p=1', '@', ':',
    '\x01', '\x7f', '\u00a0', '\ufffd', '\uffff', 'a%2e', '.a', 'a.', 'C:', 'c|', '=', '&', '+', '$', '!', '*', ','];
const QUERY_CHARS = ['a', 'b', '=', '&', '+', ' ', "'", '"', '<', '>', '`', '{', '}', '%', '%20', '%zz', '%2B', 'é',
    '😀', '?', '/', '\\', '|', '^', '[', ']', '~', '\x01', '\x7f', '\u00a0', ';', ':', '@', '!', '$', '(', ')', '*'];
const FRAGMENT_CHARS = [...QUERY_CHARS.filter((c) => c !== '#'), '#', '##'];
const NOISE = ['\t', '\n', '\r'];
const EDGES = [' ', '\x00', '\x01', '\x1f', '\t', '\n', '  ', '\x0c'];

function label() {
    const kind = int(10);
    if (kind < 6) return repeat(1 + int(8), () => pick(LABEL_CHARS));
    if (kind < 8) return repeat(1 + int(5), () => chance(0.6) ? pick(NON_ASCII_LABEL_CHARS) : pick(LABEL_CHARS));
    if (kind < 9) return pick(PUNYCODE_LABELS);
    return repeat(int(3), () => pick(LABEL_CHARS)) + pick(BAD_HOST_PIECES) + repeat(int(3), () => pick(LABEL_CHARS));
}

function domain() {
    let text = repeat(1 + int(3), () => label() + '.');
    text = text.slice(0, -1);
    if (chance(0.1)) text += '.';
    if (chance(0.1)) text = text.replace(/[a-z]/, (c) => '%' + c.charCodeAt(0).toString(16));
    if (chance(0.05)) text += '.' + ipv4Part();
    return text;
}

function ipv4Part() {
    const n = pick([0, 1, 7, 8, 9, 10, 127, 255, 256, 4095, 65535, 65536, 16777215, 16777216, 4294967295,
        4294967296, int(256), int(65536), int(4294967296)]);
    switch (int(7)) {
        case 0: return '0x' + n.toString(16);
        case 1: return '0X' + n.toString(16).toUpperCase();
        case 2: return '0' + n.toString(8);
        case 3: return pick(['0x', '0X', '09', '08', '0x1g', '00', '000', '', 'a', '1e2', '999999999999999999999']);
        default: return String(n);
    }
}

function ipv4() {
    const parts = Array.from({ length: pick([1, 2, 3, 4, 4, 4, 5]) }, ipv4Part);
    let text = parts.join('.');
    if (chance(0.1)) text += '.';
    return text;
}

function ipv6Piece() {
    return pick(['0', '0', '1', 'ffff', 'FFFF', 'abcd', 'AbCd', '00', '0000', '00000', '12345', 'g', int(65536).toString(16)]);
}

function ipv6() {
    const count = pick([8, 8, 7, 6, 5, 3, 1, 0, 9]);
    const pieces = Array.from({ length: count }, ipv6Piece);
    let text;
    if (chance(0.5) && count > 0) {
        const at = int(count + 1);
        text = pieces.slice(0, at).join(':') + '::' + pieces.slice(at).join(':');
    } else {
        text = pieces.join(':');
    }
    if (chance(0.2)) text = text.replace(/[^:]*$/, pick(['1.2.3.4', '127.0.0.1', '255.255.255.255', '1.2.3',
        '1.2.3.4.5', '01.2.3.4', '256.1.1.1', '1..2.3', '0.0.0.0', '.1.2.3']));
    if (chance(0.05)) text = pick([':::', '1::2::3', ':1', '1:', '::%31', '::1%5D', 'v1.x', '::1 ', '::\t1']);
    return '[' + text + (chance(0.03) ? '' : ']');
}

function host() {
    switch (int(10)) {
        case 0: case 1: case 2: case 3: return domain();
        case 4: case 5: case 6: return ipv4();
        case 7: case 8: return ipv6();
        default: return pick(['', 'localhost', 'LOCALHOST', 'example.com', '127.0.0.1', '%31%32%37.0.0.1', '0', '0x',
            '1.2.3.4.5', 'test.42', '1.2.3.0x4', '%zz', 'a%2eb', 'ex%2Fample']);
    }
}

function userinfo() {
    if (!chance(0.25)) return '';
    const user = repeat(int(3), () => pick(USER_PIECES));
    const password = chance(0.5) ? ':' + repeat(int(3), () => pick(USER_PIECES)) : '';
    return user + password + '@';
}

function path() {
    let text = '';
    const count = int(6);
    for (let i = 0; i < count; i++) text += (chance(0.85) ? '/' : '\\') + pick(SEGMENTS);
    if (chance(0.2)) text += pick(['/', '\\', '//']);
    return text;
}

const query = () => (chance(0.4) ? '?' + repeat(int(8), () => pick(QUERY_CHARS)) : '');
const fragment = () => (chance(0.3) ? '#' + repeat(int(6), () => pick(FRAGMENT_CHARS)) : '');

function addNoise(text) {
    if (chance(0.1)) {
        const points = Array.from(text);  // whole code points: never split a surrogate pair
        points.splice(int(points.length + 1), 0, pick(NOISE));
        text = points.join('');
    }
    if (chance(0.05)) text = pick(EDGES) + text;
    if (chance(0.05)) text += pick(EDGES);
    return text;
}

function absolute() {
    return pick(SCHEMES) + pick(AFTER_SCHEME) + userinfo() + host() + (chance(0.3) ? pick(PORTS) : '') +
        path() + query() + fragment();
}

const BASES = ['http://example.com/a/b/c?q=1#f', 'https://u:p@h.example:8443/x/y/', 'http://[::1]/', 'https://1.2.3.4/dir/file',
    'http://example.com', 'HTTPS://Example.COM:443/%2e/a?x#y', 'http://a/b/c/d;p?q'];
const RELATIVE_STARTS = ['', '/', '//', '\\', '\\\\', '/\\', './', '../', '../../../../', '?', '#', 'http:', 'https:',
    'HTTP:', 'http:/', 'https:/', 'http:\\\\', '.', '..', '%2e/', '%2e%2e/', ' ', '\t'];

function relative() {
    const start = pick(RELATIVE_STARTS);
    let rest;
    switch (int(4)) {
        case 0: rest = userinfo() + host() + (chance(0.3) ? pick(PORTS) : '') + path(); break;
        case 1: rest = path().replace(/^[/\\]/, ''); break;
        default: rest = path();
    }
    return start + rest + query() + fragment();
}

// Node 20's URL (ada 2.9.2) leaves "." and ".." segments in some paths, for example
// "https://h/b/.a/.." stays as it is. The standard never keeps such a segment; these answers
// are marked, and the test compares everything but the path for them.
const DOT_SEGMENT = /\/\.\.?(?=\/|$)/;

function nodeAnswer(input, base) {
    try {
        const url = base === undefined ? new URL(input) : new URL(input, base);
        return {
            ok: true, node_dot_segment_bug: DOT_SEGMENT.test(url.pathname), href: url.href, protocol: url.protocol, username: url.username, password: url.password,
            host: url.host, hostname: url.hostname, port: url.port, pathname: url.pathname, search: url.search,
            hash: url.hash,
        };
    } catch {
        return { ok: false };
    }
}

// The non-ASCII code points our host parser converts, as they stand after mapping; the C++
// side keeps the same list (src/common/url_idna.cpp).
const SUPPORTED_RANGES = [[0xdf, 0xf6], [0xf8, 0xff], [0x3b1, 0x3c9], [0x430, 0x45f], [0x4e00, 0x9fa5],
    [0x3041, 0x3094], [0x30a1, 0x30f6], [0x1f600, 0x1f64f]];
// Code points that map onto the supported ones (or onto ASCII, or to nothing).
const MAPPED_RANGES = [[0xc0, 0xd6], [0xd8, 0xde], [0x391, 0x3a1], [0x3a3, 0x3a9], [0x400, 0x42f],
    [0xff01, 0xff5e], [0x3002, 0x3002], [0xff0e, 0xff0e], [0xff61, 0xff61], [0xad, 0xad]];
const supported = (cp) => cp < 0x80 || SUPPORTED_RANGES.some(([a, b]) => cp >= a && cp <= b);
const lines = [];

// Every code point of the supported set, once, inside a host: checks the mapping table itself.
for (const [first, last] of [...SUPPORTED_RANGES, ...MAPPED_RANGES]) {
    for (let cp = first; cp <= last; cp++) {
        const input = `http://x${String.fromCodePoint(cp)}y.Example/`;
        lines.push(JSON.stringify({ kind: 'url', input, base: null, ...nodeAnswer(input) }));
    }
}

let generated = 0;
while (generated < Number(urlCount)) {
    const withBase = chance(0.3);
    const input = addNoise(withBase ? relative() : absolute());
    const base = withBase ? pick(BASES) : undefined;
    const answer = nodeAnswer(input, base);
    // Hosts beyond the supported letters are refused by us on purpose: leave them out.
    if (answer.ok && !Array.from(domainToUnicode(answer.hostname)).every((ch) => supported(ch.codePointAt(0))))
        continue;
    lines.push(JSON.stringify({ kind: 'url', input, base: base ?? null, ...answer }));
    generated++;
    // Node's own serialization, read again, must come out the same on both sides.
    if (answer.ok && chance(0.2))
        lines.push(JSON.stringify({ kind: 'url', input: answer.href, base: null, ...nodeAnswer(answer.href) }));
}

// ASCII only, as in a request target or a parsed query: Node 20's URLSearchParams garbles raw
// non-ASCII text next to escapes (it reads "😀" as "=\u0000").
const FORM_PIECES = ['a', 'b', 'name', '=', '&', '&&', '+', '%20', '%2B', '%26', '%3D', '%zz', '%', '%f', '%ff',
    '%FE', '%e2%82', '%e2%82%ac', '%C3%A9', '%ed%a0%80', '%f0%9f%98', '%f4%90%80%80', '%c0%af', ' ', '~',
    '*', '-', '.', '_', '!', "'", '(', ')', '/', '?', '#', ';'];
const VALUE_PIECES = ['a', 'B', '0', ' ', '+', '&', '=', '%', '~', '*', '-', '.', '_', '!', "'", '(', ')', '/', '?',
    'é', '😀', '\u00a0', '\x01', '\x7f', '"', '<', '>', '`', '{', '}', '[', ']', '|', '\\', '^', '$', ',', ':', ';', '@'];
for (let i = 0; i < Number(formCount); i++) {
    const text = repeat(int(10), () => pick(FORM_PIECES)).replace(/^\?+/, '');
    lines.push(JSON.stringify({ kind: 'form_parse', input: text, pairs: [...new URLSearchParams(text)] }));
    const pairs = Array.from({ length: int(4) }, () => [repeat(int(4), () => pick(VALUE_PIECES)),
        repeat(int(5), () => pick(VALUE_PIECES))]);
    lines.push(JSON.stringify({ kind: 'form_serialize', pairs, output: new URLSearchParams(pairs).toString() }));
}
writeFileSync(output, lines.join('\n') + '\n');
