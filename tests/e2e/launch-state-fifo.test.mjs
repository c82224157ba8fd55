// A FIFO in place of a state file (settings.json, the suite journal's logs, its preferences),
// with nothing at its other end: the window starts, opens a document, and answers; the settings
// commands answer at once, a change refused in words.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { start, tempHome, call } from './harness.mjs';
import { makePdf } from './pdfs.mjs';
import { page, until } from './saving-steps.mjs';

const home = tempHome();
const pdf = path.join(home.HOME, 'plain.pdf');
fs.writeFileSync(pdf, makePdf([{ lines: ['Plain'] }]));
const fifos = [
  path.join(home.XDG_CONFIG_HOME, 'studio.tavo.ombra', 'settings.json'),
  path.join(home.XDG_STATE_HOME, 'tavostudio', 'recent', 'ombra.jsonl'),
  path.join(home.XDG_STATE_HOME, 'tavostudio', 'recent', 'nexo.jsonl'),
  path.join(home.XDG_STATE_HOME, 'tavostudio', 'prefs.json'),
];
for (const f of fifos) {
  fs.mkdirSync(path.dirname(f), { recursive: true });
  execFileSync('mkfifo', [f]);
}

let run;
after(async () => { if (run) await run.stop(); });

test('FIFOs for settings.json and the journal: the window starts, opens the document and answers', async () => {
  run = await start([pdf], home);
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'plain.pdf' && OmbraDocuments.active.pdf`, 'the document opened');
  assert.equal(await page(run, 'return 6 * 7'), 42);

  const got = await call(run.driver, 'get_setting', { key: 'uiTheme' });
  assert.deepEqual(got, { ok: null }, 'no settings to read');
  const set = await call(run.driver, 'set_setting', { key: 'uiTheme', value: 'dark' });
  assert.equal(set.err, 'The settings file could not be read (it is not a regular file), so it was left unchanged.');
  const recent = await call(run.driver, 'recent_pdfs', {});
  assert.ok(Array.isArray(recent.ok), JSON.stringify(recent));
  const named = await call(run.driver, 'name_in_documents_get', {});
  assert.deepEqual(named, { ok: true });
  for (const f of fifos) assert.ok(fs.statSync(f).isFIFO(), `${f} is left as it was`);
});
