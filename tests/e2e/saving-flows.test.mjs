// Saving an edited PDF in the real window: the unsaved state, Save over the opened file (checked
// with qpdf), Save a copy through the GTK dialog, the close question, and a file changed by
// another program while it is open (also while a large file is being saved), and closing the
// window with unsaved edits.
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

/**
 * Another program puts its own file in place of `target` at a moment of Ombra's save: written into
 * it just after Ctrl+S (the engine is preparing the update), or a new file renamed over it when the
 * save's temporary appears beside it (the save is still writing) or when that temporary is renamed
 * over the file (the save has just put its bytes there).
 */
function secondWriter(target, moment, bytes) {
  if (moment === 'preparing') {
    // In place, while the engine still reads the file it opened to write the update.
    return new Promise((resolve) => setTimeout(() => { fs.writeFileSync(target, bytes); resolve(true); }, 150));
  }
  const folder = path.dirname(target);
  const temporary = (n) => n.startsWith(`.${path.basename(target)}.`) && n.endsWith('.ombra-part');
  return new Promise((resolve) => {
    let seen = false;
    const watcher = fs.watch(folder, (type, name) => {
      if (!name || !temporary(name)) return;
      const there = fs.existsSync(path.join(folder, name));
      if (there) seen = true;
      if ((moment === 'writing' && there) || (moment === 'renamed' && seen && !there)) {
        watcher.close();
        const mine = path.join(folder, '.theirs.tmp');
        fs.writeFileSync(mine, bytes);
        fs.renameSync(mine, target);
        resolve(true);
      }
    });
    setTimeout(() => { watcher.close(); resolve(false); }, 60000);
  });
}

test('another program writing a large file while Ctrl+S saves it: the save ends in the question or the bar with the draft kept, never in a silent "Saved" over its write', async (t) => {
  const bytes = makePdf([{ lines: ['Large'] }], { padding: 60 * 1024 * 1024 });
  for (const moment of ['preparing', 'writing', 'renamed']) {
    const name = `large-${moment}.pdf`;
    const large = path.join(dir, name);
    fs.writeFileSync(large, bytes);
    await openFile(run, large);
    await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === ${JSON.stringify(name)} && OmbraDocuments.active.annotations && OmbraDocuments.active.pdf`, 'the large document opened');
    await edit(run);
    const theirs = makePdf([{ lines: [`Theirs, ${moment}`] }]);
    const wrote = secondWriter(large, moment, theirs);
    await run.driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    assert.equal(await wrote, true, `the other program wrote while the save was ${moment}`);
    // How the save ended decides what tells of the other program's write: a refused save asks its
    // question ("Not saved"); a save whose bytes were on disk before that write ("Saved") leaves
    // it to the bar. Which one depends on where that write landed, which load may move.
    const told = await page(run, `return new Promise((done) => {
      const end = Date.now() + 60000;
      const look = () => {
        const asked = [...document.querySelectorAll('dialog.ombra-dialog[open] h2')].some((h) => h.textContent === 'Changed outside Ombra');
        const bar = document.querySelector('.tq-file-bar');
        const barred = Boolean(bar && !bar.hidden && bar.dataset.id === OmbraDocuments.active.id && bar.dataset.change === 'changed');
        const status = document.getElementById('sb-save').textContent;
        if ((status === 'Not saved' && asked) || (status === 'Saved' && barred) || status === 'Save failed' || Date.now() > end) done({ asked, status, barred });
        else setTimeout(look, 100);
      };
      look();
    });`);
    t.diagnostic(`${moment}: ${JSON.stringify(told)}`);
    assert.ok(fs.readFileSync(large).equals(theirs), `the other program's file is on disk as it wrote it (${moment})`);
    assert.ok((told.status === 'Not saved' && told.asked) || (told.status === 'Saved' && told.barred), `a word about the other program's write while the save was ${moment} (${JSON.stringify(told)})`);
    if (told.asked) {
      // Refused: the edits are kept, in the window and in the draft.
      assert.equal(await page(run, 'const s = OmbraDocuments.active.annotations.set; return Boolean(s && s.isModified());'), true);
      const draft = draftFiles(home).find((d) => d.name === name);
      assert.ok(draft && draft.draft.includes('highlight'), 'the highlight is in the draft');
      await answer(run, 'reload');
    } else {
      // The save's own bytes were on disk first: a change after them is the bar's to tell.
      assert.equal(await page(run, `const b = document.querySelector('.tq-file-bar:not([hidden]) button[data-action="reload"]'); if (b) b.click(); return Boolean(b);`), true, 'the bar offers Reload');
    }
    await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === ${JSON.stringify(name)} && OmbraDocuments.active.pdf && OmbraDocuments.active.pdf.numPages === 1 && !document.querySelector('dialog.ombra-dialog[open]')`, 'the reload');
    await page(run, 'return OmbraDocuments.close(OmbraDocuments.active).then(() => true);');
  }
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
