// Typing into the Properties pane on a page crowded with annotations of the file: a burst of keys
// typed at machine speed into a new note's comment box, a note of the file and a text box of the
// file is all there once the field is left, each as one history step.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { start, tempHome, screenshot } from './harness.mjs';
import { write } from './pdfs.mjs';
import { crowdedPdf } from './crowded-pdfs.mjs';
import { page, until } from './saving-steps.mjs';

const home = tempHome();
const COUNT = 300;
const file = write(path.join(home.HOME, 'crowded.pdf'), crowdedPdf(COUNT));
const BURST = 'the quick brown fox jumps over';

let run;
const js = (script, ...args) => page(run, script, ...args);
const layer = 'OmbraDocuments.active.annotations';

before(async () => {
  run = await start([file], home);
  await until(run, `(() => { const d = OmbraDocuments.active; return d && d.annotations && d.scroller.querySelector('.page[data-page-number="1"] canvas'); })()`, 'the document on screen', 120000);
  await until(run, `${layer}.set.fileKeys.size >= ${COUNT}`, "the file's annotations", 120000);
  await js(`document.querySelector('.ribbon-tab[data-tab="annotate"]').click();
    OmbraDocuments.active.viewer.currentScaleValue = 'page-fit';
    const check = document.getElementById('panel-inspector-check'); if (!check.checked) check.click(); return true;`);
  await until(run, `(() => { const b = ${layer}.contentBox(1); return !document.getElementById('ann-note').disabled
    && b && b.top >= 0 && b.top + b.height <= innerHeight; })()`, 'the whole page in view with the Annotate tools');
});
after(async () => { if (run) await run.stop(); });

/** A PDF point of page 1 as a client point. */
const at = (x, y) => js(`const l = ${layer}; const [vx, vy] = l.toView(1, arguments[0], arguments[1]); const b = l.contentBox(1);
  return { x: Math.round(b.left + vx), y: Math.round(b.top + vy) };`, x, y);

async function press(x, y) {
  const p = await at(x, y);
  await run.driver.actions({ async: true }).move({ x: p.x, y: p.y, origin: 'viewport' }).press().release().perform();
}

const steps = () => js(`return ${layer}.set.past.map((s) => s.label);`);
const fieldFocused = (what) => until(run, `document.activeElement && document.activeElement.classList.contains('inspector-text')`, what);

/** Selects the first record of the file of a kind and focuses its text field in the pane. */
async function selectFileRecord(kind) {
  const key = await js(`const l = ${layer}; const r = l.set.list().find((x) => x.kind === arguments[0] && l.isFileRecord(x.key));
    OmbraAnnotateUI.setTool('annotation'); l.select(r.key); OmbraAnnotateUI.drawInspector(true); return r.key;`, kind);
  await fieldFocused(`the text field of the file's ${kind}`);
  return key;
}

const CASES = [
  ['a new note', 'contents', async () => {
    await js('OmbraAnnotateUI.setTool("note"); return true;');
    await press(300, 400);
    await fieldFocused("the new note's comment box");
    return js(`return ${layer}.selectedRecord().key;`);
  }],
  ["a note of the file", 'contents', () => selectFileRecord('note')],
  ["a text box of the file", 'text', () => selectFileRecord('textbox')],
];

for (const [name, field, choose] of CASES) {
  test(`a burst typed into ${name} on a page of ${COUNT} annotations is all there, as one step`, async () => {
    const key = await choose();
    const [had, was] = [await steps(), await js(`return ${layer}.set.records.get(arguments[0]).${field} || '';`, key)];
    const box = await run.driver.findElement({ css: '#inspector-body .inspector-text' });
    await box.sendKeys(BURST);
    assert.equal(await js(`return document.querySelector('#inspector-body .inspector-text').value;`), was + BURST, 'every key reached the box');
    // Pressing an empty spot of the page leaves the field.
    await js('OmbraAnnotateUI.setTool("annotation"); return true;');
    await press(590, 20);
    await until(run, `${layer}.set.past.length > ${had.length}`, 'the typed text committed');
    assert.equal(await js(`return ${layer}.set.records.get(arguments[0]).${field};`, key), was + BURST);
    assert.deepEqual(await steps(), [...had, 'Change annotation properties'], 'one step for the whole burst');
    await js(`${layer}.undo(); return true;`);
    assert.equal(await js(`return ${layer}.set.records.get(arguments[0]).${field} || '';`, key), was, 'one undo takes the whole burst back');
  });
}

test('the text box typed into shows its words on the page once typing pauses', async () => {
  const key = await selectFileRecord('textbox');
  const box = await run.driver.findElement({ css: '#inspector-body .inspector-text' });
  await box.sendKeys(' shown');
  await until(run, `[...document.querySelectorAll('.ombra-annot.kind-textbox .ombra-textbox')].some((g) => g.textContent.endsWith(' shown'))`,
    'the preview of the typed words on the page');
  await screenshot(run.driver, 'crowded-typing-preview');
  await js('OmbraAnnotateUI.cancel(); return true;');
  assert.ok(!(await js(`return ${layer}.set.records.get(arguments[0]).text.endsWith(' shown');`, key)), 'Cancel keeps the record as it was');
});
