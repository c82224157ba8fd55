// OmbraSaving (front/saving.js) in a bare context with scripted answers to its questions and a
// recorded command channel. A PDF is the real document (front/pdf-document.js) holding pdf.js's
// Node build (its worker changed as the vendoring step changes it) and the real annotation layer
// (front/annotation-layer.js), so a save writes real bytes that pdf.js reads back; a book is a
// stand-in (its view needs a web view). The window's close guard (front/shell/close-guard.js) is
// the real one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { frameworkWindow } from './framework-window.mjs';
import { changedPdfjs, nodeShims, pdfOf } from './pdfjs-node.mjs';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(import.meta.url);
const Rules = require(path.join(root, 'front/saving-rules.js'));
const A = require(path.join(root, 'front/annotations.js'));
globalThis.OmbraAnnotations = A;
globalThis.Ombra = require(path.join(root, 'front/ombra.js'));
const Layer = require(path.join(root, 'front/annotation-layer.js'));
const { OmbraPdfDocument } = require(path.join(root, 'front/pdf-document.js'));
const read = (rel) => fs.readFileSync(path.join(root, 'front', rel), 'utf8');
const closeGuard = read('shell/close-guard.js');
const source = read('saving.js');
const OPENED = new Uint8Array([37, 80, 68, 70, 45]); // %PDF-

/** The file every PDF of these tests opens: one empty page. */
const PLAN = pdfOf(['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
  '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>']);

let dir;
let pdfjs;
before(async () => {
  nodeShims();
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-saving-'));
  pdfjs = await changedPdfjs(root, dir);
});
after(() => { if (dir) fs.rmSync(dir, { recursive: true, force: true }); });

const openPdf = (data) => pdfjs.getDocument({ data: new Uint8Array(data), verbosity: 0 }).promise;

/** A value made in the module's context, as a value of this one (strict equality compares prototypes). */
const plain = (v) => (v === undefined || v instanceof Uint8Array ? v : JSON.parse(JSON.stringify(v)));

let counter = 0;

/**
 * A PDF whose engine and layer the test scripts: an engine that never answers (`stalled`), words
 * typed and not applied (`shown`, `typing`).
 */
function fakeDoc(props = {}) {
  const { AnnotationSet } = A;
  const set = new AnnotationSet();
  const raw = new Map();
  const doc = {
    id: props.id || `id${++counter}`,
    name: props.name || 'Plan.pdf',
    kind: props.kind || 'pdf',
    opened: Object.assign({ read_only: null }, props.opened),
    certified: Boolean(props.certified),
    signatureCheck: Promise.resolve('checked'),
    told: [],
    typing: null, // words in a text box not yet committed
    pdf: {
      annotationStorage: { getRawValue: (id) => raw.get(id), setValue: (id, v) => raw.set(id, v) },
      saveDocument: async () => {
        if (props.unreadable) throw new Error(props.unreadable);
        // Never answers; the timer only keeps this process up past the page's own (unref'd) limit.
        if (props.stalled) return new Promise(() => { setTimeout(() => {}, 300); });
        return new Uint8Array([...OPENED, 10, set.past.length]);
      },
    },
    annotations: {
      set,
      stored: 0,
      toStorage() { this.stored++; },
      changed(what) { doc.told.push(what); },
      commitEdit() {
        if (doc.typing === null) return;
        set.apply([{ key: 'typed', after: { key: 'typed', kind: 'textbox', ref: null, text: doc.typing } }], 'Edit text');
        doc.typing = null;
      },
      async loadAll() {},
      exportAll: props.exportAll,
      // Words typed into a record's box that are not yet a step (the inspector's, a text box's).
      typedRecords() { return doc.shown ? [doc.shown] : []; },
    },
    raw,
  };
  if (props.noLayer) delete doc.annotations;
  return doc;
}

/**
 * An open PDF as the window has it: the document of PLAN with its annotation layer; `told`
 * collects what the layer tells its owner. `unwritable` adds an annotation pdf.js has no writer
 * for, so writing the file fails.
 */
async function pdfDoc(props = {}) {
  const doc = new OmbraPdfDocument({ id: props.id || `id${++counter}`, name: props.name || 'Plan.pdf', opened: Object.assign({ read_only: null }, props.opened) });
  doc.certified = Boolean(props.certified);
  doc.signatureCheck = Promise.resolve('checked');
  doc.pdf = await openPdf(PLAN);
  // No view: no page of it is on screen.
  doc.pageList = { querySelectorAll: () => [] };
  doc.told = [];
  doc.annotations = new Layer(doc, { author: 'Ada', onChange: (layer, what) => doc.told.push(what) });
  if (props.unwritable) doc.pdf.annotationStorage.setValue('pdfjs_internal_editor_unknown', { annotationType: 1099, pageIndex: 0, rect: [0, 0, 9, 9], color: [0, 0, 0] });
  return doc;
}

/** A book open in the window: its annotations beside it in a set of their own. */
function bookDoc(props = {}) {
  const set = new A.AnnotationSet();
  const doc = {
    id: props.id || `id${++counter}`,
    name: props.name || 'story.epub',
    kind: 'epub',
    opened: { read_only: null },
    told: [],
    annotations: {
      set,
      changed(what) { doc.told.push(what); },
      async loadAll() {},
      exportAll: props.exportAll,
    },
  };
  return doc;
}

/** The annotations pdf.js reads from page 1 of `bytes`: [subtype, their text], by subtype. */
async function annotationsIn(bytes) {
  const task = pdfjs.getDocument({ data: new Uint8Array(bytes), verbosity: 0 });
  const found = await (await (await task.promise).getPage(1)).getAnnotations();
  await task.destroy();
  return found.map((a) => [a.subtype, a.contentsObj ? a.contentsObj.str : '']).sort();
}

let noteCount = 0;
/** One step: a note added on page 1. */
const edit = (doc) => {
  const n = ++noteCount;
  const note = A.create('note', 1, { rect: [20 + n, 700, 42 + n, 722], contents: `note ${n}` }, 'Ada');
  return doc.annotations.set.apply([{ key: note.key, after: note }]);
};

function fakeDocs(docs) {
  const listeners = {};
  const list = {
    list: docs.slice(),
    current: docs[0] || null,
    reloads: [],
    reloadAnswer: true,
    reported: new Map(),
    active() { return this.current; },
    // The documents' state, as saving reports into it.
    report(d, patch) { this.reported.set(d, Object.assign(this.reported.get(d) || {}, patch)); },
    state(d = this.current) { return this.reported.get(d) || {}; },
    activate(d) { this.current = d; },
    on(type, fn) { (listeners[type] ||= []).push(fn); },
    async close(d) {
      this.list = this.list.filter((x) => x !== d);
      if (this.current === d) this.current = this.list[0] || null;
      for (const fn of listeners.closed || []) fn(d);
    },
    async reload(d) { this.reloads.push(d); return this.reloadAnswer; },
    async openChosen(chosen) {
      for (const c of chosen) this.list.push(await pdfDoc({ id: c.id, name: c.name }));
      this.current = this.list.at(-1);
      return [];
    },
  };
  return list;
}

class Element {
  constructor(id) {
    this.id = id;
    this.textContent = '';
    this.className = '';
    this.hidden = false;
    this.attrs = new Map();
    this.clicks = [];
  }
  setAttribute(n, v) { this.attrs.set(n, String(v)); }
  removeAttribute(n) { this.attrs.delete(n); }
  hasAttribute(n) { return this.attrs.has(n); }
  addEventListener(type, fn) { if (type === 'click') this.clicks.push(fn); }
  click() { for (const fn of this.clicks) fn(); }
}

/**
 * Loads saving.js with the given documents. `answers` maps a question's title to the answers
 * given in turn (a function gets the question); `commands` maps a command to its answer (a
 * function gets the arguments and options; a thrown value is the refusal).
 */
function load({ docs = [], answers = {}, commands = {}, bridgeWindow = null, extra = {} } = {}) {
  const elements = new Map();
  for (const id of ['sb-save', 'save-note', 'cmd-save', 'form-save', 'form-save-copy', 'bs-save-copy', 'bs-share', 'bs-export-annotations']) {
    elements.set(id, new Element(id));
  }
  elements.get('cmd-save').setAttribute('data-later', 'Saving is not available yet');
  const items = { 'save-copy': new Element(), share: new Element() };
  for (const item of Object.values(items)) {
    item.setAttribute('data-later', 'Saving is not available yet');
    item.setAttribute('title', 'Saving is not available yet');
  }
  const keyListeners = [];
  const document = {
    getElementById: (id) => elements.get(id) || null,
    querySelector: (selector) => {
      const m = /data-page="([^"]+)"/.exec(selector);
      return m ? items[m[1]] || null : null;
    },
    addEventListener: (type, fn) => { if (type === 'keydown') keyListeners.push(fn); },
  };
  const asked = [];
  const calls = [];
  const window = {
    OmbraSavingRules: Rules,
    TavoBridge: bridgeWindow ? { window: bridgeWindow } : undefined,
    OmbraDialog: {
      ask: async (q) => {
        asked.push(plain(q));
        const queue = answers[q.title];
        if (!queue || queue.length === 0) throw new Error(`unexpected question "${q.title}"`);
        const a = queue.shift();
        return typeof a === 'function' ? a(q) : a;
      },
    },
    OmbraSignaturesPane: { drawn: 0, drawStatus() { this.drawn++; } },
    ...extra,
  };
  const invoke = async (name, args, options) => {
    calls.push({ name, args: plain(args), options: plain(options) });
    const answer = commands[name];
    if (typeof answer === 'function') return answer(args, options);
    return answer === undefined ? null : answer;
  };
  const context = vm.createContext({
    window, document, console,
    // The save note's timer must not hold the test process open.
    setTimeout: (...a) => { const h = setTimeout(...a); if (h && h.unref) h.unref(); return h; },
    clearTimeout: (...a) => clearTimeout(...a),
  });
  vm.runInContext(closeGuard, context);
  vm.runInContext(source, context);
  const list = fakeDocs(docs);
  const saving = window.OmbraSaving;
  saving.init({ docs: list, invoke, dialog: window.OmbraDialog, signaturesPane: window.OmbraSignaturesPane, signatures: window.OmbraSignatures });
  const named = (name) => calls.filter((c) => c.name === name);
  return { saving, list, asked, calls, named, elements, items, keyListeners };
}

/** The save state the active document's state was last told. */
const status = (page) => { const s = page.list.state().save || {}; return [s.text, s.className]; };

test('init takes the waiting marks off the save controls and wires the File page', async () => {
  const doc = await pdfDoc();
  const page = load({ docs: [doc], commands: { save_copy_unchanged: { name: 'Plan (copy).pdf' } } });
  assert.equal(page.elements.get('cmd-save').hasAttribute('data-later'), false);
  for (const item of Object.values(page.items)) {
    assert.equal(item.hasAttribute('data-later'), false);
    assert.equal(item.hasAttribute('title'), false);
  }
  page.elements.get('bs-save-copy').click();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(page.named('save_copy_unchanged').map((c) => c.args), [{ id: doc.id, name: 'Plan (copy).pdf' }]);
});

test('save: nothing modified writes nothing; a modified PDF is written and marked saved', async () => {
  const doc = await pdfDoc();
  const page = load({ docs: [doc], commands: { save_pdf: { size: 7, modified: 1 } } });
  assert.equal(await page.saving.save(), true);
  assert.deepEqual(page.calls, []);
  assert.deepEqual(status(page), ['Saved', 'saved']);

  edit(doc);
  // Words still in a new text box: counted and written.
  const box = A.create('textbox', 1, { rect: [100, 100, 260, 140], text: '' });
  doc.annotations.commit([{ key: box.key, after: box }], 'Add text box');
  doc.annotations.editText(box.key, true);
  doc.annotations.editing.text = 'words';
  doc.told.length = 0;
  assert.equal(await page.saving.save(doc), true);
  const [call] = page.named('save_pdf');
  assert.ok(call.args instanceof Uint8Array);
  assert.deepEqual([...call.args.subarray(0, PLAN.length)], [...PLAN], 'the bytes begin with the opened bytes');
  assert.deepEqual(await annotationsIn(call.args), [['FreeText', 'words'], ['Popup', `note ${noteCount}`], ['Text', `note ${noteCount}`]],
    'both the edit and the committed words are in the bytes');
  assert.deepEqual(call.options, { headers: { 'ombra-id': doc.id } });
  assert.equal(doc.annotations.set.isModified(), false);
  assert.deepEqual(page.named('discard_recovery').map((c) => c.args), [{ id: doc.id }]);
  assert.equal(doc.signatureCheck, null, 'the signatures are checked again');
  assert.deepEqual(doc.told, ['edit', 'saved'], 'the words committed, then the save');
  assert.deepEqual(status(page), ['Saved', 'saved']);
});

test('an edit made while the bytes are written stays unsaved, with a fresh draft', async () => {
  const doc = await pdfDoc();
  edit(doc);
  const saved = edit(doc);
  let during = null;
  const page = load({
    docs: [doc],
    commands: {
      save_pdf: () => {
        during = edit(doc);
        return { size: 9, modified: 2 };
      },
    },
  });
  assert.equal(await page.saving.save(doc), false);
  assert.equal(doc.annotations.set.savedStep, saved, 'saved as of the step noted before the write');
  assert.notEqual(during, null);
  assert.equal(doc.annotations.set.isModified(), true);
  const [draft] = page.named('write_recovery');
  assert.equal(draft.args.id, doc.id);
  assert.deepEqual(JSON.parse(draft.args.draft).records.map((r) => r.key).length, 3);
  assert.deepEqual(page.named('discard_recovery'), []);
  assert.deepEqual(status(page), ['Unsaved', 'unsaved']);
});

test('a file that cannot be written in place asks to save to a copy', async () => {
  const cases = [
    { name: 'certified', doc: { certified: true }, refusal: null, reason: /^This PDF was certified/ },
    { name: 'refused as read-only', doc: {}, refusal: 'readonly:The file is read-only.', reason: /^The file is read-only\. Changes must be saved to a copy\.$/ },
  ];
  for (const c of cases) {
    const doc = await pdfDoc(c.doc);
    edit(doc);
    const page = load({
      docs: [doc],
      answers: { 'Save to a copy': ['cancel'] },
      commands: { save_pdf: () => { throw c.refusal; } },
    });
    assert.equal(await page.saving.save(doc), false, c.name);
    assert.equal(page.asked.length, 1, c.name);
    assert.match(page.asked[0].text, c.reason, c.name);
    assert.deepEqual(page.asked[0].buttons.map((b) => b.label), ['Save a copy…', 'Cancel']);
    assert.equal(page.asked[0].cancel, 'cancel');
    assert.equal(page.named('save_pdf').length, c.refusal ? 1 : 0, c.name);
    assert.equal(doc.annotations.set.isModified(), true, `${c.name}: Cancel leaves the edits`);
  }
});

test('a read-only note is looked at again by every Save: a file made writable since takes the save', async () => {
  const doc = fakeDoc();
  edit(doc);
  let writable = false;
  const page = load({
    docs: [doc],
    answers: { 'Save to a copy': ['cancel', 'cancel'] },
    commands: { save_pdf: () => { if (!writable) throw 'readonly:The file is read-only.'; return { size: 7, modified: 1 }; } },
  });
  assert.equal(await page.saving.save(doc), false);
  assert.equal(page.saving.directSaveBlocked(doc), 'The file is read-only. Changes must be saved to a copy.');
  assert.equal(await page.saving.save(doc), false, 'still read-only: asked again');
  assert.deepEqual([page.named('save_pdf').length, page.asked.length], [2, 2], 'one try and one question per Save');

  writable = true;
  assert.equal(await page.saving.save(doc), true);
  assert.equal(page.asked.length, 2, 'no question once the file can be written');
  assert.equal(page.saving.directSaveBlocked(doc), null, 'the note went with the save');
  assert.deepEqual(status(page), ['Saved', 'saved']);
});

test('a save refused as changed outside: Reload drops edits and draft, Save a copy keeps both', async () => {
  const changed = () => { throw 'changed:The file was changed outside Ombra since it was opened.'; };
  for (const answer of ['reload', 'copy', 'cancel']) {
    const doc = await pdfDoc();
    edit(doc);
    let seen = null;
    const page = load({
      docs: [doc],
      answers: { 'Changed outside Ombra': [(q) => { seen = q; return answer; }] },
      commands: { save_pdf: changed, save_copy: { name: 'Plan (copy).pdf' } },
    });
    const result = await page.saving.save(doc);
    assert.deepEqual(status(page), ['Not saved', 'unsaved'], answer);
    assert.match(seen.text[0], /^\u201cPlan\.pdf\u201d was changed by another program/);
    assert.equal(seen.buttons.find((b) => b.primary).value, 'copy', 'modified: Save a copy is first');
    assert.deepEqual(page.named('write_recovery').map((c) => c.args.id), [doc.id], 'the edits are in a draft before the question');
    if (answer === 'reload') {
      assert.equal(result, false);
      assert.deepEqual(page.list.reloads, [doc]);
      assert.deepEqual(page.named('discard_recovery').map((c) => c.args), [{ id: doc.id }]);
    } else if (answer === 'copy') {
      assert.equal(result, true);
      assert.equal(page.named('save_copy').length, 1);
      assert.deepEqual(page.named('discard_recovery'), [], 'the draft stays with the unsaved edits');
      assert.equal(doc.annotations.set.isModified(), true);
    } else {
      assert.equal(result, false);
      assert.deepEqual(page.list.reloads, []);
    }
  }
});

test('a reload that cannot read the file says so and keeps the draft', async () => {
  const doc = await pdfDoc();
  const page = load({ docs: [doc], answers: { 'Could not reload': ['ok'] } });
  page.list.reloadAnswer = false;
  assert.equal(await page.saving.reload(doc), false);
  assert.deepEqual(page.asked[0].text, 'Ombra could not read \u201cPlan.pdf\u201d as it is now. What you see here is unchanged.');
  assert.deepEqual(page.named('discard_recovery'), []);
});

test("a report of the change a reload answers, come in while it reads, leaves no question that holds back another file's", async () => {
  const FileWatch = require(path.join(root, 'front/shell/file-watch.js'));
  const a = await pdfDoc({ name: 'A.pdf' });
  const b = await pdfDoc({ name: 'B.pdf' });
  const shown = [];
  let bar = null;
  const page = load({
    docs: [a, b],
    extra: { TavoFileWatch: { install: (o) => (bar = FileWatch.controller({ ...o, bar: { show: (q) => shown.push(q.id), hide: () => shown.push(null) } })) } },
  });
  page.list.reload = async (d) => { bar.changed(d.id, 'changed'); return true; };
  assert.equal(await page.saving.reload(a), true);
  assert.equal(bar.current, null, 'no question about the file the window shows as it is');
  bar.changed(b.id, 'changed');
  assert.deepEqual(bar.current, { id: b.id, change: 'changed' }, "the other file's change is shown at once");
});

test('a failed save keeps a draft at once and offers the ways on: Retry first only where trying again may work', async () => {
  const RETRY = ['Retry', 'Save a copy…', 'Dismiss'];
  const cases = [
    { refusal: 'unsafe:Ombra could not keep the original file intact, so it was not saved over. Save a copy instead.',
      reason: 'Ombra could not keep the original file intact, so it was not saved over. Save a copy instead.', buttons: ['Save a copy…', 'Dismiss'], primary: 'copy' },
    { refusal: 'The disk is full.', reason: 'The disk is full.', buttons: RETRY, primary: 'retry' },
    { unreadable: 'the page could not be drawn', reason: 'Ombra could not prepare the file: the page could not be drawn', buttons: RETRY, primary: 'retry' },
    { unreadable: "null is not an object (evaluating 'ref.toString')", buttons: ['Dismiss'], primary: 'dismiss',
      reason: "This file's structure cannot take an added update (its pages are not objects an update can change), so Ombra cannot write your changes into it or into a copy of it." },
    { unwritable: true, reason: 'Ombra could not prepare the file: TavoOmbra: annotations of type 1099 cannot be written', buttons: RETRY, primary: 'retry' },
    // An engine that never answers: the save fails once the limit has passed.
    { stalled: true, reason: 'Ombra could not prepare the file: the document engine did not finish writing it within 1 second; the file on disk is unchanged', buttons: RETRY, primary: 'retry' },
  ];
  for (const c of cases) {
    for (const drafts of [true, false]) {
      const doc = c.stalled || c.unreadable ? fakeDoc({ stalled: c.stalled, unreadable: c.unreadable }) : await pdfDoc({ unwritable: c.unwritable });
      edit(doc);
      const page = load({
        docs: [doc],
        answers: { 'Save failed': ['dismiss'] },
        commands: { save_pdf: () => { throw c.refusal; } },
      });
      page.saving.draftsEnabled = drafts;
      page.saving.writeLimit = 50;
      assert.equal(await page.saving.save(doc), false);
      assert.deepEqual(page.asked[0].text, [c.reason, drafts ? 'Your changes are still here and in a recovery draft.' : 'Your changes are still here.']);
      assert.deepEqual(page.asked[0].buttons.map((b) => b.label), c.buttons);
      assert.equal(page.asked[0].buttons.find((b) => b.primary).value, c.primary);
      assert.equal(page.asked[0].cancel, 'dismiss');
      assert.equal(page.named('write_recovery').length, drafts ? 1 : 0, `${c.reason}: drafts ${drafts}`);
      assert.deepEqual(status(page), ['Save failed', 'unsaved']);
    }
  }
  // Retry saves again.
  const doc = await pdfDoc();
  edit(doc);
  let tries = 0;
  const page = load({
    docs: [doc],
    answers: { 'Save failed': ['retry'] },
    commands: { save_pdf: () => { if (++tries === 1) throw 'The disk is full.'; return { size: 1, modified: 1 }; } },
  });
  assert.equal(await page.saving.save(doc), true);
  assert.equal(tries, 2);
});

test('save a copy: byte for byte when unmodified or a book, with the edits otherwise', async () => {
  const cases = [
    { name: 'Überblick.pdf', kind: 'pdf', edited: false, command: 'save_copy_unchanged', copy: 'Überblick (copy).pdf',
      note: 'Saved a copy as \u201cÜberblick (copy).pdf\u201d.' },
    { name: 'Überblick.pdf', kind: 'pdf', edited: true, command: 'save_copy', copy: 'Überblick (copy).pdf',
      note: 'Saved a copy as \u201cÜberblick (copy).pdf\u201d. \u201cÜberblick.pdf\u201d still has its unsaved changes.' },
    { name: 'story.zip', kind: 'epub', edited: true, command: 'save_copy_unchanged', copy: 'story.zip (copy).epub',
      note: 'Saved a copy as \u201cstory.zip (copy).epub\u201d. \u201cstory.zip\u201d still has its unsaved changes.' },
  ];
  for (const c of cases) {
    const doc = c.kind === 'pdf' ? await pdfDoc({ name: c.name }) : bookDoc({ name: c.name });
    if (c.edited) edit(doc);
    const want = c.copy;
    const page = load({ docs: [doc], commands: { [c.command]: { name: want } } });
    assert.equal(await page.saving.saveCopy(doc), true, c.command);
    const [call] = page.named(c.command);
    assert.equal(page.calls.length, 1, 'one command, and nothing marked saved');
    if (c.command === 'save_copy') {
      const header = call.options.headers['ombra-name'];
      assert.match(header, /^[\x20-\x7e]+$/, 'a header value the back end accepts');
      assert.equal(decodeURIComponent(header), 'Überblick (copy).pdf');
      assert.ok(call.args instanceof Uint8Array);
    } else {
      assert.deepEqual(call.args, { id: doc.id, name: want });
    }
    assert.equal(doc.annotations.set.isModified(), c.edited, 'the original keeps its unsaved state');
    const note = page.elements.get('save-note');
    assert.equal(note.hidden, false);
    assert.equal(note.textContent, c.note);
  }
});

test('save a copy: cancelled, refused, or outrun by an edit', async () => {
  const doc = await pdfDoc();
  edit(doc);
  const cancelled = load({ docs: [doc], commands: { save_copy: null } });
  assert.equal(await cancelled.saving.saveCopy(doc), false);

  const refused = load({ docs: [doc], answers: { 'The copy was not saved': ['ok'] }, commands: { save_copy: () => { throw 'The disk is full.'; } } });
  assert.equal(await refused.saving.saveCopy(doc), false);
  assert.equal(refused.asked[0].text, 'The disk is full.');

  const outrun = load({ docs: [doc], commands: { save_copy: () => { edit(doc); return { name: 'Plan (copy).pdf' }; } } });
  assert.equal(await outrun.saving.saveCopy(doc), false, 'a caller about to close must not take the copy for everything');
  assert.equal(outrun.named('write_recovery').length, 1);
  assert.equal(outrun.elements.get('save-note').textContent,
    'Saved a copy as \u201cPlan (copy).pdf\u201d, without what you changed while it was being saved. \u201cPlan.pdf\u201d still has its unsaved changes.');
});

test('closing asks once; Save a copy and close with a cancelled dialog keeps the document', async () => {
  const doc = await pdfDoc({ opened: { read_only: 'The file is read-only.' } });
  edit(doc);
  const page = load({ docs: [doc], answers: { 'Unsaved changes': ['copy', 'discard'] }, commands: { save_copy: null } });
  assert.equal(await page.saving.close(doc), false);
  assert.deepEqual(page.list.list, [doc]);
  assert.deepEqual(page.asked[0].text, ['\u201cPlan.pdf\u201d has changes that are not saved.', 'The file is read-only. Changes must be saved to a copy.']);
  assert.equal(page.asked[0].buttons[0].label, 'Save a copy and close');

  assert.equal(await page.saving.close(doc), true);
  assert.deepEqual(page.list.list, []);
  assert.deepEqual(page.named('discard_recovery').map((c) => c.args), [{ id: doc.id }]);

  const clean = await pdfDoc();
  const quiet = load({ docs: [clean] });
  assert.equal(await quiet.saving.close(clean), true, 'an unmodified document closes without a question');
  assert.deepEqual(quiet.asked, []);
});

test('quitting asks for each modified document in turn; Cancel on the second keeps the window', async () => {
  const win = frameworkWindow();
  const first = await pdfDoc({ name: 'One.pdf' });
  const second = await pdfDoc({ name: 'Two.pdf' });
  const third = await pdfDoc({ name: 'Three.pdf' });
  edit(first);
  edit(second);
  const page = load({
    docs: [first, second, third],
    bridgeWindow: win,
    answers: { 'Unsaved changes': ['save', 'cancel', 'discard'] },
    commands: { save_pdf: { size: 1, modified: 1 } },
  });
  assert.equal(win.handlers.length, 1);
  assert.equal(await win.requestClose(), true);
  assert.equal(win.destroyed, 0);
  assert.deepEqual(page.asked.map((q) => q.text[0]), ['\u201cOne.pdf\u201d has changes that are not saved.', '\u201cTwo.pdf\u201d has changes that are not saved.']);
  assert.equal(page.list.current, second, 'each document is shown while it is asked about');
  assert.equal(first.annotations.set.isModified(), false, 'what was saved for the first stays saved');

  await win.requestClose();
  assert.equal(page.asked.length, 3, 'only the one left modified is asked about');
  assert.equal(win.destroyed, 1, 'the window closes when every answer was carried out');

  const idle = frameworkWindow();
  load({ docs: [await pdfDoc()], bridgeWindow: idle });
  assert.equal(await idle.requestClose(), false, 'nothing modified: the close goes ahead');
  assert.equal(idle.destroyed, 1);
});

test('drafts: one write some seconds after the last edit of a burst, only while modified and open', async (t) => {
  const [doc, other] = [await pdfDoc(), await pdfDoc()];
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const page = load({ docs: [doc] });
  edit(doc);
  page.saving.edited(doc);
  t.mock.timers.tick(3000);
  edit(doc);
  page.saving.edited(doc);
  t.mock.timers.tick(4999);
  assert.equal(page.named('write_recovery').length, 0);
  t.mock.timers.tick(1);
  const writes = page.named('write_recovery');
  assert.equal(writes.length, 1);
  assert.equal(JSON.parse(writes[0].args.draft).records.length, 2);

  // A document closed or saved before its timer runs writes nothing.
  edit(doc);
  page.saving.edited(doc);
  page.list.close(doc);
  t.mock.timers.tick(10000);
  assert.equal(page.named('write_recovery').length, 1);

  // A book has no drafts; drafts off writes none; a changed delay is used.
  const book = bookDoc();
  const page2 = load({ docs: [book, other] });
  edit(book);
  page2.saving.edited(book);
  page2.saving.draftDelay = 1000;
  page2.saving.draftsEnabled = false;
  edit(other);
  page2.saving.edited(other);
  t.mock.timers.tick(2000);
  page2.saving.draftsEnabled = true;
  page2.saving.edited(other);
  t.mock.timers.tick(1000);
  assert.deepEqual(page2.named('write_recovery').map((c) => c.args.id), [other.id]);
});

test('drafts: words typed and not yet applied are drafted, on a document with nothing else unsaved', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const doc = fakeDoc();
  const page = load({ docs: [doc] });
  const inFile = { key: 'f7R', kind: 'note', page: 1, ref: '7R', contents: '' };
  doc.annotations.set.addFromFile([inFile]);
  page.saving.edited(doc);
  t.mock.timers.tick(10000);
  assert.equal(page.named('write_recovery').length, 0, 'nothing typed, nothing unsaved: no draft');
  doc.shown = { ...inFile, contents: 'Typed, not applied' };
  page.saving.edited(doc);
  t.mock.timers.tick(4999);
  assert.equal(page.named('write_recovery').length, 0);
  t.mock.timers.tick(1);
  const [write] = page.named('write_recovery');
  assert.deepEqual(JSON.parse(write.args.draft).records.map((r) => r.contents), ['Typed, not applied']);
});

test('the drafts offer at start: one question per draft, discard, decide later, restore', async () => {
  const rows = [
    { key: 'aaaa', name: 'Gone.pdf', saved: 3, missing: true, changed: false },
    { key: 'bbbb', name: 'Plan.pdf', saved: 2, missing: false, changed: true },
    { key: 'cccc', name: 'Old.pdf', saved: 1, missing: false, changed: false },
  ];
  const draft = JSON.stringify({
    version: 1,
    records: [{ key: 'a9', kind: 'note', ref: null, contents: 'kept' }],
    deleted: [],
    fields: [{ id: 'f1', value: { value: 'Ada' } }, { id: 'f2', value: null }],
  });
  const seen = [];
  const page = load({
    answers: { 'Recovery draft found': [(q) => { seen.push(q); return q.cancel; }, (q) => { seen.push(q); return 'restore'; }, 'discard'] },
    commands: { list_recoveries: rows, restore_recovery: (args) => ({ chosen: { id: `new-${args.key}`, name: 'Plan.pdf' }, draft }) },
  });
  await page.saving.offerDrafts();
  assert.deepEqual(seen[0].buttons.map((b) => b.label), ['Discard draft', 'Decide later'], 'a missing document cannot be restored');
  assert.match(seen[1].text[1], /was changed since then/);
  assert.deepEqual(page.named('restore_recovery').map((c) => c.args), [{ key: 'bbbb' }]);
  // The restored document writes the draft under its own key, then the old one goes.
  assert.deepEqual(page.named('write_recovery').map((c) => c.args.id), ['new-bbbb']);
  assert.deepEqual(page.named('discard_recovery').map((c) => c.args), [{ key: 'bbbb' }, { key: 'cccc' }], 'Decide later keeps the first');
  assert.ok(page.calls.indexOf(page.named('write_recovery')[0]) < page.calls.indexOf(page.named('discard_recovery')[0]), 'the new draft is written first');

  const restored = page.list.list.at(-1);
  assert.equal(restored.id, 'new-bbbb');
  const set = restored.annotations.set;
  assert.deepEqual(set.past.map((s) => s.label), ['Restore recovery draft', 'Restore recovery draft']);
  assert.equal(set.records.get('a9').contents, 'kept');
  const storage = restored.pdf.annotationStorage;
  assert.deepEqual(plain(storage.getRawValue('f1')), { value: 'Ada' });
  assert.equal(storage.getRawValue('f2'), undefined);
  assert.equal(set.isModified(), true, 'restored changes are unsaved');
  assert.deepEqual(restored.told, ['loaded', 'edit'], 'the file\'s own annotations read, then the draft applied');
});

test('restore: a refusal is said in the save note; a kept original opens as it is', async () => {
  const page = load({ commands: { restore_recovery: () => { throw 'no such draft'; } } });
  assert.equal(await page.saving.restore({ key: 'k' }), false);
  assert.equal(page.elements.get('save-note').textContent, 'no such draft');

  const kept = load({ commands: { restore_recovery: { chosen: { id: 'x', name: 'Plan.pdf' }, draft: '' } } });
  assert.equal(await kept.saving.restore({ key: 'k-original' }), true);
  assert.equal(kept.list.list.at(-1).annotations.set.past.length, 0);

  const failing = load({ commands: { list_recoveries: () => { throw 'the folder cannot be read'; } } });
  await failing.saving.offerDrafts();
  assert.deepEqual(failing.asked, []);
});

test('Ctrl+S saves and Ctrl+Shift+S saves a copy of the active document; Alt or no document does nothing', async () => {
  const doc = await pdfDoc();
  edit(doc);
  const page = load({ docs: [doc], commands: { save_pdf: { size: 1, modified: 1 }, save_copy_unchanged: { name: 'c' } } });
  const press = (e) => {
    const event = Object.assign({ ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, prevented: false, preventDefault() { this.prevented = true; } }, e);
    for (const fn of page.keyListeners) fn(event);
    return event.prevented;
  };
  assert.equal(press({ ctrlKey: true, altKey: true, key: 's' }), false);
  assert.equal(press({ ctrlKey: true, key: 's' }), true);
  await new Promise((r) => setImmediate(r));
  assert.equal(page.named('save_pdf').length, 1);
  assert.equal(press({ metaKey: true, shiftKey: true, key: 'S' }), true);
  await new Promise((r) => setImmediate(r));
  assert.equal(page.named('save_copy_unchanged').length, 1);
  page.list.current = null;
  assert.equal(press({ ctrlKey: true, key: 's' }), false);
});

test('a change of the file reported while the engine writes ends the save at once in the changed-outside question, with a draft', async () => {
  for (const change of ['changed', 'removed', 'other id']) {
    const doc = fakeDoc({ stalled: true });
    edit(doc);
    let options = null;
    const page = load({
      docs: [doc],
      answers: { 'Changed outside Ombra': ['cancel'], 'Save failed': ['dismiss'] },
      extra: { TavoFileWatch: { install: (o) => { options = o; return { forget() {} }; } } },
    });
    page.saving.writeLimit = change === 'changed' ? 60000 : 300;
    const saved = page.saving.save(doc);
    await new Promise((r) => setTimeout(r, 20));
    if (change === 'other id') options.changed('someone-else', 'changed');
    else options.changed(doc.id, change);
    assert.equal(await saved, false);
    // Only a change of this file ends the wait; a removal or another file's change leave it to run out.
    assert.deepEqual(page.asked.map((q) => q.title), [change === 'changed' ? 'Changed outside Ombra' : 'Save failed'], change);
    assert.equal(page.named('save_pdf').length, 0, 'nothing was sent to be written');
    assert.equal(page.named('write_recovery').length, 1, 'the edits are in a draft');
    if (change === 'changed') assert.deepEqual(status(page), ['Not saved', 'unsaved']);
  }
  // A copy whose bytes the engine was still writing is refused in words, without the machine word.
  const doc = fakeDoc({ stalled: true });
  edit(doc);
  let options = null;
  const page = load({
    docs: [doc],
    answers: { 'The copy was not saved': ['ok'] },
    extra: { TavoFileWatch: { install: (o) => { options = o; return { forget() {} }; } } },
  });
  const copied = page.saving.saveCopy(doc);
  await new Promise((r) => setTimeout(r, 20));
  options.changed(doc.id, 'changed');
  assert.equal(await copied, false);
  assert.deepEqual(page.asked.map((q) => [q.title, q.text]), [['The copy was not saved', 'The file was changed outside Ombra since it was opened.']]);
  assert.equal(page.named('save_copy').length, 0);
});

test('the changed-outside bar description of a document', async () => {
  const pdf = await pdfDoc();
  const book = bookDoc();
  const page = load({ docs: [pdf, book] });
  assert.equal(page.saving.fileWatch, null, 'no bar without the shell module');
  // The description is what install hands the bar; a stand-in module receives it.
  let options = null;
  load({ docs: [pdf, book], extra: { TavoFileWatch: { install: (o) => { options = o; return { forget() {} }; } } } });
  assert.deepEqual(options.ids(), [pdf.id, book.id]);
  assert.equal(options.doc('nope'), null);
  const d = options.doc(pdf.id);
  assert.equal(d.name, 'Plan.pdf');
  assert.equal(d.cannotSave, false);
  assert.equal(d.dirty(), false);
  d.markDirty();
  assert.equal(d.dirty(), true, 'what is on screen no longer matches the file');
  assert.deepEqual(pdf.told, ['unsaved']);
  assert.equal(options.doc(book.id).cannotSave, true);
  options.doc(book.id).markDirty();
  assert.equal(book.annotations.set.isModified(), false, 'a book is only read');
});

test("a book's Save writes its annotations again; it never writes the book", async () => {
  for (const writes of [true, false]) {
    const book = bookDoc();
    const layer = book.annotations;
    layer.failed = 'The disk is full.';
    layer.set.isModified = () => layer.failed !== null;
    layer.persist = async () => { if (writes) layer.failed = null; };
    const page = load({ docs: [book] });
    assert.equal(await page.saving.save(book), writes);
    assert.deepEqual(page.calls, [], 'no command of the PDF save');
  }
});

test("a book's annotations are exported after all are read; a failure is asked about, a cancel is silent", async () => {
  const outcomes = [
    { exportAll: async () => 'story annotations.json', note: 'Exported 2 annotations as \u201cstory annotations.json\u201d.', result: true },
    { exportAll: async () => null, note: null, result: false },
    { exportAll: async () => { throw 'That place cannot be written.'; }, asked: 'That place cannot be written.', result: false },
  ];
  for (const o of outcomes) {
    const book = bookDoc({ exportAll: o.exportAll });
    let loaded = false;
    book.annotations.loadAll = async () => { loaded = true; edit(book); edit(book); };
    const page = load({ docs: [book], answers: { 'The annotations were not exported': ['ok'] } });
    assert.equal(await page.saving.exportAnnotations(book), o.result);
    assert.equal(loaded, true);
    const note = page.elements.get('save-note');
    assert.equal(note.textContent, o.note || '');
    assert.deepEqual(page.asked.map((q) => q.text), o.asked ? [o.asked] : []);
  }
  const pdf = await pdfDoc();
  assert.equal(await load({ docs: [pdf] }).saving.exportAnnotations(pdf), false, 'a PDF keeps its annotations inside');
});
