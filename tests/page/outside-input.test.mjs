// Property runs over the page's readers of what books and XPS files hold (fast-check, a bounded
// number of cases each, the seed printed when one fails): the section sanitiser's style rules
// never let an outside address or an active style through, however a reference is spelled; the
// XPS value readers give only values of their kind; part names stay absolute and in the package;
// the ZIP caps judge any list of entries by the sizes they state.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import fc from 'fast-check';

const require = createRequire(import.meta.url);
const front = (name) => require(path.join(process.env.OMBRA_SOURCE_DIR || '../..', 'front', name));
const safety = front('book-safety.js');
const V = front('xps-values.js');
const Pk = front('xps-package.js');
const { checkEntries, LIMITS } = front('book-zip.js');

const RUNS = { numRuns: 2000 };

// ---- Style sheets of book sections ----

/** Outside addresses, each naming the one host the property looks for. */
const outside = fc.constantFrom('http://evil.example/a.png', 'HTTPS://EVIL.EXAMPLE/x.css', '//evil.example/x',
  'ftp://evil.example/f', 'evil.example/relative.png', 'file:///evil.example', ' http://evil.example ');
/** The book's own references. */
const own = fc.constantFrom('blob:ombra://localhost/1', '#grad', 'data:image/png;base64,AAAA', 'data:image/svg+xml,<svg/>');
const reference = fc.oneof(outside, own);

/**
 * A name spelled with CSS escapes or mixed case, as a hostile book may write it. A hexadecimal
 * escape ends with a blank (which the escape takes) where a digit, a blank or the next token follows.
 */
const spelled = (name) => fc.array(fc.constantFrom('plain', 'upper', 'hex', 'hexLong', 'letter'), { minLength: name.length, maxLength: name.length })
  .map((ways) => [...name].map((c, i) => {
    const way = /[a-z]/i.test(c) ? ways[i] : 'plain';
    const code = c.charCodeAt(0).toString(16);
    if (way === 'upper') return c.toUpperCase();
    if (way === 'hex') return `\\${code}${i === name.length - 1 || /[0-9a-f]/i.test(name[i + 1]) ? ' ' : ''}`;
    if (way === 'hexLong') return `\\${code.padStart(6, '0')} `;
    if (way === 'letter' && /[g-z]/i.test(c)) return `\\${c}`;
    return c;
  }).join(''));

const quoted = (ref) => fc.constantFrom(`"${ref}"`, `'${ref}'`);

/** One place where a style sheet names an address. */
const fetching = fc.oneof(
  fc.tuple(spelled('url'), reference, fc.constantFrom('', ' ', '  ')).map(([fn, r, pad]) => `${fn}(${pad}${r.trim()}${pad})`),
  fc.tuple(spelled('url'), reference.chain(quoted)).map(([fn, r]) => `${fn}(${r})`),
  fc.tuple(spelled('@import'), reference.chain(quoted)).map(([at, r]) => `${at} ${r};`),
  fc.tuple(spelled('@import'), spelled('url'), reference).map(([at, fn, r]) => `${at} ${fn}(${r.trim()}) screen;`),
  fc.tuple(fc.constantFrom('image-set', '-webkit-image-set', 'image', 'cross-fade', 'src'), reference.chain(quoted))
    .map(([fn, r]) => `${fn}(${r} 1x)`),
  reference.chain(quoted).map((r) => `--place: ${r}; background: image-set(var(--place) 1x)`),
);

/** What lies between: selectors, declarations, comments; no quotes or escapes of its own. */
const filler = fc.oneof(
  fc.constantFrom('p { background: ', ' }', 'h1 {', 'color: red;', ' ', ';', '/* note */', '@media screen {', '}', 'font-family: serif;', ', '),
  fc.stringMatching(/^[a-z0-9 {}:;,.#-]{0,12}$/),
);
const sheet = fc.array(fc.oneof(fetching, filler), { maxLength: 12 }).map((parts) => parts.join(''));

/**
 * The texts of a style sheet in the places a browser fetches from: the arguments of url(), src(),
 * image-set(), image() and cross-fade() (a name of its own, not the end of a longer one; to their closing bracket, nested ones included) and what
 * follows @import up to its semicolon. Read over-broadly: quotes and escapes are not honoured.
 */
function fetched(css) {
  const text = safety.plainCSS(css).toLowerCase();
  const found = [];
  for (const m of text.matchAll(/(?<![\w-])(?:url|src|image-set|image|cross-fade)\s*\(/g)) {
    let depth = 1;
    let i = m.index + m[0].length;
    for (; i < text.length && depth > 0; i++) depth += text[i] === '(' ? 1 : text[i] === ')' ? -1 : 0;
    found.push(text.slice(m.index, i));
  }
  for (const m of text.matchAll(/@import[^;]*/g)) found.push(m[0]);
  return found;
}

test('no style sheet keeps an outside address where it would be fetched, however its references are spelled', () => {
  fc.assert(fc.property(sheet, (css) => {
    const out = safety.safeCSS(css);
    for (const place of fetched(out)) assert.ok(!place.includes('evil.example'), `${JSON.stringify(css)} gave ${JSON.stringify(out)}`);
  }), RUNS);
  // The reading above finds what it should.
  assert.deepEqual(fetched('a { b: u\\72l( http://evil.example/x ) } @import "x" screen;'), ['url( http://evil.example/x )', '@import "x" screen']);
});

test('a reference of the book\'s own survives the sanitiser as it was written', () => {
  fc.assert(fc.property(own, (ref) => {
    const css = `p { background: url("${ref}") }`;
    assert.equal(safety.safeCSS(css), css);
  }), { numRuns: 20 });
});

test('any text around the references: the rules never throw, and no outside address is left to fetch', () => {
  const active = fc.constantFrom('expression(alert(1))', '-moz-binding: url(x.xml#b)', 'behavior: url(x.htc)', 'EXPRESSION (1)', 'e\\78pression(1)');
  const text = fc.array(fc.oneof(fc.string({ maxLength: 20 }), active, fetching), { maxLength: 8 }).map((p) => p.join(''));
  fc.assert(fc.property(text, (css) => {
    const out = safety.safeCSS(css);
    for (const place of fetched(out)) assert.ok(!place.includes('evil.example'), `${JSON.stringify(css)} gave ${JSON.stringify(out)}`);
  }), RUNS);
});

test('a srcset\'s addresses are the candidates it lists, data addresses whole', () => {
  const candidate = fc.tuple(fc.oneof(outside, own).map((r) => r.trim()), fc.constantFrom('', ' 1x', ' 2x', ' 640w'));
  fc.assert(fc.property(fc.array(candidate, { minLength: 1, maxLength: 5 }), (list) => {
    const value = list.map(([a, d]) => a + d).join(', ');
    const got = safety.srcsetAddresses(value);
    // A comma inside an address belongs to it, so a data address may swallow what follows it.
    for (const a of got) assert.ok(list.some(([b]) => a.startsWith(b)), `${value}: ${a}`);
    assert.equal(got[0], list[0][0].includes(',') ? got[0] : list[0][0]);
  }), RUNS);
});

// ---- XPS values ----

test('XPS colours, geometry and numbers read as values of their kind or as nothing', () => {
  const hex = fc.stringMatching(/^[0-9A-Fa-f]{0,9}$/).map((h) => `#${h}`);
  const sc = fc.array(fc.oneof(fc.double({ noNaN: false }), fc.constantFrom('a', '', ' 1 ', '1e309')), { maxLength: 5 })
    .map((parts) => `sc#${parts.join(',')}`);
  fc.assert(fc.property(fc.oneof(hex, sc, fc.string({ maxLength: 16 })), (text) => {
    const c = V.colour(text);
    if (c === null) return;
    for (const k of ['r', 'g', 'b']) assert.ok(Number.isInteger(c[k]) && c[k] >= 0 && c[k] <= 255, `${text}: ${k} ${c[k]}`);
    assert.ok(c.a >= 0 && c.a <= 1, `${text}: a ${c.a}`);
  }), RUNS);

  const pathText = fc.array(fc.oneof(fc.constantFrom('M', 'L', 'C', 'Q', 'A', 'H', 'V', 'Z', 'z', 'F0', 'F1', ' ', ',', '-', '.', 'e', '"', "'", '(', ')', 'url', '<', '&'),
    fc.integer({ min: -1000, max: 1000 }).map(String)), { maxLength: 24 }).map((p) => p.join(' '));
  fc.assert(fc.property(fc.oneof(pathText, fc.string({ maxLength: 24 })), (text) => {
    const g = V.abbreviated(text);
    if (g === null) return;
    assert.match(g.d, /^[MmLlHhVvCcQqSsTtAaZz0-9eE.,+\-\s]*$/, `${JSON.stringify(text)}: ${g.d}`);
    assert.ok(['evenodd', 'nonzero'].includes(g.fillRule));
  }), RUNS);

  const list = fc.array(fc.oneof(fc.double(), fc.constantFrom('x', '', '1e309', '-0', '.5', 'NaN', 'Infinity')), { maxLength: 8 })
    .chain((parts) => fc.constantFrom(' ', ',', ', ', ' ,').map((sep) => parts.join(sep)));
  fc.assert(fc.property(fc.oneof(list, fc.string({ maxLength: 40 })), (text) => {
    const m = V.matrix(text);
    if (m !== null) assert.ok(m.length === 6 && m.every(Number.isFinite), `${text}: ${m}`);
    const p = V.points(text);
    if (p !== null) assert.ok(p.every((xy) => xy.length === 2 && xy.every(Number.isFinite)), `${text}: ${p}`);
  }), RUNS);
});

test('a part name resolved from any target stays absolute, with no empty, "." or ".." step', () => {
  const segment = fc.oneof(fc.constantFrom('..', '.', '', 'Documents', '1', 'Pages', '1.fpage', 'a b', '#frag'), fc.stringMatching(/^[A-Za-z0-9_.~-]{1,8}$/));
  const target = fc.tuple(fc.boolean(), fc.array(segment, { maxLength: 8 })).map(([abs, s]) => (abs ? '/' : '') + s.join('/'));
  // The part a target is read in is a part name: absolute, without a fragment.
  const base = target.map((t) => Pk.resolvePart('/', t));
  fc.assert(fc.property(base, target, (base, t) => {
    const name = Pk.resolvePart(base, t);
    assert.ok(name.startsWith('/'), name);
    if (name !== '/') for (const s of name.slice(1).split('/')) assert.ok(s !== '' && s !== '.' && s !== '..', `${base} + ${t}: ${name}`);
    assert.ok(!name.includes('#'), name);
    assert.equal(Pk.resolvePart('/', name), name, 'a resolved name resolves to itself');
  }), RUNS);
});

// ---- ZIP entries ----

test('any list of ZIP entries is judged by the sizes it states: within every cap, or refused with the cap it passes', () => {
  const MIB = 1048576;
  const entry = fc.record({
    filename: fc.constantFrom('a.xhtml', 'p.jpg', 'Images/p.PNG', 'f.ttf', 'c.svg', 'x.bin', 'deep/dir/q.webp'),
    uncompressedSize: fc.oneof(fc.integer({ min: 0, max: 300 * MIB }), fc.constantFrom(0, LIMITS.entry, LIMITS.entry + 1, Number.MAX_SAFE_INTEGER)),
  });
  fc.assert(fc.property(fc.array(entry, { maxLength: 12 }), (entries) => {
    const picture = (e) => /\.(?:jpe?g|png|gif|webp|avif|svg|bmp)$/i.test(e.filename);
    const sum = (list) => list.reduce((s, e) => s + e.uncompressedSize, 0);
    const over = entries.some((e) => e.uncompressedSize > LIMITS.entry) || sum(entries) > LIMITS.total || sum(entries.filter(picture)) > LIMITS.pictures;
    let refused = null;
    try { checkEntries(entries); } catch (e) { refused = e.message; }
    assert.equal(refused !== null, over, `${JSON.stringify(entries)}: ${refused}`);
    if (refused) assert.match(refused, /^(a part of it|it|its pictures) unpacks? to more than \d+ MB$/);
  }), RUNS);
});
