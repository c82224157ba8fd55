// The About page in the real window: the build facts from about_info, Copy details and Check for
// updates on a package-managed copy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { start, tempHome, screenshot } from './harness.mjs';
import { page, until } from './saving-steps.mjs';

let run;

before(async () => {
  run = await start([], Object.assign(tempHome(), { TAVOSTUDIO_PACKAGE_MANAGED: '1' }));
});
after(async () => { if (run) await run.stop(); });

test('the About page shows the build facts', async () => {
  await page(run, `document.getElementById('help-about-page').click();`);
  await until(run, `document.querySelector('#about-body .about-app')`, 'the About page');
  const shown = await page(run, `return {
    app: document.querySelector('#about-body .about-app').textContent,
    facts: [...document.querySelectorAll('#about-body > .about-facts dt')].map((d) => [d.textContent, d.nextElementSibling.textContent]),
    build: [...document.querySelectorAll('#about-body .about-build dt')].map((d) => d.textContent),
    buttons: [...document.querySelectorAll('#about-body button')].map((b) => b.textContent),
    active: document.querySelector('.backstage-item.active').dataset.page,
  };`);
  assert.equal(shown.app, 'Ombra 0.8.0');
  assert.deepEqual(shown.facts, [['Suite', 'TavoStudio 0.8.0'], ['Release', 'Development build']]);
  for (const row of ['Build', 'Commit', 'Built', 'Platform', 'WebKitGTK', 'Engine']) assert.ok(shown.build.includes(row), row);
  assert.deepEqual(shown.buttons, ['Copy details', 'Check for updates']);
  assert.equal(shown.active, 'about');
  await page(run, `document.querySelector('#about-body .about-build').open = true;`);
  await run.driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await screenshot(run.driver, 'about');
});

test('Check for updates on a package-managed copy says where its updates come from', async () => {
  await page(run, `document.querySelector('#about-body .about-update').click();`);
  const status = await until(run, `(() => { const t = document.querySelector('#about-body .about-update-status').textContent; return t && t !== 'Checking for updates...' ? t : ''; })()`, 'the check');
  assert.equal(status, "Updates for this copy come from your system's package manager");
  assert.equal(await page(run, `return document.querySelector('#about-body .about-update').disabled;`), false);
});
