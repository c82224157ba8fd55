// Books past the sizes a window lays out at once, in the real window under the C locale: a 5 MB
// chapter, 100,000 nested elements, 10,000 Markdown headings, a FictionBook of 100,000 nested
// sections and Kindle texts (MOBI and KF8) in one flow open with the window answering (a ticker in the page measures the longest stall) and
// are searchable, and a place in a late part of a cut chapter has the CFI it has in the whole
// chapter; pictures past the bound and sections that lie about their size meet a sentence; a comic
// with stray files opens; case-blind search in a book tagged `und`; style sheets of any declared
// type are cleaned; the sanitiser's output holds no outside address; the Contents pane marks the
// chapter being read; and an XPS document without text says so when searched.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { createRequire } from 'node:module';
import { start, tempHome, screenshot } from './harness.mjs';
import * as books from './books.mjs';

const require = createRequire(import.meta.url);
const JSZip = require('jszip');

// The locale calibre's `und` books went wrong under: ICU's default collation there tells case apart.
process.env.LANG = 'C.UTF-8';
process.env.LC_ALL = 'C.UTF-8';

const home = tempHome();
const file = (name) => path.join(home.HOME, name);
let run;
let driver;
let server;
const hits = [];
let outside = '';

const page = (body, ...args) => books.inPage(driver)(body, ...args);
const open = (name) => books.openFiles(driver, [file(name)]);
const until = (expression, what, ms = 60000) => books.until(driver, expression, what, ms);
const closeAll = () => page('for (const d of [...OmbraDocuments.list]) await OmbraDocuments.close(d); return OmbraDocuments.list.length;');
const shownDoc = 'OmbraDocuments.active.renderer.getContents()[0].doc';
const shown = (what) => until(`OmbraDocuments.active && OmbraDocuments.active.loc && ${shownDoc}`, what);

// A frozen window: the faults this guards against held it for minutes. The stall measured is
// printed; a second is what the window is built to keep under.
const FROZEN_MS = 30000;
const startTicker = () => page(`clearInterval(window.__tick); window.__gap = 0; let last = performance.now();
  window.__tick = setInterval(() => { const now = performance.now(); window.__gap = Math.max(window.__gap, now - last); last = now; }, 50);`);
async function longestStall(what) {
  const stall = await page('await new Promise((r) => setTimeout(r, 120)); return Math.round(window.__gap);');
  console.log(`# ${what}: longest stall ${stall} ms`);
  assert.ok(stall < FROZEN_MS, `${what}: the window stalled ${stall} ms`);
}

async function zip(files) {
  const z = new JSZip();
  for (const [name, data] of Object.entries(files)) z.file(name, data, name === 'mimetype' ? { compression: 'STORE' } : {});
  return z.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
}

/**
 * An EPUB 3 of chapters [{name, text}] and other items [{href, type (undefined: no media-type
 * attribute), data}], its contents list `nav` [{label, href}], in `language`.
 */
function epubOf({ chapters, items = [], nav, language = 'en' }) {
  const manifest = chapters.map((c, i) => `<item id="c${i}" href="${c.name}" media-type="application/xhtml+xml"/>`)
    .concat(items.map((x, i) => `<item id="x${i}" href="${x.href}"${x.type === undefined ? '' : ` media-type="${x.type}"`}/>`));
  const toc = nav || chapters.map((c) => ({ label: c.name, href: c.name }));
  const files = {
    mimetype: 'application/epub+zip',
    'META-INF/container.xml': '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>',
    'OEBPS/content.opf': `<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">urn:ombra:bounds</dc:identifier><dc:title>Bounds</dc:title><dc:language>${language}</dc:language></metadata>
<manifest>${manifest.join('')}<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/></manifest><spine>${chapters.map((c, i) => `<itemref idref="c${i}"/>`).join('')}</spine></package>`,
    'OEBPS/nav.xhtml': page0('Contents', `<nav xmlns:epub="http://www.idpf.org/2007/ops" epub:type="toc"><ol>${toc.map((t) => `<li><a href="${t.href}">${t.label}</a></li>`).join('')}</ol></nav>`),
  };
  for (const c of chapters) files[`OEBPS/${c.name}`] = c.text;
  for (const x of items) files[`OEBPS/${x.href}`] = x.data;
  return zip(files);
}

function page0(title, body, head = '') {
  return `<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>${title}</title>${head}</head><body>${body}</body></html>`;
}

const para = (i) => `<p id="p${i}">Paragraph ${i} of the long chapter, with words enough to fill a line or two of the page.${i % 4000 === 2000 ? ' Needlewort.' : ''}</p>`;
const PARAGRAPHS = Math.round(5 * 1048576 / 120);
const NEEDLES = Math.floor((PARAGRAPHS - 1 - 2000) / 4000) + 1;
const LAST_NEEDLE = 2000 + (NEEDLES - 1) * 4000;
/** A 5 MB chapter in one wrapper, a heading every 4000 paragraphs. */
const LONG = page0('Long', `<div class="calibre1">${Array.from({ length: PARAGRAPHS }, (_, i) => (i % 4000 === 0 ? `<h2 id="s${i / 4000}">Part ${i / 4000}</h2>` : '') + para(i)).join('\n')}</div>`);

before(async () => {
  server = http.createServer((req, res) => { hits.push(req.url); res.end('x'); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  outside = `http://127.0.0.1:${server.address().port}/`;
  const sections = Array.from({ length: Math.ceil(PARAGRAPHS / 4000) }, (_, i) => ({ label: `Part ${i}`, href: `long.xhtml#s${i}` }));
  books.write(file('long.epub'), await epubOf({ chapters: [{ name: 'long.xhtml', text: LONG }, { name: 'after.xhtml', text: page0('After', '<p>After the long one.</p>') }],
    nav: [...sections, { label: 'After', href: 'after.xhtml' }] }));
  const levels = 100000;
  books.write(file('deep.epub'), await epubOf({ chapters: [{ name: 'deep.xhtml', text: page0('Deep', `${'<div>'.repeat(levels)}Deep needlewort.${'</div>'.repeat(levels)}<p>After the depths.</p>`) },
    { name: 'two.xhtml', text: page0('Two', '<p>Two.</p>') }] }));
  books.write(file('headings.md'), Array.from({ length: 10000 }, (_, i) => `# Heading ${i}\n\nWords under heading ${i}${i === 9999 ? ', the last needlewort' : ''}.\n`).join('\n'));
  books.write(file('long.mobi'), books.mobi(`<html><head></head><body>${Array.from({ length: 20000 }, (_, i) => `<p>Paragraph ${i} of a Kindle book without page breaks, long enough.${i === 19990 ? ' The needlewort.' : ''}</p>`).join('')}</body></html>`));
  books.write(file('long.azw3'), books.kf8(Array.from({ length: 4000 }, (_, i) => `<p aid="${i}">Paragraph ${i} of a KF8 book in one flow, long enough to fill.${i === 3990 ? ' The needlewort.' : ''}</p>`).join('')));
  books.write(file('nested.fb2'), `<?xml version="1.0" encoding="utf-8"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"><description><title-info><book-title>Nested</book-title><lang>en</lang></title-info></description><body>${'<section>'.repeat(levels)}<p>Deep needlewort.</p>${'</section>'.repeat(levels)}<section><p>Second.</p></section></body></FictionBook>`);
  // pictures that say they unpack to 200 MB each, and chapters that say they are shorter than they are
  const pictures = await books.epub([{ title: 'One', body: '<p><img src="a.png" alt=""/></p>' }], { extra: { 'a.png': books.PNG, 'b.png': books.PNG, 'c.png': books.PNG } });
  books.write(file('pictures.epub'), books.withStatedSizes(pictures, { 'OEBPS/a.png': 200 * 1048576, 'OEBPS/b.png': 200 * 1048576, 'OEBPS/c.png': 200 * 1048576 }));
  const lying = await books.epub([{ title: 'One', body: '<p id="marker">The first chapter.</p>' }, { title: 'Two', body: `<p>${'The second chapter. '.repeat(200)}</p>` }]);
  books.write(file('lying-second.epub'), books.withStatedSizes(lying, { 'OEBPS/ch2.xhtml': 100 }));
  books.write(file('lying-first.epub'), books.withStatedSizes(lying, { 'OEBPS/ch1.xhtml': 100 }));
  books.write(file('stray.cbz'), await zip({ 'readme.txt': 'Scanned by hand.', 'release.NFO': 'x', 'Thumbs.db': 'x', '__MACOSX/._p1.png': 'x', 'P1.PNG': books.PNG, 'p2.jpg.png': books.PNG }));
  const cases = 'Execution execution EXECUTION';
  books.write(file('und.epub'), await books.epub([{ title: 'One', body: `<p>${cases}</p>` }], { language: 'und' }));
  books.write(file('und.fb2'), books.fb2(cases).replace('<lang>en</lang>', '<lang>und</lang>'));
  const words = (n) => Array.from({ length: n }, (_, i) => `<p>Paragraph ${i}, with words enough to fill a line or two of the page.</p>`).join('');
  books.write(file('chapters.epub'), await books.epub([{ title: 'First', body: `<h1>First</h1>${words(40)}` }, { title: 'Second', body: `<h1 id="second">Second</h1>${words(40)}` }]));
  const XPS = 'http://schemas.microsoft.com/xps/2005/06';
  const RELS = 'http://schemas.openxmlformats.org/package/2006/relationships';
  books.write(file('scan.xps'), await zip({
    '_rels/.rels': `<Relationships xmlns="${RELS}"><Relationship Id="R1" Type="${XPS}/fixedrepresentation" Target="/FixedDocSeq.fdseq"/></Relationships>`,
    'FixedDocSeq.fdseq': `<FixedDocumentSequence xmlns="${XPS}"><DocumentReference Source="Doc.fdoc"/></FixedDocumentSequence>`,
    'Doc.fdoc': `<FixedDocument xmlns="${XPS}"><PageContent Source="1.fpage"/><PageContent Source="2.fpage"/></FixedDocument>`,
    '1.fpage': `<FixedPage xmlns="${XPS}" Width="816" Height="1056"><Path Data="M 40,40 L 400,40 400,400 40,400 Z" Fill="#FF336699"/></FixedPage>`,
    '2.fpage': `<FixedPage xmlns="${XPS}" Width="816" Height="1056"><Path Data="M 40,40 L 200,200" Stroke="#FF000000"/></FixedPage>`,
  }));
  run = await start([], home);
  driver = run.driver;
});
after(async () => {
  if (run) await run.stop();
  if (server) server.close();
});

test('a 5 MB chapter opens in parts with the window answering; search finds every match; a place keeps its CFI and its contents entry', async () => {
  await startTicker();
  assert.deepEqual(await open('long.epub'), []);
  await shown('the long chapter');
  await longestStall('the 5 MB chapter opening');
  const facts = await page('const d = OmbraDocuments.active; return { sections: d.book.sections.length, largest: Math.max(...d.book.sections.slice(0, -1).map((s) => s.size)) };');
  assert.ok(facts.sections > 50, `the chapter is cut into parts (${facts.sections} sections)`);
  await screenshot(driver, 'books-bounds-long');
  await startTicker();
  const found = await page("const r = []; const n = await OmbraDocuments.active.search('needlewort', {}, (g) => r.push(...g.items.map((i) => i.cfi)), () => {}); return { n, cfis: r };");
  await longestStall('searching the 5 MB chapter');
  assert.equal(found.n, NEEDLES, 'every match in every part');
  // A match late in the chapter: its CFI is the one its paragraph has in the whole chapter.
  const late = found.cfis[found.cfis.length - 1];
  const checked = await page(`const d = OmbraDocuments.active;
    const CFI = await import('./vendor/foliate-js/epubcfi.js');
    await d.goToPlace(args[0]);
    const target = 'p' + args[2];
    for (let i = 0; i < 600 && !(d.loc && ${shownDoc}.getElementById(target)); i++) await new Promise((r) => setTimeout(r, 50));
    const contents = d.renderer.getContents()[0];
    const el = contents.doc.getElementById(target);
    if (!el) return { missing: target, at: d.loc && d.loc.section, routed: d.foliate.resolveNavigation(args[0]).index, text: contents.doc.body.textContent.slice(0, 80) };
    const range = contents.doc.createRange(); range.selectNodeContents(el);
    const inPart = d.foliate.getCFI(contents.index, range);
    const whole = new DOMParser().parseFromString(args[1], 'application/xhtml+xml');
    const wholeRange = whole.createRange(); wholeRange.selectNodeContents(whole.getElementById(target));
    const inWhole = CFI.joinIndir(d.book.sections[contents.index].cfi, CFI.fromRange(wholeRange));
    return { part: contents.index, inPart, inWhole, routed: d.foliate.resolveNavigation(inWhole).index, label: d.loc.tocItem && d.loc.tocItem.label,
      text: el.textContent, match: d.foliate.resolveNavigation(args[0]).anchor(contents.doc).toString() };`, late, LONG, LAST_NEEDLE);
  assert.ok(checked.part > facts.sections / 2, `a late part (${JSON.stringify(checked).slice(0, 400)})`);
  assert.equal(checked.inPart, checked.inWhole, 'the same CFI in the part as in the whole chapter');
  assert.equal(checked.routed, checked.part, 'the CFI leads to its part');
  assert.equal(checked.match, 'Needlewort');
  assert.equal(checked.label, `Part ${NEEDLES - 1}`, 'the contents entry of the place, from a part that does not hold its heading');
  // Reopened, the book comes back to that part.
  const place = await page('return OmbraDocuments.active.place();');
  assert.equal(await closeAll(), 0);
  assert.deepEqual(await open('long.epub'), []);
  await until(`OmbraDocuments.active && OmbraDocuments.active.loc && OmbraDocuments.active.loc.section.current === ${checked.part}`, 'the stored place');
  assert.equal(await page('return OmbraDocuments.active.place();'), place);
  await page('OmbraDocuments.active.goToDestination(OmbraDocuments.active.book.toc[1].href);');
  await until(`${shownDoc}.getElementById('s1') && OmbraDocuments.active.loc.tocItem.label === 'Part 1'`, 'a contents entry in another part');
  assert.equal(await closeAll(), 0);
});

test('100,000 nested elements, 10,000 Markdown headings, a FictionBook of 100,000 nested sections and long Kindle texts open with the window answering and are searchable', async () => {
  for (const [name, needles] of [['deep.epub', 1], ['headings.md', 1], ['nested.fb2', 1], ['long.mobi', 1], ['long.azw3', 1]]) {
    await startTicker();
    assert.deepEqual(await open(name), [], name);
    await shown(name);
    const facts = await page(`const d = OmbraDocuments.active; const doc = ${shownDoc};
      let depth = 0; for (let e = doc.body; e && e.firstElementChild; e = e.firstElementChild) depth++;
      const n = await d.search('needlewort', {}, () => {}, () => {});
      return { n, depth, sections: d.book.sections.length, contents: (await d.outline()).length };`);
    await longestStall(name);
    assert.equal(facts.n, needles, `${name}: searchable`);
    assert.ok(facts.depth <= 80, `${name}: nesting let go of (${facts.depth} levels shown)`);
    if (name === 'long.mobi' || name === 'long.azw3') assert.ok(facts.sections > 10, `${name}: the text is cut between blocks (${facts.sections} sections)`);
    if (name === 'headings.md') {
      assert.ok(facts.sections < 100, `short sections merged (${facts.sections})`);
      assert.ok(facts.contents <= 1000, `a contents list the pane can lay out (${facts.contents})`);
    }
    assert.equal(await closeAll(), 0);
  }
});

test('pictures past the bound, and sections that lie about their size, meet a sentence', async () => {
  assert.deepEqual(await open('pictures.epub'), ['pictures.epub: This EPUB book could not be opened: its pictures unpack to more than 512 MB']);
  assert.deepEqual(await open('lying-first.epub'), ['lying-first.epub: This EPUB book could not be opened: a part of it unpacks to more than its stated size']);
  assert.deepEqual(await page('return [OmbraDocuments.list.length, document.querySelectorAll(".book-view").length, Array.from(document.querySelectorAll(".book-view")).map((v) => v.outerHTML.slice(0, 300))];'), [0, 0, []]);
  assert.deepEqual(await open('lying-second.epub'), []);
  await shown('the first chapter');
  await page('OmbraDocuments.active.foliate.goTo(1);');
  const said = await until('document.querySelector(".book-view .doc-failed") && document.querySelector(".book-view .doc-failed").textContent', 'the sentence of the part that lies');
  assert.equal(said, 'This part of the EPUB book could not be shown: a part of it unpacks to more than its stated size');
  await screenshot(driver, 'books-bounds-lying');
  await page('OmbraDocuments.active.foliate.goTo(0);');
  await until(`!document.querySelector(".book-view .doc-failed") && ${shownDoc}.getElementById('marker')`, 'the first chapter again, the sentence gone');
  assert.equal(await closeAll(), 0);
});

test('a comic with a readme, an .nfo, Thumbs.db and pictures in capitals opens on its pictures', async () => {
  assert.deepEqual(await open('stray.cbz'), []);
  await until('OmbraDocuments.active && OmbraDocuments.active.loc', 'the comic');
  assert.deepEqual(await page('const d = OmbraDocuments.active; return [d.kind, d.pageCount(), d.book.sections.map((s) => s.id)];'), ['cbz', 2, ['P1.PNG', 'p2.jpg.png']]);
  assert.equal(await closeAll(), 0);
});

test('case-blind search in a book tagged und, under the C locale', async () => {
  assert.equal(await page('return navigator.language;'), 'C', 'the page runs under the C locale');
  for (const name of ['und.epub', 'und.fb2']) {
    assert.deepEqual(await open(name), [], name);
    await shown(name);
    assert.equal(await page("return OmbraDocuments.active.search('execution', {}, () => {}, () => {});"), 3, `${name}: every case`);
    assert.equal(await page("return OmbraDocuments.active.search('execution', { caseSensitive: true }, () => {}, () => {});"), 1, `${name}: Match case`);
    assert.equal(await closeAll(), 0);
  }
});

test('a style sheet of no media type, an empty one or another is cleaned wherever it is used as one', async () => {
  const sheet = (k) => `@import url(${outside}import-${k}); @import "${outside}import2-${k}"; p.${k} { background: url(${outside}bg-${k}) }`;
  const kinds = [['none', undefined, 'a.css'], ['empty', '', 'b.css'], ['plain', 'text/plain', 'c.txt'], ['odd', 'text/x-css', 'd.style'], ['font', 'font/ttf', 'e.ttf']];
  const links = kinds.slice(0, 3).map(([, , href]) => `<link rel="stylesheet" href="${href}"/>`).join('');
  const items = kinds.map(([k, type, href]) => ({ href, type, data: sheet(k) }))
    .concat({ href: 'main.css', type: 'text/css', data: '@import url(d.style); @import "e.ttf";' });
  books.write(file('styles.epub'), await epubOf({ chapters: [{ name: 'c.xhtml', text: page0('Styles', `<p id="marker" class="none empty plain odd font">Styled.</p>`, `${links}<link rel="stylesheet" href="main.css"/><?xml-stylesheet href="c.txt"?>`) }], items }));
  assert.deepEqual(await open('styles.epub'), []);
  await shown('the styled chapter');
  await until(`${shownDoc}.getElementById('marker')`, 'the styled text');
  const live = await page(`const doc = ${shownDoc};
    const texts = [];
    const read = (sheet) => { try { for (const rule of sheet.cssRules) { texts.push(rule.cssText); if (rule.styleSheet) read(rule.styleSheet); } } catch (e) { texts.push('unreadable'); } };
    for (const s of doc.styleSheets) read(s);
    await new Promise((r) => setTimeout(r, 300));
    return texts.join('\\n');`);
  assert.doesNotMatch(live, /127\.0\.0\.1/, 'no outside address in any live style sheet');
  assert.deepEqual(hits, [], 'nothing reached the outside server');
  assert.equal(await closeAll(), 0);
});

test("the sanitiser's own output for SVG values and custom properties holds no address", async () => {
  const markup = `<html xmlns="http://www.w3.org/1999/xhtml"><head><style>:root { --s: "${outside}var" } p { background: image-set(var(--s) 1x) } b { background: image("${outside}image") }</style></head><body>
<p style="--t: url(${outside}prop); background: var(--t)">x</p>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">
<rect fill="url(${outside}fill#a)" stroke="url(${outside}stroke#a)" mask="url(${outside}mask#a)" filter="url(${outside}filter#a)" clip-path="url(${outside}clip#a)"/>
<path marker-start="url(${outside}m1#a)" marker-mid="url(${outside}m2#a)" marker-end="url(${outside}m3#a)" d="M0 0"/>
<rect><animate attributeName="fill" values="red;url(${outside}animate#a)" dur="1s"/><set attributeName="fill" to="url(${outside}set#a)"/></rect>
<feImage xlink:href="${outside}feimage"/><use href="${outside}use#a"/></svg></body></html>`;
  const out = await page(`const doc = new DOMParser().parseFromString(args[0], 'application/xhtml+xml');
    OmbraBookSafety.safeDocument(doc);
    return new XMLSerializer().serializeToString(doc);`, markup);
  assert.doesNotMatch(out, /127\.0\.0\.1/, out);
  assert.match(out, /<rect fill="url\(&quot;&quot;\)"/, 'the attribute stays, its address gone');
});

test('the Contents pane marks the chapter being read, not the entry clicked last', async () => {
  assert.deepEqual(await open('chapters.epub'), []);
  await shown('the book of two chapters');
  await page("OmbraNav.show('bookmarks', true);");
  await until("document.querySelectorAll('#bm-tree .bm-link').length === 2", 'the contents entries');
  const first = (await driver.findElements({ css: '#bm-tree .bm-link' }))[0];
  await first.click();
  const marked = "Array.from(document.querySelectorAll('#bm-tree .bm-link.current')).map((l) => l.textContent).join()";
  assert.equal(await until(`${marked} === 'First' && ${marked}`, 'the clicked entry marked'), 'First');
  await page(`const d = OmbraDocuments.active;
    for (let i = 0; i < 200 && !(d.loc.tocItem && d.loc.tocItem.label === 'Second'); i++) { await d.nextPage(); await new Promise((r) => setTimeout(r, 30)); }`);
  assert.equal(await until(`${marked} === 'Second' && ${marked}`, 'the entry of the chapter turned to'), 'Second');
  await screenshot(driver, 'books-bounds-contents');
  assert.equal(await closeAll(), 0);
});

test('an XPS document without text says it has none when searched, as a PDF does', async () => {
  assert.deepEqual(await open('scan.xps'), []);
  await until("OmbraDocuments.active && OmbraDocuments.active.kind === 'xps' && OmbraDocuments.active.pageCount() === 2", 'the XPS document');
  await page("OmbraNav.show('search', true); document.getElementById('search-query').value = 'anything'; await OmbraNav.search.start();");
  assert.equal(await until("/found|match/i.test(document.getElementById('search-status').textContent) && document.getElementById('search-status').textContent", 'the search status'),
    'No searchable text found. This document may be scanned images.');
  assert.equal(await closeAll(), 0);
});
