// OmbraSignUI (front/sign-ui.js) on the made-up page with a made-up page record: it reaches the
// placing, the fields, saving, the dialog and the navigation pane only through the record; a
// certificate signature is prepared, signed and opened as a copy, and a refusal says nothing was
// saved.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeWindow, fakeDocs, settle } from './fake-page.mjs';

const plain = (v) => (v === undefined ? v : ArrayBuffer.isView(v) ? Array.from(v) : JSON.parse(JSON.stringify(v)));

function load({ docs = [], commands = {}, blocked = '' } = {}) {
  const page = fakeWindow({ scripts: ['signature-rules.js', 'sign-ui.js'] });
  const calls = [];
  const seen = [];
  const said = [];
  const asked = [];
  const list = fakeDocs(docs);
  const record = {
    docs: list,
    invoke: async (name, args, options) => {
      calls.push({ name, args: plain(args), options: plain(options) });
      const a = commands[name];
      if (a instanceof Error) throw a;
      return typeof a === 'function' ? a(args) : a;
    },
    saving: {
      say: (t) => said.push(t),
      directSaveBlocked: () => blocked,
      commitEdit: (d) => seen.push(['commit', d.name]),
      bytesOf: async () => new Uint8Array([1, 2, 3]),
      openChosen: async (chosen) => { seen.push(['open', Array.from(chosen, (c) => c.name)]); return []; },
    },
    signPlace: {
      hidePane: () => seen.push(['hide']),
      visualSign: async (d, style, field) => seen.push(['place', d.name, style, field]),
      cancelPlacing: (d) => seen.push(['cancel', d && d.name]),
      drawPane: () => seen.push(['draw']),
      el: (tag) => page.document.createElement(tag),
    },
    signFields: { watch: (d) => seen.push(['watch', d.name]), allFields: async () => [] },
    signatures: {},
    certificates: null,
    dialog: { ask: async (q) => { asked.push(q); return true; } },
    nav: { show: (mode, open) => seen.push(['nav', mode, open]) },
  };
  const ui = page.window.OmbraSignUI;
  ui.init(record);
  return { ...page, ui, list, calls, named: (n) => calls.filter((c) => c.name === n), seen, said, asked };
}

const pdf = (name, modified = false) => ({ id: name, name, kind: 'pdf', annotations: { set: { isModified: () => modified } }, pdf: { annotationStorage: new Map() } });

test('init wires the controls and follows the documents it was handed', () => {
  const doc = pdf('Plan.pdf');
  const p = load({ docs: [] });
  const certs = p.document.getElementById('sign-certificates');
  assert.equal(certs.hasAttribute('data-later'), false);
  assert.equal(certs.title, 'Certificates for signing');
  assert.equal(certs.disabled, true, 'no document yet');
  p.list.emit('loaded', doc);
  p.list.activate(doc);
  assert.deepEqual(p.seen, [['watch', 'Plan.pdf'], ['hide']]);
});

test('placing goes to the placing module, unless the file cannot be changed', async () => {
  const doc = pdf('Plan.pdf');
  const p = load({ docs: [doc] });
  await p.ui.place('style-1', { page: 2, rect: [0, 0, 10, 10] });
  assert.deepEqual(p.seen, [['place', 'Plan.pdf', 'style-1', { page: 2, rect: [0, 0, 10, 10] }]]);
  assert.equal(p.ui.placeBlocked(), '');

  const locked = load({ docs: [pdf('Locked.pdf')], blocked: 'read-only' });
  await locked.ui.place(null, null);
  assert.deepEqual(locked.seen, []);
  assert.deepEqual(locked.said, ['This PDF cannot be changed, so a signature cannot be placed on it.']);
  assert.equal(locked.ui.placeBlocked(), 'This PDF cannot be changed');
});

test('signing: prepared, signed with the bytes as saved or as edited, the copy opened and shown', async () => {
  for (const modified of [false, true]) {
    const doc = pdf('Plan.pdf', modified);
    const p = load({ docs: [doc], commands: { sign_prepare: 'tok', sign_pdf: { chosen: { id: 'c1', name: 'Plan (signed).pdf' } } } });
    const chosen = await p.ui.signNow({ certificate: 'cert-1', name: 'Ada', reason: 'Approved' }, null, null);
    assert.equal(chosen.name, 'Plan (signed).pdf');
    const [prepare] = p.named('sign_prepare');
    assert.deepEqual(prepare.args, { prepare: { request: { reason: 'Approved', location: '' }, certificate: 'cert-1', name: 'Ada' }, id: 'Plan.pdf' });
    const [sign] = p.named('sign_pdf');
    assert.deepEqual(sign.args, modified ? [1, 2, 3] : [], modified ? 'the edits go with the bytes' : 'the file as saved');
    assert.deepEqual(sign.options, { headers: { 'ombra-id': 'Plan.pdf', 'ombra-token': 'tok' } });
    assert.deepEqual(p.seen.filter(([w]) => w !== 'commit'), [['cancel', 'Plan.pdf'], ['open', ['Plan (signed).pdf']], ['nav', 'signatures', true]]);
    assert.deepEqual(p.said, ['Signing…', 'Signed and saved as “Plan (signed).pdf”. “Plan.pdf” is unchanged.']);
  }
});

test('a refused signature says that nothing was saved, through the dialog of the record', async () => {
  const doc = pdf('Plan.pdf');
  const p = load({ docs: [doc], commands: { sign_prepare: 'tok', sign_pdf: new Error('the token was not accepted') } });
  assert.equal(await p.ui.signNow({ certificate: 'cert-1' }, null, null), null);
  assert.equal(p.asked.length, 1);
  assert.equal(p.asked[0].title, 'Not signed');
  assert.deepEqual(plain(p.asked[0].text), ['the token was not accepted', 'Nothing was saved.']);
  assert.deepEqual(p.seen.filter(([w]) => w === 'open'), []);
  await settle();
});
