// Steps the signature sync tests share: the Signatures dialog and what its rows say, the sync
// dialogs filled as a person fills them, and a run started from the page.
import fs from 'node:fs';
import path from 'node:path';
import { inPage } from './harness.mjs';
import { page, until } from './saving-steps.mjs';
import { topDialog, press, click, type, gone } from './certificate-steps.mjs';

/** The topmost open dialog, as a page expression. */
export const TOP = `[...document.querySelectorAll('dialog[open]')].at(-1)`;

/** The sync state file of the app in this home. */
export const syncFile = (home) => path.join(home.XDG_DATA_HOME, 'studio.tavo.ombra', 'sync.json');
export const syncState = (home) => (fs.existsSync(syncFile(home)) ? JSON.parse(fs.readFileSync(syncFile(home), 'utf8')) : null);

/** Saves a drawn style in the page and answers its id. */
export const saveStyle = (run, name, strokes = [[10, 10, 60, 40, 110, 10]]) => page(run,
  `return OmbraSignatures.save({ id: OmbraSignatures.newId(), name: arguments[0], kind: 'draw', strokes: arguments[1], strokeWidth: 2.6,
    showName: false, showDate: true, showReason: false, layout: 'above' }, false).id;`, name, strokes);

/** Opens the Signatures dialog (once no other dialog is open). */
export async function openManager(run) {
  await until(run, `!document.querySelector('dialog[open]')`, 'no dialog open');
  await page(run, `OmbraSignPlace.manage(); return true;`);
  await until(run, `document.getElementById('sig-table')`, 'the Signatures dialog');
}

/** The Signatures dialog's banner and rows as a person reads them. */
export const manager = (run) => page(run, `const $ = (id) => document.getElementById(id);
  const banner = $('sig-banner');
  return {
    banner: banner ? banner.querySelector('#sig-sync-state').textContent : null,
    button: banner ? $('sig-sync').textContent : null,
    locked: $('sig-locked') ? !$('sig-locked').hidden : null,
    rows: [...document.querySelectorAll('#sig-table .sig-row')].map((r) => ({
      id: r.dataset.id, name: r.querySelector('.sig-row-name').textContent, ticked: r.querySelector('.sig-sync-box').checked,
      enabled: !r.querySelector('.sig-sync-box').disabled, status: r.querySelector('.sm-sync-status').textContent })),
  };`);

/** Waits until the row of that style reads that status. */
export const rowSays = (run, id, status, ms) => until(run,
  `(() => { const r = document.querySelector('#sig-table .sig-row[data-id="${id}"] .sm-sync-status'); return r && r.textContent === ${JSON.stringify(status)}; })()`,
  `the row of ${id} to read "${status}"`, ms);

/** Waits until the sync dialog's alert line says that text. */
export const alertSays = (run, text) => until(run,
  `(() => { const p = ${TOP}.querySelector('.sync-error'); return p && !p.hidden && p.textContent === ${JSON.stringify(text)}; })()`,
  `"${text}" in the dialog`);

/**
 * Clicks a control of the Signatures dialog by its id; the dialog redraws on every sync change,
 * so a control found just before a redraw is found again.
 */
export async function clickLive(run, id) {
  for (let tries = 0; ; tries++) {
    try {
      await click(run, id);
      return;
    } catch (e) {
      if (e.name !== 'StaleElementReferenceError' || tries > 20) throw e;
    }
  }
}

/** Signs in through the page's account module (the stand-in browser answers the approval page). */
export async function signIn(run) {
  const done = await inPage(run.driver, `await Account.signIn('ombra', 'Ombra'); await OmbraSync.refresh(true); return OmbraSync.status.signedIn;`);
  if (done !== true) throw new Error(`not signed in: ${JSON.stringify(done)}`);
}

/**
 * Fills the open set-up dialog and turns sync on; with a recovery key, answers it as the recovery
 * key dialog showed it (after ticking that it was kept).
 */
export async function setUp(run, passphrase, { recovery = true } = {}) {
  await topDialog(run, 'Protect your synced signatures');
  await type(run, 'sync-pass', passphrase);
  await type(run, 'sync-pass-again', passphrase);
  if (!recovery) await click(run, 'sync-make-recovery');
  await click(run, 'sync-pass-kept');
  await press(run, 'on');
  if (!recovery) {
    await gone(run, 'Protect your synced signatures');
    return null;
  }
  await topDialog(run, 'Your recovery key', 60000);
  const key = await page(run, `return document.getElementById('sync-recovery-key').textContent;`);
  await click(run, 'sync-recovery-kept');
  await press(run, 'done');
  await gone(run, 'Your recovery key');
  return key;
}

/** Fills the open unlock dialog with a passphrase or a recovery key and unlocks. */
export async function unlockWith(run, secret, { recovery = false } = {}) {
  await topDialog(run, 'Unlock synced signatures');
  if (recovery) await click(run, 'sync-use-recovery');
  await type(run, 'sync-unlock-pass', secret);
  await press(run, 'unlock');
}

/** Runs one pass of its own from the page (not one already out) and answers its state and counts. */
export const runNow = (run) => inPage(run.driver, `for (;;) {
    await until(() => !OmbraSync.running, 60000);
    const before = OmbraSync.last;
    const o = await OmbraSync.run();
    if (o === null || o !== before) return o && { state: o.state, message: o.message, sent: o.sent, received: o.received, removed: o.removed, copies: o.copies };
  }`);

/** The saved styles of the page, as stored. */
export const stored = (run) => page(run, `return JSON.parse(localStorage.getItem('ui.ombra.signatures') || '{"styles":[]}').styles;`);
