// Starts the real application through WebKitWebDriver with temporary HOME and XDG folders.
// Run inside `xvfb-run -a dbus-run-session` (see CMakeLists.txt).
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
  throw new Error('WebKitWebDriver did not start');
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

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

/** Starts the app (args after --automation) and answers {driver, stop, home}; `ready`: once the page says so. */
export async function start(args = [], home = tempHome(), { ready = true, env: extra = {} } = {}) {
  if (!app) throw new Error('OMBRA_APP is not set');
  const port = await freePort();
  const env = Object.assign({}, process.env, home, extra);
  // The app's own log comes through the driver's standard error: shown, and kept to be read.
  const server = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  server.stderr.on('data', (chunk) => { log += chunk; process.stderr.write(chunk); });
  const ended = new Promise((resolve) => server.on('close', resolve));
  await waitForPort(port, 10000);
  const caps = { browserName: 'TavoOmbra', 'webkitgtk:browserOptions': { binary: app, args: ['--automation', ...args] } };
  let driver;
  try {
    driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).forBrowser('TavoOmbra').withCapabilities(caps).build();
  } catch (e) {
    server.kill();
    throw e;
  }
  // Scripts that poll in the page (inPage's `until`) may take longer than the usual 30 s.
  await driver.manage().setTimeouts({ script: 120000 });
  if (ready) await driver.wait(async () => (await driver.executeScript('return document.documentElement.dataset.ready')) === 'true', 60000);
  // Fails the run when the app's log holds a GLib CRITICAL, which marks a fault in the program.
  const stop = async () => {
    try { await driver.quit(); } catch (e) { /* the app may have gone */ }
    server.kill();
    await Promise.race([ended, pause(5000)]);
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
 * Runs an async function body in the page; its arguments are `args`, and `until(test, ms)` is at
 * hand: it checks `test` after each pair of frames (so scrolling and layout have been handled)
 * until it gives a truthy value or `ms` (15 s) pass, and answers the last value. Answers the
 * body's value, or {thrown} with what it threw.
 */
export function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const until = async (test, ms = 15000) => {
      const end = Date.now() + ms;
      for (;;) {
        await frames();
        const value = await test();
        if (value || Date.now() > end) return value;
        await new Promise((r) => setTimeout(r, 50));
      }
    };
    (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
      .then(done, (e) => done({ thrown: String(e && e.stack || e) }));`, ...args);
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
export async function poll(probe, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`waited in vain for ${what}`);
    await pause(100);
  }
}

/** What an xdotool command prints, or '' when it fails (no such window yet). */
function xdotool(...args) {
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
export async function answerFileDialog(title, keys = ['Return'], ms = 20000) {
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
