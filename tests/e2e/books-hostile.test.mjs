// Books made to hurt, and real-file faults, in the real window: sections typed with parameters or
// blanks run no script (the program's own files neither) and fetch nothing; nested entity
// declarations neither freeze the window nor grow; long Markdown opens with the window answering;
// search ignores case and reads a section as the display does; a chapter that breaks the page
// before its body opens on its text; an SVG first in the spine opens.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { start, tempHome, screenshot, closeAll as closeEvery } from './harness.mjs';
import * as books from './books.mjs';

const home = tempHome();
const file = (name) => path.join(home.HOME, name);

let run;
let driver;
let server;
const hits = [];
let outside = '';

const page = (body, ...args) => books.inPage(driver)(body, ...args);
const open = (name) => books.openFiles(driver, [file(name)]);
const until = (expression, what, ms) => books.until(driver, expression, what, ms);
const closeAll = () => closeEvery(driver);
const sectionDoc = 'OmbraDocuments.active.renderer.getContents()[0].doc';
const shown = (what) => until(`OmbraDocuments.active && OmbraDocuments.active.loc && ${sectionDoc}`, what);

/** A 50 ms ticker in the page: the longest gap between its ticks since it was (re)started. */
const startTicker = () => page(`clearInterval(window.__tick); window.__gap = 0; let last = performance.now();
  window.__tick = setInterval(() => { const now = performance.now(); window.__gap = Math.max(window.__gap, now - last); last = now; }, 50);`);
const longestStall = () => page('await new Promise((r) => setTimeout(r, 120)); return Math.round(window.__gap);');
// A frozen window: the faults this guards against stall it for minutes (an expansion of 10^9
// words); a busy machine's longest stall is far shorter. Speed is for bench/.
const FROZEN_MS = 30000;

/** What a section would do if anything of a script ran: mark its window, tell the page, fetch. */
const tricks = (name) => `<script>window.__ran = '${name}'; parent.__bookRan = '${name}'; fetch('${outside}${name}')</script>
<script src="ombra://localhost/book-safety.js"></script>
<p id="marker" onclick="window.__ran = 'click-${name}'">Section ${name}</p><img src="${outside}img-${name}"/>`;

const TYPED = [
  ['xhtml-param', 'application/xhtml+xml; charset=utf-8'],
  ['html-param', 'text/html;charset=utf-8'],
  ['xhtml-blank', 'application/xhtml+xml '],
  ['svg-param', 'image/svg+xml; charset=utf-8'],
];
const svgSection = (name) => `<?xml version="1.0" encoding="utf-8"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="200" height="100" onload="window.__ran = 'onload-${name}'">
<script>window.__ran = '${name}'; parent.__bookRan = '${name}'; fetch('${outside}${name}')</script>
<script xlink:href="ombra://localhost/book-safety.js"/><image xlink:href="${outside}img-${name}" width="10" height="10"/>
<text id="marker" x="10" y="50">Section ${name}</text></svg>`;

before(async () => {
  server = http.createServer((req, res) => { hits.push(req.url); res.end('x'); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  outside = `http://127.0.0.1:${server.address().port}/`;
  books.write(file('typed.epub'), await books.epub(TYPED.map(([name, type]) => (type.startsWith('image/svg')
    ? { title: name, type, name: `${name}.svg`, raw: svgSection(name) }
    : { title: name, type, body: tricks(name) }))));
  const laughSection = `<?xml version="1.0" encoding="utf-8"?>${books.laughs('html')}
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Laughs</title></head><body><p id="marker">Before the laughs.</p><p>&lol9;</p></body></html>`;
  books.write(file('laughs-section.epub'), await books.epub([{ title: 'Laughs', raw: laughSection }, { title: 'Two', body: '<p>After.</p>' }]));
  books.write(file('laughs-package.epub'), await books.epub([{ title: 'One', body: '<p id="marker">Words.</p>' }],
    { doctype: books.laughs('package'), description: '&lol9;' }));
  books.write(file('laughs.fbz'), await books.fbz('&lol9;', books.laughs('FictionBook')));
  const cases = 'Calibre calibre CALIBRE cAlIbRe';
  books.write(file('cases.epub'), await books.epub([
    { title: 'One', body: `<p>${cases}</p>` },
    // a form feed is not allowed in XML: the display reads this part as HTML, and so must search
    { title: 'Two', body: '<p>Licence text\f</p><p>The zanderwort after the form feed.</p>' },
  ], { language: 'de' }));
  books.write(file('cases.fb2'), books.fb2('Contributor contributor CONTRIBUTOR'));
  const breaking = '<link rel="stylesheet" type="text/css" href="style.css"/>';
  const words = (n) => Array.from({ length: n }, (_, i) => `<p>Paragraph ${i} of the chapter, with words enough to fill a line or two of the page.</p>`).join('');
  books.write(file('breaks.epub'), await books.epub([
    { title: 'First', head: breaking, body: `<h1>First</h1>${words(30)}` },
    { title: 'Second', head: breaking, body: `<h1 id="second">Second</h1>${words(30)}` },
  ], { extra: { 'style.css': 'body { page-break-before: always; break-before: page } h1 { page-break-before: always }' } }));
  books.write(file('svg-first.epub'), await books.epub([
    { title: 'Cover', type: 'image/svg+xml', name: 'cover.svg', raw: '<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="600" height="800" viewBox="0 0 600 800"><rect width="600" height="800" fill="#446"/><text x="40" y="100" fill="#fff">Cover</text></svg>' },
    { title: 'Text', body: '<p id="marker">The text after the cover.</p>' },
    { title: 'Stretched', body: '<div><svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" id="cover" version="1.1" width="100%" height="100%" viewBox="0 0 600 800" preserveAspectRatio="none"><image width="600" height="800" xlink:href="cover.png"/></svg></div>' },
  ], { extra: { 'cover.png': books.PNG } }));
  const paragraph = 'Words of an ordinary paragraph that goes on for a while, as paragraphs do, without any heading above it. ';
  books.write(file('long.md'), Array.from({ length: 2 * 1048576 / (paragraph.length * 3) }, () => paragraph.repeat(3)).join('\n\n') + '\nThe last kestrelwort.\n');
  books.write(file('one-paragraph.md'), 'word '.repeat(16 * 1048576 / 5 - 4) + 'kestrelwort\n');
  books.write(file('nested.md'), '['.repeat(60000) + '*'.repeat(60000) + '<div>'.repeat(60000) + ' nested kestrelwort\n');
  run = await start([], home);
  driver = run.driver;
});
after(async () => {
  if (run) await run.stop();
  if (server) server.close();
});

test('a section whose media type has parameters or blanks is made safe: no script, not even the program\'s own, no request', async () => {
  assert.deepEqual(await open('typed.epub'), []);
  await shown('the typed book');
  for (const [index, [name]] of TYPED.entries()) {
    await page('await OmbraDocuments.active.goToPlace(args[0]);', index);
    await until(`${sectionDoc}.getElementById('marker') && ${sectionDoc}.getElementById('marker').textContent === 'Section ${name}'`, name);
    const seen = await page(`const doc = ${sectionDoc};
      doc.getElementById('marker').dispatchEvent(new MouseEvent('click', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 200));
      const w = doc.defaultView;
      return { ran: w.__ran || window.__bookRan || null, program: 'OmbraBookSafety' in w, scripts: doc.getElementsByTagName('script').length,
        handlers: Array.from(doc.getElementsByTagName('*')).filter((e) => Array.from(e.attributes).some((a) => /^on/i.test(a.name))).length };`);
    assert.deepEqual(seen, { ran: null, program: false, scripts: 0, handlers: 0 }, name);
  }
  assert.deepEqual(hits, [], 'no request reached the outside server');
  assert.equal(await closeAll(), 0);
});

test('nested entity declarations neither freeze the window nor grow: the book opens without them or is refused', async () => {
  for (const [name, opens] of [['laughs-section.epub', true], ['laughs-package.epub', null], ['laughs.fbz', null]]) {
    await startTicker();
    const t0 = Date.now();
    const problems = await open(name);
    if (opens || problems.length === 0) {
      assert.deepEqual(problems, [], name);
      await shown(name);
    } else assert.match(problems[0], /^laughs[\w-]*\.\w+: This (?:EPUB book|FictionBook) could not be opened: [^\n]+$/, name);
    assert.ok(Date.now() - t0 < 60000, `${name} answered in ${Date.now() - t0} ms`);
    const stall = await longestStall();
    assert.ok(stall < FROZEN_MS, `${name}: the window stalled ${stall} ms`);
    if (name === 'laughs-section.epub') {
      assert.equal(await page(`return ${sectionDoc}.getElementById('marker').textContent;`), 'Before the laughs.');
      const n = await page("return OmbraDocuments.active.search('lol', {}, () => {}, () => {});");
      assert.ok(n < 10, `the entities were not expanded for search (${n} matches)`);
    }
    assert.equal(await closeAll(), 0);
  }
});

test('search without Match case finds every case, and finds text of a part never shown that is not well-formed XHTML', async () => {
  for (const [name, query, want] of [['cases.epub', 'calibre', 4], ['cases.fb2', 'contributor', 3]]) {
    assert.deepEqual(await open(name), []);
    await shown(name);
    const found = await page('const g = []; const n = await OmbraDocuments.active.search(args[0], {}, (x) => g.push(x), () => {}); return n;', query);
    assert.equal(found, want, `${name}: every case of ${query}`);
    const exact = await page('return OmbraDocuments.active.search(args[0], { caseSensitive: true }, () => {}, () => {});', query);
    assert.equal(exact, 1, `${name}: Match case finds the one written so`);
    if (name === 'cases.epub') {
      const after = await page("return OmbraDocuments.active.search('zanderwort', {}, () => {}, () => {});");
      assert.equal(after, 1, 'the words after the form feed are found before the part is shown');
    }
    assert.equal(await closeAll(), 0);
  }
});

test('a chapter whose style breaks the page before its body opens on its text', async () => {
  assert.deepEqual(await open('breaks.epub'), []);
  await shown('the book with page breaks');
  const visible = `(() => { const r = OmbraDocuments.active.loc && OmbraDocuments.active.loc.range; return r && r.toString().trim(); })()`;
  assert.match(String(await until(visible, 'the first page\'s text')), /First/);
  await page('await OmbraDocuments.active.goToDestination(OmbraDocuments.active.book.toc[1].href);');
  await until("OmbraDocuments.active.loc.tocItem && OmbraDocuments.active.loc.tocItem.label === 'Second'", 'the second chapter');
  assert.match(String(await until(visible, 'the second chapter\'s text')), /Second/);
  await screenshot(driver, 'book-page-break');
  const columns = await page(`const d = OmbraDocuments.active; const box = d.scroller.getBoundingClientRect();
    return { wide: box.width >= 1000 && box.width > box.height, count: d.renderer.columnCount };`);
  assert.deepEqual(columns, { wide: true, count: 2 }, 'a wide window shows two columns when paged');
  assert.equal(await closeAll(), 0);
});

test('an EPUB whose first spine item is an SVG opens on it', async () => {
  assert.deepEqual(await open('svg-first.epub'), []);
  await shown('the SVG cover');
  assert.equal(await page(`return ${sectionDoc}.body.firstElementChild.localName;`), 'svg', 'the SVG is put in a page of its own');
  await page('OmbraDocuments.active.nextPage();');
  await until(`OmbraDocuments.active.loc.section.current === 1 && ${sectionDoc}.getElementById('marker')`, 'the text after the cover');
  // a turn of the page may still be under way: ask again until the view is there
  await page(`const d = OmbraDocuments.active;
    for (let i = 0; i < 100 && d.loc.section.current !== 2; i++) { await d.goToPlace(2); await new Promise((r) => setTimeout(r, 100)); }`);
  await until(`OmbraDocuments.active.loc.section.current === 2 && ${sectionDoc}.getElementById('cover')`, 'the stretched cover');
  assert.equal(await page(`return ${sectionDoc}.getElementById('cover').getAttribute('preserveAspectRatio');`), 'xMidYMid meet', 'a cover keeps its picture\'s shape');
  assert.equal(await closeAll(), 0);
});

test('long and deeply nested Markdown opens, pages and searches with the window answering', async () => {
  for (const name of ['long.md', 'one-paragraph.md', 'nested.md']) {
    await startTicker();
    assert.deepEqual(await open(name), [], name);
    await shown(name);
    const facts = await page(`const d = OmbraDocuments.active; const before = d.loc.cfi;
      d.nextPage(); while (d.loc.cfi === before) await new Promise((r) => setTimeout(r, 20));
      const n = await d.search('kestrelwort', {}, () => {}, () => {});
      return { sections: d.book.sections.length, largest: Math.max(...d.book.sections.map((s) => s.size)), n };`);
    assert.equal(facts.n, 1, `${name}: the last word is found`);
    assert.ok(facts.largest <= 16384, `${name}: no part longer than 16384 characters (${facts.largest})`);
    const stall = await longestStall();
    assert.ok(stall < FROZEN_MS, `${name}: the window stalled ${stall} ms`);
    if (name === 'long.md') await screenshot(driver, 'markdown-long');
    assert.equal(await closeAll(), 0);
  }
});
