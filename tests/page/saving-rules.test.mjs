// The saving rules (front/saving-rules.js) as a plain module: copy names, drafts and their timers,
// refusal words and the words of the saving questions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const Rules = createRequire(import.meta.url)(path.join(root, 'front/saving-rules.js'));

test('the copy name keeps a known extension of the kind as written and replaces any other', () => {
  const cases = [
    ['Scan.PDF', 'pdf', 'Scan (copy).PDF'],
    ['story.zip', 'epub', 'story.zip (copy).epub'],
    ['notes.md', 'markdown', 'notes (copy).md'],
    ['report', 'pdf', 'report (copy).pdf'],
    ['Überblick.pdf', 'pdf', 'Überblick (copy).pdf'],
    ['book.PDF', 'epub', 'book (copy).epub'], // another kind's extension goes
    ['tale.FBZ', 'fb2', 'tale (copy).FBZ'],
    ['comic.cbz', 'cbz', 'comic (copy).cbz'],
    ['plan.oxps', 'xps', 'plan (copy).oxps'],
    ['k.azw3', 'mobi', 'k (copy).azw3'],
    ['v1.2 notes', 'markdown', 'v1.2 notes (copy).md'],
    ['.pdf', 'pdf', '.pdf (copy).pdf'], // a hidden file's whole name is its name
    ['a.b.pdf', 'pdf', 'a.b (copy).pdf'],
    ['x.pdf', 'unknown', 'x (copy).pdf'],
  ];
  for (const [name, kind, want] of cases) assert.equal(Rules.copyName(name, kind), want, `${name} as ${kind}`);
});

test('the refusal words of a save', () => {
  const cases = [
    ['changed:The file was changed outside Ombra since it was opened.', 'changed', 'The file was changed outside Ombra since it was opened.'],
    [new Error('readonly:The file is read-only.'), 'readonly', 'The file is read-only.'],
    ['unsafe:Ombra could not keep the original file intact.', 'unsafe', 'Ombra could not keep the original file intact.'],
    ['The disk is full.', null, 'The disk is full.'],
    ['failed:something', null, 'failed:something'], // not a word a save over a path gives
    ['changed: later', 'changed', ' later'],
    ['Changed:x', null, 'Changed:x'],
  ];
  for (const [error, word, rest] of cases) {
    const r = Rules.refusal(error);
    assert.equal(r.word, word, String(error));
    assert.equal(r.rest, rest, String(error));
  }
});

test('why Save cannot write in place', () => {
  assert.equal(Rules.blockedReason({ opened: { read_only: null } }), null);
  assert.equal(Rules.blockedReason({ opened: { read_only: '' } }), null);
  assert.equal(Rules.blockedReason({ signed: true, opened: {} }), null, 'a signed file is saved in place');
  assert.equal(Rules.blockedReason({ opened: { read_only: 'The file is read-only.' } }),
    'The file is read-only. Changes must be saved to a copy.');
  assert.match(Rules.blockedReason({ certified: true, opened: { read_only: 'The file is read-only.' } }), /^This PDF was certified/);
});

test('what a certification keeps out of the file', () => {
  const cases = [
    // [document, the changes annotate, kept out]
    [{ certified: true, opened: { certification: 1 } }, false, /with no changes allowed/],
    [{ certified: false, opened: { certification: 2 } }, true, /for form filling and signing only/],
    [{ certified: false, opened: { certification: 2 } }, false, null],
    [{ certified: false, opened: { certification: 3 } }, true, null],
    [{ certified: false, opened: { certification: null } }, true, null],
    [{ signed: true, opened: {} }, true, null],
  ];
  for (const [doc, annotated, want] of cases) {
    const got = Rules.certificationBlock(doc, annotated);
    if (want === null) assert.equal(got, null, JSON.stringify([doc, annotated]));
    else assert.match(got, want, JSON.stringify([doc, annotated]));
  }
  const q = Rules.pastEndQuestion('deed.pdf');
  assert.deepEqual(q.buttons.map((b) => b.value), ['copy', 'save', 'cancel']);
  assert.equal(q.cancel, 'cancel');
  assert.match(q.text[0], /\u201cdeed\.pdf\u201d covers bytes past the end of the file/);
});

/** An annotation set with the members drafts use. */
function setWith(records, deleted, fields) {
  const fileKeys = new Set(records.filter((r) => r.ref).map((r) => r.key).concat(deleted.map((r) => r.key)));
  return {
    records: new Map(records.map((r) => [r.key, r])),
    deleted: new Map(deleted.map((r) => [r.key, r])),
    isChanged: (key) => fileKeys.has(key) && (records.find((r) => r.key === key)?.changedFromFile === true),
    touchedFields: () => fields,
  };
}

test('a draft holds new and changed records, deletions and touched fields, and reads back as changes', () => {
  const records = [
    { key: 'a1', kind: 'note', ref: null, contents: 'new "quoted"\nline' },
    { key: 'f3R', kind: 'highlight', ref: '3R', changedFromFile: true },
    { key: 'f4R', kind: 'pen', ref: '4R' }, // as in the file: not in the draft
  ];
  const deleted = [{ key: 'f9R', kind: 'note', ref: '9R' }];
  const values = { t1: { value: 'Ada' }, t2: undefined };
  const text = Rules.draftText(setWith(records, deleted, ['t1', 't2']), (id) => values[id]);
  assert.equal(text, JSON.stringify(JSON.parse(text)), 'compact');
  const draft = JSON.parse(text);
  assert.equal(draft.version, 1);
  assert.deepEqual(draft.records.map((r) => r.key), ['a1', 'f3R']);
  assert.deepEqual(draft.deleted.map((r) => r.key), ['f9R']);
  assert.deepEqual(draft.fields, [{ id: 't1', value: { value: 'Ada' } }, { id: 't2', value: null }]);

  const back = Rules.draftChanges(text);
  assert.deepEqual(back.changes.map((c) => [c.key, c.after && c.after.kind]), [['a1', 'note'], ['f3R', 'highlight'], ['f9R', null]]);
  assert.equal(back.changes[0].after.contents, 'new "quoted"\nline');
  assert.deepEqual(back.fields, [{ id: 't1', value: { value: 'Ada' } }], 'a field without a value is left as the file has it');
  for (const bad of ['', 'nope', 'null', '7']) assert.throws(() => Rules.draftChanges(bad), bad);
  assert.deepEqual(Rules.draftChanges('{"records":[{"no":"key"}],"deleted":"x"}'), { changes: [], fields: [] });
});

test("a draft holds the words typed on screen in place of the record's own", () => {
  const records = [
    { key: 'a1', kind: 'note', ref: null, contents: 'applied' },
    { key: 'f4R', kind: 'note', ref: '4R', contents: 'as in the file' },
    { key: 'f5R', kind: 'pen', ref: '5R' },
  ];
  const typed = [
    { key: 'a1', kind: 'note', ref: null, contents: 'applied, and typed on' },
    { key: 'f4R', kind: 'note', ref: '4R', contents: 'typed into a file note' },
  ];
  const draft = JSON.parse(Rules.draftText(setWith(records, [], []), null, typed));
  assert.deepEqual(draft.records.map((r) => [r.key, r.contents]), [['a1', 'applied, and typed on'], ['f4R', 'typed into a file note']],
    'a file record unchanged but typed into is drafted; one as in the file is not');
  const back = Rules.draftChanges(JSON.stringify(draft));
  assert.deepEqual(back.changes.map((c) => [c.key, c.after.contents]), [['a1', 'applied, and typed on'], ['f4R', 'typed into a file note']]);
  assert.deepEqual(JSON.parse(Rules.draftText(setWith(records, [], []), null, [])).records.map((r) => r.contents), ['applied']);
});

test('draft timers: each schedule restarts the wait, one per document', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const timers = new Rules.DraftTimers();
  const runs = [];
  const a = {};
  const b = {};
  timers.schedule(a, 5000, () => runs.push('a'));
  t.mock.timers.tick(3000);
  timers.schedule(a, 5000, () => runs.push('a2'));
  timers.schedule(b, 5000, () => runs.push('b'));
  t.mock.timers.tick(4999);
  assert.deepEqual(runs, []);
  t.mock.timers.tick(1);
  assert.deepEqual(runs, ['a2', 'b'], 'two edits 3 s apart write once, 5 s after the second');
  assert.equal(timers.pending(a), false);
  timers.schedule(a, 5000, () => runs.push('late'));
  timers.cancel(a);
  t.mock.timers.tick(10000);
  assert.equal(runs.length, 2);
});

test('draft timers: steady edits are drafted by the ceiling after the first of them', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'] });
  const timers = new Rules.DraftTimers();
  const runs = [];
  // An edit every 2 s for 20 s, each restarting a 5 s wait with a 10 s ceiling.
  for (let at = 0; at <= 20000; at += 2000) {
    timers.schedule('doc', 5000, () => runs.push(at), 10000);
    t.mock.timers.tick(2000);
  }
  assert.deepEqual(runs, [8000, 18000], 'a draft 10 s after the first edit of each run, holding all before it');
  t.mock.timers.tick(3000);
  assert.deepEqual(runs, [8000, 18000, 20000], 'the last run ends 5 s after its last edit');
  timers.schedule('doc', 5000, () => runs.push('after'), 10000);
  timers.cancel('doc');
  t.mock.timers.tick(20000);
  assert.equal(runs.length, 3, 'a cancel forgets the pending run and its first time');
});

test('a restored draft adds no new record the file already holds', () => {
  const note = { key: 'n1', kind: 'note', page: 2, rect: [10, 20, 30, 40], contents: 'Check this', ref: null };
  const other = { key: 'n2', kind: 'note', page: 2, rect: [100, 20, 120, 40], contents: 'Another', ref: null };
  const changedFromFile = { key: 'f7R', kind: 'highlight', page: 1, rect: [1, 1, 5, 5], contents: '', ref: '7R' };
  const changes = [note, other, changedFromFile].map((r) => ({ key: r.key, after: r }))
    .concat([{ key: 'f9R', after: null }]);
  // The save wrote the first note (rounded on the way), then was cut off before the draft went.
  const file = [
    { key: 'f12R', kind: 'note', page: 2, rect: [10.2, 19.8, 30, 40.4], contents: 'Check this', ref: '12R' },
    { key: 'f7R', kind: 'highlight', page: 1, rect: [1, 1, 5, 5], contents: '', ref: '7R' },
  ];
  assert.deepEqual(Rules.notInFile(changes, file).map((c) => c.key), ['n2', 'f7R', 'f9R']);
  const cases = [
    ['another page', { page: 3 }],
    ['another kind', { kind: 'textbox' }],
    ['other words', { contents: 'Check that' }],
    ['moved by more than a point', { rect: [12, 20, 32, 40] }],
  ];
  const twice = [{ key: 'n1', after: note }, { key: 'n3', after: Object.assign({}, note, { key: 'n3' }) }];
  assert.deepEqual(Rules.notInFile(twice, file).map((c) => c.key), ['n3'], 'one file record stands for one new record');
  for (const [what, differs] of cases) {
    const held = [Object.assign({}, file[0], differs)];
    assert.equal(Rules.notInFile([{ key: 'n1', after: note }], held).length, 1, what);
  }
});

test('a new mark on the words of a saved one is another mark unless it is that same mark', () => {
  const quads = [[72, 740, 200, 740, 72, 716, 200, 716]];
  const saved = { key: 'f5R', kind: 'highlight', page: 1, rect: [72, 716, 200, 740], quads, color: [255, 212, 0], opacity: 0.4, contents: '', ref: '5R' };
  const mark = (differs) => [{ key: 'a1', after: Object.assign({}, saved, { key: 'a1', ref: null }, differs) }];
  const cases = [
    ['the same mark, rounded by the writer', { rect: [72.4, 715.6, 200, 740], color: [254, 212, 1] }, 0],
    ['another colour over the same quads', { color: [0, 200, 80] }, 1],
    ['another opacity', { opacity: 0.8 }, 1],
    ['other quads in the same box', { quads: [[72, 740, 136, 740, 72, 716, 136, 716], [136, 740, 200, 740, 136, 716, 200, 716]] }, 1],
    ['an underline on the same quads', { kind: 'underline' }, 1],
  ];
  for (const [what, differs, kept] of cases) assert.equal(Rules.notInFile(mark(differs), [saved]).length, kept, what);
});

test('the draft question at start', () => {
  const row = { key: 'k', name: 'Plan.pdf', saved: 0, missing: false, changed: false };
  const plain = Rules.draftQuestion(row, 'the time');
  assert.equal(plain.title, 'Recovery draft found');
  assert.deepEqual(plain.text, ['Ombra kept unsaved changes to \u201cPlan.pdf\u201d from the time. A recovery draft is not a saved file: restoring opens the document with these changes unsaved.']);
  assert.deepEqual(plain.buttons.map((b) => b.value), ['restore', 'discard', 'later']);
  assert.equal(plain.cancel, 'later', 'Escape decides later');

  const missing = Rules.draftQuestion(Object.assign({}, row, { missing: true, changed: true }), 'then');
  assert.deepEqual(missing.buttons.map((b) => b.label), ['Discard draft', 'Decide later']);
  assert.equal(missing.text[1], 'The document is no longer where it was, so the draft cannot be restored.');
  const changed = Rules.draftQuestion(Object.assign({}, row, { changed: true }), 'then');
  assert.equal(changed.text[1], 'The document was changed since then, so the changes may not be where they were.');
  assert.equal(Rules.draftTime(Date.UTC(2026, 0, 5, 9, 30), 'en-GB').includes('2026'), true);
});

test('the close and changed-outside questions', () => {
  const close = Rules.closeQuestion('A.pdf', null);
  assert.deepEqual(close.text, ['\u201cA.pdf\u201d has changes that are not saved.']);
  assert.deepEqual(close.buttons.map((b) => [b.label, Boolean(b.primary), Boolean(b.danger)]),
    [['Save', true, false], ['Discard changes', false, true], ['Cancel', false, false]]);
  const blocked = Rules.closeQuestion('A.pdf', 'Why.');
  assert.equal(blocked.text[1], 'Why.');
  assert.equal(blocked.buttons[0].label, 'Save a copy and close');

  const clean = Rules.changedQuestion('A.pdf', false);
  assert.equal(clean.text[1], 'Reload shows the new version.');
  assert.deepEqual(clean.buttons.filter((b) => b.primary).map((b) => b.value), ['reload']);
  const dirty = Rules.changedQuestion('A.pdf', true);
  assert.match(dirty.text[1], /Save a copy keeps them in a new file\.$/);
  assert.deepEqual(dirty.buttons.filter((b) => b.primary).map((b) => b.value), ['copy']);
});

test('copy messages', () => {
  assert.equal(Rules.copyMessage('A (copy).pdf', 'A.pdf', false, false), 'Saved a copy as \u201cA (copy).pdf\u201d.');
  assert.equal(Rules.copyMessage('A (copy).pdf', 'A.pdf', true, false),
    'Saved a copy as \u201cA (copy).pdf\u201d. \u201cA.pdf\u201d still has its unsaved changes.');
  assert.equal(Rules.copyMessage('A (copy).pdf', 'A.pdf', true, true),
    'Saved a copy as \u201cA (copy).pdf\u201d, without what you changed while it was being saved. \u201cA.pdf\u201d still has its unsaved changes.');
});
