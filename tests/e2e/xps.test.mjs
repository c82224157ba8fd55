// XPS and OpenXPS documents in the real window: pages drawn as SVG with their paths, picture and
// text in the embedded font (obfuscated or plain, one page stored as pieces), the outline and
// properties, a page that does not parse, search with its mark, thumbnails and rasterised pages,
// and values from the file that stay text or are dropped instead of reaching outside.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, screenshot } from './harness.mjs';
import * as books from './books.mjs';
import * as xps from './xps.mjs';

const home = tempHome();
const file = (name) => path.join(home.HOME, name);
const WORD = 'quillwort';
const haveFont = fs.existsSync(xps.FONT_FILE);

let run;
let driver;

const page = (body, ...args) => books.inPage(driver)(body, ...args);
const open = (name) => books.openFiles(driver, [file(name)]);
const until = (expression, what, ms) => books.until(driver, expression, what, ms);
const active = 'OmbraDocuments.active';
/** Two frames, so what was just drawn is on screen for the screenshot. */
const painted = () => page('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');

before(async () => {
  if (!haveFont) return;
  books.write(file('tiny.xps'), await xps.xpsPackage('xps', { word: WORD }));
  books.write(file('tiny.oxps'), await xps.xpsPackage('oxps', { word: WORD, title: 'Tiny OpenXPS' }));
  books.write(file('long.xps'), await xps.xpsPackage('xps', { word: WORD, pages: 30 }));
  books.write(file('tiff.xps'), await xps.xpsPackage('xps', { word: WORD, pages: 1, picture: 'tif' }));
  const MIB = 1048576;
  const plain = await xps.xpsPackage('xps', { word: WORD, pages: 1 });
  books.write(file('huge-entry.xps'), books.withStatedSizes(plain, { 'Documents/1/Pages/1.fpage': 300 * MIB }));
  books.write(file('lying.xps'), books.withStatedSizes(plain, { 'FixedDocSeq.fdseq': 20 }));
  books.write(file('no-sequence.xps'), books.withStatedSizes(plain, { '_rels/.rels': 10 }));
  run = await start([], home);
  driver = run.driver;
});
after(async () => { if (run) await run.stop(); });

/** What page 1 of the active document drew. */
const firstPageDrawn = () => page(`const d = ${active};
  const p = d.pages[0];
  await p.drawn;
  const svg = p.box.querySelector('svg.xps-svg');
  const texts = Array.from(svg.querySelectorAll('text.xps-text'));
  const face = Array.from(document.fonts).find((f) => f.family.replace(/"/g, '') === texts[0].getAttribute('font-family'));
  const all = Array.from(svg.querySelectorAll('*'));
  return {
    kind: d.kind, pages: d.pageCount(), position: d.positionText(),
    paths: svg.querySelectorAll('path').length,
    texts: texts.map((t) => t.textContent),
    fi: texts.find((t) => t.textContent === 'fi').getAttribute('x'),
    width: texts[0].getComputedTextLength(),
    face: face ? face.status : null,
    image: Array.from(svg.querySelectorAll('image')).map((i) => [i.getAttribute('href').slice(0, 5), i.getAttribute('width'), i.getAttribute('height')]),
    links: Array.from(svg.querySelectorAll('.xps-link')).map((g) => g.querySelector('title').textContent),
    outside: all.filter((e) => Array.from(e.attributes).some((a) => /^on/i.test(a.name) || /127\\.0\\.0\\.1|javascript:/i.test(a.value))).map((e) => e.localName),
    injected: svg.querySelectorAll('img, script, foreignObject').length,
    rtl: (() => { const t = texts.find((e) => e.getAttribute('unicode-bidi')); if (!t) return null;
      const xs = t.getAttribute('x').split(' ').map(Number);
      return xs.map((x, i) => Math.abs(t.getExtentOfChar(i).x - x) < 0.5 && (i === xs.length - 1 || xs[i + 1] < x)); })(),
    green: Array.from(svg.querySelectorAll('path')).some((e) => e.getAttribute('fill') === 'rgb(0, 188, 0)'),
    meta: d.metadata(), outline: await d.outline(),
  };`);

test('an XPS document with an obfuscated font shows its paths, picture and text, and keeps file values as text', { skip: !haveFont }, async () => {
  assert.deepEqual(await open('tiny.xps'), []);
  await until(`${active} && ${active}.kind === 'xps'`, 'the XPS view');
  const seen = await firstPageDrawn();
  assert.equal(seen.kind, 'xps');
  assert.equal(seen.pages, 3);
  assert.equal(seen.position, 'Page 1 of 3');
  assert.equal(seen.face, 'loaded', 'the de-obfuscated font loaded');
  assert.ok(seen.width > 100, `the text is drawn in the font (${seen.width})`);
  assert.deepEqual(seen.texts, [`Hello ${WORD} world`, 'abc', 'fi', '<img src=x onerror=alert(1)> tototo', '\u05e9\u05dc\u05d5\u05dd'], 'indices alone draw nothing; "{}" is an escape');
  assert.deepEqual(seen.rtl, [true, true, true, true], 'right to left: each character where the file puts it, leftwards');
  assert.equal(seen.fi, '48 52', 'one glyph of advance 8 spread over two characters');
  assert.equal(seen.injected, 0, 'text from the file never becomes markup');
  assert.deepEqual(seen.image, [['blob:', '20', '10'], ['blob:', '20', '10']], 'the picture at 192 dpi is 20 by 10 units (clipped and tiled); the outside one is not drawn');
  assert.equal(seen.green, true, 'an scRGB brush from the resources fills the triangle');
  assert.deepEqual(seen.links, ['https://example.com/page'], 'a web link is kept, a script link is not');
  assert.deepEqual(seen.outside, [], 'no attribute points outside the package');
  assert.equal(seen.paths >= 6, true, 'the path with a foreign character in its data is not drawn');
  assert.equal(seen.meta.title, 'Tiny XPS');
  assert.equal(seen.meta.author, 'Ada Tester');
  assert.equal(seen.meta.created, '2024-05-06');
  assert.deepEqual(seen.outline, [{ title: 'First page', dest: 'xps:page=1', items: [{ title: 'Third', dest: 'xps:page=3', items: [] }] }]);
  const layer = await page(`const a = ${active}.annotations; await a.ready; return { kind: a.constructor.name, unreadable: a.unreadable || null, records: a.set.list().length, modified: ${active}.modified };`);
  assert.deepEqual(layer, { kind: 'OmbraBookAnnotationLayer', unreadable: null, records: 0, modified: false }, 'its annotations are kept beside it');
  // The outline in the navigation pane goes to its pages.
  await page(`OmbraNav.show('bookmarks', true);`);
  await until(`document.querySelectorAll('#bm-tree .bm-link').length === 2`, 'the outline listed');
  await page(`Array.from(document.querySelectorAll('#bm-tree .bm-link')).find((b) => b.textContent === 'Third').click();`);
  await until(`${active}.page() === 3`, 'the outline entry followed');
  assert.deepEqual(await page(`return Array.from(document.querySelectorAll('#bm-tree .bm-link')).map((b) => b.textContent);`), ['First page', 'Third']);
  await page(`${active}.goToPage(1);`);
  // The text is the document's own: it can be selected and copied; a link opens through the window.
  const used = await page(`const d = ${active};
    const selections = [];
    d.on('selection', (text) => selections.push(text));
    const text = d.pages[0].box.querySelector('text.xps-text');
    getSelection().selectAllChildren(text);
    await until(() => selections.length > 0, undefined, 'the selection event');
    const copied = d.selectedText();
    getSelection().removeAllRanges();
    const opened = [];
    const openExternal = d.openExternal;
    d.openExternal = (url) => opened.push(url);
    d.pages[0].box.querySelector('.xps-link path').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    d.openExternal = openExternal;
    return { copied, selected: selections.includes(copied), opened };`);
  assert.deepEqual(used, { copied: `Hello ${WORD} world`, selected: true, opened: ['https://example.com/page'] });
  await until(`${active}.pages[1].box.classList.contains('xps-failed')`, 'the unreadable page marked');
  assert.equal(await page(`return ${active}.pages[1].box.textContent;`), 'This page could not be drawn.');
  await until(`${active}.pages[2].box.querySelector('text.xps-text')`, 'the page after the broken one drawn');
  await screenshot(driver, 'xps-page');
});

test('search finds runs without drawing them, marks the match, and whole words skip the inside of a word', { skip: !haveFont }, async () => {
  const found = await page(`const d = ${active};
    const groups = [];
    const count = await d.search('${WORD}', {}, (g) => groups.push(g));
    const toto = [];
    await d.search('to', {}, (g) => toto.push(...g.items.map((i) => i.cfi)));
    const words = [];
    await d.search('to', { wholeWords: true }, (g) => words.push(...g.items));
    return { count, labels: groups.map((g) => g.label), first: groups[0].items[0], toto, words: words.length };`);
  assert.equal(found.count, 2);
  assert.deepEqual(found.labels, ['Page 1', 'Page 3']);
  assert.deepEqual(found.first, { cfi: 'xps:page=1;run=0;at=6;len=9', excerpt: { pre: 'Hello ', match: WORD, post: ' world' } });
  assert.deepEqual(found.toto, ['xps:page=1;run=3;at=29;len=2', 'xps:page=1;run=3;at=31;len=2', 'xps:page=1;run=3;at=33;len=2', 'xps:page=3;run=0;at=23;len=2']);
  assert.equal(found.words, 0);
  // Through the navigation pane, as a person would.
  await page(`OmbraNav.show('search', true);
    const box = document.getElementById('search-query');
    box.value = '${WORD}';
    await OmbraNav.search.start();`);
  await until(`document.querySelectorAll('#search-results .search-hit').length === 2`, 'two hits listed');
  await page(`document.querySelectorAll('#search-results .search-hit')[1].click();`);
  await until(`${active}.page() === 3 && ${active}.pages[2].box.querySelector('rect.xps-match')`, 'the mark on page 3');
  const mark = await page(`const r = ${active}.pages[2].box.querySelector('rect.xps-match');
    const b = r.getBoundingClientRect();
    const t = r.nextElementSibling;
    return { w: Number(r.getAttribute('width')), next: t.textContent, inView: b.top >= 0 && b.bottom <= innerHeight };`);
  assert.ok(mark.w > 50, 'the mark covers the word');
  assert.equal(mark.next, `Page 3 has a ${WORD} too`, 'the mark goes before its run');
  assert.equal(mark.inView, true);
  await screenshot(driver, 'xps-search');
  // Right to left, the mark covers the letter found, not the one after it to the left.
  const rtl = await page(`const d = ${active};
    const places = [];
    await d.search('\u05dc', {}, (g) => places.push(...g.items.map((i) => i.cfi)));
    await d.goToPlace(places[0]);
    const r = d.pages[0].box.querySelector('rect.xps-match');
    const glyph = r.nextElementSibling.getExtentOfChar(1);
    return { places, mark: [Number(r.getAttribute('x')), Number(r.getAttribute('width'))], glyph: [glyph.x, glyph.width] };`);
  assert.deepEqual(rtl.places, ['xps:page=1;run=4;at=1;len=1']);
  assert.ok(Math.abs(rtl.mark[0] - rtl.glyph[0]) < 0.5 && Math.abs(rtl.mark[1] - rtl.glyph[1]) < 0.5, `the mark ${rtl.mark} over the letter ${rtl.glyph}`);
  await page(`${active}.clearHighlight();`);
  assert.equal(await page(`return document.querySelectorAll('rect.xps-match').length;`), 0);
});

test('thumbnails and printing rasterise a page with its fonts and pictures', { skip: !haveFont }, async () => {
  await page(`OmbraNav.show('thumbnails', true);`);
  await until(`document.querySelectorAll('#nav-body .thumb').length === 3 && document.querySelector('#nav-body .thumb[data-drawn]')`, 'the thumbnails');
  const pixels = await page(`const d = ${active};
    const thumbAt = (canvas, fx, fy) => [canvas.width, ...Array.from(canvas.getContext('2d').getImageData(Math.round(canvas.width * fx), Math.round(canvas.height * fy), 1, 1).data.slice(0, 3))];
    const c = await d.renderPage(1, 1);
    const g = c.canvas.getContext('2d');
    const at = (x, y) => Array.from(g.getImageData(Math.round(x * 0.75), Math.round(y * 0.75), 1, 1).data.slice(0, 3));
    let dark = 0;
    const text = g.getImageData(36, 140, 300, 30).data;
    for (let i = 0; i < text.length; i += 4) if (text[i] < 100) dark++;
    // the right-to-left run's ink, between x 600 and the page's edge (page units)
    const band = g.getImageData(450, 285, 162, 18).data;
    const inkXs = [];
    for (let i = 0; i < band.length; i += 4) if (band[i] < 100) inkXs.push((450 + (i / 4) % 162) / 0.75);
    return { rtlInk: [Math.min(...inkXs), Math.max(...inkXs)], size: [c.canvas.width, c.canvas.height, c.width, c.height], blue: at(200, 80), red: at(450, 70), picBlue: at(545, 70), white: at(780, 1000), dark,
      gradient: [at(45, 650), at(295, 650)], tiles: [at(330, 630), at(350, 630), at(370, 630), at(390, 670)],
      thumb: thumbAt(document.querySelector('#nav-body .thumb canvas'), 200 / 816, 80 / 1056), pageSize: await d.pageSize(1) };`);
  assert.deepEqual(pixels.size, [612, 792, 612, 792]);
  assert.deepEqual(pixels.pageSize, { width: 612, height: 792 });
  assert.deepEqual(pixels.blue, [32, 96, 192], 'the filled path');
  assert.ok(pixels.red[0] > 180 && pixels.red[2] < 80, `the picture's left half (${pixels.red})`);
  assert.ok(pixels.picBlue[2] > 180 && pixels.picBlue[0] < 80, `the picture's right half (${pixels.picBlue})`);
  assert.deepEqual(pixels.white, [255, 255, 255]);
  const reddish = ([r, , b]) => r > 180 && b < 80;
  const bluish = ([r, , b]) => b > 180 && r < 80;
  assert.ok(reddish(pixels.gradient[0]) && bluish(pixels.gradient[1]), `a linear gradient from red to blue (${JSON.stringify(pixels.gradient)})`);
  assert.deepEqual(pixels.tiles.map((p) => (reddish(p) ? 'red' : bluish(p) ? 'blue' : String(p))), ['red', 'blue', 'red', 'blue'], 'a tiled picture repeats');
  assert.ok(pixels.dark > 200, `the text is drawn in the rasterised page (${pixels.dark} dark pixels)`);
  const [inkLeft, inkRight] = pixels.rtlInk;
  assert.ok(inkRight <= 761 && inkRight > 745 && inkLeft > 690 && inkLeft < 730, `right to left, the run ends at its origin, x 760 (${pixels.rtlInk})`);
  assert.ok(pixels.thumb[0] > 0);
  assert.deepEqual(pixels.thumb.slice(1), [32, 96, 192], 'the thumbnail shows the filled path');
  await painted();
  await screenshot(driver, 'xps-thumbnails');
});

test('a TIFF picture is drawn, at the resolution it states', { skip: !haveFont }, async () => {
  assert.deepEqual(await open('tiff.xps'), []);
  await until(`${active} && ${active}.kind === 'xps' && ${active}.name === 'tiff.xps' && ${active}.pages[0].box.querySelector('svg.xps-svg image')`, 'the TIFF picture');
  await painted();
  const seen = await page(`const d = ${active};
    const image = d.pages[0].box.querySelector('svg.xps-svg image');
    const c = await d.renderPage(1, 1);
    const g = c.canvas.getContext('2d');
    const at = (x, y) => Array.from(g.getImageData(Math.round(x * 0.75), Math.round(y * 0.75), 1, 1).data.slice(0, 3));
    return { href: image.getAttribute('href').slice(0, 5), size: [image.getAttribute('width'), image.getAttribute('height')], red: at(450, 70), blue: at(545, 70) };`);
  assert.equal(seen.href, 'blob:');
  assert.deepEqual(seen.size, ['20', '10'], 'a 40 x 20 picture at 192 dpi is 20 x 10 units');
  assert.ok(seen.red[0] > 180 && seen.red[2] < 80, `the picture's left half (${seen.red})`);
  assert.ok(seen.blue[2] > 180 && seen.blue[0] < 80, `the picture's right half (${seen.blue})`);
  await screenshot(driver, 'xps-tiff');
  await page(`await OmbraDocuments.close(${active});`);
});

test('an OpenXPS document with a plain font and a page stored as pieces reads alike', { skip: !haveFont }, async () => {
  assert.deepEqual(await open('tiny.oxps'), []);
  await until(`${active} && ${active}.name === 'tiny.oxps'`, 'the OpenXPS view');
  const seen = await firstPageDrawn();
  assert.equal(seen.face, 'loaded');
  assert.equal(seen.texts[0], `Hello ${WORD} world`);
  assert.equal(seen.image.length, 2);
  assert.equal(seen.meta.title, 'Tiny OpenXPS');
  await until(`${active}.pages[1].box.querySelector('text.xps-text')`, 'page 2 of the OpenXPS drawn');
  const zoom = await page(`const d = ${active};
    const fit = d.scale;
    d.setZoom('page-fit');
    const whole = d.scale;
    d.setZoom(2);
    const two = [d.scale, d.zoomPreset(), d.pages[0].box.offsetWidth];
    d.setZoom('page-width');
    return { fit, whole, two };`);
  assert.ok(zoom.whole < zoom.fit, 'a whole page is smaller than the page width');
  assert.deepEqual(zoom.two, [2, null, 1632]);
  await screenshot(driver, 'xps-openxps');
});

test('pages are drawn near the view and let go far from it; scrolling sets the current page', { skip: !haveFont }, async () => {
  assert.deepEqual(await open('long.xps'), []);
  await until(`${active} && ${active}.name === 'long.xps' && ${active}.pages[0].svg`, 'the long document');
  await page(`${active}.on('page', (n) => { window.__xpsPages = (window.__xpsPages || []).concat(n); }); ${active}.goToPage(20);`);
  await until(`${active}.pages[21].svg && !${active}.pages[0].svg`, 'pages around 20 drawn, page 1 let go');
  const seen = await page(`const d = ${active};
    await Promise.all(d.pages.map((p) => p.drawn));
    return { drawn: d.pages.filter((p) => p.svg).map((p) => p.n), position: d.positionText(), place: d.place(), events: window.__xpsPages };`);
  assert.equal(seen.position, 'Page 20 of 30');
  assert.equal(seen.place, 'xps:page=20');
  assert.deepEqual(seen.events, [20]);
  assert.ok(seen.drawn.includes(18) && seen.drawn.includes(22) && !seen.drawn.includes(1) && seen.drawn.length <= 8, `drawn: ${seen.drawn}`);
  // A person scrolling: the current page follows the view once it settles.
  await page(`const d = ${active}; d.scroller.scrollTop = d.pages[24].box.offsetTop;`);
  await until(`${active}.page() === 25 && ${active}.pages[26].svg`, 'page 25 current after scrolling');
  // Another tab and back: the document is where it was.
  const back = await page(`const d = ${active};
    const top = d.scroller.scrollTop;
    OmbraDocuments.activate(OmbraDocuments.list[0]);
    await new Promise((r) => requestAnimationFrame(r));
    OmbraDocuments.activate(d);
    return { page: d.page(), same: d.scroller.scrollTop === top, events: window.__xpsPages.slice(-1) };`);
  assert.deepEqual(back, { page: 25, same: true, events: [25] });
  await page(`await OmbraDocuments.close(${active});`);
});

test('a package that is not one gives a sentence and leaves the open documents as they were', { skip: !haveFont }, async () => {
  const before = await page('return OmbraDocuments.list.length;');
  const cases = [
    ['huge-entry.xps', /^huge-entry\.xps: This XPS document could not be opened: a part of it unpacks to more than 256 MB$/],
    ['lying.xps', /^lying\.xps: This XPS document could not be opened: its document sequence cannot be read$/],
    ['no-sequence.xps', /^no-sequence\.xps: This XPS document could not be opened: it has no fixed document sequence$/],
  ];
  for (const [name, want] of cases) {
    const problems = await open(name);
    assert.equal(problems.length, 1, name);
    assert.match(problems[0], want);
  }
  assert.equal(await page('return OmbraDocuments.list.length;'), before);
  assert.equal(await page('return document.querySelectorAll(".xps-view").length;'), before, 'no view is left behind');
});
