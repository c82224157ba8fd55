// The page shell in the real window: it loads under the content policy, starts on the File page,
// loads the PDF engine, asks through the dialog helper and wears both themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { start, tempHome, screenshot, inPage, poll, settle as settleIn } from './harness.mjs';
import { until as waitFor, openFile } from './saving-steps.mjs';
import { epub } from './books.mjs';

let run;
let opened; // the file the stand-in xdg-open writes its arguments to

before(async () => {
  const home = tempHome();
  const bin = path.join(home.HOME, 'bin');
  opened = path.join(home.HOME, 'xdg-open.txt');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`, { mode: 0o755 });
  run = await start([], Object.assign(home, { PATH: `${bin}:${process.env.PATH}` }));
});
after(async () => { if (run) await run.stop(); });

const page = (script, ...args) => run.driver.executeScript(script, ...args);
const pageAsync = (script, ...args) => inPage(run, script, ...args);
const settle = () => settleIn(run);
const until = (what, probe) => poll(probe, what);

test('the shell loads under the policy with nothing refused', async () => {
  const state = await page(`return {
    sheets: Array.from(document.querySelectorAll('link[rel=stylesheet]')).map((l) => [l.getAttribute('href'), l.sheet ? l.sheet.cssRules.length : -1]),
    globals: ['ShellIcons', 'Icons', 'TavoWheelZoom', 'OmbraWheelZoom', 'Ombra', 'OmbraDialog', 'OmbraWindow'].filter((n) => !window[n]),
    images: Array.from(document.images).map((i) => [i.getAttribute('src'), i.complete && i.naturalWidth]),
    input: document.documentElement.dataset.input,
  };`);
  assert.deepEqual(state.sheets.map((s) => s[0]), ['shell/theme.css', 'shell/ribbon.css', 'shell/ribbon-collapse.css', 'shell/chrome.css',
    'shell/titlebar.css', 'vendor/pdfjs/pdf_viewer.css', 'shell/context-menu.css', 'shell/reveal.css', 'ombra.css']);
  for (const [href, rules] of state.sheets) assert.ok(rules > 0, `${href} loaded`);
  assert.deepEqual(state.globals, []);
  // The start page's mark and the phone layout's top bar.
  assert.deepEqual(state.images, [['ombra-mark.png', 136], ['ombra-mark.png', 136]]);
  assert.equal(state.input, 'none');

  // Every file the page names is in the asset map.
  const missing = await pageAsync(`
    const urls = [...document.querySelectorAll('link[href], script[src], img[src]')].map((e) => e.getAttribute('href') || e.getAttribute('src'));
    const bad = [];
    for (const u of urls) { const r = await fetch(u); if (!r.ok) bad.push(u + ' ' + r.status); }
    return bad;`);
  assert.deepEqual(missing, []);
});

test('the window starts on the File page at Open with the other tabs dimmed', async () => {
  const s = await page(`const tabs = [...document.querySelectorAll('.ribbon-tab')];
    const bs = document.getElementById('backstage');
    return {
      open: !bs.classList.contains('hidden'), backstageOpen: OmbraWindow.backstageOpen(),
      item: document.querySelector('.backstage-item.active').dataset.page,
      section: document.querySelector('.backstage-page.active').dataset.page,
      back: document.getElementById('backstage-back').hidden,
      file: tabs[0].getAttribute('aria-current'),
      active: tabs.filter((t) => t.classList.contains('active')).map((t) => t.dataset.tab),
      dimmed: tabs.slice(1).map((t) => [t.dataset.tab, t.getAttribute('aria-disabled'), t.title]),
      top: bs.getBoundingClientRect().top,
      strip: document.getElementById('ribbon-tabs').getBoundingClientRect().height,
      tabsHeight: getComputedStyle(document.documentElement).getPropertyValue('--qm-tabs-height').trim(),
      dimInk: getComputedStyle(tabs[1]).color, mutedInk: getComputedStyle(document.documentElement).getPropertyValue('--tq-ui-text-muted').trim(),
    };`);
  assert.equal(s.open, true);
  assert.equal(s.backstageOpen, true);
  assert.equal(s.item, 'open');
  assert.equal(s.section, 'open');
  assert.equal(s.back, true, 'no back button without a document');
  assert.equal(s.file, 'page');
  assert.deepEqual(s.active, []);
  for (const name of ['home', 'annotate', 'forms', 'view']) {
    assert.deepEqual(s.dimmed.find((d) => d[0] === name), [name, 'true', 'Open a document first']);
  }
  assert.equal(s.top, s.strip, 'the File page sits right under the tab strip');
  assert.equal(s.tabsHeight, `${Math.round(s.strip)}px`);
  assert.equal(s.mutedInk, '#5d667a');
  assert.equal(s.dimInk, 'rgb(93, 102, 122)', 'dimmed tabs are drawn in the muted ink');
  await settle();
  await screenshot(run.driver, 'shell-start');

  // Nothing to go back to: Home, Escape and a request to hide leave the File page up.
  await run.driver.findElement(By.css('.ribbon-tab[data-tab="home"]')).click();
  await run.driver.findElement(By.css('.backstage-item[data-page="help"]')).sendKeys(Key.ESCAPE);
  await page('OmbraWindow.showBackstage(false)');
  assert.deepEqual(await page(`return [OmbraWindow.backstageOpen(),
    document.querySelector('.ribbon-tab[data-tab="home"]').classList.contains('active')]`), [true, false]);
});

test('File page buttons show their pages, and a disabled one shows Open', async () => {
  await page(`window.__pages = []; document.addEventListener('backstage-page', (e) => __pages.push(e.detail));`);
  await page(`OmbraWindow.showBackstagePage('share'); OmbraWindow.showBackstagePage('nowhere');`);
  assert.equal(await page(`return document.querySelector('.backstage-page.active').dataset.page`), 'open');

  await run.driver.findElement(By.css('.backstage-item[data-page="account"]')).click();
  await until('the account summary', () => page(`return document.getElementById('account-summary').textContent !== 'Checking…'`));
  assert.deepEqual(await page(`return [document.querySelector('.backstage-page.active').dataset.page,
    document.getElementById('account-summary').textContent,
    document.getElementById('btn-sign-in').hidden, document.getElementById('btn-sign-out').hidden]`),
  ['account', 'Not signed in. Everything in Ombra works without an account.', false, true]);

  await run.driver.findElement(By.css('.backstage-item[data-page="help"]')).click();
  await run.driver.findElement(By.css('.help-topics a[href="#help-keys"]')).click();
  const focus = await page(`const h = document.activeElement;
    return [h.tagName, h.textContent, h.tabIndex, location.hash, document.querySelectorAll('.help-keys tbody tr').length]`);
  assert.deepEqual(focus, ['H3', 'Keyboard shortcuts', -1, '', 19], 'the link focuses its heading instead of navigating');
  await settle();
  await screenshot(run.driver, 'shell-help');
  assert.deepEqual(await page('return __pages'), ['open', 'open', 'account', 'help']);
});

test('Help online goes to the browser through the native side', async () => {
  await run.driver.findElement(By.css('.backstage-item[data-page="help"]')).click();
  await run.driver.findElement(By.id('help-online')).click();
  const line = await until('xdg-open', () => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8'));
  assert.equal(line, 'https://tavostudio.com/help/ombra/\n');
  assert.equal(await run.driver.getCurrentUrl(), 'ombra://localhost/index.html');
});

test('icons replace the contents of their controls', async () => {
  const icons = await page(`const look = (id) => { const e = document.getElementById(id);
      return { svg: e.querySelectorAll(':scope > svg').length, span: e.querySelector('span') ? e.querySelector('span').textContent : null,
        title: e.title, label: e.getAttribute('aria-label') }; };
    return { save: look('cmd-save'), prev: look('nav-prev'), find: look('sb-find'), open: look('start-open'),
      drawn: [...document.querySelectorAll('[data-icon]')].filter((e) => !e.querySelector('svg')).map((e) => e.id) };`);
  assert.deepEqual(icons.save, { svg: 1, span: 'Save', title: 'Save (Ctrl+S)', label: 'Save' });
  assert.deepEqual(icons.prev, { svg: 1, span: null, title: 'Previous page', label: 'Previous page' });
  assert.deepEqual(icons.find, { svg: 1, span: null, title: 'Find (Ctrl+F)', label: 'Find (Ctrl+F)' });
  assert.deepEqual(icons.open, { svg: 1, span: 'Open file', title: 'Open file', label: 'Open file' });
  assert.deepEqual(icons.drawn, [], 'every icon name is in the set');
});

/** A one-page PDF with a line of Helvetica, its cross-reference offsets counted. */
function smallPdf() {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    null,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  const content = 'BT /F1 18 Tf 20 40 Td (Hello Ombra) Tj ET';
  objects[3] = `<< /Length ${content.length} >>\nstream\n${content}\nendstream`;
  let pdf = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = pdf.length;
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) pdf += `${String(o).padStart(10, '0')} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return pdf;
}

test('the engine promise resolves, and pdf.js reads and draws a page under the policy', async () => {
  const r = await pageAsync(`
    const refused = [];
    document.addEventListener('securitypolicyviolation', (e) => refused.push(e.violatedDirective + ' ' + e.blockedURI));
    const engine = await Ombra.engine();
    const bytes = new TextEncoder().encode(arguments[0]);
    const task = engine.pdfjsLib.getDocument(Object.assign({ data: bytes }, engine.documentOptions));
    const pdf = await task.promise;
    const p = await pdf.getPage(1);
    const text = (await p.getTextContent()).items.map((i) => i.str).join('');
    const canvas = document.createElement('canvas');
    const viewport = p.getViewport({ scale: 1 });
    canvas.width = viewport.width; canvas.height = viewport.height;
    await p.render({ canvas, canvasContext: canvas.getContext('2d'), viewport }).promise;
    const ink = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data.some((v, i) => i % 4 === 3 && v > 0);
    const out = { version: engine.pdfjsLib.version, viewer: typeof engine.viewer.PDFViewer, pages: pdf.numPages, text, ink,
      options: engine.documentOptions, frozen: Object.isFrozen(engine.documentOptions), same: engine === await Ombra.engine(),
      worker: engine.pdfjsLib.GlobalWorkerOptions.workerSrc, global: window.pdfjsLib === engine.pdfjsLib, refused };
    await task.destroy();
    return out;`, smallPdf());
  assert.deepEqual(r, {
    version: '6.4.299', viewer: 'function', pages: 1, text: 'Hello Ombra', ink: true, frozen: true, same: true,
    worker: 'vendor/pdfjs/pdf.worker.mjs', global: true, refused: [],
    // Whole addresses: the engine's worker fetches its data files itself.
    options: { cMapUrl: 'ombra://localhost/vendor/pdfjs/cmaps/', cMapPacked: true,
      standardFontDataUrl: 'ombra://localhost/vendor/pdfjs/standard_fonts/', wasmUrl: 'ombra://localhost/vendor/pdfjs/wasm/',
      iccUrl: 'ombra://localhost/vendor/pdfjs/iccs/', useWorkerFetch: true, isEvalSupported: false, enableXfa: false },
  });
});

test('a dialog from OmbraDialog.ask answers and gives the focus back', async () => {
  const ask = (options) => page(`const o = arguments[0];
    if (o.actAnswers) { window.__acts = 0; o.buttons[0].act = () => (++window.__acts < 2 ? undefined : 'done after ' + window.__acts); }
    window.__answer = 'pending';
    document.querySelector('.backstage-item[data-page="help"]').focus();
    OmbraDialog.ask(o).then((v) => { window.__answer = v === undefined ? 'undefined' : v; });`, options);
  const answer = () => until('the answer', async () => {
    const v = await page('return window.__answer');
    return v !== 'pending' && v;
  });
  const after = () => page(`return [document.querySelectorAll('dialog').length - document.querySelectorAll('#password-dialog').length,
    document.activeElement.dataset.page]`);

  await ask({ title: 'Replace it?', text: ['One <b>line</b>', 'Two'], cancel: 'kept',
    buttons: [{ label: 'Cancel', value: 'kept' }, { label: 'Replace', value: 'replaced', primary: true, danger: true }] });
  const shown = await page(`const d = document.querySelector('dialog.ombra-dialog:not(#password-dialog)');
    return { open: d.open, label: d.getAttribute('aria-labelledby'), title: document.getElementById(d.getAttribute('aria-labelledby')).textContent,
      lines: [...d.querySelectorAll('p')].map((p) => p.innerHTML), focus: document.activeElement.textContent,
      classes: [...d.querySelectorAll('.dialog-actions button')].map((b) => b.className + ' ' + b.dataset.value) };`);
  assert.deepEqual(shown, { open: true, label: 'ombra-ask-title', title: 'Replace it?',
    lines: ['One &lt;b&gt;line&lt;/b&gt;', 'Two'], focus: 'Replace',
    classes: ['ribbon-btn kept', 'ribbon-btn brand-action danger-action replaced'] });
  await settle();
  await screenshot(run.driver, 'shell-dialog');
  await run.driver.findElement(By.css('dialog [data-value="replaced"]')).click();
  assert.equal(await answer(), 'replaced');
  assert.deepEqual(await after(), [0, 'help'], 'the dialog is gone and the opener has the focus');

  await ask({ title: 'Escape', cancel: 'escaped', buttons: [{ label: 'OK', value: 'ok' }] });
  await run.driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
  assert.equal(await answer(), 'escaped');
  assert.deepEqual(await after(), [0, 'help']);

  await ask({ title: 'No cancel value', buttons: [{ label: 'OK', value: 'ok' }] });
  await run.driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
  assert.equal(await answer(), 'undefined');

  await ask({ title: 'Acting', actAnswers: true, buttons: [{ label: 'Save signature', value: 'save' }] });
  await run.driver.findElement(By.css('dialog [data-value="save"]')).click();
  await until('the act of the first press', () => page('return window.__acts === 1'));
  assert.equal(await page('return window.__answer'), 'pending', 'an act that answers undefined leaves the dialog open');
  await run.driver.findElement(By.css('dialog [data-value="save"]')).click();
  assert.equal(await answer(), 'done after 2');
  assert.deepEqual(await after(), [0, 'help']);
});

test('the input marker follows the last kind of input', async () => {
  await run.driver.findElement(By.css('.backstage-item[data-page="help"]')).click();
  assert.equal(await page('return document.documentElement.dataset.input'), 'pointer');
  await run.driver.switchTo().activeElement().sendKeys(Key.SHIFT);
  assert.equal(await page('return document.documentElement.dataset.input'), 'pointer', 'a modifier alone is no key press');
  await run.driver.switchTo().activeElement().sendKeys(Key.TAB);
  assert.equal(await page('return document.documentElement.dataset.input'), 'keys');
});

test('the dark theme and more contrast change the tokens and the native widgets together', async () => {
  const look = () => page(`const root = getComputedStyle(document.documentElement);
    const token = (n) => root.getPropertyValue(n).trim();
    return { bg: getComputedStyle(document.body).backgroundColor, scheme: root.colorScheme, accent: token('--tq-ui-accent'),
      brand: token('--tq-ui-brand'), onAccent: token('--tq-ui-on-accent'), accentText: token('--tq-ui-accent-text'),
      border: token('--tq-ui-border'), side: getComputedStyle(document.querySelector('.backstage-side')).backgroundColor };`);
  const light = await look();
  assert.deepEqual(light, { bg: 'rgb(244, 246, 250)', scheme: 'light', accent: '#8c6e00', brand: '#e1c63a', onAccent: '#ffffff',
    accentText: '#7a5f00', border: '#d8dee9', side: 'rgb(255, 255, 255)' });
  await page(`document.documentElement.dataset.theme = 'dark';`);
  const dark = await look();
  assert.deepEqual(dark, { bg: 'rgb(15, 12, 41)', scheme: 'dark', accent: '#e1c63a', brand: '#e1c63a', onAccent: '#30280a',
    accentText: '#e1c63a', border: '#0f3460', side: 'rgb(22, 33, 62)' });
  await page(`OmbraWindow.showBackstagePage('open');`);
  await settle();
  await screenshot(run.driver, 'shell-dark');
  await page(`document.documentElement.classList.add('more-contrast');`);
  assert.equal((await look()).border, '#5d6f99');
  await page(`delete document.documentElement.dataset.theme;`);
  assert.equal((await look()).border, '#8a93a6');
  await page(`document.documentElement.classList.remove('more-contrast');`);
  assert.deepEqual(await look(), light);
});

test('Ctrl+wheel never zooms the page itself, even with nothing to zoom', async () => {
  const r = await page(`const fire = (ctrlKey) => { const e = new WheelEvent('wheel', { deltaY: -100, ctrlKey, bubbles: true, cancelable: true });
      document.getElementById('start').dispatchEvent(e); return e.defaultPrevented; };
    return [typeof OmbraWheelZoom.handle, fire(true), fire(false)];`);
  assert.deepEqual(r, ['function', true, false]);
});

test('the hidden attribute wins over any display', async () => {
  const shown = await page(`const b = document.createElement('button'); b.className = 'bs-btn'; b.hidden = true;
    b.style.display = 'flex'; document.body.append(b); const d = getComputedStyle(b).display; b.remove(); return d;`);
  assert.equal(shown, 'none');
});

test('the window\'s keys work inside a book: Ctrl+F after a click into its text opens the search', async () => {
  const book = path.join(run.home.HOME, 'words.epub');
  fs.writeFileSync(book, await epub([{ title: 'One', body: `<p id="words">${'Words to read here. '.repeat(40)}</p>` }]));
  await openFile(run, book);
  const section = '(OmbraDocuments.active.renderer.getContents()[0] || {}).doc';
  await waitFor(run, `OmbraDocuments.active && OmbraDocuments.active.kind === 'epub' && OmbraDocuments.active.renderer && ${section} && ${section}.getElementById('words')`, 'the book');
  await page(`OmbraWindow.showBackstage(false); OmbraNav.show('bookmarks', false); return true;`);
  await settle();
  const at = await page(`const doc = ${section}; const frame = doc.defaultView.frameElement.getBoundingClientRect();
    const r = doc.getElementById('words').getClientRects()[0];
    return { x: Math.round(frame.left + r.left + 20), y: Math.round(frame.top + r.top + r.height / 2) };`);
  await run.driver.actions().move({ origin: 'viewport', x: at.x, y: at.y }).click().perform();
  await waitFor(run, `${section}.hasFocus()`, 'the focus in the book\'s text');
  await run.driver.actions().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform();
  await waitFor(run, `OmbraNav.mode === 'search' && !document.getElementById('nav-pane').hidden`, 'the search from inside the book');
});
