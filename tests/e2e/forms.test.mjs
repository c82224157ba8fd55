// Forms in the real window: Tab and Next follow the form's order, the required-field check,
// typing as history steps, Reset without changes, a certified PDF locked, and filled values in
// a save (read back by qpdf) and in a recovery draft across a restart.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { start, tempHome, screenshot, poll } from './harness.mjs';
import { formPdf } from './forms.mjs';
import { page, until, openFile, question, answer, draftOf } from './saving-steps.mjs';

const home = tempHome();
const file = (name, bytes) => { const p = path.join(home.HOME, name); fs.writeFileSync(p, bytes); return p; };
const form = file('Antrag.pdf', formPdf());
const fresh = file('Leer.pdf', formPdf());
const certified = file('Zertifiziert.pdf', formPdf({ certified: true }));
const drafted = file('Entwurf.pdf', formPdf());
const noFilling = path.join(home.HOME, 'Ohne.pdf');
execFileSync('qpdf', ['--encrypt', '', 'owner', '256', '--form=n', '--annotate=n', '--', form, noFilling]);

let run;
after(async () => { if (run) await run.stop(); });

const ready = (name) => `(() => { const d = OmbraDocuments.active; return d && d.name === ${JSON.stringify(name)} && d.formFields
  && d.scroller.querySelector('[data-element-id]') && d.annotations; })()`;
/** The id of the field named `name` (the first widget of a group). */
const idOf = (name) => page(run, `return OmbraDocuments.active.formFields.find((f) => f.name === arguments[0]).id;`, name);
const focusedId = () => page(run, `const a = document.activeElement; return a && a.dataset ? a.dataset.elementId || null : null;`);
const note = () => page(run, `const n = document.getElementById('form-note'); return n.hidden ? '' : document.getElementById('form-note-text').textContent;`);
const steps = () => page(run, `return OmbraDocuments.active.annotations.set.past.length;`);

async function open(pathname) {
  await openFile(run, pathname);
  await until(run, ready(path.basename(pathname)), `${path.basename(pathname)} with its fields`);
  await page(run, `document.querySelector('.ribbon-tab[data-tab="forms"]').click(); return true;`);
}

/** Focuses a field through the module; asks again while the opening document still takes the focus. */
async function focusField(name) {
  const id = JSON.stringify(await idOf(name));
  await until(run, `document.activeElement && document.activeElement.dataset.elementId === ${id}
    || (OmbraForms.focusField(OmbraDocuments.active, OmbraDocuments.active.formFields.find((f) => f.id === ${id})), false)`, `the focus in ${name}`);
  return JSON.parse(id);
}

async function press(...keys) {
  await run.driver.switchTo().activeElement().sendKeys(...keys);
}

test('Tab and Next follow the form\'s order across pages; Tab on the last field leaves the form', async () => {
  run = await start([], home);
  await open(form);
  const order = await page(run, `return OmbraDocuments.active.formFields.map((f) => f.name);`);
  assert.deepEqual(order, ['name', 'city', 'agree', 'colour', 'colour', 'size', 'phone', 'notes']);
  const ids = await page(run, `return OmbraDocuments.active.formFields.map((f) => f.id);`);
  await focusField('name');
  await press(Key.TAB);
  await until(run, `document.activeElement.dataset.elementId === ${JSON.stringify(ids[1])}`, 'Tab to City');
  await focusField('size');
  await press(Key.TAB);
  await until(run, `document.activeElement.dataset.elementId === ${JSON.stringify(ids[6])}`, 'Tab onto page 2');
  assert.equal(await page(run, 'return OmbraDocuments.active.page();'), 2);
  await press(Key.SHIFT, Key.TAB);
  await until(run, `document.activeElement.dataset.elementId === ${JSON.stringify(ids[5])}`, 'Shift+Tab back to page 1');
  await focusField('notes');
  await press(Key.TAB);
  await until(run, `document.activeElement.dataset.elementId !== ${JSON.stringify(ids[7])}`, 'Tab leaving the last field');
  assert.notEqual(await focusedId(), ids[0], 'Tab does not wrap');
  await page(run, `OmbraForms.lastField = { doc: OmbraDocuments.active, id: arguments[0] }; document.getElementById('form-next').click(); return true;`, ids[7]);
  await until(run, `document.activeElement.dataset.elementId === ${JSON.stringify(ids[0])}`, 'Next wrapping to the first field');
  await page(run, `document.getElementById('form-prev').click(); return true;`);
  await until(run, `document.activeElement.dataset.elementId === ${JSON.stringify(ids[7])}`, 'Previous wrapping to the last field');
  await screenshot(run.driver, 'forms-tab');
});

test('the required-field check lists four empty fields and the rest; a radio group counts once', async () => {
  await page(run, `document.getElementById('form-check').click(); return true;`);
  const said = await note();
  assert.equal(said, '5 required fields are empty: \u201cFull name\u201d on page 1, \u201cCity\u201d on page 1, \u201cI agree\u201d on page 1, \u201ccolour\u201d on page 1, and 1 more.');
  const nameId = await idOf('name');
  await until(run, `document.activeElement.dataset.elementId === ${JSON.stringify(nameId)}`, 'the focus on the first empty field');
  assert.equal(await page(run, `return document.querySelectorAll('.annotationLayer .field-missing').length >= 5;`), true);
});

test('typing becomes a history step after the pause, values are kept exactly, and Undo puts the old one back', async () => {
  const before = await steps();
  await focusField('name');
  await press(' Ada  Lovelace ');
  await until(run, `OmbraDocuments.active.annotations.set.past.length === ${before + 1}`, 'the typing pause');
  assert.equal(await page(run, `return document.getElementById('sb-save').textContent;`), 'Unsaved');
  assert.equal(await focusedId(), await idOf('name'), 'the field keeps the focus');
  await page(run, `OmbraAnnotateUI.undo(); return true;`);
  const nameId = await idOf('name');
  await until(run, `OmbraDocuments.active.scroller.querySelector('[data-element-id="${nameId}"]').value === ''`, 'Undo emptying the field');
  await page(run, `OmbraAnnotateUI.redo(); return true;`);
  await until(run, `OmbraDocuments.active.scroller.querySelector('[data-element-id="${nameId}"]').value === ' Ada  Lovelace '`, 'Redo');
  // Fill the rest that is required; the check then agrees.
  for (const [name, words] of [['city', 'Zürich'], ['phone', '+41 44 000']]) {
    await focusField(name);
    await press(words);
  }
  await focusField('agree');
  await press(Key.SPACE);
  const red = await idOf('colour');
  await page(run, `OmbraDocuments.active.scroller.querySelector('[data-element-id="${red}"]').click(); return true;`);
  await until(run, `OmbraDocuments.active.pdf.annotationStorage.getRawValue(${JSON.stringify(red)})?.value === true`, 'the radio button');
  await page(run, `document.getElementById('form-check').click(); return true;`);
  assert.equal(await note(), 'Every required field has a value.');
});

test('filled values are in the saved file, exactly as typed', async () => {
  await page(run, `window.__saved = OmbraSaving.save(); return true;`);
  await until(run, `document.getElementById('sb-save').textContent === 'Saved'`, 'the save');
  const json = JSON.parse(execFileSync('qpdf', ['--json=2', '--json-key=qpdf', form]).toString());
  const values = {};
  for (const [, o] of Object.entries(json.qpdf[1])) {
    const d = o && o.value;
    if (d && typeof d === 'object' && d['/T'] && d['/V'] !== undefined) values[d['/T'].replace(/^u:/, '')] = d['/V'];
  }
  assert.equal(values.name, 'u: Ada  Lovelace ');
  assert.equal(values.city, 'u:Zürich');
  assert.equal(values.phone, 'u:+41 44 000');
  assert.equal(values.agree, '/Yes');
  assert.equal(values.colour, '/Red');
});

test('Reset on a form at its defaults says so and makes no history step', async () => {
  await open(fresh);
  await page(run, `document.getElementById('form-reset').click(); return true;`);
  const asked = await question(run);
  assert.equal(asked.title, 'Reset form');
  assert.equal(asked.text[0], 'Put every field of \u201cLeer.pdf\u201d back to its default value? You can undo this.');
  await answer(run, 'reset');
  await until(run, `document.getElementById('form-note-text').textContent === 'Every field already has its default value.'`, 'the note');
  assert.equal(await steps(), 0);
  // With a change, Reset is one step that puts the default back.
  await focusField('city');
  await press('Bern');
  await until(run, `OmbraDocuments.active.annotations.set.past.length === 1`, 'the typing step');
  await page(run, `document.getElementById('form-reset').click(); return true;`);
  await question(run);
  await answer(run, 'reset');
  await until(run, `OmbraDocuments.active.annotations.set.past.length === 2`, 'the reset step');
  assert.equal(await page(run, `return OmbraDocuments.active.annotations.set.top().label;`), 'Reset form');
  const city = await idOf('city');
  assert.equal(await page(run, `return OmbraDocuments.active.scroller.querySelector('[data-element-id="${city}"]').value;`), '');
});

test('Check required fields outlines exactly the empty required fields, and nothing before', async () => {
  await open(file('Pflicht.pdf', formPdf()));
  const outlines = () => page(run, `const d = OmbraDocuments.active;
    const required = new Set(d.formFields.filter((f) => f.required).map((f) => f.id));
    return [...d.scroller.querySelectorAll('.annotationLayer [data-element-id]')].filter((e) => e.matches('input, textarea, select')).map((e) => {
      const s = getComputedStyle(e);
      return { id: e.dataset.elementId, required: required.has(e.dataset.elementId) || e.required, outline: s.outlineStyle === 'none' ? 'none' : s.outlineWidth + ' ' + s.outlineColor };
    });`);
  const before = await outlines();
  assert.ok(before.filter((f) => f.required).length >= 4, JSON.stringify(before));
  assert.deepEqual(before.filter((f) => f.outline !== 'none'), [], 'nothing is outlined before a check');
  await focusField('city');
  await press('Lyon');
  await page(run, `document.getElementById('form-check').click(); return true;`);
  await until(run, `document.querySelector('.annotationLayer .field-missing')`, 'the check');
  const cityId = await idOf('city');
  const after = await outlines();
  const outlined = after.filter((f) => f.outline !== 'none');
  assert.ok(outlined.length >= 3, JSON.stringify(after));
  assert.ok(outlined.every((f) => f.outline === '2px rgb(196, 43, 28)' && f.required && f.id !== cityId), JSON.stringify(outlined));
  assert.deepEqual(after.filter((f) => !f.required || f.id === cityId).filter((f) => f.outline !== 'none'), [], 'filled and optional fields are not outlined');
  await screenshot(run.driver, 'forms-required');
});

test('a certified PDF\'s fields are locked, and of the Forms buttons only Highlight fields is enabled', async () => {
  await open(certified);
  const reason = 'This PDF was certified by its author with no changes allowed';
  await until(run, `[...OmbraDocuments.active.scroller.querySelectorAll('.annotationLayer :is(input, select, textarea)')].every((e) => e.disabled && e.title === ${JSON.stringify(reason)})`, 'locked inputs');
  const buttons = await page(run, `return ['form-highlight', 'form-prev', 'form-next', 'form-check', 'form-clear', 'form-reset'].map((id) => document.getElementById(id).disabled);`);
  assert.deepEqual(buttons, [false, true, true, true, true, true]);
  assert.equal(await page(run, `return document.getElementById('form-next').title;`), reason);
  assert.ok((await note()).includes(`${reason}.`));
  await screenshot(run.driver, 'forms-certified');
});

test('a PDF that does not allow filling locks its fields with that reason', async () => {
  await open(noFilling);
  const reason = 'This PDF does not allow filling its form';
  await until(run, `[...OmbraDocuments.active.scroller.querySelectorAll('.annotationLayer :is(input, select, textarea)')].every((e) => e.disabled && e.title === ${JSON.stringify(reason)})`, 'locked inputs');
  assert.equal(await page(run, `return document.getElementById('form-check').title;`), reason);
});

test('a filled value survives a restart through the recovery draft', async () => {
  await open(drafted);
  await page(run, 'OmbraSaving.draftDelay = 200; return true;');
  await focusField('notes');
  await press('Entwurf: ä ö ü');
  await draftOf(home, 'Entwurf.pdf');
  await run.stop();
  run = await start([], home);
  for (;;) {
    const asked = await question(run);
    const mine = asked.text.join(' ').includes('Entwurf.pdf');
    await answer(run, mine ? 'restore' : 'discard');
    if (mine) break;
  }
  await until(run, ready('Entwurf.pdf'), 'the restored form');
  const notes = await page(run, `return OmbraDocuments.active.formFields.find((f) => f.name === 'notes').id;`);
  await until(run, `OmbraDocuments.active.pdf.annotationStorage.getRawValue(${JSON.stringify(notes)})?.value === 'Entwurf: ä ö ü'`, 'the restored value');
  await page(run, `OmbraDocuments.active.goToPage(2); return true;`);
  await until(run, `OmbraDocuments.active.scroller.querySelector('[data-element-id="${notes}"]')?.value === 'Entwurf: ä ö ü'`, 'the restored value in its field');
});
