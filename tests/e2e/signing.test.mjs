// Certificate signatures in the real window: the signatures pane reads a file pdfsig signed,
// trusts its signer, signs into the empty field with an identity made here, and the pane sees a
// signed file change when an annotation is saved over it. pdfsig is the outside judge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, answerFileDialog, screenshot, call } from './harness.mjs';
import { page, until, edit, answer, openFile, annotationsIn } from './saving-steps.mjs';
import { fieldPdf, witnessSigned, pdfsigReport, inkPng } from './signing-fixtures.mjs';

process.env.TAVO_OMBRA_KEYRING = 'off';
const home = tempHome();
const work = path.join(home.HOME, 'work');
fs.mkdirSync(work);
const unsignedFile = path.join(work, 'unsigned.pdf');
const contract = path.join(home.HOME, 'contract.pdf');
fs.writeFileSync(unsignedFile, fieldPdf());
const nss = witnessSigned(unsignedFile, contract, work);
const contractBytes = fs.readFileSync(contract);

let run;
before(async () => {
  run = await start([contract], home);
  await until(run, 'OmbraDocuments.active && OmbraDocuments.active.annotations && OmbraDocuments.active.pdf', 'the document opened');
});
after(async () => { if (run) await run.stop(); });

const paneState = () => page(run, `return {
  items: [...document.querySelectorAll('#sigs-list .sig-item')].map((li) => ({
    signer: li.querySelector('.sig-signer').textContent, status: li.querySelector('.sig-status').textContent,
    meta: li.querySelector('.sig-meta').textContent, line: li.querySelector('.sig-line').textContent, cls: li.className })),
  empty: document.getElementById('sigs-empty').hidden ? null : document.getElementById('sigs-empty').textContent,
  summary: document.getElementById('sigs-summary').textContent,
  bar: document.getElementById('sb-permission').textContent,
  count: document.getElementById('nav-count').textContent,
};`);

const detailsText = () => page(run, `return document.getElementById('sigdetail').hidden ? null : document.getElementById('sigdetail-body').innerText;`);

test('the pane lists the signed field with its verdict, details and the status-bar word', async () => {
  await page(run, `OmbraNav.show('signatures', true); return true;`);
  await until(run, `document.querySelectorAll('#sigs-list .sig-item').length === 1`, 'the signature listed');
  const state = await paneState();
  assert.equal(state.items[0].signer, 'Witness');
  assert.equal(state.items[0].status, '? Unknown signer');
  assert.equal(state.items[0].line, 'Signature intact · Identity not trusted');
  assert.match(state.items[0].meta, /^Page 1 · Signed \d+ \w{3} \d{4}, \d\d:\d\d$/);
  assert.match(state.items[0].cls, /status-unknown/);
  assert.equal(state.summary, '1 signature · 1 needs attention');
  assert.equal(state.count, '1');
  await until(run, `document.getElementById('sb-permission').textContent === 'Signed · unknown signer'`, 'the status-bar word');

  await (await run.driver.findElement({ css: '#sigs-list .sig-show' })).click();
  await until(run, `!document.getElementById('sigdetail').hidden && document.getElementById('sig-trust')`, 'the details');
  const details = await detailsText();
  assert.match(details, /Signer\s+Witness/);
  assert.match(details, /Issuer\s+Self-signed/);
  assert.match(details, /Reason\s+Witnessed/);
  assert.match(details, /Field\s+Witness, page 1/);
  assert.match(details, /Kind\s+PKCS#7 detached/);
  assert.match(details, /The document is as it was when this signature was made\./);
  assert.match(details, /The certificate is self-signed/);
  assert.match(details, /SHA-256 fingerprint\s+([0-9A-F]{2}:){31}[0-9A-F]{2}/);
  await screenshot(run.driver, 'signatures-pane-unknown');
});

test('trusting the signer makes the signature valid; stopping trust undoes it', async () => {
  await (await run.driver.findElement({ css: '#sig-trust' })).click();
  await until(run, `document.querySelector('dialog.ombra-dialog[open]')`, 'the trust question');
  const asked = await page(run, `return document.querySelector('dialog.ombra-dialog[open]').innerText;`);
  assert.match(asked, /Trust “Witness” on this device\?/);
  await answer(run, 'trust');
  await until(run, `document.querySelector('#sigs-list .sig-status')?.textContent === '✓ Valid'`, 'the valid verdict');
  await until(run, `document.getElementById('sb-permission').textContent === 'Signed · valid'`, 'the status-bar word');
  assert.match(await detailsText(), /You trust this signer on this device\./);
  await screenshot(run.driver, 'signatures-pane-trusted');
  await (await run.driver.findElement({ css: '#sig-untrust' })).click();
  await until(run, `document.querySelector('#sigs-list .sig-status')?.textContent === '? Unknown signer'`, 'the unknown verdict again');
});

const styles = () => page(run, `return OmbraSignatures.styles.map((s) => ({ kind: s.kind, name: s.name,
  outlines: (s.outlines || []).length, strokes: (s.strokes || []).map((x) => x.length) }));`);

test('a signature style made by typing and one by drawing', async () => {
  await page(run, `OmbraSignPlace.createStyle(); return true;`);
  await until(run, `document.querySelector('dialog.ombra-dialog[open] #sd-typed')`, 'the Create signature dialog');
  await (await run.driver.findElement({ css: '#sd-typed' })).sendKeys('Ada Lovelace');
  await page(run, `const q = (id) => document.getElementById(id);
    q('sd-name').value = 'Typed'; q('sd-show-name').checked = true; q('sd-printed').value = 'Ada <b>Lovelace</b> “as is”';
    return true;`);
  await answer(run, 'save');
  await until(run, `OmbraSignatures.styles.length === 1`, 'the typed style saved');
  await page(run, `OmbraSignPlace.createStyle(); return true;`);
  await until(run, `document.querySelector('dialog.ombra-dialog[open] #sd-pad')`, 'the dialog again');
  await (await run.driver.findElement({ css: 'dialog.ombra-dialog[open] .sd-tab[data-kind="draw"]' })).click();
  const pad = await run.driver.findElement({ css: '#sd-pad' });
  await run.driver.actions().move({ origin: pad, x: -120, y: 10 }).press().move({ origin: pad, x: -60, y: -30 })
    .move({ origin: pad, x: 0, y: 20 }).move({ origin: pad, x: 90, y: -20 }).release().perform();
  await page(run, `document.getElementById('sd-name').value = 'Drawn'; return true;`);
  await answer(run, 'save');
  await until(run, `OmbraSignatures.styles.length === 2`, 'the drawn style saved');
  const made = await styles();
  assert.equal(made[0].kind, 'type');
  assert.ok(made[0].outlines > 0, 'the typed name became outlines');
  assert.equal(made[1].kind, 'draw');
  assert.ok(made[1].strokes.length === 1 && made[1].strokes[0] >= 8, 'one stroke of several points');
  const stored = await page(run, `return JSON.parse(localStorage.getItem('ui.ombra.signatures'));`);
  assert.equal(stored.version, 1);
  assert.equal(stored.defaultId, stored.styles[0].id);
  // The printed name is text in the drawing, never markup.
  const svg = await page(run, `return OmbraSignatures.compose(OmbraSignatures.styles[0], new Date()).svg;`);
  assert.match(svg, /Ada &lt;b&gt;Lovelace&lt;\/b&gt;/);
});

let signedFile = null;

test('signing into the empty field with a new identity opens a signed copy pdfsig accepts', async () => {
  const made = await call(run.driver, 'cert_create', {
    identity: { name: 'Ada Lovelace', email: 'ada@example.org', validFrom: '2026-01-01', validUntil: '2031-01-01', keyType: 'p256' },
    password: 'secret-1', remember: false,
  });
  assert.ok(made.ok, JSON.stringify(made));

  await page(run, `OmbraSignUI.certSign({}); return true;`);
  await until(run, `document.querySelector('dialog.ombra-dialog[open] #cs-cert')?.value`, 'the signing dialog with a certificate');
  const dialog = await page(run, `const d = document.querySelector('dialog.ombra-dialog[open]');
    return { title: d.querySelector('h2').textContent, targets: [...d.querySelectorAll('#cs-target option')].map((o) => o.textContent),
      name: d.querySelector('#cs-name').value, info: d.querySelector('#cs-cert-info').textContent,
      password: !d.querySelector('#cs-password').hidden, warning: !d.querySelector('#cs-warning').hidden };`);
  assert.equal(dialog.title, 'Sign PDF with a certificate');
  assert.deepEqual(dialog.targets, ['A new signature, not shown on a page', 'The “Approval” field, page 1']);
  assert.equal(dialog.name, 'contract-signed.pdf');
  assert.match(dialog.info, /^ada@example\.org · Valid until 1 Jan 2031/);
  assert.equal(dialog.warning, true);
  await page(run, `const d = document.querySelector('dialog.ombra-dialog[open]');
    d.querySelector('#cs-target').value = 'Approval';
    d.querySelector('#cs-style').value = OmbraSignatures.styles[0].id;
    d.querySelector('#cs-reason').value = 'Approved “as is” – €5';
    d.querySelector('#cs-location').value = 'Office';
    if (!d.querySelector('#cs-password').hidden) d.querySelector('#cs-password').value = 'secret-1';
    return true;`);
  await answer(run, 'sign');
  await answerFileDialog('Save the signed copy');
  signedFile = path.join(home.HOME, 'contract-signed.pdf');
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'contract-signed.pdf' && OmbraDocuments.active.pdf`, 'the signed copy opened');
  const note = await until(run, `(() => { const n = document.getElementById('save-note'); return !n.hidden && n.textContent; })()`, 'the note');
  assert.equal(note, 'Signed and saved as “contract-signed.pdf”. “contract.pdf” is unchanged.');
  assert.ok(fs.readFileSync(contract).equals(contractBytes), 'the original is unchanged');

  const report = pdfsigReport(signedFile, nss);
  const approval = report.split(/Signature #\d+:/).find((s) => /Field Name: Approval/.test(s));
  assert.match(approval, /Common Name: Ada Lovelace/);
  assert.match(approval, /Signature is Valid/);
  assert.match(approval, /Total document signed/);

  await until(run, `document.querySelectorAll('#sigs-list .sig-item').length === 2`, 'both signatures listed');
  const state = await paneState();
  const ada = state.items.find((i) => i.signer === 'Ada Lovelace');
  assert.equal(ada.status, '✓ Valid');
  assert.equal(ada.line, 'Signature intact · Signer trusted');
  const witness = state.items.find((i) => i.signer === 'Witness');
  assert.equal(witness.line, 'Document changed after this signature · Identity not trusted');
  await (await run.driver.findElement({ css: '#sigs-list .sig-item.status-valid .sig-show' })).click();
  await until(run, `document.getElementById('sigdetail-body').innerText.includes('one of yours')`, 'the own identity');
  const details = await detailsText();
  assert.match(details, /Reason\s+Approved “as is” – €5/);
  assert.doesNotMatch(details, /Stop trusting/);
  await screenshot(run.driver, 'signatures-pane-signed');
});

test('an annotation saved over the signed copy changes its verdict', async () => {
  assert.ok(signedFile, 'the copy was signed');
  await edit(run);
  await page(run, `OmbraSaving.save(OmbraDocuments.active); return true;`);
  await until(run, `document.getElementById('sb-save').textContent === 'Saved'`, 'the save');
  await page(run, `OmbraSignaturesPane.draw(); return true;`);
  await until(run, `[...document.querySelectorAll('#sigs-list .sig-status')].every((s) => s.textContent === '! Changed after signing')`, 'the changed verdicts');
  assert.equal(await page(run, `return document.getElementById('sb-permission').textContent;`), 'Signed · 2 need attention');
  const report = pdfsigReport(signedFile, nss);
  assert.doesNotMatch(report, /Total document signed/);
});

test('a PDF without signatures never checks and says so', async () => {
  await openFile(run, unsignedFile);
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'unsigned.pdf' && OmbraDocuments.active.pdf`, 'the unsigned file');
  await page(run, `OmbraNav.show('signatures', true); return true;`);
  const empty = await until(run, `!document.getElementById('sigs-empty').hidden && document.getElementById('sigs-empty').textContent`, 'the empty note');
  assert.equal(empty, 'This PDF has no certificate signatures. Visual signatures placed on pages are listed under Comments.');
  assert.equal(await page(run, `return OmbraDocuments.active.signatureCheck || null;`), null);
});

test('a drawn signature placed on the page signs as a new visible field', async () => {
  await page(run, `OmbraSignUI.certSign({}); return true;`);
  await until(run, `document.querySelector('dialog.ombra-dialog[open] #cs-cert')?.value`, 'the signing dialog');
  await page(run, `const d = document.querySelector('dialog.ombra-dialog[open]');
    d.querySelector('#cs-style').value = OmbraSignatures.styles[1].id;
    d.querySelector('#cs-style').dispatchEvent(new Event('change'));
    d.querySelector('#cs-target').value = '';
    d.querySelector('#cs-target').dispatchEvent(new Event('change'));
    if (!d.querySelector('#cs-password').hidden) d.querySelector('#cs-password').value = 'secret-1';
    return true;`);
  const main = await until(run, `document.querySelector('dialog.ombra-dialog[open] button[data-value="sign"]').textContent === 'Next: place the signature'`, 'the next step named');
  assert.ok(main);
  await answer(run, 'sign');
  await until(run, `!document.getElementById('sign-pane').hidden && OmbraDocuments.active.annotations.placing`, 'the placement pane');
  await page(run, `const l = OmbraDocuments.active.annotations; const r = l.placing.rect;
    l.movePlacing(1, [300, 400, 300 + (r[2] - r[0]), 400 + (r[3] - r[1])]); return true;`);
  await (await run.driver.findElement({ css: '#sign-done' })).click();
  await answerFileDialog('Save the signed copy');
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'unsigned-signed.pdf' && OmbraDocuments.active.pdf`, 'the signed copy opened');
  const file = path.join(home.HOME, 'unsigned-signed.pdf');
  const report = pdfsigReport(file, nss);
  const signed = report.split(/Signature #\d+:/).filter((s) => /Common Name/.test(s));
  assert.equal(signed.length, 1, report);
  assert.match(signed[0], /Common Name: Ada Lovelace/);
  assert.match(signed[0], /Signature is Valid/);
  assert.match(signed[0], /Total document signed/);
  assert.ok(fs.readFileSync(unsignedFile).equals(fieldPdf()), 'the original is unchanged');
  await until(run, `document.querySelector('#sigs-list .sig-item.status-valid')`, 'the valid signature listed');
  const state = await paneState();
  assert.equal(state.items.length, 1);
  assert.equal(state.items[0].line, 'Signature intact · Signer trusted');
  assert.match(state.items[0].meta, /^Page 1 · /);
  assert.equal(await page(run, `return document.getElementById('sign-pane').hidden;`), true);
  await page(run, `OmbraDocuments.active.goToPage(1); return true;`);
  await screenshot(run.driver, 'signature-visible-on-page');
});

test('an unsaved form value alone is in the signed copy, which gets the typed name with .pdf', async () => {
  await page(run, `OmbraDocuments.activate(OmbraDocuments.list.find((d) => d.name === 'unsigned.pdf')); return true;`);
  await until(run, `OmbraDocuments.active.name === 'unsigned.pdf'`, 'the unsigned file on screen');
  // The text field as typing leaves it: its value in the engine's form storage.
  const typed = await page(run, `const d = OmbraDocuments.active;
    return d.pdf.getPage(1).then((p) => p.getAnnotations()).then((list) => {
      const f = list.find((a) => a.fieldName === 'Signer');
      d.pdf.annotationStorage.setValue(f.id, { value: 'Ada Typed' });
      return f.id; });`);
  assert.ok(typed);
  await page(run, `OmbraSignUI.certSign({}); return true;`);
  await until(run, `document.querySelector('dialog.ombra-dialog[open] #cs-cert')?.value`, 'the signing dialog');
  await page(run, `const d = document.querySelector('dialog.ombra-dialog[open]');
    d.querySelector('#cs-visible').checked = false;
    d.querySelector('#cs-name').value = 'unsigned-annotated';
    if (!d.querySelector('#cs-password').hidden) d.querySelector('#cs-password').value = 'secret-1';
    return true;`);
  await answer(run, 'sign');
  await answerFileDialog('Save the signed copy');
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'unsigned-annotated.pdf'`, 'the annotated copy opened');
  const file = path.join(home.HOME, 'unsigned-annotated.pdf');
  const objects = JSON.parse(execFileSync('qpdf', ['--json=1', '--json-key=objects', file]).toString()).objects;
  const field = Object.values(objects).filter((o) => o && o['/T'] === 'Signer').at(-1);
  assert.equal(field && field['/V'], 'Ada Typed', 'the typed form value was written in before signing');
  const signed = pdfsigReport(file, nss).split(/Signature #\d+:/).filter((s) => /Common Name/.test(s));
  assert.equal(signed.length, 1);
  assert.match(signed[0], /Signature is Valid/);
  assert.match(signed[0], /Total document signed/);
  assert.ok(fs.readFileSync(unsignedFile).equals(fieldPdf()), 'the original is unchanged');
});

test('a check that fails says why and offers to check again', async () => {
  const file = path.join(work, 'moving.pdf');
  fs.copyFileSync(contract, file);
  await openFile(run, file);
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'moving.pdf' && OmbraDocuments.active.pdf`, 'the file opened');
  await until(run, `document.getElementById('sb-permission').textContent.startsWith('Signed')`, 'the first check');
  fs.renameSync(file, file + '.away');
  // As after a save: the cached check is gone, the next drawing checks the file again.
  await page(run, `OmbraDocuments.active.signatureCheck = null; OmbraNav.show('signatures', true); return true;`);
  const empty = await until(run, `!document.getElementById('sigs-empty').hidden && document.getElementById('sigs-retry') && document.getElementById('sigs-empty').textContent`, 'the failure');
  assert.match(empty, /^Ombra could not check this file's signatures\. The file cannot be read/);
  fs.renameSync(file + '.away', file);
  await (await run.driver.findElement({ css: '#sigs-retry' })).click();
  await until(run, `document.querySelectorAll('#sigs-list .sig-item').length === 1 && !document.getElementById('sigs-retry')`, 'the signature after checking again');
});

test('the fields of a page get buttons: an unsigned one signs, a signed one shows the pane', async () => {
  await page(run, `OmbraDocuments.activate(OmbraDocuments.list.find((d) => d.name === 'contract.pdf')); return true;`);
  const slots = await until(run, `(() => { const s = [...document.querySelectorAll('.sig-field-slot')].filter((b) => b.offsetParent);
    return s.length === 2 && s.map((b) => b.getAttribute('aria-label')).sort().join('|'); })()`, 'the field buttons');
  assert.equal(slots, 'Sign: Approval|Signed: Witness');
  await (await run.driver.findElement({ css: '.sig-field-slot:not(.signed)' })).click();
  await until(run, `document.querySelector('dialog.ombra-dialog[open] #cs-cert')`, 'the signing dialog');
  const title = await page(run, `return document.querySelector('dialog.ombra-dialog[open] h2').textContent;`);
  assert.equal(title, 'Sign “Approval” with a certificate');
  await screenshot(run.driver, 'signing-dialog-field');
  await answer(run, 'cancel');
});

test('a picture style signs on a page with its image in the appearance', async () => {
  const picture = path.join(work, 'ink.png');
  fs.writeFileSync(picture, inkPng());
  await page(run, `OmbraSignPlace.createStyle(); return true;`);
  await until(run, `document.querySelector('dialog.ombra-dialog[open] #sd-file')`, 'the Create signature dialog');
  await (await run.driver.findElement({ css: 'dialog.ombra-dialog[open] .sd-tab[data-kind="image"]' })).click();
  await (await run.driver.findElement({ css: '#sd-file' })).sendKeys(picture);
  await page(run, `document.getElementById('sd-name').value = 'Picture'; return true;`);
  await answer(run, 'save');
  await until(run, `OmbraSignatures.styles.length === 3`, 'the picture style saved');
  const image = await page(run, `const s = OmbraSignatures.styles[2]; return { kind: s.kind, w: s.image.width, h: s.image.height, file: s.image.fileName, original: s.image.original.startsWith('data:image/png'), fit: s.fit };`);
  assert.deepEqual({ kind: image.kind, file: image.file, original: image.original, fit: image.fit }, { kind: 'image', file: 'ink.png', original: true, fit: 'trim' });
  assert.ok(image.w < 150 && image.h <= 40, 'trimmed to the ink');

  await page(run, `OmbraDocuments.activate(OmbraDocuments.list.find((d) => d.name === 'unsigned-signed.pdf')); return true;`);
  await until(run, `OmbraDocuments.active.name === 'unsigned-signed.pdf'`, 'a signed copy on screen');
  await edit(run);
  await page(run, `OmbraSignUI.certSign({}); return true;`);
  await until(run, `document.querySelector('dialog.ombra-dialog[open] #cs-cert')?.value`, 'the signing dialog');
  await page(run, `const d = document.querySelector('dialog.ombra-dialog[open]');
    d.querySelector('#cs-style').value = OmbraSignatures.styles[2].id;
    d.querySelector('#cs-target').value = '';
    d.querySelector('#cs-name').value = 'twice.pdf';
    if (!d.querySelector('#cs-password').hidden) d.querySelector('#cs-password').value = 'secret-1';
    return true;`);
  await answer(run, 'sign');
  await until(run, `!document.getElementById('sign-pane').hidden && OmbraDocuments.active.annotations.placing`, 'the placement pane');
  await (await run.driver.findElement({ css: '#sign-done' })).click();
  await answerFileDialog('Save the signed copy');
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'twice.pdf'`, 'the twice-signed copy opened');
  assert.ok(annotationsIn(path.join(home.HOME, 'twice.pdf')).includes('/Highlight'), 'the unsaved highlight was written in before signing');
  const report = pdfsigReport(path.join(home.HOME, 'twice.pdf'), nss);
  const signed = report.split(/Signature #\d+:/).filter((s) => /Common Name/.test(s));
  assert.equal(signed.length, 2, report);
  assert.match(signed[1], /Signature is Valid/);
  assert.match(signed[1], /Total document signed/);
  const check = await page(run, `return OmbraSignaturesPane.check(OmbraDocuments.active).then((c) => JSON.stringify(c.signatures.map((x) => [x.signer, x.status, x.field, x.page])));`);
  await until(run, `document.querySelectorAll('#sigs-list .sig-item').length === 2`, `both signatures listed: ${check}`);
  await page(run, `OmbraDocuments.active.goToPage(1); return true;`);
  await screenshot(run.driver, 'signature-picture-on-page');
});

test('the manager changes a style, keeping its sync facts, and deletes one', async () => {
  const last = `[...document.querySelectorAll('dialog.ombra-dialog[open]')].at(-1)`;
  await page(run, `OmbraSignatures.styles[1].sync = { off: true }; OmbraSignatures.store(); OmbraSignPlace.manage(); return true;`);
  await until(run, `document.querySelectorAll('#sm-list .sm-row').length === 3`, 'the manager with three styles');
  const drawnId = await page(run, `return OmbraSignatures.styles[1].id;`);
  await (await run.driver.findElement({ css: `#sm-list .sm-row[data-id="${drawnId}"] .sig-actions button:nth-child(2)` })).click();
  await until(run, `${last}.querySelector('h2').textContent === 'Change signature'`, 'the Change signature dialog');
  assert.equal(await page(run, `return ${last}.querySelector('#sd-name').value;`), 'Drawn');
  await page(run, `${last}.querySelector('#sd-name').value = 'Drawn again'; ${last}.querySelector('button[data-value="save"]').click(); return true;`);
  await until(run, `OmbraSignatures.get(${JSON.stringify(drawnId)}).name === 'Drawn again'`, 'the changed style');
  const changed = await page(run, `const s = OmbraSignatures.get(${JSON.stringify(drawnId)}); return { sync: s.sync, kind: s.kind, strokes: s.strokes.length };`);
  assert.deepEqual(changed, { sync: { off: true }, kind: 'draw', strokes: 1 });
  await screenshot(run.driver, 'signatures-manager');
  const pictureId = await page(run, `return OmbraSignatures.styles[2].id;`);
  await (await run.driver.findElement({ css: `#sm-list .sm-row[data-id="${pictureId}"] .sig-actions button:last-child` })).click();
  // Deleting asks first; Cancel is the default and keeps the style.
  await until(run, `${last}.querySelector('h2').textContent === 'Delete signature'`, 'the delete question');
  const asked = await page(run, `const d = ${last}; return { text: [...d.querySelectorAll('p')].map((p) => p.textContent),
    primary: d.querySelector('.dialog-actions .brand-action')?.dataset.value };`);
  assert.deepEqual(asked.text.slice(0, 2), ['Delete “Picture” from this device?', 'Signatures already placed in documents stay as they are.']);
  assert.equal(asked.primary, 'cancel');
  await page(run, `${last}.querySelector('button[data-value="cancel"]').click(); return true;`);
  await until(run, `[...document.querySelectorAll('dialog.ombra-dialog[open]')].length === 1`, 'the question answered');
  assert.equal(await page(run, `return document.querySelectorAll('#sm-list .sm-row').length;`), 3);
  await (await run.driver.findElement({ css: `#sm-list .sm-row[data-id="${pictureId}"] .sig-actions button:last-child` })).click();
  await until(run, `${last}.querySelector('h2').textContent === 'Delete signature'`, 'the delete question again');
  await page(run, `${last}.querySelector('button[data-value="delete"]').click(); return true;`);
  await until(run, `document.querySelectorAll('#sm-list .sm-row').length === 2`, 'two styles left');
  await answer(run, 'close');
  assert.equal(JSON.parse(await page(run, `return localStorage.getItem('ui.ombra.signatures');`)).styles.length, 2);
});

test('placing a visual signature: it snaps into a field, which only a certificate may fill; millimetres move it', async () => {
  await page(run, `OmbraDocuments.activate(OmbraDocuments.list.find((d) => d.name === 'unsigned.pdf')); return true;`);
  await until(run, `OmbraDocuments.active.name === 'unsigned.pdf'`, 'the unsigned file on screen');
  const before = await page(run, `return OmbraDocuments.active.annotations.set.list().length;`);
  await page(run, `document.getElementById('cmd-sign-visual').click(); return true;`);
  await until(run, `!document.getElementById('sign-pane').hidden && document.getElementById('sign-x')`, 'the placement pane');
  await page(run, `const l = OmbraDocuments.active.annotations; const r = l.placing.rect;
    l.movePlacing(1, [122, 120, 122 + (r[2] - r[0]), 120 + (r[3] - r[1])]); return true;`);
  const inField = await page(run, `return { where: document.getElementById('sign-where').textContent, note: !document.getElementById('sign-field-note').hidden,
    done: document.getElementById('sign-done').disabled, rect: OmbraDocuments.active.annotations.placing.rect };`);
  assert.equal(inField.where, 'Approval field, page 1');
  assert.equal(inField.note, true);
  assert.equal(inField.done, true);
  assert.ok(inField.rect[0] >= 74 - 1e-6 && inField.rect[2] <= 270 + 1e-6 && inField.rect[1] >= 102 - 1e-6 && inField.rect[3] <= 158 + 1e-6, 'fitted inside the field');
  await screenshot(run.driver, 'signature-placement-pane');
  // Typed numbers take effect on change, as when the field is left.
  await page(run, `for (const [id, v] of [['sign-y', '50'], ['sign-x', '20,5']]) {
    const input = document.getElementById(id); input.value = v; input.dispatchEvent(new Event('change')); } return true;`);
  const moved = await page(run, `return { where: document.getElementById('sign-where').textContent, rect: OmbraDocuments.active.annotations.placing.rect,
    done: document.getElementById('sign-done').disabled };`);
  assert.equal(moved.where, 'Page 1, anywhere on the page');
  assert.ok(Math.abs(moved.rect[0] - 20.5 * 72 / 25.4) < 0.01 && Math.abs(moved.rect[3] - (792 - 50 * 72 / 25.4)) < 0.01, moved.rect.join(' '));
  assert.equal(moved.done, false);
  await (await run.driver.findElement({ css: '#sign-done' })).click();
  await until(run, `document.getElementById('sign-pane').hidden && OmbraDocuments.active.annotations.set.list().length === ${before + 1}`, 'the placed signature');
  assert.equal(await page(run, `return document.getElementById('save-note').textContent;`), 'Signature placed. It is written into the PDF when you save.');
});
