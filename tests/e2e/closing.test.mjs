// Closing a PDF lets go of it in the real window: the engine's loading task (which holds the
// document here and in the shared worker) is ended, and after a few open/close cycles and enough
// allocation for the collector to run, nothing the closed documents made is still reachable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, inPage, grantByDrop } from './harness.mjs';
import { makePdf, write } from './pdfs.mjs';

const home = tempHome();
const file = write(path.join(home.HOME, 'closing.pdf'),
  makePdf(Array.from({ length: 6 }, (_, i) => ({ lines: [`Page ${i + 1}`, 'Words on the page'] }))));
const original = fs.readFileSync(file);

let run;
let driver;

before(async () => {
  run = await start([], home);
  driver = run.driver;
});

after(async () => {
  if (run) await run.stop();
});

/**
 * Opens the file, waits for page 1, (with `annotate`, adds a highlight and saves,) keeps weak
 * references to what it made, closes it; answers the engine's state after the close.
 */
async function cycle(annotate = false) {
  // Every annotated cycle saves into the same bytes.
  if (annotate) fs.writeFileSync(file, original);
  const choice = await grantByDrop(driver, [file]);
  assert.equal(choice.refused.length, 0, JSON.stringify(choice.refused));
  const answer = await inPage(driver, `
    const problems = await OmbraDocuments.openChosen(args[0]);
    if (problems.length) throw new Error(problems.join('; '));
    const d = OmbraDocuments.active;
    const drawn = await until(() => d.annotations && d.scroller.querySelector('.page[data-page-number="1"] canvas'), 30000);
    if (!drawn) throw new Error('page 1 was not drawn');
    if (args[1]) {
      await d.annotations.loadAll();
      d.annotations.add(OmbraAnnotations.create('highlight', 1, { quads: [[72, 740, 300, 740, 72, 716, 300, 716]] }));
      if (!(await OmbraSaving.save(d))) throw new Error('the save did not go through');
    }
    const task = d.task;
    window.__closed = window.__closed || [];
    window.__closed.push({ document: new WeakRef(d), engine: new WeakRef(d.pdf), viewer: new WeakRef(d.viewer),
      view: new WeakRef(d.view), layer: new WeakRef(d.annotations), task: new WeakRef(task) });
    await OmbraDocuments.close(d);
    return { taskEnded: task.destroyed === true, listed: OmbraDocuments.list.includes(d) };`, choice.opened, annotate);
  assert.ok(!answer.thrown, answer.thrown);
  return answer;
}

test('closing a PDF ends its loading task', async () => {
  const state = await cycle();
  assert.deepEqual(state, { taskEnded: true, listed: false });
});

/**
 * What the closed documents made that is still reachable once the collector has run; with
 * `record` false the document's own record is not counted, only the parts it made.
 */
async function stillHeld(record = true) {
  // The page cannot ask for a collection: it allocates, between turns of the event loop, until
  // the collector has run and every closed document's references are empty.
  return inPage(driver, `
    // The first view element the window showed (emptied, out of the page) is kept outside the
    // page's scripts; everything the page made for that document goes like the others.
    const counted = (i, name) => !(i === 0 && name === 'view') && (args[0] || name !== 'document');
    const alive = () => window.__closed.flatMap((refs, i) => Object.entries(refs)
      .filter(([name, ref]) => counted(i, name) && ref.deref() !== undefined).map(([name]) => 'cycle ' + (i + 1) + ' ' + name));
    const control = new WeakRef({});
    // A busy machine runs a full collection seldom: the closed documents are old objects.
    const end = Date.now() + 120000;
    // Some allocations live for a few turns, so the old generation grows and full collections run too.
    let kept = [];
    while (alive().length > 0 && Date.now() < end) {
      const junk = [];
      for (let j = 0; j < 400; j++) junk.push(new Array(10000).fill(j));
      kept.push(junk);
      if (kept.length > 6) kept = [];
      await new Promise((r) => setTimeout(r, 50));
    }
    kept = null;
    const left = alive();
    if (left.length > 0 && control.deref() !== undefined) left.push('(nor was a plain object made before the allocation)');
    return left;`, record);
}

test('closed PDFs are collected, with their engine document, viewer, view and annotation layer', async () => {
  for (let i = 0; i < 3; i++) await cycle();
  const held = await stillHeld();
  assert.deepEqual(held, [], `still reachable after closing: ${JSON.stringify(held)}`);
});

test('what annotated, saved and closed PDFs made is collected: engine document, viewer, view, layer', async () => {
  for (let i = 0; i < 3; i++) assert.deepEqual(await cycle(true), { taskEnded: true, listed: false });
  // A saved document's emptied record can outlive its close for a while; its parts may not.
  const held = await stillHeld(false);
  assert.deepEqual(held, [], `still reachable after saving and closing: ${JSON.stringify(held)}`);
});
