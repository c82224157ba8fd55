// Steps the saving tests share: scripts in the page, an edit, the page's question, the state the
// window shows, and the annotations a saved file holds (read by qpdf).
import { execFileSync } from 'node:child_process';
import { grantByDrop } from './harness.mjs';

export const page = (run, script, ...args) => run.driver.executeScript(script, ...args);

/** Waits until the expression is truthy in the page and answers its value (true for an object). */
export async function until(run, expression, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await page(run, `const v = (${expression}); return v !== null && typeof v === 'object' ? true : v;`);
    if (value) return value;
    if (Date.now() > end) throw new Error(`waited in vain for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Highlights a band near the top of the first page of the document on screen. */
export function edit(run) {
  return page(run, `const d = OmbraDocuments.active;
    d.annotations.add(OmbraAnnotations.create('highlight', 1, { quads: [72, 740, 200, 740, 72, 716, 200, 716] }));
    return d.annotations.set.list().length;`);
}

export function pageState(run) {
  return page(run, `return { status: document.getElementById('sb-save').textContent, title: document.title };`);
}

/** The open question of the page: its title, its buttons' values and the primary one. */
export async function question(run) {
  await until(run, `document.querySelector('dialog.ombra-dialog[open]')`, 'a question');
  return page(run, `const d = document.querySelector('dialog.ombra-dialog[open]');
    const buttons = [...d.querySelectorAll('.dialog-actions button')];
    return { title: d.querySelector('h2').textContent, text: [...d.querySelectorAll('p')].map((p) => p.textContent),
      buttons: buttons.map((b) => b.dataset.value), primary: (buttons.find((b) => b.classList.contains('brand-action')) || {}).dataset?.value };`);
}

/** Which tabs of the strip carry the unsaved mark. */
export function tabDots(run) {
  return page(run, `return [...document.querySelectorAll('#doc-tabs .doc-tab-dot')].map((d) => !d.hidden);`);
}

/** Clicks the button of the open question, and waits until that question is gone. */
export async function answer(run, value) {
  const button = await run.driver.findElement({ css: `dialog.ombra-dialog[open] .dialog-actions button[data-value="${value}"]` });
  await button.click();
  await run.driver.wait(async () => {
    try {
      return !(await button.isDisplayed());
    } catch (e) {
      return true;
    }
  }, 10000);
}

/** Grants the window a file the way a drop does and opens it in a tab. */
export async function openFile(run, file) {
  const choice = await grantByDrop(run.driver, [file]);
  return page(run, `return OmbraDocuments.openChosen(arguments[0]).then(() => true);`, choice.opened);
}

/** The subtypes of the annotations of every page, as qpdf reads the file. */
export function annotationsIn(file) {
  const json = JSON.parse(execFileSync('qpdf', ['--json=1', '--json-key=objects', file]).toString());
  const objects = json.objects || {};
  return Object.values(objects)
    .filter((o) => o && typeof o === 'object' && o['/Type'] === '/Annot')
    .map((o) => o['/Subtype']);
}
