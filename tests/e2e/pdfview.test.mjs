// The PDF view in the real window: opening several files with one damaged, a page list that
// leads back into itself refused in the program's words, range loading of a
// large file, a stream larger than one read, passwords, tabs, Back after a link, and the
// navigation pane's thumbnails, bookmarks and search, with a highlight on a contents line checked
// against poppler's word boxes, and keys typed into a field leaving the drawn text layers alone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { start, tempHome, screenshot, inPage, grantByDrop, closeAll as closeEvery } from './harness.mjs';
import { assemble, bookPdf, makePdf, write } from './pdfs.mjs';

const home = tempHome();
const dir = home.HOME;
const file = (name) => path.join(dir, name);
const MIB = 1048576;

let run;
let driver;

/**
 * Runs an async function body in the page (with `until`, see inPage). `resting(d, test)` waits
 * until the document's scroller has stopped (its jumps scroll smoothly) and `test` holds.
 */
const page = (body, ...args) => inPage(driver, `const resting = (d, test) => {
    let last = null;
    return until(() => {
      const at = d.scroller.scrollTop + ',' + d.scroller.scrollLeft;
      const still = at === last;
      last = at;
      return still && test();
    });
  };
  ${body}`, ...args);

/** Grants files through the window's drop hook and answers the chosen documents. */
async function grant(paths) {
  const choice = await grantByDrop(driver, paths);
  assert.equal(choice.refused.length, 0, JSON.stringify(choice.refused));
  return choice.opened;
}

/** Opens chosen documents; answers the problem lines; read_range calls are counted per id. */
const open = (chosen) => page(`
  const docs = OmbraDocuments;
  if (!window.__calls) {
    window.__calls = [];
    const real = docs.invoke;
    docs.invoke = (name, a, o) => { window.__calls.push([name, a && a.id, a && a.start, a && a.length]); return real(name, a, o); };
  }
  const problems = await docs.openChosen(args[0]);
  OmbraWindow.showBackstage(false);
  return problems;`, chosen);

const reads = (id) => page(`return window.__calls.filter((c) => c[0] === 'read_range' && c[1] === args[0]).map((c) => [c[2], c[3]]);`, id);
const closeAll = () => closeEvery(driver);

before(async () => {
  write(file('book.pdf'), bookPdf());
  write(file('second.pdf'), bookPdf('pin'));
  fs.writeFileSync(file('damaged.pdf'), '%PDF-1.7\nthis is not really a PDF at all\n%%EOF\n');
  // Opens (its tree says one page) but its page list is its own only kid.
  write(file('looping.pdf'), assemble(['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [2 0 R] /Count 1 >>'], 1));
  write(file('big.pdf'), makePdf([{ lines: ['Big first page'] }], { padding: 5 * MIB }));
  write(file('huge.pdf'), makePdf([{ lines: ['Huge stream page'] }], { contentPadding: 17 * MIB }));
  execFileSync('qpdf', ['--encrypt', 'secret', 'owner', '256', '--', file('book.pdf'), file('locked.pdf')]);
  run = await start([], home);
  driver = run.driver;
});
after(async () => { if (run) await run.stop(); });

test('three PDFs with the second damaged: two open, the third active, one problem line; tabs follow', async () => {
  const chosen = await grant([file('book.pdf'), file('damaged.pdf'), file('second.pdf')]);
  const problems = await open(chosen);
  assert.deepEqual(problems, ['damaged.pdf: This file is damaged or is not a PDF Ombra can read.']);
  const state = await page(`return { names: OmbraDocuments.list.map((d) => d.name), active: OmbraDocuments.active.name,
    tabs: [...document.querySelectorAll('#doc-tabs .doc-tab')].map((t) => [t.title, t.tabIndex, t.getAttribute('aria-selected')]),
    stripHidden: document.getElementById('doc-tabs').hidden };`);
  assert.deepEqual(state.names, ['book.pdf', 'second.pdf']);
  assert.equal(state.active, 'second.pdf');
  assert.equal(state.stripHidden, false);
  assert.deepEqual(state.tabs, [['book.pdf', -1, 'false'], ['second.pdf', 0, 'true']]);
  const released = await page(`return TavoBridge.core.invoke('read_range', { id: args[0], start: 0, length: 4 }).then(() => 'granted', (e) => String(e));`, chosen[1].id);
  assert.equal(released, 'that file was not chosen in this window', 'the damaged file\'s id is released');

  const wrap = await page(`const t = document.querySelector('#doc-tabs .doc-tab.active');
    t.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    return [OmbraDocuments.active.name, document.activeElement.title];`);
  assert.deepEqual(wrap, ['book.pdf', 'book.pdf'], 'Arrow Right on the last tab wraps to the first');
  await screenshot(driver, 'pdfview-tabs');
  const after = await page(`document.querySelector('#doc-tabs .doc-tab:not(.active) .doc-tab-close').click();
    await until(() => OmbraDocuments.list.length === 1 && document.getElementById('doc-tabs').hidden);
    return [OmbraDocuments.list.length, OmbraDocuments.active.name, document.getElementById('doc-tabs').hidden];`);
  assert.deepEqual(after, [1, 'book.pdf', true], 'closing a background tab keeps the active one and hides the strip');
});

test('Back after an internal link returns to the place left', async () => {
  const got = await page(`const d = OmbraDocuments.active;
    d.setZoom(1);
    d.scroller.scrollTop = 40;
    await resting(d, () => d.page() === 1 && d.scroller.scrollTop === 40);
    const left = d.scroller.scrollTop;
    const link = await until(() => d.scroller.querySelector('.page[data-page-number="1"] .linkAnnotation a'));
    link.click();
    await resting(d, () => d.page() === 4);
    const jumped = d.page();
    d.back();
    await resting(d, () => d.page() === 1 && d.scroller.scrollTop === left);
    return { left, jumped, page: d.page(), top: d.scroller.scrollTop, canForward: d.history.canForward() };`);
  assert.equal(got.jumped, 4, JSON.stringify(got));
  assert.equal(got.page, 1);
  assert.equal(got.top, got.left);
  assert.equal(got.canForward, true);

  const zoomed = await page(`const d = OmbraDocuments.active;
    d.goToPage(3);
    await resting(d, () => d.page() === 3);
    d.goToPage(5, { jump: true });
    d.setZoom(1.5);
    await resting(d, () => d.scale === 1.5);
    d.back();
    await resting(d, () => d.page() === 3);
    const page = d.page();
    d.rotate(-90);
    const rotation = d.rotation;
    d.rotate(90);
    d.setZoom(1);
    return { page, rotation };`);
  assert.deepEqual(zoomed, { page: 3, rotation: 270 }, 'with the zoom changed, Back goes to the page left');
});

test('an outside link goes to the list\'s external-link event, never the window; the hand tool drags', async () => {
  const got = await page(`const d = OmbraDocuments.active;
    const asked = [];
    const emit = OmbraDocuments.emit;
    OmbraDocuments.emit = (type, detail) => (type === 'external-link' ? asked.push(detail) : emit(type, detail));
    d.goToPage(1);
    await resting(d, () => d.page() === 1);
    const a = await until(() => d.scroller.querySelector('.page[data-page-number="1"] .linkAnnotation a[href^="https:"]'));
    const where = location.href;
    // A navigation of the window would come later; the click's default being refused is what stops it.
    let clicked = null;
    const seen = (e) => { clicked = e; };
    window.addEventListener('click', seen, { capture: true });
    a.click();
    window.removeEventListener('click', seen, { capture: true });
    a.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    OmbraDocuments.emit = emit;
    d.setTool('hand');
    const before = d.scroller.scrollTop;
    const box = d.scroller.getBoundingClientRect();
    const x = box.left + 300;
    const y = box.top + 300;
    d.scroller.dispatchEvent(new PointerEvent('pointerdown', { button: 0, clientX: x, clientY: y, bubbles: true }));
    const grabbing = d.scroller.classList.contains('grabbing');
    window.dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: y - 120, bubbles: true }));
    window.dispatchEvent(new PointerEvent('pointerup', { clientX: x, clientY: y - 120, bubbles: true }));
    const moved = d.scroller.scrollTop - before;
    const hand = d.scroller.classList.contains('hand');
    d.setTool('select');
    return { asked, same: location.href === where, prevented: Boolean(clicked && clicked.defaultPrevented), title: a.title, grabbing, moved, hand, after: d.scroller.classList.contains('grabbing') };`);
  assert.deepEqual(got, { asked: ['https://example.invalid/ombra-test'], same: true, prevented: true, title: 'https://example.invalid/ombra-test',
    grabbing: true, moved: 120, hand: true, after: false });
});

test('thumbnails draw as they come into view; bookmarks follow the outline; search finds and cancels', async () => {
  const thumbs = await page(`OmbraNav.show('thumbnails', true);
    await until(() => document.querySelector('[data-view="thumbs"] .thumb[data-drawn]'));
    const all = [...document.querySelectorAll('[data-view="thumbs"] .thumb')];
    return { count: all.length, drawn: all.filter((b) => b.dataset.drawn).length, current: all.filter((b) => b.classList.contains('current')).map((b) => b.dataset.page),
      navCount: document.getElementById('nav-count').textContent, hidden: document.getElementById('nav-pane').hidden, page: String(OmbraDocuments.active.page()) };`);
  assert.equal(thumbs.hidden, false);
  assert.equal(thumbs.count, 5);
  assert.ok(thumbs.drawn >= 1, JSON.stringify(thumbs));
  assert.deepEqual(thumbs.current, [thumbs.page], 'only the current page is marked');
  assert.equal(thumbs.navCount, '5');
  await screenshot(driver, 'pdfview-thumbnails');
  const turned = await page(`const d = OmbraDocuments.active;
    d.rotate(90);
    OmbraNav.drawThumbs();
    await until(() => document.querySelector('[data-view="thumbs"] .thumb[data-drawn$="/90"]'));
    const marks = [...document.querySelectorAll('[data-view="thumbs"] .thumb[data-drawn]')].map((b) => b.dataset.drawn);
    d.rotate(-90);
    return marks;`);
  assert.ok(turned.length >= 1 && turned.every((m) => m.endsWith('/90')), `drawn again in the new rotation: ${turned}`);

  const marks = await page(`OmbraNav.show('bookmarks', true);
    await until(() => document.querySelector('#bm-tree .bm-link'));
    const items = [...document.querySelectorAll('#bm-tree li')];
    const middle = items.find((li) => li.querySelector('.bm-link').textContent === 'Middle');
    const before = middle.getAttribute('aria-expanded');
    middle.querySelector('.bm-twisty').click();
    const after = middle.getAttribute('aria-expanded');
    items.find((li) => li.querySelector('.bm-link').textContent === 'End').querySelector('.bm-link').click();
    await resting(OmbraDocuments.active, () => OmbraDocuments.active.page() === 5);
    return { titles: items.map((li) => li.querySelector('.bm-link').textContent), before, after, page: OmbraDocuments.active.page(), title: document.getElementById('nav-title').textContent };`);
  assert.deepEqual(marks.titles, ['Opening', 'Middle', 'Deeper', 'End']);
  assert.equal(marks.before, 'false', 'a negative count starts closed');
  assert.equal(marks.after, 'true');
  assert.equal(marks.page, 5);
  assert.equal(marks.title, 'Bookmarks');

  const found = await page(`OmbraNav.find();
    const box = document.getElementById('search-query');
    box.value = 'needle';
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    // The status names the matches once every page is searched; the first is then shown in the page.
    await until(() => /match/.test(document.getElementById('search-status').textContent)
      && OmbraDocuments.active.scroller.querySelector('.textLayer .highlight'));
    return { status: document.getElementById('search-status').textContent, hits: document.querySelectorAll('.search-hit').length,
      pages: [...document.querySelectorAll('.search-page')].map((h) => h.textContent),
      current: (({ page, index }) => [page, index])(OmbraNav.search.results[OmbraNav.search.current]),
      highlighted: OmbraDocuments.active.scroller.querySelectorAll('.textLayer .highlight').length };`);
  assert.equal(found.status, '8 matches', JSON.stringify(found));
  assert.equal(found.hits, 8);
  assert.deepEqual(found.pages, ['Page 1', 'Page 2', 'Page 3', 'Page 4', 'Page 5']);
  assert.deepEqual(found.current, [5, 0], 'the search starts at the page being read, page 5');
  assert.ok(found.highlighted > 0, 'the first result is highlighted in the page');
  await screenshot(driver, 'pdfview-search');

  const stopped = await page(`const box = document.getElementById('search-query');
    box.value = 'heading';
    const running = OmbraNav.search.start();
    OmbraNav.search.cancel();
    await running;
    return [document.getElementById('search-status').textContent, document.getElementById('search-cancel').hidden, OmbraNav.search.results.length];`);
  assert.deepEqual(stopped, ['Search stopped', true, 0]);

  // A newer search while the older one's pages are still being read: only the newer one's results.
  const newer = await page(`const box = document.getElementById('search-query');
    box.value = 'heading';
    const older = OmbraNav.search.start();
    box.value = 'needle';
    await Promise.all([older, OmbraNav.search.start()]);
    return [document.getElementById('search-status').textContent, [...document.querySelectorAll('.search-hit mark')].map((m) => m.textContent.toLowerCase())];`);
  assert.deepEqual(newer, ['8 matches', Array(8).fill('needle')]);
  await closeAll();
});

/** Opens one file and waits until its first page is drawn; answers its id and what the page says. */
async function openPainted(name) {
  const [chosen] = await grant([file(name)]);
  assert.deepEqual(await open([chosen]), []);
  const painted = await page(`const d = OmbraDocuments.active;
    await until(() => d.viewer.getPageView(0).renderingState === 3);
    return { pages: d.pageCount(), state: d.viewer.getPageView(0).renderingState, failed: d.failed || null, text: await d.pageText(1) };`);
  return { id: chosen.id, painted };
}

/**
 * In the page: holds back the "text layer drawn" events of page `n` of document `d` until
 * `release()`, as a busy machine draws the target of a jump after the jump has landed.
 */
const HOLD_TEXT = `const holdText = (d, n) => {
    // The engine's event bus is sealed: its class's dispatch is held for this bus alone.
    const bus = d.eventBus;
    const proto = Object.getPrototypeOf(bus);
    const dispatch = proto.dispatch;
    const held = [];
    proto.dispatch = function (name, data) {
      if (this === bus && name === 'textlayerrendered' && data && data.pageNumber === n) held.push(data);
      else dispatch.call(this, name, data);
    };
    return { held, release() { proto.dispatch = dispatch; for (const e of held.splice(0)) dispatch.call(bus, 'textlayerrendered', e); } };
  };
  const textOf = (d, n) => d.scroller.querySelector('.page[data-page-number="' + n + '"] .textLayer');`;

test('a jump\'s focus of its target waits for nothing: Back before the target is drawn stays, and keys typed after an outline jump stay in the search box', async () => {
  // Each run on a file of its own, opened on its first page (a file's place is kept), so that the
  // target is drawn after the jump.
  for (const name of ['jump.pdf', 'jump-back.pdf', 'jump-outline.pdf']) write(file(name), bookPdf());
  const link = async (name, back) => {
    await openPainted(name);
    const got = await page(`${HOLD_TEXT}
      const d = OmbraDocuments.active;
      d.setZoom(1);
      await resting(d, () => d.scale === 1);
      d.scroller.scrollTop = 40;
      await resting(d, () => d.page() === 1 && d.scroller.scrollTop === 40);
      const hold = holdText(d, 4);
      (await until(() => d.scroller.querySelector('.page[data-page-number="1"] .linkAnnotation a'))).click();
      await resting(d, () => d.page() === 4);
      await until(() => hold.held.length > 0, undefined, 'page 4\\'s text layer drawn');
      const landed = d.scroller.scrollTop;
      if (args[0]) {
        d.back();
        await resting(d, () => d.page() === 1 && d.scroller.scrollTop === 40);
      }
      hold.release();
      await resting(d, () => true);
      return { page: d.page(), moved: d.scroller.scrollTop - (args[0] ? 40 : landed), focused: document.activeElement === textOf(d, 4) };`, back);
    await closeAll();
    return got;
  };
  assert.deepEqual(await link('jump.pdf', false), { page: 4, moved: 0, focused: true }, 'the target\'s text takes the focus once drawn, without a scroll');
  assert.deepEqual(await link('jump-back.pdf', true), { page: 1, moved: 0, focused: false }, 'Back is not undone by the jump\'s late focus');

  await openPainted('jump-outline.pdf');
  await page(`${HOLD_TEXT}
    const d = OmbraDocuments.active;
    d.goToPage(1);
    await resting(d, () => d.page() === 1);
    window.__hold = holdText(d, 5);
    OmbraNav.show('bookmarks', true);
    await until(() => [...document.querySelectorAll('#bm-tree .bm-link')].find((l) => l.textContent === 'End'));
    return true;`);
  await driver.findElement(By.xpath('//*[@id="bm-tree"]//button[contains(@class, "bm-link") and text()="End"]')).click();
  await page(`const d = OmbraDocuments.active;
    await resting(d, () => d.page() === 5);
    await until(() => window.__hold.held.length > 0, undefined, 'page 5\\'s text layer drawn');
    OmbraNav.show('search', true);
    document.getElementById('search-query').value = '';
    return true;`);
  await driver.findElement(By.id('search-query')).click();
  await driver.actions().sendKeys('nee').perform();
  await page(`window.__hold.release(); await until(() => true); return true;`);
  await driver.actions().sendKeys('dle').perform();
  const typed = await page(`${HOLD_TEXT}
    return { value: document.getElementById('search-query').value, focus: document.activeElement.id, page: OmbraDocuments.active.page(),
      text: document.activeElement === textOf(OmbraDocuments.active, 5) };`);
  assert.deepEqual(typed, { value: 'needle', focus: 'search-query', page: 5, text: false });
  // The box emptied as a reader would, so the next search of "needle" is a new one.
  await page(`const box = document.getElementById('search-query');
    box.value = '';
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    return true;`);
  await closeAll();
});

test('a 5 MiB PDF is read as a first 1 MiB and then 256 KiB ranges, never whole', async () => {
  const { id, painted } = await openPainted('big.pdf');
  assert.deepEqual(painted, { pages: 1, state: 3, failed: null, text: 'Big first page' });
  const big = { id };
  const calls = await reads(big.id);
  assert.deepEqual(calls[0], [0, MIB], JSON.stringify(calls));
  // pdf.js asks for whole 256 KiB chunks (neighbours in one range); only the range at the end of
  // the file may end short.
  const size = fs.statSync(file('big.pdf')).size;
  const CHUNK = 256 * 1024;
  for (const [startAt, length] of calls.slice(1)) {
    assert.equal(startAt % CHUNK, 0, JSON.stringify(calls));
    assert.ok(length > 0 && (length % CHUNK === 0 || startAt + length === size), JSON.stringify(calls));
  }
  assert.ok(calls.length >= 2, 'ranges follow the first read');
  const total = calls.reduce((s, c) => s + c[1], 0);
  assert.ok(total < 2 * MIB, `read ${total} bytes of a 5 MiB file`);
  await closeAll();
});

test('a page stream over one read\'s 16 MiB renders', async () => {
  const { id, painted } = await openPainted('huge.pdf');
  assert.deepEqual(painted, { pages: 1, state: 3, failed: null, text: 'Huge stream page' });
  const huge = { id };
  const calls = await reads(huge.id);
  assert.ok(calls.every(([, length]) => length <= 16 * MIB), JSON.stringify(calls));
  assert.ok(calls.reduce((s, c) => s + c[1], 0) > 16 * MIB, 'the whole stream was read');
  await screenshot(driver, 'pdfview-huge-stream');
  await closeAll();
});

test('once the view has rested the engine lets go of what it kept, and draws the page again on a zoom', async () => {
  await openPainted('book.pdf');
  const drawn = await page(`const d = OmbraDocuments.active;
    // The file was read before and opens where it was left: page 1 is the one watched here.
    d.goToPage(1);
    await resting(d, () => d.page() === 1 && d.viewer.getPageView(0).renderingState === 3);
    const cleanup = d.pdf.cleanup.bind(d.pdf);
    window.__rested = 0;
    d.pdf.cleanup = (...a) => { window.__rested += 1; window.__cleaned = cleanup(...a); return window.__cleaned; };
    // Not while a print is under way: its sheets are drawn as the print window asks. The rest
    // asks whether one is once it comes due.
    let asked = 0;
    Object.defineProperty(OmbraPrint, 'busy', { configurable: true, enumerable: true, get: () => { asked += 1; return true; } });
    d.restAfterDrawing();
    await until(() => asked > 0, undefined, 'the rest to come due while a print is under way');
    const whilePrinting = window.__rested;
    Object.defineProperty(OmbraPrint, 'busy', { configurable: true, enumerable: true, writable: true, value: false });
    await until(() => window.__rested > 0);
    await window.__cleaned;
    // The page's drawing: its native picture, or the engine's canvas.
    const drawing = () => d.viewer.getPageView(0).div.querySelector('img.page-picture, canvas:not([hidden])');
    const before = drawing();
    d.setZoom(2);
    await until(() => d.viewer.getPageView(0).renderingState === 3 && drawing() && drawing() !== before);
    const shown = drawing();
    const c = document.createElement('canvas');
    c.width = shown.naturalWidth || shown.width;
    c.height = shown.naturalHeight || shown.height;
    c.getContext('2d').drawImage(shown, 0, 0);
    const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let dark = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i] < 100 && px[i + 3] > 0) dark += 1;
    return { whilePrinting, failed: d.failed || null, dark: dark > 50, text: await d.pageText(1) !== '' };`);
  assert.deepEqual(drawn, { whilePrinting: 0, failed: null, dark: true, text: true });
  await closeAll();
});

test('a wrong password asks again with the error shown; the right one opens; Cancel opens nothing', async () => {
  const [locked] = await grant([file('locked.pdf')]);
  await page(`window.__opening = OmbraDocuments.openChosen(args[0]); return true;`, [locked]);
  const answer = (text) => page(`const dialog = document.getElementById('password-dialog');
    await until(() => dialog.open);
    const shown = { open: dialog.open, error: !document.getElementById('password-error').hidden, note: document.getElementById('password-note').textContent };
    document.getElementById('password-input').value = args[0];
    document.getElementById('password-open').click();
    // The answer is taken: the question closes, or is asked again with the error shown.
    await until(() => !dialog.open || !document.getElementById('password-error').hidden);
    return shown;`, text);
  const first = await answer('wrong');
  assert.deepEqual(first, { open: true, error: false, note: '“locked.pdf” is protected. Type its password to open it.' });
  const second = await answer('secret');
  assert.equal(second.error, true, 'the second question says the password was not right');
  const result = await page(`return [await window.__opening, OmbraDocuments.active && OmbraDocuments.active.name, await OmbraDocuments.active.pageText(2)];`);
  assert.deepEqual(result, [[], 'locked.pdf', 'Page 2 heading\nPage 2 has a needle in it\nplain text']);
  await closeAll();

  const [again] = await grant([file('locked.pdf')]);
  await page(`window.__opening = OmbraDocuments.openChosen(args[0]); return true;`, [again]);
  const cancelled = await page(`const dialog = document.getElementById('password-dialog');
    await until(() => dialog.open);
    document.getElementById('password-cancel').click();
    return [await window.__opening, OmbraDocuments.list.length, dialog.open];`);
  assert.deepEqual(cancelled, [[], 0, false]);
});

test('the thumbnails follow the reader: after a jump by the outline and by the page box the page is marked and in view', async () => {
  const pages = Array.from({ length: 300 }, (_, i) => ({ lines: [`Page ${i + 1} heading`, i === 1 || i === 289 ? 'a needle here' : 'plain words'] }));
  write(file('long.pdf'), makePdf(pages, { outline: [{ title: 'Opening', page: 1 }, { title: 'Seventy-three', page: 73 }] }));
  await openPainted('long.pdf');
  const marked = `const body = document.getElementById('nav-body');
    const marks = [...document.querySelectorAll('[data-view="thumbs"] .thumb.current')];
    const v = body.getBoundingClientRect();
    const b = marks.length === 1 ? marks[0].getBoundingClientRect() : null;
    return { pages: marks.map((m) => m.dataset.page), inView: Boolean(b) && b.top >= v.top - 1 && b.bottom <= v.top + body.clientHeight + 1 };`;
  await page(`OmbraNav.show('thumbnails', true); await until(() => document.querySelector('[data-view="thumbs"] .thumb[data-drawn]')); return true;`);
  const byOutline = await page(`const d = OmbraDocuments.active;
    OmbraNav.show('bookmarks', true);
    const link = await until(() => [...document.querySelectorAll('#bm-tree .bm-link')].find((l) => l.textContent === 'Seventy-three'));
    link.click();
    await resting(d, () => d.page() === 73);
    OmbraNav.show('thumbnails', true);
    await until(() => true);
    ${marked}`);
  assert.deepEqual(byOutline, { pages: ['73'], inView: true });
  const box = await driver.findElement({ id: 'page-input' });
  await box.clear();
  await box.sendKeys('120', Key.ENTER);
  const byBox = await page(`const d = OmbraDocuments.active; await resting(d, () => d.page() === 120); await until(() => true); ${marked}`);
  assert.deepEqual(byBox, { pages: ['120'], inView: true });
});

test('Enter in the search box shows the first result from the page being read while the rest of a 300-page file is still searched', async () => {
  const got = await page(`const nav = OmbraNav;
    let seen = null;
    const select = nav.search.select;
    nav.search.select = (i) => { if (!seen) seen = { index: i, running: !document.getElementById('search-cancel').hidden }; return select(i); };
    nav.find();
    const box = document.getElementById('search-query');
    box.value = 'needle';
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await until(() => /match/.test(document.getElementById('search-status').textContent));
    nav.search.select = select;
    await resting(OmbraDocuments.active, () => OmbraDocuments.active.page() === 290);
    return { seen, results: nav.search.results.map((r) => r.page), current: nav.search.current, page: OmbraDocuments.active.page() };`);
  // From page 120 the needle of page 290 comes first; page 2's goes in before it once the search wraps.
  assert.deepEqual(got, { seen: { index: 0, running: true }, results: [2, 290], current: 1, page: 290 });
  await closeAll();
});

test('rotating keeps the reader on the page in view', async () => {
  const pages = Array.from({ length: 20 }, (_, i) => ({ lines: [`Page ${i + 1} of twenty`] }));
  write(file('twenty.pdf'), makePdf(pages));
  await openPainted('twenty.pdf');
  const got = await page(`const d = OmbraDocuments.active;
    d.setZoom('page-width');
    await resting(d, () => d.zoomPreset() === 'page-width');
    d.goToPage(16);
    await resting(d, () => d.page() === 16);
    const seen = [];
    for (const cmd of ['rotate-left', 'rotate-left', 'rotate-right', 'rotate-right']) {
      document.querySelector('[data-cmd="' + cmd + '"]').click();
      await resting(d, () => true);
      seen.push([d.rotation, d.page()]);
    }
    // At the top of the first page the view's edge stops the pages; turning back still returns.
    d.goToPage(1);
    await resting(d, () => d.page() === 1);
    const top = d.scroller.scrollTop;
    const back = [];
    for (const cmd of ['rotate-left', 'rotate-right', 'rotate-right', 'rotate-left']) {
      document.querySelector('[data-cmd="' + cmd + '"]').click();
      await resting(d, () => true);
      if (d.rotation === 0) back.push(Math.round(d.scroller.scrollTop - top));
    }
    return { seen, back };`);
  assert.deepEqual(got, { seen: [[270, 16], [180, 16], [270, 16], [0, 16]], back: [0, 0] });
  await closeAll();
});

test('a pane opening or closing beside the pages at a fit zoom keeps the page shown', async () => {
  const pages = Array.from({ length: 10 }, (_, i) => ({ lines: [`Page ${i + 1} of ten`] }));
  write(file('ten.pdf'), makePdf(pages));
  await openPainted('ten.pdf');
  // Page 4's end and page 5's start share the view, page 4 the larger part (`part` of the view's
  // height): shrunk from the view's top, as the engine keeps it, page 5 would become the larger.
  const got = await page(`const d = OmbraDocuments.active;
    const pane = document.getElementById('panel-inspector-check');
    const seen = [];
    for (const [zoom, part] of [['auto', 0.55], ['auto', 0.6], ['page-width', 0.55]]) {
      d.setZoom(zoom);
      await resting(d, () => d.zoomPreset() === zoom);
      d.goToPage(4);
      await resting(d, () => d.page() === 4);
      d.scroller.scrollTop += d.edgesOf(4).bottom - part * d.scroller.clientHeight;
      await resting(d, () => true);
      const before = d.page();
      for (const open of [true, false]) {
        if (pane.checked !== open) pane.click();
        await resting(d, () => true);
        seen.push([zoom, part, open, before, d.page()]);
      }
    }
    return seen;`);
  for (const [zoom, part, open, before, after] of got) assert.equal(after, before, `${zoom}, page 4 in ${part} of the view, pane ${open ? 'opened' : 'closed'}`);
  assert.ok(got.every((g) => g[3] === 4), JSON.stringify(got));
  await closeAll();
});

/**
 * A contents page as FOP writes one, in Courier: each title's words spread by TJ, every leader dot
 * placed by itself a little wider apart than the font's own dots, then the page number.
 */
function contentsPdf(entries) {
  const lines = entries.map(([title, number], i) => {
    const y = 700 - i * 14;
    const words = title.split(' ');
    const end = 72 + title.length * 6 + (words.length - 1) * 0.911;
    const dots = [];
    for (let x = end + 3; x < 490; x += 7) dots.push(`1 0 0 1 ${x.toFixed(3)} ${y} Tm (.) Tj`);
    return [`1 0 0 1 72 ${y} Tm [${words.map((w, j) => `(${w}${j < words.length - 1 ? ' ' : ''})`).join(' -91.1 ')}] TJ`, ...dots, `1 0 0 1 500 ${y} Tm (${number}) Tj`].join('\n');
  });
  const content = `BT /F1 10 Tf\n${lines.join('\n')}\nET\n`;
  return assemble([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>',
    { dict: '', stream: Buffer.from(content, 'latin1') },
    '<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>',
  ], 1);
}

const CONTENTS = [['Quick Start Guide', 'iii'], ['Valgrind Technical Documentation', 'viii'], ['GNU Licenses', 'clxiii']];

/** Word boxes on page 1 as poppler finds them: [{word, xMin, xMax}]. */
function popplerWords(pdf) {
  const html = execFileSync('pdftotext', ['-bbox', '-f', '1', '-l', '1', pdf, '-']).toString();
  return [...html.matchAll(/<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)"[^>]*>([^<]*)<\/word>/g)].map((m) => ({ word: m[3], xMin: Number(m[1]), xMax: Number(m[2]) }));
}

test('a search highlight on a contents line covers exactly the matched words, as poppler places them', async () => {
  write(file('contents.pdf'), contentsPdf(CONTENTS));
  await openPainted('contents.pdf');
  const words = popplerWords(file('contents.pdf'));
  const cases = [['Technical Documentation', 'Technical', 'Documentation'], ['Licenses', 'Licenses', 'Licenses'], ['Start Guide', 'Start', 'Guide']];
  for (const [query, firstWord, lastWord] of cases) {
    const got = await page(`const d = OmbraDocuments.active;
      OmbraNav.find();
      const box = document.getElementById('search-query');
      box.value = args[0];
      box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      const marks = () => [...d.scroller.querySelectorAll('.textLayer .highlight.selected')];
      await until(() => /match/.test(document.getElementById('search-status').textContent) && marks().map((m) => m.textContent).join('') === args[0]);
      const pv = d.viewer.getPageView(0);
      const b = pv.div.getBoundingClientRect();
      const toPdf = (x) => pv.viewport.convertToPdfPoint((x - b.left - pv.div.clientLeft) * pv.viewport.width / pv.div.clientWidth, 0)[0];
      // The glyphs' own boxes, without the highlight's padding.
      const rects = marks().map((m) => { const r = document.createRange(); r.selectNodeContents(m); return r.getBoundingClientRect(); });
      return { text: marks().map((m) => m.textContent).join(''), left: toPdf(Math.min(...rects.map((r) => r.left))), right: toPdf(Math.max(...rects.map((r) => r.right))) };`, query);
    const first = words.find((w) => w.word === firstWord);
    const last = words.find((w) => w.word === lastWord);
    assert.equal(got.text, query);
    // A tenth of a character's width either way.
    assert.ok(Math.abs(got.left - first.xMin) < 0.6 && Math.abs(got.right - last.xMax) < 0.6,
      `${query}: highlighted ${got.left.toFixed(1)}..${got.right.toFixed(1)}, poppler's words ${first.xMin}..${last.xMax}`);
  }
  const text = await page('return OmbraDocuments.active.pageText(1);');
  assert.match(text, /^Quick Start Guide \.+ iii\nValgrind Technical Documentation \.+ viii\n/, 'the page\'s text reads as before');
  await screenshot(driver, 'pdfview-contents-search');
  await closeAll();
});

const xdotool = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

/** Drags the real pointer from one client point of the window to another, slowly, as a hand does. */
async function dragBy(from, to) {
  const win = xdotool('search', '--onlyvisible', '--name', 'Ombra').split('\n')[0];
  const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
  const at = (x, y) => [Number(g.X) + Math.round(x), Number(g.Y) + Math.round(y)];
  xdotool('mousemove', ...at(from.x, from.y));
  await pause(150);
  xdotool('mousedown', 1);
  for (let i = 1; i <= 20; i++) {
    xdotool('mousemove', ...at(from.x + ((to.x - from.x) * i) / 20, from.y + ((to.y - from.y) * i) / 20));
    await pause(30);
  }
  await pause(150);
  xdotool('mouseup', 1);
  await pause(300);
}

test('a drag that starts inside the selected text selects anew from the press point', async () => {
  write(file('contents.pdf'), contentsPdf(CONTENTS));
  await openPainted('contents.pdf');
  const spans = await page(`const d = OmbraDocuments.active;
    d.setTool('select');
    const span = (text) => [...d.scroller.querySelectorAll('.page[data-page-number="1"] .textLayer span')].find((s) => s.textContent === text);
    await until(() => span('Licenses'));
    const box = (text) => { const r = span(text).getBoundingClientRect(); return { left: r.left, right: r.right, y: r.top + r.height / 2 }; };
    return [box('Quick'), box('Technical'), box('Licenses')];`);
  assert.ok(Array.isArray(spans), JSON.stringify(spans));
  const [first, second, third] = spans;
  const selected = () => page('return getSelection().toString();');
  await dragBy({ x: first.left + 1, y: first.y }, { x: third.right, y: third.y });
  assert.match(await selected(), /^Quick Start Guide[\s\S]*GNU Licenses$/);
  // From the middle of "Technical", inside the selection, to the end of the last title.
  await dragBy({ x: (second.left + second.right) / 2, y: second.y }, { x: third.right, y: third.y });
  const again = await selected();
  assert.match(again, /^[a-z]*ical Documentation[\s\S]*GNU Licenses$/, JSON.stringify(again));
  await closeAll();
});

test('keys typed into the search box leave the drawn pages\' text layers as they are', async () => {
  const pages = Array.from({ length: 6 }, (_, i) => ({ lines: Array.from({ length: 30 }, (_, j) => `Page ${i + 1}, line ${j + 1} of the typing test`) }));
  write(file('typing.pdf'), makePdf(pages));
  await openPainted('typing.pdf');
  const layers = await page(`const d = OmbraDocuments.active;
    await until(() => d.scroller.querySelector('.page[data-page-number="1"] .textLayer span'));
    OmbraNav.find();
    await until(() => [...d.scroller.querySelectorAll('.page')].every((p) => !p.querySelector('.textLayer') || p.querySelector('.textLayer .endOfContent')));
    // Each key used to take every drawn layer's end marker out and put it back.
    window.__layerChanges = [];
    const moved = (nodes) => [...nodes].some((n) => n.classList && n.classList.contains('endOfContent'));
    window.__layerWatch = new MutationObserver((records) => {
      for (const r of records) if (moved(r.addedNodes) || moved(r.removedNodes)) window.__layerChanges.push(r.target.className);
    });
    const layers = [...d.scroller.querySelectorAll('.textLayer')];
    for (const l of layers) window.__layerWatch.observe(l, { childList: true });
    return layers.length;`);
  assert.ok(layers >= 1, `text layers: ${layers}`);
  const box = await driver.findElement(By.id('search-query'));
  await box.sendKeys('needle in');
  const seen = await page(`await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
    window.__layerWatch.disconnect();
    return { value: document.getElementById('search-query').value, moves: window.__layerChanges.length };`);
  assert.deepEqual(seen, { value: 'needle in', moves: 0 });
  await closeAll();
});

/** Clicks a document's tab as a person does; the strip is drawn anew on every change, so it is found afresh. */
async function clickTab(name) {
  for (let tries = 0; ; tries++) {
    try {
      const tabs = await driver.findElements(By.css('#doc-tabs .doc-tab'));
      for (const t of tabs) if ((await t.getAttribute('title')) === name) { await t.click(); return; }
      throw new Error(`no tab for ${name}`);
    } catch (e) {
      if (tries >= 20) throw e;
      await pause(100);
    }
  }
}

/**
 * The active document's page n as it stands once drawn (or after 30 s): placed in the page,
 * drawn, on screen, and how its width sits in the view with Fit width.
 */
const pageState = (n) => page(`const d = OmbraDocuments.active;
  const pv = () => d.viewer.getPageView(args[0] - 1);
  const placed = () => d.placedPages().includes(args[0]);
  const onScreen = () => { const b = pv().div.getBoundingClientRect(); const v = d.scroller.getBoundingClientRect(); return b.bottom > v.top && b.top < v.bottom; };
  await until(() => placed() && pv().renderingState === 3 && pv().div.querySelector('img.page-picture, canvas') && onScreen(), 30000);
  const s = d.scroller;
  const gap = placed() ? s.clientWidth - pv().div.offsetWidth : null;
  return { name: d.name, placed: placed(), drawn: placed() && pv().renderingState === 3, onScreen: placed() && onScreen(),
    preset: d.zoomPreset(), select: document.getElementById('zoom-select').value, sideways: s.scrollWidth > s.clientWidth,
    fits: gap !== null && gap > 0 && gap <= 60, width: s.clientWidth };`, n);

test('a tab shown again has the pages in its view drawn, also when the window changed size meanwhile', async () => {
  const pages = Array.from({ length: 12 }, (_, i) => ({ lines: Array.from({ length: 20 }, (_, j) => `Tab test page ${i + 1}, line ${j + 1}`) }));
  write(file('tab-one.pdf'), makePdf(pages));
  write(file('tab-two.pdf'), makePdf(pages.slice(0, 3)));
  const rect = await driver.manage().window().getRect();
  await openPainted('tab-one.pdf');
  await page(`const d = OmbraDocuments.active; d.setZoom('page-width'); d.goToPage(5); await resting(d, () => d.page() === 5); return true;`);
  const [two] = await grant([file('tab-two.pdf')]);
  assert.deepEqual(await open([two]), []);
  assert.equal((await pageState(1)).name, 'tab-two.pdf');
  await clickTab('tab-one.pdf');
  const back = await pageState(5);
  assert.deepEqual({ ...back, width: 0 }, { name: 'tab-one.pdf', placed: true, drawn: true, onScreen: true, preset: 'page-width', select: 'page-width', sideways: false, fits: true, width: 0 });
  await clickTab('tab-two.pdf');
  await driver.manage().window().setRect({ width: 900, height: rect.height });
  await clickTab('tab-one.pdf');
  const narrowed = await pageState(5);
  assert.deepEqual({ ...narrowed, width: 0 }, { ...back, width: 0 }, 'the page fits the narrower view, drawn, where it was');
  assert.ok(narrowed.width < back.width - 200, JSON.stringify([back.width, narrowed.width]));
  await screenshot(driver, 'pdfview-tab-again');
  await driver.manage().window().setRect(rect);
  await closeAll();
});

test('Fit width holds as the Properties pane opens, at 720 px and at an interface size of 150 %', async () => {
  const pages = Array.from({ length: 4 }, (_, i) => ({ lines: [`Fit test page ${i + 1}`] }));
  write(file('fit.pdf'), makePdf(pages));
  const rect = await driver.manage().window().getRect();
  await openPainted('fit.pdf');
  await driver.findElement(By.id('fit-width')).click();
  const want = { name: 'fit.pdf', placed: true, drawn: true, onScreen: true, preset: 'page-width', select: 'page-width', sideways: false, fits: true };
  const fitted = async (what) => { const s = await pageState(1); const width = s.width; delete s.width; assert.deepEqual(s, want, what); return width; };
  const wide = await fitted('Fit width chosen');
  await driver.findElement(By.css('.ribbon-tab[data-tab="view"]')).click();
  // The box is drawn by its label, which a narrow ribbon puts in its group's More menu.
  const propertiesBox = async () => {
    const label = await driver.findElement(By.xpath('//label[input[@id="panel-inspector-check"]]'));
    if (!(await label.isDisplayed())) await driver.executeScript('return arguments[0].closest("details.group-more").querySelector("summary")', label).then((m) => m.click());
    await label.click();
  };
  await propertiesBox();
  assert.equal(await page(`return !document.getElementById('inspector').hidden;`), true);
  const paned = await fitted('with the Properties pane open');
  assert.ok(paned < wide - 100, JSON.stringify([wide, paned]));
  await propertiesBox();
  await driver.manage().window().setRect({ width: 720, height: rect.height });
  const narrow = await fitted('at 720 px');
  assert.ok(narrow < paned, JSON.stringify([paned, narrow]));
  await driver.manage().window().setRect(rect);
  await fitted('back at the first size');
  await page(`await TavoBridge.webview.setZoom(1.5); return true;`);
  try {
    const larger = await fitted('at an interface size of 150 %');
    assert.ok(larger < wide * 0.8, JSON.stringify([wide, larger]));
    await screenshot(driver, 'pdfview-fit-width-150');
  } finally {
    await page(`await TavoBridge.webview.setZoom(1); return true;`);
  }
  await driver.findElement(By.css('.ribbon-tab[data-tab="home"]')).click();
  await closeAll();
});

test('a file whose page list leads back into itself is refused in the program\'s words, and another opens after it', async () => {
  await closeAll();
  const problems = await open(await grant([file('looping.pdf')]));
  assert.deepEqual(problems, ["looping.pdf: This file's page list leads back into itself without reaching a page, so Ombra cannot show it."]);
  assert.deepEqual(await page(`return OmbraDocuments.list.filter((d) => d.name === 'looping.pdf').length;`), 0);
  const again = await open(await grant([file('second.pdf')]));
  assert.deepEqual(again, []);
  assert.equal(await closeAll(), 0);
});
