// The longest stall of the window (a 20 ms ticker in the page) and the time to the first section,
// in the real window, while opening and then searching books past the sizes a window lays out at
// once: a 5 MB chapter, 100,000 nested elements, 10,000 Markdown headings, a FictionBook of
// 100,000 nested sections, Kindle texts (MOBI and KF8) in one flow. The baseline is a book of one
// ordinary chapter opened in the same run; prints book_bounds_stall_ratio=<worst/baseline> of the
// medians. The window is built to keep every stall under a second.
import fs from 'node:fs';
import path from 'node:path';

const build = path.resolve(process.argv[2] || 'build');
process.env.OMBRA_APP = process.env.OMBRA_APP || path.join(build, 'src/tavoombra');
process.env.OMBRA_BUILD_DIR = build;
const { start, tempHome } = await import('../../tests/e2e/harness.mjs');
const books = await import('../../tests/e2e/books.mjs');

const rounds = Number(process.env.ROUNDS || 3);
const home = tempHome();
const file = (name) => path.join(home.HOME, name);
const para = (i) => `<p>Paragraph ${i} of the chapter, with words enough to fill a line or two of the page.${i % 5000 === 2500 ? ' Needlewort.' : ''}</p>`;
const paragraphs = (n) => Array.from({ length: n }, (_, i) => para(i)).join('\n');
const levels = 100000;

books.write(file('baseline.epub'), await books.epub([{ title: 'One', body: paragraphs(200) }]));
books.write(file('five.epub'), await books.epub([{ title: 'Long', body: `<div>${paragraphs(Math.round(5 * 1048576 / 100))}</div>` }]));
books.write(file('deep.epub'), await books.epub([{ title: 'Deep', body: `${'<div>'.repeat(levels)}Deep needlewort.${'</div>'.repeat(levels)}` }]));
books.write(file('headings.md'), Array.from({ length: 10000 }, (_, i) => `# Heading ${i}\n\nWords under heading ${i}${i === 9999 ? ', needlewort' : ''}.\n`).join('\n'));
books.write(file('nested.fb2'), `<?xml version="1.0" encoding="utf-8"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"><description><title-info><book-title>Nested</book-title><lang>en</lang></title-info></description><body>${'<section>'.repeat(levels)}<p>Deep needlewort.</p>${'</section>'.repeat(levels)}</body></FictionBook>`);
books.write(file('long.mobi'), books.mobi(`<html><head></head><body>${paragraphs(20000)}</body></html>`));
books.write(file('long.azw3'), books.kf8(paragraphs(6000)));

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const run = await start([], home);
const page = books.inPage(run.driver);
const results = {};
try {
  for (let r = 0; r < rounds; r++) {
    for (const name of ['baseline.epub', 'five.epub', 'deep.epub', 'headings.md', 'nested.fb2', 'long.mobi', 'long.azw3']) {
      await page(`clearInterval(window.__tick); window.__gap = 0; let last = performance.now();
        window.__tick = setInterval(() => { const now = performance.now(); window.__gap = Math.max(window.__gap, now - last); last = now; }, 20);`);
      const t0 = Date.now();
      const problems = await books.openFiles(run.driver, [file(name)]);
      if (problems.length) throw new Error(problems.join());
      await books.until(run.driver, 'OmbraDocuments.active && OmbraDocuments.active.loc && OmbraDocuments.active.renderer.getContents()[0]', name, 120000);
      const shown = Date.now() - t0;
      const opening = await page('await new Promise((r) => setTimeout(r, 300)); const g = window.__gap; window.__gap = 0; return Math.round(g);');
      await page("await OmbraDocuments.active.search('needlewort', {}, () => {}, () => {});");
      const searching = await page('await new Promise((r) => setTimeout(r, 100)); return Math.round(window.__gap);');
      await page('for (const d of [...OmbraDocuments.list]) await OmbraDocuments.close(d);');
      (results[name] ??= []).push({ shown, stall: Math.max(opening, searching), opening, searching });
    }
  }
} finally {
  await run.stop();
  fs.rmSync(home.HOME, { recursive: true, force: true });
}
let worst = 0;
for (const [name, list] of Object.entries(results)) {
  const stall = median(list.map((x) => x.stall));
  if (name !== 'baseline.epub') worst = Math.max(worst, stall);
  console.log(`${name}: first_section_ms=${median(list.map((x) => x.shown))} stall_opening_ms=${median(list.map((x) => x.opening))} stall_searching_ms=${median(list.map((x) => x.searching))}`);
}
const baseline = Math.max(1, median(results['baseline.epub'].map((x) => x.stall)));
console.log(`worst_stall_ms=${worst} baseline_stall_ms=${baseline}`);
console.log(`book_bounds_stall_ratio=${(worst / baseline).toFixed(3)}`);
