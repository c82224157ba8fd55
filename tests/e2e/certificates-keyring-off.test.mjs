// The certificates page in the real application with the keyring turned off
// (TAVO_OMBRA_KEYRING=off): remembering is refused with a note, passwords last for the session,
// an expired certificate cannot be chosen, and choosing, locking, exporting a
// locked key, unlocking, refusing a duplicate import and deleting work without a keyring.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { start, tempHome, answerFileDialog } from './harness.mjs';
import { page, until } from './saving-steps.mjs';
import {
  topDialog, press, click, type, setField, problemSays, gone, openCertificates, rows, rowState, makeCertificate,
  begin, answered, storedFiles, chooseFile,
} from './certificate-steps.mjs';

const OFF_NOTE = 'Remembering passwords is turned off on this device.';
const NOW = 'Ada Now';
const PAST = 'Ada Past';
const RSA = 'Ada RSA';
const PASSWORD = 'session-pass';

let run;
let home;

before(async () => {
  home = tempHome();
  home.TAVO_OMBRA_KEYRING = 'off';
  run = await start([], home);
});

after(async () => {
  if (run) await run.stop();
});

const idOf = async (name) => (await rows(run)).find((r) => r.name === name).id;
const rowCss = async (name) => `#cert-table tr[data-id="${await idOf(name)}"] td`;

test('remembering is refused with a note; the password still serves the session', async () => {
  await openCertificates(run);
  await click(run, 'cert-new');
  await topDialog(run, 'New certificate');
  await type(run, 'cert-name', 'Nobody');
  await press(run, 'next');
  await until(run, `document.getElementById('cert-password').offsetParent !== null`, 'the password step');
  await run.driver.actions().sendKeys(Key.ESCAPE).perform();
  await gone(run, 'New certificate');
  assert.deepEqual(await rows(run), [], 'Escape on the second step makes nothing');

  await makeCertificate(run, { name: NOW, email: 'ada@example.org', password: PASSWORD, remember: true });
  const note = await topDialog(run, 'Password not remembered');
  assert.deepEqual(note.text, [OFF_NOTE]);
  await press(run, 'true');
  await rowState(run, NOW, 'Private key available');
});

test('an expired certificate cannot be chosen', async () => {
  await makeCertificate(run, { name: PAST, password: PASSWORD, from: '2020-01-01', until: '2021-01-01' });
  await rowState(run, PAST, 'Expired');
  const shown = await rows(run);
  assert.deepEqual(shown.map((r) => [r.name, r.warn]).sort(), [[NOW, false], [PAST, true]]);
  await press(run, 'null');
  await gone(run, 'Certificates');

  // The signing flow's way in: choose mode, with the expired one asked for.
  await begin(run, `OmbraCertificates.manage({ choose: true, selected: arguments[0] })`, await page(run,
    `return OmbraCertificates.list.find((i) => i.name === arguments[0]).id`, PAST));
  const asked = await topDialog(run, 'Certificates');
  assert.deepEqual(asked.buttons, ['Close', 'Use selected certificate']);
  const use = `document.querySelector('dialog[open] [data-value="use"]')`;
  await until(run, `${use}.disabled && ${use}.title === 'This certificate is expired'`, 'Use off for an expired certificate');
  await run.driver.actions().doubleClick(await run.driver.findElement({ css: await rowCss(PAST) })).perform();
  assert.equal(await page(run, `return window.__answer === undefined && document.querySelector('.cert-manage-dialog[open]') !== null`), true,
    'a double click on it chooses nothing');

  // The keys move the selection and the focus with it, stopping at the ends.
  const order = (await rows(run)).map((r) => r.name);
  const [first, second] = order;
  await run.driver.findElement({ css: await rowCss(first) }).click();
  await run.driver.actions().sendKeys(Key.ARROW_DOWN).perform();
  await until(run, `document.activeElement.dataset.id === ${JSON.stringify(await idOf(second))}`, 'the focus on the second row');
  await run.driver.actions().sendKeys(Key.ARROW_DOWN).perform();
  await run.driver.actions().sendKeys(Key.ARROW_UP).perform();
  await until(run, `document.activeElement.dataset.id === ${JSON.stringify(await idOf(first))}`, 'the focus back on the first row');
  assert.deepEqual((await rows(run)).map((r) => r.selected), [true, false]);
  assert.deepEqual(await page(run, `return [...document.querySelectorAll('#cert-table tbody tr')].map((tr) => tr.tabIndex)`), [0, -1]);

  const now = await idOf(NOW);
  await run.driver.actions().doubleClick(await run.driver.findElement({ css: await rowCss(NOW) })).perform();
  assert.equal(await answered(run), now);
});

test('a locked key is exported with its password; unlocking refuses a wrong one, then takes the right one', async () => {
  await openCertificates(run);
  await run.driver.findElement({ css: await rowCss(NOW) }).click();
  assert.equal(await page(run, `return document.getElementById('cert-lock').title`), 'Forget the password for this session; Ombra asks for it next time');
  await click(run, 'cert-lock');
  await rowState(run, NOW, 'Private key locked');

  await click(run, 'cert-export');
  await topDialog(run, 'Export .p12');
  assert.equal(await page(run, `return document.activeElement.id`), 'cert-export-current');
  await type(run, 'cert-export-current', 'not it at all');
  await type(run, 'cert-export-password', 'file-password');
  await type(run, 'cert-export-again', 'file-password');
  await press(run, 'export');
  await problemSays(run, 'cert-export-problem', 'The password is not right for this certificate.');
  await type(run, 'cert-export-current', PASSWORD);
  await press(run, 'export');
  await answerFileDialog('Export .p12');
  await gone(run, 'Export .p12');
  const p12 = path.join(home.HOME, `${NOW}.p12`);
  await until(run, `document.getElementById('save-note').textContent === ${JSON.stringify(`Exported “${NOW}” with its key to “${NOW}.p12”.`)}`, 'the export note');
  assert.ok(fs.statSync(p12).size > 0);
  await rowState(run, NOW, 'Private key locked'); // exporting does not unlock
  await press(run, 'null');
  await gone(run, 'Certificates');

  await begin(run, `OmbraCertificates.unlock(OmbraCertificates.get(arguments[0]), 'Enter the password to sign.')`, await page(run,
    `return OmbraCertificates.list.find((i) => i.name === arguments[0]).id`, NOW));
  const asked = await topDialog(run, `Unlock “${NOW}”`);
  assert.deepEqual(asked.text, ['Enter the password to sign.']);
  await type(run, 'cert-unlock-password', 'wrong-password');
  await press(run, 'unlock');
  await problemSays(run, 'cert-unlock-problem', 'The password is not right for this certificate.');
  assert.equal(await page(run, `const f = document.getElementById('cert-unlock-password'); return [f.selectionStart, f.selectionEnd, f.value.length]`)
    .then(([a, b, n]) => a === 0 && b === n), true, 'the wrong password is selected for another try');
  await type(run, 'cert-unlock-password', PASSWORD);
  await click(run, 'cert-unlock-remember');
  await press(run, 'unlock');
  assert.deepEqual((await topDialog(run, 'Password not remembered')).text, [OFF_NOTE]);
  await press(run, 'true');
  const unlocked = await answered(run);
  assert.deepEqual([unlocked.name, unlocked.unlocked, unlocked.remembered], [NOW, true, false]);
});

test('an RSA key is made while the wizard says so, with its button off', async () => {
  await openCertificates(run);
  await click(run, 'cert-new');
  await topDialog(run, 'New certificate');
  await type(run, 'cert-name', RSA);
  await setField(run, 'cert-key', 'rsa3072');
  await press(run, 'next');
  await type(run, 'cert-password', PASSWORD);
  await type(run, 'cert-password-again', PASSWORD);
  await press(run, 'next');
  await until(run, `document.querySelector('.cert-review dd')`, 'the review step');
  // What the problem line says while the key is made, and whether the button is off then.
  await page(run, `window.__seen = [];
    const line = document.getElementById('cert-problem');
    const button = document.querySelector('dialog[open] [data-value="next"]');
    new MutationObserver(() => { if (!line.hidden) window.__seen.push([line.textContent, button.disabled, line.classList.contains('working')]); })
      .observe(line, { childList: true, characterData: true, subtree: true, attributes: true });`);
  await press(run, 'next');
  await gone(run, 'New certificate');
  assert.deepEqual(await page(run, `return window.__seen[0]`), ['Making the key. An RSA key takes a few seconds…', true, true]);
  await run.driver.findElement({ css: await rowCss(RSA) }).click();
  await until(run, `[...document.querySelectorAll('#cert-detail dd')].some((d) => d.textContent === 'RSA 3072-bit')`, 'the RSA key type');
  await click(run, 'cert-delete');
  await topDialog(run, 'Delete certificate');
  await press(run, 'delete');
  await until(run, `![...document.querySelectorAll('#cert-table strong')].some((s) => s.textContent === ${JSON.stringify(RSA)})`, 'the RSA one gone');
  await press(run, 'null');
  await gone(run, 'Certificates');
});

test('importing a certificate already here is refused; deleting leaves no files', async () => {
  await openCertificates(run);
  await click(run, 'cert-import');
  await chooseFile('Import .p12', path.join(home.HOME, `${NOW}.p12`));
  await topDialog(run, 'Import .p12');
  await type(run, 'cert-import-password', 'file-password');
  await press(run, 'import');
  await problemSays(run, 'cert-import-problem', `This certificate is already on this device, as “${NOW}”.`);
  await press(run, 'null');
  await gone(run, 'Import .p12');

  for (const name of [PAST, NOW]) {
    await run.driver.findElement({ css: await rowCss(name) }).click();
    await click(run, 'cert-delete');
    const asked = await topDialog(run, 'Delete certificate');
    assert.equal(asked.text[1], 'You will no longer be able to sign with it here. Documents already signed with it stay validly signed.');
    await press(run, 'delete');
    await gone(run, 'Delete certificate');
    await until(run, `![...document.querySelectorAll('#cert-table strong')].some((s) => s.textContent === ${JSON.stringify(name)})`, `${name} gone`);
  }
  await until(run, `!document.getElementById('cert-empty').hidden`, 'the empty note');
  assert.deepEqual(storedFiles(home).filter((f) => !f.startsWith('trusted')), []);
});
