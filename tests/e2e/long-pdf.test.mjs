// A 2,000-page PDF in the real window: only the page views and thumbnail buttons near the view
// are in the page, and scrolling, the outline, search, links, thumbnails and a form's values
// work across the whole document as in a short one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { start, tempHome, screenshot, inPage, grantByDrop } from './harness.mjs';
import { makePdf, write } from './pdfs.mjs';
import { formPdf } from './forms.mjs';

const PAGES = 2000;
/** Page views and thumbnail buttons a window may hold, whatever the page count. */
const MOST_VIEWS = 20;
const MOST_THUMBS = 40;

const home = tempHome();
const file = (name) => path.join(home.HOME, name);
let run;
let driver;
const page = (body, ...args) => inPage(driver, body, ...args);

/** Counts the page views and thumbnail buttons in the page, and which pages they are. */
const COUNT = `const d = OmbraDocuments.active;
  const views = [...d.scroller.querySelectorAll('.page[data-page-number]')].map((p) => Number(p.dataset.pageNumber));
  const thumbs = [...document.querySelectorAll('[data-view="thumbs"] .thumb')].map((b) => Number(b.dataset.page));
  const drawn = (n) => d.viewer.getPageView(n - 1).renderingState === 3 && d.viewer.getPageView(n - 1).div.isConnected;
  const real = () => d.viewer._pages.filter((v) => !(v instanceof OmbraPageStandIn)).length;`;

async function openDoc(name) {
  const choice = await grantByDrop(driver, [file(name)]);
  assert.equal(choice.refused.length, 0);
  return page(`const problems = await OmbraDocuments.openChosen(args[0]);
    OmbraWindow.showBackstage(false);
    const d = OmbraDocuments.active;
    // A file read before opens where it was left: the page shown is the one to be drawn.
    await until(() => d.viewer && d.viewer.getPageView(d.page() - 1) && d.viewer.getPageView(d.page() - 1).renderingState === 3);
    return { problems, pages: d.pageCount() };`, choice.opened);
}

/**
 * Notes which pages each document asks the engine for (a page asked for stays in the engine's
 * memory), on the documents' shared prototype, found through a short file opened and closed.
 */
async function spyOnPages() {
  await openDoc('short.pdf');
  return page(`const proto = Object.getPrototypeOf(OmbraDocuments.active.pdf);
    const get = proto.getPage;
    proto.getPage = function getPage(n) { (this.askedPages ||= new Set()).add(n); return get.call(this, n); };
    for (const d of [...OmbraDocuments.list]) await OmbraDocuments.close(d);
    return true;`);
}

/** The highest page the active document asked the engine for. */
const HIGHEST_ASKED = 'Math.max(...OmbraDocuments.active.pdf.askedPages)';

before(async () => {
  const pages = Array.from({ length: PAGES }, (_, i) => ({
    lines: [`Page ${i + 1} of the long file`, i + 1 === 1777 ? 'the only needle' : 'hay'],
    link: i + 1 === 1998 ? 3 : undefined,
  }));
  const long = makePdf(pages, { outline: [{ title: 'Start', page: 1 }, { title: 'Late', page: 1500 }] });
  write(file('long.pdf'), long);
  write(file('long-spreads.pdf'), long);
  write(file('long-form.pdf'), formPdf({ pages: PAGES }));
  write(file('short.pdf'), makePdf([{ lines: ['A short file'] }]));
  write(file('lanterns.pdf'), makePdf(Array.from({ length: 600 }, (_, i) => ({
    lines: [`Page ${i + 1} of the lantern file`, [20, 450, 470].includes(i + 1) ? 'a lamplighter walks by' : 'nothing to see'],
  }))));
  run = await start([], home);
  driver = run.driver;
  assert.equal(await spyOnPages(), true);
});
after(async () => { if (run) await run.stop(); });

test('a 2,000-page file holds page views and thumbnails only near the view; its end, outline, search and links work', async () => {
  assert.deepEqual(await openDoc('long.pdf'), { problems: [], pages: PAGES });
  const opened = await page(`${COUNT}
    OmbraNav.show('thumbnails', true);
    await until(() => document.querySelector('[data-view="thumbs"] .thumb[data-drawn]'));
    // What reads the document as it opens (forms, annotations, labels) has had its turn.
    await until(() => d.formFields);
    const t = [...document.querySelectorAll('[data-view="thumbs"] .thumb')].map((b) => Number(b.dataset.page));
    return { views: views.length, first: views[0], real: real(), thumbs: t.length, firstThumb: t[0], asked: ${HIGHEST_ASKED} };`);
  assert.ok(opened.views <= MOST_VIEWS && opened.first === 1, JSON.stringify(opened));
  assert.ok(opened.real <= MOST_VIEWS, `the engine's page views exist only near the view: ${JSON.stringify(opened)}`);
  assert.ok(opened.thumbs <= MOST_THUMBS && opened.firstThumb === 1, JSON.stringify(opened));
  assert.ok(opened.asked <= MOST_THUMBS, `only pages near the view were asked for: ${JSON.stringify(opened)}`);

  const end = await page(`${COUNT}
    d.scroller.scrollTop = d.scroller.scrollHeight;
    await until(() => drawn(${PAGES}));
    const now = [...d.scroller.querySelectorAll('.page[data-page-number]')].map((p) => Number(p.dataset.pageNumber));
    const box = d.viewer.getPageView(${PAGES} - 1).div.getBoundingClientRect();
    const view = d.scroller.getBoundingClientRect();
    return { views: now.length, last: now.at(-1), real: real(), current: d.page(), inView: box.bottom > view.top && box.top < view.bottom };`);
  assert.ok(end.views <= MOST_VIEWS && end.real <= MOST_VIEWS, JSON.stringify(end));
  assert.equal(end.last, PAGES);
  assert.equal(end.inView, true, 'the last page is on screen');
  assert.ok(end.current >= PAGES - 2, JSON.stringify(end));
  await screenshot(driver, 'long-pdf-end');

  const linked = await page(`${COUNT}
    d.goToPage(1998);
    await until(() => drawn(1998) && d.viewer.getPageView(1997).div.querySelector('.annotationLayer a'));
    d.viewer.getPageView(1997).div.querySelector('.annotationLayer a').click();
    await until(() => d.page() === 3 && drawn(3));
    return d.page();`);
  assert.equal(linked, 3, 'the link on page 1998 goes to page 3');

  const outline = await page(`${COUNT}
    OmbraNav.show('bookmarks', true);
    await until(() => document.querySelector('#bm-tree .bm-link'));
    [...document.querySelectorAll('#bm-tree .bm-link')].find((l) => l.textContent === 'Late').click();
    await until(() => d.page() === 1500 && drawn(1500));
    OmbraNav.show('thumbnails', true);
    await until(() => document.querySelector('[data-view="thumbs"] .thumb.current'));
    const t = [...document.querySelectorAll('[data-view="thumbs"] .thumb')];
    const current = t.find((b) => b.classList.contains('current'));
    const pane = document.getElementById('nav-body').getBoundingClientRect();
    const box = current.getBoundingClientRect();
    return { page: d.page(), views: d.scroller.querySelectorAll('.page').length, thumbs: t.length,
      current: current.dataset.page, shown: box.bottom > pane.top && box.top < pane.bottom };`);
  assert.deepEqual({ ...outline, views: outline.views <= MOST_VIEWS, thumbs: outline.thumbs <= MOST_THUMBS },
    { page: 1500, views: true, thumbs: true, current: '1500', shown: true });

  const thumbClick = await page(`${COUNT}
    const b = [...document.querySelectorAll('[data-view="thumbs"] .thumb')].find((x) => x.dataset.page === '1503');
    b.click();
    await until(() => d.page() === 1503 && drawn(1503));
    return d.page();`);
  assert.equal(thumbClick, 1503);

  const found = await page(`${COUNT}
    OmbraNav.find();
    const box = document.getElementById('search-query');
    box.value = 'needle';
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    // The hit is shown as soon as it is found, while the pages after it and before page 1500 are still searched.
    await until(() => OmbraNav.search.current >= 0, 180000, 'the first hit');
    const early = !document.getElementById('search-cancel').hidden;
    await until(() => /match/.test(document.getElementById('search-status').textContent)
      && d.viewer.getPageView(1776).div.querySelector('.textLayer .highlight'), 180000, 'the search of 2,000 pages');
    return { status: document.getElementById('search-status').textContent, page: d.page(), few: real() <= ${MOST_VIEWS},
      pages: [...document.querySelectorAll('.search-page')].map((h) => h.textContent), early };`);
  assert.deepEqual(found, { status: '1 match', page: 1777, few: true, pages: ['Page 1777'], early: true });
  await screenshot(driver, 'long-pdf-search');
  await page(`for (const d of [...OmbraDocuments.list]) await OmbraDocuments.close(d); return true;`);
});

test('spreads and the paged mode on a 2,000-page file keep only the pages near the view, grouped as the layout asks', async () => {
  assert.deepEqual(await openDoc('long-spreads.pdf'), { problems: [], pages: PAGES });
  /** The pages of each spread in the page, and whether page n is drawn and on screen, after the layout settles. */
  const SPREADS = `${COUNT}
    const spreads = () => [...d.pageList.querySelectorAll('.spread')].map((s) => [...s.querySelectorAll('.page')].map((p) => Number(p.dataset.pageNumber)));
    const onScreen = (n) => { const b = d.viewer.getPageView(n - 1).div.getBoundingClientRect(); const v = d.scroller.getBoundingClientRect(); return b.bottom > v.top && b.top < v.bottom; };`;
  const odd = await page(`${SPREADS}
    d.setLayout({ spread: 'odd' });
    await until(() => spreads().length > 0 && drawn(d.page()));
    const first = spreads().every(([a, b, ...rest]) => a % 2 === 1 && b === a + 1 && rest.length === 0);
    d.goToPage(1500);
    await until(() => drawn(1500) && drawn(1499) && onScreen(1500));
    // With spreads the engine draws two pages ahead of the view: a drawing it starts there (here
    // started again, as a busy machine leaves it) is left to finish while the view is read again.
    const ahead = d.viewer._getVisiblePages().last.id + 2;
    await until(() => drawn(ahead));
    const view = d.viewer.getPageView(ahead - 1);
    view.reset();
    d.viewer.renderingQueue.renderView(view);
    d.viewer.update();
    const kept = view.renderingState !== 0;
    // Stopped, it would be started again at once, and again, holding the page's thread.
    if (kept) await until(() => drawn(ahead));
    return { first, around: spreads().find((s) => s.includes(1500)), onScreen: onScreen(1500), kept,
      views: views.length <= ${MOST_VIEWS * 2}, real: real() <= ${MOST_VIEWS * 2} };`);
  assert.deepEqual(odd, { first: true, around: [1499, 1500], onScreen: true, kept: true, views: true, real: true });

  const even = await page(`${SPREADS}
    d.setLayout({ spread: 'even' });
    await until(() => drawn(1500) && drawn(1501));
    const around = spreads().find((s) => s.includes(1500));
    d.scroller.scrollTop = d.scroller.scrollHeight;
    await until(() => drawn(${PAGES}));
    return { around, last: spreads().at(-1), end: d.page() >= ${PAGES - 3}, real: real() <= ${MOST_VIEWS * 2} };`);
  assert.deepEqual(even, { around: [1500, 1501], last: [PAGES], end: true, real: true });
  await screenshot(driver, 'long-pdf-spreads');

  const paged = await page(`${SPREADS}
    d.setLayout({ spread: 'none', scroll: 'paged' });
    const turned = [];
    for (const n of [1, 2, 3, 900, 1200]) {
      d.goToPage(n);
      await until(() => d.page() === n && drawn(n));
      turned.push(real());
    }
    d.setLayout({ scroll: 'continuous' });
    await until(() => drawn(1200) && onScreen(1200));
    const now = [...d.scroller.querySelectorAll('.page[data-page-number]')].map((p) => Number(p.dataset.pageNumber));
    return { page: d.page(), turned: Math.max(...turned) <= ${MOST_VIEWS}, near: now.includes(1200) && now.length <= ${MOST_VIEWS}, real: real() <= ${MOST_VIEWS} };`);
  assert.deepEqual(paged, { page: 1200, turned: true, near: true, real: true });
  await page(`for (const d of [...OmbraDocuments.list]) await OmbraDocuments.close(d); return true;`);
});

test('a field typed into on page 2 of a 2,000-page form keeps its value once the page has left and come back', async () => {
  assert.deepEqual(await openDoc('long-form.pdf'), { problems: [], pages: PAGES });
  const read = await page(`const d = OmbraDocuments.active;
    await until(() => d.formFields);
    return { fields: [...new Set(d.formFields.map((f) => f.name))].sort(), asked: ${HIGHEST_ASKED} };`);
  assert.deepEqual(read.fields, ['agree', 'city', 'colour', 'name', 'notes', 'phone', 'size']);
  assert.ok(read.asked <= MOST_THUMBS, `the form's fields were read from their own pages only: ${JSON.stringify(read)}`);
  const kept = await page(`${COUNT}
    d.goToPage(2);
    const field = () => d.viewer.getPageView(1).div.querySelector('.annotationLayer input');
    await until(() => drawn(2) && field());
    field().focus();
    field().value = 'kept across the file';
    field().dispatchEvent(new Event('input', { bubbles: true }));
    field().blur();
    d.goToPage(${PAGES});
    await until(() => drawn(${PAGES}));
    const away = d.viewer.getPageView(1).div.isConnected;
    d.goToPage(2);
    await until(() => drawn(2) && field());
    return { away, value: field().value, views: d.scroller.querySelectorAll('.page').length };`);
  assert.equal(kept.away, false, 'page 2 left the page while the view was at the end');
  assert.equal(kept.value, 'kept across the file');
  assert.ok(kept.views <= MOST_VIEWS, JSON.stringify(kept));
  await page(`for (const d of [...OmbraDocuments.list]) await OmbraDocuments.close(d); return true;`);
});

test('a search from page 400 shows its hit on page 450 having read no page before 400; F3 and Ctrl+G step on, wrapping', async () => {
  assert.deepEqual(await openDoc('lanterns.pdf'), { problems: [], pages: 600 });
  // Each page text the search asks for is noted, and which were read when the first hit is shown.
  const at = await page(`${COUNT}
    const readText = d.readSearchText.bind(d);
    window.__read = [];
    d.readSearchText = (n) => { window.__read.push(n); return readText(n); };
    const show = d.highlightMatch.bind(d);
    window.__shown = [];
    d.highlightMatch = (q, o, n, i) => { window.__shown.push({ page: n, index: i, read: window.__read.slice() }); return show(q, o, n, i); };
    d.goToPage(400);
    await until(() => drawn(400), 30000);
    d.scroller.focus();
    return d.page();`);
  assert.equal(at, 400);
  const keys = () => driver.actions();
  await keys().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform();
  await keys().sendKeys('lamplighter', Key.ENTER).perform();
  /** The page shown and the page whose match is marked selected, once the view has moved there. */
  const selectedOn = (n) => page(`${COUNT}
    const mark = () => d.scroller.querySelector('.page[data-page-number="' + args[0] + '"] .textLayer .highlight.selected');
    await until(() => mark() && d.page() === args[0], 30000);
    return { page: d.page(), marked: Boolean(mark()) };`, n);
  assert.deepEqual(await selectedOn(450), { page: 450, marked: true });
  const first = await page('return window.__shown[0];');
  assert.equal(first.page, 450);
  // Under load the search may have read on past the hit before Enter asked for it to be shown.
  assert.deepEqual(first.read.slice(0, 51), Array.from({ length: 51 }, (_, i) => 400 + i), 'pages 400 to 450 were read first');
  await page(`await until(() => document.getElementById('search-status').textContent === '3 matches', 60000); return true;`);
  await keys().sendKeys(Key.F3).perform();
  assert.deepEqual(await selectedOn(470), { page: 470, marked: true });
  await keys().sendKeys(Key.F3).perform();
  assert.deepEqual(await selectedOn(20), { page: 20, marked: true }, 'F3 wraps to the hit before the page the search began at');
  await keys().keyDown(Key.SHIFT).sendKeys(Key.F3).keyUp(Key.SHIFT).perform();
  assert.deepEqual(await selectedOn(470), { page: 470, marked: true }, 'Shift+F3 steps back');
  await keys().keyDown(Key.CONTROL).sendKeys('g').keyUp(Key.CONTROL).perform();
  assert.deepEqual(await selectedOn(20), { page: 20, marked: true }, 'Ctrl+G steps on');
  assert.deepEqual(await page('return window.__shown.map((s) => s.page);'), [450, 470, 20, 470, 20]);
  await screenshot(driver, 'long-pdf-search-from-page');
  await page(`for (const d of [...OmbraDocuments.list]) await OmbraDocuments.close(d); return true;`);
});

test('thumbnails are drawn one at a time, each once the pages in the view are drawn, and those within the pane\'s reach all are as the view moves', async () => {
  assert.deepEqual(await openDoc('long.pdf'), { problems: [], pages: PAGES });
  const seen = await page(`${COUNT}
    OmbraNav.show('thumbnails', true);
    const starts = [];
    const done = new WeakSet();
    let drawing = 0;
    let most = 0;
    const render = d.renderThumbnail.bind(d);
    d.renderThumbnail = async (n, width, canvas) => {
      starts.push({ n, view: d.viewer._getVisiblePages().views.map((v) => [v.id, v.view.renderingState]) });
      most = Math.max(most, ++drawing);
      try { const c = await render(n, width, canvas); done.add(canvas); return c; } finally { drawing--; }
    };
    d.goToPage(700);
    for (let i = 0; i < 40; i++) { d.moveBy(0, 300); await new Promise((r) => requestAnimationFrame(r)); }
    const body = document.getElementById('nav-body');
    const near = () => {
      const b = body.getBoundingClientRect();
      return [...document.querySelectorAll('[data-view="thumbs"] .thumb')].filter((t) => { const r = t.getBoundingClientRect(); return r.bottom > b.top && r.top < b.bottom; });
    };
    const left = () => near().filter((t) => !done.has(t.querySelector('canvas'))).map((t) => Number(t.dataset.page));
    // Short of it, the wait fails with the thumbnails in the pane's view still undrawn.
    await until(() => near().length > 0 && left().length === 0, 60000).catch(() => null);
    d.renderThumbnail = render;
    return { shown: near().length > 0, left: left(), most, starts: starts.length, early: starts.filter((s) => s.view.some(([, state]) => state !== 3)) };`);
  assert.deepEqual({ ...seen, starts: seen.starts > 0 }, { shown: true, left: [], most: 1, starts: true, early: [] },
    `thumbnails drawn after the view's pages, one at a time, all in the pane's view: ${JSON.stringify(seen)}`);
  await page(`for (const d of [...OmbraDocuments.list]) await OmbraDocuments.close(d); return true;`);
});

const xdotool = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();

/** The window's point at the middle of the pages, in the screen's coordinates. */
async function pagesMiddle() {
  const win = xdotool('search', '--onlyvisible', '--name', 'Ombra').split('\n')[0];
  const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
  const box = await page(`const r = OmbraDocuments.active.scroller.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
  return [Math.round(Number(g.X) + box.x), Math.round(Number(g.Y) + box.y)];
}

test('Page Down pressed faster than frames and the wheel move through a 2,000-page file by every press, stop with the input and draw the pages in view', async () => {
  await page(`for (const d of [...OmbraDocuments.list]) await OmbraDocuments.close(d); return true;`);
  assert.deepEqual(await openDoc('long.pdf'), { problems: [], pages: PAGES });
  const PRESSES = 90;
  const geo = await page(`${COUNT}
    const at = (n) => d.scroller.querySelector('.page[data-page-number="' + n + '"]');
    // The file was read before: it opens where it was left.
    d.goToPage(1);
    await until(() => at(1) && at(2) && drawn(1), 30000);
    const [one, two] = [at(1), at(2)];
    return { stride: two.offsetTop - one.offsetTop, first: one.offsetTop, height: d.scroller.clientHeight, top: d.scroller.scrollTop };`);
  // A press moves the view by seven eighths of its height (at least all but 40 px of it).
  const step = Math.max(geo.height * 0.875, geo.height - 40);
  const expected = Math.floor((geo.top + PRESSES * step + 1 - geo.first) / geo.stride) + 1;
  assert.ok(expected > 40, JSON.stringify({ geo, expected }));
  xdotool('mousemove', ...(await pagesMiddle()));
  xdotool('click', 1);
  // Real key presses 10 ms apart: several come within one frame of the window.
  xdotool('key', '--delay', 10, ...Array(PRESSES).fill('Next'));
  const paged = await page(`${COUNT}
    const top = () => d.viewer._getVisiblePages().first.id;
    // Short of it, the wait fails with where the view stopped and what its top page shows.
    await until(() => top() >= args[0] && drawn(top()), 60000).catch(() => null);
    return { top: top(), drawn: drawn(top()) };`, expected);
  assert.deepEqual(paged, { top: expected, drawn: true }, `${PRESSES} presses of Page Down show page ${expected} at the top`);

  // The wheel: every notch moves the pages at least a line, and the view stops where the notches end.
  const before = await page('return OmbraDocuments.active.scroller.scrollTop;');
  xdotool('click', '--repeat', 60, '--delay', 10, 5);
  const wheeled = await page(`${COUNT}
    const top = () => d.viewer._getVisiblePages().first.id;
    const moved = () => d.scroller.scrollTop - args[0];
    await until(() => moved() >= 60 * 40 && drawn(top()) && drawn(d.page()), 30000);
    return { far: moved() >= 60 * 40, drawn: drawn(top()) && drawn(d.page()) };`, before);
  assert.deepEqual(wheeled, { far: true, drawn: true }, 'sixty wheel notches move the view on, its pages drawn');
  await screenshot(driver, 'long-pdf-paged-down');
  await page(`for (const d of [...OmbraDocuments.list]) await OmbraDocuments.close(d); return true;`);
});

test('a page out of the view stops being drawn at once, behind the view either way it moves, and one the engine draws ahead is drawn to its end', async () => {
  assert.deepEqual(await openDoc('long-spreads.pdf'), { problems: [], pages: PAGES });
  const cases = [];
  for (const spread of ['none', 'odd']) for (const way of [1, -1]) cases.push({ spread, way });
  const seen = await page(`${COUNT}
    const out = [];
    for (const { spread, way } of args[0]) {
      d.setLayout({ spread });
      d.goToPage(1500);
      await until(() => drawn(1500));
      // A move either way tells the engine which side it draws ahead on.
      d.moveBy(0, 200 * way);
      await until(() => d.viewer.scroll.down === (way > 0) && d.viewer._getVisiblePages().views.every((v) => drawn(v.id)));
      const vis = d.viewer._getVisiblePages();
      const reach = spread === 'none' ? 1 : 2;
      const ahead = way > 0 ? vis.last.id + reach : vis.first.id - reach;
      const behind = way > 0 ? vis.first.id - 1 : vis.last.id + 1;
      const started = new Map();
      const onStart = (e) => started.set(e.pageNumber, (started.get(e.pageNumber) || 0) + 1);
      const [a, b] = [d.viewer.getPageView(ahead - 1), d.viewer.getPageView(behind - 1)];
      for (const view of [a, b]) if (!view.pdfPage) view.setPdfPage(await d.pdf.getPage(view.id));
      // Counted from here: the engine may have started the page ahead itself meanwhile.
      d.eventBus.on('pagerender', onStart);
      // Both drawn anew, as the engine would start them.
      for (const view of [a, b]) { view.reset(); d.viewer.renderingQueue.renderView(view); }
      const running = [a, b].map((view) => view.renderingState);
      d.viewer.update();
      const states = { ahead: a.renderingState !== 0, behind: b.renderingState };
      // Stopped, the page ahead would be started again and again; the one behind is not started again.
      await until(() => drawn(ahead));
      d.viewer.update();
      await frames();
      d.eventBus.off('pagerender', onStart);
      out.push({ spread, way, running, kept: states.ahead, stopped: states.behind === 0, starts: [started.get(ahead) || 0, started.get(behind) || 0] });
    }
    d.setLayout({ spread: 'none' });
    return out;`, cases);
  assert.deepEqual(seen, cases.map((c) => ({ ...c, running: [1, 1], kept: true, stopped: true, starts: [1, 1] })), JSON.stringify(seen));
  await page(`for (const d of [...OmbraDocuments.list]) await OmbraDocuments.close(d); return true;`);
});

test('a page the engine draws shows what is drawn of it from its first slice on, not a blank page until its end', async () => {
  assert.deepEqual(await openDoc('long.pdf'), { problems: [], pages: PAGES });
  const seen = await page(`${COUNT}
    const n = 900;
    // Drawn by the engine, as a page poppler cannot draw is.
    d.pictures.failedDocument = true;
    const proto = Object.getPrototypeOf(await d.pdf.getPage(1));
    const render = proto.render;
    const shown = [];
    // Each slice of page n's drawing notes whether its canvas is in the page once the view has had it.
    proto.render = function (params) {
      const task = render.call(this, params);
      if (this.pageNumber !== n) return task;
      let go = null;
      Object.defineProperty(task, 'onContinue', { configurable: true, get: () => go, set: (f) => {
        go = f && ((next) => { f(next); const c = d.viewer.getPageView(n - 1).canvas; shown.push(Boolean(c && c.isConnected)); });
      } });
      return task;
    };
    try {
      d.goToPage(n);
      await until(() => drawn(n));
    } finally { proto.render = render; }
    return { drawn: drawn(n), slices: shown.length > 0, shown: shown.every(Boolean) };`);
  assert.deepEqual(seen, { drawn: true, slices: true, shown: true });
  await page(`for (const d of [...OmbraDocuments.list]) await OmbraDocuments.close(d); return true;`);
});

test('Page Down held and let go: the view rests where the repeats end, with the pages in it drawn and their text', async () => {
  await page(`for (const d of [...OmbraDocuments.list]) await OmbraDocuments.close(d); return true;`);
  assert.deepEqual(await openDoc('long.pdf'), { problems: [], pages: PAGES });
  await page(`${COUNT} d.goToPage(1); await until(() => drawn(1), 30000); return true;`);
  xdotool('mousemove', ...(await pagesMiddle()));
  xdotool('click', 1);
  xdotool('keydown', 'Next');
  await new Promise((r) => setTimeout(r, 3000));
  xdotool('keyup', 'Next');
  const rest = await page(`${COUNT}
    const inView = () => [...d.scroller.querySelectorAll('.page[data-page-number]')].map((p) => Number(p.dataset.pageNumber)).filter((n) => d.inView(n));
    const text = (n) => { const layer = d.viewer.getPageView(n - 1).div.querySelector('.textLayer'); return layer ? layer.textContent : ''; };
    let top = -1;
    const still = () => { const was = top; top = d.scroller.scrollTop; return was === top; };
    // Short of it, the wait fails with the pages in view and what they show.
    await until(() => still() && inView().length > 0 && inView().every((n) => drawn(n) && text(n).includes('Page ' + n + ' of the long file')), 60000).catch(() => null);
    return { first: inView()[0], pages: inView().map((n) => ({ n, drawn: drawn(n), text: text(n).includes('Page ' + n + ' of the long file') })) };`);
  assert.ok(rest.first > 3, `the held key moved the view on: ${JSON.stringify(rest)}`);
  assert.deepEqual(rest.pages, rest.pages.map(({ n }) => ({ n, drawn: true, text: true })), JSON.stringify(rest));
  await page(`for (const d of [...OmbraDocuments.list]) await OmbraDocuments.close(d); return true;`);
});
