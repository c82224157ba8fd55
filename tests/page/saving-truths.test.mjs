// What the page says and keeps when things go wrong: a document of a kind without a view lets
// its id go, "Save failed" mentions a recovery draft only when one was written, and quitting
// drops drafts only when the window really closes. The modules run in a bare context with a
// recorded command channel; the close guard (front/shell/close-guard.js) is the real one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { frameworkWindow } from './framework-window.mjs';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const Rules = createRequire(import.meta.url)(path.join(root, 'front/saving-rules.js'));
const read = (rel) => fs.readFileSync(path.join(root, 'front', rel), 'utf8');

/** A command channel that records each call; `commands` maps a name to an answer or a function. */
function channel(commands = {}) {
  const calls = [];
  const invoke = async (name, args) => {
    calls.push({ name, args: args instanceof Uint8Array ? args : JSON.parse(JSON.stringify(args ?? null)) });
    const answer = commands[name];
    return typeof answer === 'function' ? answer(args) : answer ?? null;
  };
  return { calls, invoke, named: (name) => calls.filter((c) => c.name === name).map((c) => c.args) };
}

function context(window, document = { getElementById: () => null, querySelector: () => null, addEventListener() {} }) {
  return vm.createContext({
    window, document, console,
    setTimeout: (...a) => { const h = setTimeout(...a); h.unref?.(); return h; },
    clearTimeout,
  });
}

// ---- Opening ----

test('a document that cannot be shown lets its id go, whatever stopped it', async () => {
  const cases = [
    { what: 'a kind without a view', kind: 'xps', views: {}, error: 'Ombra cannot show this kind of document yet.' },
    { what: 'a view that fails to load', kind: 'pdf', error: 'broken',
      views: { OmbraPdfDocument: class { hide() {} async load() { throw new Error('broken'); } } } },
  ];
  for (const c of cases) {
    const window = { ...c.views };
    const host = { hidden: true };
    vm.runInContext(read('documents.js'), context(window, { getElementById: (id) => (id === 'viewer-host' ? host : null) }));
    const { invoke, named } = channel({ open_document: { kind: c.kind, name: 'Plan' } });
    window.OmbraDocuments.init({ invoke });
    await assert.rejects(window.OmbraDocuments.openOne({ id: 'd1', name: 'Plan' }), { message: c.error }, c.what);
    assert.deepEqual(named('close_pdf'), [{ id: 'd1' }], c.what);
    assert.equal(window.OmbraDocuments.list.length, 0, c.what);
  }
});

// ---- Saving ----

/** A modified PDF whose annotation set keeps a history of steps, as the real one does. */
function modifiedDoc(name) {
  const past = [{ label: 'Edit' }];
  const set = {
    saved: null,
    top: () => past.at(-1),
    isModified() { return this.top() !== this.saved; },
    markSaved(step) { this.saved = step; },
    list: () => [],
    touchedFields: () => [],
    isChanged: () => false,
  };
  return {
    id: `${name}-id`, name, kind: 'pdf', opened: { read_only: null },
    pdf: { saveDocument: async () => new Uint8Array([37, 80, 68, 70]) },
    annotations: { set, changed() {} },
  };
}

function loadSaving({ docs, answers = {}, commands = {}, win = null }) {
  const asked = [];
  const window = {
    OmbraSavingRules: Rules,
    TavoBridge: win ? { window: win } : undefined,
    OmbraDialog: {
      ask: async (q) => {
        asked.push(q);
        const queue = answers[q.title];
        if (!queue || queue.length === 0) throw new Error(`unexpected question "${q.title}"`);
        return queue.shift();
      },
    },
  };
  const ctx = context(window);
  vm.runInContext(read('shell/close-guard.js'), ctx);
  vm.runInContext(read('saving.js'), ctx);
  const list = {
    list: docs.slice(),
    current: docs[0] || null,
    active() { return this.current; },
    activate(d) { this.current = d; },
    on() {},
    report() {},
    async close(d) { this.list = this.list.filter((x) => x !== d); },
  };
  const ch = channel(commands);
  window.OmbraSaving.init({ docs: list, invoke: ch.invoke, dialog: window.OmbraDialog });
  return { saving: window.OmbraSaving, asked, ...ch };
}

test('"Save failed" mentions a recovery draft only when one was written', async () => {
  const cases = [
    { what: 'a draft written', drafts: true, refuseDraft: false, drafted: true },
    { what: 'drafts turned off', drafts: false, refuseDraft: false, drafted: false },
    { what: 'the draft refused', drafts: true, refuseDraft: true, drafted: false },
  ];
  for (const c of cases) {
    const doc = modifiedDoc('Plan.pdf');
    const page = loadSaving({
      docs: [doc],
      answers: { 'Save failed': ['dismiss'] },
      commands: {
        save_pdf: () => { throw 'The disk is full.'; },
        write_recovery: () => { if (c.refuseDraft) throw 'The disk is full.'; return null; },
      },
    });
    page.saving.draftsEnabled = c.drafts;
    assert.equal(await page.saving.save(doc), false, c.what);
    const said = c.drafted ? 'Your changes are still here and in a recovery draft.' : 'Your changes are still here.';
    assert.deepEqual([...page.asked[0].text], ['The disk is full.', said], c.what);
  }
});

// ---- Quitting ----

test('quitting: a discarded draft goes only when the window closes', async () => {
  const cases = [
    { what: 'Cancel on the second keeps the first one\'s draft', answers: ['discard', 'cancel'], destroyed: 0, dropped: [] },
    { what: 'all settled: the drafts go with the window', answers: ['discard', 'discard'], destroyed: 1, dropped: ['One.pdf-id', 'Two.pdf-id'] },
  ];
  for (const c of cases) {
    const win = frameworkWindow();
    const docs = [modifiedDoc('One.pdf'), modifiedDoc('Two.pdf')];
    const page = loadSaving({ docs, win, answers: { 'Unsaved changes': c.answers.slice() } });
    await win.requestClose();
    assert.equal(page.asked.length, 2, c.what);
    assert.equal(win.destroyed, c.destroyed, c.what);
    assert.deepEqual(page.named('discard_recovery').map((a) => a.id), c.dropped, c.what);
  }
});

test('settling before a restart drops the discarded drafts only when every document is settled', async () => {
  const docs = [modifiedDoc('One.pdf'), modifiedDoc('Two.pdf')];
  const page = loadSaving({ docs, answers: { 'Unsaved changes': ['discard', 'cancel', 'discard', 'discard'] } });
  assert.equal(await page.saving.settleBeforeRestart(), false);
  assert.deepEqual(page.named('discard_recovery'), []);
  assert.equal(await page.saving.settleBeforeRestart(), true);
  assert.deepEqual(page.named('discard_recovery').map((a) => a.id), ['One.pdf-id', 'Two.pdf-id']);
});
