// In the real window, printing to a file through the window's print: the peak resident memory
// of the web process printing 300 pages against printing 10 (print_memory_ratio, target at most
// 1.5), each measured in a fresh window, and the time per printed page against pdftoppm -r 150 on
// the same file (print_vs_pdftoppm, target at most 2).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makePdf } from '../../tests/e2e/pdfs.mjs';

const build = path.resolve(process.argv[2] || 'build');
process.env.OMBRA_APP = path.join(build, 'src/tavoombra');
const { start } = await import('../../tests/e2e/harness.mjs');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-print-'));
const doc = (n) => {
  const pages = Array.from({ length: n }, (_, i) => ({ lines: [`Page ${i + 1}`, 'Printed at 150 dots per inch', 'through the print window', 'with a few lines of text'] }));
  const file = path.join(dir, `pages-${n}.pdf`);
  fs.writeFileSync(file, makePdf(pages));
  return file;
};

/** Process ids whose parent is `pid`. */
function children(pid) {
  return fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try {
      return fs.readFileSync(`/proc/${p}/stat`, 'utf8').replace(/^.*\) /, '').split(' ')[1] === String(pid);
    } catch (e) {
      return false;
    }
  }).map(Number);
}

/** The web process of the window started from this build with `home`. */
function webProcess(home) {
  const app = fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).find((p) => {
    try {
      const cmd = fs.readFileSync(`/proc/${p}/cmdline`, 'utf8');
      return cmd.startsWith(process.env.OMBRA_APP) && fs.readFileSync(`/proc/${p}/environ`, 'utf8').includes(`HOME=${home}\0`);
    } catch (e) {
      return false;
    }
  });
  const queue = [Number(app)];
  while (queue.length) {
    const p = queue.shift();
    for (const c of children(p)) {
      if (fs.readFileSync(`/proc/${c}/cmdline`, 'utf8').includes('WebKitWebProcess')) return c;
      queue.push(c);
    }
  }
  throw new Error('no web process found');
}

const status = (pid, key) => Number((fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+)`, 'm')) || [])[1]);

/** Prints every page of `file` to a PDF in a fresh window: {peakKiB, ms, pages}. */
async function printed(file) {
  const run = await start([file]);
  try {
    const { driver } = run;
    await driver.wait(async () => driver.executeScript('const d = OmbraDocuments.active; return Boolean(d && d.annotations && d.formFields);'), 60000);
    const web = webProcess(run.home.HOME);
    const out = path.join(dir, path.basename(file, '.pdf') + '-printed.pdf');
    await driver.executeScript(`OmbraWindow.showBackstage(true, 'print'); return true;`);
    await driver.wait(async () => driver.executeScript(`return Boolean(document.querySelector('#print-preview .print-thumb'));`), 60000);
    await driver.executeAsyncScript(`const done = arguments[arguments.length - 1]; TavoBridge.__test.printToFile(arguments[0]).then(() => done(true));`, out);
    const t = Date.now();
    await driver.executeScript(`window.__printed = false; TavoBridge.event.listen('tavo://print-finished', () => { window.__printed = true; });
      document.getElementById('print-go').click(); return true;`);
    await driver.wait(async () => driver.executeScript('return window.__printed;'), 600000, 'the print', 100);
    const ms = Date.now() - t;
    const pages = Number(execFileSync('pdfinfo', [out]).toString().match(/^Pages:\s+(\d+)/m)[1]);
    return { peakKiB: status(web, 'VmHWM'), ms, pages };
  } finally {
    await run.stop();
  }
}

try {
  const small = await printed(doc(10));
  const long = doc(300);
  const big = await printed(long);
  const t = Date.now();
  execFileSync('pdftoppm', ['-r', '150', '-png', long, path.join(dir, 'ref')]);
  const refMs = Date.now() - t;
  console.log(`peak_kib_10=${small.peakKiB} peak_kib_300=${big.peakKiB} pages_printed=${small.pages},${big.pages}`);
  console.log(`ms_per_page=${(big.ms / big.pages).toFixed(1)} pdftoppm_ms_per_page=${(refMs / 300).toFixed(1)}`);
  console.log(`print_memory_ratio=${(big.peakKiB / small.peakKiB).toFixed(3)}`);
  console.log(`print_vs_pdftoppm=${(big.ms / big.pages / (refMs / 300)).toFixed(3)}`);
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
