// The form rules (front/forms.js) as a plain module: field records, values, the required-field
// sentence, the order of Previous and Next, the note, and what Reset changes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { nodeShims, pdfOf } from './pdfjs-node.mjs';
import { formPdf } from '../e2e/forms.mjs';
import { makePdf } from '../e2e/pdfs.mjs';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const F = createRequire(import.meta.url)(path.join(root, 'front/forms.js'));

const widget = (over) => Object.assign({ id: '1R', subtype: 'Widget', fieldType: 'Tx', fieldName: 'name' }, over);
const field = (over, page = 1) => F.fieldRecord(widget(over), page);

test('widgets with a field type become field records of the right kind; other annotations do not', () => {
  const kinds = [
    [{ fieldType: 'Tx' }, 'text'], [{ fieldType: 'Ch' }, 'choice'], [{ fieldType: 'Sig' }, 'signature'],
    [{ fieldType: 'Btn', checkBox: true }, 'checkbox'], [{ fieldType: 'Btn', radioButton: true }, 'radio'],
    [{ fieldType: 'Btn', pushButton: true }, 'button'], [{ fieldType: 'Btn' }, 'other'],
  ];
  for (const [over, kind] of kinds) assert.equal(field(over).kind, kind, JSON.stringify(over));
  assert.equal(F.fieldRecord({ id: '2R', subtype: 'Link' }, 1), null);
  assert.equal(F.fieldRecord({ id: '3R', subtype: 'Widget' }, 1), null);
  const r = field({ alternativeText: 'Full name', actions: { Keystroke: ['x'] }, buttonValue: 'On', required: true }, 3);
  assert.deepEqual([r.label, r.scripted, r.exportValue, r.page, r.required], ['Full name', true, 'On', 3, true]);
  assert.equal(field({ actions: new Map() }).scripted, false);
  assert.equal(field({ alternativeText: '' }).label, 'name');
});

test('a box is ticked only when its value is its export value; a stored value wins', () => {
  const box = field({ fieldType: 'Btn', checkBox: true, exportValue: 'Yes', fieldValue: 'Yes' });
  assert.equal(F.currentValue(box, undefined), true);
  assert.equal(F.currentValue(Object.assign({}, box, { fieldValue: 'Off' }), undefined), false);
  assert.equal(F.currentValue(box, { value: false }), false);
  const text = field({ fieldValue: '  keep  me ' });
  assert.equal(F.currentValue(text, undefined), '  keep  me ');
  assert.equal(F.currentValue(text, { value: ' typed ' }), ' typed ');
});

test('the required-field sentence: none, all filled, one, five with one more, and the scripts suffix', () => {
  const f = (label, page, name = '') => ({ label, name, page });
  const five = [f('A', 1), f('B', 1), f('C', 2), f('', 2, 'dname'), f('', 3)];
  assert.equal(F.requiredMessage([], [], false), 'This form marks no fields as required.');
  assert.equal(F.requiredMessage(five, [], false), 'Every required field has a value.');
  assert.equal(F.requiredMessage(five, [five[0]], false), '1 required field is empty: \u201cA\u201d on page 1.');
  assert.equal(F.requiredMessage(five, five, false),
    '5 required fields are empty: \u201cA\u201d on page 1, \u201cB\u201d on page 1, \u201cC\u201d on page 2, \u201cdname\u201d on page 2, and 1 more.');
  assert.match(F.requiredMessage(five, five.slice(0, 4), true), /page 2\. Ombra does not run this form's scripts, so the checks they make were not run\.$/);
});

test('a radio group is required once and empty only while none of its buttons is on', () => {
  const radio = (id, buttonValue) => field({ id, fieldType: 'Btn', radioButton: true, fieldName: 'colour', buttonValue, required: true });
  const fields = [radio('r1', 'Red'), radio('r2', 'Blue'), field({ id: 't', required: true })];
  assert.deepEqual(F.requiredOnes(fields).map((x) => x.id), ['r1', 't']);
  const values = new Map([['r2', true]]);
  const valueOf = (g) => values.get(g.id) ?? F.currentValue(g, undefined);
  assert.equal(F.isEmpty(fields[0], valueOf, fields), false);
  values.set('r2', false);
  assert.equal(F.isEmpty(fields[0], valueOf, fields), true);
  const cases = [[' \n ', true], ['x', false], [undefined, true], [[' ', ''], true], [['S'], false]];
  for (const [v, empty] of cases) assert.equal(F.isEmpty(fields[2], () => v, fields), empty, JSON.stringify(v));
});

test('Previous and Next wrap around; from no field they start at an end', () => {
  const cases = [[3, -1, 1, 0], [3, -1, -1, 2], [3, 2, 1, 0], [3, 0, -1, 2], [3, 1, 1, 2], [0, -1, 1, -1]];
  for (const [count, at, dir, want] of cases) assert.equal(F.stepIndex(count, at, dir), want, `${count} ${at} ${dir}`);
});

test('read-only and hidden fields are not fillable; signatures are in the order', () => {
  assert.equal(F.isFillable(field({ readOnly: true })), false);
  assert.equal(F.isFillable(field({ hidden: true })), false);
  assert.equal(F.isFillable(field({ fieldType: 'Btn', pushButton: true })), false);
  assert.equal(F.inOrder(field({ fieldType: 'Sig' })), true);
});

test('the note joins its parts in order', () => {
  assert.equal(F.noteOf({ pureXfa: true, fillable: true, scripted: true }), 'This is a dynamic (XFA) form. Ombra cannot show or fill it.');
  assert.equal(F.noteOf({ fillable: true, scripted: true, locked: F.lockOf({ certified: true }), signed: true, certified: true }),
    'This form has scripts for calculations or checks. Ombra does not run them, so totals and checks are not updated as you type. This PDF was certified by its author with no changes allowed.');
  assert.equal(F.noteOf({ fillable: false, locked: 'x', signed: true }),
    'This PDF is signed. Changes you save are added after its signatures, and readers will show them as changes made after signing.');
  assert.equal(F.lockOf({}, { fill: false }), 'This PDF does not allow filling its form');
  assert.equal(F.lockOf({}, { fill: true }), null);
});

test('Reset changes only what is not at its default, and keeps the value before', () => {
  const fields = [
    field({ id: 'a', fieldValue: '' }),
    field({ id: 'b', fieldValue: 'typed in file', defaultFieldValue: 'dv' }),
    field({ id: 'c', fieldType: 'Btn', checkBox: true, exportValue: 'Yes', fieldValue: 'Off', defaultFieldValue: 'Off' }),
    field({ id: 'd', fieldType: 'Ch', fieldValue: ['M'], defaultFieldValue: 'M', options: [] }),
    field({ id: 'e', fieldValue: 'x', readOnly: true }),
  ];
  assert.deepEqual(F.resetChanges(fields, () => undefined).map((c) => c.id), ['b']);
  const stored = { a: { value: 'now' }, c: { value: true }, d: { value: 'L' } };
  const changes = F.resetChanges(fields, (id) => stored[id]);
  assert.deepEqual(changes, [
    { id: 'a', before: { value: 'now' }, after: { value: '' } },
    { id: 'b', before: undefined, after: { value: 'dv' } },
    { id: 'c', before: { value: true }, after: { value: false } },
    { id: 'd', before: { value: 'L' }, after: { value: 'M' } },
  ]);
});

const pdfjsDir = path.join(root, 'node_modules/pdfjs-dist');

/** A one-field form on page 2 of 3 whose widget does not name its page (no /P). */
function formWithoutPageRefs() {
  return pdfOf([
    '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] >> >>',
    '<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [6 0 R] >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>',
    '<< /Type /Annot /Subtype /Widget /FT /Tx /T (lone) /Rect [10 10 100 30] >>',
  ]);
}

test('only the pages that hold fields are read for the form, as pdf.js places its fields', { skip: !fs.existsSync(pdfjsDir) && 'pdfjs-dist is not installed' }, async () => {
  nodeShims();
  const pdfjs = await import(pathToFileURL(path.join(pdfjsDir, 'legacy/build/pdf.mjs')).href);
  const cases = [
    ['a 2,000-page form with fields on its first two pages', formPdf({ pages: 2000 }), [1, 2]],
    ['a form of one page', formPdf({ pages: 1 }), [1]],
    ['a long file without a form', makePdf(Array.from({ length: 300 }, (_, i) => ({ lines: [`page ${i + 1}`] }))), []],
    ['a widget that does not name its page', formWithoutPageRefs(), [2]],
  ];
  for (const [what, bytes, pages] of cases) {
    const task = pdfjs.getDocument({ data: new Uint8Array(bytes), verbosity: 0 });
    try {
      const doc = await task.promise;
      assert.deepEqual(F.fieldPages(await doc.getFieldObjects(), doc.numPages), pages, what);
    } finally {
      await task.destroy();
    }
  }
  assert.deepEqual(F.fieldPages(new Map([['lost', [{ page: -1 }]]]), 3), [1, 2, 3], 'a field whose page is unknown reads every page');
});
