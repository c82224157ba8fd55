// The book view's rules that need no window: how a book's bytes are read (by ranges, at most one
// piece a call, nothing for a book over the size limit), the file name foliate-js is given, the
// sentences of a failed opening, and text size as zoom.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { OmbraBookDocument, RangedFile, openFailure, fileNameFor, LIMITS } = require(path.join(process.env.OMBRA_SOURCE_DIR || '../..', 'front/book-document.js'));
const MIB = 1048576;

/** A fake read_range over a file of `size` bytes (byte i is i % 251); it records its calls. */
function backEnd(size) {
  const calls = [];
  const invoke = async (name, args) => {
    assert.equal(name, 'read_range');
    assert.ok(args.length <= 16 * MIB, 'no call asks more than one piece');
    calls.push([args.start, args.length]);
    const end = Math.min(size, args.start + args.length);
    return Uint8Array.from({ length: Math.max(0, end - args.start) }, (_, i) => (args.start + i) % 251);
  };
  const read = (start, length) => invoke('read_range', { id: 'x', start, length });
  return { calls, invoke, read };
}

const book = (size, kind, invoke) => new OmbraBookDocument({ id: 'x', name: 'n', opened: { size, kind }, invoke, host: null });

test('a book over 512 MiB fails before anything is read; one of exactly 512 MiB is read only as asked', async () => {
  const over = backEnd(0);
  await assert.rejects(book(LIMITS.largest + 1, 'epub', over.invoke).readFile(), { message: 'This book is larger than Ombra opens (512 MB).' });
  assert.deepEqual(over.calls, []);
  const exact = backEnd(0);
  const file = await book(LIMITS.largest, 'epub', exact.invoke).readFile();
  assert.equal(file.size, LIMITS.largest);
  assert.equal(file.name, 'book.epub');
  assert.deepEqual(exact.calls, [], 'opening reads nothing yet');
});

test('ranged reads: slices as a Blob slices, in pieces of at most 16 MiB, a short file is an error', async () => {
  const size = 16 * MIB + 10;
  const b = backEnd(size);
  const file = new RangedFile(b.read, size, 'book.epub');
  const whole = new Uint8Array(await file.arrayBuffer());
  assert.equal(whole.length, size);
  assert.deepEqual(b.calls, [[0, 16 * MIB], [16 * MIB, 10]]);
  assert.equal(whole[size - 1], (size - 1) % 251);
  b.calls.length = 0;
  const cases = [[[0, 4], [0, 1, 2, 3]], [[-3], [(size - 3) % 251, (size - 2) % 251, (size - 1) % 251]], [[5, 2], []], [[size - 1, size + 9], [(size - 1) % 251]]];
  for (const [args, bytes] of cases) assert.deepEqual(Array.from(new Uint8Array(await file.slice(...args).arrayBuffer())), bytes, String(args));
  assert.deepEqual(Array.from(new Uint8Array(await file.slice(10, 20).slice(2, 4).arrayBuffer())), [12, 13], 'a slice of a slice');
  const short = new RangedFile(backEnd(3).read, 5, 'book.epub');
  await assert.rejects(short.arrayBuffer(), /ended before its stated size/);
});

test('a FictionBook that begins with PK is handed over as zipped; other kinds by their names', async () => {
  const pk = new Uint8Array([0x50, 0x4b, 3, 4]);
  assert.equal(fileNameFor('fb2', pk), 'book.fbz');
  assert.equal(fileNameFor('fb2', new Uint8Array([0x3c, 0x3f])), 'book.fb2');
  assert.equal(fileNameFor('mobi', pk), 'book.mobi');
  assert.equal(fileNameFor('cbz', pk), 'book.cbz');
  assert.equal(fileNameFor('unknown', pk), 'book.epub');
  const zipped = async (size) => (await book(size, 'fb2', async (n, a) => Uint8Array.from([0x50, 0x4b]).subarray(0, a.length)).readFile()).name;
  assert.equal(await zipped(100), 'book.fbz');
});

test('the sentences of a book that does not open', () => {
  class UnsupportedTypeError extends Error {}
  class NotFoundError extends Error {}
  const cases = [
    ['epub', new UnsupportedTypeError('File type not supported'), 'This EPUB book is in a form Ombra cannot read.'],
    ['cbz', new UnsupportedTypeError('x'), 'This comic book is in a form Ombra cannot read.'],
    ['mobi', new NotFoundError('File not found'), 'The file is empty.'],
    ['epub', new Error('The book is Encrypted'), 'This book is protected (DRM), and Ombra cannot read protected books.'],
    ['mobi', new Error('DRM is on'), 'This book is protected (DRM), and Ombra cannot read protected books.'],
    ['fb2', new Error('bad XML'), 'This FictionBook could not be opened: bad XML'],
    ['markdown', 'is not readable', 'This Markdown file could not be opened: is not readable'],
    ['other', new Error('x'), 'This book could not be opened: x'],
  ];
  for (const [kind, e, sentence] of cases) assert.equal(openFailure(kind, e), sentence, sentence);
});

test('zoom is text size: clamped to 50..300 %, a preset name is 100 %', () => {
  const d = book(10, 'epub', async () => new Uint8Array(0));
  const scales = [];
  d.on('scale', (s) => scales.push(s.scale));
  for (const [value, percent] of [[4, 300], [0.1, 50], [1.234, 123], ['page-fit', 100]]) {
    d.setZoom(value);
    assert.equal(d.reading.fontScale, percent, String(value));
  }
  assert.deepEqual(scales, [3, 0.5, 1.23, 1]);
});
