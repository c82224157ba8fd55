// The rules of the Create signature dialog: proposed names, the image bound, the pad's points,
// the tabs' arrow keys and the style as entered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const C = createRequire(import.meta.url)('../../front/sign-create.js');

test('the proposed name, the image bound and the first kind', () => {
  assert.equal(C.proposedName(0), 'My signature');
  assert.equal(C.proposedName(1), 'Signature 2');
  assert.equal(C.imageRefusal(12 * 1024 * 1024), 'This image is larger than 10 MB. Choose a smaller one.');
  assert.equal(C.imageRefusal(9 * 1024 * 1024), '');
  assert.equal(C.imageRefusal(10 * 1024 * 1024), '');
  assert.equal(C.firstKind({ kind: 'image' }, 'draw'), 'image');
  assert.equal(C.firstKind(null, 'draw'), 'draw');
  assert.equal(C.firstKind(null, null), 'type');
});

test('pad points are rounded to a tenth and kept only 1 pixel apart', () => {
  const s = [];
  assert.equal(C.addPoint(s, 10.04, 20.06), true);
  assert.equal(C.addPoint(s, 10.5, 20.5), false);
  assert.equal(C.addPoint(s, 11.04, 20.1), true);
  assert.deepEqual(s, [10, 20.1, 11, 20.1]);
});

test('the arrow keys move between the tabs, wrapping', () => {
  const cases = [['type', 'ArrowRight', 'draw'], ['image', 'ArrowRight', 'type'], ['type', 'ArrowLeft', 'image'], ['draw', 'Enter', null]];
  for (const [from, key, want] of cases) assert.equal(C.arrowKind(from, key), want, `${from} ${key}`);
});

const base = { id: 'x', name: ' Mine ', printedName: ' Ada ', reason: ' ok ', showName: true, showDate: false, showReason: true, layout: 'beside', created: '2026-01-01T00:00:00.000Z' };

test('the style as entered: what each kind needs, and what it keeps', () => {
  const missing = [
    [{ kind: 'type', typed: { text: '  ', font: 'formal' } }, 'Type the name to sign.'],
    [{ kind: 'draw', strokes: [] }, 'Draw your signature in the box.'],
    [{ kind: 'image', image: null }, 'Choose an image of your signature.'],
  ];
  for (const [e, message] of missing) assert.throws(() => C.styleOf(Object.assign({}, base, e)), { message });

  const typed = C.styleOf(Object.assign({}, base, { kind: 'type', typed: { text: ' Ada ', font: 'formal' }, outlines: [[0, 0, 1, 0, 1, 1]], strokes: [[1, 2]] }));
  assert.deepEqual(typed, { id: 'x', name: 'Mine', kind: 'type', printedName: 'Ada', reason: 'ok', showName: true, showDate: false, showReason: true,
    layout: 'beside', created: '2026-01-01T00:00:00.000Z', typed: { text: 'Ada', font: 'formal' }, outlines: [[0, 0, 1, 0, 1, 1]] });

  const drawn = C.styleOf(Object.assign({}, base, { kind: 'draw', strokes: [[1, 2, 3, 4]], sync: { off: true } }));
  assert.deepEqual([drawn.strokes, drawn.strokeWidth, drawn.sync], [[[1, 2, 3, 4]], 2.6, { off: true }]);

  const image = { src: 'data:image/png;base64,AA', width: 3, height: 2, fileName: 'ink.png', original: 'data:x', samples: [1, 2, 3] };
  const pictured = C.styleOf(Object.assign({}, base, { kind: 'image', image, removeWhite: false, fit: 'whole', layout: 'sideways' }));
  assert.deepEqual(pictured.image, { src: 'data:image/png;base64,AA', width: 3, height: 2, fileName: 'ink.png', original: 'data:x' });
  assert.deepEqual([pictured.removeWhite, pictured.fit, pictured.layout], [false, 'whole', 'above']);
});
