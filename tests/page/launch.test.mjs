// front/launch.js: what the page knows as it begins, from its address, and the worker it starts with the page's scripts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const source = fs.readFileSync(path.join(root, 'front', 'launch.js'), 'utf8');
const layout = createRequire(import.meta.url)(path.join(root, 'front', 'launch-layout.js'));

class FakeWorker extends EventTarget {
  constructor(url, options) {
    super();
    Object.assign(this, { url, options, terminated: false });
    FakeWorker.made.push(this);
  }
  terminate() { this.terminated = true; }
}

/** A page whose body is parsed, with `scripts` inert script tags; `ran` collects what they start. */
function pageWith(scripts, ran) {
  const tags = scripts.map((src) => ({ hasAttribute: () => false, dataset: { src }, replaceWith: (s) => ran.push(s.src) }));
  return {
    readyState: 'complete',
    documentElement: { classList: { add() {}, remove() {} }, style: { setProperty() {} } },
    querySelectorAll: (selector) => (selector === 'script[type="ombra/later"]' ? tags : []),
    createElement: () => ({}),
    getElementById: () => null,
  };
}

/** The page begun at `search` (without the native side, so no first-page picture), once its scripts have started. */
async function begin(search) {
  FakeWorker.made = [];
  const ran = [];
  const window = { OmbraLayout: layout, location: { search }, Worker: FakeWorker, document: pageWith(['page.js'], ran), setTimeout, clearTimeout, localStorage: { getItem: () => null } };
  vm.runInNewContext(source, { window });
  assert.equal(FakeWorker.made.length, 0, `${search}: no worker before the scripts start`);
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.deepEqual(ran, ['page.js'], search);
  return window.OmbraLaunch;
}

test('the address tells whether a PDF or another document opens at start; only for a PDF is the worker started, with the scripts, and handed on once', async () => {
  // [address, a PDF, a document of any kind]
  const cases = [['?open=pdf', true, true], ['?open=pdf&x=1', true, true], ['?x=1&open=pdf', true, true], ['', false, false],
    ['?open=pdfs', false, false], ['?reopen=pdf', false, false], ['?open=book', false, true], ['?open=books', false, false]];
  for (const [search, pdf, opening] of cases) {
    const launch = await begin(search);
    assert.equal(launch.pdf, pdf, search);
    assert.equal(launch.opening, opening, search);
    assert.equal(FakeWorker.made.length, pdf ? 1 : 0, search);
    const first = launch.takeWorker();
    assert.equal(first, pdf ? FakeWorker.made[0] : null, search);
    assert.equal(launch.takeWorker(), null, `${search}: once`);
  }
  await begin('?open=pdf');
  assert.equal(FakeWorker.made[0].url, 'vendor/pdfjs/pdf.worker.mjs');
  assert.deepEqual({ ...FakeWorker.made[0].options }, { type: 'module' });
});

test('a worker that failed to load is let go and not handed on', async () => {
  const launch = await begin('?open=pdf');
  const [worker] = FakeWorker.made;
  worker.dispatchEvent(new Event('error'));
  assert.equal(worker.terminated, true);
  assert.equal(launch.takeWorker(), null);
});

test('started with a PDF whose first page is not drawn in time, the page\'s scripts still run; the picture is handed on when it comes', async () => {
  const ran = [];
  const document = pageWith(['page.js'], ran);
  let draw;
  const answer = new Promise((resolve) => { draw = resolve; });
  const bridge = { core: { invoke: (name) => (name === 'first_page_preview' ? answer : null) } };
  const window = { OmbraLayout: layout, location: { search: '?open=pdf' }, document, TavoBridge: bridge, setTimeout, clearTimeout, localStorage: { getItem: () => null } };
  vm.runInNewContext(source, { window });
  const taken = window.OmbraLaunch.takePreview();
  await new Promise((resolve) => setTimeout(resolve, 600));
  assert.deepEqual(ran, ['page.js'], 'the scripts ran without the picture');
  const picture = { width: 612, height: 792, type: 'image/png', picture: '', auto: true };
  draw(picture);
  assert.equal(await taken, picture);
});

/** The page begun without a document, on a clock the test moves; `key()` is a key pressed now. */
function onClock(search) {
  let t = 0;
  const timers = [];
  const listeners = [];
  const window = {
    OmbraLayout: layout,
    location: { search },
    performance: { now: () => t },
    setTimeout: (f, ms) => { timers.push([t + ms, f]); },
    clearTimeout() {},
    addEventListener: (type, f, capture) => { if (type === 'keydown' && capture) listeners.push(f); },
  };
  vm.runInNewContext(source, { window });
  const advance = (ms) => {
    t += ms;
    for (;;) {
      timers.sort((a, b) => a[0] - b[0]);
      if (timers.length === 0 || timers[0][0] > t) break;
      timers.shift()[1]();
    }
  };
  return { launch: window.OmbraLaunch, advance, key: () => listeners.forEach((f) => f({})) };
}

test('while keys are pressed at the start the opening waits for a pause in the typing, two seconds at most; after the launch, never', async () => {
  const flush = () => new Promise((resolve) => setImmediate(resolve));
  const clock = onClock('?open=pdf');
  const watch = (p) => { const seen = { done: false }; p.then(() => { seen.done = true; }); return seen; };
  const none = watch(clock.launch.typingPause());
  await flush();
  assert.equal(none.done, true, 'no key: at once');

  clock.advance(1000);
  clock.key();
  const typing = watch(clock.launch.typingPause());
  clock.advance(50);
  clock.key();
  clock.advance(79);
  await flush();
  assert.equal(typing.done, false, '79 ms after the last key');
  clock.advance(1);
  await flush();
  assert.equal(typing.done, true, '80 ms after the last key');

  clock.key();
  const endless = watch(clock.launch.typingPause());
  for (let i = 0; i < 32; i++) { clock.advance(60); clock.key(); await flush(); }
  assert.equal(endless.done, false, 'after 1.92 s of typing');
  for (let i = 0; i < 4; i++) { clock.advance(60); clock.key(); }
  await flush();
  assert.equal(endless.done, true, 'after 2 s of typing');

  clock.launch.settle();
  clock.key();
  const after = watch(clock.launch.typingPause());
  await flush();
  assert.equal(after.done, true, 'the launch is over');
});
