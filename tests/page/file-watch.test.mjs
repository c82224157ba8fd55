// The changed-outside questions: one per file, oldest first, and file_keep only once the window
// really shows the file as it is now, or once the person keeps the window's version.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const Watch = require(path.join(process.env.OMBRA_SOURCE_DIR || '../..', 'front/shell/file-watch.js'));

function setup(docs) {
  const log = [];
  const shown = [];
  const open = new Map(Object.entries(docs));
  const c = Watch.controller({
    invoke: async (name, args) => { log.push(`${name} ${args.id}`); if (name === 'file_check' && args.id === 'b') throw new Error('not watched'); },
    ids: () => [...open.keys()],
    doc: (id) => open.get(id) || null,
    bar: { show: (q, words) => shown.push([q.id, q.change, words.text]), hide: () => shown.push(null) },
  });
  return { c, log, shown, open };
}

function doc(name, extra) {
  const d = { name, dirtyFlag: false, marks: 0, reloads: [] };
  Object.assign(d, { dirty: () => d.dirtyFlag, markDirty: () => { d.marks++; }, reload: async () => d.reloads.shift() }, extra);
  return d;
}

test('two files change: the first is asked, answering shows the second; a second change of one file updates its question', async () => {
  const a = doc('a.pdf');
  const b = doc('b.pdf');
  const { c, shown } = setup({ a, b });
  c.changed('a', 'changed');
  c.changed('b', 'removed');
  c.changed('a', 'removed');
  c.changed('zz', 'changed');
  c.changed('a', 'same');
  assert.deepEqual(shown.filter(Boolean).map((s) => s.slice(0, 2)), [['a', 'changed'], ['a', 'removed']]);
  assert.equal(b.marks, 1, 'a removal marks the document unsaved at once');
  await c.answer('dismiss');
  assert.deepEqual(c.current, { id: 'b', change: 'removed' });
  assert.match(shown.at(-1)[2], /^“b.pdf” was deleted or moved\. Your version is still open; Save writes it back\.$/);
});

test('Reload calls file_keep only after the reload read the file; a failed reload asks again', async () => {
  const a = doc('a.pdf');
  a.reloads = [false, true];
  const { c, log } = setup({ a });
  c.changed('a', 'changed');
  await c.answer('reload');
  assert.deepEqual(log, [], 'a failed reload keeps the old base');
  assert.deepEqual(c.current, { id: 'a', change: 'changed' }, 'the question is back');
  await c.answer('reload');
  assert.deepEqual(log, ['file_keep a']);
  assert.equal(c.current, null);
  const thrower = doc('t.pdf', { reload: async () => { throw new Error('gone'); } });
  const t = setup({ t: thrower });
  t.c.changed('t', 'changed');
  await t.c.answer('reload');
  assert.deepEqual(t.log, []);
  assert.equal(t.c.current.id, 't');
});

test('Keep this version calls file_keep, then marks unsaved (a refusal ignored); checkAll asks every file and ignores refusals', async () => {
  const a = doc('a.pdf');
  const { c, log } = setup({ a, b: doc('b.pdf') });
  c.changed('a', 'changed');
  await c.answer('keep');
  assert.deepEqual(log, ['file_keep a'], 'the next save writes the window\'s version over the file');
  assert.equal(a.marks, 1);
  const refused = setup({ r: doc('r.pdf') });
  refused.c.changed('r', 'changed');
  const failing = Watch.controller({
    invoke: async () => { throw new Error('the other version could not be kept'); },
    ids: () => ['r'], doc: () => refused.open.get('r'), bar: { show() {}, hide() {} },
  });
  failing.changed('r', 'changed');
  await failing.answer('keep');
  assert.equal(refused.open.get('r').marks, 1, 'marked unsaved all the same');
  log.length = 0;
  assert.equal(c.current, null);
  await c.checkAll();
  assert.deepEqual(log, ['file_check a', 'file_check b']);
});

test('the bar words follow the document', () => {
  const dirty = doc('d.pdf', { saveCopy: () => {} });
  dirty.dirtyFlag = true;
  const w = Watch.describe('changed', dirty);
  assert.equal(w.text, '“d.pdf” was changed by another program. Reload discards your unsaved changes.');
  assert.deepEqual(w.buttons.map((b) => b.action), ['reload', 'keep', 'copy']);
  assert.deepEqual(Watch.describe('changed', doc('c.pdf')).buttons.map((b) => b.label), ['Reload', 'Keep this version']);
  assert.equal(Watch.describe('removed', doc('b.epub', { cannotSave: true })).text,
    '“b.epub” was deleted or moved. This window shows what it has already read.');
});

test('forgetting the shown question moves on to the next', () => {
  const { c } = setup({ a: doc('a.pdf'), b: doc('b.pdf') });
  c.changed('a', 'changed');
  c.changed('b', 'changed');
  c.forget('a');
  assert.equal(c.current.id, 'b');
  c.forget('b');
  assert.equal(c.current, null);
});
