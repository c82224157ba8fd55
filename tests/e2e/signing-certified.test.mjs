// Certified documents in the real window: one certified with no changes allowed and then changed
// by another writer (an annotation over its text) says so wherever its status is shown, and a
// form fill saved into one certified for form filling changes only the field's value and its
// appearance. pdfsig and qpdf are the outside judges.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, screenshot } from './harness.mjs';
import { page, until, openFile, edit, question, answer } from './saving-steps.mjs';
import { certifiedPdf, appendedUpdate, pdfsigReport } from './signing-fixtures.mjs';

process.env.TAVO_OMBRA_KEYRING = 'off';
const home = tempHome();
const work = path.join(home.HOME, 'work');
fs.mkdirSync(work);

// The certified terms with a free text laid over them by another program's update.
const changedFile = path.join(home.HOME, 'terms.pdf');
fs.writeFileSync(changedFile, appendedUpdate(certifiedPdf(1, work), {
  9: '<< /Type /Annot /Subtype /FreeText /Rect [72 690 540 740] /Contents (The terms are void) /DA (/Helv 18 Tf 1 0 0 rg) /F 4 /P 3 0 R >>',
  3: '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 8 0 R /Annots [5 0 R 6 0 R 9 0 R] >>',
}, 10));
const formFile = path.join(home.HOME, 'form.pdf');
const formBytes = certifiedPdf(2, work);
fs.writeFileSync(formFile, formBytes);
// Certified with no changes allowed, then rewritten by another writer: its catalog without /Perms
// and a free text over the terms.
const droppedFile = path.join(home.HOME, 'dropped.pdf');
fs.writeFileSync(droppedFile, appendedUpdate(certifiedPdf(1, work), {
  1: '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R] /DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv 4 0 R >> >> >> >>',
  9: '<< /Type /Annot /Subtype /FreeText /Rect [72 690 540 740] /Contents (Contract: pay 9000 EUR to Mallory) /DA (/Helv 18 Tf 1 0 0 rg) /F 4 /P 3 0 R >>',
  3: '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 8 0 R /Annots [5 0 R 6 0 R 9 0 R] >>',
}, 10));
// Certified for form filling (P 2) and for annotating too (P 3), to be annotated.
const annotatedFiles = { 2: path.join(home.HOME, 'forms-only.pdf'), 3: path.join(home.HOME, 'annotating.pdf') };
for (const [level, file] of Object.entries(annotatedFiles)) fs.writeFileSync(file, certifiedPdf(Number(level), work));
// A signature whose byte range runs ten bytes past the end of the file.
const pastEndFile = path.join(home.HOME, 'past-end.pdf');
{
  const text = certifiedPdf(3, work).toString('latin1');
  const range = /\/ByteRange \[0 (\d{10}) (\d{10}) (\d{10})\]/.exec(text);
  const longer = String(Number(range[3]) + 10).padStart(10, '0');
  fs.writeFileSync(pastEndFile, Buffer.from(text.replace(range[0], `/ByteRange [0 ${range[1]} ${range[2]} ${longer}]`), 'latin1'));
}

let run;
before(async () => {
  run = await start([changedFile], home);
  await until(run, 'OmbraDocuments.active && OmbraDocuments.active.pdf && OmbraDocuments.active.signed', 'the certified document opened');
});
after(async () => { if (run) await run.stop(); });

const bar = () => page(run, `return document.getElementById('sb-permission').textContent;`);

test('a certified document changed after certifying says so in the status bar and the pane', async () => {
  assert.match(pdfsigReport(changedFile), /Not total document signed/);
  assert.equal(await page(run, 'return OmbraDocuments.active.certified;'), true);
  await until(run, `document.getElementById('sb-permission').textContent === 'Certified · changed after signing'`, 'the status-bar word of the changed certification');
  await page(run, `OmbraNav.show('signatures', true); return true;`);
  await until(run, `document.querySelectorAll('#sigs-list .sig-item').length === 1`, 'the signature listed');
  const item = await page(run, `const li = document.querySelector('#sigs-list .sig-item');
    return { signer: li.querySelector('.sig-signer').textContent, status: li.querySelector('.sig-status').textContent,
      line: li.querySelector('.sig-line').textContent, summary: document.getElementById('sigs-summary').textContent,
      count: document.getElementById('nav-count').textContent };`);
  assert.deepEqual(item, {
    signer: 'Cora Certifier', status: '! Changed after signing', line: 'Document changed after this signature · Identity not trusted',
    summary: '1 signature · 1 needs attention · Certified: no changes allowed', count: '1',
  });
  await (await run.driver.findElement({ css: '#sigs-list .sig-show' })).click();
  await until(run, `!document.getElementById('sigdetail').hidden && document.getElementById('sigdetail-body').textContent`, 'the details');
  const details = await page(run, `return document.getElementById('sigdetail-body').innerText;`);
  assert.match(details, /changes were added after it: annotations, form values or other changes\. Its signer certified the document with no changes allowed\./);
  assert.doesNotMatch(details, /does not yet tell/);
  // The ribbon draws its badge again when the document is shown again; the word stays honest.
  await page(run, `OmbraDocuments.emit('active', OmbraDocuments.active); return true;`);
  await until(run, `document.getElementById('sb-permission').textContent === 'Certified · changed after signing'`, 'the word after a redraw');
  assert.notEqual(await bar(), 'Certified: read-only');
  await screenshot(run.driver, 'signatures-certified-changed');
});

/** Every object of a PDF as qpdf reads it: "obj:N 0 R" to its value (a stream: its dictionary). */
function objectsOf(file) {
  const json = JSON.parse(execFileSync('qpdf', ['--json=2', '--json-key=qpdf', file]).toString());
  const out = {};
  for (const [key, o] of Object.entries(json.qpdf[1])) out[key] = o.stream ? o.stream.dict : o.value;
  return out;
}

/** The keys whose values differ between two dictionaries. */
function differing(a, b) {
  const keys = new Set([...Object.keys(a || {}), ...Object.keys(b || {})]);
  return [...keys].filter((k) => JSON.stringify(a?.[k]) !== JSON.stringify(b?.[k])).sort();
}

test('a form fill saved into a document certified for form filling changes only the value and its appearance', async () => {
  assert.match(pdfsigReport(formFile), /Total document signed/);
  await openFile(run, formFile);
  await until(run, `(() => { const d = OmbraDocuments.active; return d && d.name === 'form.pdf' && d.formFields
    && d.scroller.querySelector('[data-element-id]') && d.annotations; })()`, 'the form with its field');
  assert.equal(await page(run, 'return OmbraDocuments.active.certified;'), false);
  const id = await page(run, `return OmbraDocuments.active.formFields.find((f) => f.name === 'name').id;`);
  await until(run, `document.activeElement && document.activeElement.dataset.elementId === ${JSON.stringify(id)}
    || (OmbraForms.focusField(OmbraDocuments.active, OmbraDocuments.active.formFields.find((f) => f.id === ${JSON.stringify(id)})), false)`, 'the focus in the field');
  await run.driver.switchTo().activeElement().sendKeys('Ada Lovelace');
  await until(run, `OmbraDocuments.active.pdf.annotationStorage.getRawValue(${JSON.stringify(id)})?.value === 'Ada Lovelace'`, 'the typed value');
  await page(run, `window.__saved = OmbraSaving.save(); return true;`);
  await until(run, `document.getElementById('sb-save').textContent === 'Saved'`, 'the save');

  const saved = fs.readFileSync(formFile);
  assert.ok(saved.subarray(0, formBytes.length).equals(formBytes), 'the certified bytes are kept as they were');
  fs.writeFileSync(path.join(work, 'before.pdf'), formBytes);
  const was = objectsOf(path.join(work, 'before.pdf'));
  const now = objectsOf(formFile);
  assert.equal(now['obj:6 0 R']['/V'], 'u:Ada Lovelace');
  assert.deepEqual(differing(was['obj:6 0 R'], now['obj:6 0 R']), ['/AP', '/V'], 'the widget changes only its value and appearance: no /M, its /MK kept');
  // Of the objects the document had, only the field changed, and the catalog took the save's
  // metadata stream (the stamp of the producing program).
  const changed = Object.keys(was).filter((k) => k.startsWith('obj:') && differing(was[k], now[k]).length > 0);
  assert.ok(changed.every((k) => k === 'obj:6 0 R' || (k === 'obj:1 0 R' && differing(was[k], now[k]).join() === '/Metadata')), changed.join(', '));
  const report = pdfsigReport(formFile);
  assert.match(report, /Not total document signed/);
  assert.match(report, /Signature is Valid/);
  await until(run, `document.getElementById('sb-permission').textContent === 'Signed · changed after signing'`, 'the word after the fill');
});

test('a certification stays when a later update drops /Perms from the catalog', async () => {
  await openFile(run, droppedFile);
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'dropped.pdf' && OmbraDocuments.active.signed`, 'the rewritten document');
  assert.equal(await page(run, 'return OmbraDocuments.active.certified;'), true);
  await until(run, `document.getElementById('sb-permission').textContent === 'Certified · changed after signing'`, 'the status-bar word');
  // The banner over the form tells of the certification, not of a plain signature.
  await until(run, `!document.getElementById('form-note').hidden
    && document.getElementById('form-note-text').textContent === 'This PDF was certified by its author with no changes allowed.'`, 'the certified banner');
  await page(run, `OmbraNav.show('signatures', true); return true;`);
  await until(run, `document.getElementById('sigs-summary').textContent === '1 signature · 1 needs attention · Certified: no changes allowed'`, 'the certified summary');
  // Save goes to a copy, as for any document certified with no changes allowed.
  await page(run, `window.__asked = OmbraSaving.save(); return true;`);
  const q = await question(run);
  assert.equal(q.title, 'Save to a copy');
  assert.match(q.text.join(' '), /certified by its author with no changes allowed/);
  await answer(run, 'cancel');
});

test('an annotation saved into a document certified for form filling goes to a copy; one certified for annotating takes it', async () => {
  for (const level of [2, 3]) {
    const file = annotatedFiles[level];
    const before = fs.readFileSync(file);
    await openFile(run, file);
    await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === ${JSON.stringify(path.basename(file))} && OmbraDocuments.active.annotations`, `the document certified with P ${level}`);
    assert.equal(await page(run, 'return OmbraDocuments.active.opened.certification;'), level);
    assert.equal(await page(run, 'return OmbraDocuments.active.certified;'), false);
    await edit(run);
    await page(run, `window.__saved = OmbraSaving.save(); return true;`);
    if (level === 2) {
      const q = await question(run);
      assert.equal(q.title, 'Save to a copy');
      assert.match(q.text.join(' '), /for form filling and signing only, so comments and markup cannot be saved into it/);
      assert.deepEqual(q.buttons, ['copy', 'cancel']);
      await answer(run, 'cancel');
      assert.ok(fs.readFileSync(file).equals(before), 'the certified file is left as it was');
    } else {
      await until(run, `document.getElementById('sb-save').textContent === 'Saved'`, 'the save over the file');
      assert.ok(fs.readFileSync(file).subarray(0, before.length).equals(before));
      assert.match(pdfsigReport(file), /Signature is Valid/);
    }
  }
});

test('a save over a file whose signature runs past its end asks first', async () => {
  const before = fs.readFileSync(pastEndFile);
  await openFile(run, pastEndFile);
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'past-end.pdf' && OmbraDocuments.active.annotations`, 'the document');
  assert.equal(await page(run, 'return OmbraDocuments.active.opened.pastEnd;'), true);
  await edit(run);
  await page(run, `window.__saved = OmbraSaving.save(); return true;`);
  const q = await question(run);
  assert.equal(q.title, 'A signature will no longer match');
  assert.match(q.text[0], /covers bytes past the end of the file/);
  assert.deepEqual(q.buttons, ['copy', 'save', 'cancel']);
  assert.equal(q.primary, 'copy');
  await screenshot(run.driver, 'signatures-past-end-question');
  await answer(run, 'cancel');
  assert.ok(fs.readFileSync(pastEndFile).equals(before), 'nothing written on Cancel');
  await page(run, `window.__saved = OmbraSaving.save(); return true;`);
  await question(run);
  await answer(run, 'save');
  await until(run, `document.getElementById('sb-save').textContent === 'Saved'`, 'the save after Save anyway');
  assert.ok(fs.readFileSync(pastEndFile).subarray(0, before.length).equals(before));
});
