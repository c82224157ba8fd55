// OmbraAnnotateUI (front/annotate-ui.js) on the made-up page, with a made-up page record: the
// annotation page wires and draws Undo and Redo alone, reports the saved state into the documents'
// state (whatever order the documents' listeners run in), tells saving of an edit, and keeps a
// refusal's words while the document stays unsaved.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeWindow, fakeDocs, settle } from './fake-page.mjs';

/** A PDF layer as annotate-ui uses it, over the real annotation set. */
function layerClass(window) {
  const { AnnotationSet } = window.OmbraAnnotations;
  return class Layer {
    constructor(doc, opts) {
      this.doc = doc;
      this.opts = opts;
      this.set = new AnnotationSet();
      this.tool = 'select';
      this.visible = true;
      this.allowed = true;
      this.defaults = {};
    }
    changed(what) { this.opts.onChange(this, what); }
    edit() { this.set.apply([{ key: `k${this.set.past.length}`, after: { key: `k${this.set.past.length}`, kind: 'note', page: 1, ref: null } }], 'Add note'); this.changed('edit'); }
    undo() { this.set.undo(); this.changed('edit'); }
    redo() { this.set.redo(); this.changed('edit'); }
    selectedRecord() { return null; }
    setTool(t) { this.tool = t; this.changed('tool'); }
    setVisible(on) { this.visible = on; }
    loadAll() { return Promise.resolve(); }
    select() {}
  };
}

function pdf(name, props = {}) {
  return { id: name, name, kind: 'pdf', modified: false, permissions: async () => ({ annotate: true }), ...props };
}

/** The annotation page started on `docs` with a record of made-up neighbours; answers what it did. */
async function load(docs, { reversed = false } = {}) {
  const page = fakeWindow({ scripts: ['annotations.js'] });
  page.window.OmbraAnnotationLayer = layerClass(page.window);
  page.run('annotate-ui.js');
  const list = fakeDocs(docs);
  const edited = [];
  const said = [];
  const record = {
    docs: list,
    invoke: async () => null,
    saving: { edited: (d) => { edited.push(d); list.report(d, { kept: null }); }, say: (t) => said.push(t) },
    dialog: { ask: async () => true },
    signUI: { layerChanged() {} },
    nav: null,
    commands: {},
  };
  if (reversed) {
    // The order of the documents' listeners must not matter: another module redraws first.
    list.on('active', () => list.report(list.active, { save: { text: 'Saved', className: 'saved', title: '' } }));
  }
  const ui = page.window.OmbraAnnotateUI;
  ui.init(record);
  for (const d of docs) list.emit('loaded', d);
  if (!reversed) list.on('active', () => list.report(list.active, { save: { text: 'Saved', className: 'saved', title: '' } }));
  await settle();
  const $ = (id) => page.document.getElementById(id);
  const buttons = () => ['cmd-undo', 'ann-undo', 'cmd-redo', 'ann-redo'].map((id) => !$(id).disabled);
  const state = () => { const s = list.state(); return [s.modified, s.save && s.save.text, s.canUndo, s.canRedo]; };
  return { ...page, ui, list, edited, said, $, buttons, state };
}

for (const reversed of [false, true]) {
  test(`an edit, undo and redo: the buttons and the state follow the history (${reversed ? 'another listener first' : 'the page first'})`, async () => {
    const doc = pdf('Plan.pdf');
    const p = await load([doc], { reversed });
    assert.ok(doc.annotations, 'the document got its layer');
    assert.deepEqual(p.buttons(), [false, false, false, false]);
    assert.equal(p.$('cmd-undo').hasAttribute('data-later'), false, 'the page took the waiting mark off');
    assert.equal(p.$('cmd-undo').title, 'Undo (Ctrl+Z)');

    doc.annotations.edit();
    assert.deepEqual(p.buttons(), [true, true, false, false]);
    assert.deepEqual(p.state(), [true, 'Unsaved', true, false]);
    assert.equal(doc.modified, true, 'the tab is marked');
    assert.deepEqual(p.edited, [doc], 'saving was told of the edit');

    p.$('ann-undo').click();
    assert.deepEqual(p.buttons(), [false, false, true, true]);
    assert.deepEqual(p.state(), [false, 'Saved', false, true]);

    p.$('cmd-redo').click();
    assert.deepEqual(p.state(), [true, 'Unsaved', true, false]);
    assert.equal(doc.annotations.set.past.length, 1, 'each click is one step, whoever else listens to clicks');

    // Another document: its own state; back again, this one's.
    const other = pdf('Other.pdf');
    p.list.list.push(other);
    p.list.emit('loaded', other);
    p.list.activate(other);
    await settle();
    assert.deepEqual(p.state(), [false, 'Saved', false, false]);
    assert.deepEqual(p.buttons(), [false, false, false, false]);
    p.list.activate(doc);
    await settle();
    assert.deepEqual(p.state(), [true, 'Unsaved', true, false]);
  });
}

test('a refusal\'s words stay while the document is unsaved, and go with the next edit', async () => {
  const doc = pdf('Plan.pdf');
  const p = await load([doc]);
  doc.annotations.edit();
  p.list.report(doc, { save: { text: 'Save failed', className: 'unsaved' }, kept: { text: 'Save failed', className: 'unsaved' } });
  doc.annotations.changed('select'); // anything that redraws the state
  assert.deepEqual(p.state(), [true, 'Save failed', true, false]);
  doc.annotations.edit();
  assert.deepEqual(p.state(), [true, 'Unsaved', true, false]);
});

test('a save under way says so whatever redraws the state meanwhile (pages read, edits), until it ends', async () => {
  const doc = pdf('Plan.pdf');
  const p = await load([doc]);
  doc.annotations.edit();
  p.list.report(doc, { save: { text: 'Saving\u2026', className: 'saving' } });
  doc.annotations.changed('loaded');
  doc.annotations.edit();
  assert.deepEqual(p.state(), [true, 'Saving\u2026', true, false]);
  // Saving reports the end; the state is drawn as usual again.
  p.list.report(doc, { save: { text: 'Unsaved', className: 'unsaved' } });
  p.$('ann-undo').click();
  p.$('ann-undo').click();
  assert.deepEqual(p.state(), [false, 'Saved', false, true]);
});

test('a PDF that refuses annotating keeps Undo and Redo off, whatever its history', async () => {
  const doc = pdf('Locked.pdf', { permissions: async () => ({ annotate: false }) });
  const p = await load([doc]);
  doc.annotations.set.apply([{ key: 'a', after: { key: 'a', kind: 'note', page: 1, ref: null } }], 'Add note');
  doc.annotations.changed('select');
  assert.deepEqual(p.buttons(), [false, false, false, false]);
  assert.deepEqual(p.state().slice(2), [false, false]);
  assert.equal(p.ui.undo(), null, 'undo does nothing');
});

test('messages go through saving, problems through the dialog; no document reports nothing', async () => {
  const p = await load([]);
  assert.deepEqual(p.list.reported, []);
  assert.deepEqual(p.buttons(), [false, false, false, false]);
  const doc = pdf('Plan.pdf');
  p.list.list.push(doc);
  p.list.emit('loaded', doc);
  p.list.activate(doc);
  await settle();
  doc.annotations.opts.say('Copied');
  assert.deepEqual(p.said, ['Copied']);
});
