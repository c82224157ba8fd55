// Signature styles: what local storage keeps, and the geometry and operators of a composed style.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

/** A local storage that refuses to grow past `room` characters. */
class Storage {
  constructor() { this.items = new Map(); this.room = Infinity; }
  getItem(k) { return this.items.has(k) ? this.items.get(k) : null; }
  setItem(k, v) {
    if (String(v).length > this.room) throw new Error('QuotaExceededError');
    this.items.set(k, String(v));
  }
}
globalThis.localStorage = new Storage();
const S = require('../../front/signatures.js');
const KEY = 'ui.ombra.signatures';

beforeEach(() => {
  globalThis.localStorage = new Storage();
  S.load();
});

const drawn = (o) => Object.assign({ id: 'd1', name: 'Drawn', kind: 'draw', strokes: [[0, 0, 10, 10, 20, 0]], strokeWidth: 2.6 }, o);
const fixedWidth = () => 50;

test('loading: nothing stored, unreadable text, and a default that names no style', () => {
  assert.deepEqual(S.styles, []);
  assert.equal(S.defaultStyle(), null);
  localStorage.setItem(KEY, '{not json');
  assert.deepEqual(S.load(), []);
  localStorage.setItem(KEY, JSON.stringify({ version: 1, styles: [drawn({ id: 'a' }), drawn({ id: 'b' })], defaultId: 'gone' }));
  S.load();
  assert.equal(S.defaultId, 'a');
});

test('readable: no entry is an empty list; a cut or foreign entry is not readable', () => {
  const cases = [[null, true], [JSON.stringify({ version: 1, styles: [] }), true], ['{"version":1,"styles":[{"id":"a"', false],
    ['null', false], [JSON.stringify({ version: 1, styles: 'x' }), false]];
  for (const [text, readable] of cases) {
    globalThis.localStorage = new Storage();
    if (text !== null) localStorage.setItem(KEY, text);
    S.load();
    assert.equal(S.readable, readable, String(text));
    assert.deepEqual(S.styles, []);
  }
});

test('an edited style keeps its sync facts; a refused store keeps the list as it was', () => {
  S.save(drawn({ sync: { remoteId: 'r1', off: true } }), true);
  const created = S.get('d1').created;
  const edited = S.save(drawn({ name: 'Renamed' }), false);
  assert.deepEqual(edited.sync, { remoteId: 'r1', off: true });
  assert.equal(edited.created, created);
  assert.deepEqual(JSON.parse(localStorage.getItem(KEY)).styles[0].sync, { remoteId: 'r1', off: true });
  localStorage.room = localStorage.getItem(KEY).length + 10;
  assert.throws(() => S.save(drawn({ id: 'd2', name: 'x'.repeat(500) }), true), /There is no room on this device for another saved signature/);
  assert.deepEqual(S.styles.map((s) => s.id), ['d1']);
  assert.equal(S.defaultId, 'd1');
});

test('removing the default makes the first remaining style the default', () => {
  S.save(drawn({ id: 'a' }), false);
  S.save(drawn({ id: 'b' }), true);
  S.remove('b');
  assert.equal(S.defaultId, 'a');
  S.remove('a');
  assert.equal(S.defaultId, null);
});

test('describe names the kind and the details shown', () => {
  const cases = [
    [{ kind: 'draw', showName: true, printedName: 'Ada', showDate: true, showReason: true, reason: 'Ok' }, 'Drawn signature with printed name, date and reason'],
    [{ kind: 'draw', showDate: true }, 'Drawn signature with date'],
    [{ kind: 'type', showName: true, printedName: '', showDate: true, showReason: true, reason: 'Ok' }, 'Typed signature with date and reason'],
    [{ kind: 'image' }, 'Signature image'],
    [{ kind: 'other' }, 'Signature'],
  ];
  for (const [style, want] of cases) assert.equal(S.describe(style), want);
});

test('composing scales the mark to 36 points high, or 180 wide', () => {
  const typed = (w, h) => ({ kind: 'type', outlines: [[0, 0, w, 0, w, h, 0, h]] });
  assert.deepEqual(S.compose(typed(60, 20), new Date(), fixedWidth).bbox, [0, 0, 114, 42]);
  const wide = S.compose(typed(600, 20), new Date(), fixedWidth);
  assert.deepEqual(wide.bbox, [0, 0, 186, 12]);
  assert.match(wide.content, /^q\n0\.09 0\.14 0\.28 rg\n/);
  assert.match(wide.content, /\nf\*\nQ$/);
  assert.throws(() => S.compose({ kind: 'draw', strokes: [] }, new Date()), /This signature has nothing to draw/);
});

test('details: Helvetica text in WinAnsi, the layout beside, and the alt text', () => {
  const style = drawn({ showName: true, printedName: 'Zoë “Ada” (x)', showDate: true, layout: 'beside' });
  const date = new Date(2026, 9, 27);
  const c = S.compose(style, date, fixedWidth);
  assert.match(c.content, /\/HeBo 9\.5 Tf/);
  assert.match(c.content, /\(Zoë \u0093Ada\u0094 \\\(x\\\)\) Tj/);
  assert.match(c.content, /\/Helv 8\.5 Tf[\s\S]*\(27 Oct 2026\) Tj/);
  assert.equal(c.alt, 'Visual signature: Zoë “Ada” (x), 27 Oct 2026');
  // Beside: the mark, a 10-point gap, then the 50-wide text block.
  assert.ok(Math.abs(c.bbox[2] - (3 + markWidth(c) + 10 + 50 + 3)) < 0.02);
});

test('details outside WinAnsi are drawn as outlines from the engine, in the details font', () => {
  const asked = [];
  const box = [0, 0, 40, 0, 40, 20, 0, 20];
  globalThis.pdfjsLib = { SignatureExtractor: { extractContoursFromText: (text, font) => { asked.push([text, font.fontWeight]); return { newCurves: [box] }; } } };
  try {
    const style = drawn({ showName: true, printedName: 'Łukasz Dvořák', showReason: true, reason: 'Одобрено (ok)', showDate: true });
    const c = S.compose(style, new Date(2026, 9, 27), fixedWidth);
    assert.deepEqual(asked.map(([t, w]) => [t, w]), [['Łukasz Dvořák', 'bold'], ['Одобрено (ok)', 'normal']]);
    // Both lines filled in the text colour; the date stays Helvetica text.
    assert.equal(c.content.match(/^0\.19 0\.19 0\.19 rg\n[^]*?f\*$/gm).length, 2);
    assert.match(c.content, /\(27 Oct 2026\) Tj/);
    assert.doesNotMatch(c.content, /Łukasz|Одобрено/);
  } finally {
    delete globalThis.pdfjsLib;
  }
  // Without the engine the line is not dropped in silence.
  assert.throws(() => S.compose(drawn({ showReason: true, reason: 'Одобрено' }), new Date(), fixedWidth), /The PDF engine is not ready/);
});

/** The mark's width of a composed drawn style: its stroke's horizontal extent. */
function markWidth(c) {
  const xs = [...c.content.matchAll(/^([\d.]+) [\d.]+ [ml]$/gm)].map((m) => Number(m[1]));
  const w = Number(/^([\d.]+) w$/m.exec(c.content)[1]);
  return Math.max(...xs) - Math.min(...xs) + w;
}

test('a single tap draws a dot, and a stroke keeps its round ends', () => {
  assert.deepEqual(S.smooth([5, 5], false), [['M', 5, 5], ['L', 5.01, 5]]);
  const c = S.compose(drawn({ strokes: [[5, 5]] }), new Date(), fixedWidth);
  assert.match(c.content, /1 J\n1 j\n/);
  assert.match(c.content, / l\nS\nQ$/);
});

test('an image style draws its picture as /Im0 and keeps a large original out of storage', () => {
  const src = 'data:image/png;base64,AAAA';
  const c = S.compose({ kind: 'image', image: { src, width: 200, height: 100 } }, new Date(), fixedWidth);
  assert.deepEqual(c.bbox, [0, 0, 78, 42]);
  assert.equal(c.content, 'q\n72 0 0 36 3 3 cm\n/Im0 Do\nQ');
  assert.deepEqual(c.images, [{ id: S.hash(src), name: 'Im0', src, width: 200, height: 100 }]);
  assert.match(S.hash(src), /^img-[0-9a-z]+-[0-9a-z]+$/);
  assert.equal(S.keptOriginal(src), src);
  assert.equal(S.keptOriginal(`data:image/png;base64,${'A'.repeat(600 * 1024)}`), null);
});
