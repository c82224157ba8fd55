// One file, one tab: a file picked again in the Open dialog shows the tab it is already in; and a
// file another program saved while it was open never loses what that save added: after Keep this
// version, Ctrl+S writes the window's annotations over the file and the other program's save is
// kept as a kept original (both read by qpdf).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { start, tempHome, answerFileDialog, screenshot, grantByDrop } from './harness.mjs';
import { assemble } from './pdfs.mjs';
import { page, until, edit, annotationsIn } from './saving-steps.mjs';

const home = tempHome();
const dir = path.join(home.HOME, 'docs');
fs.mkdirSync(dir);

/** One page with `squares` Square annotations, in a row along the foot of the page. */
function squaresPdf(squares, title = 'Shared page') {
  const objs = [];
  const add = (x) => { objs.push(x); return objs.length; };
  const catalog = add(null);
  const pages = add(null);
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  const pageRef = add(null);
  const annots = Array.from({ length: squares }, (_, i) => add(`<< /Type /Annot /Subtype /Square /F 4 /Rect [${60 + i * 60} 100 ${100 + i * 60} 140] /C [0 0 1] /P ${pageRef} 0 R >>`));
  const content = add({ dict: '', stream: Buffer.from(`BT /F1 20 Tf 72 700 Td (${title}) Tj ET\n`, 'latin1') });
  objs[pageRef - 1] = `<< /Type /Page /Parent ${pages} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R${annots.length ? ` /Annots [${annots.map((a) => `${a} 0 R`).join(' ')}]` : ''} >>`;
  objs[pages - 1] = `<< /Type /Pages /Kids [${pageRef} 0 R] /Count 1 >>`;
  objs[catalog - 1] = `<< /Type /Catalog /Pages ${pages} 0 R >>`;
  return assemble(objs, catalog);
}

const first = path.join(dir, 'first.pdf');
const second = path.join(dir, 'second.pdf');
fs.writeFileSync(first, squaresPdf(1, 'First file'));
fs.writeFileSync(second, squaresPdf(0, 'Second file'));

let run;
before(async () => { run = await start([], home); });
after(async () => { if (run) await run.stop(); });

const tabs = () => page(run, `return { names: OmbraDocuments.list.map((d) => d.name), active: OmbraDocuments.active && OmbraDocuments.active.name,
  strip: [...document.querySelectorAll('#doc-tabs .doc-tab')].map((t) => [t.title, t.getAttribute('aria-selected')]),
  filePage: !document.getElementById('backstage').classList.contains('hidden') };`);

/** Opens a file the way a person does: the Open command, then its path typed into the GTK dialog. */
async function pick(file) {
  const before = await page(run, `return OmbraDocuments.lastShown ? OmbraDocuments.lastShown.id : null;`);
  await page(run, `OmbraCommands.run('open'); return true;`);
  await answerFileDialog('Open', ['ctrl+l', { type: file }, 'Return']);
  await until(run, `OmbraDocuments.lastShown && OmbraDocuments.lastShown.name === ${JSON.stringify(path.basename(file))}
    && (OmbraDocuments.lastShown.id !== ${JSON.stringify(before)} || OmbraDocuments.list.length > 1)
    && document.getElementById('backstage').classList.contains('hidden')`, `${path.basename(file)} on screen`);
}

test('a file picked again shows the tab it is in, and opens no second one', async () => {
  // What the File page says while the first pick opens behind it.
  await page(run, `window.__said = []; new MutationObserver((changes) => { for (const c of changes) for (const n of c.addedNodes)
    if (n.classList && n.classList.contains('doc-opening')) __said.push([n.textContent, !document.getElementById('backstage').classList.contains('hidden')]); })
    .observe(document.body, { childList: true }); return true;`);
  await pick(first);
  assert.deepEqual(await page(run, `return window.__said;`), [['Opening first.pdf\u2026', true]], 'Opening… is said above the File page at once');
  assert.equal(await page(run, `return document.querySelectorAll('.doc-opening').length;`), 0, 'and goes once the file is open');
  await pick(second);
  assert.deepEqual((await tabs()).active, 'second.pdf');
  await page(run, `OmbraWindow.showBackstage(true, 'open'); return true;`);
  await pick(first);
  const shown = await tabs();
  assert.deepEqual(shown, {
    names: ['first.pdf', 'second.pdf'], active: 'first.pdf',
    strip: [['first.pdf', 'true'], ['second.pdf', 'false']], filePage: false,
  });
  // The grant of the second pick was let go of: only the two documents' ids remain.
  assert.equal(await page(run, `return new Set(OmbraDocuments.list.map((d) => d.id)).size;`), 2);
  await screenshot(run.driver, 'one-tab-picked-again');
});

test('after another program saved the file, Keep this version and Ctrl+S write the window\'s version and keep the other program\'s as a kept original, so no annotation is lost', async () => {
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'first.pdf' && OmbraDocuments.active.annotations`, 'first.pdf with its annotations');
  assert.equal(await edit(run), 2, 'the file\'s square and the window\'s highlight');
  // Another program saves the file with two more squares (a new file renamed over it, as editors do).
  fs.writeFileSync(first + '.part', squaresPdf(3, 'First file'));
  fs.renameSync(first + '.part', first);
  const outside = fs.readFileSync(first);
  await until(run, `!document.querySelector('.tq-file-bar').hidden`, 'the changed-outside bar');
  await (await run.driver.findElement({ css: '.tq-file-bar button[data-action="keep"]' })).click();
  await until(run, `document.querySelector('.tq-file-bar').hidden && document.getElementById('sb-save').textContent === 'Unsaved'`, 'this version kept');

  await run.driver.findElement({ css: 'body' }).sendKeys(Key.chord(Key.CONTROL, 's'));
  await until(run, `document.getElementById('sb-save').textContent === 'Saved' && !document.querySelector('dialog.ombra-dialog[open]')`, 'the window\'s version saved');
  assert.deepEqual(annotationsIn(first).sort(), ['/Highlight', '/Square'], 'the file holds what the window had');
  const recovery = path.join(home.XDG_DATA_HOME, 'studio.tavo.ombra', 'recovery');
  const kept = fs.readdirSync(recovery).filter((n) => n.endsWith('-original.pdf')).map((n) => path.join(recovery, n));
  assert.equal(kept.length, 1);
  assert.ok(fs.readFileSync(kept[0]).equals(outside), 'the other program\'s save is kept as it wrote it');
  assert.equal(annotationsIn(kept[0]).length, 3);
  const rows = await page(run, `return TavoBridge.core.invoke('list_recoveries').then((r) => r.filter((x) => x.key.endsWith('-original')).map((x) => [x.name, x.missing]));`);
  assert.deepEqual(rows, [['first.pdf (as it was before a save failed)', false]], 'File > Recover offers it');
});

test('with ten tabs the active one is in view, and the list at the strip\'s end reaches every other', async () => {
  const files = Array.from({ length: 8 }, (_, i) => {
    const f = path.join(dir, `a rather long document name number ${i + 3}.pdf`);
    fs.writeFileSync(f, squaresPdf(0, `File ${i + 3}`));
    return f;
  });
  const choice = await grantByDrop(run.driver, files);
  await page(run, `OmbraDocuments.openChosen(arguments[0]); return true;`, choice.opened);
  await until(run, `OmbraDocuments.list.length === 10 && OmbraDocuments.active.name === ${JSON.stringify(path.basename(files[7]))}`, 'ten documents');
  const inView = `(() => { const s = document.getElementById('doc-tabs').getBoundingClientRect();
    const t = document.querySelector('#doc-tabs .doc-tab.active').getBoundingClientRect();
    return t.left >= s.left - 1 && t.right <= s.right + 1; })()`;
  await until(run, inView, 'the last tab scrolled into the strip');
  assert.equal(await page(run, `return document.getElementById('doc-tabs-all').hidden;`), false, 'the list is offered');
  await (await run.driver.findElement({ css: '#doc-tabs-all' })).click();
  const items = await page(run, `return [...document.querySelectorAll('#doc-tabs-menu .doc-tabs-item')].map((i) => [i.title, i.getAttribute('aria-checked')]);`);
  assert.equal(items.length, 10);
  assert.deepEqual(items[9], [path.basename(files[7]), 'true']);
  await (await run.driver.findElement({ css: '#doc-tabs-menu .doc-tabs-item:first-child' })).click();
  await until(run, `OmbraDocuments.active.name === 'first.pdf' && document.getElementById('doc-tabs-menu').hidden`, 'the first document from the list');
  await until(run, inView, 'the first tab scrolled back into the strip');
  await screenshot(run.driver, 'one-tab-ten-tabs');
});
