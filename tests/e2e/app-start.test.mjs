import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { start, call, screenshot } from './harness.mjs';

let run;
before(async () => { run = await start(); });
after(async () => { if (run) await run.stop(); });

test('the page loads from the application scheme', async () => {
  assert.equal(await run.driver.getCurrentUrl(), 'ombra://localhost/index.html');
  assert.equal(await run.driver.getTitle(), 'Ombra');
  await screenshot(run.driver, 'start');
});

test('the content policy blocks an inline script', async () => {
  const outcome = await run.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    let violated = false;
    document.addEventListener('securitypolicyviolation', () => { violated = true; });
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(s);
    setTimeout(() => done({ ran: window.__inlineRan === true, violated }), 300);`);
  assert.deepEqual(outcome, { ran: false, violated: true });
});

test('commands answer and refuse by the table', async (t) => {
  assert.deepEqual(await call(run.driver, 'titlebar_default', {}), { ok: true });
  assert.deepEqual(await call(run.driver, 'titlebar_max_hovered', {}), { ok: false });
  assert.deepEqual(await call(run.driver, 'phone_insets', {}), { ok: null });
  assert.deepEqual(await call(run.driver, 'titlebar_set_max_button', { x: 1, y: 2, width: 3, height: 4 }), { ok: null });
  for (const name of ['no_such_command', 'Save_pdf', 'save_pdf ', 'save-pdf']) {
    const r = await call(run.driver, name, {});
    assert.ok(r.err && r.err.includes('not found'), `${name}: ${JSON.stringify(r)}`);
  }
  const noX = await call(run.driver, 'titlebar_set_max_button', { y: 2, width: 3, height: 4 });
  assert.ok(noX.err && noX.err.includes('`x`') && noX.err.includes('titlebar_set_max_button'), JSON.stringify(noX));
});

test('the view stays on the application origin', async () => {
  await run.driver.executeScript(`const a = document.createElement('a');
    a.href = 'https://example.invalid/'; a.id = 'away'; document.body.appendChild(a); a.click();`);
  await new Promise(r => setTimeout(r, 500));
  assert.equal(await run.driver.getCurrentUrl(), 'ombra://localhost/index.html');
});
