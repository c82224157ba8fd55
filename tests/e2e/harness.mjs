// Starts the real application through WebKitWebDriver with temporary HOME and XDG folders.
// Run on a display and a D-Bus session of its own: tools/with-display.sh (see CMakeLists.txt).
import { Builder } from 'selenium-webdriver';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const app = process.env.OMBRA_APP;
export const buildDir = process.env.OMBRA_BUILD_DIR || path.dirname(path.dirname(app || '.'));

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
    s.on('error', reject);
  });
}

async function waitForPort(port, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const ok = await new Promise(r => {
      const c = net.connect(port, '127.0.0.1', () => { c.end(); r(true); });
      c.on('error', () => r(false));
    });
    if (ok) return;
    await new Promise(r => setTimeout(r, 100));
  }
  throw new Error(`WebKitWebDriver did not listen on port ${port} within ${ms / 1000} s`);
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * How long a wait of the tests lasts before it fails: far longer than anything takes on a busy
 * machine (two cores shared with a build and another test file), since what the waits guard
 * against lasts for ever. Speed is measured in bench/.
 */
export const WAIT_MS = 60000;

/** The driver of a run ({driver, ...}), or the driver itself. */
const driverOf = (run) => (run && run.driver ? run.driver : run);

/** The GLib CRITICAL lines of a log ("(app:12): Gtk-CRITICAL **: ..."). */
export function criticals(log) {
  return log.split('\n').filter((line) => /\bCRITICAL \*\*/.test(line));
}

/** A temporary home with its XDG folders, set for the app through the driver's environment. */
export function tempHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-e2e-'));
  const dirs = { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_STATE_HOME: path.join(home, '.local/state'), XDG_CACHE_HOME: path.join(home, '.cache') };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true });
  return dirs;
}

/**
 * Starts the app (args after --automation) and answers {driver, stop, home}, once the page is
 * ready unless `ready` is false (then as soon as the page takes scripts); `env`: more
 * of the app's environment.
 */
export async function start(args = [], home = tempHome(), { ready = true, env: extra = {} } = {}) {
  if (!app) throw new Error('OMBRA_APP is not set');
  const port = await freePort();
  const env = Object.assign({}, process.env, home, extra);
  // The app's own log comes through the driver's standard error: shown, and kept to be read.
  const server = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  server.stderr.on('data', (chunk) => { log += chunk; process.stderr.write(chunk); });
  const ended = new Promise((resolve) => server.on('close', resolve));
  await waitForPort(port, WAIT_MS);
  const caps = { browserName: 'TavoOmbra', 'webkitgtk:browserOptions': { binary: app, args: ['--automation', ...args] } };
  let driver;
  try {
    driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).forBrowser('TavoOmbra').withCapabilities(caps).build();
  } catch (e) {
    server.kill();
    throw e;
  }
  // A script that polls in the page (inPage's `until`) fails by itself when a wait runs out;
  // one script may hold several waits.
  await driver.manage().setTimeouts({ script: 10 * WAIT_MS });
  if (ready) await driver.wait(async () => (await driver.executeScript('return document.documentElement.dataset.ready')) === 'true',
    2 * WAIT_MS, 'waited in vain for the page to be ready');
  // Fails the run when the app's log holds a GLib CRITICAL, which marks a fault in the program.
  const stop = async () => {
    try { await driver.quit(); } catch (e) { /* the app may have gone */ }
    server.kill();
    // The app's log is read to its end: the driver goes once the app and its log are closed.
    let waited;
    const late = new Promise((resolve, reject) => { waited = setTimeout(() => reject(new Error('WebKitWebDriver did not end')), WAIT_MS); });
    try { await Promise.race([ended, late]); } finally { clearTimeout(waited); }
    const critical = criticals(log);
    if (critical.length) throw new Error(`the application logged a GLib CRITICAL:\n${critical.join('\n')}`);
  };
  return { driver, stop, home, log: () => log };
}

/**
 * Grants files through the window's drop hook and answers the drop's Choice. The page's own
 * opening of dropped files is held for this one drop, so the test opens them its own way.
 */
export function grantByDrop(driver, paths) {
  return driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const take = OmbraStart.take;
    OmbraStart.take = async () => {};
    let stop = () => {};
    TavoBridge.event.listen('ombra-dropped', (e) => { stop(); OmbraStart.take = take; done(e.payload); })
      .then((unlisten) => { stop = unlisten; return TavoBridge.__test.drop(arguments[0]); });`, paths);
}

/** Calls a command in the page; answers {ok} or {err}. */
export function call(driver, name, args, options) {
  return driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    window.TavoBridge.core.invoke(arguments[0], arguments[1], arguments[2])
      .then(v => done({ ok: v === undefined ? null : v }), e => done({ err: String(e) }));`, name, args, options || {});
}

/**
 * The page's `until(test, ms, what)`: checks `test` after each pair of frames (so scrolling and
 * layout have been handled) until it gives a truthy value, which it answers; after `ms`
 * (WAIT_MS) it throws, naming `what` or else the test's own text.
 */
const PAGE_UNTIL = `const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const until = async (test, ms = ${WAIT_MS}, what = '') => {
      const end = Date.now() + ms;
      for (;;) {
        await frames();
        const value = await test();
        if (value) return value;
        if (Date.now() > end) throw new Error('waited ' + ms / 1000 + ' s in vain for ' + (what || String(test)));
        await new Promise((r) => setTimeout(r, 50));
      }
    };`;

/**
 * Runs an async function body in the page and answers its value; its arguments are `args`, and
 * `until` (above) is at hand. What the body throws, or a wait in it that runs out, fails the
 * caller with the page's message.
 */
export async function inPage(run, body, ...args) {
  const got = await driverOf(run).executeAsyncScript(`const done = arguments[arguments.length - 1];
    ${PAGE_UNTIL}
    (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
      .then((value) => done({ value }), (e) => done({ thrown: String(e) + (e && e.stack ? ' at ' + e.stack : '') }));`, ...args);
  if (got && 'thrown' in got) throw new Error(`in the page: ${got.thrown}`);
  return got ? got.value : undefined;
}

/**
 * Polls a page expression until it is truthy and answers its value (true for an object that is
 * not an array, which need not travel). An expression that throws counts as not yet (a document
 * may still be opening); after `ms` the wait fails, naming `what` and the last value seen or
 * the page's message.
 */
export async function until(run, expression, what, ms = WAIT_MS) {
  const driver = driverOf(run);
  const end = Date.now() + ms;
  for (;;) {
    const got = await driver.executeScript(`try {
        const v = (${expression});
        return { value: v !== null && typeof v === 'object' && !Array.isArray(v) ? true : v };
      } catch (e) { return { thrown: String(e) + (e && e.stack ? ' at ' + e.stack : '') }; }`);
    if (got.value) return got.value;
    if (Date.now() > end) {
      const last = 'thrown' in got ? `the page threw: ${got.thrown}` : `last: ${JSON.stringify(got.value)}`;
      throw new Error(`waited ${ms / 1000} s in vain for ${what} (${last})`);
    }
    await pause(100);
  }
}

/** Waits for two frames, so that what the page last changed is drawn (a screenshot shows it). */
export function settle(run) {
  return driverOf(run).executeAsyncScript(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done()));`);
}

/** Closes every open document; answers how many are left (0). */
export function closeAll(run) {
  return inPage(run, 'for (const d of [...OmbraDocuments.list]) await OmbraDocuments.close(d); return OmbraDocuments.list.length;');
}

export async function screenshot(driver, name) {
  const dir = path.join(buildDir, 'e2e-screens');
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, name + '.png');
  // Drawn without compositing, WebKit takes the shot when the view next draws, and it draws only
  // what the page repaints: until the shot is in, a pixel-sized spot in the middle of the view
  // turns by one step of alpha every frame (invisible, but a repaint every frame).
  await driver.executeScript(`const spot = document.createElement('div');
    spot.style.cssText = 'position:fixed;left:50%;top:50%;width:2px;height:2px;pointer-events:none;z-index:2147483647';
    document.documentElement.append(spot);
    let on = false;
    const frame = () => {
      if (!spot.isConnected) return;
      on = !on;
      spot.style.background = on ? 'rgba(0,0,0,0.004)' : 'transparent';
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    window.__screenshotSpot = spot;
    setTimeout(() => spot.remove(), 60000);`);
  try {
    fs.writeFileSync(file, Buffer.from(await driver.takeScreenshot(), 'base64'));
  } finally {
    await driver.executeScript('if (window.__screenshotSpot) window.__screenshotSpot.remove(); delete window.__screenshotSpot;');
  }
  return file;
}

/** Polls `probe` (may be async) every 100 ms until it gives a truthy value (answered) or `ms` pass (throws). */
export async function poll(probe, what, ms = WAIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`waited ${ms / 1000} s in vain for ${what}`);
    await pause(100);
  }
}

/** What an xdotool command prints, or '' when it fails (no such window yet). */
export function xdotool(...args) {
  try {
    return execFileSync('xdotool', args, { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
  } catch (e) {
    return '';
  }
}

/**
 * Answers the application's own file dialog (a GTK window on the test display) by pressing keys
 * in it: by default Return, which accepts the suggested name in the suggested folder. A key
 * given as {type} is typed as text. The keys must answer it: this waits until the dialog is gone.
 */
export async function answerFileDialog(title, keys = ['Return'], ms = WAIT_MS) {
  const id = await poll(() => xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0], `the "${title}" dialog`, ms);
  // The dialog takes keys once it is mapped (a visible window is) and has the focus; no window
  // manager gives it that here.
  await poll(() => {
    xdotool('windowfocus', id);
    return Number(xdotool('getwindowfocus')) === Number(id);
  }, `the focus in the "${title}" dialog`, ms);
  for (const k of keys) {
    if (typeof k === 'string') execFileSync('xdotool', ['key', '--clearmodifiers', k]);
    else execFileSync('xdotool', ['type', '--delay', '5', k.type]);
  }
  await poll(() => !xdotool('search', '--onlyvisible', '--name', `^${title}$`), `the "${title}" dialog to take the keys`, ms);
}

/**
 * In the page: allocates, between turns of the event loop, until held() is empty or two minutes
 * have passed; answers what is still held. The closed documents are old objects, which only a
 * full collection frees, and the collector runs one when the old objects grow: what it allocates
 * is kept for a while (up to about 80 MB), so that it grows old too, and then let go.
 */
export const COLLECT = `async (held) => {
    const end = Date.now() + 120000;
    let kept = [];
    while (held().length > 0 && Date.now() < end) {
      for (let j = 0; j < 100; j++) kept.push(new Array(10000).fill(j));
      if (kept.length >= 1000) kept = [];
      await new Promise((r) => setTimeout(r, 50));
    }
    return held();
  }`;
