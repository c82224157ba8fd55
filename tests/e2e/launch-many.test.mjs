// Many files on the command line, in one window: the first is shown and in use at once, the
// others wait in background tabs while "Opening n of m…" goes on, and Stop stops it; past what
// one window holds, the rest are not opened, said in one sentence.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { start, tempHome, poll, screenshot } from './harness.mjs';
import { makePdf, write } from './pdfs.mjs';
import { page, until, question, answer } from './saving-steps.mjs';

const HOLD = { OMBRA_TEST_HOLD_LAUNCH: '1' };
const WINDOW_HOLDS = 100;
const home = tempHome();
const names = Array.from({ length: WINDOW_HOLDS + 5 }, (_, i) => `m${String(i).padStart(3, '0')}.pdf`);
const files = names.map((n, i) => write(path.join(home.HOME, n), makePdf([{ lines: [`Document ${i}`] }])));
// Stop is pressed as soon as the progress says this number.
const STOP_AT = 30;

let run;
let seen;
before(async () => {
  run = await start(files, home, { ready: false, env: HOLD });
  // Held before its scripts: what the status bar says, and the state when the page is ready.
  await poll(() => run.driver.executeScript(`return Boolean(document.getElementById('sb-background'))`), 'the status bar');
  await run.driver.executeScript(`const place = document.getElementById('sb-background');
    const seen = window.__seen = { said: [], atReady: null };
    new MutationObserver(() => {
      const words = place.firstChild ? place.firstChild.textContent : '';
      if (words && seen.said[seen.said.length - 1] !== words) seen.said.push(words);
      if (words === 'Opening ${STOP_AT} of ${WINDOW_HOLDS}\\u2026') place.querySelector('button').click();
    }).observe(place, { childList: true, subtree: true, characterData: true });
    new MutationObserver(() => {
      if (document.documentElement.dataset.ready !== 'true' || seen.atReady) return;
      const d = OmbraDocuments.active;
      seen.atReady = { active: d && d.name, shown: Boolean(d && d.pdf), progress: place.textContent };
    }).observe(document.documentElement, { attributes: true, attributeFilter: ['data-ready'] });
    OmbraLaunch.release();`);
  await until(run, `document.documentElement.dataset.ready === 'true'`, 'the page ready');
  await run.driver.executeAsyncScript('const done = arguments[arguments.length - 1]; OmbraDocuments.behind.then(() => done(true));');
  seen = await page(run, 'return window.__seen');
});
after(async () => { if (run) await run.stop(); });

test('the first file is shown and in use while the others open behind it, with their progress', async () => {
  assert.equal(seen.atReady.active, 'm000.pdf');
  assert.equal(seen.atReady.shown, true);
  assert.match(seen.atReady.progress, new RegExp(`^Opening \\d+ of ${WINDOW_HOLDS}\u2026Stop$`), 'the others still opening once the page is ready');
  assert.equal(seen.said[0], `Opening 2 of ${WINDOW_HOLDS}\u2026`);
  const counts = seen.said.map((s) => Number(/^Opening (\d+) of/.exec(s)[1]));
  assert.deepEqual(counts, [...counts].sort((a, b) => a - b), 'the count only goes up');
  assert.equal(counts[counts.length - 1], STOP_AT);
});

test('past what one window holds the rest are refused in one sentence', async () => {
  const asked = await question(run);
  assert.equal(asked.title, 'Could not open');
  assert.deepEqual(asked.text, [`5 more files were not opened: a window holds at most ${WINDOW_HOLDS} documents.`]);
  await screenshot(run.driver, 'launch-many');
  await answer(run, 'ok');
});

test('Stop leaves the documents in their tabs as they are and opens no more', async () => {
  const tabs = await page(run, `return { list: OmbraDocuments.list.map((d) => d.name), strip: document.querySelectorAll('#doc-tabs .doc-tab').length,
    progress: document.getElementById('sb-background').textContent }`);
  assert.deepEqual(tabs.list, names.slice(0, tabs.list.length), 'in the order named');
  assert.ok(tabs.list.length >= STOP_AT - 1 && tabs.list.length <= STOP_AT, `stopped at ${tabs.list.length}`);
  assert.equal(tabs.strip, tabs.list.length);
  assert.equal(tabs.progress, '', 'the progress goes once it ended');
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await page(run, 'return OmbraDocuments.list.length'), tabs.list.length, 'nothing more opens');
});

test('a background tab holds only its description until it is shown, then opens in its place', async () => {
  const waiting = await page(run, `return OmbraDocuments.list.slice(1).every((d) => d.waiting && !d.pdf && !d.view && !d.annotations)
    && document.querySelectorAll('#viewer-host .doc-view').length`);
  assert.equal(waiting, 1, 'one view: the shown document');
  const tab = await run.driver.findElement({ css: '#doc-tabs .doc-tab:nth-child(3)' });
  await tab.click();
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'm002.pdf' && OmbraDocuments.active.pdf
    && OmbraDocuments.active.scroller.querySelector('.page[data-page-number="1"] canvas')`, 'the third document shown');
  const after = await page(run, `return { at: OmbraDocuments.list.indexOf(OmbraDocuments.active), waiting: OmbraDocuments.list.filter((d) => d.waiting).length,
    first: !OmbraDocuments.list[0].waiting, text: OmbraDocuments.active.pdf ? true : false }`);
  const count = await page(run, 'return OmbraDocuments.list.length');
  assert.deepEqual(after, { at: 2, waiting: count - 2, first: true, text: true });
  await screenshot(run.driver, 'launch-many-third');
});
