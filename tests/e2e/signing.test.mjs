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
import { fieldPdf, witnessSigned, pdfsigReport, inkPng, manySigned } from './signing-fixtures.mjs';
import { topDialog, press, type, gone } from './certificate-steps.mjs';
import { Key } from 'selenium-webdriver';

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
  await until(run, `document.querySelector('dialog.ombra-dialog[open] #sig-type-name')`, 'the Create signature dialog');
  await (await run.driver.findElement({ css: '#sig-type-name' })).sendKeys('Ada Lovelace');
  await page(run, `const q = (id) => document.getElementById(id);
    q('sig-name').value = 'Typed'; q('sig-show-name').checked = true; q('sig-printed').value = 'Ada <b>Lovelace</b> “as is”';
    return true;`);
  await answer(run, 'save');
  await until(run, `OmbraSignatures.styles.length === 1`, 'the typed style saved');
  await page(run, `OmbraSignPlace.createStyle(); return true;`);
  await until(run, `document.querySelector('dialog.ombra-dialog[open] #sig-pad')`, 'the dialog again');
  await (await run.driver.findElement({ css: 'dialog.ombra-dialog[open] #sig-tab-draw' })).click();
  const pad = await run.driver.findElement({ css: '#sig-pad' });
  await run.driver.actions().move({ origin: pad, x: -120, y: 10 }).press().move({ origin: pad, x: -60, y: -30 })
    .move({ origin: pad, x: 0, y: 20 }).move({ origin: pad, x: 90, y: -20 }).release().perform();
  await page(run, `document.getElementById('sig-name').value = 'Drawn'; return true;`);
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
    return { title: d.querySelector('h2').textContent, main: d.querySelector('button[data-value="sign"]').textContent,
      name: d.querySelector('#cs-name').value, info: d.querySelector('#cs-cert-info').textContent,
      password: !d.querySelector('#cs-password').hidden, warning: !d.querySelector('#cs-warning').hidden };`);
  assert.equal(dialog.title, 'Sign PDF with a certificate');
  assert.equal(dialog.main, 'Next: place the signature');
  assert.equal(dialog.name, 'contract-signed.pdf');
  assert.match(dialog.info, /^ada@example\.org · Valid until 1 Jan 2031/);
  assert.equal(dialog.warning, true);
  await page(run, `const d = document.querySelector('dialog.ombra-dialog[open]');
    d.querySelector('#cs-style').value = OmbraSignatures.styles[0].id;
    d.querySelector('#cs-reason').value = 'Approved “as is” – €5';
    d.querySelector('#cs-location').value = 'Office';
    if (!d.querySelector('#cs-password').hidden) d.querySelector('#cs-password').value = 'secret-1';
    return true;`);
  await answer(run, 'sign');
  // A certificate signature goes first into the page's empty field; the main button signs.
  await until(run, `!document.getElementById('sign-pane').hidden && OmbraDocuments.active.annotations.placing`, 'the placement pane');
  const pane = await page(run, `return { where: document.getElementById('sign-where').textContent, title: document.getElementById('sign-pane-title').textContent,
    main: document.getElementById('sign-done').textContent, cert: document.getElementById('sign-cert').hidden, note: document.getElementById('sign-field-note').hidden };`);
  assert.deepEqual(pane, { where: 'Approval field, page 1', title: 'Certificate signature', main: 'Sign and save a copy…', cert: true, note: true });
  await (await run.driver.findElement({ css: '#sign-done' })).click();
  await answerFileDialog('Save the signed copy');
  signedFile = path.join(home.HOME, 'contract-signed.pdf');
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'contract-signed.pdf' && OmbraDocuments.active.pdf`, 'the signed copy opened');
  const note = await until(run, `(() => { const n = document.getElementById('save-note'); return !n.hidden && n.textContent !== 'Signing…' && n.textContent; })()`, 'the note');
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
  await until(run, `document.getElementById('sb-permission').textContent === 'Signatures could not be checked'`, 'the status-bar word of the failed check');
  fs.renameSync(file + '.away', file);
  await (await run.driver.findElement({ css: '#sigs-retry' })).click();
  await until(run, `document.querySelectorAll('#sigs-list .sig-item').length === 1 && !document.getElementById('sigs-retry')`, 'the signature after checking again');
  await until(run, `document.getElementById('sb-permission').textContent.startsWith('Signed · ')`, 'the status-bar word after checking again');
});

test('three hundred signatures are listed as they are checked, under a progress line', async () => {
  const file = path.join(work, 'many.pdf');
  fs.writeFileSync(file, manySigned(300, work));
  assert.match(pdfsigReport(file), /Signature #300:/);
  // What the list and its line showed, each time either changed.
  await page(run, `OmbraNav.show('signatures', true);
    window.__seen = [];
    const note = () => window.__seen.push({ items: document.querySelectorAll('#sigs-list .sig-item').length,
      line: document.getElementById('sigs-summary').textContent });
    window.__watching = new MutationObserver(note);
    window.__watching.observe(document.getElementById('sigs-list'), { childList: true });
    window.__watching.observe(document.getElementById('sigs-summary'), { childList: true, characterData: true, subtree: true });
    return true;`);
  await openFile(run, file);
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'many.pdf' && OmbraDocuments.active.signed`, 'the signed file opened');
  await until(run, `document.querySelectorAll('#sigs-list .sig-item').length === 300
    && document.getElementById('sigs-summary').textContent === '300 signatures · 300 need attention'`, 'the whole list', 120000);
  const seen = await page(run, `window.__watching.disconnect(); return window.__seen;`);
  const partial = seen.filter((s) => s.items > 0 && s.items < 300 && /^Checking \d+ of 300…$/.test(s.line));
  assert.ok(partial.length > 0, JSON.stringify(seen.slice(0, 20)));
  const first = await page(run, `const li = document.querySelector('#sigs-list .sig-item');
    return [li.querySelector('.sig-signer').textContent, li.querySelector('.sig-status').textContent];`);
  assert.deepEqual(first, ['Many Signer', '! Changed after signing']);
  const last = await page(run, `return document.querySelector('#sigs-list .sig-item:last-child .sig-status').textContent;`);
  assert.equal(last, '? Unknown signer');
  await screenshot(run.driver, 'signatures-many');
});

test('the fields of a page get buttons: an unsigned one signs, a signed one shows the pane', async () => {
  await page(run, `OmbraDocuments.activate(OmbraDocuments.list.find((d) => d.name === 'contract.pdf')); return true;`);
  const slots = await until(run, `(() => { const s = [...document.querySelectorAll('.sig-field-slot')].filter((b) => b.offsetParent);
    return s.length === 2 && s.map((b) => b.getAttribute('aria-label')).sort().join('|'); })()`, 'the field buttons');
  assert.equal(slots, "Sign: Approval|Signed: Witness. Show the signature's details");
  await (await run.driver.findElement({ css: '.sig-field-slot:not(.signed)' })).click();
  await until(run, `document.querySelector('dialog.ombra-dialog[open] #cs-cert')`, 'the signing dialog');
  const shown = await page(run, `const d = document.querySelector('dialog.ombra-dialog[open]');
    return { title: d.querySelector('h2').textContent, entries: [...d.querySelectorAll('#cs-style option')].map((o) => o.textContent), preview: Boolean(d.querySelector('#cs-preview svg')) };`);
  assert.equal(shown.title, 'Sign “Approval” with a certificate');
  // The default style, fitted into the field, is the appearance.
  assert.deepEqual(shown.entries, [`${await page(run, 'return OmbraSignatures.defaultStyle().name;')} · in the “Approval” field`]);
  assert.equal(shown.preview, true);
  await screenshot(run.driver, 'signing-dialog-field');
  await answer(run, 'cancel');
});

test('the right-click menu of a field: Sign here… for an empty one, Signature details for a signed one', async () => {
  const menuAt = async (css) => {
    // The right-click as the window gets it: WebDriver's context click also clicks.
    await page(run, `const b = [...document.querySelectorAll(arguments[0])].find((x) => x.offsetParent); const r = b.getBoundingClientRect();
      b.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));
      return true;`, css);
    await until(run, `document.querySelector('.tq-menu')`, 'the field menu');
    return page(run, `return [...document.querySelectorAll('.tq-menu .tq-menu-item')].map((b) => [b.querySelector('.tq-menu-label').textContent, b.getAttribute('aria-disabled') === 'true']);`);
  };
  assert.deepEqual(await menuAt('.sig-field-slot.signed'), [['Signature details', false]]);
  await run.driver.actions().sendKeys('\uE00C').perform();
  await until(run, `!document.querySelector('.tq-menu')`, 'the menu closed');
  assert.deepEqual(await menuAt('.sig-field-slot:not(.signed)'), [['Sign here…', false]]);
  await run.driver.actions().sendKeys('\uE007').perform();
  await until(run, `document.querySelector('dialog.ombra-dialog[open] #cs-cert')`, 'the signing dialog');
  assert.equal(await page(run, `return document.querySelector('dialog.ombra-dialog[open] h2').textContent;`), 'Sign “Approval” with a certificate');
  assert.equal(await page(run, `return document.querySelectorAll('dialog.ombra-dialog[open]').length + ' ' + Boolean(document.querySelector('.tq-menu'));`), '1 false', 'one signing dialog, the menu closed');
  await answer(run, 'cancel');
});

test('a picture style signs on a page with its image in the appearance', async () => {
  const picture = path.join(work, 'ink.png');
  fs.writeFileSync(picture, inkPng());
  await page(run, `OmbraSignPlace.createStyle(); return true;`);
  await until(run, `document.querySelector('dialog.ombra-dialog[open] #sig-image-file')`, 'the Create signature dialog');
  await (await run.driver.findElement({ css: 'dialog.ombra-dialog[open] #sig-tab-image' })).click();
  await (await run.driver.findElement({ css: '#sig-image-file' })).sendKeys(picture);
  await until(run, `document.getElementById('sig-image-name').textContent === 'ink.png' && document.querySelector('#sig-preview image')`, 'the image prepared and previewed');
  await page(run, `document.getElementById('sig-name').value = 'Picture'; return true;`);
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
  // A certificate signature goes first into the page's empty field, and fills it.
  const latest = signed.find((x) => /Total document signed/.test(x));
  assert.match(latest, /Field Name: Approval/);
  assert.match(latest, /Signature is Valid/);
  const check = await page(run, `return OmbraSignaturesPane.check(OmbraDocuments.active).then((c) => JSON.stringify(c.signatures.map((x) => [x.signer, x.status, x.field, x.page])));`);
  await until(run, `document.querySelectorAll('#sigs-list .sig-item').length === 2`, `both signatures listed: ${check}`);
  await page(run, `OmbraDocuments.active.goToPage(1); return true;`);
  await screenshot(run.driver, 'signature-picture-on-page');
});

test('the manager changes a style, keeping its sync facts, and deletes one', async () => {
  const last = `[...document.querySelectorAll('dialog.ombra-dialog[open]')].at(-1)`;
  await page(run, `OmbraSignatures.styles[1].sync = { off: true }; OmbraSignatures.store(); OmbraSignPlace.manage(); return true;`);
  await until(run, `document.querySelectorAll('#sig-table .sig-row').length === 3`, 'the manager with three styles');
  const drawnId = await page(run, `return OmbraSignatures.styles[1].id;`);
  await (await run.driver.findElement({ css: `#sig-table .sig-row[data-id="${drawnId}"] .sig-row-name` })).click();
  await (await run.driver.findElement({ css: '#sig-edit' })).click();
  await until(run, `${last}.querySelector('h2').textContent === 'Change signature'`, 'the Change signature dialog');
  assert.equal(await page(run, `return ${last}.querySelector('#sig-name').value;`), 'Drawn');
  await page(run, `${last}.querySelector('#sig-name').value = 'Drawn again'; ${last}.querySelector('button[data-value="save"]').click(); return true;`);
  await until(run, `OmbraSignatures.get(${JSON.stringify(drawnId)}).name === 'Drawn again'`, 'the changed style');
  const changed = await page(run, `const s = OmbraSignatures.get(${JSON.stringify(drawnId)}); return { sync: s.sync, kind: s.kind, strokes: s.strokes.length };`);
  assert.deepEqual(changed, { sync: { off: true }, kind: 'draw', strokes: 1 });
  await screenshot(run.driver, 'signatures-manager');
  const pictureId = await page(run, `return OmbraSignatures.styles[2].id;`);
  await (await run.driver.findElement({ css: `#sig-table .sig-row[data-id="${pictureId}"] .sig-row-name` })).click();
  await (await run.driver.findElement({ css: '#sig-delete' })).click();
  // Deleting asks first; Cancel is the default and keeps the style.
  await until(run, `${last}.querySelector('h2').textContent === 'Delete signature'`, 'the delete question');
  const asked = await page(run, `const d = ${last}; return { text: [...d.querySelectorAll('p')].map((p) => p.textContent),
    primary: d.querySelector('.dialog-actions .brand-action')?.dataset.value };`);
  assert.deepEqual(asked.text.slice(0, 2), ['Delete “Picture” from this device?', 'Signatures already placed in documents stay as they are.']);
  assert.equal(asked.primary, 'cancel');
  await page(run, `${last}.querySelector('button[data-value="cancel"]').click(); return true;`);
  await until(run, `[...document.querySelectorAll('dialog.ombra-dialog[open]')].length === 1`, 'the question answered');
  assert.equal(await page(run, `return document.querySelectorAll('#sig-table .sig-row').length;`), 3);
  await (await run.driver.findElement({ css: `#sig-table .sig-row[data-id="${pictureId}"] .sig-row-name` })).click();
  await (await run.driver.findElement({ css: '#sig-delete' })).click();
  await until(run, `${last}.querySelector('h2').textContent === 'Delete signature'`, 'the delete question again');
  await page(run, `${last}.querySelector('button[data-value="delete"]').click(); return true;`);
  await until(run, `document.querySelectorAll('#sig-table .sig-row').length === 2`, 'two styles left');
  await answer(run, 'close');
  assert.equal(JSON.parse(await page(run, `return localStorage.getItem('ui.ombra.signatures');`)).styles.length, 2);
});

test('placing a visual signature: it snaps into a field, which only a certificate may fill; millimetres move it', async () => {
  await page(run, `OmbraDocuments.activate(OmbraDocuments.list.find((d) => d.name === 'unsigned.pdf')); return true;`);
  await until(run, `OmbraDocuments.active.name === 'unsigned.pdf'`, 'the unsigned file on screen');
  const before = await page(run, `return OmbraDocuments.active.annotations.set.list().length;`);
  await page(run, `document.getElementById('sign-place').click(); return true;`);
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

test('the pane changes the style being placed, keeping its top, bottom and centre, and hands it to certificate signing', async () => {
  await until(run, `OmbraDocuments.active.name === 'unsigned.pdf'`, 'the unsigned file on screen');
  await page(run, `document.getElementById('sign-place').click(); return true;`);
  await until(run, `!document.getElementById('sign-pane').hidden && document.getElementById('sign-style')`, 'the placement pane');
  const shown = await page(run, `const p = document.getElementById('sign-pane');
    return { facts: p.querySelector('.inspector-facts').innerText, options: [...p.querySelectorAll('#sign-style option')].map((o) => o.textContent),
      style: document.getElementById('sign-style').value, pressed: document.getElementById('sign-place').getAttribute('aria-pressed'),
      cert: !document.getElementById('sign-cert').hidden, title: document.getElementById('sign-pane-title').textContent };`);
  assert.match(shown.facts, /Type\s+Visual signature/);
  assert.match(shown.facts, /Storage\s+This device/);
  assert.deepEqual(shown.options, await page(run, `return OmbraSignatures.styles.map((s) => s.name);`));
  assert.equal(shown.style, await page(run, `return OmbraSignatures.defaultId;`));
  assert.equal(shown.pressed, 'true');
  assert.equal(shown.cert, true);
  assert.equal(shown.title, 'Signature placement');
  await page(run, `const l = OmbraDocuments.active.annotations; const r = l.placing.rect;
    l.movePlacing(1, [300, 400, 300 + (r[2] - r[0]), 400 + (r[3] - r[1])]); return true;`);
  const before = await page(run, `return OmbraDocuments.active.annotations.placing.rect;`);
  const other = await page(run, `return OmbraSignatures.styles.find((s) => s.id !== OmbraSignatures.defaultId).id;`);
  await page(run, `const s = document.getElementById('sign-style'); s.value = arguments[0]; s.dispatchEvent(new Event('change')); return true;`, other);
  const after = await page(run, `const r = OmbraDocuments.active.annotations.placing; const c = OmbraSignatures.compose(OmbraSignatures.get(arguments[0]), new Date());
    return { rect: r.rect, name: r.styleName, ratio: c.bbox[2] / c.bbox[3] };`, other);
  assert.equal(after.name, await page(run, `return OmbraSignatures.get(arguments[0]).name;`, other));
  assert.ok(Math.abs(after.rect[1] - before[1]) < 1e-6 && Math.abs(after.rect[3] - before[3]) < 1e-6, 'top and bottom kept');
  assert.ok(Math.abs((after.rect[0] + after.rect[2]) / 2 - (before[0] + before[2]) / 2) < 1e-6, 'centre kept');
  assert.ok(Math.abs((after.rect[2] - after.rect[0]) / (after.rect[3] - after.rect[1]) - after.ratio) < 1e-6, 'the new proportions');
  await screenshot(run.driver, 'signature-pane-restyled');

  await (await run.driver.findElement({ css: '#sign-cert' })).click();
  await until(run, `document.querySelector('dialog.ombra-dialog[open] #cs-cert')?.value`, 'the signing dialog');
  const dialog = await page(run, `const d = document.querySelector('dialog.ombra-dialog[open]');
    return { entries: [...d.querySelectorAll('#cs-style option')].map((o) => o.textContent), disabled: d.querySelector('#cs-style').disabled,
      visible: d.querySelector('#cs-visible').checked,
      main: d.querySelector('button[data-value="sign"]').textContent, preview: Boolean(d.querySelector('#cs-preview svg')) };`);
  assert.deepEqual(dialog.entries, [`${after.name} · as placed on page 1`]);
  assert.equal(dialog.disabled, true);
  assert.equal(dialog.visible, true);
  assert.equal(dialog.main, 'Sign and save a copy…');
  assert.equal(dialog.preview, true);
  await screenshot(run.driver, 'signing-dialog-placed');
  await answer(run, 'cancel');
  assert.equal(await page(run, `return !document.getElementById('sign-pane').hidden && Boolean(OmbraDocuments.active.annotations.placing);`), true);
  await run.driver.actions().sendKeys('\uE00C').perform();
  await until(run, `document.getElementById('sign-pane').hidden && !OmbraDocuments.active.annotations.placing`, 'placing cancelled by Escape');
  assert.equal(await page(run, `return document.getElementById('sign-place').getAttribute('aria-pressed');`), 'false');
});

test('Document properties count the verdicts of the signatures', async () => {
  await page(run, `OmbraDocuments.activate(OmbraDocuments.list.find((d) => d.name === 'contract.pdf')); return true;`);
  await until(run, `OmbraDocuments.active.name === 'contract.pdf'`, 'the signed file on screen');
  const line = await run.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    OmbraProperties.gather(OmbraDocuments.active).then((f) => done(f.signatures), (e) => done(String(e)));`);
  assert.equal(line, '1 signature: 1 unknown signer');
});

test('the Create signature dialog: the printed name follows the typed one, the preview, the pad, and what it refuses', async () => {
  const count = await page(run, `return OmbraSignatures.styles.length;`);
  await page(run, `OmbraSignUI.create(); return true;`);
  await until(run, `document.querySelector('dialog.ombra-dialog[open] #sig-type-name')`, 'the Create signature dialog');
  const q = (id) => `document.getElementById('${id}')`;
  assert.equal(await page(run, `return ${q('sig-name')}.value;`), `Signature ${count + 1}`);
  assert.equal(await page(run, `return ${q('sig-default')}.checked;`), false);
  const typed = await run.driver.findElement({ css: '#sig-type-name' });
  await typed.clear();
  await typed.sendKeys('Grace Hopper');
  assert.equal(await page(run, `return ${q('sig-printed')}.value;`), 'Grace Hopper');
  await until(run, `document.querySelector('#sig-preview svg')`, 'the preview');

  // The tabs take the arrow keys; the pad's Undo, Redo and Clear.
  await (await run.driver.findElement({ css: '#sig-tab-type' })).sendKeys('\uE014');
  await until(run, `!${q('sig-panel-draw')}.hidden && document.activeElement === ${q('sig-tab-draw')}`, 'the Draw tab');
  assert.equal(await page(run, `return [${q('sig-pad-undo')}.disabled, ${q('sig-pad-redo')}.disabled, ${q('sig-pad-clear')}.disabled].join();`), 'true,true,true');
  const pad = await run.driver.findElement({ css: '#sig-pad' });
  await run.driver.actions().move({ origin: pad, x: -100, y: 0 }).press().move({ origin: pad, x: 0, y: -30 }).move({ origin: pad, x: 100, y: 10 }).release().perform();
  await until(run, `!${q('sig-pad-undo')}.disabled && document.querySelector('#sig-preview svg path')`, 'a stroke drawn and previewed');
  await (await run.driver.findElement({ css: '#sig-pad-undo' })).click();
  assert.equal(await page(run, `return [${q('sig-pad-undo')}.disabled, ${q('sig-pad-redo')}.disabled, ${q('sig-pad-clear')}.disabled].join();`), 'true,false,false');
  await until(run, `document.querySelector('#sig-preview')?.textContent === 'Draw your signature in the box.'`, 'the preview says what is missing');
  await (await run.driver.findElement({ css: '#sig-pad-clear' })).click();
  await answerIn('save');
  assert.equal(await until(run, `!${q('sig-problem')}.hidden && ${q('sig-problem')}.textContent`, 'the problem'), 'Draw your signature in the box.');

  // A picture over 10 MB is refused before it is read.
  const big = path.join(work, 'big.png');
  fs.writeFileSync(big, Buffer.alloc(12 * 1024 * 1024));
  await (await run.driver.findElement({ css: '#sig-tab-image' })).click();
  await (await run.driver.findElement({ css: '#sig-image-file' })).sendKeys(big);
  assert.equal(await until(run, `${q('sig-image-name')}.textContent.includes('10 MB') && ${q('sig-image-name')}.textContent`, 'the refusal'),
    'This image is larger than 10 MB. Choose a smaller one.');

  await (await run.driver.findElement({ css: '#sig-tab-type' })).click();
  await page(run, `${q('sig-name')}.value = '  '; ${q('sig-layout')}.value = 'beside'; ${q('sig-layout')}.dispatchEvent(new Event('change')); return true;`);
  await answerIn('save');
  await until(run, `${q('sig-problem')}.textContent === 'Give the signature a name.' && document.activeElement === ${q('sig-name')}`, 'the name asked for');
  await screenshot(run.driver, 'signature-create-dialog');
  await page(run, `${q('sig-name')}.value = 'Beside'; return true;`);
  await answer(run, 'save');
  const made = await page(run, `const s = OmbraSignatures.styles.at(-1); return { name: s.name, kind: s.kind, layout: s.layout, printed: s.printedName, keys: Object.keys(s).sort().join() };`);
  assert.deepEqual(made, { name: 'Beside', kind: 'type', layout: 'beside', printed: 'Grace Hopper',
    keys: 'created,id,kind,layout,modified,name,outlines,printedName,reason,showDate,showName,showReason,typed' });
  const box = await page(run, `return OmbraSignatures.compose(OmbraSignatures.styles.at(-1), new Date()).bbox;`);
  assert.ok(box[2] > 3 * box[3], `the details beside the mark: ${box.join(' ')}`);
});

/** Presses a button of the open dialog that stays open. */
async function answerIn(value) {
  await (await run.driver.findElement({ css: `dialog.ombra-dialog[open] .dialog-actions button[data-value="${value}"]` })).click();
}

test('a placed visual signature is saved as a stamp that poppler draws in its ink', async () => {
  await page(run, `OmbraDocuments.activate(OmbraDocuments.list.find((d) => d.name === 'unsigned.pdf')); return true;`);
  await until(run, `OmbraDocuments.active.name === 'unsigned.pdf'`, 'the unsigned file on screen');
  const rect = await page(run, `const r = OmbraDocuments.active.annotations.set.list().find((x) => x.kind === 'signature'); return r && r.rect;`);
  assert.ok(rect, 'the signature placed earlier');
  await page(run, `OmbraSaving.save(OmbraDocuments.active); return true;`);
  await until(run, `document.getElementById('sb-save').textContent === 'Saved'`, 'the save');
  assert.ok(annotationsIn(unsignedFile).includes('/Stamp'), 'a stamp annotation in the file');
  const out = execFileSync('pdftoppm', ['-r', '72', '-f', '1', '-l', '1', unsignedFile], { maxBuffer: 64 << 20 });
  const m = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(out.subarray(0, 32).toString('latin1'));
  const [width, height] = [Number(m[1]), Number(m[2])];
  const pixels = out.subarray(m[0].length);
  let ink = 0;
  for (let y = Math.ceil(height - rect[3]); y < Math.floor(height - rect[1]); y++) {
    for (let x = Math.ceil(rect[0]); x < Math.floor(rect[2]); x++) {
      const [r, g, b] = pixels.subarray((y * width + x) * 3, (y * width + x) * 3 + 3);
      // The mark's ink, rgb(24, 36, 72), blended at the edges: dark, with more blue than red.
      if (r < 140 && b > r + 15 && g < b) ink += 1;
    }
  }
  assert.ok(ink > 40, `the mark is drawn in its ink (${ink} pixels)`);
});

test('the Sign group: Certificates chooses the certificate that signs the open PDF', async () => {
  const state = await page(run, `const b = document.getElementById('sign-certificates');
    return { disabled: b.disabled, title: b.title, later: b.hasAttribute('data-later'), manage: document.getElementById('sign-manage').disabled, place: document.getElementById('sign-place').disabled };`);
  assert.deepEqual(state, { disabled: false, title: 'Certificates for signing', later: false, manage: false, place: false });
  await (await run.driver.findElement({ css: '.ribbon-tab[data-tab="forms"]' })).click();
  await until(run, `document.getElementById('sign-certificates').offsetParent`, 'the Forms tab with its Sign group');
  await screenshot(run.driver, 'ribbon-sign-group');
  await (await run.driver.findElement({ css: '#sign-certificates' })).click();
  await until(run, `document.querySelector('dialog.ombra-dialog[open] #cert-table tbody tr')`, 'the Certificates dialog');
  const wanted = (await call(run.driver, 'cert_list', {})).ok.find((c) => c.name === 'Ada Lovelace').id;
  await answer(run, 'use');
  await until(run, `document.querySelector('dialog.ombra-dialog[open] #cs-cert')?.value`, 'the signing dialog');
  const dialog = await page(run, `const d = document.querySelector('dialog.ombra-dialog[open]'); return { title: d.querySelector('h2').textContent, cert: d.querySelector('#cs-cert').value };`);
  assert.deepEqual(dialog, { title: 'Sign PDF with a certificate', cert: wanted });
  await answer(run, 'cancel');
});

/** The Rename button of the open Rename signature dialog. */
const TOP_RENAME = `[...document.querySelectorAll('dialog[open]')].at(-1).querySelector('.dialog-actions [data-value="rename"]')`;

/** The Signatures dialog as a person reads it: the count, the rows, the selection, the foot and the place button. */
const signaturesDialog = () => page(run, `const $ = (id) => document.getElementById(id);
  const place = [...document.querySelectorAll('dialog[open] .dialog-actions [data-value="place"]')].at(-1);
  const rows = [...document.querySelectorAll('#sig-table .sig-row')];
  return {
    count: $('sig-count').textContent,
    names: rows.map((r) => r.querySelector('.sig-row-name').textContent),
    badges: rows.filter((r) => r.querySelector('.sig-badge')).map((r) => r.querySelector('.sig-row-name').textContent + ':' + r.querySelector('.sig-badge').textContent),
    selected: rows.filter((r) => r.getAttribute('aria-selected') === 'true' && r.tabIndex === 0).map((r) => r.dataset.id),
    inTabOrder: rows.filter((r) => r.tabIndex === 0).length,
    focused: document.activeElement && document.activeElement.classList.contains('sig-row') ? document.activeElement.dataset.id : null,
    said: $('sig-selected').textContent,
    off: ['sig-edit', 'sig-set-default', 'sig-rename', 'sig-delete'].filter((id) => $(id).disabled),
    place: { disabled: place.disabled, title: place.title },
  };`);

test('the Signatures dialog: a table to select with the keys, rename, set the default, delete and place', async () => {
  const ids = await page(run, `return OmbraSignatures.styles.map((s) => s.id);`);
  const names = await page(run, `return OmbraSignatures.styles.map((s) => s.name);`);
  assert.ok(ids.length >= 3, `three styles or more from the tests before: ${names.join(', ')}`);
  await page(run, `OmbraSignatures.setDefault(arguments[0]); OmbraSignUI.manage(); return true;`, ids[0]);
  await until(run, `document.querySelectorAll('#sig-table .sig-row').length === ${ids.length}`, 'the Signatures dialog');
  let d = await signaturesDialog();
  assert.deepEqual({ count: d.count, names: d.names, badges: d.badges, selected: d.selected, inTabOrder: d.inTabOrder, focused: d.focused, said: d.said, off: d.off, place: d.place },
    { count: `${ids.length} saved signatures`, names, badges: [`${names[0]}:Default`], selected: [ids[0]], inTabOrder: 1, focused: ids[0],
      said: `Selected: ${names[0]}`, off: ['sig-set-default'], place: { disabled: false, title: '' } });
  const heads = await page(run, `return [...document.querySelectorAll('#sig-table th')].map((h) => h.textContent);`);
  assert.deepEqual(heads, ['Name and style', 'Appearance', 'Sync', 'Status']);
  assert.ok(await page(run, `return document.querySelector('#sig-table .sig-row .sig-appearance svg') !== null;`), 'the appearance drawn');
  await screenshot(run.driver, 'signatures-dialog-table');

  // Up and Down move the selection and the focus, stopping at both ends.
  const key = async (k) => { await run.driver.actions().sendKeys(k).perform(); return signaturesDialog(); };
  d = await key(Key.ARROW_UP);
  assert.deepEqual([d.selected, d.focused], [[ids[0]], ids[0]]);
  for (let i = 1; i < ids.length; i++) {
    d = await key(Key.ARROW_DOWN);
    assert.deepEqual([d.selected, d.focused, d.said, d.off], [[ids[i]], ids[i], `Selected: ${names[i]}`, []]);
  }
  d = await key(Key.ARROW_DOWN);
  assert.deepEqual([d.selected, d.focused], [[ids.at(-1)], ids.at(-1)]);

  // Rename asks for the name; an empty one is not taken; the new one is shown as text.
  await (await run.driver.findElement({ css: '#sig-rename' })).click();
  await topDialog(run, 'Rename signature');
  const asked = await page(run, `const i = document.getElementById('sig-rename-input');
    return { value: i.value, label: i.labels[0].textContent, buttons: [...i.closest('dialog').querySelectorAll('.dialog-actions button')].map((b) => b.textContent) };`);
  assert.deepEqual(asked, { value: names.at(-1), label: 'Name', buttons: ['Cancel', 'Rename'] });
  await screenshot(run.driver, 'signature-rename-dialog');
  await type(run, 'sig-rename-input', '   ');
  assert.equal(await page(run, `return ${TOP_RENAME}.disabled;`), true);
  await press(run, 'rename');
  await topDialog(run, 'Rename signature');
  await type(run, 'sig-rename-input', '  Last <i>one</i> ');
  assert.equal(await page(run, `return ${TOP_RENAME}.disabled;`), false);
  await run.driver.actions().sendKeys(Key.ENTER).perform();
  await gone(run, 'Rename signature');
  await until(run, `OmbraSignatures.get(${JSON.stringify(ids.at(-1))}).name === 'Last <i>one</i>'`, 'the style renamed');
  d = await signaturesDialog();
  assert.deepEqual([d.names.at(-1), d.said, d.selected], ['Last <i>one</i>', 'Selected: Last <i>one</i>', [ids.at(-1)]]);
  assert.equal(await page(run, `return document.getElementById('sig-table').querySelectorAll('i').length;`), 0);

  // Set default moves the badge and is then disabled.
  await (await run.driver.findElement({ css: '#sig-set-default' })).click();
  await until(run, `OmbraSignatures.defaultId === ${JSON.stringify(ids.at(-1))}`, 'the new default');
  d = await signaturesDialog();
  assert.deepEqual([d.badges, d.off], [['Last <i>one</i>:Default'], ['sig-set-default']]);

  // Deleting the default makes the first style the default and selects it.
  await (await run.driver.findElement({ css: '#sig-delete' })).click();
  await topDialog(run, 'Delete signature');
  await press(run, 'delete');
  await gone(run, 'Delete signature');
  await until(run, `document.querySelectorAll('#sig-table .sig-row').length === ${ids.length - 1}`, 'the style deleted');
  d = await signaturesDialog();
  assert.equal(await page(run, `return OmbraSignatures.defaultId;`), ids[0]);
  assert.deepEqual([d.count, d.badges, d.selected, d.said], [`${ids.length - 1} saved signatures`, [`${names[0]}:Default`], [ids[0]], `Selected: ${names[0]}`]);

  // A double click selects a row and places it: the dialog closes and placing the style starts.
  const second = await run.driver.findElement({ css: `#sig-table .sig-row[data-id="${ids[1]}"] .sig-row-name` });
  await run.driver.actions().doubleClick(second).perform();
  await gone(run, 'Signatures');
  await until(run, `!document.getElementById('sign-pane').hidden && OmbraDocuments.active.annotations.placing`, 'the placing started');
  assert.equal(await page(run, `return OmbraSignPlace.state.styleId;`), ids[1]);
  await page(run, `OmbraSignUI.cancel(); return true;`);

  // With no PDF on screen there is nothing to place it on.
  const shown = await page(run, `return OmbraDocuments.list.indexOf(OmbraDocuments.active);`);
  await page(run, `OmbraDocuments.activate(null); OmbraSignUI.manage(); return true;`);
  await until(run, `document.querySelectorAll('#sig-table .sig-row').length === ${ids.length - 1}`, 'the Signatures dialog again');
  assert.deepEqual((await signaturesDialog()).place, { disabled: true, title: 'Open a PDF to place a signature' });
  await press(run, 'close');
  await gone(run, 'Signatures');
  await page(run, `OmbraDocuments.activate(OmbraDocuments.list[arguments[0]]); return true;`, shown);
});
