// The active document's state as the window shows it: the save status, the window title (the page's
// and the caption's), Undo and Redo and the tab's mark, read after an edit, a save, a refused save,
// undo and a tab switch; once with the documents' listeners in the order the page wired them, once
// with every list of them reversed, since no region may depend on who heard first.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, screenshot } from './harness.mjs';
import { makePdf } from './pdfs.mjs';
import { page, until, edit, question, answer, openFile } from './saving-steps.mjs';

/** What the window shows of the active document. */
const shown = (run) => page(run, `const $ = (id) => document.getElementById(id);
  const save = $('sb-save');
  return {
    save: save.hidden ? null : [save.textContent, save.className],
    title: document.title,
    caption: $('tq-titlebar-title').textContent,
    history: ['cmd-undo', 'ann-undo', 'cmd-redo', 'ann-redo'].map((id) => !$(id).disabled),
    dots: [...document.querySelectorAll('#doc-tabs .doc-tab')].map((t) => [t.title, !t.querySelector('.doc-tab-dot').hidden]),
  };`);

const expected = (save, name, modified, history, dots) => {
  const title = `${modified ? '\u2022 ' : ''}${name} \u00b7 Ombra`;
  return { save, title, caption: title, history, dots };
};

const switchTo = async (run, name) => {
  await page(run, `const d = OmbraDocuments.list.find((x) => x.name === arguments[0]); OmbraDocuments.activate(d); return true;`, name);
  await until(run, `OmbraDocuments.active.name === ${JSON.stringify(name)} && OmbraDocuments.active.annotations`, `${name} on screen`);
};

/** Settles once the page drew the state for the edit or the step just made. */
const drawn = (run, text) => until(run, `document.getElementById('sb-save').textContent === ${JSON.stringify(text)}`, `the status "${text}"`);

for (const reversed of [false, true]) {
  test(`status, title and Undo/Redo read right through edits, saves, a refusal, undo and tab switches${reversed ? ', listeners reversed' : ''}`, async () => {
    const home = tempHome();
    const files = ['Alpha.pdf', 'Beta.pdf'].map((n) => path.join(home.HOME, n));
    for (const f of files) fs.writeFileSync(f, makePdf([{ lines: ['A page to mark'] }, { lines: ['Another'] }]));
    const run = await start([], home);
    try {
      if (reversed) await page(run, `for (const list of OmbraDocuments.listeners.values()) list.reverse(); return true;`);
      for (const f of files) await openFile(run, f);
      await until(run, `OmbraDocuments.list.length === 2 && OmbraDocuments.active.annotations`, 'both documents');
      await page(run, `OmbraWindow.showBackstage(false); return true;`);
      await switchTo(run, 'Alpha.pdf');
      const off = [false, false, false, false];
      assert.deepEqual(await shown(run), expected(['Saved', 'saved'], 'Alpha.pdf', false, off, [['Alpha.pdf', false], ['Beta.pdf', false]]));

      // An edit: unsaved, Undo on, the tab marked.
      assert.equal(await edit(run), 1);
      await drawn(run, 'Unsaved');
      const undoOnly = [true, true, false, false];
      assert.deepEqual(await shown(run), expected(['Unsaved', 'unsaved'], 'Alpha.pdf', true, undoOnly, [['Alpha.pdf', true], ['Beta.pdf', false]]));

      // The other tab shows its own state, and back again this one's.
      await switchTo(run, 'Beta.pdf');
      await drawn(run, 'Saved');
      assert.deepEqual(await shown(run), expected(['Saved', 'saved'], 'Beta.pdf', false, off, [['Alpha.pdf', true], ['Beta.pdf', false]]));
      await switchTo(run, 'Alpha.pdf');
      await drawn(run, 'Unsaved');
      assert.deepEqual(await shown(run), expected(['Unsaved', 'unsaved'], 'Alpha.pdf', true, undoOnly, [['Alpha.pdf', true], ['Beta.pdf', false]]));

      // Saved: the mark goes from the status, the title and the tab; the history stays.
      await page(run, `OmbraSaving.save(); return true;`);
      await drawn(run, 'Saved');
      assert.deepEqual(await shown(run), expected(['Saved', 'saved'], 'Alpha.pdf', false, undoOnly, [['Alpha.pdf', false], ['Beta.pdf', false]]));

      // A save refused (a signature whose picture was never made): its words stay, across a switch.
      await page(run, `const l = OmbraDocuments.active.annotations;
        l.add(Object.assign(OmbraAnnotations.create('signature', 1, { rect: [300, 100, 400, 140], alt: 'Ada' }),
          { sig: { bbox: [0, 0, 10, 4], content: '', images: [{ id: 'never-made', name: 'Im0' }] } }));
        OmbraSaving.save(); return true;`);
      assert.equal((await question(run)).title, 'Save failed');
      await answer(run, 'dismiss');
      await drawn(run, 'Save failed');
      const failed = expected(['Save failed', 'unsaved'], 'Alpha.pdf', true, undoOnly, [['Alpha.pdf', true], ['Beta.pdf', false]]);
      assert.deepEqual(await shown(run), failed);
      await switchTo(run, 'Beta.pdf');
      await drawn(run, 'Saved');
      await switchTo(run, 'Alpha.pdf');
      await drawn(run, 'Save failed');
      assert.deepEqual(await shown(run), failed);
      await screenshot(run.driver, `page-state-refused${reversed ? '-reversed' : ''}`);

      // Undo takes the signature back off: where the file was saved, Redo on.
      await page(run, `document.getElementById('cmd-undo').click(); return true;`);
      await drawn(run, 'Saved');
      assert.deepEqual(await shown(run), expected(['Saved', 'saved'], 'Alpha.pdf', false, [true, true, true, true], [['Alpha.pdf', false], ['Beta.pdf', false]]));
      await page(run, `document.getElementById('ann-redo').click(); return true;`);
      await drawn(run, 'Unsaved');
      assert.deepEqual(await shown(run), expected(['Unsaved', 'unsaved'], 'Alpha.pdf', true, undoOnly, [['Alpha.pdf', true], ['Beta.pdf', false]]));
      await page(run, `OmbraDocuments.active.annotations.undo(); return true;`);
      await drawn(run, 'Saved');

      // The last document closed: no status, the program's name alone.
      await page(run, `OmbraDocuments.close(OmbraDocuments.list[1]); OmbraDocuments.close(OmbraDocuments.list[0]); return true;`);
      await until(run, `OmbraDocuments.list.length === 0`, 'both closed');
      const none = await shown(run);
      assert.deepEqual([none.save, none.title, none.caption, none.history], [null, 'Ombra', 'Ombra', off]);
    } finally {
      await run.stop();
    }
  });
}
