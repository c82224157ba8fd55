// What assistive technology meets in the real window: axe-core, run inside the page, finds no
// critical or serious fault on the start page, with a PDF open, on the File page, on the Settings
// page and with a book open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { start, tempHome, screenshot } from './harness.mjs';
import { page, until, openFile } from './saving-steps.mjs';
import { makePdf } from './pdfs.mjs';
import * as books from './books.mjs';

const require = createRequire(import.meta.url);
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const home = tempHome();
const pdf = path.join(home.HOME, 'letter.pdf');
fs.writeFileSync(pdf, makePdf([{ lines: ['A letter of two pages'] }, { lines: ['Its second page'] }], { outline: [{ title: 'Start', page: 1 }] }));
const book = path.join(home.HOME, 'story.epub');

let run;
before(async () => {
  books.write(book, await books.epub([{ title: 'One', body: '<p>Once upon a time.</p>' }, { title: 'Two', body: '<p>The end.</p>' }]));
  run = await start([], home);
  await run.driver.manage().window().setRect({ x: 0, y: 0, width: 1280, height: 900 });
  await run.driver.executeScript(`${AXE}\nreturn typeof axe;`);
});
after(async () => { if (run) await run.stop(); });

/**
 * Findings left as they are: a document tab holds its own close button, as the tab strip is
 * specified (the close button is inside the tab; the tab is reached by Tab, its button by a click
 * or Ctrl+W).
 */
const KEPT = [['nested-interactive', '.doc-tab']];

/** axe-core's critical and serious findings on the page as it is, one line each. */
async function faults() {
  return run.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const kept = arguments[0];
    axe.run(document, { resultTypes: ['violations'] }).then((r) => done(r.violations
      .filter((v) => v.impact === 'critical' || v.impact === 'serious')
      .map((v) => Object.assign(v, { nodes: v.nodes.filter((n) => !kept.some(([id, css]) => id === v.id && document.querySelector(n.target[0])?.matches(css))) }))
      .filter((v) => v.nodes.length > 0)
      .map((v) => v.id + ' (' + v.impact + '): ' + v.nodes.map((n) => n.target.join(' ')).slice(0, 4).join(', '))),
      (e) => done(['axe failed: ' + e]));`, KEPT);
}

const cases = [
  ['the start page', async () => {
    await until(run, `OmbraWindow.backstageOpen() && document.getElementById('recent-empty').textContent !== ''`, 'the start page');
  }],
  ['a PDF', async () => {
    await openFile(run, pdf);
    await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'letter.pdf' && document.querySelector('.doc-view:not([hidden]) .page .textLayer span')`, 'the PDF drawn');
    await until(run, `document.getElementById('sb-permission').textContent !== ''`, 'the permission badge');
  }],
  ['the File page', async () => {
    await page(run, `OmbraWindow.showBackstage(true, 'info'); return true;`);
    await until(run, `document.querySelector('.backstage-page.active').dataset.page === 'info'`, 'the Info page');
  }],
  ['the Settings page', async () => {
    await page(run, `OmbraWindow.showBackstagePage('settings'); return true;`);
    await until(run, `document.querySelector('.backstage-page.active').dataset.page === 'settings' && document.querySelector('.settings-row')`, 'the Settings page');
  }],
  ['a book', async () => {
    await page(run, `OmbraWindow.showBackstage(false); return true;`);
    assert.deepEqual(await books.openFiles(run.driver, [book]), []);
    await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'story.epub' && OmbraDocuments.active.loc`, 'the book shown');
  }],
];

for (const [name, reach] of cases) {
  test(`axe-core finds no critical or serious fault on ${name}`, async () => {
    await reach();
    await screenshot(run.driver, `accessibility-${name.replace(/\W+/g, '-')}`);
    assert.deepEqual(await faults(), []);
  });
}
