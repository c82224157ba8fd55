// The documents' state (front/documents.js): each document keeps what saving and the annotation page
// reported, and the one "state" event tells the active one's, on every report, switch and page turn;
// listeners come off with off, also while an event is being told.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeWindow } from './fake-page.mjs';

const plain = (v) => JSON.parse(JSON.stringify(v, (k, x) => (k === 'document' ? (x && x.name) : x)));

function load() {
  const page = fakeWindow({ extra: { Ombra: { showsTabStrip: (n) => n > 1 } } });
  page.run('documents.js');
  const docs = page.window.OmbraDocuments;
  docs.init({ invoke: async () => null });
  const told = [];
  docs.on('state', (s) => told.push(plain(s)));
  return { docs, told, window: page.window };
}

function doc(name, props = {}) {
  const listeners = new Map();
  return {
    name, modified: false, hide() {}, show() {}, page: () => 3, pageCount: () => 9,
    on(type, fn) { listeners.set(type, [...(listeners.get(type) || []), fn]); },
    fire(type, detail) { for (const fn of listeners.get(type) || []) fn(detail); },
    ...props,
  };
}

test('a switch tells the new document\'s own state; a report on another document tells nothing', () => {
  const { docs, told } = load();
  const a = doc('A.pdf');
  const b = doc('B.pdf', { modified: true });
  docs.list.push(a, b);
  docs.activate(a);
  assert.deepEqual(told.at(-1), { document: 'A.pdf', modified: false, save: { text: 'Saved', className: 'saved', title: '' }, kept: null, canUndo: false, canRedo: false, page: { number: 3, count: 9 } });
  docs.report(b, { save: { text: 'Save failed', className: 'unsaved' }, kept: { text: 'Save failed', className: 'unsaved' } });
  assert.equal(told.length, 1, 'B is not on screen');
  docs.report(a, { modified: true, canUndo: true, save: { text: 'Unsaved', className: 'unsaved', title: '' } });
  assert.deepEqual([told.length, told.at(-1).save.text, told.at(-1).canUndo], [2, 'Unsaved', true]);
  docs.activate(b);
  assert.deepEqual(told.at(-1).save, { text: 'Save failed', className: 'unsaved', title: '' }, 'the title kept, the words reported');
  assert.equal(told.at(-1).modified, true, 'a document never reported starts from its own flag');
  docs.activate(null);
  assert.deepEqual(told.at(-1), { document: null, modified: false, save: null, kept: null, canUndo: false, canRedo: false, page: null });
});

test('an opened document\'s page turns tell the state with the page, only while it is on screen', async () => {
  const { docs, told, window } = load();
  docs.invoke = async (name, args) => (name === 'open_document' ? { kind: 'pdf', name: `${args.id}.pdf` } : { signatures: 0 });
  // The view the list makes for a PDF: a made-up one that turns pages.
  window.OmbraPdfDocument = class {
    constructor(o) { Object.assign(this, doc(o.name)); this.at = 1; this.page = () => this.at; }
    async load() {}
    turn(n) { this.at = n; this.fire('page', n); }
  };
  assert.deepEqual(Array.from(await docs.openChosen([{ id: 'A', name: 'A.pdf' }, { id: 'B', name: 'B.pdf' }])), []);
  const [a, b] = docs.list;
  assert.equal(docs.active, b);
  const before = told.length;
  a.turn(5);
  assert.equal(told.length, before, 'a document not on screen tells nothing');
  b.turn(7);
  assert.deepEqual([told.length, told.at(-1).document, told.at(-1).page], [before + 1, 'B.pdf', { number: 7, count: 9 }]);
});

test('off takes a listener away, also from inside the event it is hearing', () => {
  const { docs } = load();
  const heard = [];
  const once = () => { heard.push('once'); docs.off('problems', once); };
  const always = () => heard.push('always');
  docs.on('problems', once);
  docs.on('problems', always);
  docs.emit('problems', []);
  docs.emit('problems', []);
  assert.deepEqual(heard, ['once', 'always', 'always']);
  docs.off('problems', always);
  docs.off('problems', always); // twice is harmless
  docs.off('never-heard', always);
  docs.emit('problems', []);
  assert.equal(heard.length, 3);
  assert.equal(docs.listeners.get('problems').length, 0);
});
