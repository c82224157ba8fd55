// A settings.json that holds no settings: the window starts with the defaults, keeps the old file
// beside under another name and says so once, naming both; the next start says nothing of it.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, until, inPage, screenshot } from './harness.mjs';

const home = tempHome();
const config = path.join(home.XDG_CONFIG_HOME, 'studio.tavo.ombra');
const settings = path.join(config, 'settings.json');
const damaged = '{"uiTheme": "dark", "ui.ombra.pins": [';
fs.mkdirSync(config, { recursive: true });
fs.writeFileSync(settings, damaged);

let run;
after(async () => { if (run) await run.stop(); });

const NOTE = `document.getElementById('save-note')`;

test('a damaged settings.json is set aside, kept, and told once', async () => {
  run = await start([], home);
  await until(run, `!${NOTE}.hidden && ${NOTE}.textContent.includes('settings file')`, 'the note about the settings file');
  const said = await inPage(run.driver, `return ${NOTE}.textContent;`);
  // Seen, not only present: nothing of the File page lies over the note's middle.
  const onTop = await inPage(run.driver, `const r = ${NOTE}.getBoundingClientRect();
    const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return r.width > 0 && ${NOTE}.contains(at) ? 'note' : String(at && (at.id || at.className));`);
  assert.equal(onTop, 'note', 'the note is drawn above what the window shows');
  await screenshot(run.driver, 'set-aside-note');
  const kept = fs.readdirSync(config).filter((n) => n.startsWith('settings.json.bad-'));
  assert.equal(kept.length, 1, `one copy kept beside: ${fs.readdirSync(config)}`);
  assert.equal(fs.readFileSync(path.join(config, kept[0]), 'utf8'), damaged, 'the old bytes are kept');
  assert.equal(said, `Ombra could not read its settings file ${settings}, so it started with the default settings. The old file was kept as ${path.join(config, kept[0])}.`);
  assert.deepEqual(JSON.parse(fs.readFileSync(settings, 'utf8')), {}, 'the settings start again empty');
  await run.stop();
  run = null;

  run = await start([], home);
  // The drafts are offered after the set-aside files are told: once offered, all was said.
  await until(run, `document.documentElement.dataset.drafts === 'offered'`, 'the start-up notes and drafts');
  const again = await inPage(run.driver, `return ${NOTE}.hidden ? '' : ${NOTE}.textContent;`);
  assert.ok(!again.includes('settings file'), `said again at the next start: ${again}`);
  assert.deepEqual(fs.readdirSync(config).filter((n) => n.startsWith('settings.json.bad-')), kept);
});
