// OmbraSignPlace (front/sign-place.js) on the made-up page with a made-up page record: placing a
// visual signature starts a placing record on the layer, shows the pane, and its buttons finish,
// cancel or hand the placing to the certificate signature; without a saved style it asks for one;
// a style that cannot be drawn is said, not thrown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeWindow } from './fake-page.mjs';

const STYLE = { id: 's1', name: 'Ada', kind: 'typed' };

function load({ styles = [STYLE], compose = () => ({ bbox: [0, 0, 120, 40], alt: 'Ada', paths: [] }), created = null } = {}) {
  const page = fakeWindow({ scripts: ['annotations.js', 'signature-rules.js', 'sign-place.js'] });
  const said = [];
  const seen = [];
  const record = {
    signatures: {
      styles,
      get: (id) => styles.find((s) => s.id === id) || null,
      defaultStyle: () => styles[0] || null,
      compose: (style) => compose(style),
      prepare: async () => {},
    },
    signCreate: { create: async () => { seen.push('create'); return created; } },
    signFields: { allFields: async () => [] },
    signUI: { certSign: (o) => seen.push(['certSign', o.placing && o.placing.page]) },
    saving: { say: (t) => said.push(t) },
    dialog: { ask: async () => true },
  };
  const place = page.window.OmbraSignPlace;
  place.init(record);
  return { ...page, place, said, seen, $: (id) => page.document.getElementById(id) };
}

function doc() {
  const layer = {
    placing: null,
    finished: 0,
    cancelled: 0,
    startPlacing(r) { this.placing = r; },
    finishPlacing() { this.finished++; this.placing = null; },
    cancelPlacing() { this.cancelled++; this.placing = null; },
    movePlacing(page, rect) { this.placing = Object.assign({}, this.placing, { page, rect }); },
  };
  return {
    name: 'Plan.pdf', kind: 'pdf', annotations: layer, page: () => 2,
    pageSize: async () => ({ width: 612, height: 792 }),
    pdf: { numPages: 3, getPage: async () => ({ rotate: 0, view: [0, 0, 612, 792] }) },
  };
}

test('a visual signature is placed in the middle of the page, and Place signature puts it down', async () => {
  const p = load();
  const d = doc();
  await p.place.visualSign(d, null, null);
  const r = d.annotations.placing;
  assert.equal(r.kind, 'signature');
  assert.equal(r.page, 2);
  assert.deepEqual(Array.from(r.rect), [246, 376, 366, 416], 'centred on the page');
  assert.equal(r.styleName, 'Ada');
  assert.equal(p.$('sign-pane').hidden, false);
  assert.equal(p.$('sign-where').textContent, 'Page 2, anywhere on the page');
  assert.equal(p.$('sign-place').getAttribute('aria-pressed'), 'true');
  p.$('sign-done').click();
  assert.equal(d.annotations.finished, 1);
  assert.equal(p.$('sign-pane').hidden, true);
  assert.deepEqual(p.said, ['Signature placed. It is written into the PDF when you save.']);
});

test('Cancel drops the placing; the certificate button hands it to the signing', async () => {
  const p = load();
  const d = doc();
  await p.place.visualSign(d, 's1', null);
  p.$('sign-cert').click();
  assert.deepEqual(p.seen, [['certSign', 2]]);
  p.$('sign-cancel').click();
  assert.equal(d.annotations.cancelled, 1);
  assert.equal(p.$('sign-pane').hidden, true);
});

test('without a saved style the signing module is asked for one; none made places nothing', async () => {
  const p = load({ styles: [], created: null });
  const d = doc();
  await p.place.visualSign(d, null, null);
  assert.deepEqual(p.seen, ['create']);
  assert.equal(d.annotations.placing, null);
  assert.equal(p.$('sign-pane').hidden, true);
});

test('a style that cannot be drawn is said through saving, and nothing is placed', async () => {
  const p = load({ compose: () => { throw new Error('the font is missing'); } });
  const d = doc();
  await p.place.visualSign(d, null, null);
  assert.deepEqual(p.said, ['This signature could not be placed: the font is missing']);
  assert.equal(d.annotations.placing, null);
});
