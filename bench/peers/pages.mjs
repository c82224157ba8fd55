// The web process's own memory by page count: starts this program with text PDFs of several
// lengths (PAGES, "20,200,1000,2000") and, SETTLE_MS after the first page, reads the web
// processes' anonymous memory (its heap, the engine's worker included) from smaps_rollup. With
// WALK=1 it first searches the whole file and scrolls to its end, which reaches every page.
// Prints one line per length and, last, the growth per page in KiB and the longest file's
// anonymous memory over the shortest's.
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, inPage } from '../../tests/e2e/harness.mjs';
import { makePdf, write } from '../../tests/e2e/pdfs.mjs';
import { newest, webMemory } from '../startup/processes.mjs';

const counts = (process.env.PAGES || '20,200,1000,2000').split(',').map(Number);
const rounds = Number(process.env.ROUNDS || 1);
const settleMs = Number(process.env.SETTLE_MS || 8000);
const walk = process.env.WALK === '1';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const pageText = (n) => ({ lines: Array.from({ length: 4 }, (_, j) => `Page ${n}, line ${j + 1}: the quick brown fox jumps over the lazy dog`) });

/** Anonymous memory (MiB) of the web processes under `root`, summed. */
const webAnon = (root) => webMemory(root, 'Anonymous');

/** Searches every page for a word none holds, then scrolls to the last page. */
const WALK_SCRIPT = `await until(() => OmbraDocuments.active && OmbraNav.doc === OmbraDocuments.active, 60000);
  const d = OmbraDocuments.active;
  OmbraNav.find();
  const box = document.getElementById('search-query');
  box.value = 'nowhere';
  box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  await until(() => /No matches/.test(document.getElementById('search-status').textContent), 100000);
  d.goToPage(d.pageCount());
  await until(() => d.viewer.getPageView(d.pageCount() - 1).renderingState === 3, 60000);
  return true;`;

async function measure(file) {
  const home = tempHome();
  const run = await start([file], home);
  try {
    await inPage(run.driver, `await until(() => performance.getEntriesByName('ombra-first-page').length > 0, 60000); return true;`);
    if (walk) await inPage(run.driver, WALK_SCRIPT);
    await sleep(settleMs);
    return webAnon(newest(path.resolve(process.env.OMBRA_APP), process.pid).pid);
  } finally {
    await run.stop().catch(() => {});
    fs.rmSync(home.HOME, { recursive: true, force: true });
  }
}

const dir = fs.mkdtempSync(path.join(tempHome().HOME, 'pages-'));
const results = new Map(counts.map((c) => [c, []]));
try {
  const files = new Map(counts.map((c) => [c, write(path.join(dir, `pages-${c}.pdf`), makePdf(Array.from({ length: c }, (_, i) => pageText(i + 1))))]));
  for (let r = 0; r < rounds; r++) for (const c of (r % 2 ? [...counts].reverse() : counts)) results.get(c).push(await measure(files.get(c)));
} finally {
  fs.rmSync(path.dirname(dir), { recursive: true, force: true });
}
const anon = new Map([...results].map(([c, xs]) => [c, median(xs)]));
for (const c of counts) console.log(`pages=${c} web_anon_mib=${anon.get(c).toFixed(1)} all="${results.get(c).map((x) => x.toFixed(1)).join(' ')}"`);
const lo = Math.min(...counts);
const hi = Math.max(...counts);
console.log(`walk=${walk ? 1 : 0} kib_per_page=${(((anon.get(hi) - anon.get(lo)) * 1024) / (hi - lo)).toFixed(1)} anon_long_vs_short=${(anon.get(hi) / anon.get(lo)).toFixed(3)}`);
