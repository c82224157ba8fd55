// Saving an edited PDF in the real window: the unsaved state, Save over the opened file (checked
// with qpdf), Save a copy through the GTK dialog, the close question, and a file changed by
// another program while it is open, and closing the window with unsaved edits.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { start, tempHome, answerFileDialog } from './harness.mjs';
import { makePdf } from './pdfs.mjs';
import { page, until, edit, pageState, tabDots, answer, question, openFile, annotationsIn, assertMarked, windowGone, draftFiles } from './saving-steps.mjs';

const home = tempHome();
const dir = path.join(home.HOME, 'papers');
fs.mkdirSync(dir);
const pdf = path.join(dir, 'Überblick.pdf');
const other = path.join(dir, 'notes.pdf');
const original = makePdf([{ lines: ['First page'] }, { lines: ['Second page'] }]);
const otherBytes = makePdf([{ lines: ['Notes'] }]);
fs.writeFileSync(pdf, original);
fs.writeFileSync(other, otherBytes);
let savedBytes = null; // the opened file as Ctrl+S wrote it

let run;
before(async () => {
  run = await start([pdf], home);
  await until(run, 'OmbraDocuments.active && OmbraDocuments.active.annotations && OmbraDocuments.active.pdf', 'the document opened');
});
after(async () => { if (run) await run.stop(); });

test('an edit marks the document unsaved; Save a copy keeps it so and leaves the file alone', async () => {
  assert.deepEqual(await pageState(run), { status: 'Saved', title: 'Überblick.pdf · Ombra' });
  await edit(run);
  assert.deepEqual(await pageState(run), { status: 'Unsaved', title: '• Überblick.pdf · Ombra' });

  await page(run, 'OmbraSaving.saveCopy(); return true;');
  // The dialog proposes the copy's name; Return takes it, in the home folder of this new profile.
  await answerFileDialog('Save a copy');
  const copyFile = path.join(home.HOME, 'Überblick (copy).pdf');
  const note = await until(run, `(() => { const n = document.getElementById('save-note'); return !n.hidden && n.textContent; })()`, 'the save note');
  assert.equal(note, 'Saved a copy as “Überblick (copy).pdf”. “Überblick.pdf” still has its unsaved changes.');
  const copy = fs.readFileSync(copyFile);
  assert.ok(copy.subarray(0, original.length).equals(original), 'the copy begins with the original bytes');
  execFileSync('qpdf', ['--check', copyFile]);
  assert.deepEqual(annotationsIn(copyFile), ['/Highlight']);
  assertMarked(copyFile, original);
  assert.ok(fs.readFileSync(pdf).equals(original), 'the original is unchanged');
  assert.equal((await pageState(run)).status, 'Unsaved');
});

test('Ctrl+S appends the edits to the opened file and the document is saved', async () => {
  await run.driver.findElement({ css: 'body' }).sendKeys(Key.chord(Key.CONTROL, 's'));
  await until(run, `document.getElementById('sb-save').textContent === 'Saved'`, 'the save');
  const saved = fs.readFileSync(pdf);
  assert.ok(saved.length > original.length && saved.subarray(0, original.length).equals(original), 'an incremental update');
  execFileSync('qpdf', ['--check', pdf]);
  assert.deepEqual(annotationsIn(pdf), ['/Highlight']);
  assertMarked(pdf, original);
  savedBytes = saved;
  assert.deepEqual(await pageState(run), { status: 'Saved', title: 'Überblick.pdf · Ombra' });
  assert.deepEqual(draftFiles(home), []);
});

test('closing a modified document asks; Cancel keeps it and Discard closes it', async () => {
  await edit(run);
  await page(run, 'window.__closed = OmbraSaving.close(); return true;');
  const asked = await question(run);
  assert.equal(asked.title, 'Unsaved changes');
  assert.deepEqual(asked.buttons, ['save', 'discard', 'cancel']);
  await answer(run, 'cancel');
  assert.equal(await page(run, 'return window.__closed'), false);
  assert.equal(await page(run, 'return OmbraDocuments.list.length'), 1);

  await page(run, 'window.__closed = OmbraSaving.close(); return true;');
  await question(run);
  await answer(run, 'discard');
  assert.equal(await page(run, 'return window.__closed'), true);
  assert.equal(await page(run, 'return OmbraDocuments.list.length'), 0);
  assert.ok(savedBytes && fs.readFileSync(pdf).equals(savedBytes), 'nothing was written on discard');
  assert.deepEqual(annotationsIn(pdf), ['/Highlight']);
});

test('a file rewritten outside refuses the save; Reload shows it as it is now', async () => {
  await openFile(run, pdf);
  await until(run, 'OmbraDocuments.active && OmbraDocuments.active.annotations && OmbraDocuments.active.pdf', 'the document opened');
  await edit(run);
  const outside = makePdf([{ lines: ['Rewritten elsewhere'] }]);
  fs.writeFileSync(pdf, outside);

  await page(run, 'window.__saved = OmbraSaving.save(); return true;');
  const asked = await question(run);
  assert.equal(asked.title, 'Changed outside Ombra');
  assert.equal(asked.primary, 'copy', 'with edits in the window, keeping them comes first');
  assert.equal(await page(run, `return document.getElementById('sb-save').textContent`), 'Not saved');
  // a page whose annotations finish loading redraws the status: the refusal's words stay
  await page(run, 'OmbraAnnotateUI.drawState(); return true;');
  assert.equal(await page(run, `return document.getElementById('sb-save').textContent`), 'Not saved');
  await answer(run, 'reload');
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.pdf && OmbraDocuments.active.pdf.numPages === 1`, 'the reload');
  assert.ok(fs.readFileSync(pdf).equals(outside), 'the outside version was not written over');
  assert.equal((await pageState(run)).status, 'Saved');
  assert.deepEqual(draftFiles(home), []);
});

test('closing the window with two modified documents asks about each, and Cancel keeps the window', async () => {
  await openFile(run, other);
  await until(run, 'OmbraDocuments.list.length === 2 && OmbraDocuments.list.every((d) => d.annotations && d.pdf)', 'the second document');
  for (const at of [0, 1]) {
    await page(run, 'OmbraDocuments.activate(OmbraDocuments.list[arguments[0]]); return true;', at);
    await edit(run);
  }
  assert.deepEqual(await tabDots(run), [true, true]);
  await page(run, 'TavoBridge.window.close(); return true;');
  assert.equal((await question(run)).title, 'Unsaved changes');
  await answer(run, 'discard');
  assert.equal((await question(run)).title, 'Unsaved changes');
  await answer(run, 'cancel');
  assert.equal(await page(run, 'return OmbraDocuments.list.length'), 2, 'the window stayed with both documents');
  assert.deepEqual(await tabDots(run), [true, true], 'no edit was thrown away while the window stays');

  await page(run, 'TavoBridge.window.close(); return true;');
  assert.equal((await question(run)).title, 'Unsaved changes');
  await answer(run, 'discard');
  assert.equal((await question(run)).title, 'Unsaved changes');
  // The last answer takes the window with it, so its click may fail; only the window going may excuse that.
  const failed = await answer(run, 'discard').then(() => null, (e) => e);
  assert.equal(await windowGone(run), true, `the window went away${failed ? ` (the answer failed: ${failed.message})` : ''}`);
  assert.ok(fs.readFileSync(other).equals(otherBytes), 'nothing was written');
});
