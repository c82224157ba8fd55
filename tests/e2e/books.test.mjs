// Books in the real window: a hostile EPUB section runs no script and sends no request (a counting
// server stands outside the origin); tiny EPUB, FictionBook, zipped FictionBook, comic, Kindle and
// Markdown books open, page, list their contents and search; a ZIP bomb and a Markdown file not
// in UTF-8 give a sentence.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { start, tempHome, screenshot, closeAll as closeEvery } from './harness.mjs';
import * as books from './books.mjs';

const home = tempHome();
const file = (name) => path.join(home.HOME, name);
const WORD = 'quillwort';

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

before(async () => {
  server = http.createServer((req, res) => { hits.push(req.url); res.end('x'); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  outside = `http://127.0.0.1:${server.address().port}/`;
  books.write(file('hostile.epub'), await books.epub([
    { title: 'Hostile', body: books.hostileBody(outside), head: books.hostileHead(outside) },
    { title: 'Plain XML', body: `<p id="xml-part">An XML part.</p>${books.scriptTricks(outside, 'xml-typed')}`, type: 'application/xml' },
  ], { scripts: true, title: 'Hostile Book' }));
  books.write(file('tiny.epub'), await books.epub([
    { title: 'Chapter One', body: `<h1>Chapter One</h1><p>The first ${WORD} grows here.</p>` },
    { title: 'Chapter Two', body: `<h1>Chapter Two</h1><p>Another ${WORD} and more words.</p>` },
  ]));
  books.write(file('tiny.fb2'), books.fb2(WORD));
  books.write(file('zipped.fb2'), await books.fbz(WORD));
  books.write(file('tiny.fbz'), await books.fbz(WORD));
  books.write(file('comic.cbz'), await books.cbz());
  books.write(file('tiny.mobi'), books.mobi(`<html><head></head><body><h1>Kindle</h1><p>A ${WORD} in a Kindle book.</p>${books.scriptTricks(outside, 'mobi')}<mbp:pagebreak/><p>More.</p></body></html>`));
  const plain = await books.epub([{ title: 'One', body: '<p>Words.</p>' }], { extra: { 'a.png': books.PNG, 'b.png': books.PNG, 'c.png': books.PNG, 'd.png': books.PNG, 'e.png': books.PNG } });
  const MIB = 1048576;
  books.write(file('lying.epub'), books.withStatedSizes(plain, { 'OEBPS/content.opf': 100 }));
  books.write(file('huge-entry.epub'), books.withStatedSizes(plain, { 'OEBPS/a.png': 300 * MIB }));
  books.write(file('huge-total.epub'), books.withStatedSizes(plain, Object.fromEntries(['a', 'b', 'c', 'd', 'e'].map((n) => [`OEBPS/${n}.png`, 250 * MIB]))));
  books.write(file('tiny.azw3'), books.kf8(`<h1>KF8</h1><p>A ${WORD} in a KF8 book.</p>${books.scriptTricks(outside, 'kf8')}${'<p>Line after line of a longer chapter.</p>'.repeat(80)}`));
  books.write(file('pic.png'), books.PNG);
  books.write(file('note.md'), books.markdown(WORD, outside));
  books.write(file('other notes.md'), '# Other\n\nThe linked file.\n');
  books.write(file('plain notes.md'), 'Just a paragraph.\n\nAnd another one.\n');
  run = await start([], home);
  driver = run.driver;
});
after(async () => {
  if (run) await run.stop();
  if (server) server.close();
});

test('a hostile EPUB section shows no script running and sends no request out', async () => {
  assert.deepEqual(await open('hostile.epub'), []);
  await until(`${sectionDoc} && ${sectionDoc}.getElementById('handler')`, 'the hostile section');
  // Give every trick its chance: hover and click the handlers, click the links.
  await page(`const doc = ${sectionDoc};
    for (const id of ['handler', 'js-link', 'smil-link']) {
      const e = doc.getElementById(id);
      if (!e) continue;
      e.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      e.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    }
    await new Promise((r) => setTimeout(r, 300));`);
  const seen = await page(`const doc = ${sectionDoc};
    const all = (sel) => Array.from(doc.querySelectorAll(sel));
    const head = doc.querySelector('head');
    return {
      ran: window.__bookRan || null,
      // the reader's own style elements go in front of it once the section is shown
      firstInHead: Array.from(head.children).filter((e) => e.localName !== 'style').slice(0, 1).map((e) => [e.localName, e.getAttribute('http-equiv'), e.getAttribute('content')])[0],
      gone: ['script', 'iframe', 'object', 'embed', 'base', 'meta[http-equiv="refresh"]', 'link[rel="stylesheet"]:not([href^="blob:"])', 'set'].filter((s) => all(s).length > 0),
      handlers: all('*').filter((e) => Array.from(e.attributes).some((a) => /^on/i.test(a.name))).map((e) => e.localName),
      jsLink: doc.getElementById('js-link').hasAttribute('href'),
      webLink: doc.getElementById('web-link').getAttribute('href'),
      smilHref: all('animate').map((a) => a.getAttribute('attributeName')),
      outsideImg: doc.getElementById('outside-img').hasAttribute('src'),
      srcset: doc.getElementById('srcset').hasAttribute('srcset'),
      form: [doc.getElementById('form').hasAttribute('action'), doc.querySelector('button').hasAttribute('formaction')],
      styles: all('[style]').map((e) => e.getAttribute('style')).concat(all('style').map((s) => s.textContent)).join(' '),
      pictureKept: doc.getElementById('onload').getAttribute('src').startsWith('data:image/png'),
      bridgeInFrame: 'TavoBridge' in doc.defaultView,
      sandbox: doc.defaultView.frameElement.getAttribute('sandbox'),
      channel: await doc.defaultView.fetch(location.origin + '/ipc/open_in_browser', { method: 'POST', body: '{"url":"https://example.com/"}', headers: { 'Content-Type': 'application/json' } }).then((r) => r.status, (e) => String(e)),
    };`);
  assert.equal(seen.ran, null, 'no script ran');
  assert.deepEqual(seen.firstInHead.slice(0, 2), ['meta', 'Content-Security-Policy']);
  assert.match(seen.firstInHead[2], /^default-src 'none'; script-src 'none'/);
  assert.deepEqual(seen.gone, []);
  assert.deepEqual(seen.handlers, []);
  assert.equal(seen.jsLink, false, 'a javascript: link loses its href');
  assert.equal(seen.webLink, 'https://example.com/', 'a web link keeps it');
  assert.deepEqual(seen.smilHref, ['opacity'], 'an animation of href goes, one of opacity stays');
  assert.equal(seen.outsideImg, false);
  assert.equal(seen.srcset, false);
  assert.deepEqual(seen.form, [false, false]);
  assert.doesNotMatch(seen.styles, /127\.0\.0\.1/, 'no outside address is left in any style');
  assert.equal(seen.pictureKept, true, 'a PNG data URL is the book\'s own');
  assert.equal(seen.bridgeInFrame, false, 'the bridge is the top frame\'s only');
  assert.doesNotMatch(seen.sandbox, /allow-top-navigation|allow-forms|allow-popups/, 'a book frame cannot navigate the window');
  // The section's own policy stops the call before it leaves the frame; the channel would refuse it anyway.
  assert.match(String(seen.channel), /^(?:403|TypeError: .*)$/, 'a book frame does not reach the command channel');
  // A part whose media type is plain XML would be shown as it is: it is made safe like the others.
  await page('await OmbraDocuments.active.goToPlace(1);');
  await until(`${sectionDoc}.getElementById('xml-part')`, 'the XML-typed part');
  const xml = await page(`const doc = ${sectionDoc};
    return { ran: window.__bookRan || null, left: doc.querySelectorAll('script, [onerror]').length, policy: Boolean(doc.querySelector('meta[http-equiv="Content-Security-Policy"]')) };`);
  assert.deepEqual(xml, { ran: null, left: 0, policy: true });
  assert.deepEqual(hits, [], 'no request reached the outside server');
  await screenshot(driver, 'book-hostile');
  assert.equal(await closeAll(), 0);
});

/** The kinds, each with the sentence-free opening, its kind and its count of matches. */
const KINDS = [
  { file: 'tiny.epub', kind: 'epub', matches: 2, toc: ['Chapter One', 'Chapter Two'] },
  { file: 'tiny.fb2', kind: 'fb2', matches: 1, toc: ['First part', 'Second part'] },
  { file: 'zipped.fb2', kind: 'fb2', matches: 1, toc: ['First part', 'Second part'] },
  { file: 'tiny.fbz', kind: 'fb2', matches: 1, toc: ['First part', 'Second part'] },
  { file: 'comic.cbz', kind: 'cbz', matches: 0, toc: ['page01.png', 'page02.png'], title: 'Tiny Comic 7', pages: 2 },
  { file: 'tiny.mobi', kind: 'mobi', matches: 1 },
  { file: 'tiny.azw3', kind: 'mobi', matches: 1, format: 'KF8' },
];

test('every kind of book opens, pages, lists its contents and searches', async () => {
  for (const k of KINDS) {
    assert.deepEqual(await open(k.file), [], k.file);
    await until(`OmbraDocuments.active && OmbraDocuments.active.loc && ${sectionDoc}`, `${k.file} shown`);
    const facts = await page(`const d = OmbraDocuments.active;
      return { kind: d.kind, fixed: d.fixed, count: d.pageCount(), text: d.positionText(), toc: (await d.outline()).map((t) => t.title),
        title: d.metadata().title, view: d.view.className, format: d.book.constructor.name };`);
    assert.equal(facts.kind, k.kind, k.file);
    assert.equal(facts.view, 'doc-view book-view');
    if (k.toc) assert.deepEqual(facts.toc, k.toc, k.file);
    if (k.title) assert.equal(facts.title, k.title, 'a comic is titled from its ComicInfo.xml');
    if (k.format) assert.equal(facts.format, k.format);
    if (k.pages) {
      assert.equal(facts.count, k.pages);
      assert.equal(facts.text, `Page 1 of ${k.pages}`);
      await page('OmbraDocuments.active.nextPage();');
      await until('OmbraDocuments.active.page() === 2', `${k.file} on its second page`);
    } else {
      assert.match(facts.text, /^Location 1 of \d+ · \d+%$/, k.file);
      const before = await page('return OmbraDocuments.active.loc.cfi;');
      await page('OmbraDocuments.active.nextPage();');
      await until(`OmbraDocuments.active.loc.cfi !== ${JSON.stringify(before)}`, `${k.file} paged`);
    }
    const found = await page(`const groups = [];
      const n = await OmbraDocuments.active.search(args[0], {}, (g) => groups.push(g), () => {});
      return { n, groups };`, WORD);
    assert.equal(found.n, k.matches, k.file);
    if (k.matches > 0) {
      const item = found.groups[0].items[0];
      assert.match(item.cfi, /^epubcfi\(/);
      assert.equal(item.excerpt.match.toLowerCase(), WORD);
    }
    if (k.file === 'tiny.epub') await screenshot(driver, 'book-epub');
    assert.equal(await driver.executeScript(`return window.__bookRan || ${sectionDoc}.querySelectorAll('script, [onerror]').length`), 0, `${k.file}: nothing of a script is left`);
    assert.equal(await closeAll(), 0);
  }
});

test('the navigation pane lists a book\'s search results and goes to one', async () => {
  assert.deepEqual(await open('tiny.epub'), []);
  await until(`OmbraDocuments.active && OmbraDocuments.active.loc && ${sectionDoc}`, 'the book shown');
  await page(`OmbraNav.show('search', true); document.getElementById('search-query').value = args[0]; await OmbraNav.search.start();`, WORD);
  const hitsShown = await until(`document.querySelectorAll('#search-results .search-hit').length === 2 && Array.from(document.querySelectorAll('#search-results .search-hit mark')).map((m) => m.textContent)`, 'two hits');
  assert.deepEqual(hitsShown.map((h) => h.toLowerCase()), [WORD, WORD]);
  assert.equal(await driver.executeScript("return document.getElementById('search-status').textContent"), '2 matches');
  await page("document.querySelectorAll('#search-results .search-hit')[1].click();");
  await until("OmbraDocuments.active.loc.tocItem && OmbraDocuments.active.loc.tocItem.label === 'Chapter Two'", 'the second chapter');
  // The View tab's Reading group acts on the book at once.
  assert.equal(await driver.executeScript("return document.getElementById('book-page').closest('[data-book-only]').hidden"), false);
  await page(`const s = document.getElementById('book-page'); s.value = 'dark'; s.dispatchEvent(new Event('change'));
    const m = document.getElementById('book-margin'); m.value = 'wide'; m.dispatchEvent(new Event('change'));`);
  await until(`getComputedStyle(${sectionDoc}.body).color === 'rgb(227, 227, 230)'`, 'the dark page');
  assert.equal(await driver.executeScript("return OmbraDocuments.active.renderer.getAttribute('gap')"), '14%');
  await page('OmbraDocuments.active.setZoom(4);');
  assert.equal(await driver.executeScript(`return ${sectionDoc}.documentElement.style.fontSize || getComputedStyle(${sectionDoc}.documentElement).fontSize`), '48px', 'a zoom of 4 is 300 % text');
  await screenshot(driver, 'book-dark');
  // A wide window shows two columns when paged and one when scrolled.
  const columns = await page(`const d = OmbraDocuments.active;
    const box = d.scroller.getBoundingClientRect();
    const paged = [d.renderer.getAttribute('flow'), d.renderer.getAttribute('max-column-count')];
    d.setLayout({ scroll: 'continuous' });
    const scrolled = [d.renderer.getAttribute('flow'), d.renderer.getAttribute('max-column-count')];
    d.setLayout({ scroll: 'paged' });
    return { wide: box.width >= 1000 && box.width > box.height, paged, scrolled };`);
  assert.deepEqual(columns, { wide: true, paged: ['paginated', '2'], scrolled: ['scrolled', '1'] });
  // Keys inside a page turn it.
  await page(`OmbraDocuments.active.setZoom(1); await OmbraDocuments.active.goToPage(1);`);
  await until('OmbraDocuments.active.page() === 1', 'the first location');
  const startCfi = await page('return OmbraDocuments.active.loc.cfi;');
  await page(`${sectionDoc}.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageDown', bubbles: true, cancelable: true }));`);
  await until(`OmbraDocuments.active.loc.cfi !== ${JSON.stringify(startCfi)}`, 'PageDown inside the page');
  assert.equal(await closeAll(), 0);
});

test('a Markdown file reads as a book: sections at its top headings, pictures, formulas, linked files', async () => {
  assert.deepEqual(await open('note.md'), []);
  await until(`OmbraDocuments.active && OmbraDocuments.active.loc && ${sectionDoc}`, 'the Markdown book');
  const facts = await page(`const d = OmbraDocuments.active;
    const doc = ${sectionDoc};
    return { ran: window.__bookRan || doc.querySelectorAll('script, [onerror]').length, kind: d.kind, sections: d.book.sections.length, toc: (await d.outline()).map((t) => [t.title, t.items.map((i) => i.title)]),
      meta: d.metadata(), picture: doc.querySelector('img') && doc.querySelector('img').getAttribute('src').slice(0, 5),
      blocked: Array.from(doc.querySelectorAll('.ombra-blocked')).map((b) => b.textContent),
      coloured: Boolean(doc.querySelector('code.hljs .hljs-keyword')), math: Boolean(doc.querySelector('.ombra-math math')),
      mathError: Array.from(doc.querySelectorAll('.ombra-math-error')).map((e) => [e.textContent, e.title]),
      link: doc.querySelector('a[href^="#ombra-md:"]') && doc.querySelector('a[href^="#ombra-md:"]').getAttribute('href') };`);
  assert.equal(facts.ran, 0, 'raw HTML in Markdown runs nothing');
  assert.equal(facts.kind, 'markdown');
  assert.equal(facts.sections, 2);
  assert.deepEqual(facts.toc, [['Notes', ['Details']], ['Second', []]]);
  assert.equal(facts.meta.title, 'Front Title');
  assert.equal(facts.meta.author, 'Ada Tester');
  assert.equal(facts.meta.tags, 'a, b');
  assert.equal(facts.picture, 'blob:', 'a picture beside the file is read through the native side');
  assert.deepEqual(facts.blocked, ['web: Picture from the web, not loaded: ' + outside + 'web.png',
    'Picture not shown: broken-markdown.png (broken-markdown.png is not there)']);
  assert.equal(facts.coloured, true);
  assert.equal(facts.math, true);
  assert.deepEqual(facts.mathError, [['\\notacommand{x}', 'This formula could not be drawn']], 'a formula KaTeX refuses keeps its source');
  assert.equal(facts.link, '#ombra-md:other%20notes.md');
  const found = await page('const g = []; const n = await OmbraDocuments.active.search(args[0], {}, (x) => g.push(x)); return n;', WORD);
  assert.equal(found, 2);
  await screenshot(driver, 'book-markdown');
  await page(`${sectionDoc}.querySelector('a[href^="#ombra-md:"]').click();`);
  await until("OmbraDocuments.list.length === 2 && OmbraDocuments.active.name === 'other notes.md'", 'the linked file in a tab of its own');
  assert.deepEqual(hits, [], 'nothing was fetched from the web');
  assert.equal(await closeAll(), 0);
  // Without headings: one section, titled by the file name.
  assert.deepEqual(await open('plain notes.md'), []);
  await until(`OmbraDocuments.active && OmbraDocuments.active.loc && ${sectionDoc}`, 'the plain Markdown file');
  assert.deepEqual(await page('const d = OmbraDocuments.active; return [d.book.sections.length, d.metadata().title];'), [1, 'plain notes']);
  assert.equal(await closeAll(), 0);
});

test('a ZIP bomb gives a sentence and opens nothing', async () => {
  const cases = [
    ['lying.epub', 'This EPUB book could not be opened: a part of it unpacks to more than its stated size'],
    ['huge-entry.epub', 'This EPUB book could not be opened: a part of it unpacks to more than 256 MB'],
    ['huge-total.epub', 'This EPUB book could not be opened: it unpacks to more than 1024 MB'],
  ];
  for (const [name, sentence] of cases) {
    assert.deepEqual(await open(name), [`${name}: ${sentence}`], name);
    assert.equal(await driver.executeScript('return OmbraDocuments.list.length + document.querySelectorAll(".book-view").length'), 0, name);
  }
});

test('a Markdown file that is not UTF-8 gives a sentence and opens nothing', async () => {
  // Its first 1024 bytes read as text, so it is Markdown until the whole of it is read.
  books.write(file('late latin.md'), Buffer.concat([Buffer.from(`# Notes\n\n${'word '.repeat(300)}\n`), Buffer.from('caf\xe9\n', 'latin1')]));
  books.write(file('lone byte.md'), Buffer.from([0xff]));
  const cases = [
    ['late latin.md', 'This Markdown file could not be opened: late latin.md cannot be shown: it is not text in UTF-8'],
    ['lone byte.md', 'it is not a PDF or a book Ombra reads'],
  ];
  for (const [name, sentence] of cases) {
    assert.deepEqual(await open(name), [`${name}: ${sentence}`], name);
    assert.equal(await driver.executeScript('return OmbraDocuments.list.length + document.querySelectorAll(".book-view").length'), 0, name);
  }
});

test('a book reloaded after an outside change keeps its id and its place and shows the new words', async () => {
  const twoChapters = (second) => books.epub([
    { title: 'Chapter One', body: '<h1>Chapter One</h1><p>First words.</p>' },
    { title: 'Chapter Two', body: `<h1>Chapter Two</h1><p>${second}</p>` },
  ]);
  books.write(file('changing.epub'), await twoChapters('Words before the change.'));
  assert.deepEqual(await open('changing.epub'), []);
  await until(`OmbraDocuments.active && OmbraDocuments.active.loc && ${sectionDoc}`, 'the book shown');
  await page('await OmbraDocuments.active.goToDestination(OmbraDocuments.active.book.toc[1].href);');
  await until("OmbraDocuments.active.loc.tocItem.label === 'Chapter Two'", 'the second chapter');
  books.write(file('changing.epub'), await twoChapters('Words after the change.'));
  const seen = await page(`const before = OmbraDocuments.active;
    const ok = await OmbraDocuments.reload(before);
    const d = OmbraDocuments.active;
    while (!(d.loc && d.loc.tocItem && d.loc.tocItem.label === 'Chapter Two')) await new Promise((r) => setTimeout(r, 20));
    return { ok, fresh: d !== before, sameId: d.id === before.id, views: document.querySelectorAll('.book-view').length,
      text: d.renderer.getContents()[0].doc.querySelector('p').textContent };`);
  assert.deepEqual(seen, { ok: true, fresh: true, sameId: true, views: 1, text: 'Words after the change.' });
  assert.equal(await closeAll(), 0);
});
