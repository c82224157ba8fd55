// What a reader's hand meets in the PDF view, with real pointer and keys: a drag that starts in
// the page's margin selects and copies the line under it, and nothing more.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key, Origin } from 'selenium-webdriver';
import { execFileSync } from 'node:child_process';
import { start, tempHome, screenshot, xdotool, poll } from './harness.mjs';
import { makePdf } from './pdfs.mjs';
import { page, until, openFile } from './saving-steps.mjs';

const home = tempHome();
const lines = ['Alpha comes first on the page', 'Bravo is the line in the middle', 'Charlie closes the first paragraph',
  'Delta starts the rest', 'Echo and more words follow here'];
const pdf = path.join(home.HOME, 'lines.pdf');
fs.writeFileSync(pdf, makePdf([{ lines }, { lines: ['The second page has its own words'] }]));

let run;
let screen = null; // where the window's page is on the display, for the display's own pointer
before(async () => {
  const windows = () => xdotool('search', '--onlyvisible', '--name', 'Ombra').split('\n').filter(Boolean);
  const others = new Set(windows());
  run = await start([], home);
  const id = await poll(() => windows().find((w) => !others.has(w)), 'the window');
  const geo = xdotool('getwindowgeometry', '--shell', id);
  screen = { id, x: Number(/X=(-?\d+)/.exec(geo)[1]), y: Number(/Y=(-?\d+)/.exec(geo)[1]) };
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

test('a click in the page box selects its number, so the typed page replaces it', async () => {
  await page(run, `OmbraDocuments.active.goToPage(1); return true;`);
  await until(run, `document.getElementById('page-input').value === '1' && document.activeElement !== document.getElementById('page-input')`, 'page 1 in the box');
  await (await run.driver.findElement({ css: '#page-input' })).click();
  await run.driver.actions().sendKeys('2', Key.ENTER).perform();
  await until(run, `OmbraDocuments.active.page() === 2`, 'page 2');
  assert.equal(await page(run, `return document.getElementById('page-error').hidden;`), true);
});

test('the thumbnails are one Tab stop; the arrows move within them and Enter goes to the page', async () => {
  await page(run, `OmbraDocuments.active.goToPage(1); OmbraNav.show('thumbnails', true); return true;`);
  await until(run, `document.querySelectorAll('#nav-body .thumb').length === 2 && OmbraDocuments.active.page() === 1`, 'two thumbnails');
  const stops = () => page(run, `return [...document.querySelectorAll('#nav-body .thumb')].map((b) => b.tabIndex);`);
  assert.deepEqual(await stops(), [0, -1]);
  // Tab from the mode buttons reaches the first thumbnail, then leaves the list.
  await page(run, `document.querySelector('#nav-pane [data-nav="thumbnails"]').focus(); return true;`);
  let guard = 0;
  while (!(await page(run, `return document.activeElement.classList.contains('thumb');`)) && guard++ < 12) await run.driver.actions().sendKeys(Key.TAB).perform();
  assert.equal(await page(run, `return document.activeElement.dataset.page;`), '1');
  await run.driver.actions().sendKeys(Key.ARROW_DOWN).perform();
  assert.equal(await page(run, `return document.activeElement.dataset.page;`), '2');
  assert.deepEqual(await stops(), [-1, 0]);
  await run.driver.actions().sendKeys(Key.ENTER).perform();
  await until(run, `OmbraDocuments.active.page() === 2`, 'page 2 from its thumbnail');
  await run.driver.actions().sendKeys(Key.TAB).perform();
  assert.equal(await page(run, `return document.activeElement.classList.contains('thumb');`), false, 'one Tab leaves the thumbnails');
});

test('a Markdown file: emoji drawn in colour, a wide table scrolls in its box, the wheel turns the page', async () => {
  const cols = Array.from({ length: 14 }, (_, i) => `Column ${i + 1}`);
  const md = path.join(home.HOME, 'README.md');
  fs.writeFileSync(md, `# Project 🚀\n\nEmoji: 😀 🎉 👍\n\n| ${cols.join(' | ')} |\n|${cols.map(() => '---').join('|')}|\n| ${cols.map((c) => `${c} value`).join(' | ')} |\n\n`
    + Array.from({ length: 80 }, (_, i) => `Paragraph ${i + 1} with words enough to fill the page, and then some more words.`).join('\n\n'));
  await openFile(run, md);
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'README.md' && OmbraDocuments.active.loc && OmbraDocuments.active.renderer.getContents()[0]`, 'the Markdown file');
  await page(run, `OmbraWindow.showBackstage(false); return true;`);
  const seen = await page(run, `const doc = OmbraDocuments.active.renderer.getContents()[0].doc;
    // The emoji as the section's own face draws it, into a canvas of that document.
    const c = doc.createElement('canvas'); c.width = 40; c.height = 40;
    const g = c.getContext('2d'); g.font = '32px ' + doc.defaultView.getComputedStyle(doc.body).fontFamily; g.fillText('\\u{1F600}', 2, 34);
    const px = g.getImageData(0, 0, 40, 40).data; let coloured = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 200 && Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]) > 80) coloured++;
    const box = doc.querySelector('.ombra-table');
    const before = box.scrollLeft; box.scrollLeft = 200;
    return { coloured, wide: box.scrollWidth > box.clientWidth, scrolled: box.scrollLeft - before, overflow: doc.defaultView.getComputedStyle(box).overflowX };`);
  assert.ok(seen.coloured > 50, `the emoji is drawn in colour (${seen.coloured} coloured pixels)`);
  assert.deepEqual({ wide: seen.wide, overflow: seen.overflow }, { wide: true, overflow: 'auto' });
  assert.ok(seen.scrolled > 100, 'the table scrolls sideways');
  const first = await page(run, `return OmbraDocuments.active.loc.fraction;`);
  const frame = await run.driver.executeScript('return OmbraDocuments.active.view;');
  await run.driver.actions().scroll(0, 0, 0, 120, frame).perform();
  await until(run, `OmbraDocuments.active.loc.fraction > ${first}`, 'the next page after a turn of the wheel');
});

test('keys typed while the page is busy stay in the field they were typed in, though a click elsewhere arrives before them', async () => {
  await page(run, `OmbraDocuments.activate(OmbraDocuments.list.find((d) => d.name === 'lines.pdf')); return true;`);
  await until(run, `OmbraDocuments.active.name === 'lines.pdf'`, 'the PDF again');
  await page(run, `const b = document.getElementById('search-query'); OmbraNav.show('search', true); b.value = ''; b.focus(); return true;`);
  await poll(() => { xdotool('windowfocus', screen.id); return Number(xdotool('getwindowfocus')) === Number(screen.id); }, 'the focus in the window');
  const spot = await page(run, `const r = OmbraDocuments.active.scroller.getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height * 0.8) };`);
  // The page is kept busy for a moment while the keys and then the click come.
  const busy = run.driver.executeScript(`const end = performance.now() + 2500; while (performance.now() < end) {} return true;`);
  await new Promise((r) => setTimeout(r, 300));
  execFileSync('xdotool', ['type', '--delay', '40', 'Unapplied note text']);
  execFileSync('xdotool', ['mousemove', String(screen.x + spot.x), String(screen.y + spot.y), 'click', '1']);
  await busy;
  // The keys come one by one as the page takes them, the last some time after the click.
  const typed = () => page(run, `return document.getElementById('search-query').value;`);
  await until(run, `document.getElementById('search-query').value === 'Unapplied note text'`, 'every key in the box')
    .catch(async (e) => { throw new Error(`${e.message}: it holds "${await typed()}"`); });
  assert.equal(await page(run, `return OmbraDocuments.active.view.contains(document.activeElement);`), true, 'the focus went where the click was');
});
