// Arguments past what a command takes, sent from the real page: each 100 MB argument is refused
// in words and the window goes on answering; a settings file that already grew past its limit
// is left as it is, the window opens documents all the same, and Apply says why nothing is stored.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, inPage, screenshot } from './harness.mjs';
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
    // The body is passed over only as far as the command takes, so the answer names that much.
    assert.match(seen.refused, new RegExp(`^The call to ${name} holds more than [0-9.]+ [KM]iB of arguments; it takes at most `), seen.refused);
    assert.ok(seen.refused.includes(` for the ${noun}`), seen.refused);
    assert.deepEqual([seen.about, seen.head], [true, '%PDF-'], `the window answers after ${name}`);
  }
  const kept = await inPage(run.driver, `return window.TavoBridge.core.invoke('get_setting', { key: 'ui.ombra.huge' });`);
  assert.equal(kept, null, 'the refused value was not stored');
  const drafts = path.join(home.XDG_DATA_HOME, 'studio.tavo.ombra', 'recovery');
  const large = fs.existsSync(drafts) ? fs.readdirSync(drafts).filter((f) => fs.statSync(path.join(drafts, f)).size > 1e6) : [];
  assert.deepEqual(large, [], 'no large draft was written');
});

test('a settings file already past its limit is kept, documents open, and Apply says why nothing is stored', async () => {
  const home = tempHome();
  const configDir = path.join(home.XDG_CONFIG_HOME, 'studio.tavo.ombra');
  const settingsFile = path.join(configDir, 'settings.json');
  fs.mkdirSync(configDir, { recursive: true });
  fs.writeFileSync(settingsFile, JSON.stringify({ uiTheme: 'dark', 'ui.ombra.stored': 'x'.repeat(100000000) }));
  const before = fs.statSync(settingsFile);
  const run = await start([], home);
  runs.push(run);
  await openedPdf(run, home);
  await until(run, `OmbraDocuments.active.pdf.numPages === 1 && document.querySelector('.page[data-page-number="1"]')`, 'the first page');

  const refused = await inPage(run.driver, `
    try { await window.TavoBridge.core.invoke('get_setting', { key: 'uiTheme' }); return null; } catch (e) { return String(e); }`);
  assert.equal(refused, `The settings file ${settingsFile} is larger than 8 MiB, so Ombra left it as it is and uses the default settings; settings are stored again once it is moved away.`);

  await page(run, `OmbraWindow.showBackstage(true, 'settings');`);
  await until(run, `document.querySelector('.backstage-page[data-page="settings"].active')`, 'the Settings page');
  await page(run, `const c = document.getElementById('set-reading-layout'); c.value = 'spread';
    c.dispatchEvent(new Event('input', { bubbles: true })); c.dispatchEvent(new Event('change', { bubbles: true }));`);
  await page(run, `document.getElementById('settings-apply').click();`);
  const said = await until(run, `document.getElementById('settings-state').textContent.startsWith('Applied for now') && document.getElementById('settings-state').textContent`, 'the answer to Apply');
  assert.ok(said.includes('The settings file') && said.includes('larger than 8 MiB'), said);
  await screenshot(run.driver, 'arguments-settings-too-large');

  const after = fs.statSync(settingsFile);
  assert.deepEqual([after.size, after.mtimeMs, after.ino], [before.size, before.mtimeMs, before.ino], 'the file is left as it was');
});
