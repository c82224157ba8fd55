// The phone layout in the real window: below 600 CSS pixels (here the interface at 250 %, as
// Interface size makes it) the ribbon gives way to the phone's bars; the navigation pane closes
// and opens again when the window is wide again; Back closes the innermost thing first.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, screenshot, settle as settleIn } from './harness.mjs';
import { page, until, openFile, edit, question } from './saving-steps.mjs';
import { bookPdf, write } from './pdfs.mjs';
import { epub } from './books.mjs';

const home = tempHome();
const pdf = write(path.join(home.HOME, 'five.pdf'), bookPdf());
let run;

const zoom = (factor) => run.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
  TavoBridge.webview.setZoom(arguments[0]).then(() => done(true), (e) => done(String(e)));`, factor);
const settle = () => settleIn(run);
const shown = (id) => page(run, `const e = document.getElementById(arguments[0]); return Boolean(e) && getComputedStyle(e).display !== 'none' && !e.hidden;`, id);

before(async () => { run = await start([], home); });
after(async () => { if (run) await run.stop(); });

test('with no document: the name is Ombra, tools and Search are off, Back has nothing to close', async () => {
  await zoom(2.5);
  await until(run, `document.documentElement.dataset.layout === 'phone'`, 'the phone layout');
  const state = await page(run, `return { name: document.getElementById('phone-name').textContent,
    search: document.getElementById('phone-search').disabled,
    tools: [...document.querySelectorAll('#phone-tools .phone-tool')].filter((b) => !b.hidden).every((b) => b.disabled),
    edit: document.getElementById('phone-edit').hidden, back: OmbraPhone.back(), width: innerWidth };`);
  assert.ok(state.width < 600, `inner width ${state.width}`);
  assert.deepEqual([state.name, state.search, state.tools, state.edit, state.back], ['Ombra', true, true, true, false]);
  await zoom(1);
  await until(run, `document.documentElement.dataset.layout === undefined`, 'the desktop layout');
});

test('a PDF in the phone layout: bars, badge, menu and Back; the navigation pane comes back', async () => {
  await openFile(run, pdf);
  await until(run, 'OmbraDocuments.active && OmbraDocuments.active.pageCount() === 5', 'the PDF');
  await page(run, `OmbraNav.show('thumbnails', true);`);
  await until(run, `!document.getElementById('nav-pane').hidden`, 'the navigation pane');

  await zoom(2.5);
  await until(run, `document.documentElement.dataset.layout === 'phone'`, 'the phone layout');
  await until(run, `document.getElementById('nav-pane').hidden`, 'the pane to close');
  await until(run, `document.getElementById('phone-page').textContent === '1 / 5'`, 'the page badge');
  assert.equal(await page(run, `return document.getElementById('phone-name').textContent;`), 'five.pdf');
  for (const id of ['phone-top', 'phone-tools', 'phone-tasks', 'phone-page']) assert.ok(await shown(id), id);
  // The ribbon gives way; on a desktop its tab strip stays as the window's caption, without tabs.
  assert.equal(await page(run, `return getComputedStyle(document.querySelector('.ribbon-content')).display;`), 'none');
  assert.equal(await page(run, `return [...document.querySelectorAll('.ribbon-tab')].every((t) => getComputedStyle(t).display === 'none');`), true);
  assert.equal(await page(run, `return getComputedStyle(document.getElementById('statusbar')).display;`), 'none');
  await settle();
  await screenshot(run.driver, 'phone-pdf');

  // The View task's tools press the ribbon's.
  await page(run, `document.querySelector('.phone-task[data-task="view"]').click();`);
  const tools = await page(run, `return [...document.querySelectorAll('#phone-tools .phone-tool')].filter((b) => !b.hidden).map((b) => b.textContent);`);
  assert.deepEqual(tools, ['Fit width', 'Fit page', 'Zoom out', 'Zoom in', 'Actual size']);
  assert.equal(await page(run, `return document.querySelector('.ribbon-tab[data-tab="view"]').classList.contains('active');`), true);
  // A tool follows its ribbon control's state and presses it (the command layer enables it).
  const tool = `[...document.querySelectorAll('#phone-tools .phone-tool')].find((b) => b.textContent === 'Zoom in')`;
  await page(run, `const t = document.getElementById('view-zoom-in'); t.disabled = true;`);
  await until(run, `${tool}.disabled`, 'the tool to follow a disabled control');
  await page(run, `const t = document.getElementById('view-zoom-in'); t.disabled = false; window.__pressed = 0; t.addEventListener('click', () => window.__pressed++);`);
  await until(run, `!${tool}.disabled`, 'the tool to follow an enabled control');
  await page(run, `${tool}.click();`);
  assert.equal(await page(run, 'return window.__pressed;'), 1);

  // Back closes the menu only, then the File page, before anything else.
  await page(run, `document.getElementById('phone-more').click();`);
  assert.ok(await shown('phone-menu'));
  const items = await page(run, `return [...document.querySelectorAll('#phone-menu .phone-menu-item')].filter((b) => !b.hidden).map((b) => [b.textContent, b.disabled]);`);
  assert.deepEqual(items.map((i) => i[0]), ['Open', 'Save', 'Save a copy', 'Share', 'Print', 'Properties', 'Settings', 'Help', 'Close']);
  await settle();
  await screenshot(run.driver, 'phone-menu');
  assert.equal(await page(run, 'return OmbraPhone.back();'), true);
  assert.equal(await shown('phone-menu'), false);
  assert.equal(await page(run, 'return OmbraDocuments.list.length;'), 1, 'only the menu closed');
  await page(run, `[...document.querySelectorAll('#phone-menu .phone-menu-item')].find((b) => b.textContent === 'Properties').click();`);
  await until(run, `OmbraWindow.backstageOpen()`, 'the Info page');
  assert.equal(await page(run, 'return OmbraPhone.back();'), true);
  assert.equal(await page(run, 'return OmbraWindow.backstageOpen();'), false);

  await zoom(1);
  await until(run, `document.documentElement.dataset.layout === undefined`, 'the desktop layout');
  await until(run, `!document.getElementById('nav-pane').hidden`, 'the navigation pane to open again');
  assert.equal(await shown('phone-top'), false);
});

test('the unsaved dot follows the document while a save is under way, fails or is refused', async () => {
  await zoom(2.5);
  await until(run, `document.documentElement.dataset.layout === 'phone'`, 'the phone layout');
  const dot = () => page(run, `return [document.getElementById('sb-save').textContent, !document.getElementById('phone-dot').hidden, document.title.startsWith('\u2022')];`);
  assert.deepEqual(await dot(), ['Saved', false, false]);
  await edit(run);
  await until(run, `OmbraDocuments.active.modified`, 'the edit');
  assert.deepEqual(await dot(), ['Unsaved', true, true]);
  // The texts the saving module shows while it writes and when the write fails.
  for (const [text, className] of [['Saving\u2026', 'saving'], ['Save failed', 'unsaved']]) {
    await page(run, `OmbraDocuments.report(OmbraDocuments.active, { save: { text: arguments[0], className: arguments[1] } });`, text, className);
    assert.deepEqual(await dot(), [text, true, true], text);
  }
  // Refused for real: another program changed the file, and Save stops at the question.
  fs.writeFileSync(pdf, bookPdf('changed'));
  await page(run, `OmbraSaving.save(); return true;`);
  const q = await question(run);
  assert.equal(q.title, 'Changed outside Ombra');
  assert.deepEqual(await dot(), ['Not saved', true, true]);
  await settle();
  await screenshot(run.driver, 'phone-not-saved');
  // Cancelled (the file watcher may ask its own question about the change too): still modified.
  await until(run, `(() => { const b = document.querySelector('dialog.ombra-dialog[open] .dialog-actions button[data-value="cancel"]');
    if (b) b.click(); return !document.querySelector('dialog.ombra-dialog[open]'); })()`, 'the questions cancelled');
  assert.deepEqual((await dot()).slice(1), [true, true]);
  // Undone, the document is as it was read, and the dot goes.
  await page(run, `OmbraDocuments.active.annotations.undo();`);
  await until(run, `!OmbraDocuments.active.modified && document.getElementById('phone-dot').hidden`, 'the dot gone with the edit');
  await zoom(1);
  await until(run, `document.documentElement.dataset.layout === undefined`, 'the desktop layout');
});

test('opening a book while the Forms task is chosen switches to Read and hides Forms', async () => {
  const book = path.join(home.HOME, 'tiny.epub');
  fs.writeFileSync(book, await epub([{ title: 'One', body: '<p>Words.</p>' }]));
  await zoom(2.5);
  await until(run, `document.documentElement.dataset.layout === 'phone'`, 'the phone layout');
  await page(run, `document.querySelector('.phone-task[data-task="forms"]').click();`);
  assert.equal(await page(run, 'return OmbraPhone.task;'), 'forms');
  await openFile(run, book);
  await until(run, 'OmbraDocuments.active && OmbraDocuments.active.kind === "epub"', 'the book');
  await until(run, `OmbraPhone.task === 'read' && document.querySelector('.phone-task[data-task="forms"]').hidden`, 'Read chosen, Forms hidden');
  const tools = await page(run, `return [...document.querySelectorAll('#phone-tools .phone-tool')].filter((b) => !b.hidden).map((b) => b.textContent);`);
  assert.deepEqual(tools, ['Contents', 'Search', 'Comments']);
  await zoom(1);
});

test('a document opened in the phone layout leaves the navigation sheet closed', async () => {
  await page(run, `for (const d of [...OmbraDocuments.list]) OmbraDocuments.requestClose(d);`);
  await until(run, 'OmbraDocuments.list.length === 0 && OmbraNav.open', 'no document, the pane set to open');
  await zoom(2.5);
  await until(run, `document.documentElement.dataset.layout === 'phone'`, 'the phone layout');
  await openFile(run, write(path.join(home.HOME, 'again.pdf'), bookPdf()));
  await until(run, 'OmbraDocuments.active && OmbraDocuments.active.pageCount() === 5', 'the PDF');
  await settle();
  assert.equal(await page(run, `return document.getElementById('nav-pane').hidden;`), true);
  await zoom(1);
  await until(run, `document.documentElement.dataset.layout === undefined && !document.getElementById('nav-pane').hidden`, 'the pane back on the desktop');
});
