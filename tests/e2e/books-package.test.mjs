// What a book's package asks of the reader, in the real window: links between its files are
// followed, the fallbacks it gives are shown, its language is not forced onto its content, its
// layout is kept (a reflowable item in a fixed-layout book, a pre-paginated item in a reflowable
// one, right-to-left progression, a viewport that repeats itself, an SVG page, a scrolled flow),
// a broken section says what is wrong in its place; and the smaller things of books: a picture
// link in the contents, a FictionBook in UTF-16, a comic beside its viewer page, a search capped.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { start, tempHome, closeAll as closeEvery, COLLECT } from './harness.mjs';
import * as books from './books.mjs';

const require = createRequire(import.meta.url);
const JSZip = require('jszip');

const home = tempHome();
const file = (name) => path.join(home.HOME, name);

let run;
let driver;

const page = (body, ...args) => books.inPage(driver)(body, ...args);
const until = (expression, what, ms) => books.until(driver, expression, what, ms);
const closeAll = () => closeEvery(driver);
const doc = 'OmbraDocuments.active';
const sectionDoc = `${doc}.renderer.getContents()[0].doc`;

async function open(name) {
  assert.deepEqual(await books.openFiles(driver, [file(name)]), [], name);
  await until(`${doc} && ${doc}.loc && ${sectionDoc} && ${sectionDoc}.body`, name);
}

/** Shows section `index` and waits until its document holds `selector`. */
async function section(index, selector) {
  await page(`if (${doc}.fixed) await ${doc}.goToPage(args[0] + 1); else await ${doc}.foliate.goTo(args[0]);`, index);
  await until(`${doc}.loc.section.current === ${index} && ${sectionDoc}.querySelector(${JSON.stringify(selector)})`, `section ${index}: ${selector}`);
}

const viewport = (w, h) => `<meta name="viewport" content="width=${w}, height=${h}"/>`;
const fixedPage = (id, text, meta = viewport(900, 600)) => ({ title: id, head: meta, body: `<p id="${id}" style="position: absolute; top: 40px; left: 40px; font-size: 30px">${text}</p>` });
const prose = (n) => Array.from({ length: n }, (_, i) => `<p>Paragraph ${i} of prose, long enough to wrap over a line or two of any page it is laid on.</p>`).join('');
const JSON_ITEM = { title: 'Raw', name: 'moby.json', type: 'application/json', raw: '{"text": "Shown raw: the reader failed"}', fallback: 'plain' };

before(async () => {
  books.write(file('links.epub'), await books.epub([
    { title: 'One', body: `<p><a id="to-notes" href="notes.xhtml#n2">to the second note</a></p>
<p><a id="up" href="../OEBPS/notes.xhtml">up and back in</a> <a id="leaves" href="../../notes.xhtml">out of the book</a>
<a id="unknown" href="nowhere.xhtml">to no item</a> <a id="web" href="https://example.com/">the web</a></p>` },
    { title: 'Notes', name: 'notes.xhtml', body: `${prose(40)}<p id="n2">The second note, far down its file.</p>` },
  ]));
  books.write(file('fallbacks.epub'), await books.epub([
    { title: 'Carriers', body: `<object data="clip.xyz" type="video/x-nothing"><param name="autoplay" value="true"/>
<p id="object-text">The words in the object.</p><img id="object-pic" src="pic.png" alt="fallback"/></object>
<noscript><p id="noscript-text">Words for a reader without scripts.</p><script>parent.__bookRan = 'noscript'</script></noscript>
<p><img id="foreign" src="star.psd" alt="a star"/></p>` },
    JSON_ITEM,
    { title: 'Plain', id: 'plain', name: 'plain.xhtml', spine: false, body: '<p id="fallback-chapter">The fallback chapter.</p>' },
    { title: 'Scripted', itemProperties: 'scripted', fallback: 'unscripted', body: '<p id="scripted">Needs a script.</p>' },
    { title: 'Unscripted', id: 'unscripted', name: 'unscripted.xhtml', spine: false, body: '<p id="unscripted">Made for no script.</p>' },
  ], { extra: { 'star.psd': Buffer.from('8BPS not a picture a browser draws'), 'pic.png': books.PNG },
    types: { 'star.psd': 'image/vnd.adobe.photoshop' }, fallbacks: { 'star.psd': 'x1' } }));
  books.write(file('language.epub'), await books.epub([{ title: 'One', body: '<p id="quote"><q>Le mieux est l\'ennemi du bien</q></p><ul id="list"><li>One</li></ul>' }],
    { title: 'CSS: הרפתקה חדשה!', language: 'he', attributes: ' xml:lang="he" dir="rtl"' }));
  books.write(file('fixed.epub'), await books.epub([
    fixedPage('first', 'Fixed page one', '<meta name="viewport" content="width=900, height=600, width=100, height=100"/>'),
    { title: 'Reflowing', properties: 'rendition:layout-reflowable', body: `<h1 id="reflowing">Reflowing text</h1>${prose(20)}` },
    { title: 'Picture', type: 'image/svg+xml', name: 'page.svg', raw: '<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 600 800"><rect id="svg-page" width="600" height="800" fill="#468"/></svg>' },
  ], { meta: '<meta property="rendition:layout">pre-paginated</meta><meta property="rendition:spread">none</meta>' }));
  books.write(file('strip.epub'), await books.epub([fixedPage('strip-1', 'A tall page', viewport(600, 2400)), fixedPage('strip-2', 'Another', viewport(600, 2400))],
    { meta: '<meta property="rendition:layout">pre-paginated</meta><meta property="rendition:flow">scrolled-continuous</meta>' }));
  books.write(file('mixed.epub'), await books.epub([
    { title: 'Text', body: `<h1 id="text">Reflowing text</h1>${prose(5)}` },
    { ...fixedPage('pinned', 'A page of its own'), properties: 'rendition:layout-pre-paginated' },
  ]));
  books.write(file('rtl.epub'), await books.epub([{ title: 'One', body: `<h1 id="first">First</h1>${prose(60)}` }, { title: 'Two', body: '<p id="second">Second</p>' }],
    { spine: ' page-progression-direction="rtl"' }));
  books.write(file('scrolled.epub'), await books.epub([{ title: 'One', body: `<p id="scroll-text">Scrolled.</p>${prose(30)}` }],
    { meta: '<meta property="rendition:flow">scrolled-doc</meta>' }));
  const missing = await books.epub([{ title: 'Gone', name: 'gone.xhtml', body: '<p>x</p>' }, { title: 'Two', body: '<p id="after">After.</p>' }]);
  const zip = await JSZip.loadAsync(missing);
  zip.remove('OEBPS/gone.xhtml');
  books.write(file('missing.epub'), await zip.generateAsync({ type: 'nodebuffer' }));
  books.write(file('malformed.epub'), await books.epub([{ title: 'Broken', raw: `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Broken</title></head><body><p id="kept">Still read.<p>Unclosed.</body></html>` },
  // entities the guard drops, then met as undefined: read as HTML, without a tail of the prolog
  ...[`<?note a > b ?><!DOCTYPE html SYSTEM "x>y" [${books.laughs('html').slice(16, -2)}]>`, `<!DOCTYPE html PUBLIC '-//A>[//EN' 'x">' [<!ENTITY % p 'q'> %p;]>`].map((prolog, i) => ({
    title: `Guarded ${i}`, raw: `<?xml version="1.0"?>${prolog}\n<html xmlns="http://www.w3.org/1999/xhtml"><head><title>G</title></head><body><p id="guarded">Words &lol9;.</p></body></html>` }))]));
  const z = await JSZip.loadAsync(await books.epub([{ title: 'Start', body: '<p id="start">Start.</p>' }, { title: 'Abbey', body: '<p>Abbey</p>' }], { extra: { 'abbey.png': books.PNG } }));
  z.file('OEBPS/nav.xhtml', (await z.file('OEBPS/nav.xhtml').async('string')).replace('<a href="ch2.xhtml">Abbey</a>', '<a href="ch2.xhtml"> <img src="abbey.png" alt="The abbey of Sénanque"/> </a>'));
  books.write(file('pictures.epub'), await z.generateAsync({ type: 'nodebuffer' }));
  const fb2 = books.fb2('heronwort').replace('encoding="utf-8"', 'encoding="UTF-16"');
  books.write(file('wide.fb2'), Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(fb2, 'utf16le')]));
  const comic = new JSZip();
  comic.file('index.html', '<html><body><img src="pages/01.png"><img src="pages/02.png"></body></html>');
  comic.file('pages/01.png', books.PNG);
  comic.file('pages/02.png', books.PNG);
  books.write(file('viewer.cbz'), await comic.generateAsync({ type: 'nodebuffer' }));
  books.write(file('notes.md'), '# One\n\nWords.\n\n# Two\n\nMore words.\n');
  books.write(file('other.fb2'), books.fb2('petrelwort'));
  books.write(file('many.epub'), await books.epub([{ title: 'Many', body: Array.from({ length: 150 }, (_, i) => `<p>Line ${i}: ${'gannet '.repeat(10)}</p>`).join('') }]));
  run = await start([], home);
  driver = run.driver;
});
after(async () => {
  if (run) await run.stop();
});

test('a link to another file of the book stays and a click shows its target; a link out of the book or to no item is dropped', async () => {
  await open('links.epub');
  const hrefs = await page(`const d = ${sectionDoc};
    return Object.fromEntries(['to-notes', 'up', 'leaves', 'unknown', 'web'].map((id) => [id, d.getElementById(id).getAttribute('href')]));`);
  assert.deepEqual(hrefs, { 'to-notes': 'notes.xhtml#n2', up: '../OEBPS/notes.xhtml', leaves: null, unknown: null, web: 'https://example.com/' });
  await page(`${sectionDoc}.getElementById('to-notes').click();`);
  await until(`${doc}.loc.section.current === 1 && ${sectionDoc}.getElementById('n2')`, 'the notes shown');
  // the note is on the page shown: the column that holds it is inside the view
  const shown = await page(`const d = ${sectionDoc}; const box = d.getElementById('n2').getBoundingClientRect();
    const frame = d.defaultView.frameElement.getBoundingClientRect(); const view = ${doc}.scroller.getBoundingClientRect();
    return { left: frame.left + box.left >= view.left - 1, right: frame.left + box.right <= view.right + 1, back: ${doc}.history.canGoBack };`);
  assert.deepEqual(shown, { left: true, right: true, back: true });
  assert.equal(await closeAll(), 0);
});

test('fallbacks are shown: the content of an object or noscript, the picture for a foreign one, the item for a spine item the reader cannot show', async () => {
  await open('fallbacks.epub');
  const first = await page(`const d = ${sectionDoc}; const pic = d.getElementById('foreign'); await pic.decode().catch(() => {});
    return { object: d.getElementById('object-text')?.textContent, picture: /^blob:/.test(d.getElementById('object-pic')?.getAttribute('src') || ''),
      noscript: d.getElementById('noscript-text')?.textContent, carriers: d.querySelectorAll('object, param, noscript, script').length,
      foreign: pic.naturalWidth, ran: window.__bookRan || null };`);
  assert.deepEqual(first, { object: 'The words in the object.', picture: true, noscript: 'Words for a reader without scripts.', carriers: 0, foreign: 1, ran: null });
  await section(1, '#fallback-chapter');
  assert.doesNotMatch(await page(`return ${sectionDoc}.body.textContent;`), /Shown raw/);
  await section(2, '#unscripted');
  assert.equal(await closeAll(), 0);
});

test("the package's language and direction stay off content that declares none, and go with the book's own title", async () => {
  await open('language.epub');
  const seen = await page(`const d = ${sectionDoc}; const style = d.defaultView.getComputedStyle(d.getElementById('list'));
    const m = ${doc}.metadata();
    return { lang: d.documentElement.getAttribute('lang'), dir: d.documentElement.getAttribute('dir'), direction: style.direction,
      title: [m.titleLang, m.titleDir], author: [m.authorLang, m.authorDir] };`);
  assert.deepEqual(seen, { lang: null, dir: null, direction: 'ltr', title: ['he', 'rtl'], author: ['he', 'rtl'] });
  await page("OmbraWindow.showBackstage(true, 'info');");
  const info = await until("document.getElementById('info-title').value && [document.getElementById('info-title').value, document.getElementById('info-title').dir, document.getElementById('info-title').lang]", 'the Info page');
  assert.deepEqual(info, ['CSS: הרפתקה חדשה!', 'rtl', 'he']);
  await page('OmbraWindow.showBackstage(false);');
  assert.equal(await closeAll(), 0);
});

test('layout as the book asks: a reflowable item of a fixed-layout book at full size, the first of a repeated viewport, an SVG page at its size', async () => {
  await open('fixed.epub');
  const frameOf = `const f = ${sectionDoc}.defaultView.frameElement; const box = f.getBoundingClientRect();`;
  const one = await page(`${frameOf} return { width: f.style.width, height: f.style.height, scaled: f.style.transform !== 'none' };`);
  assert.deepEqual(one, { width: '900px', height: '600px', scaled: true });
  await section(1, '#reflowing');
  const two = await page(`${frameOf} const view = ${doc}.scroller.getBoundingClientRect();
    return { transform: f.style.transform, full: Math.abs(box.width - view.width) < 2 && Math.abs(box.height - view.height) < 2,
      text: parseFloat(getComputedStyle(${sectionDoc}.querySelector('p')).fontSize) >= 14 };`);
  assert.deepEqual(two, { transform: 'none', full: true, text: true });
  await section(2, '#svg-page');
  const svg = await page(`${frameOf} const r = ${sectionDoc}.getElementById('svg-page').getBoundingClientRect();
    return { width: f.style.width, height: f.style.height, filled: Math.round(r.width) === 600 && Math.round(r.height) === 800 };`);
  assert.deepEqual(svg, { width: '600px', height: '800px', filled: true });
  assert.equal(await closeAll(), 0);

  // a fixed-layout book that asks to be scrolled: one page at a time, as wide as the view, scrolling down it
  await open('strip.epub');
  const strip = await page(`${frameOf} const r = ${doc}.renderer; const view = ${doc}.scroller.getBoundingClientRect();
    return { wide: Math.abs(box.width - view.width) < 24, scrolls: r.scrollHeight > r.clientHeight + 100, frames: r.getContents().length };`);
  assert.deepEqual(strip, { wide: true, scrolls: true, frames: 1 });
  assert.equal(await closeAll(), 0);
});

test('layout as the book asks: a pre-paginated item of a reflowable book on a page of its own, right-to-left progression, a scrolled flow', async () => {
  await open('mixed.epub');
  await section(1, '#pinned');
  const pinned = await page(`const d = ${sectionDoc}; const view = ${doc}.scroller.getBoundingClientRect(); const b = d.body.getBoundingClientRect();
    const zoom = parseFloat(d.body.style.getPropertyValue('zoom'));
    return { zoom: zoom > 0 && zoom < 2, fits: b.width * zoom <= view.width + 1 && b.height * zoom <= view.height + 1, pages: ${doc}.renderer.pages };`);
  assert.deepEqual(pinned, { zoom: true, fits: true, pages: 3 }, 'one page between the two blank ones of a section');
  assert.equal(await closeAll(), 0);

  await open('rtl.epub');
  const rtl = await page(`const d = ${sectionDoc}; const w = d.defaultView;
    return { book: ${doc}.layout.direction, columns: w.getComputedStyle(d.documentElement).direction, text: w.getComputedStyle(d.body).direction };`);
  assert.deepEqual(rtl, { book: 'rtl', columns: 'rtl', text: 'ltr' });
  const left = `const d = ${sectionDoc}; return d.defaultView.frameElement.getBoundingClientRect().left + d.getElementById('first').getBoundingClientRect().left;`;
  const before = await page(left);
  await page(`await ${doc}.foliate.goLeft();`);
  await until(`${doc}.renderer.page > 1`, 'the next page, to the left');
  const after = await page(left);
  assert.ok(after > before, 'the first page moved right: the next one came from the left');
  assert.equal(await closeAll(), 0);

  await open('scrolled.epub');
  assert.equal(await page(`return ${doc}.renderer.getAttribute('flow');`), 'scrolled');
  assert.equal(await closeAll(), 0);
});

test('a broken section says what is wrong in its place: not well-formed XHTML, a file missing from the book', async () => {
  await open('malformed.epub');
  const said = await page(`const d = ${sectionDoc}; return { before: d.defaultView.getComputedStyle(d.body, '::before').content, kept: d.getElementById('kept')?.textContent };`);
  assert.match(said.before, /not well-formed XHTML \(line \d+, column \d+: .+\); it is shown as read as HTML\./);
  assert.equal(said.kept, 'Still read.');
  for (const index of [1, 2]) {
    await section(index, '#guarded');
    assert.equal(await page(`return ${sectionDoc}.body.textContent.trim();`), 'Words &lol9;.', `section ${index}: no tail of its prolog`);
  }
  assert.equal(await closeAll(), 0);

  await open('missing.epub');
  assert.match(await page(`return ${sectionDoc}.body.textContent;`), /^This part of the book cannot be shown: its file “OEBPS\/gone\.xhtml” is not in the book\.$/);
  await section(1, '#after');
  assert.equal(await closeAll(), 0);
});

test('a picture link is listed by its alternative text, a UTF-16 FictionBook and a comic beside its viewer page open, a long search stops at its cap and says so', async () => {
  await open('pictures.epub');
  const outline = await page(`return (await ${doc}.outline()).map((t) => t.title);`);
  assert.deepEqual(outline, ['Start', 'The abbey of Sénanque']);
  assert.equal(await closeAll(), 0);

  await open('wide.fb2');
  assert.equal(await page(`return ${doc}.metadata().title;`), 'Tiny Fiction');
  assert.equal(await page(`const g = []; return ${doc}.search('heronwort', {}, (x) => g.push(x));`), 1);
  assert.equal(await closeAll(), 0);

  await open('viewer.cbz');
  assert.equal(await page(`return ${doc}.pageCount();`), 2);
  assert.equal(await closeAll(), 0);

  await open('many.epub');
  const kept = await page(`return OmbraBookDocument.SEARCH_KEPT;`);
  await page(`OmbraNav.show('search', true); document.getElementById('search-query').value = 'gannet'; await OmbraNav.search.start();`);
  const status = await until(`/stops/.test(document.getElementById('search-status').textContent) && [document.querySelectorAll('#search-results .search-hit').length, document.getElementById('search-status').textContent]`, 'the capped search');
  assert.deepEqual(status, [kept, `The first ${kept} matches; the search stops there.`]);
  await page("OmbraNav.search.reset();");
  assert.equal(await closeAll(), 0);
});

test('a closed book is let go of, with the documents of its sections', async () => {
  for (const name of ['notes.md', 'other.fb2']) {
    await open(name);
    await page(`const d = ${doc}; window.__gone = (window.__gone || []).concat([{ name: args[0], book: new WeakRef(d), section: new WeakRef(${sectionDoc}) }]);
      await OmbraDocuments.close(d);`, name);
  }
  // the first book's parts, once the collector has run (it runs a full collection when old objects grow)
  const held = await page(`const held = () => window.__gone.slice(0, 1).flatMap((g) => ['book', 'section'].filter((k) => g[k].deref() !== undefined).map((k) => g.name + ' ' + k));
    return (${COLLECT})(held);`);
  assert.deepEqual(held, []);
});
