// Recovery drafts across two runs on one profile: unsaved edits are kept a moment after they are
// made, offered at the next start, restored into a tab, and gone once the document is saved.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, poll } from './harness.mjs';
import { makePdf } from './pdfs.mjs';
import { page, until, edit, pageState, answer, question, annotationsIn, assertMarked, draftFiles, draftOf } from './saving-steps.mjs';

const home = tempHome();
const pdf = path.join(home.HOME, 'Entwurf.pdf');
const original = makePdf([{ lines: ['A draft'] }]);
fs.writeFileSync(pdf, original);

let run;
after(async () => { if (run) await run.stop(); });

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
