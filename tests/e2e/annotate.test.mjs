// Annotating a PDF by hand in the real window: every kind drawn with the pointer through the
// Annotate tab, undone and redone; selection, Delete and duplicate; the inspector's Apply and
// Cancel; the Comments pane; a save that qpdf checks and lists, that poppler renders and that the
// window reads back after reopening; a certified PDF that refuses annotating.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { start, tempHome, screenshot, buildDir } from './harness.mjs';
import { makePdf, assemble } from './pdfs.mjs';
import { page, until, openFile, question, answer } from './saving-steps.mjs';

const home = tempHome();
const dir = path.join(home.HOME, 'papers');
fs.mkdirSync(dir);
const pdf = path.join(dir, 'marked.pdf');
fs.writeFileSync(pdf, makePdf([{ lines: ['Highlight these words', 'Underline this line', 'Strike this one out'] }, { lines: ['Second page'] }]));

/** A one-page PDF of one line of text; `objects` come from 5 0 R on, the font last. */
function onePagePdf(text, { catalog = '', page = '', objects = [] } = {}) {
  return assemble([
    `<< /Type /Catalog /Pages 2 0 R${catalog} >>`,
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${5 + objects.length} 0 R >> >> /Contents 4 0 R${page} >>`,
    { dict: '', stream: Buffer.from(`BT /F1 20 Tf 72 720 Td (${text}) Tj ET\n`, 'latin1') },
    ...objects,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ], 1);
}

/** A PDF certified by its author with no changes allowed (the catalogue's /Perms /DocMDP, /P 1). */
function certifiedPdf() {
  return onePagePdf('Certified', {
    catalog: ' /Perms << /DocMDP 5 0 R >>',
    objects: ['<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 0 0 0] /Contents <00> /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type /TransformParams /P 1 /V /1.2 >> >>] >>'],
  });
}
const certified = path.join(dir, 'certified.pdf');
fs.writeFileSync(certified, certifiedPdf());

let run;
before(async () => {
  run = await start([pdf], home);
  await until(run, `(() => { const d = OmbraDocuments.active; return d && d.annotations && d.scroller.querySelector('.page[data-page-number="1"] canvas'); })()`, 'the document on screen');
  await page(run, `document.querySelector('.ribbon-tab[data-tab="annotate"]').click(); return true;`);
  await until(run, `!document.getElementById('ann-pen').disabled`, 'the Annotate tools');
  // The whole page on screen, so every point of it can be reached by the pointer.
  await page(run, `OmbraDocuments.active.viewer.currentScaleValue = 'page-fit'; return true;`);
  await until(run, `(() => { const l = OmbraDocuments.active.annotations; const b = l.contentBox(1); return b && b.top >= 0 && b.top + b.height <= innerHeight; })()`, 'the whole page in view');
});
after(async () => { if (run) await run.stop(); });

const js = (script, ...args) => page(run, script, ...args);
const records = () => js(`return OmbraDocuments.active.annotations.set.list().map((r) => ({ key: r.key, kind: r.kind, page: r.page, color: r.color, text: r.text || '', contents: r.contents, quote: r.quote || '' }));`);
const stepCount = () => js('return OmbraDocuments.active.annotations.set.past.length;');

/** A PDF point of page 1 as a client point (WebDriver's viewport origin). */
async function at(x, y) {
  return js(`const l = OmbraDocuments.active.annotations;
    const [vx, vy] = l.toView(1, arguments[0], arguments[1]);
    const b = l.contentBox(1);
    return { x: Math.round(b.left + vx), y: Math.round(b.top + vy) };`, x, y);
}

/** Presses at the first point, moves through the others and releases at the last. */
async function drag(points) {
  const client = [];
  for (const [x, y] of points) client.push(await at(x, y));
  let a = run.driver.actions({ async: true }).move({ x: client[0].x, y: client[0].y, origin: 'viewport' }).press();
  for (const p of client.slice(1)) a = a.move({ x: p.x, y: p.y, origin: 'viewport', duration: 50 });
  await a.release().perform();
}

const click = (id) => js(`document.getElementById(arguments[0]).click(); return true;`, id);

async function countOf(kind) {
  return (await records()).filter((r) => r.kind === kind).length;
}

/** Undoes and redoes the last step with the History buttons; the record goes and comes back. */
async function undoRedo(kind) {
  const had = await countOf(kind);
  await click('ann-undo');
  assert.equal(await countOf(kind), had - 1, `${kind}: undone`);
  await click('ann-redo');
  assert.equal(await countOf(kind), had, `${kind}: redone`);
}

const TEXT_Y = { highlight: 727, underline: 697, strike: 667 };

test('every kind is drawn with the pointer, undone and redone', async () => {
  for (const kind of ['highlight', 'underline', 'strike']) {
    await click(`ann-${kind}`);
    await drag([[74, TEXT_Y[kind]], [140, TEXT_Y[kind]], [190, TEXT_Y[kind]]]);
    await until(run, `OmbraDocuments.active.annotations.set.list().some((r) => r.kind === '${kind}')`, `a ${kind} from the selection`);
    const r = (await records()).find((x) => x.kind === kind);
    assert.ok(r.quote.length > 3, `${kind} keeps the selected words: ${r.quote}`);
    await undoRedo(kind);
  }

  const shapes = [
    ['ann-pen', 'pen', [[100, 500], [130, 540], [160, 500], [190, 540]]],
    ['ann-line', 'line', [[250, 600], [300, 620], [350, 650]]],
    ['ann-arrow', 'arrow', [[250, 560], [350, 560]]],
    ['ann-rect', 'rectangle', [[100, 300], [160, 340], [200, 380]]],
    ['ann-ellipse', 'ellipse', [[250, 300], [350, 380]]],
  ];
  for (const [button, kind, points] of shapes) {
    await click(button);
    await drag(points);
    assert.equal(await countOf(kind), 1, `${kind} drawn`);
    await undoRedo(kind);
  }

  await click('ann-note');
  await drag([[450, 500]]);
  assert.equal(await countOf('note'), 1, 'a note where pressed');
  await undoRedo('note');

  await click('ann-textbox');
  await drag([[400, 250], [450, 220], [560, 200]]);
  await until(run, `document.activeElement && document.activeElement.classList.contains('ombra-textbox-edit')`, 'the text box open for typing');
  await run.driver.actions().sendKeys('Typed <words>').perform();
  await run.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
  await until(run, `OmbraDocuments.active.annotations.set.list().some((r) => r.kind === 'textbox' && r.text === 'Typed <words>')`, 'the typed words kept');
  const box = await js(`const g = document.querySelector('.ombra-annot.kind-textbox .ombra-textbox'); return g && g.textContent;`);
  assert.equal(box, 'Typed <words>', 'the words are text, not markup');

  // A click with the text box tool and Escape leave nothing, and nothing to redo.
  const steps = await stepCount();
  await click('ann-textbox');
  await drag([[450, 150]]);
  await until(run, `document.activeElement && document.activeElement.classList.contains('ombra-textbox-edit')`, 'a clicked text box open');
  await run.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(run, `!document.querySelector('.ombra-textbox-edit')`, 'the field closed');
  assert.equal(await stepCount(), steps);
  assert.equal(await js('return OmbraDocuments.active.annotations.set.canRedo();'), false);

  const kinds = (await records()).map((r) => r.kind).sort();
  assert.deepEqual(kinds, ['arrow', 'ellipse', 'highlight', 'line', 'note', 'pen', 'rectangle', 'strike', 'textbox', 'underline']);
  await screenshot(run.driver, 'annotate-every-kind');
});

test('words selected with the text tool become a mark when a markup tool is chosen', async () => {
  await js(`OmbraAnnotateUI.setTool('select'); return true;`);
  await drag([[74, TEXT_Y.underline], [120, TEXT_Y.underline], [150, TEXT_Y.underline]]);
  assert.ok((await js('return String(window.getSelection());')).length > 3, 'words selected');
  const button = await run.driver.findElement({ id: 'ann-highlight' });
  await run.driver.actions({ async: true }).move({ origin: button }).press().release().perform();
  await until(run, `OmbraDocuments.active.annotations.set.list().filter((r) => r.kind === 'highlight').length === 2`, 'a second highlight');
  await click('ann-undo');
  assert.equal(await countOf('highlight'), 1);
});

test('the annotation tool selects, moves, duplicates and deletes', async () => {
  await click('ann-select');
  await drag([[150, 380]]);
  const key = await js(`return OmbraDocuments.active.annotations.selected;`);
  const rect = (await records()).find((r) => r.kind === 'rectangle');
  assert.equal(key, rect.key, 'a press on the rectangle selects it');
  assert.equal(await js(`return document.querySelectorAll('.ombra-handle').length;`), 4);

  await drag([[150, 380], [170, 370], [190, 360]]);
  const moved = await js(`return OmbraDocuments.active.annotations.set.records.get(arguments[0]).rect;`, key);
  assert.ok(Math.abs(moved[0] - 140) < 3 && Math.abs(moved[1] - 280) < 3, `moved by the drag: ${moved}`);
  assert.equal(await js(`return OmbraDocuments.active.annotations.set.top().label;`), 'Move annotation');

  // The south-east handle sits 3 units outside the corner: drag it 20 points right and down.
  const se = await js(`const h = document.querySelector('.ombra-handle[data-handle="se"]').getBoundingClientRect();
    return { x: Math.round(h.left + h.width / 2), y: Math.round(h.top + h.height / 2) };`);
  const [dx, dy] = await js(`const l = OmbraDocuments.active.annotations; return [20 * l.scale(1), 20 * l.scale(1)];`);
  await run.driver.actions({ async: true }).move({ x: se.x, y: se.y, origin: 'viewport' }).press()
    .move({ x: Math.round(se.x + dx), y: Math.round(se.y + dy), origin: 'viewport', duration: 50 }).release().perform();
  const resized = await js(`return OmbraDocuments.active.annotations.set.records.get(arguments[0]).rect;`, key);
  // The corner goes to the pointer: 20 points on from where the handle was pressed, just outside it.
  const grew = [resized[2] - moved[2], moved[1] - resized[1]];
  assert.ok(grew.every((g) => g > 19 && g < 24) && resized[0] === moved[0] && resized[3] === moved[3], `resized: ${moved} to ${resized}`);
  assert.equal(await js(`return OmbraDocuments.active.annotations.set.top().label;`), 'Resize annotation');

  await run.driver.actions().keyDown(Key.CONTROL).sendKeys('d').keyUp(Key.CONTROL).perform();
  assert.equal(await countOf('rectangle'), 2, 'Ctrl+D duplicates');
  await run.driver.actions().sendKeys(Key.DELETE).perform();
  assert.equal(await countOf('rectangle'), 1, 'Delete removes the selected copy');
  await run.driver.actions().sendKeys(Key.ESCAPE).perform();
  assert.equal(await js(`return OmbraDocuments.active.annotations.selected;`), null, 'Escape clears the selection');
});

test('the eraser takes pen strokes and nothing else', async () => {
  await click('ann-eraser');
  const steps = await stepCount();
  await drag([[90, 520], [130, 540], [160, 500], [250, 560], [300, 560]]);
  assert.equal(await countOf('pen'), 0, 'the stroke is gone');
  assert.equal(await countOf('arrow'), 1, 'the arrow it crossed is not');
  assert.deepEqual([await stepCount(), await js(`return OmbraDocuments.active.annotations.set.top().label;`)], [steps + 1, 'Erase']);
  await click('ann-undo');
  assert.equal(await countOf('pen'), 1);
});

test('the inspector changes a colour on Apply and puts it back on Cancel', async () => {
  const rect = (await records()).find((r) => r.kind === 'rectangle');
  await js(`OmbraDocuments.active.annotations.select(arguments[0]);
    const check = document.getElementById('panel-inspector-check');
    if (!check.checked) check.click();
    return true;`, rect.key);
  await until(run, `!document.getElementById('inspector').hidden && document.getElementById('inspector-title').textContent === 'Annotation properties'`, 'the inspector');
  const steps = await stepCount();
  await js(`document.querySelector('#inspector-body .swatch[title="Blue"]').click(); return true;`);
  await until(run, `!document.getElementById('inspector-footer').hidden`, 'Apply and Cancel');
  await click('inspector-cancel');
  assert.deepEqual((await records()).find((r) => r.key === rect.key).color, rect.color, 'Cancel leaves the record');
  assert.equal(await stepCount(), steps, 'and the history');

  await js(`document.querySelector('#inspector-body .swatch[title="Blue"]').click(); return true;`);
  await js(`const t = document.querySelector('#inspector-body .inspector-text'); t.value = 'A comment'; t.dispatchEvent(new Event('input')); return true;`);
  await screenshot(run.driver, 'annotate-inspector');
  await click('inspector-apply');
  const after = (await records()).find((r) => r.key === rect.key);
  assert.deepEqual([after.color, after.contents], [[120, 176, 255], 'A comment']);
  assert.equal(await js(`return OmbraDocuments.active.annotations.set.top().label;`), 'Change annotation properties');
  assert.equal(await stepCount(), steps + 1, 'one step');
});

test('the right-click menu of an annotation selects it, changes its colour and deletes it', async () => {
  const rect = (await records()).find((r) => r.kind === 'rectangle');
  const menu = async () => {
    const box = await js(`return OmbraDocuments.active.annotations.set.records.get(arguments[0]).rect;`, rect.key);
    // On the rectangle's edge, where the tool hits it.
    const p = await at(box[0], (box[1] + box[3]) / 2);
    await js(`const t = document.elementFromPoint(arguments[0], arguments[1]);
      t.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: arguments[0], clientY: arguments[1] }));
      return true;`, p.x, p.y);
    await until(run, `document.querySelector('.tq-menu')`, 'the annotation menu');
    return js(`return [...document.querySelectorAll('.tq-menu .tq-menu-item')].map((b) => [b.querySelector('.tq-menu-label').textContent, b.getAttribute('aria-disabled') === 'true']);`);
  };
  const pick = (label) => js(`const b = [...document.querySelectorAll('.tq-menu .tq-menu-item')].reverse().find((x) => x.querySelector('.tq-menu-label').textContent === arguments[0]);
    b.click(); return true;`, label);
  await js(`OmbraDocuments.active.annotations.select(null); return true;`);
  assert.deepEqual(await menu(), [['Edit note or text', false], ['Colour', false], ['Delete', false]]);
  assert.equal(await js(`return OmbraDocuments.active.annotations.selected;`), rect.key, 'the menu selects what it is for');
  await pick('Colour');
  await until(run, `[...document.querySelectorAll('.tq-menu .tq-menu-label')].some((l) => l.textContent === 'Green')`, 'the colours');
  await pick('Green');
  await until(run, `!document.querySelector('.tq-menu')`, 'the menu closed');
  assert.deepEqual((await records()).find((r) => r.key === rect.key).color, [158, 222, 120]);
  assert.equal(await js(`return OmbraDocuments.active.annotations.set.top().label;`), 'Change colour');
  const before = await countOf('rectangle');
  await menu();
  await pick('Delete');
  assert.equal(await countOf('rectangle'), before - 1, 'Delete removes it');
  await click('ann-undo');
  await click('ann-undo');
  assert.deepEqual((await records()).find((r) => r.key === rect.key).color, rect.color, 'both undone');
});

test('the Comments pane lists, filters and jumps to the annotations', async () => {
  await js(`document.querySelector('[data-nav="comments"]').click(); return true;`);
  await until(run, `document.querySelectorAll('#comments-list .comment-item').length === 10`, 'ten comments');
  assert.equal(await js(`return document.getElementById('nav-count').textContent;`), '10');
  const heads = await js(`return [...document.querySelectorAll('#comments-list .comment-head')].map((h) => h.textContent);`);
  assert.ok(heads.includes('Rectangle · page 1'), heads.join(' | '));
  await js(`const s = document.getElementById('comments-search'); s.value = 'a comm'; s.dispatchEvent(new Event('input')); return true;`);
  await until(run, `document.querySelectorAll('#comments-list .comment-item').length === 1`, 'one match');
  await js(`document.querySelector('#comments-list .comment-item').click(); return true;`);
  const chosen = await js(`return [OmbraDocuments.active.annotations.tool, OmbraDocuments.active.annotations.selectedRecord().kind];`);
  assert.deepEqual(chosen, ['annotation', 'rectangle']);
  // Three quick keystrokes draw the list once, for the last text.
  await js(`window.__draws = 0;
    new MutationObserver(() => { window.__draws += 1; }).observe(document.getElementById('comments-list'), { childList: true });
    const s = document.getElementById('comments-search');
    for (const t of ['a', 'a c', 'a comment']) { s.value = t; s.dispatchEvent(new Event('input')); }
    return true;`);
  await until(run, `window.__draws > 0`, 'the list drawn');
  assert.deepEqual(await js(`return [window.__draws, document.querySelectorAll('#comments-list .comment-item').length];`), [1, 1]);
  await js(`const s = document.getElementById('comments-search'); s.value = 'nothing like it'; s.dispatchEvent(new Event('input')); return true;`);
  await until(run, `!document.getElementById('comments-empty').hidden`, 'the empty note');
  assert.equal(await js(`return document.getElementById('comments-empty').textContent;`), 'No annotation matches.');
  await js(`const s = document.getElementById('comments-search'); s.value = ''; s.dispatchEvent(new Event('input')); return true;`);
});

/** qpdf's objects of a file. */
function objectsOf(file) {
  return JSON.parse(execFileSync('qpdf', ['--json=2', file], { maxBuffer: 1 << 26 }).toString()).qpdf[1];
}

test('tool buttons: the Home quick Pen and the Annotate Pen are one tool; a second click goes to the annotation tool', async () => {
  const state = () => js(`return [OmbraDocuments.active.annotations.tool, ...['quick-pen', 'ann-pen', 'tool-annotation']
    .map((id) => document.getElementById(id).getAttribute('aria-pressed')), document.getElementById('sb-tool').textContent];`);
  await click('quick-pen');
  assert.deepEqual(await state(), ['pen', 'true', 'true', 'false', 'Pen']);
  await click('ann-pen');
  assert.deepEqual(await state(), ['annotation', 'false', 'false', 'true', 'Select annotation']);
  await click('tool-annotation');
  assert.equal((await state())[0], 'annotation', 'the annotation tool stays');
});

test('the ribbon colour with nothing selected changes only the next annotations of the tool', async () => {
  await click('ann-pen');
  const before = (await records()).find((r) => r.kind === 'pen').color;
  await js(`const c = document.getElementById('ann-colour'); c.value = '120,176,255'; c.dispatchEvent(new Event('change')); return true;`);
  assert.deepEqual(await js(`return OmbraDocuments.active.annotations.defaults.pen.color;`), [120, 176, 255]);
  assert.deepEqual((await records()).find((r) => r.kind === 'pen').color, before, 'earlier work keeps its colour');
  await js(`const c = document.getElementById('ann-colour'); c.value = '204,32,48'; c.dispatchEvent(new Event('change')); return true;`);
  await click('ann-select');
});

test('a save writes every kind: qpdf checks and lists them, poppler draws them, the window reads them back', async () => {
  const saved = await js(`return OmbraSaving.save();`);
  assert.equal(saved, true);
  await until(run, `document.getElementById('sb-save').textContent === 'Saved'`, 'Saved');
  execFileSync('qpdf', ['--check', pdf]);
  const annots = Object.values(objectsOf(pdf)).map((o) => o.value).filter((v) => v && v['/Type'] === '/Annot' && v['/Subtype'] !== '/Popup');
  const subtypes = annots.map((a) => a['/Subtype']).sort();
  assert.deepEqual(subtypes, ['/Circle', '/FreeText', '/Highlight', '/Ink', '/Line', '/Line', '/Square', '/StrikeOut', '/Text', '/Underline']);
  for (const a of annots) {
    assert.match(a['/NM'] || '', /^u:ombra-\d+-[0-9a-z]+$/, `${a['/Subtype']} has its identity`);
    assert.equal(a['/P'], '4 0 R', 'on the page it is on');
  }
  const square = annots.find((a) => a['/Subtype'] === '/Square');
  assert.deepEqual(square['/C'].map((c) => Math.round(c * 255)), [120, 176, 255], 'the colour set in the inspector');
  assert.deepEqual(annots.find((a) => a['/Subtype'] === '/Underline')['/C'].map((c) => Math.round(c * 255)), [0, 102, 204]);

  const png = path.join(buildDir, 'e2e-screens', 'annotate-saved');
  fs.mkdirSync(path.dirname(png), { recursive: true });
  execFileSync('pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '1', '-singlefile', pdf, png]);
  assert.ok(fs.statSync(`${png}.png`).size > 3000);

  await js(`OmbraDocuments.close(OmbraDocuments.active); return true;`);
  await until(run, `OmbraDocuments.list.length === 0`, 'the document closed');
  await openFile(run, pdf);
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.annotations`, 'the document again');
  const kinds = await run.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const l = OmbraDocuments.active.annotations;
    l.loadAll().then(() => done(l.set.list().map((r) => r.kind).sort()));`);
  assert.deepEqual(kinds, ['arrow', 'ellipse', 'highlight', 'line', 'note', 'pen', 'rectangle', 'strike', 'textbox', 'underline']);
});

test('a save that cannot write an annotation fails, names it, and marks nothing saved', async () => {
  const before = fs.readFileSync(pdf);
  await js(`const l = OmbraDocuments.active.annotations;
    l.add(Object.assign(OmbraAnnotations.create('signature', 1, { rect: [300, 100, 400, 140], alt: 'Ada' }),
      { sig: { bbox: [0, 0, 10, 4], content: '', images: [{ id: 'never-made', name: 'Im0' }] } }));
    OmbraSaving.save(); return true;`);
  const q = await question(run);
  assert.equal(q.title, 'Save failed');
  assert.match(q.text[0], /the signature on page 1 could not be kept: The signature's image is not ready to be written/);
  await answer(run, 'dismiss');
  assert.equal(await js(`return OmbraDocuments.active.annotations.set.isModified();`), true, 'still unsaved');
  assert.equal(await js(`return document.getElementById('sb-save').textContent;`), 'Save failed');
  assert.ok(fs.readFileSync(pdf).equals(before), 'the file is as it was');
  await js(`OmbraDocuments.active.annotations.undo(); return true;`);
});

test('a certified PDF refuses annotating with the reason; Select and Hand still work', async () => {
  await openFile(run, certified);
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'certified.pdf' && OmbraDocuments.active.annotations`, 'the certified PDF');
  const reason = 'This PDF was certified by its author with no changes allowed';
  await until(run, `document.getElementById('ann-pen').title === '${reason}'`, 'the reason on the tools');
  const state = await js(`return {
    off: [...document.querySelectorAll('[data-annotate]')].filter((c) => !c.disabled).map((c) => c.id),
    titles: [...new Set(['ann-pen', 'ann-highlight', 'quick-note', 'ann-colour'].map((id) => document.getElementById(id).title))],
  };`);
  assert.deepEqual(state, { off: [], titles: [reason] });
  await js(`OmbraAnnotateUI.setTool('pen'); return true;`);
  assert.equal(await js(`return OmbraDocuments.active.annotations.tool;`), 'select', 'no tool but select and hand');
  await js(`OmbraAnnotateUI.setTool('hand'); return true;`);
  assert.equal(await js(`return OmbraDocuments.active.annotations.tool;`), 'hand');
});

test("a signature's drawing keeps its shapes and loses scripts, handlers and outside links", async () => {
  const out = await js(`const d = OmbraAnnotationLayer.safeDrawing(arguments[0]); return d && d.innerHTML;`,
    '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script><g onclick="alert(2)" fill="url(https://x.invalid/a)">'
    + '<path d="M0 0L5 5"/><a href="javascript:alert(3)"><text>x</text></a><image href="https://x.invalid/p.png"/>'
    + '<image href="data:image/png;base64,AAAA"/><foreignObject><div>y</div></foreignObject></g></svg>');
  assert.equal(out, '<g xmlns="http://www.w3.org/2000/svg"><path d="M0 0L5 5"/><image/><image href="data:image/png;base64,AAAA"/></g>');
});

// ---- Nothing typed is lost; the ribbon shows what is drawn; links and popups on annotated pages ----

const typed = path.join(dir, 'typed.pdf');
fs.writeFileSync(typed, makePdf([{ lines: ['Go to the second page', 'Some words'], link: 2 }, { lines: ['Second page'] }]));

/** A PDF whose page holds a note near its right edge, with a popup of its words. */
function notePdf() {
  return onePagePdf('A note at the edge', {
    page: ' /Annots [5 0 R 6 0 R]',
    objects: [
      '<< /Type /Annot /Subtype /Text /Rect [580 740 600 760] /F 4 /C [1 0.8 0] /Name /Comment /T (Ada) /Contents (These words belong to the note at the right edge of the page, and there are quite a few of them.) /Popup 6 0 R >>',
      '<< /Type /Annot /Subtype /Popup /Parent 5 0 R /Rect [600 660 780 760] /F 28 >>',
    ],
  });
}
const edgeNote = path.join(dir, 'edge-note.pdf');
fs.writeFileSync(edgeNote, notePdf());

/** Opens a file of the test folder with its whole first page in view and the Annotate tab shown. */
async function openWhole(file) {
  await openFile(run, file);
  await until(run, `(() => { const d = OmbraDocuments.active; return d && d.name === ${JSON.stringify(path.basename(file))} && d.annotations
    && d.scroller.querySelector('.page[data-page-number="1"] canvas'); })()`, path.basename(file));
  await js(`document.querySelector('.ribbon-tab[data-tab="annotate"]').click(); OmbraDocuments.active.viewer.currentScaleValue = 'page-fit'; return true;`);
  await until(run, `(() => { const d = OmbraDocuments.active; const b = d.annotations.contentBox(1); return !document.getElementById('ann-pen').disabled
    && b && b.top >= 0 && b.top + b.height <= innerHeight && d.page() === 1; })()`, 'the whole page in view');
}

const saveKeys = () => run.driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();

async function savedByKeys() {
  await js(`document.getElementById('sb-save').textContent = ''; return true;`);
  await saveKeys();
  await until(run, `document.getElementById('sb-save').textContent === 'Saved'`, 'Saved after Ctrl+S');
}

/** The saved annotations of a subtype (not popups), as qpdf reads them. */
const savedOf = (file, subtype) => Object.values(objectsOf(file)).map((o) => o.value).filter((v) => v && v['/Type'] === '/Annot' && v['/Subtype'] === subtype);

const noteText = () => js(`const r = OmbraDocuments.active.annotations.set.list().find((x) => x.kind === 'note'); return r ? r.contents : null;`);

async function typeInComment(words) {
  await until(run, `document.querySelector('#inspector-body .inspector-text')`, 'the comment field');
  const area = await run.driver.findElement({ css: '#inspector-body .inspector-text' });
  if (!(await js(`return document.activeElement === document.querySelector('#inspector-body .inspector-text');`))) await area.click();
  await run.driver.actions().sendKeys(words).perform();
}

test("a note's comment is kept when the page, another annotation or Ctrl+S follows, without Apply", async () => {
  await openWhole(typed);
  await click('ann-rect');
  await drag([[100, 300], [150, 340], [200, 380]]);
  await click('ann-note');
  await drag([[450, 500]]);
  await until(run, `document.activeElement && document.activeElement.classList.contains('inspector-text')`, 'the comment field focused');
  await run.driver.actions().sendKeys('Unapplied note text').perform();
  await drag([[300, 200]]);
  assert.equal(await noteText(), 'Unapplied note text', 'a press on the page keeps it');
  assert.equal(await js(`return OmbraDocuments.active.annotations.set.top().label;`), 'Change annotation properties');

  await drag([[460, 490]]);
  await typeInComment(' and more');
  await drag([[150, 340]]);
  assert.equal(await js(`return OmbraDocuments.active.annotations.selectedRecord().kind;`), 'rectangle');
  assert.equal(await noteText(), 'Unapplied note text and more', 'choosing another annotation keeps it');

  await drag([[460, 490]]);
  await typeInComment(', saved');
  await savedByKeys();
  const notes = savedOf(typed, '/Text');
  assert.deepEqual(notes.map((n) => n['/Contents']), ['u:Unapplied note text and more, saved'], 'Ctrl+S keeps it in the file');

  // Escape in the field drops what was typed, and looks unchanged.
  await typeInComment(' not kept');
  await run.driver.actions().sendKeys(Key.ESCAPE).perform();
  await drag([[300, 200]]);
  assert.equal(await noteText(), 'Unapplied note text and more, saved');
});

test('Ctrl+S while typing in a text box saves the box with its words', async () => {
  await click('ann-textbox');
  await drag([[300, 250], [400, 220], [500, 200]]);
  await until(run, `document.activeElement && document.activeElement.classList.contains('ombra-textbox-edit')`, 'the text box open for typing');
  await run.driver.actions().sendKeys('Boxed words').perform();
  await savedByKeys();
  assert.deepEqual(savedOf(typed, '/FreeText').map((a) => a['/Contents']), ['u:Boxed words']);
});

test('the ribbon shows the colour each tool draws with, and a colour chosen there is the one drawn', async () => {
  const shown = () => js(`return ['ann-colour', 'ann-width', 'ann-opacity'].map((id) => document.getElementById(id).value);`);
  const choose = (value) => js(`const c = document.getElementById('ann-colour'); c.value = arguments[0]; c.dispatchEvent(new Event('change')); return true;`, value);
  await click('ann-rect');
  assert.deepEqual(await shown(), ['204,32,48', '2', '1'], 'the rectangle draws in red');
  await choose('255,228,92');
  await drag([[100, 150], [160, 200], [220, 250]]);
  await click('ann-arrow');
  assert.deepEqual(await shown(), ['204,32,48', '2', '1'], 'the arrow too, as the settings give the shapes');
  await choose('255,228,92');
  await drag([[300, 150], [400, 160], [500, 170]]);
  await click('ann-highlight');
  assert.deepEqual(await shown(), ['255,228,92', '2', '0.4'], 'the highlight in yellow at 40%');
  await click('ann-note');
  assert.equal((await shown())[0], '255,214,64', 'a colour that is no swatch is shown as it is');
  await click('ann-select');
  await savedByKeys();
  const yellow = (a) => a['/C'].map((c) => Math.round(c * 255)).join(',') === '255,228,92';
  assert.equal(savedOf(typed, '/Square').filter(yellow).length, 1, 'the rectangle is yellow');
  assert.equal(savedOf(typed, '/Line').filter(yellow).length, 1, 'the arrow is yellow');
});

test('a link on a page with annotations opens while the annotation tool is on', async () => {
  await click('ann-rect');
  await drag([[400, 300], [450, 340], [500, 380]]);
  assert.equal(await js(`return OmbraDocuments.active.annotations.tool;`), 'annotation');
  const p = await at(236, 730);
  await run.driver.actions({ async: true }).move({ x: p.x, y: p.y, origin: 'viewport' }).press().release().perform();
  await until(run, `OmbraDocuments.active.page() === 2`, 'the link followed to page 2');
  await savedByKeys();
});

test("a note's popup stays inside the view beside the Properties pane and closes when the File page opens", async () => {
  await openWhole(edgeNote);
  await js(`const check = document.getElementById('panel-inspector-check'); if (!check.checked) check.click();
    OmbraDocuments.active.viewer.currentScaleValue = 'page-width'; return true;`);
  await until(run, `(() => { const d = OmbraDocuments.active; const v = d.viewer.getPageView(0);
    return d.zoomPreset() === 'page-width' && v.renderingState === 3 && v.annotationLayer && v.annotationLayer.div
      && v.div.querySelector('.annotationLayer section.textAnnotation'); })()`, 'the note on the page drawn at the new zoom');
  const p = await js(`const n = OmbraDocuments.active.scroller.querySelector('.annotationLayer section.textAnnotation');
    n.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'instant' });
    const b = n.getBoundingClientRect();
    return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };`);
  await run.driver.actions({ async: true }).move({ x: p.x, y: p.y, origin: 'viewport' }).press().release().perform();
  await until(run, `OmbraDocuments.active.scroller.querySelector('.annotationLayer .popupAnnotation:not([hidden]) .popup')`, 'the popup');
  const fit = await js(`const s = OmbraDocuments.active.scroller;
    const v = s.getBoundingClientRect();
    const b = s.querySelector('.annotationLayer .popupAnnotation:not([hidden])').getBoundingClientRect();
    return { inside: b.left >= v.left && b.right <= v.left + s.clientWidth + 0.5 && b.top >= v.top && b.bottom <= v.top + s.clientHeight + 0.5,
      wide: s.scrollWidth > s.clientWidth, box: [b.left, b.right, v.left, v.left + s.clientWidth] };`);
  await screenshot(run.driver, 'annotate-popup');
  assert.deepEqual([fit.inside, fit.wide], [true, false], JSON.stringify(fit.box));
  await js(`OmbraWindow.showBackstage(true); return true;`);
  await until(run, `!document.querySelector('.annotationLayer .popupAnnotation:not([hidden])')`, 'the popup closed');
  await js(`OmbraWindow.showBackstage(false); return true;`);
  assert.equal(await js(`return document.querySelectorAll('.annotationLayer .popupAnnotation:not([hidden])').length;`), 0);
});

test("a file deleted outside while its tab is behind another shows that tab's unsaved mark at once", async () => {
  const dot = `(() => { const t = [...document.querySelectorAll('#doc-tabs .doc-tab')].find((x) => x.title === 'typed.pdf');
    const d = t && t.querySelector('.doc-tab-dot'); return d ? !d.hidden : null; })()`;
  assert.equal(await js(`return OmbraDocuments.active.name;`), 'edge-note.pdf');
  assert.equal(await js(`return ${dot};`), false, 'saved before');
  fs.rmSync(typed);
  await until(run, dot, 'the mark on the tab behind');
});
