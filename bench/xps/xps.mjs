// Times, in the real window, from the start of opening an XPS document to its first page drawn
// (its text in the document's font), for a 300-page document and a 3-page one made alike;
// alternates the two and prints xps_first_page_ratio=<300 pages/3 pages> of the medians.
import fs from 'node:fs';
import path from 'node:path';

const build = path.resolve(process.argv[2] || 'build');
process.env.OMBRA_APP = process.env.OMBRA_APP || path.join(build, 'src/tavoombra');
process.env.OMBRA_BUILD_DIR = build;
const { start, tempHome } = await import('../../tests/e2e/harness.mjs');
const books = await import('../../tests/e2e/books.mjs');
const xps = await import('../../tests/e2e/xps.mjs');

const rounds = Number(process.env.ROUNDS || 7);
const home = tempHome();
const files = {};
for (const [k, pages] of [['small', 3], ['large', 300]]) {
  files[k] = path.join(home.HOME, `${k}.xps`);
  books.write(files[k], await xps.xpsPackage('xps', { pages }));
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const run = await start([], home);
const { driver } = run;
const page = books.inPage(driver);

async function firstPage(file) {
  const choice = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    TavoBridge.event.listen('ombra-dropped', (e) => done(e.payload)).then(() => TavoBridge.__test.drop(arguments[0]));`, [file]);
  return page(`const t = performance.now();
    const problems = await OmbraDocuments.openChosen(args[0]);
    if (problems.length) throw new Error(problems.join());
    const d = OmbraDocuments.active;
    while (!(d.pages[0].drawn && d.pages[0].box.querySelector('text.xps-text'))) await new Promise((r) => setTimeout(r, 2));
    await d.pages[0].drawn;
    const shown = performance.now();
    for (const x of [...OmbraDocuments.list]) await OmbraDocuments.close(x);
    return shown - t;`, choice.opened);
}

const times = { small: [], large: [] };
try {
  await firstPage(files.small); // warm the page's modules
  for (let i = 0; i < rounds; i++) {
    for (const k of i % 2 ? ['large', 'small'] : ['small', 'large']) times[k].push(await firstPage(files[k]));
  }
} finally {
  await run.stop();
  try { fs.rmSync(home.HOME, { recursive: true, force: true }); } catch (e) { /* the app's caches may still be closing */ }
}
const [small, large] = [median(times.small), median(times.large)];
console.log(`first page: small_ms=${small.toFixed(1)} large_ms=${large.toFixed(1)}`);
console.log(`xps_first_page_ratio=${(large / small).toFixed(3)}`);
