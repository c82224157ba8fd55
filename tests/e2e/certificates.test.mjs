// The certificates page in the real application with gnome-keyring on the test's D-Bus session:
// the Certificates dialog from the account page, the wizard, lock and unlock with the remembered
// password, export with the key and of the public certificate (read back by openssl), trusting
// and untrusting, delete, and import of the export with a wrong then the right password.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, screenshot, answerFileDialog, call, settle as settleIn } from './harness.mjs';
import { page, until } from './saving-steps.mjs';
import { startKeyring, keyringReady, keyringSecret } from './keyring.mjs';
import {
  topDialog, press, click, type, problemSays, gone, openCertificates, rows, rowState, tools, makeCertificate,
  listed, begin, answered, storedFiles, chooseFile,
} from './certificate-steps.mjs';

const NAME = 'Robin <b>Example</b>';
/** The proposed file name: the name names no folder. */
const FILE = 'Robin <b>Example<_b>';
const PASSWORD = 'ünïcödé-8';
const EXPORT_PASSWORD = 'export-pass';

let run;
let keyring;
let home;
let id;

before(async () => {
  home = tempHome();
  keyring = startKeyring({ ...process.env, ...home });
  await keyringReady();
  run = await start([], home);
});

after(async () => {
  if (run) await run.stop();
  if (keyring) keyring.kill();
});

const localDay = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
const settle = () => settleIn(run);

test('the Certificates dialog from the account page starts empty', async () => {
  await openCertificates(run);
  const shown = await page(run, `return { empty: document.getElementById('cert-empty').hidden ? null : document.getElementById('cert-empty').textContent,
    table: document.getElementById('cert-table').hidden, detail: document.getElementById('cert-detail').hidden };`);
  assert.deepEqual(shown, {
    empty: 'There are no certificates on this device. Make one with New certificate, or import a .p12 or .pfx from another program.',
    table: true, detail: true,
  });
  assert.deepEqual(await tools(run), { export: false, public: false, lock: false, delete: false });
});

test('the wizard checks each step and makes a certificate whose password the keyring remembers', async () => {
  await click(run, 'cert-new');
  await topDialog(run, 'New certificate');
  const today = new Date();
  const defaults = await page(run, `return ['cert-name', 'cert-email', 'cert-org', 'cert-from', 'cert-until', 'cert-key']
    .map((f) => document.getElementById(f).value).concat(document.querySelector('.cert-steps .current').textContent);`);
  assert.deepEqual(defaults, ['', '', '', localDay(today),
    localDay(new Date(today.getFullYear() + 3, today.getMonth(), today.getDate())), 'p256', '1. Identity']);

  await press(run, 'next');
  await problemSays(run, 'cert-problem', 'Give the certificate a name: yours, as people know you.');
  await type(run, 'cert-name', `  ${NAME} `);
  await type(run, 'cert-email', 'robin at example');
  await press(run, 'next');
  await problemSays(run, 'cert-problem', '“robin at example” is not an email address.');
  await type(run, 'cert-email', 'robin@example.org');
  await settle();
  await screenshot(run.driver, 'certificates-wizard-identity');
  await press(run, 'next');
  await until(run, `document.querySelector('.cert-steps .current').textContent === '2. Protect key'`, 'the second step');

  // Seven characters of two bytes each are too few, on the page as in the store.
  await type(run, 'cert-password', 'ééééééé');
  await type(run, 'cert-password-again', 'ééééééé');
  await press(run, 'next');
  await problemSays(run, 'cert-problem', 'The password needs at least 8 characters.');
  await type(run, 'cert-password', PASSWORD);
  await press(run, 'next');
  await problemSays(run, 'cert-problem', 'The two passwords are not the same.');
  await type(run, 'cert-password-again', PASSWORD);
  await click(run, 'cert-remember');
  await press(run, 'next');
  await until(run, `document.querySelector('.cert-review dd')`, 'the review');
  const review = await page(run, `return [...document.querySelectorAll('.cert-review dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent]);`);
  assert.deepEqual(review.map(([k]) => k), ['Name', 'Email', 'Valid', 'Key type', 'Issuer', 'Kept']);
  assert.equal(review[0][1], NAME);
  assert.equal(review[5][1], 'On this device, encrypted with your password; the password remembered in the system keyring');
  assert.deepEqual((await topDialog(run, 'New certificate')).buttons, ['Back', 'Create certificate']);
  await settle();
  await screenshot(run.driver, 'certificates-wizard-review');

  await press(run, 'next');
  await gone(run, 'New certificate');
  await rowState(run, NAME, 'Private key available · password remembered');
  const [row] = await rows(run);
  id = row.id;
  assert.equal(row.markup, 2, 'the name is text: one strong and the email line, nothing from the name');
  assert.deepEqual(row.cells.slice(1, 3), ['Self-signed',
    await page(run, `return OmbraCertificates.dateText(OmbraCertificates.get(arguments[0]).validUntil)`, id)]);
  assert.equal(row.cells[4], 'Local only');
  assert.equal(keyringSecret(home, id), PASSWORD);
  const detail = await page(run, `return document.querySelector('#cert-detail h3').textContent`);
  assert.equal(detail, `${NAME} · Self-signed`);
  await settle();
  await screenshot(run.driver, 'certificates-dialog');
});

test('lock forgets the remembered password; unlock refuses a wrong one, then takes the right one', async () => {
  assert.equal(await page(run, `return document.getElementById('cert-lock').title`), 'Forget the remembered password; Ombra asks for it next time');
  await click(run, 'cert-lock');
  await rowState(run, NAME, 'Private key locked');
  assert.equal(keyringSecret(home, id), null);
  assert.equal((await tools(run)).lock, false);
  await press(run, 'null'); // Close
  await gone(run, 'Certificates');

  // The signing flow asks the page to unlock a locked certificate.
  await begin(run, `OmbraCertificates.unlock(OmbraCertificates.get(arguments[0]))`, id);
  const asked = await topDialog(run, `Unlock “${NAME}”`);
  assert.deepEqual(asked.text, ['Enter the password that protects this certificate\'s private key.']);
  assert.equal(await page(run, `return document.activeElement.id`), 'cert-unlock-password');
  await type(run, 'cert-unlock-password', 'not the password');
  await press(run, 'unlock');
  await problemSays(run, 'cert-unlock-problem', 'The password is not right for this certificate.');
  await type(run, 'cert-unlock-password', PASSWORD);
  await click(run, 'cert-unlock-remember');
  await press(run, 'unlock');
  const unlocked = await answered(run);
  assert.equal(unlocked.id, id);
  assert.equal(unlocked.remembered, true);
  assert.equal(keyringSecret(home, id), PASSWORD);
});

test('export with the key and the public certificate, read back by openssl; trust and untrust', async () => {
  await openCertificates(run);
  await rowState(run, NAME, 'Private key available · password remembered');
  await click(run, 'cert-export');
  await topDialog(run, 'Export .p12');
  assert.equal(await page(run, `return document.getElementById('cert-export-current')`), null, 'an unlocked key needs no password');
  await type(run, 'cert-export-password', EXPORT_PASSWORD);
  await type(run, 'cert-export-again', 'export-pas');
  await press(run, 'export');
  await problemSays(run, 'cert-export-problem', 'The two passwords are not the same.');
  await type(run, 'cert-export-again', EXPORT_PASSWORD);
  await press(run, 'export');
  await answerFileDialog('Export .p12');
  await gone(run, 'Export .p12');
  const p12 = path.join(home.HOME, `${FILE}.p12`);
  await until(run, `(() => { const n = document.getElementById('save-note'); return !n.hidden && n.textContent.startsWith('Exported'); })()`, 'the export note');
  assert.equal(await page(run, `return document.getElementById('save-note').textContent`), `Exported “${NAME}” with its key to “${FILE}.p12”.`);
  const subject = execFileSync('openssl', ['pkcs12', '-in', p12, '-passin', `pass:${EXPORT_PASSWORD}`, '-nokeys', '-clcerts']).toString();
  assert.match(subject, /subject=CN = "Robin <b>Example<\/b>"/);

  await click(run, 'cert-export-public');
  await answerFileDialog('Export public certificate');
  const cer = path.join(home.HOME, `${FILE}.cer`);
  await until(run, `document.getElementById('save-note').textContent.startsWith('Saved the public certificate')`, 'the public export note');
  assert.equal(await page(run, `return document.getElementById('save-note').textContent`),
    `Saved the public certificate of “${NAME}” as “${FILE}.cer”. Send it to people who need to trust your signatures.`);
  const fingerprint = execFileSync('openssl', ['x509', '-inform', 'der', '-in', cer, '-noout', '-fingerprint', '-sha256']).toString();
  const hex = fingerprint.split('=')[1].trim().replace(/:/g, '').toLowerCase();
  assert.equal(hex, (await listed(run))[0].fingerprint);

  assert.deepEqual(await call(run.driver, 'signer_trust', { certificate: fs.readFileSync(cer).toString('base64') }), { ok: null });
  const trusted = (await call(run.driver, 'signers_trusted', {})).ok;
  assert.deepEqual(trusted.map((t) => [t.fingerprint, t.name]), [[hex, NAME]]);
  assert.deepEqual(await call(run.driver, 'signer_untrust', { fingerprint: hex }), { ok: null });
  assert.deepEqual((await call(run.driver, 'signers_trusted', {})).ok, []);
});

test('delete, then import the export with a wrong and then the right password', async () => {
  await click(run, 'cert-delete');
  const asked = await topDialog(run, 'Delete certificate');
  assert.deepEqual(asked.text, [`Delete “${NAME}” and its private key from this device?`,
    'You will no longer be able to sign with it here. Documents already signed with it stay validly signed. Its remembered password is forgotten too.']);
  await press(run, 'delete');
  await gone(run, 'Delete certificate');
  await until(run, `!document.getElementById('cert-empty').hidden`, 'the empty note');
  assert.equal(keyringSecret(home, id), null);
  assert.deepEqual(storedFiles(home).filter((f) => f.startsWith(id)), []);

  await click(run, 'cert-import');
  await chooseFile('Import .p12', path.join(home.HOME, `${FILE}.p12`));
  const asked2 = await topDialog(run, 'Import .p12');
  assert.equal(await page(run, `return document.querySelector('dialog[open] .cert-file').textContent`), `${FILE}.p12`);
  assert.equal(asked2.buttons.join('|'), 'Cancel|Import');
  await type(run, 'cert-import-password', 'wrong password');
  await press(run, 'import');
  await problemSays(run, 'cert-import-problem', 'The password is not right for this file.');
  await type(run, 'cert-import-password', EXPORT_PASSWORD);
  await press(run, 'import');
  await gone(run, 'Import .p12');
  await rowState(run, NAME, 'Private key available');
  const [again] = await listed(run);
  assert.notEqual(again.id, id);
  assert.equal(again.remembered, false);
  assert.equal(keyringSecret(home, again.id), null);
});
