// The Settings page in the real window: stored values that are not among the choices fall back,
// Apply applies and stores, Cancel and Restore defaults fill the form, the form's theme shows at
// once, and the settings and a document's reading place survive a restart of the program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, screenshot, poll } from './harness.mjs';
import { page, until, openFile } from './saving-steps.mjs';
import { bookPdf, write } from './pdfs.mjs';
import { epub } from './books.mjs';

const home = tempHome();
const configDir = path.join(home.XDG_CONFIG_HOME, 'studio.tavo.ombra');
const settingsFile = path.join(configDir, 'settings.json');
const pdf = write(path.join(home.HOME, 'five.pdf'), bookPdf());
let run;

const stored = () => JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
const pageAsync = (script, ...args) => run.driver.executeAsyncScript(
  `const done = arguments[arguments.length - 1];
   Promise.resolve().then(async () => { ${script} }).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));`, ...args);

/** The form as the page shows it: the controls' values, the buttons' state and the status line. */
const form = () => page(run, `const v = (id) => { const c = document.getElementById(id); return c.type === 'checkbox' ? c.checked : c.value; };
  return { theme: v('set-general-theme'), scale: v('set-general-scale'), author: v('set-annotation-author'), layout: v('set-reading-layout'),
    cover: document.getElementById('set-reading-cover').disabled, apply: document.getElementById('settings-apply').disabled,
    cancel: document.getElementById('settings-cancel').disabled, state: document.getElementById('settings-state').textContent };`);

/** Sets a control as a person would, with the events a person's change sends. */
const setControl = (id, value) => page(run, `const c = document.getElementById(arguments[0]);
  if (c.type === 'checkbox') c.checked = arguments[1]; else c.value = arguments[1];
  c.dispatchEvent(new Event('input', { bubbles: true })); c.dispatchEvent(new Event('change', { bubbles: true }));`, id, value);

const click = (id) => page(run, `document.getElementById(arguments[0]).click();`, id);
const zoom = async () => (await pageAsync('return TavoBridge.webview.zoom();')).ok;

before(async () => {
  fs.mkdirSync(configDir, { recursive: true });
  fs.writeFileSync(settingsFile, JSON.stringify({
    'ui.ombra.settings': { general: { scale: '110', theme: 'purple' }, reading: { layout: 'bogus', scroll: 'paged' }, annotation: { author: 'Kept Name' } },
    keepMe: [1, 2],
  }));
  run = await start([], home);
});
after(async () => { if (run) await run.stop(); });

test('stored values that are not among the choices fall back to the defaults', async () => {
  await until(run, 'OmbraSettings.values.reading.scroll === "paged"', 'the stored settings');
  const values = await page(run, 'return OmbraSettings.values;');
  assert.equal(values.general.scale, 100);
  assert.equal(values.general.theme, 'light');
  assert.equal(values.reading.layout, 'single');
  assert.equal(values.reading.scroll, 'paged');
  assert.equal(values.annotation.author, 'Kept Name');
  assert.equal(await page(run, 'return OmbraAnnotateUI.author;'), 'Kept Name');
});

test('the form: Apply applies and stores, Cancel and Restore defaults fill the form', async () => {
  await page(run, `OmbraWindow.showBackstage(true, 'settings');`);
  await until(run, `document.querySelector('.backstage-page[data-page="settings"].active')`, 'the Settings page');
  let f = await form();
  assert.deepEqual([f.apply, f.cancel, f.state, f.cover], [true, true, '', true]);
  await setControl('set-reading-layout', 'spread');
  f = await form();
  assert.equal(f.cover, false, 'the cover check follows the layout at once');
  assert.equal(f.state, 'Changes not applied yet.');
  assert.deepEqual([f.apply, f.cancel], [false, false]);

  await click('settings-cancel');
  f = await form();
  assert.deepEqual([f.layout, f.cover, f.apply, f.state], ['single', true, true, '']);

  const shownTheme = () => page(run, 'return document.documentElement.dataset.theme || "light";');
  await setControl('set-general-theme', 'dark');
  assert.equal(await shownTheme(), 'dark', 'the chosen theme shows at once, before Apply');
  await setControl('set-general-scale', '125');
  await setControl('set-annotation-author', '  Ada Lovelace  ');
  await setControl('set-recovery-interval', '15');
  await pageAsync('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  await screenshot(run.driver, 'settings-form');
  await click('settings-apply');
  await until(run, `document.getElementById('settings-state').textContent === 'Applied.'`, 'Applied.');
  assert.equal(await page(run, 'return document.documentElement.dataset.theme;'), 'dark');
  assert.ok(Math.abs((await zoom()) - 1.25) < 1e-6, 'the interface size is the web view\'s zoom');
  assert.equal(await page(run, 'return OmbraSaving.draftDelay;'), 15000);
  assert.equal(await page(run, 'return OmbraAnnotateUI.author;'), 'Ada Lovelace');
  const file = stored();
  assert.equal(file.uiTheme, 'dark');
  assert.equal(file['ui.ombra.settings'].general.scale, 125);
  assert.equal(file['ui.ombra.settings'].annotation.author, 'Ada Lovelace');
  assert.deepEqual(file.keepMe, [1, 2], 'other keys are kept');
  f = await form();
  assert.deepEqual([f.apply, f.cancel], [true, true]);

  await click('settings-defaults');
  f = await form();
  assert.deepEqual([f.theme, f.scale, f.author, f.apply], ['light', '100', 'Ada Lovelace', false]);
  assert.equal(f.state, 'Defaults filled in. Apply to use them. Your author name is kept.');
  assert.equal(await shownTheme(), 'light', 'the filled-in theme shows');
  await click('settings-cancel');
  f = await form();
  assert.deepEqual([f.theme, f.scale, f.author, f.state], ['dark', '125', 'Ada Lovelace', '']);
  assert.equal(await shownTheme(), 'dark', 'Cancel shows the applied theme again');

  // The View tab's theme follows into the form.
  await page(run, `const s = document.getElementById('theme-select'); s.value = 'system'; s.dispatchEvent(new Event('change', { bubbles: true }));`);
  assert.equal((await form()).theme, 'system');
  await page(run, `const s = document.getElementById('theme-select'); s.value = 'dark'; s.dispatchEvent(new Event('change', { bubbles: true }));`);
});

test('the recovery and default-application blocks draw', async () => {
  await page(run, `document.querySelector('.settings-tab[data-section="recovery"]').click();`);
  await until(run, `document.querySelector('#set-recovery-drafts .settings-action-body').textContent === 'There are no recovery drafts.'`, 'the drafts block');
  assert.equal(await page(run, `return document.querySelector('#set-recovery-source .settings-action-body').textContent;`), 'No document is open.');
  await page(run, `document.querySelector('.settings-tab[data-section="default-app"]').click();`);
  const text = await until(run, `document.querySelector('#set-default-app-default-app .settings-action-body').textContent`, 'the default-app block');
  assert.match(text, /PDF|app/);
  await page(run, `document.querySelector('.settings-tab[data-section="general"]').click();`);
});

test('Clear recent history asks first and then empties the list', async () => {
  await page(run, `OmbraWindow.showBackstage(true, 'settings');`);
  await page(run, `document.getElementById('set-clear-recent').click();`);
  await until(run, `document.querySelector('dialog.ombra-dialog[open]')`, 'the question');
  const asked = await page(run, `const d = document.querySelector('dialog.ombra-dialog[open]');
    return [d.querySelector('h2').textContent, [...d.querySelectorAll('.dialog-actions button')].map((b) => b.textContent)];`);
  assert.deepEqual(asked, ['Clear recent history', ['Clear', 'Cancel']]);
  await page(run, `document.querySelector('dialog.ombra-dialog[open] button[data-value="clear"]').click();`);
  await until(run, `document.getElementById('settings-state').textContent === 'The recent list is empty.'`, 'the list cleared');
});

/**
 * Every section of the Settings page as it is drawn: selects narrower than their longest choice
 * (measured in the select's own font), labels beside their control, and whether the File page
 * scrolls sideways.
 */
const READABLE = `const out = { cut: [], sideways: [], beside: [] };
  const main = document.querySelector('.backstage-main');
  const probe = document.createElement('span');
  probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre';
  document.body.append(probe);
  for (const tab of document.querySelectorAll('.settings-tab')) {
    tab.click();
    main.scrollLeft = 1000;
    if (main.scrollLeft > 0) out.sideways.push(tab.dataset.section + ': scrolls by ' + main.scrollLeft);
    main.scrollLeft = 0;
    for (const select of document.querySelectorAll('.settings-section:not([hidden]) select')) {
      const s = getComputedStyle(select);
      probe.style.font = s.font;
      const longest = Math.max(...[...select.options].filter((o) => !o.hidden).map((o) => { probe.textContent = o.text; return probe.getBoundingClientRect().width; }));
      const room = select.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
      if (longest > room + 0.5) out.cut.push(select.id + ': ' + Math.round(longest) + ' in ' + room);
      const label = select.closest('.settings-row').querySelector('.settings-label');
      const r = select.getBoundingClientRect();
      if (r.right > main.getBoundingClientRect().right) out.sideways.push(select.id + ' ends past the page');
      if (label && label.getBoundingClientRect().bottom > r.top + 1) out.beside.push(select.id);
    }
  }
  probe.remove();
  document.querySelector('.settings-tab').click();
  return out;`;

test('at narrow widths, also at 125 %, every select shows its longest choice and nothing scrolls sideways', async () => {
  await page(run, `OmbraWindow.showBackstage(true, 'settings');`);
  await until(run, `document.querySelector('.backstage-page.active').dataset.page === 'settings'`, 'the Settings page');
  const sizes = [[720, 1, true], [900, 1, true], [1024, 1.25, false], [1280, 1, false]];
  for (const [width, factor, stacked] of sizes) {
    await pageAsync('await TavoBridge.webview.setZoom(arguments[0]);', factor);
    await run.driver.manage().window().setRect({ width, height: 900 });
    await until(run, `Math.abs(innerWidth - ${width / factor}) <= 2`, `a window ${width} px wide at ${factor * 100} %`);
    const seen = await page(run, READABLE);
    assert.deepEqual(seen.cut, [], `${width} px at ${factor * 100} %: cut selects`);
    assert.deepEqual(seen.sideways, [], `${width} px at ${factor * 100} %: sideways`);
    if (stacked) assert.deepEqual(seen.beside, [], `${width} px at ${factor * 100} %: labels above their controls`);
    else assert.ok(seen.beside.length > 0, `${width} px: labels beside their controls`);
    await screenshot(run.driver, `settings-${width}-${Math.round(factor * 100)}`);
  }
  await pageAsync('await TavoBridge.webview.setZoom(1);');
  await run.driver.manage().window().setRect({ width: 1600, height: 1000 });
});

test('a document\'s page is kept and stored', async () => {
  await openFile(run, pdf);
  await until(run, 'OmbraDocuments.active && OmbraDocuments.active.pageCount() === 5', 'the PDF');
  await page(run, 'OmbraDocuments.active.goToPage(3);');
  await until(run, 'OmbraDocuments.active.page() === 3', 'page 3');
  const key = await page(run, 'return OmbraDocuments.active.opened.key;');
  const kept = () => ((stored()['ui.ombra.positions'] || {})[key] || {}).page;
  await poll(() => kept() === 3, 'page 3 stored in settings.json');
});

test('the settings and the reading place survive a restart', async () => {
  await run.stop();
  run = await start([], home);
  await until(run, 'OmbraSettings.values.general.scale === 125', 'the stored settings');
  assert.equal(await page(run, 'return document.documentElement.dataset.theme;'), 'dark');
  assert.ok(Math.abs((await zoom()) - 1.25) < 1e-6);
  await page(run, `OmbraWindow.showBackstage(true, 'settings');`);
  const f = await form();
  assert.deepEqual([f.theme, f.scale, f.author, f.apply], ['dark', '125', 'Ada Lovelace', true]);
  await openFile(run, pdf);
  await until(run, 'OmbraDocuments.active && OmbraDocuments.active.page() === 3', 'the PDF at its kept page');
  assert.equal(await page(run, 'return OmbraSettings.position(OmbraDocuments.active);'), 3);
});

test('a book whose kept place it no longer has opens at its start', async () => {
  const book = path.join(home.HOME, 'tiny.epub');
  fs.writeFileSync(book, await epub([{ title: 'One', body: '<h1>One</h1><p>First words.</p>' }, { title: 'Two', body: '<h1>Two</h1><p>More.</p>' }]));
  await openFile(run, book);
  await until(run, 'OmbraDocuments.active && OmbraDocuments.active.name === "tiny.epub" && OmbraDocuments.active.loc', 'the book');
  const key = await page(run, 'const d = OmbraDocuments.active; OmbraDocuments.close(d); return d.opened.key;');
  await until(run, '!OmbraDocuments.list.some((d) => d.name === "tiny.epub")', 'the book to close');
  await page(run, 'OmbraSettings.positions[arguments[0]] = { page: 2, at: Date.now(), cfi: "epubcfi(/6/4!/4,/2,/4/1:999)" };', key);
  await openFile(run, book);
  await until(run, 'OmbraDocuments.active && OmbraDocuments.active.name === "tiny.epub" && OmbraDocuments.active.loc', 'the book opened again');
  assert.equal(await page(run, 'return OmbraDocuments.active.page();'), 1);
});

test('About\'s Check for updates on a build without an update feed says it cannot update itself', async () => {
  await page(run, `OmbraWindow.showBackstage(true, 'about');`);
  await until(run, `document.querySelector('#about-body .about-update')`, 'the About page');
  await page(run, `document.querySelector('#about-body .about-update').click();`);
  const status = await until(run, `(() => { const t = document.querySelector('#about-body .about-update-status').textContent; return t && t !== 'Checking for updates...' ? t : ''; })()`, 'the check');
  assert.equal(status, 'This build cannot update itself');
  const answer = await pageAsync('return await TavoBridge.updater.check();');
  assert.deepEqual(answer, { err: 'unsupported: Updates are not offered by this build.' });
});
