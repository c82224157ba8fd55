// The PDF view's byte readers against a fake back end that keeps read_range's rules: at most
// 16 MiB a call, short at the end of the file, empty past it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const pdf = require(path.join(process.env.OMBRA_SOURCE_DIR || '../..', 'front/pdf-document.js'));
const CAP = 16 * 1048576;

function backEnd(size) {
  const file = new Uint8Array(size).map((_, i) => i % 251);
  const calls = [];
  const invoke = async (name, args) => {
    assert.equal(name, 'read_range');
    assert.ok(args.length <= CAP, `a call asks ${args.length} bytes, over the cap`);
    calls.push([args.start, args.length]);
    return file.slice(args.start, Math.min(size, args.start + args.length));
  };
  return { file, calls, invoke };
}

test('a range over the cap is read in capped calls and comes back whole', async () => {
  const size = CAP + CAP / 2 + 7;
  const b = backEnd(size);
  const got = await pdf.readSpan(b.invoke, 'x', 3, size - 3);
  assert.equal(got.length, size - 3);
  assert.deepEqual(got.subarray(0, 4), b.file.subarray(3, 7));
  assert.deepEqual(got.subarray(-4), b.file.subarray(-4));
  assert.deepEqual(b.calls, [[3, CAP], [3 + CAP, size - 3 - CAP]]);
});

test('a size of 0 or unknown is read until the back end answers empty, past any guess', async () => {
  for (const reported of [0, undefined, NaN]) {
    const b = backEnd(2 * CAP + 5);
    const got = await pdf.readWhole(b.invoke, 'x', Number(reported) || 0);
    assert.equal(got.length, 2 * CAP + 5);
    assert.deepEqual(b.calls.at(-1), [2 * CAP + 5, CAP], 'the last call is the empty one');
  }
  const empty = backEnd(0);
  assert.equal((await pdf.readWhole(empty.invoke, 'x', 0)).length, 0);
});

test('a known size is read in one call up to the whole-file limit, in ranges above it', async () => {
  const { wholeFile, firstRead, chunk } = pdf.LIMITS;
  const cases = [
    [1, { ranged: false }],
    [wholeFile, { ranged: false }],
    [wholeFile + 1, { ranged: true, first: firstRead, chunk }],
    [0, { ranged: false }],
  ];
  for (const [size, plan] of cases) assert.deepEqual(pdf.readPlan(size), plan, `size ${size}`);
  const b = backEnd(wholeFile);
  assert.equal((await pdf.readWhole(b.invoke, 'x', wholeFile)).length, wholeFile);
  assert.equal(b.calls.length, 1);
});

test('load failures and permissions read as the person is told', () => {
  const cases = [
    [{ name: 'InvalidPDFException' }, 'This file is damaged or is not a PDF Ombra can read.'],
    [{ name: 'ResponseException', missing: true }, 'The file could not be found.'],
    [{ name: 'PasswordException' }, 'This PDF needs a password.'],
    [{ name: 'UnknownErrorException', message: 'Illegal character: 41' }, 'This file is damaged: parts of it are not written the way a PDF is, and Ombra cannot read past them.'],
    [{ name: 'Error', message: 'Pages tree contains circular reference.' }, "This file's page list leads back into itself without reaching a page, so Ombra cannot show it."],
    [{ name: 'Error', message: 'Invalid page request.' }, "This file's page list does not lead to a page Ombra can show."],
    [{ name: 'RangeError', message: 'Maximum call stack size exceeded.' }, 'This file nests its parts more deeply than Ombra can follow, so it cannot be shown.'],
    [{ name: 'Error', message: 'odd' }, 'This file is damaged in a way Ombra cannot read past, so it cannot be shown.'],
  ];
  for (const [e, sentence] of cases) assert.equal(pdf.loadFailure(e), sentence);
  const F = { PRINT: 4, MODIFY_CONTENTS: 8, COPY: 16, MODIFY_ANNOTATIONS: 32, FILL_INTERACTIVE_FORMS: 256, COPY_FOR_ACCESSIBILITY: 512, PRINT_HIGH_QUALITY: 2048 };
  assert.deepEqual(pdf.permissionsFrom(null, F), { restricted: false, copy: true, print: true, annotate: true, fill: true, edit: true });
  for (const flags of [[512, 2048], new Set([512, 2048])]) {
    assert.deepEqual(pdf.permissionsFrom(flags, F), { restricted: true, copy: true, print: true, annotate: false, fill: false, edit: false });
  }
  assert.equal(pdf.permissionsFrom([32], F).fill, true, 'modifying annotations lets forms be filled');
});
