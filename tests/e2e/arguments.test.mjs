// Arguments past what a command takes, sent from the real page: each 100 MB argument is refused
// in words and the window goes on answering.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, inPage } from './harness.mjs';
import { page, until, openFile } from './saving-steps.mjs';
import { makePdf, write } from './pdfs.mjs';

const runs = [];
after(async () => { for (const r of runs) await r.stop(); });

/** A tab of a one-page PDF, and its document id once the page has opened it. */
async function openedPdf(run, home) {
  const file = write(path.join(home.HOME, 'one.pdf'), makePdf([{ lines: ['Page one text'] }]));
  await openFile(run, file);
  return until(run, `OmbraDocuments.active && OmbraDocuments.active.pdf && OmbraDocuments.active.id`, 'the opened PDF');
}

test('a 100 MB argument to a command is refused in words and the window answers', async () => {
  const home = tempHome();
  const run = await start([], home);
  runs.push(run);
  const id = await openedPdf(run, home);
  const cases = [
    ['read_range', `{ id: big, start: 0, length: 16 }`, 'id'],
    ['write_recovery', `{ id: ${JSON.stringify(id)}, draft: big }`, 'recovery draft'],
    ['set_setting', `{ key: big, value: 1 }`, 'key'],
    ['set_setting', `{ key: 'ui.ombra.huge', value: big }`, "setting's value"],
    ['get_setting', `{ key: big }`, 'key'],
  ];
  for (const [name, args, noun] of cases) {
    const seen = await inPage(run.driver, `
      const invoke = window.TavoBridge.core.invoke;
      const big = 'x'.repeat(100000000);
      let refused = null;
      try { await invoke(arguments[0], ${args}); } catch (e) { refused = String(e); }
      // The window answers again: a command on the main thread, and the document's own bytes.
      const about = await invoke('about_info', {});
      const head = await invoke('read_range', { id: arguments[1], start: 0, length: 5 });
      return { refused, about: !!(about && about.version), head: new TextDecoder().decode(head) };`, name, id);
    assert.ok(seen.refused, `${name} with a 100 MB ${noun} was refused`);
    assert.ok(seen.refused.startsWith(`The call to ${name} holds 95.4 MiB of arguments; it takes at most `), seen.refused);
    assert.ok(seen.refused.includes(` for the ${noun}`), seen.refused);
    assert.deepEqual([seen.about, seen.head], [true, '%PDF-'], `the window answers after ${name}`);
  }
  const kept = await inPage(run.driver, `return window.TavoBridge.core.invoke('get_setting', { key: 'ui.ombra.huge' });`);
  assert.equal(kept, null, 'the refused value was not stored');
  const drafts = path.join(home.XDG_DATA_HOME, 'studio.tavo.ombra', 'recovery');
  const large = fs.existsSync(drafts) ? fs.readdirSync(drafts).filter((f) => fs.statSync(path.join(drafts, f)).size > 1e6) : [];
  assert.deepEqual(large, [], 'no large draft was written');
});
