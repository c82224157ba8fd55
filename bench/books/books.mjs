// Times, in the real window, from the start of opening a book to its first section shown, for a
// 100 MiB EPUB whose pictures come after the first chapter and a 1 MiB EPUB with the same first
// chapter; alternates the two. Times the whole opening (from open_document) and the book view alone
// (from its load), and prints book_first_section_ratio=<100MiB/1MiB> of the whole opening's medians.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const build = path.resolve(process.argv[2] || 'build');
process.env.OMBRA_APP = process.env.OMBRA_APP || path.join(build, 'src/tavoombra');
process.env.OMBRA_BUILD_DIR = build;
const { start, tempHome } = await import('../../tests/e2e/harness.mjs');
const books = await import('../../tests/e2e/books.mjs');

const rounds = Number(process.env.ROUNDS || 7);
const MIB = 1048576;
const home = tempHome();
const chapter = { title: 'Chapter One', body: `<h1>Chapter One</h1>${'<p>The same first chapter, word after word.</p>'.repeat(200)}` };
const later = (n) => Array.from({ length: n }, (_, i) => ({ title: `Picture ${i + 1}`, body: `<p><img src="p${i}.png" alt=""/></p>` }));
/** Pictures of random bytes: they do not compress, so the file is as large as they are. */
const pictures = (count, size) => Object.fromEntries(Array.from({ length: count }, (_, i) => [`p${i}.png`, crypto.randomBytes(size)]));

async function make(name, count, size) {
  const file = path.join(home.HOME, name);
  books.write(file, await books.epub([chapter, ...later(count)], { extra: pictures(count, size) }));
  return file;
}

const files = { small: await make('small.epub', 1, 900 * 1024), large: await make('large.epub', 25, 4 * MIB) };
for (const [k, f] of Object.entries(files)) console.error(`${k}: ${(fs.statSync(f).size / MIB).toFixed(1)} MiB`);

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const run = await start([], home);
const { driver } = run;
const page = books.inPage(driver);

async function firstSection(file) {
  const choice = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    TavoBridge.event.listen('ombra-dropped', (e) => done(e.payload)).then(() => TavoBridge.__test.drop(arguments[0]));`, [file]);
  return page(`if (!window.__timed) {
      window.__timed = true;
      const load = OmbraBookDocument.prototype.load;
      OmbraBookDocument.prototype.load = function () { window.__loadAt = performance.now(); return load.call(this); };
    }
    const t = performance.now();
    const problems = await OmbraDocuments.openChosen(args[0]);
    if (problems.length) throw new Error(problems.join());
    const d = OmbraDocuments.active;
    while (!(d.loc && d.renderer.getContents()[0] && d.renderer.getContents()[0].doc.querySelector('h1'))) await new Promise((r) => setTimeout(r, 5));
    const shown = performance.now();
    for (const x of [...OmbraDocuments.list]) await OmbraDocuments.close(x);
    return [shown - t, shown - window.__loadAt];`, choice.opened);
}

const times = { small: [], large: [] };
const views = { small: [], large: [] };
try {
  await firstSection(files.small); // warm the page's modules
  for (let i = 0; i < rounds; i++) {
    for (const k of i % 2 ? ['large', 'small'] : ['small', 'large']) {
      const [ms, view] = await firstSection(files[k]);
      times[k].push(ms);
      views[k].push(view);
    }
  }
} finally {
  await run.stop();
  fs.rmSync(home.HOME, { recursive: true, force: true });
}
const [small, large] = [median(times.small), median(times.large)];
const [smallView, largeView] = [median(views.small), median(views.large)];
console.log(`book view alone (from its load, without the native open_document): small_ms=${smallView.toFixed(1)} large_ms=${largeView.toFixed(1)} ratio=${(largeView / smallView).toFixed(3)}`);
console.log(`whole opening: small_ms=${small.toFixed(1)} large_ms=${large.toFixed(1)}`);
console.log(`book_first_section_ratio=${(large / small).toFixed(3)}`);
