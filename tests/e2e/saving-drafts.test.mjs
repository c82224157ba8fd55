// Recovery drafts across three runs on one profile: unsaved edits are kept a moment after they are
// made, offered at the next start, restored into a tab, and gone once the document is saved; a
// mark over a saved one comes back beside it; a draft that cannot be written is said and written later.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, poll, screenshot } from './harness.mjs';
import { makePdf } from './pdfs.mjs';
import { page, until, edit, pageState, answer, question, annotationsIn, assertMarked, draftFiles, draftOf } from './saving-steps.mjs';

const home = tempHome();
const pdf = path.join(home.HOME, 'Entwurf.pdf');
const original = makePdf([{ lines: ['A draft'] }]);
fs.writeFileSync(pdf, original);

let run;
let mounted = null;
after(async () => {
  if (run) await run.stop();
  if (mounted) execFileSync('umount', [mounted]);
});

const opened = 'OmbraDocuments.active && OmbraDocuments.active.annotations && OmbraDocuments.active.pdf';

test('an unsaved edit leaves a draft that outlives the window', async () => {
  run = await start([pdf], home);
  await until(run, opened, 'the document opened');
  await page(run, 'OmbraSaving.draftDelay = 200; return true;');
  await edit(run);
  await draftOf(home, 'Entwurf.pdf');
  assert.equal(draftFiles(home).length, 1);
  assert.deepEqual(await page(run, `return TavoBridge.core.invoke('list_recoveries')`), [], 'the window holding it offers it to no one');
  await run.stop();
  run = null;
  assert.ok(fs.readFileSync(pdf).equals(original), 'the draft is not the file');
});

test('the next start offers the draft and restores it into a tab', async () => {
  run = await start([], home);
  const asked = await question(run);
  assert.equal(asked.title, 'Recovery draft found');
  assert.deepEqual(asked.buttons, ['restore', 'discard', 'later']);
  assert.ok(asked.text.join(' ').includes('Entwurf.pdf'), asked.text.join(' '));
  await answer(run, 'restore');
  await until(run, opened, 'the restored document');
  await until(run, `OmbraDocuments.active.annotations.set.list().length === 1`, 'the restored highlight');
  assert.deepEqual(await pageState(run), { status: 'Unsaved', title: '• Entwurf.pdf · Ombra' });

  await page(run, 'window.__saved = OmbraSaving.save(); return true;');
  await until(run, `document.getElementById('sb-save').textContent === 'Saved'`, 'the save');
  assert.deepEqual(annotationsIn(pdf), ['/Highlight']);
  assertMarked(pdf, original);
  assert.deepEqual(draftFiles(home), [], 'the save took the draft away');
});

const GREEN = [0, 200, 80];
const recordsIn = (d) => JSON.parse(d.draft).records;

test('a green mark over the saved highlight is drafted beside it', async () => {
  // The same quads edit() highlighted and the save wrote, in another colour.
  await page(run, 'OmbraSaving.draftDelay = 200; return true;');
  await run.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const d = OmbraDocuments.active;
    const saved = d.annotations.set.list()[0];
    d.annotations.add(OmbraAnnotations.create('highlight', 1, { quads: saved.quads, color: arguments[0] }));
    done(true);`, GREEN);
  // The saved highlight is there too: this window holds it as it made it, the file as it reads it.
  const draft = await draftOf(home, 'Entwurf.pdf', (d) => recordsIn(d).length === 2);
  assert.deepEqual(recordsIn(draft).map((r) => r.color)[1], GREEN);
  await run.stop();
  run = null;
});

/** Mounts a tmpfs of 64 KiB on `dir` and fills it: a file system with no room left. */
function fullFolder(dir) {
  const kept = fs.readdirSync(dir).map((n) => [n, fs.readFileSync(path.join(dir, n))]);
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64k', 'tmpfs', dir]);
  mounted = dir;
  for (const [n, bytes] of kept) fs.writeFileSync(path.join(dir, n), bytes);
  const filler = path.join(dir, 'filler');
  const fd = fs.openSync(filler, 'w');
  try {
    for (;;) fs.writeSync(fd, Buffer.alloc(1024));
  } catch (e) {
    if (e.code !== 'ENOSPC') throw e;
  } finally {
    fs.closeSync(fd);
  }
  return filler;
}

const root = process.getuid && process.getuid() === 0;

test('restored on a full disk: both marks come back unsaved, the failed draft is said, and written once there is room', { skip: !root && 'mounting a full file system needs root' }, async () => {
  const filler = fullFolder(path.join(home.XDG_DATA_HOME, 'studio.tavo.ombra', 'recovery'));
  run = await start([], home);
  await question(run);
  await page(run, 'OmbraSaving.draftRetry = 300; return true;');
  await answer(run, 'restore');
  await until(run, opened, 'the restored document');
  await until(run, `OmbraDocuments.active.annotations.set.list().length === 2`, 'both highlights')
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await page(run, 'return OmbraDocuments.active.annotations.set.list()'))}`); });
  const marks = await page(run, `return OmbraDocuments.active.annotations.set.list().map((r) => [Boolean(r.ref), r.color]);`);
  assert.deepEqual(marks.map(([saved]) => saved).sort(), [false, true]);
  assert.deepEqual(marks.find(([saved]) => !saved)[1], GREEN, 'the green mark is the unsaved one');
  assert.deepEqual(await pageState(run), { status: 'Unsaved', title: '• Entwurf.pdf · Ombra' });

  // The restored document's draft could not be written: said once in words, the old one kept.
  const note = await until(run, `document.getElementById('save-note').textContent`, 'the note on the draft');
  assert.match(note, /^The recovery draft of “Entwurf\.pdf” could not be written\. The disk is full\. Your changes are only in this window until it can be; Ombra tries again\.$/);
  await screenshot(run.driver, 'draft-not-written');
  assert.deepEqual(draftFiles(home).map((d) => recordsIn(d).length), [2], 'the draft of the last run is as it was');

  fs.rmSync(filler);
  // Written once there is room, the restored document's own draft takes the old one's place.
  const only = () => { const all = draftFiles(home); return all.length === 1 && recordsIn(all[0]).length === 1; };
  await poll(only, 'the draft written once there is room', 10000);
  assert.deepEqual(recordsIn(draftFiles(home)[0]).map((r) => r.color), [GREEN]);
  await until(run, `document.getElementById('save-note').textContent.includes('is written again')`, 'the note that the draft is there');
});
