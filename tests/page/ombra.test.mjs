// The page's pure rules (front/ombra.js), loaded as a plain module outside the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const Ombra = createRequire(import.meta.url)(path.join(root, 'front/ombra.js'));

test('zoom steps and bounds', () => {
  const cases = [
    [1, 1, 1.1], [1.05, 1, 1.1], [1.05, -1, 1], [8, 1, 8], [0.1, -1, 0.1], [0.3, 1, 0.33],
    [0.3, -1, 0.25], [1.1000000001, -1, 1], [6.4, 1, 8], [20, 1, 8], [0.01, -1, 0.1], [0.01, 1, 0.1],
  ];
  for (const [scale, direction, want] of cases) {
    assert.equal(Ombra.zoomStep(scale, direction), want, `${scale} ${direction > 0 ? 'up' : 'down'}`);
  }
  // Stepping up from the bottom visits every step once and stops at the top.
  const seen = [];
  for (let s = Ombra.ZOOM_MIN; seen.length < 25; s = Ombra.zoomStep(s, 1)) seen.push(s);
  assert.equal(new Set(seen).size, 20);
  assert.equal(seen.at(-1), Ombra.ZOOM_MAX);
  for (const [scale, want] of [[20, 8], [0, 0.1], [-3, 0.1], [2.5, 2.5], [NaN, 1]]) {
    assert.equal(Ombra.clampZoom(scale), want, `clamp ${scale}`);
  }
});

test('page position and page box input', () => {
  assert.equal(Ombra.pagePosition(3, 10, '3'), '3 of 10');
  assert.equal(Ombra.pagePosition(3, 10, 'iii'), '3 of 10 · label iii');
  assert.equal(Ombra.pagePosition(12, 140, null), '12 of 140');
  const labels = ['i', 'ii', 'iii', '1', '2', '3', '4', '5', '6', 'xii'];
  const cases = [
    ['', 10, null, { error: 'Type a page number.' }],
    ['   ', 10, null, { error: 'Type a page number.' }],
    [' 4 ', 10, null, { page: 4 }],
    ['0', 10, null, { error: 'There is no page 0. Pages run from 1 to 10.' }],
    ['11', 10, null, { error: 'There is no page 11. Pages run from 1 to 10.' }],
    ['xii', 10, labels, { page: 10 }],
    ['xii', 10, null, { error: 'There is no page xii. Pages run from 1 to 10.' }],
    ['XII', 10, labels, { error: 'There is no page XII. Pages run from 1 to 10.' }],
    // A number is a physical position first; the label 1 is on the fourth page.
    ['1', 10, labels, { page: 1 }],
    // Out of range as a position, yet a printed label.
    ['6', 5, ['a', 'b', 'c', 'd', '6'], { page: 5 }],
  ];
  for (const [text, count, l, want] of cases) {
    assert.deepEqual(Ombra.parsePageInput(text, count, l), want, JSON.stringify(text));
  }
});

test('print ranges as a person types them', () => {
  const ask = { error: 'Type the pages to print, for example 1-3, 5.' };
  const cases = [
    ['1-3, 5, 3', { pages: [1, 2, 3, 5] }],
    ['8-', { pages: [8, 9, 10] }],
    ['-2', { pages: [1, 2] }],
    ['1\u20132', { pages: [1, 2] }],
    [' 2 - 4 ; 1', { pages: [2, 3, 4, 1] }],
    ['7,,7', { pages: [7] }],
    ['', ask],
    [',; ,', ask],
    ['a-b', { error: '\u201ca-b\u201d is not a page or a range. Use numbers like 1-3, 5.' }],
    ['-', { error: '\u201c-\u201d is not a page or a range. Use numbers like 1-3, 5.' }],
    ['1-2-3', { error: '\u201c1-2-3\u201d is not a page or a range. Use numbers like 1-3, 5.' }],
    ['3-20', { error: 'There is no page 20 in \u201c3-20\u201d. Pages run from 1 to 10.' }],
    ['0-2', { error: 'There is no page 0 in \u201c0-2\u201d. Pages run from 1 to 10.' }],
    ['12', { error: 'There is no page 12 in \u201c12\u201d. Pages run from 1 to 10.' }],
    ['1, 99-', { error: 'There is no page 99 in \u201c99-\u201d. Pages run from 1 to 10.' }],
    ['5-3', { error: '\u201c5-3\u201d runs backwards. Put the lower page first, like 3-5.' }],
  ];
  for (const [text, want] of cases) assert.deepEqual(Ombra.parsePageRange(text, 10), want, JSON.stringify(text));
});

test('paper of a print', () => {
  const wide = { width: 842, height: 595 };
  const tall = { width: 595, height: 842 };
  const cases = [
    ['a4', 'auto', wide, { name: 'A4', width: 841.89, height: 595.28, landscape: true }],
    ['a4', 'auto', tall, { name: 'A4', width: 595.28, height: 841.89, landscape: false }],
    ['a4', 'portrait', wide, { name: 'A4', width: 595.28, height: 841.89, landscape: false }],
    ['letter', 'landscape', tall, { name: 'Letter', width: 792, height: 612, landscape: true }],
    ['page', 'portrait', wide, { name: 'Page size', width: 595, height: 842, landscape: false }],
    ['page', 'auto', wide, { name: 'Page size', width: 842, height: 595, landscape: true }],
    ['toString', 'auto', tall, { name: 'Page size', width: 595, height: 842, landscape: false }],
  ];
  for (const [choice, orientation, page, want] of cases) {
    assert.deepEqual(Ombra.printPaper(choice, orientation, page), want, `${choice} ${orientation}`);
  }
});

test('file sizes', () => {
  const cases = [
    [0, '0 bytes'], [1, '1 byte'], [1023, '1023 bytes'], [1024, '1 KB'], [1536, '2 KB'],
    [1468006, '1.4 MB'], [10485760, '10 MB'], [10433332, '10 MB'], [12.4 * 1048576, '12 MB'], [1048576, '1.0 MB'],
  ];
  for (const [bytes, want] of cases) assert.equal(Ombra.fileSize(bytes), want, String(bytes));
});

test('PDF dates', () => {
  const cases = [
    ['D:2026', '2026-01-01T00:00:00.000Z'],
    ["D:20261027134500+02'00'", '2026-10-27T11:45:00.000Z'],
    ["D:20261027134500-05'30", '2026-10-27T19:15:00.000Z'],
    ['  20261027134500Z trailing', '2026-10-27T13:45:00.000Z'],
    ['D:202610', '2026-10-01T00:00:00.000Z'],
    ['D:00500101', '0050-01-01T00:00:00.000Z'],
    ['no date', null], ['', null], ['D:20261301', null], ['D:20260230', null], ['D:20260101250000', null],
    ["D:20260101000000+24'00'", null],
  ];
  for (const [text, want] of cases) {
    const got = Ombra.pdfDate(text);
    assert.equal(got && got.toISOString(), want, JSON.stringify(text));
  }
  assert.equal(Ombra.pdfDate(undefined), null);
});

test('when a recent file was opened', () => {
  const now = new Date(2026, 9, 27, 18, 30);
  const at = (...a) => new Date(...a).toISOString();
  const cases = [
    [at(2026, 9, 27, 9, 5), 'Today 09:05'],
    [at(2026, 9, 26, 23, 59), 'Yesterday'],
    [at(2026, 9, 25, 12, 0), '25 Oct 2026'],
    [at(2026, 9, 28, 8, 0), '28 Oct 2026'],
    [at(2025, 0, 3, 8, 0), '3 Jan 2025'],
    ['not a time', ''],
  ];
  for (const [text, want] of cases) assert.equal(Ombra.whenOpened(text, now), want, text);
});

test('location history', () => {
  const h = new Ombra.LocationHistory(2);
  for (const page of [1, 2, 3]) h.jumped({ page, top: 0 });
  assert.deepEqual(h.back.map((l) => l.page), [2, 3], 'the limit keeps the last two');
  h.jumped({ page: 3, top: 0.5 });
  assert.equal(h.back.length, 2, 'less than 1 away on the same page is no new place');
  h.jumped(null);
  assert.equal(h.back.length, 2);

  assert.deepEqual(h.goBack({ page: 9, top: 4 }), { page: 3, top: 0 });
  assert.ok(h.canForward());
  assert.deepEqual(h.goForward({ page: 3, top: 0 }), { page: 9, top: 4 });
  assert.equal(h.canForward(), false, 'moving records no new entries');
  assert.deepEqual(h.back.map((l) => l.page), [2, 3]);

  h.goBack({ page: 9, top: 4 });
  h.jumped({ page: 5 });
  assert.equal(h.canForward(), false, 'a new jump from the middle empties Forward');
  assert.equal(h.goForward({ page: 1 }), null);

  const fresh = new Ombra.LocationHistory();
  assert.equal(fresh.canBack(), false);
  assert.equal(fresh.goBack({ page: 1 }), null);
  for (let i = 0; i < 60; i++) fresh.jumped({ page: i });
  assert.equal(fresh.back.length, 50, 'the default limit');
});

test('recent list as shown', () => {
  const rows = [
    { key: 'a', name: 'Alpha.pdf', opened: '2026-01-03T10:00:00Z' },
    { key: 'b', name: 'beta report.pdf', opened: '2026-01-05T10:00:00Z' },
    { key: 'c', name: 'Gamma.pdf', opened: '2025-12-01T10:00:00Z' },
    { key: 'd', name: 'Report final.pdf', opened: '2026-01-04T10:00:00Z' },
  ];
  const keys = (list) => list.map((r) => r.key);
  assert.deepEqual(keys(Ombra.recentShown(rows, [], '')), ['b', 'd', 'a', 'c']);
  assert.deepEqual(keys(Ombra.recentShown(rows, ['c', 'a'], '')), ['a', 'c', 'b', 'd'], 'pins first, newest first');
  assert.deepEqual(keys(Ombra.recentShown(rows, [], '  REPORT ')), ['b', 'd']);
  assert.deepEqual(Ombra.recentShown(rows, [], 'nothing'), []);
  const shown = Ombra.recentShown(rows, ['d'], 'final');
  assert.deepEqual(shown, [{ key: 'd', name: 'Report final.pdf', opened: '2026-01-04T10:00:00Z', pinned: true }]);
  assert.equal('pinned' in rows[3], false, 'the rows given are not changed');
  assert.equal(Ombra.showsTabStrip(1), false);
  assert.equal(Ombra.showsTabStrip(2), true);
});

test('find in text', () => {
  const at = (text, query, options) => Ombra.findInText(text, query, options).map((m) => text.slice(m.start, m.end));
  assert.deepEqual(at('a b\nc', 'b c'), ['b\nc'], 'a phrase broken across lines');
  assert.deepEqual(at('concat a cat', 'cat', { wholeWords: true }), ['cat']);
  assert.deepEqual(Ombra.findInText('concat a cat', 'cat', { wholeWords: true }), [{ start: 9, end: 12 }]);
  assert.deepEqual(at('concat a cat', 'cat'), ['cat', 'cat']);
  assert.deepEqual(at('Cat cat', 'cat', { caseSensitive: true }), ['cat']);
  assert.deepEqual(at('Straße STRASSE', 'straße'), ['Straße']);
  assert.deepEqual(at('é_cat écat cat', 'cat', { wholeWords: true }), ['cat'], 'Unicode letters and _ are word parts');
  assert.deepEqual(at('1+1=2 (a) [b] a.b axb', '1+1'), ['1+1']);
  assert.deepEqual(at('(a) [b] a.b axb', 'a.b'), ['a.b'], 'special characters match themselves');
  assert.deepEqual(at('x', '   '), []);
  assert.deepEqual(at('aaaa', 'aa'), ['aa', 'aa']);
  assert.deepEqual(at('a  \t b', ' a   b '), ['a  \t b']);
});

test('snippets', () => {
  assert.deepEqual(Ombra.snippet('a short text', 2, 7), { before: 'a ', match: 'short', after: ' text' });
  const words = 'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore';
  const start = words.indexOf('eiusmod');
  const s = Ombra.snippet(words, start, start + 7, 10);
  assert.deepEqual(s, { before: '…elit sed do ', match: 'eiusmod', after: ' tempor incididunt…' });
  const spaced = 'one\n\n two   three  \n four';
  const t = spaced.indexOf('three');
  assert.deepEqual(Ombra.snippet(spaced, t, t + 5), { before: 'one two ', match: 'three', after: ' four' });
  // A word longer than the reach is cut rather than followed.
  const long = 'x'.repeat(100) + ' hit ' + 'y'.repeat(100);
  const h = long.indexOf('hit');
  const cut = Ombra.snippet(long, h, h + 3, 5);
  assert.equal(cut.before, '…' + 'x'.repeat(16) + ' ');
  assert.equal(cut.after, ' ' + 'y'.repeat(16) + '…');
});

test('plurals', () => {
  assert.equal(Ombra.plural(1, 'match', 'matches'), '1 match');
  assert.equal(Ombra.plural(12, 'match', 'matches'), '12 matches');
  assert.equal(Ombra.plural(0, 'page', 'pages'), '0 pages');
});

test('the engine promise is one promise, resolved by the loader', async () => {
  assert.equal(Ombra.engine(), Ombra.engine());
  const record = { pdfjsLib: {}, viewer: {}, documentOptions: {} };
  Ombra.engineLoaded(record);
  assert.equal(await Ombra.engine(), record);
});
