// OmbraNav (front/nav-pane.js), the navigation pane, on the made-up page with a made-up page record:
// the Comments and Signatures views are drawn and counted by the modules the record hands it, the
// modes a document does not offer fall back to its contents, and the main page hears every change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeWindow, settle } from './fake-page.mjs';

function load({ scripts = ['nav-pane.js'] } = {}) {
  const page = fakeWindow({ scripts });
  const drawn = [];
  const changes = [];
  const record = {
    annotate: { drawComments: () => drawn.push('comments'), count: (d) => (d.kind === 'pdf' ? 3 : 1) },
    signaturesPane: { draw: () => drawn.push('signatures'), count: () => 2 },
    onChange: (mode, open) => changes.push([mode, open]),
    openExternal: () => {},
  };
  const nav = page.window.OmbraNav;
  nav.init(record);
  const $ = (id) => page.document.getElementById(id);
  return { ...page, nav, drawn, changes, $ };
}

const doc = (kind, outline = []) => ({ kind, name: `A.${kind}`, page: () => 1, pageCount: () => 4, outline: async () => outline });

test('Comments and Signatures are drawn and counted by the modules of the record', () => {
  const p = load();
  p.nav.show('comments', true);
  assert.equal(p.$('nav-pane').hidden, true, 'no document: the pane stays shut');
  assert.deepEqual(p.drawn, []);
  p.nav.setDocument(doc('pdf'));
  assert.equal(p.$('nav-pane').hidden, false);
  assert.deepEqual(p.drawn, ['comments']);
  assert.equal(p.$('nav-count').textContent, '3');
  assert.equal(p.$('nav-title').textContent, 'Comments');
  p.nav.show('signatures', true);
  assert.deepEqual(p.drawn, ['comments', 'signatures']);
  assert.equal(p.$('nav-count').textContent, '2');
  assert.deepEqual(p.changes.at(-1), ['signatures', true]);
});

test('a book has no signatures and no thumbnails: its contents are shown instead', async () => {
  const p = load();
  p.nav.show('comments', false);
  p.nav.setDocument(doc('epub', [{ title: 'Chapter one', items: [] }]));
  p.nav.show('signatures', true);
  await settle();
  assert.equal(p.nav.mode, 'bookmarks');
  assert.equal(p.$('nav-title').textContent, 'Contents');
  assert.equal(p.drawn.includes('signatures'), false);
  const signaturesTab = p.document.querySelector('#nav-pane [data-nav="signatures"]');
  assert.equal(signaturesTab.hidden, true);
  p.nav.show('thumbnails', true);
  assert.equal(p.nav.mode, 'bookmarks');
});

test('the mode buttons and the close button drive the pane and tell the main page', () => {
  const p = load();
  p.nav.show('comments', true);
  p.nav.setDocument(doc('pdf'));
  p.document.querySelector('#nav-pane [data-nav="signatures"]').click();
  assert.equal(p.nav.mode, 'signatures');
  p.$('nav-close').click();
  assert.equal(p.$('nav-pane').hidden, true);
  assert.deepEqual(p.changes.at(-1), ['signatures', false]);
});

/**
 * A PDF of the given page texts as the search sees it: each page read is noted, each shown match
 * too, and the page it is on when the search starts.
 */
function searchable(texts, at) {
  const read = [];
  const shown = [];
  return {
    kind: 'pdf', name: 'long.pdf', read, shown,
    page: () => at, pageCount: () => texts.length, label: () => null, outline: async () => [],
    pageText: async (n) => { read.push(n); return texts[n - 1]; },
    highlightMatch: (query, options, page, index) => shown.push([page, index]),
    clearHighlight() {},
  };
}

const typeQuery = (p, text) => { p.$('search-query').value = text; };
/** The made-up window's timers do not hold Node's event loop open; a search waits on them. */
async function awake(body) {
  const hold = setInterval(() => {}, 1000);
  try { await body(); } finally { clearInterval(hold); }
}
const results = (p) => [...p.nav.search.results].map((r) => [r.page, r.index]);
const listed = (p) => p.document.querySelectorAll('#search-results li').map((li) => li.classList.contains('search-page') ? li.textContent : `· ${li.querySelector('mark').textContent}`);

test('a PDF is searched from the page being read to its end, then from its start; results read in page order', () => awake(async () => {
  const texts = ['a needle', 'hay', 'hay', 'needle and needle', 'hay', 'a needle'];
  const cases = [
    // [page at the start, pages in the order read, result shown first]
    [1, [1, 2, 3, 4, 5, 6], [1, 0]],
    [2, [2, 3, 4, 5, 6, 1], [4, 0]],
    [5, [5, 6, 1, 2, 3, 4], [6, 0]],
    [6, [6, 1, 2, 3, 4, 5], [6, 0]],
  ];
  for (const [at, order, first] of cases) {
    const p = load({ scripts: ['ombra.js', 'nav-pane.js'] });
    const d = searchable(texts, at);
    p.nav.setDocument(d);
    typeQuery(p, 'needle');
    await p.nav.search.start(true);
    assert.deepEqual(d.read, order, `from page ${at}`);
    assert.deepEqual(d.shown[0], first, `from page ${at}: the first result found is shown at once`);
    assert.deepEqual(results(p), [[1, 0], [4, 0], [4, 1], [6, 0]], `from page ${at}`);
    assert.deepEqual(listed(p), ['Page 1', '· needle', 'Page 4', '· needle', '· needle', 'Page 6', '· needle']);
    assert.deepEqual(p.document.querySelectorAll('.search-hit').map((b) => b.dataset.result), ['0', '1', '2', '3']);
    assert.equal(p.$('search-status').textContent, '4 matches');
    const shownFirst = results(p).findIndex(([page, index]) => page === first[0] && index === first[1]);
    assert.equal(p.nav.search.current, shownFirst, 'the shown result stays the current one as earlier pages come in');
  }
}));

test('pages are asked for ahead of the one searched, a bounded number at a time, and no more once the search stops', () => awake(async () => {
  const texts = Array.from({ length: 400 }, (_, i) => (i === 299 ? 'a needle' : 'hay'));
  const answers = new Map();
  const p = load({ scripts: ['ombra.js', 'nav-pane.js'] });
  const d = searchable(texts, 1);
  d.pageText = (n) => { d.read.push(n); return new Promise((r) => answers.set(n, () => r(texts[n - 1]))); };
  /** Answers the pages asked for so far, oldest first, and lets the search go on. */
  const answer = async (most = Infinity) => {
    for (const [n, go] of [...answers].slice(0, most)) { answers.delete(n); go(); }
    await settle(5);
  };
  p.nav.setDocument(d);
  typeQuery(p, 'needle');
  const running = p.nav.search.start(true);
  await settle(5);
  const ahead = d.read.length;
  assert.ok(ahead > 1 && ahead <= texts.length / 4, `${ahead} pages asked for before the first is answered`);
  while (d.shown.length === 0) await answer();
  assert.deepEqual(d.shown, [[300, 0]], 'the hit is shown once its page is read');
  assert.ok(d.read.length < texts.length, 'shown before every page was asked for');
  assert.equal(p.$('search-cancel').hidden, false, 'the search goes on after the hit is shown');
  await answer(3);
  p.nav.search.cancel();
  const asked = d.read.length;
  await answer();
  await running;
  assert.equal(d.read.length, asked, 'no page asked for once the search stopped');
  assert.deepEqual(results(p), [[300, 0]]);
}));

test('F3 and Ctrl+G step from the shown result in page order, wrapping; a changed query is searched first', () => awake(async () => {
  const p = load({ scripts: ['ombra.js', 'nav-pane.js'] });
  const d = searchable(['a needle', 'hay', 'needle', 'hay'], 3);
  p.nav.setDocument(d);
  p.nav.show('thumbnails', true);
  p.nav.search.again(1);
  assert.equal(p.nav.mode, 'search', 'with nothing to search for, the box is shown');
  typeQuery(p, 'needle');
  p.nav.search.again(1);
  await settle(20);
  assert.deepEqual(d.shown, [[3, 0]], 'the query is searched and its first result from the page read is shown');
  p.nav.search.again(1);
  p.nav.search.again(1);
  p.nav.search.again(-1);
  assert.deepEqual(d.shown, [[3, 0], [1, 0], [3, 0], [1, 0]]);
  assert.deepEqual(p.document.querySelectorAll('.search-hit.current').map((b) => b.dataset.result), ['0']);
}));
