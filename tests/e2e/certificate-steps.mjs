// Steps the certificate tests share: the Certificates dialog from the account page, the wizard,
// the topmost question and its buttons, and what the table shows.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { answerFileDialog, WAIT_MS } from './harness.mjs';
import { page, until } from './saving-steps.mjs';

/** The topmost open dialog, as a page expression. */
const TOP = `[...document.querySelectorAll('dialog[open]')].at(-1)`;

/** The certificates folder of the app in this home. */
export const certificatesFolder = (home) => path.join(home.XDG_DATA_HOME, 'studio.tavo.ombra', 'certificates');

/** The files of the certificates folder, sorted. */
export function storedFiles(home) {
  const dir = certificatesFolder(home);
  return fs.existsSync(dir) ? fs.readdirSync(dir).sort() : [];
}

/** Waits for the topmost dialog with that title and answers its texts. */
export async function topDialog(run, title, ms) {
  await until(run, `${TOP} && ${TOP}.querySelector('h2').textContent === ${JSON.stringify(title)}`, `the dialog "${title}"`, ms);
  return page(run, `const d = ${TOP};
    return { text: [...d.querySelectorAll(':scope > p')].map((p) => p.textContent),
      buttons: [...d.querySelectorAll('.dialog-actions button')].map((b) => b.textContent) };`);
}

/** Clicks the button of that value in the topmost dialog. */
export async function press(run, value) {
  const buttons = await run.driver.findElements(By.css(`dialog[open] .dialog-actions button[data-value="${value}"]`));
  await buttons.at(-1).click();
}

/** Clicks a control by its id. */
export const click = async (run, id) => (await run.driver.findElement(By.id(id))).click();

/** Types into a field by its id, replacing what it held. */
export async function type(run, id, text) {
  const input = await run.driver.findElement(By.id(id));
  await input.clear();
  await input.sendKeys(text);
}

/** Sets a field that keys do not fill plainly (a date), as typing would. */
export const setField = (run, id, value) => page(run, `const f = document.getElementById(arguments[0]);
  f.value = arguments[1]; f.dispatchEvent(new Event('input', { bubbles: true })); f.dispatchEvent(new Event('change', { bubbles: true }));`, id, value);

/** Waits until the element's problem line says that text. */
export const problemSays = (run, id, text) => until(run,
  `(() => { const p = document.getElementById(${JSON.stringify(id)}); return p && !p.hidden && p.textContent === ${JSON.stringify(text)}; })()`,
  `"${text}" in ${id}`);

/** Waits until the dialog of that title is gone. */
export const gone = (run, title) => until(run,
  `![...document.querySelectorAll('dialog[open] h2')].some((h) => h.textContent === ${JSON.stringify(title)})`, `"${title}" to close`);

/** The account page, then the Certificates dialog from it. */
export async function openCertificates(run) {
  await page(run, `OmbraWindow.showBackstage(true, 'account')`);
  await until(run, `document.getElementById('btn-certificates').offsetParent !== null`, 'the Certificates button on the account page');
  await click(run, 'btn-certificates');
  await topDialog(run, 'Certificates');
}

/** The rows of the Certificates table as the person reads them. */
export const rows = (run) => page(run, `return [...document.querySelectorAll('#cert-table tbody tr')].map((tr) => ({
  id: tr.dataset.id, name: tr.querySelector('strong').textContent, selected: tr.getAttribute('aria-selected') === 'true',
  cells: [...tr.children].map((td) => td.textContent), warn: tr.querySelector('.cert-state').classList.contains('cert-warn'),
  markup: tr.querySelector('td').querySelectorAll('*').length }));`);

/** Waits until the row of that name shows that state. */
export const rowState = (run, name, state) => until(run,
  `[...document.querySelectorAll('#cert-table tbody tr')].some((tr) => tr.querySelector('strong').textContent === ${JSON.stringify(name)}
    && tr.querySelector('.cert-state').textContent === ${JSON.stringify(state)})`, `${name}: ${state}`);

/** Which tool buttons are enabled. */
export const tools = (run) => page(run, `const on = (id) => !document.getElementById(id).disabled;
  return { export: on('cert-export'), public: on('cert-export-public'), lock: on('cert-lock'), delete: on('cert-delete') };`);

/** Runs the wizard from the Certificates dialog with the given values, up to its answer. */
export async function makeCertificate(run, v) {
  await click(run, 'cert-new');
  await topDialog(run, 'New certificate');
  await type(run, 'cert-name', v.name);
  if (v.email) await type(run, 'cert-email', v.email);
  if (v.from) await setField(run, 'cert-from', v.from);
  if (v.until) await setField(run, 'cert-until', v.until);
  await press(run, 'next');
  await until(run, `document.getElementById('cert-password').offsetParent !== null`, 'the password step');
  await type(run, 'cert-password', v.password);
  await type(run, 'cert-password-again', v.password);
  if (v.remember) await click(run, 'cert-remember');
  await press(run, 'next');
  await until(run, `document.querySelector('.cert-review dd')`, 'the review step');
  await press(run, 'next');
  await gone(run, 'New certificate');
}

/** The page's store list, fresh. */
export const listed = (run) => run.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
  OmbraCertificates.load().then((l) => done(l));`);

/** Starts a page call that opens a dialog; its answer lands in window.__answer. */
export const begin = (run, script, ...args) => page(run, `window.__answer = undefined;
  Promise.resolve((${script})).then((v) => { window.__answer = v === undefined ? null : v; });`, ...args);

/** The answer of the call started by `begin`, once it has one. */
export async function answered(run) {
  await until(run, `window.__answer !== undefined`, 'the answer of the dialog');
  return page(run, `return window.__answer;`);
}

/** Chooses a file in the app's open dialog of that title by typing its path in the location bar. */
export async function chooseFile(title, file, ms = WAIT_MS) {
  const end = Date.now() + ms;
  let id = '';
  while (!id) {
    try {
      id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim().split('\n')[0];
    } catch (e) {
      if (Date.now() > end) throw new Error(`no "${title}" dialog appeared`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  execFileSync('xdotool', ['windowfocus', '--sync', id]);
  execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+l']);
  execFileSync('xdotool', ['type', '--clearmodifiers', '--delay', '20', file]);
  await answerFileDialog(title, ['Return'], ms);
}
