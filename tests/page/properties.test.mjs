// The document-properties rules (front/properties.js) as a plain module: sizes, page sizes, the
// permissions sentence and the text of Copy details.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const P = createRequire(import.meta.url)(path.join(root, 'front/properties.js'));

test('short sizes', () => {
  const cases = [[0, '0 bytes'], [1, '1 byte'], [1023, '1023 bytes'], [1024, '1 KB'], [1536, '2 KB'],
    [1048575, '1024 KB'], [1048576, '1.0 MB'], [1468006, '1.4 MB'], [10 * 1048576, '10 MB'], [12.6 * 1048576, '13 MB']];
  for (const [n, want] of cases) assert.equal(P.shortSize(n), want, String(n));
  assert.equal(P.fullSize(12345), '12 KB (12,345 bytes)');
});

test('page sizes in millimetres and inches, with the paper when both sides are near one', () => {
  const cases = [
    [595, 842, '210 × 297 mm (8.26 × 11.69 in), A4'],
    [842, 595, '297 × 210 mm (11.69 × 8.26 in), A4'],
    [612, 792, '216 × 279 mm (8.5 × 11 in), Letter'],
    [612, 1008, '216 × 356 mm (8.5 × 14 in), Legal'],
    [841.89, 1190.55, '297 × 420 mm (11.69 × 16.54 in), A3'],
    [600, 800, '212 × 282 mm (8.33 × 11.11 in)'],
    [597, 844, '211 × 298 mm (8.29 × 11.72 in), A4'], [597, 845, '211 × 298 mm (8.29 × 11.74 in)'], // within 3 points, then just beyond
  ];
  for (const [w, h, want] of cases) assert.equal(P.sizeText(w, h), want, `${w} × ${h}`);
});

test('one size alone; several sizes counted in all pages or in the pages looked at', () => {
  const a4 = { width: 595, height: 842 };
  const letter = { width: 612, height: 792 };
  assert.equal(P.pageSizesText(Array(500).fill(a4), 1000), '210 × 297 mm (8.26 × 11.69 in), A4');
  assert.equal(P.pageSizesText([a4, ...Array(499).fill(letter)], 1000), '210 × 297 mm (8.26 × 11.69 in), A4 on page 1; 2 sizes in the first 500 pages');
  assert.equal(P.pageSizesText([a4, letter, { width: 595.2, height: 841.8 }], 3), '210 × 297 mm (8.26 × 11.69 in), A4 on page 1; 2 sizes in all');
  assert.equal(P.pageSizesText([], 0), '');
});

test('the permissions sentence', () => {
  const all = { copy: true, print: true, annotate: true, fill: true, edit: true };
  const cases = [
    [all, false, 'Copying, printing, annotation and form filling allowed.'],
    [{ ...all, copy: false }, false, 'Printing, annotating, filling forms and changing pages and content allowed; copying text not allowed.'],
    [all, true, 'Copying text and printing allowed; annotating, filling forms and changing pages and content not allowed: the author certified it with no changes allowed.'],
    [{}, false, 'Copying text, printing, annotating, filling forms and changing pages and content not allowed.'],
    [{ print: true }, false, 'Printing allowed; copying text, annotating, filling forms and changing pages and content not allowed.'],
  ];
  for (const [rights, certified, want] of cases) assert.equal(P.permissionsSentence(P.permissionRows(rights, certified), certified), want);
  assert.deepEqual(P.permissionRows(all, true).map(([l, on]) => `${l}:${on}`),
    ['Copying text:true', 'Printing:true', 'Annotating:false', 'Filling forms:false', 'Changing pages and content:false']);
});

test('the text of Copy details', () => {
  const pdf = { fields: [['Filename', 'a.pdf'], ['Page count', '2']], permissions: P.permissionRows({ copy: true }, false), signatures: 'None' };
  assert.equal(P.text(pdf), ['Filename: a.pdf', 'Page count: 2', '', 'Permissions', 'Copying text: allowed', 'Printing: not allowed',
    'Annotating: not allowed', 'Filling forms: not allowed', 'Changing pages and content: not allowed', '', 'Digital signatures: None'].join('\n'));
  assert.equal(P.text({ book: true, fields: [['Kind', 'EPUB book']], permissions: [] }), 'Kind: EPUB book');
});

test('kind names', () => {
  assert.deepEqual(['epub', 'fb2', 'mobi', 'cbz', 'xps', 'markdown', 'other'].map(P.kindName),
    ['EPUB book', 'FictionBook', 'Kindle book', 'Comic book', 'XPS document', 'Markdown file', 'Book']);
});
