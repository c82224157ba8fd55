// What a reader's hand meets in the PDF view, with real pointer and keys: a drag that starts in
// the page's margin selects and copies the line under it, and nothing more.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key, Origin } from 'selenium-webdriver';
import { start, tempHome, screenshot } from './harness.mjs';
import { makePdf } from './pdfs.mjs';
import { page, until, openFile } from './saving-steps.mjs';

const home = tempHome();
const lines = ['Alpha comes first on the page', 'Bravo is the line in the middle', 'Charlie closes the first paragraph',
  'Delta starts the rest', 'Echo and more words follow here'];
const pdf = path.join(home.HOME, 'lines.pdf');
fs.writeFileSync(pdf, makePdf([{ lines }, { lines: ['The second page has its own words'] }]));

let run;
before(async () => {
  run = await start([], home);
  await openFile(run, pdf);
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.scroller.querySelectorAll('.page[data-page-number="1"] .textLayer span').length >= 5`, 'page 1 with its text');
  await page(run, `OmbraWindow.showBackstage(false); return true;`);
});
after(async () => { if (run) await run.stop(); });

/** The box of the text span holding `words` on page 1, in the window's CSS pixels. */
const spanBox = (words) => page(run, `const s = [...OmbraDocuments.active.scroller.querySelectorAll('.page[data-page-number="1"] .textLayer span')]
  .find((x) => x.textContent.includes(arguments[0]));
  const r = s.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };`, words);

test('a drag that starts in the margin left of a line selects that line, and Ctrl+C copies it alone', async () => {
  const line = await spanBox('Bravo');
  const y = Math.round((line.top + line.bottom) / 2);
  for (const gap of [6, 15]) {
    await page(run, `document.getSelection().removeAllRanges(); return true;`);
    await run.driver.actions({ bridge: true })
      .move({ x: Math.round(line.left - gap), y, origin: Origin.VIEWPORT }).press()
      .move({ x: Math.round((line.left + line.right) / 2), y, origin: Origin.VIEWPORT, duration: 100 })
      .move({ x: Math.round(line.right + 4), y, origin: Origin.VIEWPORT, duration: 100 })
      .release().perform();
    const selected = await page(run, `return document.getSelection().toString();`);
    assert.equal(selected.trim(), lines[1], `a press ${gap} px left of the line`);
  }
  await screenshot(run.driver, 'margin-drag');
  // Copied and pasted through the system's clipboard into the search box.
  await run.driver.actions().keyDown(Key.CONTROL).sendKeys('c').keyUp(Key.CONTROL).perform();
  await run.driver.actions().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform();
  await until(run, `document.activeElement && document.activeElement.id === 'search-query'`, 'the search box');
  await run.driver.actions().keyDown(Key.CONTROL).sendKeys('v').keyUp(Key.CONTROL).perform();
  await until(run, `document.getElementById('search-query').value.trim() !== ''`, 'the pasted words');
  assert.equal((await page(run, `return document.getElementById('search-query').value;`)).trim(), lines[1]);
});

test('a drag from the margin down to the next line selects from the first line\'s start to the pointer', async () => {
  const one = await spanBox('Bravo');
  const two = await spanBox('Charlie');
  await page(run, `document.getSelection().removeAllRanges(); OmbraDocuments.active.scroller.focus(); return true;`);
  await run.driver.actions({ bridge: true })
    .move({ x: Math.round(one.left - 10), y: Math.round((one.top + one.bottom) / 2), origin: Origin.VIEWPORT }).press()
    .move({ x: Math.round(two.right + 30), y: Math.round((two.top + two.bottom) / 2), origin: Origin.VIEWPORT, duration: 150 })
    .release().perform();
  const selected = (await page(run, `return document.getSelection().toString();`)).replace(/\s+/g, ' ').trim();
  assert.equal(selected, `${lines[1]} ${lines[2]}`);
});
