// Starts the application and the bare window alternately through WebKitWebDriver and measures,
// for each, the time from the process's start (the kernel's record) to the page's ready mark
// (the "ombra-ready" performance mark, else the end of the load event). Prints the ratio of the
// medians last: startup_ratio=<app/bare>.
import { Builder } from 'selenium-webdriver';
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { drawnLikeTheApp, newest } from './processes.mjs';

const build = path.resolve(process.argv[2] || 'build');
const rounds = Number(process.env.ROUNDS || 11);
const programs = { app: path.join(build, 'src/tavoombra'), bare: path.join(build, 'bench/startup/startup_bare') };

function freePort() {
  return new Promise((resolve) => { const s = net.createServer(); s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); }); });
}

async function once(binary, args) {
  const port = await freePort();
  const server = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' });
  await new Promise((r) => setTimeout(r, 300));
  const caps = { browserName: 'TavoOmbra', 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } };
  const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).forBrowser('TavoOmbra').withCapabilities(caps).build();
  try {
    await driver.wait(async () => driver.executeScript('return document.documentElement.dataset.ready === "true" && document.readyState === "complete"'), 20000);
    const ready = await driver.executeScript(`const m = performance.getEntriesByName('ombra-ready')[0];
      return performance.timeOrigin + (m ? m.startTime : performance.getEntriesByType('navigation')[0].loadEventEnd);`);
    return ready - newest(binary).start;
  } finally {
    await driver.quit().catch(() => {});
    server.kill();
    await new Promise((r) => setTimeout(r, 200));
  }
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const times = { app: [], bare: [] };
for (let i = 0; i < rounds; i++) {
  for (const which of i % 2 ? ['bare', 'app'] : ['app', 'bare']) times[which].push(await once(programs[which], which === 'bare' ? drawnLikeTheApp : []));
}
console.log(`app_ms_median=${median(times.app).toFixed(1)} bare_ms_median=${median(times.bare).toFixed(1)} rounds=${rounds}`);
console.log(`startup_ratio=${(median(times.app) / median(times.bare)).toFixed(3)}`);
