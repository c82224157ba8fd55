// Times, in the real window, from the start of opening (open_document) to the first page
// painted, for a 2 MiB and a 200 MiB PDF whose first page is the same; alternates the two.
// Prints first_paint_size_ratio=<200MiB/2MiB> and first_paint_vs_poppler=<app/pdftoppm> for the
// large file (pdftoppm -f 1 -l 1 -r 96). Each round opens one document once and closes it once
// it has joined the list, so the next starts with nothing open and no hash running.
import { Builder } from 'selenium-webdriver';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { makePdf, write } from '../../tests/e2e/pdfs.mjs';

const build = path.resolve(process.argv[2] || 'build');
const rounds = Number(process.env.ROUNDS || 7);
const MIB = 1048576;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-firstpaint-'));
const firstPage = [{ lines: ['The same first page', 'with a few lines of text', 'in Helvetica'] }, { lines: ['Second page'] }];
const files = {
  small: write(path.join(dir, 'small.pdf'), makePdf(firstPage, { padding: 2 * MIB })),
  large: write(path.join(dir, 'large.pdf'), makePdf(firstPage, { padding: 200 * MIB })),
};

function freePort() {
  return new Promise((resolve) => { const s = net.createServer(); s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); }); });
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

async function withApp(body) {
  const port = await freePort();
  const server = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' });
  await new Promise((r) => setTimeout(r, 400));
  const caps = { browserName: 'TavoOmbra', 'webkitgtk:browserOptions': { binary: path.join(build, 'src/tavoombra'), args: ['--automation'] } };
  const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).forBrowser('TavoOmbra').withCapabilities(caps).build();
  try {
    await driver.wait(async () => driver.executeScript('return document.documentElement.dataset.ready === "true"'), 30000);
    await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__painted = {};
      const build = OmbraPdfDocument.prototype.buildViewer;
      OmbraPdfDocument.prototype.buildViewer = function (...a) {
        build.apply(this, a);
        this.eventBus.on('pagerendered', (e) => { if (e.pageNumber === 1 && !(this.id in window.__painted)) window.__painted[this.id] = performance.now(); });
      };
      window.__dropped = null;
      window.__openMs = 0;
      const real = OmbraDocuments.invoke;
      OmbraDocuments.invoke = async (name, a, o) => {
        const t = performance.now();
        try { return await real(name, a, o); } finally { if (name === 'open_document') window.__openMs = performance.now() - t; }
      };
      // The page's drop handler only records what was dropped: each round opens it once, itself.
      OmbraStart.take = async (choice) => { window.__dropped = choice; };
      Promise.resolve(Ombra.engine()).then(() => done(true));`);
    return await body(driver);
  } finally {
    await driver.quit().catch(() => {});
    server.kill();
  }
}

async function firstPaint(driver, file) {
  const answer = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    (async () => {
      window.__dropped = null;
      await TavoBridge.__test.drop([arguments[0]]);
      while (!window.__dropped) await new Promise((r) => setTimeout(r, 5));
      const [chosen] = window.__dropped.opened;
      const t0 = performance.now();
      await OmbraDocuments.openChosen([chosen]);
      while (!(chosen.id in window.__painted)) await new Promise((r) => setTimeout(r, 5));
      const ms = window.__painted[chosen.id] - t0;
      // A document joins the list once its base is made; closed then, no hash is left running.
      const deadline = performance.now() + 20000;  // within the driver's script timeout
      while (!OmbraDocuments.list.some((d) => d.id === chosen.id)) {
        if (performance.now() > deadline) throw new Error('the document did not join the list');
        await new Promise((r) => setTimeout(r, 5));
      }
      for (const d of [...OmbraDocuments.list]) await OmbraDocuments.close(d);
      return [ms, window.__openMs];
    })().then(done, (e) => done(String(e && e.message || e)));`, file);
  if (!Array.isArray(answer)) throw new Error(`a round failed: ${answer}`);
  return answer;
}

function poppler(file) {
  const out = path.join(dir, 'page');
  const t0 = process.hrtime.bigint();
  execFileSync('pdftoppm', ['-f', '1', '-l', '1', '-r', '96', '-png', file, out]);
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

const times = { small: [], large: [], poppler: [] };
const opens = { small: [], large: [] };
try {
  await withApp(async (driver) => {
    await firstPaint(driver, files.small); // warm the engine and the fonts once
    for (let i = 0; i < rounds; i++) {
      for (const which of i % 2 ? ['large', 'small'] : ['small', 'large']) {
        const [ms, openMs] = await firstPaint(driver, files[which]);
        times[which].push(ms);
        opens[which].push(openMs);
      }
      times.poppler.push(poppler(files.large));
    }
  });
  const small = median(times.small);
  const large = median(times.large);
  const pop = median(times.poppler);
  // open_document's own share (the back end describes and hashes the file) as a diagnostic.
  console.log(`open_document_ms_median small=${median(opens.small).toFixed(1)} large=${median(opens.large).toFixed(1)}`);
  const pageSide = (which) => median(times[which].map((t, i) => t - opens[which][i]));
  console.log(`page_side_ms_median small=${pageSide('small').toFixed(1)} large=${pageSide('large').toFixed(1)}`);
  console.log(`small_ms_median=${small.toFixed(1)} large_ms_median=${large.toFixed(1)} pdftoppm_ms_median=${pop.toFixed(1)} rounds=${rounds}`);
  console.log(`first_paint_size_ratio=${(large / small).toFixed(3)}`);
  console.log(`first_paint_vs_poppler=${(large / pop).toFixed(3)}`);
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
