// Two devices (two profiles, two app processes) converging through one fake account site: A sets
// sync up, B unlocks with A's recovery key; a style made on A reaches B, a removal on A reaches
// B, and edits on both make a conflict copy named after B. A keeps its key in gnome-keyring; B
// runs with the keyring turned off, so the two share nothing but the account.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { start, screenshot, call } from './harness.mjs';
import { page, until } from './saving-steps.mjs';
import { topDialog, press, click, type, gone, openCertificates, makeCertificate } from './certificate-steps.mjs';
import { accountHome } from './account-steps.mjs';
import { startSite } from '../fake-site/account-site.mjs';
import { startKeyring, keyringReady } from './keyring.mjs';
import { TOP, saveStyle, openManager, manager, signIn, setUp, unlockWith, runNow, stored, alertSays } from './sync-steps.mjs';

const PASSPHRASE = 'two devices, one vault';
/** B's name as a conflict copy carries it; it would be markup if pasted as HTML. */
const B_NAME = 'Desk <i>B</i>';

let site;
let keyring;
let a;
let b;

before(async () => {
  site = await startSite();
  const homeA = accountHome(site, { COMPUTERNAME: 'Laptop A' });
  const homeB = accountHome(site, { COMPUTERNAME: B_NAME, TAVO_OMBRA_KEYRING: 'off' });
  keyring = startKeyring({ ...process.env, ...homeA });
  await keyringReady();
  a = await start([], homeA);
  b = await start([], homeB);
});

after(async () => {
  for (const r of [a, b]) if (r) await r.stop();
  if (site) await site.close();
  if (keyring) keyring.kill();
});

const byName = async (run, name) => (await stored(run)).find((s) => s.name === name) || null;

test('A sets sync up; B unlocks with A\'s recovery key and gets A\'s styles', async () => {
  const first = await saveStyle(a, 'From A');
  await signIn(a);
  await page(a, `OmbraSync.setup(); return true;`);
  const recovery = await setUp(a, PASSPHRASE);
  await until(a, `OmbraSync.last && OmbraSync.last.state === 'ok' && OmbraSync.last.sent >= 1`, 'A\'s first pass', 60000);
  assert.equal((await stored(a))[0].id, first);

  await signIn(b);
  assert.equal(await page(b, `return OmbraSync.status.canRemember;`), false);
  // B has no vault of its own yet: the settings lead to set-up, which finds the account's vault.
  await page(b, `OmbraSync.settings(); return true;`);
  await setUp(b, 'a passphrase of its own', { recovery: false });
  await topDialog(b, 'Unlock synced signatures', 60000);
  assert.equal(await page(b, `return ${TOP}.querySelector('#sync-unlock p').textContent;`),
    'Your account already has synced signatures. Enter the sync passphrase you set on your other device.');
  assert.equal(await page(b, `return document.getElementById('sync-unlock-remember').closest('label').hidden;`), true);
  await unlockWith(b, `  ${recovery}  `, { recovery: true });
  await topDialog(b, 'Choose a new passphrase', 60000);
  await screenshot(b.driver, 'sync-devices-recovery-unlock');
  await press(b, 'null'); // Later
  await until(b, `OmbraSync.last && OmbraSync.last.state === 'ok'`, 'B\'s first pass', 60000);
  await until(b, `JSON.parse(localStorage.getItem('ui.ombra.signatures') || '{"styles":[]}').styles.some((s) => s.name === 'From A')`, 'A\'s style on B');
  const got = await byName(b, 'From A');
  assert.equal(got.kind, 'draw');
  assert.equal(got.sync.off, false);
});

test('a style made on A appears on B after a run, shown as text', async () => {
  const name = 'Signed <b>by</b> A & co';
  await saveStyle(a, name, [[5, 5, 40, 30]]);
  await until(a, `OmbraSync.last && OmbraSync.last.state === 'ok' && JSON.parse(localStorage.getItem('ui.ombra.signatures')).styles.every((s) => s.sync && s.sync.rev > 0)`,
    'A to send the new style after the change delay', 60000);
  assert.equal((await runNow(b)).state, 'ok');
  assert.ok(await byName(b, name), 'the new style arrived on B');
  await openManager(b);
  const m = await manager(b);
  assert.ok(m.rows.some((r) => r.name === name && r.status === 'Synced just now'), JSON.stringify(m.rows));
  assert.equal(await page(b, `return document.getElementById('sig-table').querySelectorAll('b, i').length;`), 0);
  await screenshot(b.driver, 'sync-devices-received');
  await page(b, `${TOP}.querySelector('.dialog-actions button[data-value="close"]').click(); return true;`);
  await gone(b, 'Signatures');
});

test('a style removed on A goes from B at its next run', async () => {
  const removed = (await byName(a, 'From A')).id;
  await openManager(a);
  await (await a.driver.findElement({ css: `#sig-table .sig-row[data-id="${removed}"] .sig-row-name` })).click();
  await (await a.driver.findElement({ css: '#sig-delete' })).click();
  await until(a, `${TOP}.querySelector('h2').textContent === 'Delete signature'`, 'the Delete signature question');
  assert.deepEqual(await page(a, `return [...${TOP}.querySelectorAll('p')].map((p) => p.textContent);`),
    ['Delete “From A”? It is also removed from your TavoStudio account and your other devices.', 'Signatures already placed in documents stay as they are.']);
  await press(a, 'delete');
  await gone(a, 'Delete signature');
  await page(a, `${TOP}.querySelector('.dialog-actions button[data-value="close"]').click(); return true;`);
  await gone(a, 'Signatures');
  // The pass after the change, or this one, deletes the item.
  assert.equal((await runNow(a)).state, 'ok');
  assert.ok(site.log().some((r) => r.method === 'POST' && /^\/api\/signatures\/items\/[^/]+\/delete\/$/.test(r.path)), 'A deleted the item');
  const outcome = await runNow(b);
  assert.equal(outcome.state, 'ok');
  assert.equal(outcome.removed, 1);
  assert.equal(await byName(b, 'From A'), null);
});

test('edits of the same style on both devices leave the account\'s version and a copy named after B', async () => {
  const shared = 'Shared';
  const id = await saveStyle(a, shared);
  await until(a, `!OmbraSync.running && OmbraSync.last && OmbraSync.last.state === 'ok' && (OmbraSignatures.get(${JSON.stringify(id)}).sync || {}).rev > 0`,
    'A to send the shared style', 60000);
  assert.equal((await runNow(b)).state, 'ok');
  const onB = await byName(b, shared);
  assert.ok(onB);

  // A's edit reaches the account before B, which edited the copy it had, runs.
  await page(a, `const s = OmbraSignatures.get(arguments[0]); OmbraSignatures.save(Object.assign({}, s, { reason: 'A wrote this', showReason: true }), false); return true;`, id);
  assert.equal((await runNow(a)).state, 'ok');
  await page(b, `const s = OmbraSignatures.get(arguments[0]);
    OmbraSignatures.save(Object.assign({}, s, { printedName: 'B wrote this', showName: true }), false); return true;`, onB.id);
  const outcome = await runNow(b);
  assert.equal(outcome.state, 'ok');
  assert.equal(outcome.copies, 1);
  const styles = await stored(b);
  const taken = styles.find((s) => s.id === onB.id);
  assert.equal(taken.reason, 'A wrote this');
  const copy = styles.find((s) => s.name === `${shared} (from ${B_NAME})`);
  assert.ok(copy, JSON.stringify(styles.map((s) => s.name)));
  assert.equal(copy.printedName, 'B wrote this');
  assert.ok(copy.sync && copy.sync.rev > 0, 'the copy was sent in the same pass');

  assert.equal((await runNow(a)).state, 'ok');
  assert.ok(await byName(a, `${shared} (from ${B_NAME})`), 'A receives the copy');
  await openManager(a);
  await until(a, `[...document.querySelectorAll('#sig-table .sig-row-name')].some((n) => n.textContent === ${JSON.stringify(`${shared} (from ${B_NAME})`)})`, 'the copy listed on A');
  assert.equal(await page(a, `return document.getElementById('sig-table').querySelectorAll('i').length;`), 0);
  await screenshot(a.driver, 'sync-devices-conflict-copy');
  await page(a, `${TOP}.querySelector('.dialog-actions button[data-value="close"]').click(); return true;`);
  await gone(a, 'Signatures');
});

const CERT = 'Ada on both';
const NEW_PASSPHRASE = 'a second vault for both';
const identity = async (run) => (await call(run.driver, 'cert_list', {})).ok.find((i) => i.name === CERT) || null;

/** On A: sync off with the account's copy deleted, then set up again with a new passphrase. */
async function setUpAgain(passphrase) {
  assert.deepEqual(await call(a.driver, 'sync_turn_off', { deleteAccountCopy: true }), { ok: null });
  await page(a, `OmbraSync.refresh(false).then(() => OmbraSync.setup()); return true;`);
  await setUp(a, passphrase, { recovery: false });
  await until(a, `!OmbraSync.running && OmbraSync.last && OmbraSync.last.state === 'ok' && OmbraSync.status.on`, 'A\'s pass into the new vault', 60000);
  assert.equal((await runNow(a)).state, 'ok');
}

test('set up again on A: B, locked meanwhile, unlocks with the new passphrase and keeps its certificate with the old one', async () => {
  await openCertificates(a);
  await makeCertificate(a, { name: CERT, password: 'certificate-pass', remember: true });
  await press(a, 'null');
  await gone(a, 'Certificates');
  await page(a, `OmbraWindow.showBackstage(false); return true;`);
  assert.equal((await runNow(a)).state, 'ok');
  assert.equal((await runNow(b)).state, 'ok');
  const got = await identity(b);
  assert.ok(got && got.fromAccount && got.unlocked, JSON.stringify(got));

  // A keeps its certificate to itself from now on, so the new vault has no copy to replace B's with.
  assert.deepEqual(await call(b.driver, 'sync_lock', {}), { ok: null });
  assert.deepEqual(await call(a.driver, 'cert_sync_set', { id: (await identity(a)).id, on: false }), { ok: null });
  await setUpAgain(NEW_PASSPHRASE);

  await page(b, `OmbraSync.settings(); return true;`);
  await unlockWith(b, NEW_PASSPHRASE);
  await gone(b, 'Unlock synced signatures');
  await until(b, `OmbraSync.status && OmbraSync.status.unlocked && OmbraSync.status.stranded === 1`, 'the stranded certificate counted');
  assert.equal((await identity(b)).stranded, true);

  await page(b, `OmbraSync.settings(); return true;`);
  await topDialog(b, 'Signature sync');
  assert.equal(await page(b, `const row = document.getElementById('sync-stranded'); return !row.hidden && row.querySelector('span').textContent;`),
    '1 certificate from your earlier sync setup is locked.');
  await screenshot(b.driver, 'sync-devices-stranded');
  await click(b, 'sync-keep-old');
  await topDialog(b, 'Certificates from your earlier sync setup');
  await type(b, 'sync-old-pass', 'not it at all');
  await press(b, 'keep');
  await alertSays(b, 'That passphrase does not open your earlier sync setup.');
  await type(b, 'sync-old-pass', PASSPHRASE);
  await press(b, 'keep');
  await gone(b, 'Certificates from your earlier sync setup');
  await until(b, `document.getElementById('sync-stranded').hidden
    && document.getElementById('sync-settings-state').textContent === 'Those certificates are now kept under your current passphrase.'`, 'the kept line');
  await press(b, 'null');
  await gone(b, 'Signature sync');
  const kept = await identity(b);
  assert.equal(kept.stranded, false);
  assert.equal(kept.unlocked, true);
});

test('set up again on A while B is unlocked: B\'s next run asks for the new passphrase', async () => {
  const third = 'a third vault, still both';
  await setUpAgain(third);
  // B's next pass, one of its own or one run here, finds the other vault and asks for its passphrase.
  const CHANGED = 'Signature sync was set up again on another device. Enter the new sync passphrase to continue.';
  const top = () => page(b, `const d = ${TOP}; return d ? d.querySelector('h2').textContent : null;`);
  const states = [];
  for (let tries = 0; (await top()) !== 'Unlock synced signatures'; tries++) {
    assert.ok(tries < 4, `no unlock question after ${JSON.stringify(states)}`);
    if ((await top()) === 'Set up signature sync again') {
      // A pass ran while A had the account's copy deleted: not now.
      await press(b, 'null');
      await gone(b, 'Set up signature sync again');
    }
    states.push((await runNow(b)).state);
  }
  assert.equal(await page(b, `return ${TOP}.querySelector('#sync-unlock p').textContent;`), CHANGED);
  assert.equal(await page(b, `return OmbraSync.status.unlocked;`), false, 'the key of the earlier vault was dropped');
  await screenshot(b.driver, 'sync-devices-vault-changed');
  await unlockWith(b, third);
  await gone(b, 'Unlock synced signatures');
  await until(b, `!OmbraSync.running && OmbraSync.last && OmbraSync.last.state === 'ok'`, 'B syncing with the third vault', 60000);
  const kept = await identity(b);
  assert.equal(kept.stranded, false, 'the key set aside re-wrapped the certificate at once');
  assert.equal(kept.unlocked, true);
  assert.equal(await page(b, `return OmbraSync.status.stranded;`), 0);
});
