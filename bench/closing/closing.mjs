// In the real window, CYCLES (100) times: a PDF opened (a drop), a highlight added, saved, and
// closed; and the same number of cycles that only open and close. After WARM (5) cycles and at
// the end, SETTLE_MS (8000) after the last close, the web processes' memory is read from
// smaps_rollup: anonymous memory, what the process itself holds, and PSS beside it (its share of
// the libraries' pages moves as other processes on the machine map them or stop). Prints the
// growth per cycle in MiB of each kind and, last, the larger anonymous growth per MiB of the
// target (1 MiB a cycle): at most 1 is within the target. With DIFFERENT=20 it opens, draws and
// closes 20 different PDFs (2 to 224 pages) once each instead, and prints what the web processes
// and the program's own process (where the page pictures are drawn) grew by over them.
import fs from 'node:fs';
import path from 'node:path';

const build = path.resolve(process.argv[2] || 'build');
process.env.OMBRA_APP = path.join(build, 'src/tavoombra');
const { start, tempHome, grantByDrop } = await import('../../tests/e2e/harness.mjs');
const { makePdf, write } = await import('../../tests/e2e/pdfs.mjs');
const { newest, webMemory } = await import('../startup/processes.mjs');

const cycles = Number(process.env.CYCLES || 100);
const warm = Number(process.env.WARM || 5);
const settleMs = Number(process.env.SETTLE_MS || 8000);
const TARGET_MIB = 1;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const pages = Array.from({ length: 12 }, (_, i) => ({ lines: [`Page ${i + 1}`, 'Words to mark on every page of this document', 'and a second line'] }));

/** One cycle in the page: open the granted file, wait for page 1, (annotate and save,) close. */
const CYCLE = `const done = arguments[arguments.length - 1];
  const [chosen, annotate] = [arguments[0], arguments[1]];
  (async () => {
    const wait = async (test, what) => {
      for (const end = Date.now() + 60000; !test();) {
        if (Date.now() > end) throw new Error('waited in vain for ' + what);
        await new Promise((r) => setTimeout(r, 20));
      }
    };
    const problems = await OmbraDocuments.openChosen(chosen);
    if (problems.length) throw new Error(problems.join('; '));
    const d = OmbraDocuments.active;
    await wait(() => d.annotations && d.scroller.querySelector('.page[data-page-number="1"] canvas'), 'page 1');
    if (annotate) {
      await d.annotations.loadAll();
      d.annotations.add(OmbraAnnotations.create('highlight', 1, { quads: [[72, 740, 300, 740, 72, 716, 300, 716]] }));
      if (!(await OmbraSaving.save(d))) throw new Error('the save did not go through');
    }
    await OmbraDocuments.close(d);
    return true;
  })().then(done, (e) => done(String(e && e.stack || e)));`;

async function measure(annotate) {
  const home = tempHome();
  const file = write(path.join(home.HOME, 'cycle.pdf'), makePdf(pages));
  const original = fs.readFileSync(file);
  const run = await start([], home);
  try {
    const root = newest(path.resolve(process.env.OMBRA_APP), process.pid).pid;
    const one = async () => {
      // Every cycle starts from the same bytes, so each save appends to a file of one size.
      if (annotate) fs.writeFileSync(file, original);
      const choice = await grantByDrop(run.driver, [file]);
      const answer = await run.driver.executeAsyncScript(CYCLE, choice.opened, annotate);
      if (answer !== true) throw new Error(answer);
    };
    for (let i = 0; i < warm; i++) await one();
    await sleep(settleMs);
    const read = () => ({ anon: webMemory(root, 'Anonymous'), pss: webMemory(root, 'Pss') });
    const before = read();
    if (!(before.pss > 0)) throw new Error('no web process found under the window');
    for (let i = 0; i < cycles; i++) await one();
    await sleep(settleMs);
    const after = read();
    const perCycle = (field) => (after[field] - before[field]) / cycles;
    return { before, after, anon: perCycle('anon'), pss: perCycle('pss') };
  } finally {
    await run.stop().catch(() => {});
    fs.rmSync(home.HOME, { recursive: true, force: true });
  }
}

/** The program's own process (the window and the native side, where the page pictures are drawn): PSS in MiB. */
function ownPss(root) {
  try { return Number(/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${root}/smaps_rollup`, 'utf8'))[1]) / 1024; } catch { return NaN; }
}

/**
 * DIFFERENT (0: left out) different PDFs of 2 to 224 pages, each opened, drawn and closed once in
 * one window: the growth of the web processes and of the program's own process over them.
 */
async function different(count) {
  const home = tempHome();
  const files = Array.from({ length: count }, (_, i) => {
    const n = Math.round(2 + (222 * i) / Math.max(1, count - 1));
    return write(path.join(home.HOME, `different-${i + 1}.pdf`), makePdf(Array.from({ length: n }, (_, j) => ({ lines: [`File ${i + 1}, page ${j + 1}`, 'Words on every page of this document'] }))));
  });
  const run = await start([], home);
  try {
    const root = newest(path.resolve(process.env.OMBRA_APP), process.pid).pid;
    await sleep(settleMs);
    const read = () => ({ web: webMemory(root, 'Pss'), own: ownPss(root) });
    const before = read();
    for (const file of files) {
      const choice = await grantByDrop(run.driver, [file]);
      const answer = await run.driver.executeAsyncScript(CYCLE, choice.opened, false);
      if (answer !== true) throw new Error(answer);
    }
    await sleep(settleMs);
    const after = read();
    return { before, after };
  } finally {
    await run.stop().catch(() => {});
    fs.rmSync(home.HOME, { recursive: true, force: true });
  }
}

const differentCount = Number(process.env.DIFFERENT || 0);
if (differentCount > 0) {
  const m = await different(differentCount);
  const grown = (m.after.web + m.after.own) - (m.before.web + m.before.own);
  console.log(`different_pdfs=${differentCount} web_pss_before_mib=${m.before.web.toFixed(1)} web_pss_after_mib=${m.after.web.toFixed(1)} own_pss_before_mib=${m.before.own.toFixed(1)} own_pss_after_mib=${m.after.own.toFixed(1)} grown_mib=${grown.toFixed(1)} per_document_mib=${(grown / differentCount).toFixed(2)}`);
  process.exit(0);
}

const show = (name, m) => console.log(`${name} cycles=${cycles} anon_before_mib=${m.before.anon.toFixed(1)} anon_after_mib=${m.after.anon.toFixed(1)} per_cycle_mib=${m.anon.toFixed(3)} pss_before_mib=${m.before.pss.toFixed(1)} pss_after_mib=${m.after.pss.toFixed(1)} pss_per_cycle_mib=${m.pss.toFixed(3)}`);
const plain = await measure(false);
show('open_close', plain);
const annotated = await measure(true);
show('open_annotate_save_close', annotated);
console.log(`per_cycle_vs_target=${(Math.max(plain.anon, annotated.anon) / TARGET_MIB).toFixed(3)}`);
