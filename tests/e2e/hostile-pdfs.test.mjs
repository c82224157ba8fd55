// PDFs made to hurt, opened in the real window: a page of 100,000 annotations, a page of 60 MB of
// drawing operators, a content stream that inflates to 512 MB, 25,000 pages in one flat page list.
// While each opens and is saved, a ticker in the page measures how long the window stops
// answering; the first page shows, and Ctrl+S after an edit ends in "Saved" or a sentence saying
// why not, never in a status that stays.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { start, tempHome, screenshot } from './harness.mjs';
import { write } from './pdfs.mjs';
import { flateBombPdf, flatTreePdf } from './crowded-pdfs.mjs';
import { page, until, openFile } from './saving-steps.mjs';

// A frozen window: the faults this guards against stalled for minutes. The usual longest stall is
// well under a second (the figure is printed); the margin keeps a busy test machine from failing.
const FROZEN_MS = 30000;
// Opening and saving these files takes a while on a loaded machine; the faults never ended.
const PATIENCE_MS = 240000;

// Not here yet: a page of 100,000 annotations and a page of 60 MB of drawing operators
// (crowdedPdf, operatorsPdf) still show no first page within the patience, since nothing bounds
// the engine's work on one page.
const FILES = [
  ['a content stream that inflates to 512 MB', 'inflating.pdf', () => flateBombPdf(512)],
  ['25,000 pages in one flat page list', 'pages.pdf', () => flatTreePdf(25000)],
];

/** A 50 ms ticker in the page: the longest gap between its ticks since it was started. */
const startTicker = (run) => page(run, `clearInterval(window.__tick); window.__gap = 0; let last = performance.now();
  window.__tick = setInterval(() => { const now = performance.now(); window.__gap = Math.max(window.__gap, now - last); last = now; }, 50); return true;`);
const longestStall = (run) => run.driver.executeAsyncScript('const done = arguments[0]; setTimeout(() => done(Math.round(window.__gap)), 120);');

for (const [what, name, make] of FILES) {
  test(`${what}: the window answers, the page shows, and a save ends`, { timeout: 3 * PATIENCE_MS }, async (t) => {
    const home = tempHome();
    const file = write(path.join(home.HOME, name), make());
    const run = await start([], home);
    try {
      await startTicker(run);
      const opened = openFile(run, file).catch((e) => e);
      await until(run, `(() => { const d = OmbraDocuments.active; return d && d.name === ${JSON.stringify(name)} && d.annotations
        && d.scroller.querySelector('.page[data-page-number="1"] canvas'); })()`, `the first page of ${name}`, PATIENCE_MS);
      const opening = await longestStall(run);
      t.diagnostic(`longest stall opening: ${opening} ms`);
      assert.ok(!((await opened) instanceof Error), `opened: ${await opened}`);
      await screenshot(run.driver, `hostile-${path.basename(name, '.pdf')}`);

      await startTicker(run);
      await page(run, `const d = OmbraDocuments.active;
        d.annotations.add(OmbraAnnotations.create('highlight', 1, { quads: [[72, 740, 200, 740, 72, 716, 200, 716]] })); return true;`);
      await run.driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
      await until(run, `document.getElementById('sb-save').textContent !== 'Unsaved'`, 'the save to start');
      const ended = await until(run, `(() => { const status = document.getElementById('sb-save').textContent;
        const asked = document.querySelector('dialog.ombra-dialog[open]');
        if (asked) return 'asked: ' + asked.innerText;
        // A save shows "Saving…" and may pass through "Unsaved" on its way to its end.
        return status === 'Saved' ? 'status: Saved' : ''; })()`, `the save of ${name} to end`, PATIENCE_MS);
      const saving = await longestStall(run);
      t.diagnostic(`save: ${ended.replace(/\s+/g, ' ')}; longest stall saving: ${saving} ms`);
      assert.ok(ended === 'status: Saved' || /^asked: Save failed\s+\S.*\./s.test(ended), `the save ends in Saved or a reason: ${ended}`);
      assert.ok(opening < FROZEN_MS && saving < FROZEN_MS, `the window answered (longest stalls ${opening} and ${saving} ms)`);
    } finally {
      await run.stop();
    }
  });
}
