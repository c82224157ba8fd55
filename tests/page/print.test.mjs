// The print rules (front/print.js) as a plain module: where a page sits on its sheet, the print
// storage without markup and the chosen pages.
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

test('a page smaller than the margins prints at its size, never at a size of nothing or less', () => {
  const cases = [
    { paper: { width: 30, height: 20 }, page: { width: 30, height: 20 }, image: [30, 20] },
    { paper: { width: 36, height: 100 }, page: { width: 36, height: 100 }, image: [36, 100] },
    { paper: { width: 100, height: 30 }, page: { width: 50, height: 15 }, image: [50, 15] },
    { paper: { width: 37, height: 37 }, page: { width: 37, height: 37 }, image: [1, 1] },
  ];
  for (const c of cases) {
    const at = P.sheetLayout(c.paper, c.page, true, 2);
    close(at.imageWidth, c.image[0] * 2);
    close(at.imageHeight, c.image[1] * 2);
    const box = P.sheetBox(c.paper, c.page, true);
    assert.ok(box.w > 0 && box.h > 0 && box.x >= 0 && box.y >= 0, JSON.stringify(box));
  }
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

test('a sheet\'s image is centred on the paper: fitted inside the margin, or at its own size and cut', () => {
  const letter = Ombra.PAPER.letter;
  const fitted = P.sheetBox(letter, { width: 306, height: 396 }, true);
  close(fitted.x, 18);
  close(fitted.w, 612 - 36);
  close(fitted.y, (792 - fitted.h) / 2);
  assert.deepEqual(P.sheetBox(letter, { width: 700, height: 792 }, false), { x: -44, y: 0, w: 700, h: 792 });
});

test('how a print job ended, in words', () => {
  assert.equal(P.ending({ status: 'done' }), 'Sent to the printer.');
  assert.equal(P.ending({ status: 'cancelled' }), 'Printing cancelled. Nothing was sent.');
  assert.equal(P.ending({ status: 'failed', error: 'no paper' }), 'The pages could not be prepared for printing: no paper');
});

test('a radio group prints the button chosen last on, and every other of its name off', () => {
  const fields = [
    { id: '7R', name: 'choice', kind: 'radio' }, { id: '8R', name: 'choice', kind: 'radio' }, { id: '9R', name: 'choice', kind: 'radio' },
    { id: '10R', name: 'agree', kind: 'checkbox' }, { id: '11R', name: 'size', kind: 'radio' }, { id: '12R', name: 'size', kind: 'radio' },
  ];
  const cases = [
    // stored values, the last chosen on screen by name, what prints
    { stored: {}, last: {}, want: [] },
    { stored: { '7R': false }, last: {}, want: [] },
    { stored: { '7R': false, '9R': true }, last: { choice: '9R' }, want: [['7R', false], ['8R', false], ['9R', true]] },
    { stored: { '8R': true, '9R': true }, last: { choice: '8R' }, want: [['7R', false], ['8R', true], ['9R', false]] },
    { stored: { '8R': true, '9R': true }, last: {}, want: [['7R', false], ['8R', false], ['9R', true]] },
    { stored: { '8R': true, '9R': false }, last: { choice: '9R' }, want: [['7R', false], ['8R', true], ['9R', false]] },
    { stored: { '10R': true, '12R': true }, last: {}, want: [['11R', false], ['12R', true]] },
  ];
  for (const c of cases) {
    const states = P.chosenButtons(fields, (id) => c.stored[id], (name) => c.last[name]);
    assert.deepEqual([...states], c.want, JSON.stringify(c));
  }
});

test('the buttons\' states go into the print storage with a hash of their own', () => {
  const serializable = { map: new Map([['8R', { value: true, other: 1 }]]), hash: 'h', transfer: ['t'] };
  const out = P.withButtons(serializable, new Map([['8R', false], ['9R', true]]));
  assert.deepEqual([...out.map], [['8R', { value: false, other: 1 }], ['9R', { value: true }]]);
  assert.equal(out.hash, 'h|ombra-buttons:8R=0,9R=1');
  assert.deepEqual(out.transfer, ['t']);
  assert.equal(P.withButtons(serializable, new Map()), serializable);
  assert.deepEqual([...P.withButtons({ map: null, hash: '' }, new Map([['7R', true]])).map], [['7R', { value: true }]]);
});
