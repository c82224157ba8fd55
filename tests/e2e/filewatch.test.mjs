// An open PDF changed by another process: the bar asks once; Reload reads the file again and
// only then makes it the base (file_keep); a reload that fails keeps the document on screen and
// its id; Keep this version keeps the other program's file as a kept original and marks the
// document unsaved, and the next save writes the window's version over the file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { start, tempHome, screenshot, inPage, grantByDrop } from './harness.mjs';
import { bookPdf, makePdf, write } from './pdfs.mjs';

const home = tempHome();
const pdf = path.join(home.HOME, 'watched.pdf');
let run;
let driver;

const page = (body, ...args) => inPage(driver, body, ...args);

// The watcher reports a change 500 ms after the file's last event, once it has settled; a second
// report of the same change would come within this window, even on a slow machine.
const SECOND_REPORT_MS = 4000;

/** Another program writes the file: a new inode through a rename, as editors do. */
function rewrite(bytes) {
  const tmp = pdf + '.tmp';
  fs.writeFileSync(tmp, bytes);
  fs.renameSync(tmp, pdf);
}

const barShown = () => page(`const bar = document.querySelector('.tq-file-bar');
  await until(() => !bar.hidden);
  await new Promise((r) => setTimeout(r, args[0])); // a second report would arrive by now
  return { hidden: bar.hidden, bars: document.querySelectorAll('.tq-file-bar').length, text: bar.querySelector('.tq-file-bar-text').textContent,
    buttons: [...bar.querySelectorAll('button')].map((b) => b.textContent), pending: OmbraFileWatch.pending.size, changes: window.__changes.length };`, SECOND_REPORT_MS);

const logged = () => page(`return window.__calls.filter((c) => ['open_document', 'close_pdf', 'file_keep'].includes(c[0]));`);
/** Waits in the page until file_keep was called and has answered; its failure fails the test. */
const KEPT = `await until(() => window.__calls.some((c) => c[0] === 'file_keep'));
  { const kept = await window.__keeping; if (kept !== true) throw new Error('file_keep failed: ' + kept); }`;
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
    OmbraDocuments.invoke = (name, a, o) => {
      window.__calls.push([name, a && a.id]);
      const answer = real(name, a, o);
      if (name === 'file_keep') window.__keeping = Promise.resolve(answer).then(() => true, (e) => String(e));
      return answer;
    };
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
    await until(async () => (await OmbraDocuments.active.pageText(1)) === 'Changed version');
    ${KEPT}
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
    const told = await until(() => document.querySelector('dialog.ombra-dialog[open]'));
    if (told) told.querySelector('.dialog-actions button').click();
    await until(() => !bar.hidden);
    const d = OmbraDocuments.active;
    const stillReads = await TavoBridge.core.invoke('read_range', { id: d.id, start: 0, length: 5 }).then(() => true, (e) => String(e));
    return { told: told ? told.textContent.includes('Could not reload') : false, id: d.id, count: OmbraDocuments.list.length, text: await d.pageText(1), shown: !bar.hidden, barId: bar.dataset.id, stillReads, viewHidden: d.view.hidden };`);
  assert.deepEqual(after, { told: true, id, count: 1, text: 'Changed version', shown: true, barId: id, stillReads: true, viewHidden: false });
  assert.deepEqual(await logged(), [['open_document', id]], 'no close_pdf and no file_keep for the live id');
  await screenshot(driver, 'filewatch-failed-reload');
});

test('Keep this version keeps the other program\'s file as a kept original and Ctrl+S writes the window\'s version over it; Escape in the bar keeps too', async () => {
  const id = await page(`return OmbraDocuments.active.id;`);
  // A good version read first, so that the window's base is a file it shows.
  const third = makePdf([{ lines: ['Third version'] }, { lines: ['Second page'] }]);
  rewrite(third);
  await page(`const bar = document.querySelector('.tq-file-bar');
    await until(() => !bar.hidden && bar.querySelector('button[data-action="reload"]'));
    bar.querySelector('button[data-action="reload"]').click();
    await until(async () => (await OmbraDocuments.active.pageText(1)) === 'Third version');
    ${KEPT}
    return true;`);
  const fourth = makePdf([{ lines: ['Fourth version'] }]);
  rewrite(fourth);
  await barShown();
  await clearLog();
  const kept = await page(`document.querySelector('.tq-file-bar button[data-action="keep"]').click();
    ${KEPT}
    await until(() => OmbraDocuments.active.modified);
    return { modified: OmbraDocuments.active.modified, hidden: document.querySelector('.tq-file-bar').hidden, status: document.getElementById('sb-save').textContent };`);
  assert.deepEqual(kept, { modified: true, hidden: true, status: 'Unsaved' });
  assert.deepEqual(await logged(), [['file_keep', id]]);
  const recovery = path.join(home.XDG_DATA_HOME, 'studio.tavo.ombra', 'recovery');
  const originals = fs.readdirSync(recovery).filter((n) => n.endsWith('-original.pdf'));
  assert.equal(originals.length, 1, 'the other program\'s version is kept');
  assert.ok(fs.readFileSync(path.join(recovery, originals[0])).equals(fourth), 'byte for byte');

  await run.driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
  const saved = await page(`await until(() => document.getElementById('sb-save').textContent === 'Saved' && !OmbraDocuments.active.modified);
    return { status: document.getElementById('sb-save').textContent, questions: document.querySelectorAll('dialog.ombra-dialog[open]').length };`);
  assert.deepEqual(saved, { status: 'Saved', questions: 0 });
  const onDisk = fs.readFileSync(pdf);
  assert.ok(onDisk.length > third.length && onDisk.subarray(0, third.length).equals(third), 'the window\'s version, with its update appended');
  const listed = await page(`return (await TavoBridge.core.invoke('list_recoveries')).filter((r) => r.key.endsWith('-original')).map((r) => r.name);`);
  assert.deepEqual(listed, ['watched.pdf (as it was before a save failed)']);
  await screenshot(driver, 'filewatch-kept-and-saved');

  await clearLog();
  rewrite(bookPdf());
  const shown = await barShown();
  // Saved a moment ago, so nothing unsaved is at stake.
  assert.equal(shown.text, '“watched.pdf” was changed by another program.');
  const escaped = await page(`const bar = document.querySelector('.tq-file-bar');
    bar.querySelector('button').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await until(() => bar.hidden);
    ${KEPT}
    return bar.hidden;`);
  assert.equal(escaped, true);
  assert.deepEqual(await logged(), [['file_keep', id]]);
  assert.equal(id, await page(`return OmbraDocuments.active.id;`));
});
