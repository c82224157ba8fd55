// Where the start goes: starts this program with a PDF, waits for its first page, and prints the
// page's performance marks (ombra-set-up, ombra-engine, ombra-first-page, ombra-ready) in
// milliseconds from the process's start; the page begins at navigation start.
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
try {
  const proc = newest(binary);
  let seen = null;
  for (const end = Date.now() + 60000; !seen && Date.now() < end; await sleep(50)) {
    // ombra-ready comes after the first page when a document is named: wait for both.
    seen = await driver.executeScript(`if (!performance.getEntriesByName('ombra-first-page').length || !performance.getEntriesByName('ombra-ready').length) return null;
      return { origin: performance.timeOrigin, marks: performance.getEntriesByType('mark').map((e) => [e.name, e.startTime])
      };`);
  }
  if (!seen) throw new Error('no first page');
  const at = (ms) => Math.round(seen.origin + ms - proc.start);
  console.log(`${String(at(0)).padStart(6)}  navigation start`);
  for (const [name, start] of seen.marks) console.log(`${String(at(start)).padStart(6)}  ${name}`);
} finally {
  await driver.quit().catch(() => {});
  server.kill();
}
