// Where a selection that starts outside the text begins (front/text-select.js): the line under the
// pointer, else the nearest one, and on it the nearest box and its edge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const T = createRequire(import.meta.url)(path.join(root, 'front/text-select.js'));

// Two lines of two words each, and a short third line.
const boxes = [
  { left: 100, top: 100, right: 180, bottom: 120 }, { left: 190, top: 100, right: 300, bottom: 120 },
  { left: 100, top: 130, right: 160, bottom: 150 }, { left: 170, top: 131, right: 260, bottom: 151 },
  { left: 100, top: 200, right: 140, bottom: 220 },
];

test('a press outside the text starts at the nearest character of the line under it', () => {
  const cases = [
    // x, y, what
    [90, 110, { index: 0, edge: 'start' }], // in the margin left of line one
    [40, 140, { index: 2, edge: 'start' }], // far in the margin, line two
    [350, 110, { index: 1, edge: 'end' }], // right of line one
    [185, 110, { index: 0, edge: 'end' }], // in the gap between two words, nearer the first
    [166, 141, { index: 3, edge: 'start' }], // in a gap nearer the second
    [150, 105, { index: 0, edge: 'inside' }],
    [120, 125, { index: 0, edge: 'inside' }], // between lines: the nearer one (5 above, 5 below: the first found)
    [120, 170, { index: 2, edge: 'inside' }], // nearer line two than line three
    [300, 300, { index: 4, edge: 'end' }], // below every line: the last
    [0, 0, { index: 0, edge: 'start' }], // above every line: the first
  ];
  for (const [x, y, want] of cases) assert.deepEqual(T.startBox(boxes, x, y), want, `${x}, ${y}`);
  assert.equal(T.startBox([], 10, 10), null);
});
