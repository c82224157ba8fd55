// Closing a PDF lets go of it in the real window: the engine's loading task (which holds the
// document here and in the shared worker) is ended, its canvases are emptied at once, and after
// a few open/close cycles (also ones that annotate and save) and enough allocation for the
// collector to run, nothing the closed documents made is still reachable (font faces too), nor
// is any listener they put on the page or the window; the same for an XPS document.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, inPage, grantByDrop, COLLECT } from './harness.mjs';
import { makePdf, write } from './pdfs.mjs';
import * as xps from './xps.mjs';

const home = tempHome();
const file = write(path.join(home.HOME, 'closing.pdf'),
  makePdf(Array.from({ length: 6 }, (_, i) => ({ lines: [`Page ${i + 1}`, 'Words on the page'] }))));
const original = fs.readFileSync(file);

let run;
let driver;

before(async () => {
  run = await start([], home);
  driver = run.driver;
  // Every listener put on the page or the window while a document is open is kept weakly, with
  // its cycle: one still put there holds its function.
  await inPage(driver, `
    const add = EventTarget.prototype.addEventListener;
    window.__added = [];
    EventTarget.prototype.addEventListener = function (type, listener, options) {
      if ((this === document || this === window) && window.__cycle && listener) {
        window.__added.push({ cycle: window.__cycle, on: this === document ? 'document' : 'window', type, listener: new WeakRef(listener) });
      }
      return add.call(this, type, listener, options);
    };
    // So is every font face made while one is open (the engine's fonts, an XPS document's).
    const Face = window.FontFace;
    window.__faces = [];
    window.FontFace = function FontFace(...args) {
      const face = new Face(...args);
      if (window.__cycle) window.__faces.push({ cycle: window.__cycle, face: new WeakRef(face) });
      return face;
    };
    window.FontFace.prototype = Face.prototype;`);
});

after(async () => {
  if (run) await run.stop();
});


/**
 * Opens the file, waits for page 1, (with annotate, adds a highlight, lets the collector run while
 * the document is open, as it does on a busy machine, and saves,) keeps weak references to what it
 * made, closes it; answers the engine's state after the close.
 */
async function cycle(annotate = false) {
  // Every annotated cycle saves into the same bytes.
  if (annotate) fs.writeFileSync(file, original);
  const choice = await grantByDrop(driver, [file]);
  assert.equal(choice.refused.length, 0, JSON.stringify(choice.refused));
  const answer = await inPage(driver, `
    window.__closed = window.__closed || [];
    window.__cycle = window.__closed.length + 1;
    const problems = await OmbraDocuments.openChosen(args[0]);
    if (problems.length) throw new Error(problems.join('; '));
    const d = OmbraDocuments.active;
    const drawn = await until(() => d.annotations && d.scroller.querySelector('.page[data-page-number="1"] canvas'), 30000);
    if (!drawn) throw new Error('page 1 was not drawn');
    if (args[1]) {
      await d.annotations.loadAll();
      d.annotations.add(OmbraAnnotations.create('highlight', 1, { quads: [[72, 740, 300, 740, 72, 716, 300, 716]] }));
      const made = new WeakRef({});
      await (${COLLECT})(() => (made.deref() ? ['an object made after the highlight'] : []));
      if (!(await OmbraSaving.save(d))) throw new Error('the save did not go through');
    }
    // The page canvases and (once one is drawn) the thumbnails: each must give back its pixels at
    // the close, not whenever the collector comes to it.
    await until(() => document.querySelector('#nav-body .thumb[data-drawn] canvas'), 30000);
    const canvases = [...d.view.querySelectorAll('canvas'), ...document.querySelectorAll('#nav-body canvas')]
      .map((canvas) => ({ canvas, where: canvas.parentElement.className }));
    const task = d.task;
    window.__closed.push({ document: new WeakRef(d), engine: new WeakRef(d.pdf), viewer: new WeakRef(d.viewer),
      view: new WeakRef(d.view), layer: new WeakRef(d.annotations), task: new WeakRef(task) });
    await OmbraDocuments.close(d);
    window.__cycle = null;
    const pixelsKept = canvases.filter(({ canvas }) => canvas.width * canvas.height > 0)
      .map(({ canvas, where }) => canvas.width + 'x' + canvas.height + ' in ' + where);
    return { taskEnded: task.destroyed === true, listed: OmbraDocuments.list.includes(d), pixelsKept };`, choice.opened, annotate);
  assert.ok(!answer.thrown, answer.thrown);
  return answer;
}

test('closing a PDF ends its loading task and empties its canvases', async () => {
  const state = await cycle();
  assert.deepEqual(state, { taskEnded: true, listed: false, pixelsKept: [] });
});

/**
 * What the closed documents made that is still reachable once the collector has run: the parts
 * of the cycles from `from` on, and the listeners put on the page or the window while any of
 * them was open.
 */
function stillHeld(from) {
  return inPage(driver, `
    // The first view element the window showed (emptied, out of the page) is kept outside the
    // page's scripts; everything the page made for that document goes like the others.
    const counted = (i, name) => i + 1 >= args[0] && !(i === 0 && name === 'view');
    const held = () => window.__closed.flatMap((refs, i) => Object.entries(refs)
      .filter(([name, ref]) => counted(i, name) && ref.deref() !== undefined).map(([name]) => 'cycle ' + (i + 1) + ' ' + name))
      // The first document also brings the page-wide listeners that serve every later one.
      .concat(window.__added.filter((a) => a.cycle >= Math.max(args[0], 2) && a.listener.deref() !== undefined)
        .map((a) => 'cycle ' + a.cycle + ' ' + a.on + ' listener ' + a.type))
      .concat(window.__faces.filter((f) => f.cycle >= args[0] && f.face.deref() !== undefined).map((f) => 'cycle ' + f.cycle + ' font face'));
    const control = new WeakRef({});
    const left = await (${COLLECT})(held);
    if (left.length > 0 && control.deref() !== undefined) left.push('(nor was a plain object made before the allocation)');
    return left;`, from);
}

test('closed PDFs are collected, with their engine document, viewer, view and annotation layer', async () => {
  for (let i = 0; i < 3; i++) await cycle();
  const held = await stillHeld(1);
  assert.deepEqual(held, [], `still reachable after closing: ${JSON.stringify(held)}`);
});

test('annotated, saved and closed PDFs are collected, and leave no listener on the page or the window', async () => {
  const from = (await inPage(driver, 'return window.__closed.length;')) + 1;
  for (let i = 0; i < 4; i++) assert.deepEqual(await cycle(true), { taskEnded: true, listed: false, pixelsKept: [] });
  const held = await stillHeld(from);
  assert.deepEqual(held, [], `still reachable after saving and closing: ${JSON.stringify(held)}`);
});

test('a closed XPS document is collected with its font faces', { skip: !fs.existsSync(xps.FONT_FILE) }, async () => {
  const tiny = write(path.join(home.HOME, 'closing.xps'), await xps.xpsPackage('xps', { pages: 2 }));
  const from = (await inPage(driver, 'return window.__closed.length;')) + 1;
  for (let i = 0; i < 2; i++) {
    const choice = await grantByDrop(driver, [tiny]);
    await inPage(driver, `
      window.__cycle = window.__closed.length + 1;
      const problems = await OmbraDocuments.openChosen(args[0]);
      if (problems.length) throw new Error(problems.join('; '));
      const d = OmbraDocuments.active;
      await d.pages[0].drawn;
      if (!window.__faces.some((f) => f.cycle === window.__cycle)) throw new Error('the XPS font was not loaded');
      window.__closed.push({ document: new WeakRef(d) });
      await OmbraDocuments.close(d);
      window.__cycle = null;`, choice.opened);
  }
  const held = await stillHeld(from);
  assert.deepEqual(held, [], `still reachable after closing: ${JSON.stringify(held)}`);
});
