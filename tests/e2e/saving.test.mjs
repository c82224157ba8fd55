// Saving in the real window: the module starts with the page, takes the waiting marks off the
// save controls, and its close guard lets the window close when nothing is unsaved.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { start } from './harness.mjs';
import { windowGone } from './saving-steps.mjs';

let run;
before(async () => { run = await start(); });
after(async () => { if (run) await run.stop(); });

const page = (script, ...args) => run.driver.executeScript(script, ...args);

test('saving starts with the page and wires its controls', async () => {
  const state = await page(`return {
    globals: ['OmbraSaving', 'OmbraSavingRules', 'TavoCloseGuard'].filter((n) => !window[n]),
    waiting: ['#cmd-save', '.backstage-item[data-page="save-copy"]', '.backstage-item[data-page="share"]']
      .filter((s) => document.querySelector(s).hasAttribute('data-later')),
    buttons: ['bs-save-copy', 'bs-share', 'bs-export-annotations'].map((id) => document.getElementById(id)?.textContent),
    note: document.getElementById('save-note').hidden,
  };`);
  assert.deepEqual(state.globals, []);
  assert.deepEqual(state.waiting, []);
  assert.deepEqual(state.buttons, ['Save a copy…', 'Share a copy…', 'Export annotations…']);
  assert.equal(state.note, true);
});

test('with nothing unsaved, a close request closes the window', async () => {
  // The guard holds the framework's close request; with nothing to ask about it must let it go.
  // Asked after the script has answered: a window that closes first fails the driver's call.
  await page('setTimeout(() => window.TavoBridge.window.close(), 0); return true;');
  assert.equal(await windowGone(run), true, 'the window went away');
});
