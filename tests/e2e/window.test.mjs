// The window in use, by hand: the start with no file, the Open button with its dialog, drops,
// the recent list, every command of the Home and View tabs, the shortcuts, the right-click menus,
// the panes, the ribbon's fit and collapse, and what a restart keeps.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { start, tempHome, screenshot, answerFileDialog, WAIT_MS } from './harness.mjs';
import { makePdf } from './pdfs.mjs';
import { page, until, question, answer } from './saving-steps.mjs';

const home = tempHome();
const file = (name) => path.join(home.HOME, name);
const pages = (n) => Array.from({ length: n }, (_, i) => ({ lines: [`Page ${i + 1} text`] }));
const linked = pages(6);
linked[1].link = 5; // page 2 links to page 5
fs.writeFileSync(file('one.pdf'), makePdf(linked, { outline: [{ title: 'Start', page: 1 }] }));
fs.writeFileSync(file('two.pdf'), makePdf(pages(2)));
fs.writeFileSync(file('gone.pdf'), makePdf(pages(1)));
fs.writeFileSync(file('notes.bin'), 'not a document');

let run;
before(async () => {
  run = await start([], home);
  await run.driver.manage().window().setRect({ x: 0, y: 0, width: 1600, height: 1000 });
});
after(async () => { if (run) await run.stop(); });

const js = (script, ...args) => page(run, script, ...args);
/** Two frames later: a fit of the ribbon that was pending has run. */
const frames = () => run.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
  requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);

/** Clicks a control as a person does: through its group's More when the ribbon has shed it. */
async function click(css) {
  await frames();
  const more = await js(`const e = document.querySelector(arguments[0]); const m = e && e.closest('details.group-more');
    return m && !m.open ? true : false;`, css);
  if (more) {
    await js(`const m = document.querySelector(arguments[0]).closest('details.group-more');
      m.querySelector('[data-more-menu]').style.left = ''; m.querySelector('summary').click(); return true;`, css);
    // Placed once open: only then does the control stay where it is clicked.
    await until(run, `(() => { const m = document.querySelector(${JSON.stringify(css)}).closest('details.group-more');
      return m.open && m.querySelector('[data-more-menu]').style.left !== ''; })()`, `the More of ${css}`);
  }
  await (await run.driver.findElement(By.css(css))).click();
}
const keys = async (...chord) => {
  const a = run.driver.actions();
  const mods = chord.slice(0, -1);
  for (const m of mods) a.keyDown(m);
  a.sendKeys(chord.at(-1));
  for (const m of mods.reverse()) a.keyUp(m);
  await a.perform();
};
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const focusPages = () => js(`OmbraDocuments.active.scroller.focus(); return true;`);
/** Selects the text of page 1's line in the active document. */
const SELECT_LINE = `(() => {
  const span = [...OmbraDocuments.active.view.querySelectorAll('.page[data-page-number="1"] .textLayer span')]
    .find((s) => s.children.length === 0 && s.textContent === 'Page 1 text');
  if (!span) return false;
  const sel = getSelection();
  if (sel.rangeCount && sel.toString() === 'Page 1 text' && span.contains(sel.anchorNode)) return true;
  const r = document.createRange(); r.selectNodeContents(span); sel.removeAllRanges(); sel.addRange(r);
  return false;
})()`;
/** True once the pages have not scrolled between two looks. */
const STILL = `(() => { const t = OmbraDocuments.active.scroller.scrollTop; const same = window.__top === t; window.__top = t; return same; })()`;
/** Selects page 1's line, again each turn while the page is drawn anew, until `seen` holds. */
const selectLine = (seen, what) => until(run, `${SELECT_LINE} && (${seen})`, what);

/** Waits until a stored setting passes the check. */
async function settingIs(key, ok) {
  const end = Date.now() + WAIT_MS;
  for (;;) {
    const v = await run.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      TavoBridge.core.invoke('get_setting', { key: arguments[0] }).then(done, (e) => done(String(e)));`, key);
    if (ok(v)) return;
    if (Date.now() > end) throw new Error(`setting ${key} is ${JSON.stringify(v)}`);
    await pause(100);
  }
}

/** Answers the open dialog: its location box takes the path. */
const answerOpenDialog = (paths) => answerFileDialog('Open', ['ctrl+l', { type: paths }, 'Return']);

test('with no file the File page shows Open, the tabs wait, and Ctrl+P opens nothing', async () => {
  await until(run, `document.getElementById('recent-empty').textContent !== ''`, 'the recent list drawn');
  const s = await js(`const $ = (id) => document.getElementById(id);
    return { open: OmbraWindow.backstageOpen(), page: document.querySelector('.backstage-page.active').dataset.page,
      back: $('backstage-back').hidden, openButton: $('start-open').disabled, dropZone: $('drop-zone').disabled,
      close: $('bs-close').hidden, empty: $('recent-empty').textContent, table: $('recent-table').hidden,
      search: $('recent-search').disabled, clear: $('recent-clear').disabled,
      home: [document.querySelector('.ribbon-tab[data-tab="home"]').getAttribute('aria-disabled'), document.querySelector('.ribbon-tab[data-tab="home"]').title],
      status: $('sb-page').textContent, zoomShown: !$('sb-zoom').hidden, title: document.title,
      reveal: [document.querySelector('.reveal-item').disabled, document.getElementById('reveal-why').hidden] };`);
  assert.deepEqual(s, {
    open: true, page: 'open', back: true, openButton: false, dropZone: false, close: true,
    empty: 'Files you open appear here.', table: true, search: true, clear: true,
    home: ['true', 'Open a document first'], status: 'No document open', zoomShown: false, title: 'Ombra',
    reveal: [true, false],
  });
  await keys(Key.CONTROL, 'p');
  assert.equal(await js(`return document.querySelector('.backstage-page.active').dataset.page`), 'open');
  await screenshot(run.driver, 'window-file');
});

test('the Open button opens a PDF through the dialog; the window follows it', async () => {
  await click('#start-open');
  await answerOpenDialog(file('one.pdf'));
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'one.pdf'`, 'one.pdf opened');
  // The permission badge and the copy button follow the engine's answer about the document.
  await until(run, `document.getElementById('sb-permission').textContent !== ''`, 'the permission badge');
  const s = await js(`const $ = (id) => document.getElementById(id);
    return { backstage: OmbraWindow.backstageOpen(), home: document.querySelector('.ribbon-panel.active').dataset.tab,
      title: document.title, caption: $('tq-titlebar-title').textContent, sb: $('sb-page').textContent, total: $('page-total').textContent,
      box: $('page-input').value, prev: $('nav-prev').disabled, next: $('nav-next').disabled, badge: $('sb-permission').textContent,
      save: $('sb-save').textContent, tabs: document.querySelector('.ribbon-tab[data-tab="home"]').getAttribute('aria-disabled'),
      tool: $('sb-tool').textContent, copy: [$('cmd-copy').disabled, $('cmd-copy').title],
      print: [$('cmd-print').disabled, $('cmd-print').title] };`);
  assert.deepEqual(s, {
    backstage: false, home: 'home', title: 'one.pdf · Ombra', caption: 'one.pdf · Ombra', sb: 'Page 1 of 6', total: '/ 6',
    box: '1', prev: true, next: false, badge: 'Editing allowed', save: 'Saved', tabs: 'false', tool: 'Select text',
    copy: [true, 'Select some text to copy it'], print: [false, 'Print (Ctrl+P)'],
  });
});

test('every command of the Home tab changes what it should', async () => {
  // Open asks the dialog; cancelled, nothing changes.
  await click('#cmd-open');
  await answerFileDialog('Open', ['Escape']);
  await until(run, `!document.querySelector('dialog[open]') && OmbraDocuments.list.length === 1`, 'the dialog cancelled');

  const state = () => js(`const d = OmbraDocuments.active; const $ = (id) => document.getElementById(id);
    return { page: d.page(), back: $('nav-back').disabled, forward: $('nav-forward').disabled, scale: Math.round(d.scale * 100) / 100,
      preset: d.zoomPreset(), list: $('zoom-select').value, label: $('zoom-label').textContent, slider: $('sb-zoom').value,
      // Entries past the list's own eleven: only the current unlisted zoom, in both lists.
      extra: ['zoom-select', 'view-zoom-select'].map((id) => [...$(id).options].slice(11).map((o) => o.text).join()).join('/') };`);
  const steps = [
    ['#nav-next', (s) => s.page === 2],
    ['#nav-last', (s) => s.page === 6 && !s.back],
    ['#nav-back', (s) => s.page === 2 && !s.forward],
    ['#nav-forward', (s) => s.page === 6],
    ['#nav-prev', (s) => s.page === 5],
    ['#nav-first', (s) => s.page === 1],
    ['#actual-size', (s) => s.scale === 1 && s.list === 'page-actual' && s.label === '100%' && s.slider === '53'],
    ['#zoom-in', (s) => s.scale === 1.1 && s.list === 'custom' && s.label === '110%' && s.extra === '110%/110%'],
    ['#zoom-out', (s) => s.scale === 1 && s.list === '1' && s.extra === '/'],
    ['#fit-page', (s) => s.preset === 'page-fit' && s.list === 'page-fit'],
    ['#fit-width', (s) => s.preset === 'page-width' && s.list === 'page-width'],
  ];
  for (const [css, ok] of steps) {
    await click(css);
    const end = Date.now() + WAIT_MS;
    let s = await state();
    while (!ok(s) && Date.now() < end) { await pause(100); s = await state(); }
    assert.ok(ok(s), `${css}: ${JSON.stringify(s)}`);
  }
  // The zoom list and the slider set the zoom.
  await js(`const z = document.getElementById('zoom-select'); z.value = '2'; z.dispatchEvent(new Event('change')); return true;`);
  await until(run, `Math.abs(OmbraDocuments.active.scale - 2) < 0.001 && document.getElementById('zoom-label').textContent === '200%'`, '200% from the list');
  await js(`const z = document.getElementById('sb-zoom'); z.value = '50'; z.dispatchEvent(new Event('input')); return true;`);
  await until(run, `Math.abs(OmbraDocuments.active.scale - 0.89) < 0.001 && document.getElementById('view-zoom-select').value === 'custom'`, '89% from the slider');

  // The page box: a page, then one that is not there.
  const box = await run.driver.findElement(By.id('page-input'));
  await box.clear();
  await box.sendKeys('4', Key.ENTER);
  await until(run, `OmbraDocuments.active.page() === 4 && document.activeElement === OmbraDocuments.active.scroller`, 'page 4 from the box');
  await box.clear();
  await box.sendKeys('9', Key.ENTER);
  assert.equal(await js(`return document.getElementById('page-error').textContent`), 'There is no page 9. Pages run from 1 to 6.');
  await box.sendKeys(Key.ESCAPE);
  assert.deepEqual(await js(`return [document.getElementById('page-error').hidden, document.getElementById('page-input').value]`), [true, '4']);

  // Tools.
  await click('#tool-hand');
  assert.deepEqual(await js(`return [OmbraDocuments.active.tool, document.getElementById('sb-tool').textContent, document.getElementById('tool-hand').getAttribute('aria-pressed')]`), ['hand', 'Hand', 'true']);
  await click('#tool-select');
  assert.equal(await js(`return OmbraDocuments.active.tool`), 'select');

  // Find opens the pane's search; Copy follows the selection.
  await click('#cmd-find');
  assert.deepEqual(await js(`return [OmbraNav.mode, OmbraNav.open, document.activeElement.id, document.getElementById('nav-mode-select').value]`), ['search', true, 'search-query', 'search']);
  await js(`OmbraDocuments.active.goToPage(1); return true;`);
  await until(run, `document.querySelector('.page[data-page-number="1"] .textLayer span')`, 'the text layer');
  await selectLine(`!document.getElementById('cmd-copy').disabled`, 'Copy enabled by a selection');
  assert.equal(await js(`return document.getElementById('cmd-copy').title`), 'Copy selected text (Ctrl+C)');
  await click('#cmd-copy');
  await js(`getSelection().removeAllRanges(); return true;`);
  await until(run, `document.getElementById('cmd-copy').disabled`, 'Copy disabled without a selection');
  assert.equal(await js(`return OmbraDocuments.active.modified`), false, 'view changes never modify');

  // Undo and Redo follow the annotation history, from the buttons and the keys.
  const history = () => js(`return [OmbraDocuments.active.annotations.set.list().length, document.getElementById('cmd-undo').disabled, document.getElementById('cmd-redo').disabled]`);
  assert.deepEqual(await history(), [0, true, true]);
  await js(`OmbraDocuments.active.annotations.add(OmbraAnnotations.create('highlight', 1, { quads: [72, 740, 200, 740, 72, 716, 200, 716] })); return true;`);
  await until(run, `!document.getElementById('cmd-undo').disabled`, 'Undo enabled by an edit');
  await click('#cmd-undo');
  assert.deepEqual(await history(), [0, true, false]);
  await focusPages();
  await keys(Key.CONTROL, 'y');
  assert.deepEqual(await history(), [1, false, true]);
  await keys(Key.CONTROL, 'z');
  assert.deepEqual(await history(), [0, true, false]);
  await until(run, `document.getElementById('sb-save').textContent === 'Saved'`, 'back where the file is');
  await screenshot(run.driver, 'window-home');
});

test('every command of the View tab changes what it should, and nothing is modified', async () => {
  await click('.ribbon-tab[data-tab="view"]');
  const choose = (id, value) => js(`const e = document.getElementById(arguments[0]);
    if (e.type === 'checkbox') e.checked = arguments[1]; else e.value = arguments[1];
    e.dispatchEvent(new Event('change', { bubbles: true })); return true;`, id, value);
  const layout = () => js(`const d = OmbraDocuments.active; return [d.layout.spread, d.layout.scroll, d.layout.direction, document.getElementById('cover-check').disabled];`);
  await choose('layout-select', 'spread');
  assert.deepEqual(await layout(), ['odd', 'continuous', 'ltr', false]);
  await choose('cover-check', true);
  assert.deepEqual(await layout(), ['even', 'continuous', 'ltr', false]);
  await choose('layout-select', 'single');
  assert.deepEqual(await layout(), ['none', 'continuous', 'ltr', true]);
  await choose('scroll-select', 'paged');
  await choose('direction-select', 'rtl');
  assert.deepEqual(await layout(), ['none', 'paged', 'rtl', true]);
  assert.equal(await js(`return OmbraDocuments.active.scroller.classList.contains('rtl')`), true);
  await choose('direction-select', 'ltr');

  // In paged layout the keys turn pages; Home and End jump.
  await focusPages();
  await keys(Key.END);
  await until(run, `OmbraDocuments.active.page() === 6`, 'End');
  await keys(Key.HOME);
  await until(run, `OmbraDocuments.active.page() === 1`, 'Home');
  await keys(Key.SPACE);
  await until(run, `OmbraDocuments.active.page() === 2`, 'Space turns the page');
  await keys(Key.PAGE_UP);
  await until(run, `OmbraDocuments.active.page() === 1`, 'Page Up');
  await keys(Key.ALT, Key.ARROW_LEFT);
  await until(run, `OmbraDocuments.active.page() === 6`, 'Alt+Left goes back to before Home');
  await choose('scroll-select', 'continuous');

  await click('#rotate-left');
  assert.equal(await js(`return OmbraDocuments.active.rotation`), 270);
  await click('#rotate-right');
  await click('#rotate-right');
  assert.equal(await js(`return OmbraDocuments.active.rotation`), 90);
  await click('#rotate-left');

  await choose('page-look-select', 'dim');
  assert.deepEqual(await js(`return [OmbraDocuments.active.scroller.classList.contains('dim'), localStorage.getItem('ombra.view')]`), [true, '{"dim":true}']);

  await choose('theme-select', 'dark');
  assert.equal(await js(`return document.documentElement.getAttribute('data-theme')`), 'dark');
  await settingIs('uiTheme', (v) => v === 'dark');
  await screenshot(run.driver, 'window-view-dark');
  await choose('theme-select', 'light');
  assert.equal(await js(`return document.documentElement.hasAttribute('data-theme')`), false);

  // The panels: the navigation pane closes and comes back; the mode list shows a mode.
  await click('#nav-close');
  assert.deepEqual(await js(`return [document.getElementById('nav-pane').hidden, document.getElementById('panel-nav-check').checked]`), [true, false]);
  await click('#panel-nav-check');
  assert.deepEqual(await js(`return [document.getElementById('nav-pane').hidden, document.getElementById('nav-handle').hidden]`), [false, false]);
  await choose('nav-mode-select', 'bookmarks');
  assert.equal(await js(`return OmbraNav.mode`), 'bookmarks');
  await choose('panel-inspector-check', true);
  assert.deepEqual(await js(`return [document.getElementById('inspector').hidden, document.getElementById('inspector-handle').hidden]`), [false, false]);
  await choose('panel-inspector-check', false);

  // Reading mode hides the ribbon; Escape brings it back.
  await click('#reading-mode');
  assert.deepEqual(await js(`return [document.body.classList.contains('reading-mode'), getComputedStyle(document.querySelector('.ribbon')).display, document.activeElement.id]`), [true, 'none', 'exit-reading']);
  await keys(Key.ESCAPE);
  assert.equal(await js(`return document.body.classList.contains('reading-mode')`), false);

  // Without a window manager the window never reports full screen, so only the first turn is seen here.
  await click('#full-screen');
  await until(run, `document.getElementById('full-screen').getAttribute('aria-pressed') === 'true'`, 'full screen');
  await js(`return TavoBridge.window.setFullscreen(false).then(() => true);`);

  // The View tab's zoom controls and the status bar's run the same commands as the Home tab's.
  const zooms = [
    ['#view-actual-size', `OmbraDocuments.active.zoomPreset() === 'page-actual'`],
    ['#view-zoom-in', `Math.abs(OmbraDocuments.active.scale - 1.1) < 0.001`],
    ['#view-zoom-out', `Math.abs(OmbraDocuments.active.scale - 1) < 0.001`],
    ['#view-fit-page', `OmbraDocuments.active.zoomPreset() === 'page-fit'`],
    ['#view-fit-width', `OmbraDocuments.active.zoomPreset() === 'page-width'`],
    ['#view-actual-size', `OmbraDocuments.active.zoomPreset() === 'page-actual'`],
    ['#sb-zoom-in', `Math.abs(OmbraDocuments.active.scale - 1.1) < 0.001`],
    ['#sb-zoom-out', `Math.abs(OmbraDocuments.active.scale - 1) < 0.001 && document.getElementById('view-zoom-select').value === '1'`],
    ['#sb-find', `OmbraNav.mode === 'search' && document.activeElement.id === 'search-query'`],
  ];
  for (const [css, done] of zooms) {
    await click(css);
    await until(run, done, css);
  }

  await choose('page-look-select', 'original');
  assert.equal(await js(`return OmbraDocuments.active.modified || document.getElementById('sb-save').textContent !== 'Saved'`), false);
  await screenshot(run.driver, 'window-view');
  await click('.ribbon-tab[data-tab="annotate"]');
  await screenshot(run.driver, 'window-annotate');
  await click('.ribbon-tab[data-tab="forms"]');
  await screenshot(run.driver, 'window-forms');
  await click('.ribbon-tab[data-tab="home"]');
});

test('zoom and find shortcuts', async () => {
  await focusPages();
  await keys(Key.CONTROL, '0');
  await until(run, `OmbraDocuments.active.zoomPreset() === 'page-actual'`, 'Ctrl+0');
  await keys(Key.CONTROL, '=');
  await until(run, `Math.abs(OmbraDocuments.active.scale - 1.1) < 0.001`, 'Ctrl+=');
  await keys(Key.CONTROL, '-');
  await until(run, `Math.abs(OmbraDocuments.active.scale - 1) < 0.001`, 'Ctrl+-');
  await keys(Key.CONTROL, 'f');
  await until(run, `document.activeElement.id === 'search-query'`, 'Ctrl+F');

  // Ctrl and the wheel zoom the document, one notch by 1.1; not while the File page is up.
  const wheel = `const e = new WheelEvent('wheel', { deltaY: -100, ctrlKey: true, bubbles: true, cancelable: true, clientX: 700, clientY: 400 });
    OmbraDocuments.active.scroller.dispatchEvent(e); return e.defaultPrevented;`;
  assert.equal(await js(wheel), true, 'the page zoom is refused');
  await until(run, `Math.abs(OmbraDocuments.active.scale - 1.1) < 0.001`, 'Ctrl+wheel zoomed in');
  await js(`OmbraWindow.showBackstage(true); return true;`);
  assert.equal(await js(wheel), true);
  assert.ok(Math.abs((await js(`return OmbraDocuments.active.scale`)) - 1.1) < 0.001, 'no zoom under the File page');
  await keys(Key.ESCAPE);
  await until(run, `!OmbraWindow.backstageOpen()`, 'Escape back to the document');
});

test('panes resize with the pointer and the keys, and remember their width', async () => {
  const width = () => js(`return Math.round(parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--pane-nav')));`);
  assert.equal(await width(), 232);
  const handle = await run.driver.findElement(By.id('nav-handle'));
  await run.driver.actions().move({ origin: handle }).press().move({ origin: handle, x: 60, y: 0 }).release().perform();
  await until(run, `localStorage.getItem('tavostudio.pane.ombra.nav') !== null`, 'the width stored on release');
  const dragged = Number(await js(`return localStorage.getItem('tavostudio.pane.ombra.nav')`));
  assert.ok(dragged > 270 && dragged < 310, `dragged to ${dragged}`);
  await handle.sendKeys(Key.HOME);
  assert.equal(await width(), 160);
  await handle.sendKeys(Key.ARROW_RIGHT);
  assert.equal(await js(`return localStorage.getItem('tavostudio.pane.ombra.nav')`), '176');
  await handle.sendKeys(Key.END);
  assert.equal(await width(), 480);
  await handle.sendKeys(Key.SHIFT, Key.ARROW_LEFT);
  assert.equal(await js(`return localStorage.getItem('tavostudio.pane.ombra.nav')`), '432');
});

test('the ribbon sheds controls as it narrows, puts them back, and collapses with Ctrl+F1', async () => {
  const shed = () => js(`RibbonFit.layout(); const p = document.querySelector('.ribbon-panel[data-tab="home"]');
    return { ids: [...p.querySelectorAll('.more-shed [data-shed]')].map((e) => e.id), fits: p.scrollWidth <= p.clientWidth,
      collapsed: [...p.querySelectorAll('details.group-more.collapsed')].length };`);
  const widths = [1400, 1150, 900];
  const seen = [];
  const wide = await shed();
  for (const w of widths) {
    await js(`document.getElementById('editor').style.width = arguments[0] + 'px'; return true;`, w);
    const s = await shed();
    assert.ok(s.fits, `${w}px fits`);
    seen.push(s);
    await screenshot(run.driver, `window-ribbon-${w}`);
  }
  assert.ok(wide.ids.length < seen[0].ids.length && seen[0].ids.length < seen[1].ids.length && seen[1].ids.length < seen[2].ids.length,
    JSON.stringify(seen.map((s) => s.ids.length)));
  assert.ok(seen[0].ids.every((id) => seen[1].ids.includes(id)), 'narrower sheds what wider shed, and more');
  assert.equal(seen[0].ids[0], 'cmd-print', 'data-shed 1 of the first group goes first');
  assert.ok(seen[2].collapsed > 0, 'an emptied group shows as one button with its name');
  // Narrower still, nothing is lost: the panel scrolls sideways.
  await js(`document.getElementById('editor').style.width = '320px'; return true;`);
  const tight = await shed();
  assert.equal(tight.fits, false);
  assert.equal(await js(`return document.querySelector('.ribbon-panel[data-tab="home"]').classList.contains('ribbon-overflowing')`), true);
  assert.equal(await js(`return document.querySelectorAll('.ribbon-panel[data-tab="home"] [data-shed]').length`), 24, 'every control is still in the panel');
  await js(`document.getElementById('editor').style.width = ''; return true;`);
  assert.deepEqual((await shed()).ids, wide.ids, 'widening puts everything back');
  assert.equal(await js(`return document.getElementById('nav-first').parentElement.classList.contains('ribbon-group-body')`), wide.ids.includes('nav-first') ? false : true);

  // A More opens its menu; the shed controls in it still work.
  await js(`document.getElementById('editor').style.width = '900px'; RibbonFit.layout(); return true;`);
  assert.equal(await js(`return document.getElementById('actual-size').closest('.more-shed') !== null`), true);
  await click('#actual-size');
  await until(run, `OmbraDocuments.active.zoomPreset() === 'page-actual'`, 'Actual size from the More');
  await js(`document.getElementById('editor').style.width = ''; return true;`);

  await focusPages();
  await keys(Key.CONTROL, Key.F1);
  await until(run, `document.querySelector('.ribbon').classList.contains('is-collapsed')`, 'collapsed');
  assert.equal(await js(`return localStorage.getItem('tavoombra.ribbonCollapsed')`), '1');
  // Folded, the active tab looks like the others.
  assert.equal(await js(`const look = (t) => { const s = getComputedStyle(document.querySelector('.ribbon-tab[data-tab="' + t + '"]'));
    return [s.color, s.backgroundColor, s.fontWeight].join(' '); };
    return document.querySelector('.ribbon-tab.active').dataset.tab === 'home' && look('home') === look('view');`), true);
  await click('.ribbon-tab[data-tab="home"]');
  await until(run, `document.querySelector('.ribbon').classList.contains('is-open')`, 'the overlay');
  await screenshot(run.driver, 'window-ribbon-overlay');
  await click('#zoom-in');
  await until(run, `!document.querySelector('.ribbon').classList.contains('is-open') && Math.abs(OmbraDocuments.active.scale - 1.1) < 0.001`, 'the command ran and the overlay closed');
  await keys(Key.CONTROL, Key.F1);
  await until(run, `!document.querySelector('.ribbon').classList.contains('is-collapsed')`, 'expanded');
  assert.equal(await js(`return localStorage.getItem('tavoombra.ribbonCollapsed')`), '0');
});

/** Sets the window's width and waits until the page has it (in CSS pixels at `zoom`) and the ribbon fitted. */
async function windowWidth(width, zoom = 1) {
  await run.driver.manage().window().setRect({ width, height: 900 });
  await until(run, `Math.abs(window.innerWidth - ${width / zoom}) <= 2`, `a window ${width} px wide`);
  await frames();
}

/** What does not fit: panels that scroll sideways and shown ribbon controls past the window's edges. */
const RIBBON_OVERFLOW = `RibbonFit.layout();
  const w = document.documentElement.clientWidth;
  const panels = [...document.querySelectorAll('.ribbon-panel')].filter((p) => !p.hidden && p.getClientRects().length);
  const out = [];
  for (const p of panels) {
    // Measured on the layout's fractional sizes, within one device pixel: whole-pixel scroll and
    // client widths round apart at fractional widths.
    const room = p.getBoundingClientRect().right + 1 / devicePixelRatio;
    const end = Math.max(...[...p.children].map((c) => c.getBoundingClientRect().right));
    if (p.classList.contains('ribbon-overflowing') || end > room) out.push(p.dataset.tab + ' scrolls: ends at ' + end + ' in ' + room);
    for (const c of p.querySelectorAll('button, select, label, summary, input')) {
      if (c.closest('details:not([open]) > :not(summary)')) continue;
      const r = c.getBoundingClientRect();
      if (r.width && r.height && (r.left < 0 || r.right > w + 0.5)) out.push(p.dataset.tab + ' ' + (c.id || c.textContent.trim()) + ' at ' + Math.round(r.left) + '..' + Math.round(r.right) + ' of ' + w);
    }
  }
  return out;`;

test('at every window size, also at 125 %, every ribbon tab fits its panel and every control lies inside the window', async () => {
  await js(`OmbraWindow.showBackstage(false); return true;`);
  for (const zoom of [1, 1.25]) {
    await js(`TavoBridge.webview.setZoom(arguments[0]); return true;`, zoom);
    for (const width of [1400, 1100, 900, 720]) {
      await windowWidth(width, zoom);
      assert.deepEqual(await js(RIBBON_OVERFLOW), [], `${width} px at ${zoom * 100} %`);
    }
  }
  await js(`TavoBridge.webview.setZoom(1); return true;`);
  // Narrower than the window can be, a panel scrolls; a hidden one paints no scroll bar.
  await windowWidth(1600);
  await js(`document.querySelector('.ribbon-tab[data-tab="view"]').click(); document.getElementById('editor').style.width = '320px'; RibbonFit.layout(); return true;`);
  const hidden = await js(`return [...document.querySelectorAll('.ribbon-panel.ribbon-overflowing:not(.active)')].map((p) => getComputedStyle(p).overflowX);`);
  assert.ok(hidden.length > 0, 'some hidden panel overflows');
  assert.ok(hidden.every((o) => o === 'hidden'), JSON.stringify(hidden));
  await js(`document.querySelector('.ribbon-tab[data-tab="home"]').click(); document.getElementById('editor').style.width = ''; RibbonFit.layout(); return true;`);
});

/** Per ribbon tab, the groups that show as a More carrying their name instead of their controls. */
const NAMELESS = `const out = {};
  for (const t of ['home', 'annotate', 'forms', 'view']) {
    document.querySelector('.ribbon-tab[data-tab="' + t + '"]').click(); RibbonFit.layout();
    out[t] = [...document.querySelectorAll('.ribbon-panel[data-tab="' + t + '"] details.group-more.collapsed')].map((m) => m.closest('.ribbon-group').getAttribute('aria-label'));
  }
  document.querySelector('.ribbon-tab[data-tab="home"]').click(); RibbonFit.layout();
  return out;`;

test('at 110, 125 and 150 % every tab keeps its group names wherever it has the room for them at 100 %', async () => {
  await js(`OmbraWindow.showBackstage(false); return true;`);
  // Window widths in device pixels; the same room in CSS pixels is the width over the zoom.
  const sizes = [[1.1, [1300, 1450, 1600]], [1.25, [1203, 1599, 1700]], [1.5, [1100, 1850, 1950]]];
  let compared = 0;
  for (const [zoom, widths] of sizes) {
    for (const width of widths) {
      await js(`TavoBridge.webview.setZoom(1); return true;`);
      await windowWidth(Math.round(width / zoom));
      const plain = await js(NAMELESS);
      await js(`TavoBridge.webview.setZoom(arguments[0]); return true;`, zoom);
      await windowWidth(width, zoom);
      const zoomed = await js(NAMELESS);
      for (const tab of Object.keys(plain).filter((t) => plain[t].length === 0)) {
        assert.deepEqual(zoomed[tab], [], `${tab} at ${width} px and ${Math.round(zoom * 100)} % (${JSON.stringify(zoomed)})`);
        compared += 1;
      }
      if (width === widths[1]) await screenshot(run.driver, `window-ribbon-${Math.round(zoom * 100)}-${width}`);
    }
  }
  assert.ok(compared >= 20, `${compared} tabs had the room at 100 %`);
  await js(`TavoBridge.webview.setZoom(1); return true;`);
  await windowWidth(1600);
});

test('no More holds a control there is room for beside the rest of its group', async () => {
  await js(`OmbraWindow.showBackstage(false); return true;`);
  const tabs = ['home', 'annotate', 'forms', 'view'];
  // Where each control sits with room for all: the place a control shed later goes back to.
  await js(`window.__places = new Map(); document.getElementById('editor').style.width = '6000px'; RibbonFit.layout();
    for (const t of arguments[0]) { document.querySelector('.ribbon-tab[data-tab="' + t + '"]').click(); RibbonFit.layout();
      for (const el of document.querySelectorAll('.ribbon-panel[data-tab="' + t + '"] [data-shed]'))
        if (!el.closest('.more-shed')) __places.set(el, { parent: el.parentNode, next: el.nextSibling }); }
    document.getElementById('editor').style.width = ''; return __places.size;`, tabs);
  // Each group's control shed last, put back in its place alone: the panel no longer fits.
  const roomy = `const t = arguments[0]; document.querySelector('.ribbon-tab[data-tab="' + t + '"]').click(); RibbonFit.layout();
    const panel = document.querySelector('.ribbon-panel[data-tab="' + t + '"]');
    const found = []; let shed = 0;
    for (const box of panel.querySelectorAll('.more-shed')) {
      const el = box.lastElementChild; if (!el || !__places.has(el)) continue;
      shed += box.children.length;
      const { parent, next } = __places.get(el);
      if (next && next.parentNode === parent) parent.insertBefore(el, next); else parent.append(el);
      const group = parent.closest('.ribbon-group'); const more = box.closest('details.group-more');
      for (const row of group.querySelectorAll('.ribbon-row, .ribbon-group-body')) if (!row.closest('.group-more-menu') && row.children.length) row.hidden = false;
      if (!box.children.length && !more.hasAttribute('data-permanent')) more.hidden = true;
      if (panel.scrollWidth <= panel.clientWidth) found.push(el.id || el.textContent.trim());
      box.append(el); RibbonFit.layout();
    }
    return { found, shed };`;
  let anyShed = 0;
  for (const width of [1600, 1360, 1100, 900]) {
    await windowWidth(width);
    for (const t of tabs) {
      const r = await js(roomy, t);
      assert.deepEqual(r.found, [], `${t} at ${width} px`);
      anyShed += r.shed;
    }
  }
  assert.ok(anyShed > 0, 'some control was shed on the way');
  await js(`document.querySelector('.ribbon-tab[data-tab="home"]').click(); RibbonFit.layout(); return true;`);
  await windowWidth(1600);
});

test('the File group\'s More is as wide as its content and Print in it takes a click on its middle', async () => {
  await windowWidth(1360);
  await js(`document.querySelector('.ribbon-tab[data-tab="home"]').click(); return true;`);
  await until(run, `(RibbonFit.layout(), document.getElementById('cmd-print').closest('.more-shed') !== null)`, 'Print in the File group\'s More');
  const more = await run.driver.findElement(By.css('.ribbon-panel[data-tab="home"] .ribbon-group[aria-label="File"] details.group-more > summary'));
  await more.click();
  const menu = await js(`const m = document.getElementById('cmd-print').closest('[data-more-menu]');
    return { open: m.closest('details').open, scroll: m.scrollWidth, client: m.clientWidth };`);
  assert.ok(menu.open && menu.scroll <= menu.client, JSON.stringify(menu));
  await (await run.driver.findElement(By.id('cmd-print'))).click();
  await until(run, `OmbraWindow.backstageOpen() && document.querySelector('.backstage-page.active').dataset.page === 'print'`, 'the Print page');
  await js(`OmbraWindow.showBackstage(false); return true;`);
  await windowWidth(1600);
});

test('a drop opens the document and says what it refused; Ctrl+Tab cycles; a tab has its menu', async () => {
  await js(`TavoBridge.__test.drop(arguments[0]); return true;`, [file('two.pdf'), file('notes.bin')]);
  await until(run, `OmbraDocuments.list.length === 2 && OmbraDocuments.active.name === 'two.pdf'`, 'two.pdf opened from the drop');
  const q = await question(run);
  assert.equal(q.title, 'Could not open');
  assert.match(q.text[0], /^notes\.bin: .+\.$/);
  await answer(run, 'ok');
  assert.match(await js(`return document.getElementById('start-problem').textContent`), /^notes\.bin: /);

  await focusPages();
  await keys(Key.CONTROL, Key.TAB);
  await until(run, `OmbraDocuments.active.name === 'one.pdf'`, 'Ctrl+Tab');
  await keys(Key.CONTROL, Key.TAB);
  await until(run, `OmbraDocuments.active.name === 'two.pdf'`, 'Ctrl+Tab wraps');
  await keys(Key.CONTROL, Key.SHIFT, Key.TAB);
  await until(run, `OmbraDocuments.active.name === 'one.pdf'`, 'Ctrl+Shift+Tab');

  const tab = await run.driver.findElement(By.css('#doc-tabs .doc-tab:nth-child(2)'));
  await run.driver.actions().contextClick(tab).perform();
  const menu = await js(`const m = document.querySelector('.tq-menu'); return m && [...m.querySelectorAll('.tq-menu-label')].map((l) => l.textContent);`);
  assert.deepEqual(menu, ['Close two.pdf', 'Open containing folder']);
  await screenshot(run.driver, 'window-tab-menu');
  await keys(Key.ENTER);
  await until(run, `OmbraDocuments.list.length === 1 && !document.querySelector('.tq-menu')`, 'closed from the tab menu');
});

test('the right-click menu in the pages', async () => {
  await js(`getSelection().removeAllRanges(); OmbraDocuments.active.goToPage(1); return true;`);
  // The pages' middle is always in view, so the click scrolls nothing (a scroll closes a menu).
  await until(run, STILL, 'the pages at rest');
  const target = await run.driver.findElement(By.css('.doc-view:not([hidden]) .doc-scroller'));
  await run.driver.actions().contextClick(target).perform();
  await until(run, `document.querySelector('.tq-menu')`, 'the page menu');
  const items = await js(`return [...document.querySelectorAll('.tq-menu .tq-menu-item')].map((b) => [b.querySelector('.tq-menu-label').textContent, b.getAttribute('aria-disabled') === 'true', b.title]);`);
  assert.deepEqual(items, [['Rotate left', false, ''], ['Rotate right', false, ''], ['Go to page…', false, ''], ['Print this page…', false, '']]);
  await screenshot(run.driver, 'window-page-menu');
  await keys(Key.ENTER);
  await until(run, `OmbraDocuments.active.rotation === 270`, 'Rotate left from the menu');
  await js(`OmbraCommands.run('rotate-right'); return true;`);

  // Selected text gives the text menu; its search puts the text in the pane's search.
  await until(run, `OmbraDocuments.active.rotation === 0 && document.querySelector('.doc-view:not([hidden]) .page[data-page-number="1"] .textLayer span')`, 'the page drawn upright');
  await selectLine(`OmbraDocuments.active.selectedText() === 'Page 1 text'`, 'the line selected');
  await until(run, STILL, 'the pages at rest');
  // A right-click on the selected words themselves, as a person does.
  const at = await js(`const r = getSelection().getRangeAt(0).getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
  await run.driver.actions().move({ x: at.x, y: at.y }).contextClick().perform();
  await until(run, `document.querySelector('.tq-menu')`, 'the text menu');
  const labels = await js(`return [...document.querySelectorAll('.tq-menu .tq-menu-label')].map((l) => l.textContent);`);
  assert.equal(labels[0], 'Copy');
  assert.equal(labels.at(-1), '\u201cPage 1 text\u201d'.replace(/^/, 'Search for '));
  await click('.tq-menu .tq-menu-item:last-child');
  await until(run, `OmbraNav.mode === 'search' && document.getElementById('search-query').value === 'Page 1 text'`, 'search from the menu');

  // A link inside the document: it opens from the menu, and has no address to copy.
  await js(`getSelection().removeAllRanges(); OmbraDocuments.active.goToPage(2); return true;`);
  await until(run, `document.querySelector('.doc-view:not([hidden]) .page[data-page-number="2"] .annotationLayer a')`, 'the link drawn');
  await until(run, STILL, 'the pages at rest');
  const link = await js(`const r = document.querySelector('.doc-view:not([hidden]) .page[data-page-number="2"] .annotationLayer a').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
  await run.driver.actions().move({ x: link.x, y: link.y }).contextClick().perform();
  await until(run, `document.querySelector('.tq-menu')`, 'the link menu');
  const linkItems = await js(`return [...document.querySelectorAll('.tq-menu .tq-menu-item')].map((b) => [b.querySelector('.tq-menu-label').textContent, b.title]);`);
  assert.deepEqual(linkItems,
    [['Open link', ''], ['Copy link address', 'This link goes to a place in the document; it has no address to copy.']]);
  await keys(Key.ENTER);
  await until(run, `OmbraDocuments.active.page() === 5`, 'the link followed from the menu');
});

test('the recent list: rows, pins, search, a file that is gone, and opening a row', async () => {
  // gone.pdf is opened and closed, then removed from the disk.
  await js(`TavoBridge.__test.drop(arguments[0]); return true;`, [file('gone.pdf')]);
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'gone.pdf'`, 'gone.pdf opened');
  await keys(Key.CONTROL, 'w');
  await until(run, `OmbraDocuments.list.length === 1`, 'Ctrl+W closed gone.pdf');
  fs.rmSync(file('gone.pdf'));
  await click('.ribbon-tab[data-tab="file"]');
  await click('.backstage-item[data-page="open"]');
  await until(run, `document.querySelectorAll('#recent-rows tr').length === 3`, 'three recent rows');
  const rows = () => js(`return [...document.querySelectorAll('#recent-rows tr')].map((tr) => [tr.querySelector('.recent-open').textContent, tr.classList.contains('missing'), tr.querySelector('.recent-pin').getAttribute('aria-pressed')]);`);
  assert.deepEqual(await rows(), [['gone.pdf', true, 'false'], ['two.pdf', false, 'false'], ['one.pdf', false, 'false']]);

  await click('#recent-rows tr:last-child .recent-pin');
  assert.deepEqual((await rows())[0], ['one.pdf', false, 'true'], 'a pin goes to the top');
  await settingIs('ui.ombra.pins', (v) => Array.isArray(v) && v.length === 1);

  const search = await run.driver.findElement(By.id('recent-search'));
  // A text field's own menu: nothing selected, so Cut and Copy say why.
  await run.driver.actions().contextClick(search).perform();
  await until(run, `document.querySelector('.tq-menu')`, 'the text field menu');
  assert.deepEqual(await js(`return [...document.querySelectorAll('.tq-menu .tq-menu-item')].map((b) => [b.querySelector('.tq-menu-label').textContent, b.title, b.querySelector('.tq-menu-right').textContent]);`), [
    ['Cut', 'Select some text to cut it.', 'Ctrl+X'], ['Copy', 'Select some text to copy it.', 'Ctrl+C'], ['Paste', '', 'Ctrl+V'], ['Select All', '', 'Ctrl+A']]);
  await keys(Key.ESCAPE);
  await until(run, `!document.querySelector('.tq-menu')`, 'Escape closed the menu');
  await search.sendKeys('zzz');
  assert.deepEqual(await js(`return [document.getElementById('recent-empty').textContent, document.getElementById('recent-clear').disabled]`), ['No recent file has that in its name.', false]);
  await search.clear();
  await search.sendKeys('two');
  assert.deepEqual((await rows()).map((r) => r[0]), ['two.pdf']);
  await js(`const s = document.getElementById('recent-search'); s.value = ''; s.dispatchEvent(new Event('input')); return true;`);
  await screenshot(run.driver, 'window-recent');

  // A row whose file is gone says so, and nothing goes without asking.
  await click('#recent-rows tr.missing .recent-open');
  const q = await question(run);
  assert.equal(q.title, 'File not found');
  assert.deepEqual(q.buttons, ['cancel', 'forget', 'locate']);
  await answer(run, 'cancel');
  assert.equal((await rows()).length, 3, 'still listed');
  await click('#recent-rows tr.missing .recent-more');
  assert.deepEqual(await js(`return [...document.querySelectorAll('.tq-menu .tq-menu-label')].map((l) => l.textContent);`), ['Pin', 'Locate file…', 'Remove from recent']);
  await click('.tq-menu .tq-menu-item:last-child');
  await until(run, `document.querySelectorAll('#recent-rows tr').length === 2`, 'forgotten when asked');

  // Opening a row: two.pdf opens again and the File page closes.
  await click('#recent-rows tr:nth-child(2) .recent-open');
  await until(run, `OmbraDocuments.list.length === 2 && OmbraDocuments.active.name === 'two.pdf' && !OmbraWindow.backstageOpen()`, 'two.pdf from the recent list');
});

test('Ctrl+W closes the documents one by one; then the File page comes back on Open', async () => {
  await focusPages();
  await keys(Key.CONTROL, 'w');
  await until(run, `OmbraDocuments.list.length === 1`, 'one closed');
  await focusPages();
  await keys(Key.CONTROL, 'w');
  await until(run, `OmbraDocuments.list.length === 0 && OmbraWindow.backstageOpen()`, 'the lone document closed');
  assert.deepEqual(await js(`return [document.querySelector('.backstage-page.active').dataset.page, document.getElementById('backstage-back').hidden, document.getElementById('sb-page').textContent, document.title]`),
    ['open', true, 'No document open', 'Ombra']);
});

test('a restart keeps the pane width, the collapsed ribbon and the recent list', async () => {
  await keys(Key.CONTROL, Key.F1);
  await until(run, `localStorage.getItem('tavoombra.ribbonCollapsed') === '1'`, 'collapsed for the restart');
  assert.equal(await js(`return localStorage.getItem('tavostudio.pane.ombra.nav')`), '432');
  await run.stop();
  run = await start([file('one.pdf')], home);
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.pdf`, 'one.pdf from the command line');
  assert.equal(await js(`return Math.round(parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--pane-nav')))`), 432);
  assert.equal(await js(`return document.querySelector('.ribbon').classList.contains('is-collapsed')`), true);
  await keys(Key.CONTROL, Key.F1);
  await click('.ribbon-tab[data-tab="file"]');
  await click('.backstage-item[data-page="open"]');
  await until(run, `document.querySelectorAll('#recent-rows tr').length === 2`, 'the recent rows');
  assert.equal(await js(`return document.querySelector('#recent-rows tr .recent-pin').getAttribute('aria-pressed')`), 'true', 'the pin holds');
});

test('Left and Right on the document tabs activate the neighbour and keep the focus on its tab, every time', async () => {
  fs.writeFileSync(file('three.pdf'), makePdf(pages(1)));
  await js(`TavoBridge.__test.drop(arguments[0]); return true;`, [file('two.pdf'), file('three.pdf')]);
  await until(run, `OmbraDocuments.list.length === 3 && OmbraDocuments.active.name === 'three.pdf' && !OmbraWindow.backstageOpen()`, 'three documents');
  await js(`document.querySelector('#doc-tabs .doc-tab.active').focus(); return true;`);
  const focused = () => js(`const a = document.activeElement; return [OmbraDocuments.active.name, a.classList.contains('doc-tab') && a.classList.contains('active') ? a.title : a.className];`);
  const steps = [[Key.ARROW_RIGHT, 'one.pdf'], [Key.ARROW_RIGHT, 'two.pdf'], [Key.ARROW_RIGHT, 'three.pdf'],
    [Key.ARROW_LEFT, 'two.pdf'], [Key.ARROW_LEFT, 'one.pdf'], [Key.ARROW_LEFT, 'three.pdf']];
  for (const [key, name] of steps) {
    await keys(key);
    await until(run, `OmbraDocuments.active.name === ${JSON.stringify(name)}`, name);
    // The page redraws the strip after the switch (its state, the title): the focus stays on the tab.
    await frames();
    await pause(150);
    assert.deepEqual(await focused(), [name, name], `after ${key === Key.ARROW_RIGHT ? 'Right' : 'Left'}`);
  }
  await screenshot(run.driver, 'window-tab-keys');
});
