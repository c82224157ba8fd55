// The Info page and the Document properties dialog in the real window, for a PDF that qpdf
// encrypted to forbid printing, an EPUB book and a Markdown file with front matter.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, screenshot } from './harness.mjs';
import { page, until, openFile } from './saving-steps.mjs';
import { epub } from './books.mjs';

const home = tempHome();
let run;

/** Two pages, A4 and Letter, with an Info dictionary. */
function infoPdf() {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>',
    '<< /Title (Quarterly Report) /Author (Ada Tester) /Subject (Numbers) /Keywords (alpha, beta) /Creator (Writer 7) /Producer (Press 2) /CreationDate (D:20240301120000Z) >>',
  ];
  let out = '%PDF-1.6\n';
  const offsets = objects.map((o, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R /Info 5 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

const files = {};

before(async () => {
  const plain = path.join(home.HOME, 'plain.pdf');
  fs.writeFileSync(plain, infoPdf());
  files.pdf = path.join(home.HOME, 'report.pdf');
  // No printing; everything else allowed; an empty user password opens it.
  execFileSync('qpdf', ['--encrypt', '', 'owner-secret', '256', '--print=none', '--', plain, files.pdf]);
  files.epub = path.join(home.HOME, 'tiny.epub');
  fs.writeFileSync(files.epub, await epub([{ title: 'One', body: '<p>First words.</p>' }, { title: 'Two', body: '<p>More words.</p>' }]));
  files.md = path.join(home.HOME, 'notes.md');
  fs.writeFileSync(files.md, '---\ntitle: Field Notes\nauthor: Bea Writer\ntags: [trees, moss]\n---\n# Notes\n\nSome words.\n');
  run = await start([], home);
});
after(async () => { if (run) await run.stop(); });

/** Opens a file, shows the Info page and answers its name, fields and card once drawn. */
async function info(file) {
  await openFile(run, file);
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === ${JSON.stringify(path.basename(file))}`, path.basename(file));
  await page(run, `OmbraWindow.showBackstage(true, 'info');`);
  await until(run, `document.getElementById('info-name').textContent === ${JSON.stringify(path.basename(file))}`, 'the Info page');
  return page(run, `return { title: document.getElementById('info-title').value, author: document.getElementById('info-author').value,
    card: [...document.querySelectorAll('#info-card p')].map((p) => p.textContent) };`);
}

/** Opens the dialog and answers its tables' rows and its copied text. */
async function dialog() {
  await page(run, `document.getElementById('info-properties').click();`);
  await until(run, `document.querySelector('dialog.properties-dialog[open]')`, 'the properties dialog');
  const rows = await page(run, `return [...document.querySelectorAll('.properties-dialog tr')].map((r) => [r.cells[0].textContent, r.cells[1].textContent]);`);
  const copied = await run.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    OmbraProperties.gather(OmbraDocuments.active).then((f) => done(OmbraProperties.text(f)));`);
  return { rows: Object.fromEntries(rows), copied };
}

async function closeDialog() {
  await page(run, `document.querySelector('dialog.properties-dialog[open] button[data-value="close"]').click();`);
  await until(run, `!document.querySelector('dialog.properties-dialog')`, 'the dialog to close');
}

test('a PDF: its Info card and properties', async () => {
  const shown = await info(files.pdf);
  assert.equal(shown.title, 'Quarterly Report');
  assert.equal(shown.author, 'Ada Tester');
  const size = fs.statSync(files.pdf).size;
  assert.deepEqual(shown.card, [
    `PDF document · 2 pages · ${size < 1024 ? `${size} bytes` : `${Math.round(size / 1024)} KB`}`,
    "Location: ~/report.pdf",
    'Copying text, annotating, filling forms and changing pages and content allowed; printing not allowed.',
    'Digital signatures: none',
  ]);
  const { rows, copied } = await dialog();
  await screenshot(run.driver, 'properties-pdf');
  assert.equal(rows.Filename, 'report.pdf');
  assert.equal(rows['Page count'], '2');
  // qpdf's encryption sets the version it needs; the header says which.
  assert.equal(rows['PDF version'], `PDF ${fs.readFileSync(files.pdf).subarray(5, 8).toString('latin1')}`);
  assert.equal(rows['Page size'], '210 × 297 mm (8.26 × 11.69 in), A4 on page 1; 2 sizes in all');
  assert.equal(rows.Subject, 'Numbers');
  assert.equal(rows.Keywords, 'alpha, beta');
  assert.equal(rows['Created by'], 'Writer 7');
  assert.equal(rows['Produced by'], 'Press 2');
  assert.match(rows.Created, /2024/);
  assert.ok(!('Modified' in rows), 'no date, no row');
  assert.equal(rows['Copying text'], 'Allowed');
  assert.equal(rows.Printing, 'Not allowed');
  assert.equal(rows['Digital signatures'], 'None');
  assert.match(copied, /^Filename: report\.pdf\nLocation: /);
  assert.match(copied, /\n\nPermissions\nCopying text: allowed\nPrinting: not allowed\n/);
  assert.match(copied, /\n\nDigital signatures: None$/);
  await closeDialog();
});

test('an EPUB book: its Info card and properties', async () => {
  const shown = await info(files.epub);
  assert.equal(shown.title, 'Tiny Book');
  assert.equal(shown.author, 'Ada Tester');
  assert.match(shown.card[0], /^EPUB book · \d+ locations? · \d+ (bytes|KB)$/);
  assert.equal(shown.card[1], "Location: ~/tiny.epub");
  assert.equal(shown.card[2], 'Ombra never changes a book; notes and highlights are kept beside it.');
  assert.equal(shown.card.length, 3);
  const { rows, copied } = await dialog();
  assert.equal(rows.Kind, 'EPUB book');
  assert.equal(rows.Language, 'en');
  assert.equal(rows.Identifier, 'urn:ombra:test');
  assert.match(rows.Locations, /^\d+$/);
  assert.ok(!('Copying text' in rows) && !('Digital signatures' in rows), 'a book has no permissions or signatures');
  assert.doesNotMatch(copied, /Permissions/);
  await closeDialog();
});

test('a Markdown file: its Info card and properties, front matter as written', async () => {
  const shown = await info(files.md);
  assert.equal(shown.title, 'Field Notes');
  assert.equal(shown.author, 'Bea Writer');
  assert.match(shown.card[0], /^Markdown file · \d+ locations? · \d+ bytes$/);
  const { rows } = await dialog();
  assert.equal(rows.Kind, 'Markdown file');
  assert.equal(rows.Tags, 'trees, moss');
  assert.equal(rows['Front matter'], 'title: Field Notes\nauthor: Bea Writer\ntags: [trees, moss]');
  await screenshot(run.driver, 'properties-markdown');
  await closeDialog();
});
