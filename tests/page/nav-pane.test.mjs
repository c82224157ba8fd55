// OmbraNav (front/nav-pane.js), the navigation pane, on the made-up page with a made-up page record:
// the Comments and Signatures views are drawn and counted by the modules the record hands it, the
// modes a document does not offer fall back to its contents, and the main page hears every change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeWindow, settle } from './fake-page.mjs';

function load() {
  const page = fakeWindow({ scripts: ['nav-pane.js'] });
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
