// What the page unpacks from a book's ZIP: the caps on one entry, on all of them and on the
// pictures, judged from the sizes the entries state before anything is unpacked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { checkEntries, LIMITS } = require(path.join(process.env.OMBRA_SOURCE_DIR || '../..', 'front/book-zip.js'));
const MIB = 1048576;
const entry = (filename, mib) => ({ filename, uncompressedSize: mib * MIB });

test('one entry, all of them and all the pictures are capped by what they say they unpack to', () => {
  const cases = [
    [[entry('a.xhtml', 257)], 'a part of it unpacks to more than 256 MB'],
    [[entry('a.bin', 250), entry('b.bin', 250), entry('c.bin', 250), entry('d.bin', 250), entry('e.bin', 30)], 'it unpacks to more than 1024 MB'],
    [[entry('p1.jpg', 250), entry('p2.JPEG', 250), entry('Images/p3.png', 13)], 'its pictures unpack to more than 512 MB'],
    [[entry('a.webp', 200), entry('b.avif', 200), entry('c.SVG', 113)], 'its pictures unpack to more than 512 MB'],
    [[entry('p1.jpg', 256), entry('p2.jpg', 256)], null],
    [[entry('p1.jpg', 250), entry('font.ttf', 250), entry('text.xhtml', 250)], null],
  ];
  for (const [entries, sentence] of cases) {
    const what = entries.map((e) => e.filename).join();
    if (sentence) assert.throws(() => checkEntries(entries), { message: sentence }, what);
    else assert.doesNotThrow(() => checkEntries(entries), what);
  }
  assert.equal(LIMITS.pictures, 512 * MIB);
});
