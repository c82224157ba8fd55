// Printing in the real window: the preview stops at 8 pages, a bad range never prints, and the
// web view's print, pointed at a file, gives pages of the chosen paper with and without markup,
// with filled fields either way (read by pdfinfo, drawn by pdftoppm).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { start, tempHome, screenshot, buildDir } from './harness.mjs';
import { formPdf, plainPdf } from './forms.mjs';
import * as xps from './xps.mjs';
import { page, until, openFile } from './saving-steps.mjs';

const home = tempHome();
const file = (name, bytes) => { const p = path.join(home.HOME, name); fs.writeFileSync(p, bytes); return p; };
const ten = file('Zehn.pdf', plainPdf(10));
const form = file('Formular.pdf', formPdf({ pages: 1 }));
const blocked = path.join(home.HOME, 'Gesperrt.pdf');
execFileSync('qpdf', ['--encrypt', '', 'owner', '256', '--print=none', '--', ten, blocked]);

let run;
after(async () => { if (run) await run.stop(); });

const ready = (name) => `OmbraDocuments.active && OmbraDocuments.active.name === ${JSON.stringify(name)} && OmbraDocuments.active.annotations && OmbraDocuments.active.formFields`;
const previewed = () => page(run, `return { pages: [...document.querySelectorAll('#print-preview .print-thumb')].map((f) => Number(f.dataset.page)),
  more: document.querySelector('#print-preview .print-more')?.textContent || null, summary: document.getElementById('print-summary').textContent };`);

async function open(pathname) {
  await openFile(run, pathname);
  await until(run, ready(path.basename(pathname)), path.basename(pathname));
}

async function showPrintPage() {
  await page(run, `OmbraWindow.showBackstage(true, 'info'); document.querySelector('.backstage-item[data-page="print"]').click(); return true;`);
  await until(run, `document.querySelector('#print-preview .print-thumb')`, 'the preview');
}

/** Chooses the options, then waits for the preview they give. */
async function choose({ pages = 'all', range = '', paper = 'page', markup = true }) {
  await page(run, `const [pages, range, paper, markup] = arguments;
    document.querySelector('input[name="print-pages"][value="' + pages + '"]').checked = true;
    document.getElementById('print-range').value = range;
    document.getElementById('print-paper').value = paper;
    document.getElementById('print-markup').checked = markup;
    document.getElementById('print-paper').dispatchEvent(new Event('change', { bubbles: true }));
    return true;`, pages, range, paper, markup);
}

/** Prints to `name` in the test's home and waits until the file is a whole PDF. */
async function printTo(name) {
  const out = path.join(home.HOME, name);
  await page(run, `return TavoBridge.__test.printToFile(arguments[0]).then(() => true);`, out);
  await page(run, `document.getElementById('print-go').click(); return true;`);
  await until(run, `!OmbraPrint.busy && document.getElementById('print-status').textContent === 'Sent to the printer.'
    && !document.body.classList.contains('printing') && document.getElementById('print-root').childElementCount === 0`, `the print of ${name} finished`)
    .catch(async (e) => { throw new Error(`${e.message}: "${await page(run, "return document.getElementById('print-status').textContent;")}"`); });
  const end = Date.now() + 20000;
  for (;;) {
    try {
      return { file: out, info: execFileSync('pdfinfo', [out], { stdio: ['ignore', 'pipe', 'ignore'] }).toString() };
    } catch (e) {
      if (Date.now() > end) throw new Error(`no printed file ${name}: ${await page(run, "return document.getElementById('print-status').textContent + ' / sheets ' + document.querySelectorAll('#print-root .print-sheet').length;")}`);
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}

/** The first page drawn by poppler at 40 dpi: {width, height, px(x, y) -> [r, g, b]} (PPM). */
function drawn(pdf, label) {
  const prefix = path.join(buildDir, 'e2e-screens', label);
  fs.mkdirSync(path.dirname(prefix), { recursive: true });
  execFileSync('pdftoppm', ['-r', '40', '-f', '1', '-l', '1', '-singlefile', pdf, prefix]);
  execFileSync('pdftoppm', ['-r', '40', '-f', '1', '-l', '1', '-singlefile', '-png', pdf, prefix]);
  const data = fs.readFileSync(prefix + '.ppm');
  const [, w, h, , head] = data.toString('latin1', 0, 64).match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s([\s\S]*)$/) || [];
  const start = data.length - Number(w) * Number(h) * 3;
  return { width: Number(w), height: Number(h), px: (x, y) => [...data.subarray(start + (y * Number(w) + x) * 3, start + (y * Number(w) + x) * 3 + 3)], head };
}

/** How many pixels in the box (fractions of the page) satisfy `test`. */
function count(img, [x1, y1, x2, y2], test) {
  let n = 0;
  for (let y = Math.floor(y1 * img.height); y < Math.ceil(y2 * img.height); y++) {
    for (let x = Math.floor(x1 * img.width); x < Math.ceil(x2 * img.width); x++) if (test(img.px(x, y))) n++;
  }
  return n;
}

const red = ([r, g, b]) => r > 180 && g < 90 && b < 90;
const dark = ([r, g, b]) => r < 110 && g < 110 && b < 110;

test('the preview draws at most 8 pages and counts the rest; a bad range is refused', async () => {
  run = await start([], home);
  await open(ten);
  await showPrintPage();
  assert.deepEqual(await previewed(), { pages: [1, 2, 3, 4, 5, 6, 7, 8], more: 'and 2 more pages', summary: '10 pages · Page size' });
  await choose({ pages: 'range', range: '1-9', paper: 'a4' });
  await until(run, `document.querySelectorAll('#print-preview .print-thumb').length === 8 && document.querySelector('#print-preview .print-more')?.textContent === 'and 1 more page'`, 'nine pages');
  assert.equal((await previewed()).summary, '9 pages · A4');
  await screenshot(run.driver, 'print-page');
  await choose({ pages: 'range', range: '3-1' });
  await until(run, `!document.getElementById('print-range-error').hidden`, 'the range sentence');
  assert.equal(await page(run, `return document.getElementById('print-go').disabled;`), true);
  await page(run, `const r = document.getElementById('print-range'); r.value = ''; r.focus(); return true;`);
  await run.driver.switchTo().activeElement().sendKeys('2, 2, 5-');
  await until(run, `document.getElementById('print-range-error').hidden
    && [...document.querySelectorAll('#print-preview .print-thumb')].map((f) => f.dataset.page).join() === '2,5,6,7,8,9,10'`, 'the typed range');
  assert.equal((await previewed()).summary, '7 pages · Page size');
});

test('printing to a file gives sheets of the chosen paper', async () => {
  await choose({ pages: 'range', range: '1-2', paper: 'a4' });
  await until(run, `document.getElementById('print-summary').textContent === '2 pages · A4'`, 'two A4 pages');
  const { info } = await printTo('zehn-a4.pdf');
  assert.match(info, /^Pages:\s+2$/m);
  const [, w, h] = info.match(/^Page size:\s+([\d.]+) x ([\d.]+) pts/m);
  assert.ok(Math.abs(w - 595.28) < 1 && Math.abs(h - 841.89) < 1, `${w} by ${h} is A4`);
});

test('markup prints only when chosen; filled fields print either way', async () => {
  await open(form);
  const name = await page(run, `return OmbraDocuments.active.formFields.find((f) => f.name === 'name').id;`);
  await page(run, `const d = OmbraDocuments.active; d.pdf.annotationStorage.setValue(arguments[0], { value: 'WWWWWWWWWWWWWWWW' }); return true;`, name);
  await showPrintPage();
  // The square runs across the middle of the page, the name field near its top.
  const square = [0.15, 0.38, 0.85, 0.48];
  const field = [0.3, 0.1, 0.75, 0.16];
  await choose({ pages: 'all', paper: 'letter', markup: true });
  await until(run, `document.getElementById('print-summary').textContent === '1 page · Letter'`, 'the options');
  const withMarkup = drawn((await printTo('formular-markup.pdf')).file, 'print-with-markup');
  await choose({ pages: 'all', paper: 'letter', markup: false });
  await until(run, `!document.getElementById('print-go').disabled`, 'ready again');
  const without = drawn((await printTo('formular-plain.pdf')).file, 'print-without-markup');
  assert.ok(count(withMarkup, square, red) > 50, 'the square prints with markup');
  assert.equal(count(without, square, red), 0, 'no square without markup');
  for (const img of [withMarkup, without]) assert.ok(count(img, field, dark) > 10, 'the filled field prints');
});

test('a PDF that forbids printing says so and keeps Print… disabled, though the preview draws', async () => {
  await open(blocked);
  await showPrintPage();
  await until(run, `!document.getElementById('print-blocked').hidden`, 'the blocked line');
  assert.equal(await page(run, `return document.getElementById('print-blocked').textContent;`), 'This PDF does not allow printing.');
  assert.equal(await page(run, `return document.getElementById('print-go').disabled;`), true);
  await until(run, `document.querySelectorAll('#print-preview .print-thumb').length === 8`, 'the preview of the blocked PDF');
});

test('an XPS document prints its pages through its own view', { skip: !fs.existsSync(xps.FONT_FILE) }, async () => {
  const doc = file('Klein.oxps', await xps.xpsPackage('oxps', { word: 'quillwort', pages: 2 }));
  await openFile(run, doc);
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'Klein.oxps' && OmbraDocuments.active.pageCount() === 2`, 'the XPS document');
  await showPrintPage();
  await choose({ pages: 'all', paper: 'a4' });
  await until(run, `document.getElementById('print-summary').textContent === '2 pages · A4'`, 'two A4 pages');
  const { file: out, info } = await printTo('klein-xps.pdf');
  assert.match(info, /^Pages:\s+2$/m);
  assert.ok(count(drawn(out, 'print-xps'), [0, 0, 1, 1], dark) > 50, 'the page prints with its text and paths');
});
