// Signature sync driven from the Signatures dialog in the real window, against the fake account
// site and gnome-keyring on this D-Bus session: signing in through the sync invitation, setting
// sync up with a recovery key shown once, locking and unlocking, and turning sync off with the
// account's copy deleted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, screenshot, call, inPage } from './harness.mjs';
import { page, until } from './saving-steps.mjs';
import { topDialog, press, click, type, gone, openCertificates, makeCertificate } from './certificate-steps.mjs';
import { accountHome } from './account-steps.mjs';
import { startSite } from '../fake-site/account-site.mjs';
import { startKeyring, keyringReady, keyringSecret } from './keyring.mjs';
import { TOP, saveStyle, openManager, manager, rowSays, alertSays, setUp, unlockWith, syncState, clickLive, runNow, stored } from './sync-steps.mjs';

const PASSPHRASE = 'correct horse battery';
/** A style name that would be markup if it were pasted as HTML. */
const NAME = 'Ada <b>bold</b> & co';
const CERT = 'Ada Synced';
const NEW_PASSPHRASE = 'a changed passphrase';

let run;
let site;
let keyring;
let home;
let styleId;
let recoveryKey;
let newRecoveryKey;

before(async () => {
  site = await startSite();
  home = accountHome(site);
  keyring = startKeyring({ ...process.env, ...home });
  await keyringReady();
  run = await start([], home);
  styleId = await saveStyle(run, NAME);
});

after(async () => {
  if (run) await run.stop();
  if (site) await site.close();
  if (keyring) keyring.kill();
});

const vaultEntry = () => keyringSecret(home, `sync-vault-${syncState(home).vaultId}`);
const signatureRequests = () => site.log().filter((r) => r.path.startsWith('/api/signatures/'));

test('signing in from the invitation leads to set-up; the recovery key is shown once', async () => {
  await openManager(run);
  let m = await manager(run);
  assert.equal(m.banner, 'This device only · Signing in is optional');
  assert.equal(m.button, 'Sign in to sync');
  assert.deepEqual(m.rows, [{ id: styleId, name: NAME, ticked: false, enabled: false, status: 'Local only' }]);
  assert.equal(await page(run, `return document.querySelector('#sig-table .sig-row').querySelectorAll('b').length;`), 0);

  await clickLive(run, 'sig-sync');
  await topDialog(run, 'Sync signatures across devices');
  await screenshot(run.driver, 'sync-invitation');
  await press(run, 'sign-in');
  await topDialog(run, 'Protect your synced signatures', 60000);
  assert.equal(await page(run, `return document.getElementById('sync-remember').closest('label').hidden;`), false);
  await screenshot(run.driver, 'sync-setup');

  // The checks, in their order, each with its field.
  await type(run, 'sync-pass', 'short');
  await press(run, 'on');
  await alertSays(run, 'The sync passphrase needs at least 8 characters.');
  await type(run, 'sync-pass', PASSPHRASE);
  await type(run, 'sync-pass-again', `${PASSPHRASE}!`);
  await press(run, 'on');
  await alertSays(run, 'The two passphrases are not the same.');
  assert.equal(await page(run, `return document.activeElement.id;`), 'sync-pass-again');
  await type(run, 'sync-pass-again', PASSPHRASE);
  await press(run, 'on');
  await alertSays(run, 'Tick the box once you have kept a copy of the passphrase.');
  assert.equal(signatureRequests().length, 0, 'nothing is sent before a passphrase is chosen');
  await click(run, 'sync-pass-kept');
  await press(run, 'on');

  await topDialog(run, 'Your recovery key', 60000);
  recoveryKey = await page(run, `return document.getElementById('sync-recovery-key').textContent;`);
  assert.equal(recoveryKey.replace(/[^A-Za-z0-9]/g, '').length, 26, recoveryKey);
  await screenshot(run.driver, 'sync-recovery-key');
  await press(run, 'done');
  await alertSays(run, 'Tick the box once you have kept a copy.');
  await click(run, 'sync-recovery-kept');
  await press(run, 'done');
  await gone(run, 'Your recovery key');

  await rowSays(run, styleId, 'Synced just now', 60000);
  m = await manager(run);
  assert.equal(m.banner, 'Signed in as robin@example.org');
  assert.equal(m.button, 'Sync settings');
  assert.deepEqual(m.rows[0], { id: styleId, name: NAME, ticked: true, enabled: true, status: 'Synced just now' });
  assert.ok(signatureRequests().some((r) => r.method === 'POST' && r.path === '/api/signatures/vault/' && r.query === '?base_rev=0'));
  assert.ok(signatureRequests().some((r) => r.method === 'POST' && r.path.startsWith('/api/signatures/items/')));
  await screenshot(run.driver, 'sync-manager-synced');

  // Shown once: kept nowhere on this device and nowhere in what was sent.
  assert.equal(await page(run, `return document.body.textContent.includes(arguments[0]);`, recoveryKey), false);
  assert.equal(await page(run, `return JSON.stringify(localStorage).includes(arguments[0]);`, recoveryKey), false);
  assert.ok(!fs.readFileSync(path.join(home.XDG_CONFIG_HOME, 'studio.tavo.ombra', 'settings.json'), 'utf8').includes(recoveryKey));
  assert.ok(!JSON.stringify(syncState(home)).includes(recoveryKey));
  assert.ok(!signatureRequests().some((r) => r.body.includes(recoveryKey) || r.body.includes(PASSPHRASE)));
  assert.ok(vaultEntry(), 'the vault key is remembered in the keyring');
});

test('a busy account: the page runs again after the seconds its message promised', async () => {
  const lists = () => signatureRequests().filter((r) => r.method === 'GET' && r.path === '/api/signatures/').length;
  site.fault({ route: '/api/signatures/', status: 429, headers: { 'Retry-After': '2' }, body: { error: 'rate' } });
  const before = lists();
  const outcome = await runNow(run);
  assert.deepEqual([outcome.state, outcome.message], ['rate', 'The account is busy. Ombra will try again in 2 seconds.']);
  await rowSays(run, styleId, 'Not synced');
  const waited = await inPage(run.driver, `const t0 = Date.now();
    await until(() => OmbraSync.last && OmbraSync.last.state === 'ok');
    return Date.now() - t0;`);
  assert.ok(waited >= 1500, `ran again after ${waited} ms`);
  assert.equal(lists(), before + 2);
  await rowSays(run, styleId, 'Synced just now');
});

test('an account that fails or answers a broken list changes nothing here', async () => {
  const vault = { id: syncState(home).vaultId, rev: 1 };
  const before = await stored(run);
  for (const fault of [{ status: 503, body: { error: 'down' } }, { status: 200, body: { vault } }, { status: 200, body: { vault, items: [{ id: 7 }] } }]) {
    site.fault({ route: '/api/signatures/', ...fault });
    const outcome = await runNow(run);
    assert.equal(outcome.state, 'offline', JSON.stringify(fault));
    await rowSays(run, styleId, 'Waiting for connection');
    assert.deepEqual(await stored(run), before);
  }
  assert.equal((await runNow(run)).state, 'ok');
  await rowSays(run, styleId, 'Synced just now');
});

test('the settings change the passphrase and make a new recovery key', async () => {
  await clickLive(run, 'sig-sync');
  await topDialog(run, 'Signature sync');
  await click(run, 'sync-change-pass');
  await topDialog(run, 'Change sync passphrase');
  await type(run, 'sync-new-pass', NEW_PASSPHRASE);
  await type(run, 'sync-new-pass-again', 'something else entirely');
  await press(run, 'changed');
  await alertSays(run, 'The two passphrases are not the same.');
  await type(run, 'sync-new-pass-again', NEW_PASSPHRASE);
  await press(run, 'changed');
  await gone(run, 'Change sync passphrase');
  await until(run, `document.getElementById('sync-settings-state').textContent === 'The sync passphrase was changed.'`, 'the changed line');

  await click(run, 'sync-new-recovery');
  await topDialog(run, 'Your recovery key', 60000);
  newRecoveryKey = await page(run, `return document.getElementById('sync-recovery-key').textContent;`);
  assert.notEqual(newRecoveryKey, recoveryKey);
  await click(run, 'sync-recovery-kept');
  await press(run, 'done');
  await gone(run, 'Your recovery key');
  await until(run, `document.getElementById('sync-settings-state').textContent === 'Your old recovery key no longer works.'`, 'the new key line');
  await press(run, 'null');
  await gone(run, 'Signature sync');
});

test('locking forgets the key; the locked note unlocks with the new recovery key, and a new passphrase is chosen', async () => {
  await clickLive(run, 'sig-sync');
  await topDialog(run, 'Signature sync');
  assert.equal(await page(run, `return document.getElementById('sync-settings-state').textContent;`), 'Signatures and certificates synced just now.');
  assert.equal(await page(run, `return document.querySelector('.sync-account').textContent;`), 'Signed in as robin@example.org');
  await screenshot(run.driver, 'sync-settings');
  await click(run, 'sync-lock');
  await until(run, `document.getElementById('sync-settings-state').textContent === 'Locked. Ombra asks for the sync passphrase the next time it syncs.'`, 'the locked line');
  assert.deepEqual(await page(run, `return ['sync-now', 'sync-change-pass', 'sync-new-recovery', 'sync-lock', 'sync-off'].map((id) => document.getElementById(id).disabled);`),
    [true, true, true, true, false]);
  assert.equal(vaultEntry(), null);
  await press(run, 'null');
  await gone(run, 'Signature sync');

  await until(run, `!document.getElementById('sig-locked').hidden`, 'the locked note');
  await rowSays(run, styleId, 'Locked on this device');
  await clickLive(run, 'sig-unlock');
  await topDialog(run, 'Unlock synced signatures');
  await click(run, 'sync-use-recovery');
  assert.deepEqual(await page(run, `const f = document.getElementById('sync-unlock-pass');
    return [document.querySelector('label[for="sync-unlock-pass"]').textContent, f.type, document.getElementById('sync-use-recovery').textContent];`),
  ['Recovery key', 'text', 'Use my passphrase instead']);
  await click(run, 'sync-use-recovery');
  await press(run, 'unlock');
  await alertSays(run, 'Enter your sync passphrase.');
  await type(run, 'sync-unlock-pass', PASSPHRASE);
  await press(run, 'unlock');
  await alertSays(run, 'That does not open your synced signatures. Check it and try again.');
  await screenshot(run.driver, 'sync-unlock-wrong');
  await click(run, 'sync-use-recovery');
  await type(run, 'sync-unlock-pass', recoveryKey);
  await press(run, 'unlock');
  await alertSays(run, 'That does not open your synced signatures. Check it and try again.');
  await type(run, 'sync-unlock-pass', newRecoveryKey);
  await press(run, 'unlock');
  await topDialog(run, 'Choose a new passphrase', 60000);
  await press(run, 'choose');
  await topDialog(run, 'Change sync passphrase');
  await type(run, 'sync-new-pass', PASSPHRASE);
  await type(run, 'sync-new-pass-again', PASSPHRASE);
  await press(run, 'changed');
  await gone(run, 'Change sync passphrase');
  await gone(run, 'Unlock synced signatures');
  await until(run, `document.getElementById('sig-locked').hidden`, 'the locked note gone');
  await rowSays(run, styleId, 'Synced just now', 60000);
  assert.ok(vaultEntry(), 'remembered again');
});

test('the certificates page\'s Sync cell: ticked while sync is on; unticking keeps the certificate here only', async () => {
  await page(run, `${TOP}.querySelector('.dialog-actions button[data-value="close"]').click(); return true;`);
  await gone(run, 'Signatures');
  await openCertificates(run);
  await makeCertificate(run, { name: CERT, password: 'certificate-pass' });
  const cell = () => page(run, `const tr = [...document.querySelectorAll('#cert-table tbody tr')].find((r) => r.querySelector('strong').textContent === arguments[0]);
    const box = tr.querySelector('.cert-sync-box');
    return { ticked: box.checked, enabled: !box.disabled, label: tr.querySelector('.cert-sync-label').textContent, title: box.title };`, CERT);
  const before = await cell();
  assert.equal(before.ticked, true);
  assert.equal(before.enabled, true);
  assert.equal(before.title, 'Keep this certificate and its private key in your account, encrypted');
  assert.ok(['Waiting to sync', 'Synced'].includes(before.label), before.label);
  await page(run, `[...document.querySelectorAll('#cert-table tbody tr')].find((r) => r.querySelector('strong').textContent === arguments[0])
    .querySelector('.cert-sync-box').click(); return true;`, CERT);
  await until(run, `[...document.querySelectorAll('#cert-table tbody tr')].some((r) => r.querySelector('strong').textContent === ${JSON.stringify(CERT)}
    && r.querySelector('.cert-sync-label').textContent === 'Local only' && !r.querySelector('.cert-sync-box').checked)`, 'the certificate kept here only');
  const listed = await call(run.driver, 'cert_list', {});
  assert.equal(listed.ok.find((i) => i.name === CERT).syncOn, false);
  await press(run, 'null'); // Close
  await gone(run, 'Certificates');
  await page(run, `OmbraWindow.showBackstage(false); return true;`);
  await openManager(run);
});

test('turning sync off with the account copy deleted leaves the styles here, local only', async () => {
  await clickLive(run, 'sig-sync');
  await topDialog(run, 'Signature sync');
  await click(run, 'sync-off');
  await topDialog(run, 'Turn off signature sync');
  assert.equal(await page(run, `return document.getElementById('sync-reset-warning').hidden;`), true);
  await click(run, 'sync-delete-account-copy');
  assert.equal(await page(run, `return document.getElementById('sync-reset-warning').textContent;`),
    'If you set sync up again afterwards with a new passphrase: Certificates your other devices got from your account stay locked on each of them until your old sync passphrase is entered there.');
  await screenshot(run.driver, 'sync-turn-off');
  await press(run, 'off');
  await gone(run, 'Turn off signature sync');
  await until(run, `document.getElementById('sync-settings-state').textContent === 'Sync is off on this device.'`, 'the off line');
  assert.deepEqual(await page(run, `return ['sync-now', 'sync-change-pass', 'sync-new-recovery', 'sync-lock', 'sync-off'].map((id) => document.getElementById(id).disabled);`),
    [true, true, true, true, true]);
  assert.ok(site.log().some((r) => r.method === 'POST' && r.path === '/api/signatures/vault/delete/'));
  await press(run, 'null');
  await gone(run, 'Signature sync');

  const m = await manager(run);
  assert.equal(m.banner, 'Signed in as robin@example.org · Sync is off');
  assert.equal(m.button, 'Turn on sync');
  assert.deepEqual(m.rows, [{ id: styleId, name: NAME, ticked: false, enabled: false, status: 'Local only' }]);
  assert.equal(syncState(home).vaultId, null);
  await page(run, `${TOP}.querySelector('.dialog-actions button[data-value="close"]').click(); return true;`);
  await gone(run, 'Signatures');
});
