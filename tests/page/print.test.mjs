// The print rules (front/print.js) as a plain module: where a page sits on its sheet, the print
// storage without markup, the chosen pages and the page rule.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const req = createRequire(import.meta.url);
const P = req(path.join(root, 'front/print.js'));
const Ombra = req(path.join(root, 'front/ombra.js'));

const close = (a, b) => assert.ok(Math.abs(a - b) < 1e-6, `${a} is not ${b}`);

test('Fit to paper fills the paper inside an 18 pt margin, enlarging or reducing; Actual size keeps the page', () => {
  const a4 = Ombra.PAPER.a4;
  const small = P.sheetLayout(a4, { width: 300, height: 300 }, true, 1);
  close(small.imageWidth, a4.width - 36);
  close(small.imageHeight, a4.width - 36);
  const tall = P.sheetLayout(a4, { width: 612, height: 2000 }, true, 2);
  close(tall.height, a4.height * 2);
  close(tall.imageHeight, (a4.height - 36) * 2);
  const actual = P.sheetLayout(a4, { width: 612, height: 792 }, false, 1.5);
  assert.deepEqual([actual.imageWidth, actual.imageHeight], [918, 1188]);
  close(actual.width, a4.width * 1.5);
});

test('without markup: the program\'s entries go, file annotations but widgets and links do not print', () => {
  const serializable = {
    map: new Map([['pdfjs_internal_editor_0', { x: 1 }], ['12R', { value: 'typed' }], ['30R', { color: 1 }]]),
    hash: 'h1',
    transfer: ['t'],
  };
  const annotations = [{ id: '12R', subtype: 'Widget' }, { id: '20R', subtype: 'Link' }, { id: '30R', subtype: 'Highlight' }, { id: '31R', subtype: 'Text' }];
  const out = P.withoutMarkup(serializable, annotations);
  assert.deepEqual([...out.map], [['12R', { value: 'typed' }], ['30R', { color: 1, noPrint: true }], ['31R', { noPrint: true }]]);
  assert.equal(out.hash, 'h1|ombra-no-markup');
  assert.deepEqual(out.transfer, ['t']);
  const empty = P.withoutMarkup({ map: new Map([['pdfjs_internal_editor_1', {}]]), hash: '', transfer: [] }, []);
  assert.equal(empty.map, null);
  assert.equal(empty.hash, '|ombra-no-markup');
});

test('the chosen pages: current, all, and a range read by the page rules', () => {
  const parse = Ombra.parsePageRange;
  assert.deepEqual(P.pagesOf('current', 3, 9, '', parse).pages, [3]);
  assert.deepEqual(P.pagesOf('all', 1, 3, '', parse).pages, [1, 2, 3]);
  assert.deepEqual(P.pagesOf('range', 1, 7, '2, 2, 5-', parse).pages, [2, 5, 6, 7]);
  for (const bad of ['3-1', '0']) assert.ok(P.pagesOf('range', 1, 7, bad, parse).error, bad);
});

test('the page rule sets the paper in points without margins', () => {
  assert.equal(P.pageRule({ width: 595.28, height: 841.89 }), '@page { size: 595.28pt 841.89pt; margin: 0; }');
});
