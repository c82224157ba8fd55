// Relocating a book mark by its quote: the occurrence whose text either side is most like the
// stored context wins, the first on a tie, none when the quote is gone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { findQuote, common } = require(path.join(process.env.OMBRA_SOURCE_DIR || '../..', 'front/book-annotation-layer.js'));

test('characters in common at the ends and at the starts', () => {
  assert.equal(common('the red fox', 'a fox', true), 4);
  assert.equal(common('jumps over', 'jumped', false), 4);
  assert.equal(common('', 'x', false), 0);
});

test('the quote moves to the occurrence with the best-matching context', () => {
  const cases = [
    // [text, quote, prefix, suffix, expected index]
    ['one cat here. two cat there.', 'cat', 'two ', ' there', 18],
    ['one cat here. two cat there.', 'cat', 'one ', ' here', 4],
    ['a cat, a cat', 'cat', 'x', 'y', 2], // equal scores: the first
    ['no such words', 'cat', 'a', 'b', -1],
    ['aaaa', 'aa', '', 'aa', 0], // overlapping occurrences are looked at too
    ['new words before. The old quote stays here.', 'old quote', 'The ', ' stays', 22],
  ];
  for (const [text, quote, prefix, suffix, at] of cases) assert.equal(findQuote(text, quote, prefix, suffix), at, `${quote} in ${text}`);
});

test('only the 32 characters either side count', () => {
  const far = 'x'.repeat(40);
  const text = `${far}A cat${far} B cat`;
  assert.equal(findQuote(text, 'cat', 'B ', ''), text.lastIndexOf('cat'));
  assert.equal(findQuote(text, 'cat', `${far}A `, ''), text.indexOf('cat'));
});
