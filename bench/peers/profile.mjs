// Where the start goes: starts this program with a PDF, waits for its first page, and prints the
// page's performance marks (ombra-set-up, ombra-engine, ombra-first-page, ombra-ready) in
// milliseconds from the process's start; the page begins at navigation start. With BUSY=1 it
// also types the peers benchmark's burst as soon as the driver has the page and prints, among the
// marks, each span of BUSY_MS (30) or more in which the page's main thread ran no timer, and the
// keys' arrival.
// Run like peers.mjs: xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/peers/profile.mjs build FILE.pdf
import { Builder } from 'selenium-webdriver';
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { tempHome } from '../../tests/e2e/harness.mjs';
import { newest } from '../startup/processes.mjs';

const build = path.resolve(process.argv[2] || 'build');
const file = path.resolve(process.argv[3]);
const binary = path.resolve(process.env.OMBRA_BINARY || path.join(build, 'src/tavoombra'));
const env = Object.assign({}, process.env, tempHome());
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve) => { const s = net.createServer(); s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); }); });
}

const port = await freePort();
const server = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
await sleep(300);
const caps = { browserName: 'TavoOmbra', 'webkitgtk:browserOptions': { binary, args: ['--automation', file] } };
const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).forBrowser('TavoOmbra').withCapabilities(caps).build();
// A ticker that notes every gap between two of its turns; a gap is a span the thread was busy.
const busyMs = Number(process.env.BUSY_MS || 30);
const ticker = `const gaps = window.__busy = [];
  let last = performance.now();
  const tick = () => { const now = performance.now(); if (now - last >= ${busyMs}) gaps.push([last, now]); last = now; setTimeout(tick, 0); };
  setTimeout(tick, 0);
  const box = document.createElement('input');
  box.id = 'bench-typing';
  box.style.cssText = 'position:fixed;left:0;top:0;width:300px;z-index:2147483647';
  document.documentElement.append(box);
  const keys = window.__keys = [];
  box.addEventListener('keydown', (e) => keys.push([e.timeStamp, performance.now()]));
  return true;`;

try {
  const proc = newest(binary);
  if (process.env.BUSY === '1') {
    const { By } = await import('selenium-webdriver');
    await driver.executeScript(ticker);
    await driver.findElement(By.id('bench-typing')).sendKeys('the quick brown fox jumps over');
  }
  let seen = null;
  for (const end = Date.now() + 60000; !seen && Date.now() < end; await sleep(50)) {
    // ombra-ready comes after the first page when a document is named: wait for both.
    seen = await driver.executeScript(`if (!performance.getEntriesByName('ombra-first-page').length || !performance.getEntriesByName('ombra-ready').length) return null;
      return { origin: performance.timeOrigin, marks: performance.getEntriesByType('mark').map((e) => [e.name, e.startTime]),
        busy: window.__busy || [], keys: window.__keys || [] };`);
  }
  if (!seen) throw new Error('no first page');
  const at = (ms) => Math.round(seen.origin + ms - proc.start);
  console.log(`${String(at(0)).padStart(6)}  navigation start`);
  const lines = seen.marks.map(([name, start]) => [start, name]);
  for (const [from, to] of seen.busy) lines.push([from, `busy ${Math.round(to - from)} ms (to ${at(to)})`]);
  if (seen.keys.length > 0) {
    const [firstStamp, firstRun] = seen.keys[0];
    const [lastStamp, lastRun] = seen.keys[seen.keys.length - 1];
    lines.push([firstRun, `first key (stamped ${at(firstStamp)})`], [lastRun, `key ${seen.keys.length} (stamped ${at(lastStamp)})`]);
  }
  lines.sort((a, b) => a[0] - b[0]);
  for (const [start, what] of lines) console.log(`${String(at(start)).padStart(6)}  ${what}`);
} finally {
  await driver.quit().catch(() => {});
  server.kill();
}
