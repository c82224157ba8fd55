// The window's close guard (front/shell/close-guard.js) against a made-up framework window that
// runs close-request handlers the way the page bridge does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { frameworkWindow } from './framework-window.mjs';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const Guard = createRequire(import.meta.url)(path.join(root, 'front/shell/close-guard.js'));

const quiet = (fn) => async (...a) => {
  const error = console.error;
  console.error = () => {};
  try { return await fn(...a); } finally { console.error = error; }
};

test('what each answer does to the window', quiet(async () => {
  const cases = [
    { name: 'not dirty', dirty: () => false, answer: null, held: false, destroyed: 1, saves: 0, discards: 0 },
    { name: 'isDirty throws', dirty: () => { throw new Error('x'); }, answer: null, held: false, destroyed: 1, saves: 0, discards: 0 },
    { name: 'cancel', dirty: () => true, answer: 'cancel', held: true, destroyed: 0, saves: 0, discards: 0 },
    { name: 'save', dirty: () => true, answer: 'save', saved: true, held: true, destroyed: 1, saves: 1, discards: 0 },
    { name: 'save fails', dirty: () => true, answer: 'save', saved: false, held: true, destroyed: 0, saves: 1, discards: 0 },
    { name: 'save throws', dirty: () => true, answer: 'save', saved: 'throw', held: true, destroyed: 0, saves: 1, discards: 0 },
    { name: 'discard', dirty: () => true, answer: 'discard', held: true, destroyed: 1, saves: 0, discards: 1 },
    { name: 'discard throws', dirty: () => true, answer: 'discard', discardThrows: true, held: true, destroyed: 1, saves: 0, discards: 1 },
  ];
  for (const c of cases) {
    const win = frameworkWindow();
    let saves = 0;
    let discards = 0;
    const asked = [];
    Guard.install({
      what: 'document',
      isDirty: c.dirty,
      ask: async (what) => { asked.push(what); return c.answer; },
      save: async () => { saves++; if (c.saved === 'throw') throw new Error('no'); return c.saved; },
      discard: () => { discards++; if (c.discardThrows) throw new Error('no'); },
    }, win);
    assert.equal(await win.requestClose(), c.held, c.name);
    assert.equal(win.destroyed, c.destroyed, c.name);
    assert.deepEqual([saves, discards], [c.saves, c.discards], c.name);
    assert.deepEqual(asked, c.answer ? ['document'] : [], c.name);
  }
}));

test('once leaving, later requests pass; a request while asking is held without asking again', async () => {
  const win = frameworkWindow();
  let release;
  let asks = 0;
  const guard = Guard.install({
    what: 'document',
    isDirty: () => true,
    ask: () => { asks++; return new Promise((r) => { release = r; }); },
    save: async () => true,
  }, win);
  const first = win.requestClose();
  await new Promise((r) => setImmediate(r));
  assert.equal(await win.requestClose(), true, 'held while the question is up');
  assert.equal(asks, 1);
  release('discard');
  await first;
  assert.equal(guard.leaving, true);
  assert.equal(win.destroyed, 1);
  assert.equal(await win.requestClose(), false, 'a window that is leaving is not held');
  assert.equal(asks, 1);
});

test('without the framework window nothing is installed', () => {
  assert.equal(Guard.install({ isDirty: () => true, ask: async () => 'cancel', save: async () => true }), null);
});
