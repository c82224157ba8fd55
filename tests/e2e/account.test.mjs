// Signing in and out in the real application against the fake account site on 127.0.0.1: a
// stand-in xdg-open follows the approval page's redirect to the app's listener, and the token
// lands in gnome-keyring on this D-Bus session (and leaves it on sign-out).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { start, screenshot, settle as settleIn } from './harness.mjs';
import { accountHome, browserLog as browserLogOf } from './account-steps.mjs';
import { until, page } from './saving-steps.mjs';
import { startSite } from '../fake-site/account-site.mjs';
import { startKeyring, keyringReady, keyringSecret } from './keyring.mjs';

let run;
let site;
let keyring;
let home;
let browserLog;

const keyringToken = () => keyringSecret(home, 'account-token');

before(async () => {
  site = await startSite();
  home = accountHome(site);
  browserLog = browserLogOf(home);
  keyring = startKeyring({ ...process.env, ...home });
  await keyringReady();
  run = await start([], home);
});

after(async () => {
  if (run) await run.stop();
  if (site) await site.close();
  if (keyring) keyring.kill();
});

const summary = `document.getElementById('account-summary').textContent`;

const settle = () => settleIn(run);

test('sign in through the browser, then sign out', async () => {
  await page(run, `OmbraWindow.showBackstage(true, 'account')`);
  await until(run, `${summary} === 'Not signed in. Everything in Ombra works without an account.'`, 'the signed-out account page');
  await until(run, `document.querySelector('.name-in-documents input')`, 'the name-in-documents switch');

  await run.driver.findElement(By.id('btn-sign-in')).click();
  const signedIn = await until(run, `${summary}.startsWith('Signed in as') && ${summary}`, 'the signed-in summary', 60000);
  assert.equal(signedIn, 'Signed in as Robin Example.');
  assert.deepEqual(await page(run, `return [document.getElementById('btn-sign-in').hidden, document.getElementById('btn-sign-out').hidden]`), [true, false]);
  await settle();
  await until(run, `document.querySelector('[data-name-in-documents] .backstage-note').textContent.includes('Robin Example')`,
    'the switch line with the signed-in name');
  await screenshot(run.driver, 'account-signed-in');

  // The browser saw the listener's page, which sends the person back without claiming success.
  const visit = JSON.parse(fs.readFileSync(browserLog, 'utf8').trim().split('\n').pop());
  assert.match(visit.url, /^http:\/\/127\.0\.0\.1:\d+\/callback\?code=/);
  assert.match(visit.page, /<h1>Return to the application<\/h1>/);

  // The token is in the keyring with its site, and nowhere in the settings file.
  const stored = JSON.parse(keyringToken());
  assert.equal(stored.site, site.url);
  const whoami = site.log().filter((r) => r.path === '/api/whoami/');
  assert.equal(whoami.at(-1).authorization, `Bearer ${stored.token}`);
  const settingsText = fs.readFileSync(path.join(home.XDG_CONFIG_HOME, 'studio.tavo.ombra', 'settings.json'), 'utf8');
  assert.ok(!settingsText.includes(stored.token));
  assert.equal(JSON.parse(settingsText).accountState.name, 'Robin Example');

  await run.driver.findElement(By.id('btn-sign-out')).click();
  await until(run, `${summary} === 'Not signed in. Everything in Ombra works without an account.'`, 'the signed-out summary');
  assert.equal(keyringToken(), null);
  await until(run, `!document.querySelector('[data-name-in-documents] .backstage-note').textContent.includes('Robin')`,
    'the switch line without the signed-out name');
  const out = site.log().filter((r) => r.path === '/api/sign-out/');
  assert.equal(out.length, 1);
  assert.equal(out[0].authorization, `Bearer ${stored.token}`);
  await settle();
  await screenshot(run.driver, 'account-signed-out');
});

test('a refused token exchange shows the site\'s words and signs nobody in', async () => {
  site.fault({ route: '/api/token/', status: 400, body: { error: 'This approval has expired.' } });
  await run.driver.findElement(By.id('btn-sign-in')).click();
  await until(run, `${summary} === 'This approval has expired.'`, 'the site\'s refusal', 60000);
  assert.equal(keyringToken(), null);
  assert.equal(await page(run, `return document.getElementById('btn-sign-out').hidden`), true);
});

test('with the keyring off a restart keeps no token: the Account page offers Sign in', async () => {
  const off = { ...home, TAVO_OMBRA_KEYRING: 'off' };
  const account = async () => {
    await page(run, `OmbraWindow.showBackstage(true, 'account')`);
    return until(run, `${summary} !== 'Checking…' && ${summary}`, 'the account page');
  };
  await run.stop();
  run = await start([], off);
  await account();
  await run.driver.findElement(By.id('btn-sign-in')).click();
  assert.equal(await until(run, `${summary}.startsWith('Signed in as') && ${summary}`, 'signed in for this run', 60000), 'Signed in as Robin Example.');
  await run.stop();
  run = await start([], off);
  assert.equal(await account(), 'Not signed in. Everything in Ombra works without an account.');
  assert.deepEqual(await page(run, `return [document.getElementById('btn-sign-in').hidden, document.getElementById('btn-sign-out').hidden]`), [false, true]);
});
