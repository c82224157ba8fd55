// Closing a PDF lets go of it in the real window: the engine's loading task (which holds the
// document here and in the shared worker) is ended, and after a few open/close cycles and enough
// allocation for the collector to run, nothing the closed documents made is still reachable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { start, tempHome, inPage, grantByDrop } from './harness.mjs';
import { makePdf, write } from './pdfs.mjs';

const home = tempHome();
const file = write(path.join(home.HOME, 'closing.pdf'),
  makePdf(Array.from({ length: 6 }, (_, i) => ({ lines: [`Page ${i + 1}`, 'Words on the page'] }))));

let run;
let driver;

before(async () => {
  run = await start([], home);
  driver = run.driver;
});

after(async () => {
  if (run) await run.stop();
});

/** Opens the file, waits for page 1, keeps weak references to what it made, closes it; answers the engine's state after the close. */
async function cycle() {
  const choice = await grantByDrop(driver, [file]);
  assert.equal(choice.refused.length, 0, JSON.stringify(choice.refused));
  const answer = await inPage(driver, `
    const problems = await OmbraDocuments.openChosen(args[0]);
    if (problems.length) throw new Error(problems.join('; '));
    const d = OmbraDocuments.active;
    const drawn = await until(() => d.annotations && d.scroller.querySelector('.page[data-page-number="1"] canvas'), 30000);
    if (!drawn) throw new Error('page 1 was not drawn');
    const task = d.task;
    window.__closed = window.__closed || [];
    window.__closed.push({ document: new WeakRef(d), engine: new WeakRef(d.pdf), viewer: new WeakRef(d.viewer),
      view: new WeakRef(d.view), layer: new WeakRef(d.annotations), task: new WeakRef(task) });
    await OmbraDocuments.close(d);
    return { taskEnded: task.destroyed === true, listed: OmbraDocuments.list.includes(d) };`, choice.opened);
  assert.ok(!answer.thrown, answer.thrown);
  return answer;
}

test('closing a PDF ends its loading task', async () => {
  const state = await cycle();
  assert.deepEqual(state, { taskEnded: true, listed: false });
});

test('closed PDFs are collected, with their engine document, viewer, view and annotation layer', async () => {
  for (let i = 0; i < 3; i++) await cycle();
  // The page cannot ask for a collection: it allocates, between turns of the event loop, until
  // the collector has run and every closed document's references are empty.
  const held = await inPage(driver, `
    // The first view element the window showed (emptied, out of the page) is kept outside the
    // page's scripts; everything the page made for that document goes like the others.
    const counted = (i, name) => !(i === 0 && name === 'view');
    const alive = () => window.__closed.flatMap((refs, i) => Object.entries(refs)
      .filter(([name, ref]) => counted(i, name) && ref.deref() !== undefined).map(([name]) => 'cycle ' + (i + 1) + ' ' + name));
    const control = new WeakRef({});
    // A busy machine runs a full collection seldom: the closed documents are old objects.
    const end = Date.now() + 120000;
    while (alive().length > 0 && Date.now() < end) {
      let junk = [];
      for (let j = 0; j < 400; j++) junk.push(new Array(10000).fill(j));
      junk = null;
      await new Promise((r) => setTimeout(r, 50));
    }
    const left = alive();
    if (left.length > 0 && control.deref() !== undefined) left.push('(nor was a plain object made before the allocation)');
    return left;`);
  assert.deepEqual(held, [], `still reachable after closing: ${JSON.stringify(held)}`);
});
