// Memory of documents named on the command line: the window started with no file, with one, and
// with one and COUNT (60) more that wait in background tabs. SETTLE_MS (8000) after the last of
// them is in its tab, the memory of the application and its web processes is read from
// smaps_rollup (anonymous memory). Prints what one shown document and one background document
// add, and, last, the background document's share of the shown one's: the smaller, the less a
// background tab holds.
import fs from 'node:fs';
import path from 'node:path';

const build = path.resolve(process.argv[2] || 'build');
process.env.OMBRA_APP = path.join(build, 'src/tavoombra');
const { start, tempHome, until } = await import('../../tests/e2e/harness.mjs');
const { makePdf, write } = await import('../../tests/e2e/pdfs.mjs');
const { newest, webMemory } = await import('../startup/processes.mjs');

const count = Number(process.env.COUNT || 60);
const settleMs = Number(process.env.SETTLE_MS || 8000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const pages = Array.from({ length: 12 }, (_, i) => ({ lines: [`Page ${i + 1}`, 'Words on every page of this document', 'and a second line'] }));

/** Anonymous memory in MiB of a process itself. */
function ownMemory(pid) {
  const m = /^Anonymous:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
  return Number(m[1]) / 1024;
}

/** The window started with `files` PDFs (the first shown), once all are in their tabs and settled. */
async function measure(files) {
  const home = tempHome();
  const paths = Array.from({ length: files }, (_, i) => write(path.join(home.HOME, `m${String(i).padStart(3, '0')}.pdf`), makePdf(pages)));
  const run = await start(paths, home);
  try {
    if (files > 0) {
      await until(run, `OmbraDocuments.active && OmbraDocuments.active.pdf && OmbraDocuments.active.scroller.querySelector('.page[data-page-number="1"] canvas')`, 'page 1', 60000);
      await run.driver.executeAsyncScript('const done = arguments[arguments.length - 1]; OmbraDocuments.behind.then(() => done(true));');
      const tabs = await run.driver.executeScript('return OmbraDocuments.list.length');
      if (tabs !== files) throw new Error(`${tabs} tabs for ${files} files`);
    }
    await sleep(settleMs);
    const root = newest(path.resolve(process.env.OMBRA_APP), process.pid).pid;
    return { app: ownMemory(root), web: webMemory(root, 'Anonymous') };
  } finally {
    await run.stop().catch(() => {});
    fs.rmSync(home.HOME, { recursive: true, force: true });
  }
}

const total = (m) => m.app + m.web;
const none = await measure(0);
const one = await measure(1);
const many = await measure(1 + count);
const shown = total(one) - total(none);
const background = (total(many) - total(one)) / count;
const f = (v) => v.toFixed(2);
console.log(`none app_mib=${f(none.app)} web_mib=${f(none.web)}`);
console.log(`one app_mib=${f(one.app)} web_mib=${f(one.web)} shown_document_mib=${f(shown)}`);
console.log(`one_and_${count} app_mib=${f(many.app)} web_mib=${f(many.web)} background_document_mib=${f(background)}`);
console.log(`background_vs_shown=${(background / shown).toFixed(3)}`);
