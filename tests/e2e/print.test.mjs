// Printing in the real window: the preview stops at 8 pages, a bad range never prints, and the
// window's print, pointed at a file, gives pages of the chosen paper with and without markup,
// with filled fields either way (read by pdfinfo, drawn by pdftoppm); an XPS document prints its
// pages; books, Markdown files and comics do not print.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { start, tempHome, screenshot, buildDir, WAIT_MS } from './harness.mjs';
import { formPdf, plainPdf, latexRadioPdf, RADIO_X, RADIO_Y, RADIO_STEP } from './forms.mjs';
import * as xps from './xps.mjs';
import * as books from './books.mjs';
import { page, until, openFile } from './saving-steps.mjs';
import { assemble } from './pdfs.mjs';

const home = tempHome();
const file = (name, bytes) => { const p = path.join(home.HOME, name); fs.writeFileSync(p, bytes); return p; };
const ten = file('Zehn.pdf', plainPdf(10));
// A page smaller than the print margins, nearly all of it ink.
const stamp = file('Marke.pdf', assemble([
  '<< /Type /Catalog /Pages 2 0 R >>',
  '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
  '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 30 20] /Contents 4 0 R >>',
  { dict: '', stream: Buffer.from('0 0 0 rg 2 2 26 16 re f') },
], 1));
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
  const end = Date.now() + WAIT_MS;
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

test('a printed form shows its chosen radio button, as the file gives it and as chosen on screen', async () => {
  const radios = file('Auswahl.pdf', latexRadioPdf());
  await open(radios);
  const ids = await page(run, `return OmbraDocuments.active.formFields.filter((f) => f.kind === 'radio').map((f) => f.id);`);
  assert.equal(ids.length, 3);
  /** How dark each button prints: the share of dark pixels inside its square. */
  const printed = async (label) => {
    await showPrintPage();
    await page(run, `document.getElementById('print-fit').value = 'actual'; return true;`);
    await choose({ pages: 'all', paper: 'page', markup: true });
    await until(run, `document.getElementById('print-summary').textContent === '1 page · Page size' && !document.getElementById('print-go').disabled`, 'the options');
    const img = drawn((await printTo(`${label}.pdf`)).file, label);
    return [0, 1, 2].map((i) => {
      const x = RADIO_X + i * RADIO_STEP;
      const box = [(x + 4) / 612, (792 - RADIO_Y - 16) / 792, (x + 16) / 612, (792 - RADIO_Y - 4) / 792];
      return count(img, box, dark) > 4;
    });
  };
  assert.deepEqual(await printed('print-radio-file'), [false, true, false], 'the file\'s choice prints');
  await page(run, `OmbraWindow.showBackstage(false); return true;`);
  await until(run, `document.getElementById('backstage').classList.contains('hidden')`, 'the document again');
  const view = await page(run, `return OmbraDocuments.active.id;`);
  const third = `.doc-view[data-document="${view}"] [data-element-id="${ids[2]}"]`;
  await (await run.driver.findElement({ css: third })).click();
  await until(run, `document.querySelector('${third}').checked`, 'the third button chosen');
  assert.deepEqual(await printed('print-radio-chosen'), [false, false, true], 'the button chosen on screen prints, and only it');
  await page(run, `document.getElementById('print-fit').value = 'fit'; return true;`);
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

const sizeOf = (info) => info.match(/^Page size:\s+([\d.]+) x ([\d.]+) pts/m).slice(1).map(Number);

test('books do not print: Print says so, the File page has no Print, and Ctrl+P opens nothing', async () => {
  const kinds = [
    ['Buch.epub', await books.epub([{ title: 'One', body: '<p>The printed lantern words.</p>' }])],
    ['Notiz.md', '# Heading of the note\n\nA paragraph with **strong quillwort** words.\n'],
    ['Heft.cbz', await books.cbz()],
  ];
  for (const [name, bytes] of kinds) {
    await openFile(run, file(name, bytes));
    await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === ${JSON.stringify(name)} && OmbraDocuments.active.loc`, name);
    const button = await page(run, `const b = document.getElementById('cmd-print');
      return { disabled: b.disabled, title: b.title, item: document.querySelector('.backstage-item[data-page="print"]').disabled };`);
    assert.deepEqual(button, { disabled: true, title: 'Printing books is not available yet', item: true }, name);
    await page(run, `OmbraWindow.showBackstage(false); OmbraDocuments.active.scroller.focus(); return true;`);
    await run.driver.actions().keyDown(Key.CONTROL).sendKeys('p').keyUp(Key.CONTROL).perform();
    await page(run, `OmbraCommands.run('print'); return true;`);
    assert.equal(await page(run, `return OmbraWindow.backstageOpen();`), false, `${name}: no Print page`);
  }
  await screenshot(run.driver, 'print-book-refused');
  // A PDF gets Print back, with its own tooltip.
  await open(ten);
  assert.deepEqual(await page(run, `const b = document.getElementById('cmd-print'); return [b.disabled, b.title];`), [false, 'Print (Ctrl+P)']);
});

test('a page that cannot be drawn ends the job with the reason, and the next print works', async () => {
  const broken = file('Kaputt.pdf', plainPdf(3));
  await open(broken);
  await showPrintPage();
  await choose({ pages: 'all', paper: 'a4' });
  await until(run, `document.getElementById('print-summary').textContent === '3 pages · A4'`, 'three A4 pages');
  await page(run, `const pdf = OmbraDocuments.active.pdf; const get = pdf.getPage.bind(pdf);
    pdf.getPage = (n) => (n === 2 && window.__breakPage ? Promise.reject(new Error('page two broke')) : get(n));
    window.__breakPage = true; return true;`);
  await page(run, `return TavoBridge.__test.printToFile(arguments[0]).then(() => true);`, path.join(home.HOME, 'kaputt.pdf'));
  await page(run, `document.getElementById('print-go').click(); return true;`);
  await until(run, `!OmbraPrint.busy && document.getElementById('print-status').textContent.startsWith('The pages could not')`, 'the failed job');
  assert.equal(await page(run, `return document.getElementById('print-status').textContent;`), 'The pages could not be prepared for printing: page two broke');
  assert.equal(fs.existsSync(path.join(home.HOME, 'kaputt.pdf')), false, 'a failed job leaves no file of blank sheets');
  await page(run, `window.__breakPage = false; return true;`);
  const { info } = await printTo('kaputt-again.pdf');
  assert.match(info, /^Pages:\s+3$/m);
});

test('a page smaller than the margins prints at its own size, fitted to paper of its size', async () => {
  await open(stamp);
  await showPrintPage();
  await choose({ pages: 'all', paper: 'page' });
  await until(run, `document.getElementById('print-summary').textContent === '1 page · Page size'`, 'the tiny page');
  assert.equal(await page(run, `return document.getElementById('print-fit').value;`), 'fit');
  const { file: out, info } = await printTo('marke.pdf');
  const [w, h] = sizeOf(info);
  assert.ok(Math.abs(w - 30) < 0.5 && Math.abs(h - 20) < 0.5, `${w} by ${h} is the page's own size`);
  const img = drawn(out, 'print-tiny-page');
  assert.ok(count(img, [0.15, 0.2, 0.85, 0.8], dark) > 0.8 * img.width * 0.7 * img.height * 0.6, 'the page prints its ink, not a blank sheet');
});
