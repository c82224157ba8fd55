// Certificate signatures as the person placed them: upright on pages a /Rotate turns, in the
// placed rectangle and with the style's proportions, every detail line drawn (outlines where
// WinAnsi has no letters for it), a cancelled picture chooser that keeps the Create dialog, the
// pane redrawn after a save, and an identity whose side record is damaged. poppler's pdftoppm,
// pdftotext and pdfsig judge the files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, answerFileDialog, screenshot, call } from './harness.mjs';
import { page, until, edit, answer, openFile } from './saving-steps.mjs';
import { fieldPdf, turnedPdf, pdfsigReport, shownPage, inkOf, shownRect } from './signing-fixtures.mjs';
import { certificatesFolder, begin, answered } from './certificate-steps.mjs';

process.env.TAVO_OMBRA_KEYRING = 'off';
const home = tempHome();
const work = path.join(home.HOME, 'work');
fs.mkdirSync(work);
const upright = path.join(work, 'upright.pdf');
fs.writeFileSync(upright, fieldPdf());
const turned = { 90: path.join(work, 'turned-90.pdf'), 270: path.join(work, 'turned-270.pdf') };
for (const [rotate, file] of Object.entries(turned)) fs.writeFileSync(file, turnedPdf(Number(rotate)));
const FIELD = [100, 300, 160, 500];
const DPI = 144;

let run;
let ada;
before(async () => {
  run = await start([upright], home);
  await until(run, 'OmbraDocuments.active && OmbraDocuments.active.annotations && OmbraDocuments.active.pdf', 'the document opened');
  const made = await call(run.driver, 'cert_create', {
    identity: { name: 'Łukasz Dvořák', validFrom: '2026-01-01', validUntil: '2031-01-01', keyType: 'p256' },
    password: 'secret-1', remember: false,
  });
  assert.ok(made.ok, JSON.stringify(made));
  ada = made.ok;
  // A drawn mark with the printed name, the date and a reason; two of the lines are outside WinAnsi.
  await page(run, `OmbraSignatures.save({ id: 'turned', name: 'Turned', kind: 'draw', strokes: [[0, 30, 40, 0, 80, 30, 120, 0, 160, 30]], strokeWidth: 2.6,
    printedName: 'Łukasz Dvořák', reason: 'Одобрено (ok)', showName: true, showDate: true, showReason: true, layout: 'above' }, true); return true;`);
});
after(async () => { if (run) await run.stop(); });

const dialogOpen = (id) => `document.querySelector('dialog.ombra-dialog[open] #${id}')`;

/** Fills the open signing dialog: the style, the copy's name; answers "sign". */
async function fillSigning(name) {
  await until(run, `${dialogOpen('cs-cert')}?.value`, 'the signing dialog with a certificate');
  await page(run, `const d = document.querySelector('dialog.ombra-dialog[open]');
    const style = d.querySelector('#cs-style');
    if (!style.disabled) { style.value = 'turned'; style.dispatchEvent(new Event('change')); }
    d.querySelector('#cs-name').value = arguments[0];
    if (!d.querySelector('#cs-password').hidden) d.querySelector('#cs-password').value = 'secret-1';
    return true;`, name);
  await answer(run, 'sign');
}

/** Saves the signed copy and waits until it is on screen; answers its path. */
async function savedCopy(name) {
  await answerFileDialog('Save the signed copy');
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === '${name}.pdf' && OmbraDocuments.active.pdf`, `${name} opened`);
  return path.join(home.HOME, `${name}.pdf`);
}

/** Signs the document on screen with the style placed at the centre of `at` (PDF points); answers the file and the placed rectangle. */
async function signAnywhere(name, at) {
  await page(run, `OmbraSignUI.certSign({}); return true;`);
  await fillSigning(name);
  await until(run, `!document.getElementById('sign-pane').hidden && OmbraDocuments.active.annotations.placing`, 'the placement pane');
  const rect = await page(run, `const l = OmbraDocuments.active.annotations; const r = l.placing.rect;
    const [w, h] = [r[2] - r[0], r[3] - r[1]]; const [x, y] = arguments[0];
    l.movePlacing(1, [x - w / 2, y - h / 2, x + w / 2, y + h / 2]); return l.placing.rect;`, at);
  const x = await page(run, `const x = document.getElementById('sign-x'); return document.activeElement === x && x.value;`);
  await (await run.driver.findElement({ css: '#sign-done' })).click();
  return { file: await savedCopy(name), rect, x };
}

/** Signs the "Approval" field of the document on screen; answers the file. */
async function signField(name) {
  await page(run, `OmbraSignUI.signField({ page: 1, rect: arguments[0], name: 'Approval', label: 'Approval' }); return true;`, FIELD);
  await fillSigning(name);
  return { file: await savedCopy(name), rect: FIELD };
}

/** What poppler shows of a signed copy around `wanted` (pixels): the ink's box and bands, and whether pdfsig accepts it. */
function judged(file, wanted) {
  const margin = 30;
  const ink = inkOf(shownPage(file, DPI), [wanted[0] - margin, wanted[1] - margin, wanted[2] + margin, wanted[3] + margin]);
  const [x1, y1, x2, y2] = ink.box;
  return { ink, ratio: (x2 - x1) / (y2 - y1), valid: /Signature is Valid/.test(pdfsigReport(file)) };
}

const inside = (box, rect, slack = 2) => box[0] >= rect[0] - slack && box[1] >= rect[1] - slack && box[2] <= rect[2] + slack && box[3] <= rect[3] + slack;

let reference = null;

test('on an upright page every detail line is drawn: WinAnsi as text, the rest as outlines', async () => {
  const { file, rect, x } = await signAnywhere('upright-signed', [300, 450]);
  const wanted = shownRect(rect, 0, DPI);
  reference = judged(file, wanted);
  // The focused X box follows the move.
  assert.equal(x, (Math.round((rect[0] * 25.4) / 72 * 10) / 10).toFixed(1));
  assert.ok(reference.valid, pdfsigReport(file));
  assert.ok(inside(reference.ink.box, wanted), `ink ${reference.ink.box} in ${wanted}`);
  // The mark, the name, the date and the reason: four bands of ink one under the other.
  assert.equal(reference.ink.bands, 4, 'every line has its ink');
  const text = execFileSync('pdftotext', ['-f', '1', '-l', '1', file, '-']).toString();
  const today = await page(run, `return OmbraSignatures.dateText(new Date());`);
  assert.ok(text.includes(today), `the date is text: ${text}`);
});

test('after a save over the signed copy the open pane says it changed', async () => {
  await until(run, `document.querySelector('#sigs-list .sig-status')?.textContent === '✓ Valid'`, 'the valid signature listed');
  await edit(run);
  await page(run, `OmbraSaving.save(OmbraDocuments.active); return true;`);
  await until(run, `document.getElementById('sb-save').textContent === 'Saved'`, 'the save');
  await until(run, `document.querySelector('#sigs-list .sig-status')?.textContent === '! Changed after signing'`, 'the pane redrawn');
  assert.equal(await page(run, `return document.getElementById('sb-permission').textContent;`), 'Signed · changed after signing');
});

for (const rotate of [90, 270]) {
  test(`on a page turned by ${rotate} the stamp stands upright where it was placed, in a field and anywhere`, async () => {
    await openFile(run, turned[rotate]);
    await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'turned-${rotate}.pdf' && OmbraDocuments.active.pdf`, 'the turned page');
    const into = await signField(`turned-${rotate}-field`);
    await page(run, `OmbraDocuments.activate(OmbraDocuments.list.find((d) => d.name === 'turned-${rotate}.pdf')); return true;`);
    await until(run, `OmbraDocuments.active.name === 'turned-${rotate}.pdf'`, 'the turned page again');
    // Placed to the right of the field as the page is shown.
    const anywhere = await signAnywhere(`turned-${rotate}-anywhere`, rotate === 90 ? [350, 650] : [350, 150]);
    for (const { file, rect } of [into, anywhere]) {
      const wanted = shownRect(rect, rotate, DPI);
      const seen = judged(file, wanted);
      assert.ok(seen.valid, pdfsigReport(file));
      assert.ok(inside(seen.ink.box, wanted), `${path.basename(file)}: ink ${seen.ink.box} in ${wanted}`);
      assert.ok(Math.abs(seen.ratio / reference.ratio - 1) < 0.05, `${path.basename(file)}: ratio ${seen.ratio} against ${reference.ratio}`);
      assert.equal(seen.ink.bands, 4, `${path.basename(file)}: every line upright, one under the other`);
    }
    await screenshot(run.driver, `signature-turned-${rotate}`);
  });
}

test('cancelling the picture chooser leaves the Create signature dialog open with what was entered', async () => {
  await begin(run, 'OmbraSignPlace.createStyle()');
  await until(run, dialogOpen('sig-name'), 'the Create signature dialog');
  await page(run, `document.getElementById('sig-name').value = 'Kept name'; return true;`);
  await (await run.driver.findElement({ css: 'dialog.ombra-dialog[open] #sig-tab-image' })).click();
  // Under automation the engine answers the chooser itself, with nothing chosen: the file
  // input then gets its cancel event, as when a person presses Escape in the chooser.
  await page(run, `window.__cancelled = false; document.getElementById('sig-image-file').addEventListener('cancel', () => { window.__cancelled = true; }); return true;`);
  await (await run.driver.findElement({ css: '#sig-image-choose' })).click();
  await until(run, 'window.__cancelled', 'the chooser cancelled');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await page(run, `const d = document.querySelector('dialog.ombra-dialog[open]'); return d ? d.querySelector('#sig-name').value : null;`), 'Kept name');
  await answer(run, 'cancel');
  assert.equal(await answered(run), null);
});

test('an identity whose side record is damaged lists last, without "added", and can be deleted', async () => {
  const made = await call(run.driver, 'cert_create', {
    identity: { name: 'Damaged Dora', validFrom: '2026-01-01', validUntil: '2031-01-01', keyType: 'p256' },
    password: 'secret-2', remember: false,
  });
  assert.ok(made.ok, JSON.stringify(made));
  const json = path.join(certificatesFolder(home), `${made.ok.id}.json`);
  const whole = fs.readFileSync(json);
  fs.writeFileSync(json, whole.subarray(0, whole.length >> 1));
  const listed = (await call(run.driver, 'cert_list', {})).ok;
  assert.deepEqual(listed.map((i) => [i.name, i.added === '']), [[ada.name, false], ['Damaged Dora', true]]);
  const gone = await call(run.driver, 'cert_delete', { id: made.ok.id });
  assert.ok('ok' in gone, JSON.stringify(gone));
  assert.deepEqual((await call(run.driver, 'cert_list', {})).ok.map((i) => i.name), [ada.name]);
  assert.deepEqual(fs.readdirSync(certificatesFolder(home)).filter((f) => f.startsWith(made.ok.id)), []);
});
