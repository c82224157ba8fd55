// PDFs made to hurt, opened in the real window: a page of 100,000 annotations, a page of 60 MB of
// drawing operators, a content stream that inflates to 512 MB, 25,000 pages in one flat page list.
// While each opens and is saved, a ticker in the page measures how long the window stops
// answering; the first page shows what it must (its picture, or a sentence where the work one
// page may cost ran out), the second page is drawn, and Ctrl+S after an edit ends in "Saved" or
// a sentence saying why not, never in a status that stays; a save keeps every annotation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { start, tempHome, screenshot } from './harness.mjs';
import { write } from './pdfs.mjs';
import { crowdedPdf, operatorsPdf, flateBombPdf, flatTreePdf } from './crowded-pdfs.mjs';
import { page, until, openFile } from './saving-steps.mjs';

// A frozen window: the faults this guards against stalled for minutes. The usual longest stall is
// well under a second (the figure is printed); the margin keeps a busy test machine from failing.
const FROZEN_MS = 30000;
// Opening and saving these files takes a while on a loaded machine; the faults never ended.
const PATIENCE_MS = 240000;

/** Page 1's element as `p`, page 1's view as `v`, in an expression of what page 1 must show. */
const DRAWN = `v.renderingState === d.engine.viewer.RenderingStates.FINISHED && p.querySelector('canvas')
  && !p.classList.contains('page-too-complex') && !p.querySelector('.page-note')`;
const NOTE = (text) => `v.renderingState === d.engine.viewer.RenderingStates.FINISHED
  && (p.querySelector('.page-note') || {}).textContent === ${JSON.stringify(text)}`;

// [what, file name, its bytes, what page 1 shows, how many annotations page 1 holds]
const FILES = [
  ['a page of 100,000 annotations', 'annotations.pdf', () => crowdedPdf(100000),
    `${NOTE("Only the first 1,000 of this page's 125,000 annotations are shown.")} && p.querySelector('canvas')
      && !p.classList.contains('page-too-complex')`, 125000],
  ['a page of 60 MB of drawing operators', 'operators.pdf', () => operatorsPdf(60),
    `${NOTE('This page is too complex to draw.')} && p.classList.contains('page-too-complex')
      && getComputedStyle(p.querySelector('.canvasWrapper')).visibility === 'hidden'`, 0],
  ['a content stream that inflates to 512 MB', 'inflating.pdf', () => flateBombPdf(512), DRAWN, 0],
  ['25,000 pages in one flat page list', 'pages.pdf', () => flatTreePdf(25000), DRAWN, 0],
];

/** How many annotations page 1 of `file` lists, as qpdf reads it. */
function firstPageAnnotations(file) {
  const pages = execFileSync('qpdf', ['--show-pages', file], { maxBuffer: 256 << 20 }).toString();
  const ref = /^page 1: (\d+) (\d+) R/m.exec(pages);
  assert.ok(ref, `qpdf names page 1 of ${file}: ${pages.slice(0, 200)}`);
  const dict = execFileSync('qpdf', [`--show-object=${ref[1]},${ref[2]}`, file], { maxBuffer: 256 << 20 }).toString();
  const annots = /\/Annots \[([^\]]*)\]/.exec(dict);
  return annots ? (annots[1].match(/\d+ \d+ R/g) || []).length : 0;
}

/** A 50 ms ticker in the page: the longest gap between its ticks since it was started. */
const startTicker = (run) => page(run, `clearInterval(window.__tick); window.__gap = 0; let last = performance.now();
  window.__tick = setInterval(() => { const now = performance.now(); window.__gap = Math.max(window.__gap, now - last); last = now; }, 50); return true;`);
const longestStall = (run) => run.driver.executeAsyncScript('const done = arguments[0]; setTimeout(() => done(Math.round(window.__gap)), 120);');

for (const [what, name, make, shows, annotations] of FILES) {
  test(`${what}: the window answers, the page shows, and a save ends`, { timeout: 3 * PATIENCE_MS }, async (t) => {
    const home = tempHome();
    const file = write(path.join(home.HOME, name), make());
    const run = await start([], home);
    try {
      await startTicker(run);
      const opened = openFile(run, file).catch((e) => e);
      const firstPage = `(() => { const d = OmbraDocuments.active; if (!d || d.name !== ${JSON.stringify(name)} || !d.annotations) return false;
        const p = d.scroller.querySelector('.page[data-page-number="1"]'); const v = d.viewer.getPageView(0);
        return Boolean(p && v && (${shows})); })()`;
      await until(run, firstPage, `page 1 of ${name} to show what it must`, PATIENCE_MS);
      const opening = await longestStall(run);
      t.diagnostic(`longest stall opening: ${opening} ms`);
      assert.ok(!((await opened) instanceof Error), `opened: ${await opened}`);
      await screenshot(run.driver, `hostile-${path.basename(name, '.pdf')}`);

      // The next page is drawn (the worker is not held by the first).
      await startTicker(run);
      await page(run, 'OmbraDocuments.active.goToPage(2); return true;');
      await until(run, `(() => { const d = OmbraDocuments.active; const v = d.viewer.getPageView(1);
        return v && v.renderingState === d.engine.viewer.RenderingStates.FINISHED && v.div.querySelector('canvas')
          && !v.div.classList.contains('page-too-complex'); })()`, `page 2 of ${name} to be drawn`, PATIENCE_MS);
      const scrolling = await longestStall(run);
      t.diagnostic(`longest stall drawing page 2: ${scrolling} ms`);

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
      assert.ok(opening < FROZEN_MS && scrolling < FROZEN_MS && saving < FROZEN_MS,
        `the window answered (longest stalls ${opening}, ${scrolling} and ${saving} ms)`);
      if (ended === 'status: Saved') {
        // Every annotation of the file is still there, and the new one beside them.
        assert.equal(firstPageAnnotations(file), annotations + 1, 'page 1 keeps its annotations and gains the highlight');
        execFileSync('qpdf', ['--check', file]);
      }
    } finally {
      await run.stop();
    }
  });
}
