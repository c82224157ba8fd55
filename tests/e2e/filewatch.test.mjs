// An open PDF changed by another process: the bar asks once; Reload reads the file again and
// only then makes it the base (file_keep); a reload that fails keeps the document on screen and
// its id; Keep this version makes the file the base and marks the document unsaved.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, screenshot, grantByDrop } from './harness.mjs';
import { bookPdf, makePdf, write } from './pdfs.mjs';

const home = tempHome();
const pdf = path.join(home.HOME, 'watched.pdf');
let run;
let driver;

const page = (body, ...args) => driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
  (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(done, (e) => done({ thrown: String(e && e.stack || e) }));`, ...args);

/** Another program writes the file: a new inode through a rename, as editors do. */
function rewrite(bytes) {
  const tmp = pdf + '.tmp';
  fs.writeFileSync(tmp, bytes);
  fs.renameSync(tmp, pdf);
}

const barShown = () => page(`const bar = document.querySelector('.tq-file-bar');
  for (let i = 0; i < 300 && bar.hidden; i++) await new Promise((r) => setTimeout(r, 50));
  await new Promise((r) => setTimeout(r, 1500)); // a second report would arrive by now
  return { hidden: bar.hidden, bars: document.querySelectorAll('.tq-file-bar').length, text: bar.querySelector('.tq-file-bar-text').textContent,
    buttons: [...bar.querySelectorAll('button')].map((b) => b.textContent), pending: OmbraFileWatch.pending.size, changes: window.__changes.length };`);

const logged = () => page(`return window.__calls.filter((c) => ['open_document', 'close_pdf', 'file_keep'].includes(c[0]));`);
const clearLog = () => page(`window.__calls.length = 0; return true;`);

before(async () => {
  write(pdf, makePdf([{ lines: ['First version'] }, { lines: ['Second page'] }]));
  run = await start([], home);
  driver = run.driver;
  const opened = await grantByDrop(driver, [pdf]);
  const problems = await page(`window.__calls = [];
    window.__changes = [];
    TavoBridge.event.listen('file-changed', (e) => window.__changes.push(e.payload));
    const real = OmbraDocuments.invoke;
    OmbraDocuments.invoke = (name, a, o) => { window.__calls.push([name, a && a.id]); return real(name, a, o); };
    const p = await OmbraDocuments.openChosen(args[0]);
    OmbraWindow.showBackstage(false);
    OmbraDocuments.active.goToPage(2);
    return p;`, opened.opened);
  assert.deepEqual(problems, []);
});
after(async () => { if (run) await run.stop(); });

test('a change shows the bar once; Reload reads the file, keeps the id and page, then calls file_keep', async () => {
  const id = await page(`return OmbraDocuments.active.id;`);
  await clearLog();
  rewrite(makePdf([{ lines: ['Changed version'] }, { lines: ['Second page'] }]));
  const shown = await barShown();
  assert.deepEqual(shown, { hidden: false, bars: 1, text: '“watched.pdf” was changed by another program.', buttons: ['Reload', 'Keep this version'], pending: 1, changes: 1 });
  await screenshot(driver, 'filewatch-bar');
  const after = await page(`document.querySelector('.tq-file-bar button[data-action="reload"]').click();
    for (let i = 0; i < 100 && (await OmbraDocuments.active.pageText(1)) !== 'Changed version'; i++) await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 300));
    const d = OmbraDocuments.active;
    return { text: await d.pageText(1), id: d.id, page: d.page(), count: OmbraDocuments.list.length, hidden: document.querySelector('.tq-file-bar').hidden };`);
  assert.deepEqual(after, { text: 'Changed version', id, page: 2, count: 1, hidden: true });
  assert.deepEqual(await logged(), [['open_document', id], ['file_keep', id]], 'file_keep after the new reading, and no close_pdf');
});

test('a reload that fails keeps the document and its id, never calls file_keep, and asks again', async () => {
  const id = await page(`return OmbraDocuments.active.id;`);
  await clearLog();
  rewrite(Buffer.from('%PDF-1.7\nnot a PDF any more\n'));
  const shown = await barShown();
  assert.equal(shown.hidden, false);
  const after = await page(`document.querySelector('.tq-file-bar button[data-action="reload"]').click();
    const bar = document.querySelector('.tq-file-bar');
    // "Could not reload" says what happened; its OK brings the question back.
    let told = null;
    for (let i = 0; i < 300 && !told; i++) {
      told = document.querySelector('dialog.ombra-dialog[open]');
      if (!told) await new Promise((r) => setTimeout(r, 50));
    }
    if (told) told.querySelector('.dialog-actions button').click();
    for (let i = 0; i < 300 && bar.hidden; i++) await new Promise((r) => setTimeout(r, 50));
    const d = OmbraDocuments.active;
    const stillReads = await TavoBridge.core.invoke('read_range', { id: d.id, start: 0, length: 5 }).then(() => true, (e) => String(e));
    return { told: told ? told.textContent.includes('Could not reload') : false, id: d.id, count: OmbraDocuments.list.length, text: await d.pageText(1), shown: !bar.hidden, barId: bar.dataset.id, stillReads, viewHidden: d.view.hidden };`);
  assert.deepEqual(after, { told: true, id, count: 1, text: 'Changed version', shown: true, barId: id, stillReads: true, viewHidden: false });
  assert.deepEqual(await logged(), [['open_document', id]], 'no close_pdf and no file_keep for the live id');
  await screenshot(driver, 'filewatch-failed-reload');
});

test('Keep this version calls file_keep and marks the document unsaved; Escape in the bar keeps too', async () => {
  const id = await page(`return OmbraDocuments.active.id;`);
  await clearLog();
  const kept = await page(`document.querySelector('.tq-file-bar button[data-action="keep"]').click();
    await new Promise((r) => setTimeout(r, 300));
    return { modified: OmbraDocuments.active.modified, hidden: document.querySelector('.tq-file-bar').hidden };`);
  assert.deepEqual(kept, { modified: true, hidden: true });
  assert.deepEqual(await logged(), [['file_keep', id]]);

  await clearLog();
  rewrite(bookPdf());
  const shown = await barShown();
  assert.equal(shown.text, '“watched.pdf” was changed by another program. Reload discards your unsaved changes.');
  const escaped = await page(`const bar = document.querySelector('.tq-file-bar');
    bar.querySelector('button').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await new Promise((r) => setTimeout(r, 300));
    return bar.hidden;`);
  assert.equal(escaped, true);
  assert.deepEqual(await logged(), [['file_keep', id]]);
});
