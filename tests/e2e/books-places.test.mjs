// A book's places do not depend on how its long sections are cut into parts. In the real page, for
// a FictionBook, a Mobipocket text and a KF8 book, the CFI of a place in the book read uncut (the
// bound raised so that nothing is cut) equals the CFI of the same place in the cut book, and it
// resolves to the part that holds the words. In the window, a highlight stored beside a FictionBook
// while it was read uncut, in a section after a long one, is drawn on its words when the book is
// opened again and cut.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { start, tempHome, screenshot } from './harness.mjs';
import * as books from './books.mjs';

const home = tempHome();
let run = null;
let driver;
after(async () => { if (run) await run.stop(); });

const page = (body, ...args) => books.inPage(driver)(body, ...args);
const until = (expression, what, ms) => books.until(driver, expression, what, ms);

async function restart() {
  if (run) await run.stop();
  run = await start([], home);
  driver = run.driver;
}

const filler = (i) => `Line ${i} of the long part carries enough plain words to be a paragraph of its own.`;
const many = (n, wrap) => Array.from({ length: n }, (_, i) => wrap(filler(i))).join('\n');

/** A FictionBook: a short section, a long one (cut), and a short one after it; `words` mark places. */
function longFb2() {
  const p = (t) => `<p>${t}</p>`;
  return `<?xml version="1.0" encoding="utf-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">
<description><title-info><book-title>Long Fiction</book-title><lang>en</lang></title-info></description>
<body><section><title><p>Opening</p></title><p>The opening holds wordlark here.</p></section>
<section><title><p>Long</p></title>${many(600, p)}<p>Near the end lies wordfinch among the lines.</p>${many(600, p)}</section>
<section><title><p>After</p></title><p>Past the long one sits wordheron in a sentence, and more words.</p></section></body></FictionBook>`;
}

/** A Mobipocket text: a long stretch between page breaks, then a short one. */
function longMobi() {
  const p = (t) => `<p>${t}</p>`;
  return books.mobi(`<html><head></head><body><p>The opening holds wordlark here.</p>${many(600, p)}<blockquote><p>Near the end lies wordfinch among the lines.</p></blockquote>${many(600, p)}<mbp:pagebreak/><h2>After</h2><p>Past the long one sits wordheron in a sentence.</p></body></html>`);
}

/** A KF8 book of one long section. */
function longKf8() {
  const p = (t) => `<p>${t}</p>`;
  return books.kf8(`<div><p>The opening holds wordlark here.</p>${many(600, p)}<p>Near the end lies wordfinch among the lines.</p>${many(600, p)}<p>The close has wordheron too.</p></div>`);
}

// In the page: the range of the first place of a word in a section's document.
const WORD_IN = `
  const wordIn = (doc, word) => {
    const walker = doc.createTreeWalker(doc.body || doc.documentElement, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const at = n.data.indexOf(word);
      if (at < 0) continue;
      const range = doc.createRange();
      range.setStart(n, at);
      range.setEnd(n, at + word.length);
      return range;
    }
    return null;
  };`;

// In the page: the book opened twice by foliate-js, uncut and cut; for each word, the CFI of its
// place in each, where the cut book's CFI resolves to, and the words found there.
const PLACES = `
  const { makeBook, View } = await import('./vendor/foliate-js/view.js');
  const CFI = await import('./vendor/foliate-js/epubcfi.js');
  const [base64, name, words] = args;
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const bounds = OmbraBookSafety.BOUNDS;
  const open = async (examined) => {
    const kept = bounds.examined;
    bounds.examined = examined;
    try { return await makeBook(new File([bytes], name)); } finally { bounds.examined = kept; }
  };
${WORD_IN}
  const find = async (book, word) => {
    for (const [index, s] of book.sections.entries()) {
      const range = wordIn(await s.createDocument(), word);
      if (range) return { index, cfi: CFI.joinIndir(s.cfi ?? CFI.fake.fromIndex(index), CFI.fromRange(range)) };
    }
    return null;
  };
  const whole = await open(Number.MAX_SAFE_INTEGER);
  const cut = await open(bounds.examined);
  const out = { sections: [whole.sections.length, cut.sections.length], places: [] };
  for (const word of words) {
    const a = await find(whole, word);
    const b = await find(cut, word);
    const resolved = View.prototype.resolveCFI.call({ book: cut }, a.cfi);
    const doc = await cut.sections[resolved.index].createDocument();
    const range = resolved.anchor(doc);
    out.places.push({ word, whole: a.cfi, cut: b.cfi, part: b.index, resolvedTo: resolved.index, there: range && range.toString() });
  }
  return out;`;

const WORDS = ['wordlark', 'wordfinch', 'wordheron'];

test('a place has the same CFI in the uncut and the cut book, and resolves to the part that holds it', async () => {
  await restart();
  await until('window.OmbraBookSafety && window.OmbraDocuments', 'the page');
  const kinds = [
    ['FictionBook', 'book.fb2', Buffer.from(longFb2())],
    ['Mobipocket', 'book.mobi', longMobi()],
    ['KF8', 'book.azw3', longKf8()],
  ];
  for (const [kind, name, data] of kinds) {
    const got = await page(PLACES, Buffer.from(data).toString('base64'), name, WORDS);
    assert.ok(!got.thrown, `${kind}: ${got.thrown}`);
    assert.ok(got.sections[1] > got.sections[0], `${kind}: the long section is cut (${got.sections})`);
    for (const p of got.places) {
      assert.equal(p.cut, p.whole, `${kind}: ${p.word} has the CFI of the uncut book`);
      assert.equal(p.resolvedTo, p.part, `${kind}: ${p.word}'s CFI goes to the part that holds it`);
      assert.equal(p.there, p.word, `${kind}: ${p.word}'s CFI resolves to its words`);
    }
    assert.ok(got.places.some((p) => p.part > 0 && p.part !== got.places[0].part), `${kind}: a word lies past the first part`);
  }
});

test('a highlight stored while the book was read uncut is drawn on its words once the book is cut', async () => {
  const file = path.join(home.HOME, 'long.fb2');
  books.write(file, longFb2());
  const QUOTE = 'wordheron in a sentence';
  await restart();
  // The book read as an earlier version did, without cutting.
  await page('OmbraBookSafety.BOUNDS.examined = Number.MAX_SAFE_INTEGER;');
  assert.deepEqual(await books.openFiles(driver, [file]), []);
  await until('OmbraDocuments.active && OmbraDocuments.active.loc && OmbraDocuments.active.annotations', 'the uncut book');
  const made = await page(`const d = OmbraDocuments.active;
    await d.annotations.ready;
    if (d.book.sections.length !== 3) return { thrown: 'the book was cut: ' + d.book.sections.length };
    await d.foliate.goTo(2);
    const doc = d.renderer.getContents().find((c) => c.index === 2).doc;
    const p = [...doc.querySelectorAll('p')].find((e) => e.textContent.includes(args[0]));
    const text = p.firstChild;
    const at = text.data.indexOf(args[0]);
    const r = doc.createRange();
    r.setStart(text, at);
    r.setEnd(text, at + args[0].length);
    doc.getSelection().removeAllRanges();
    doc.getSelection().addRange(r);
    const mark = d.annotations.fromSelection('highlight');
    await d.annotations.writing;
    return { cfi: mark.cfi, quote: mark.quote };`, QUOTE);
  assert.ok(!made.thrown, made.thrown);
  assert.equal(made.quote, QUOTE);

  await restart();
  assert.deepEqual(await books.openFiles(driver, [file]), []);
  await until('OmbraDocuments.active && OmbraDocuments.active.loc && OmbraDocuments.active.annotations', 'the cut book');
  const opened = await page(`const d = OmbraDocuments.active;
    await d.annotations.ready;
    const [r] = d.annotations.records;
    await d.annotations.jump(r);
    return { sections: d.book.sections.length, key: r.key, cfi: r.cfi };`);
  assert.ok(opened.sections > 3, `the long section is cut (${opened.sections} sections)`);
  assert.equal(opened.cfi, made.cfi, 'the stored place is read as it was written');
  const drawn = await until(`(() => {
    const d = OmbraDocuments.active;
    const shown = d.renderer.getContents()[0];
    const r = d.annotations.records[0];
    if (!shown || !shown.overlayer || !shown.overlayer.element.querySelector('g')) return false;
    return { lost: d.annotations.lost.has(r.key), cfi: r.cfi, words: shown.doc.body.textContent.includes(${JSON.stringify(QUOTE)}) };
  })()`, 'the highlight drawn');
  assert.equal(drawn, true);
  const state = await page(`const d = OmbraDocuments.active; const r = d.annotations.records[0];
    const g = d.renderer.getContents()[0].overlayer.element.querySelector('g');
    return { lost: d.annotations.lost.has(r.key), cfi: r.cfi, words: d.renderer.getContents()[0].doc.body.textContent.includes(args[0]), drawn: Boolean(g) };`, QUOTE);
  assert.deepEqual(state, { lost: false, cfi: made.cfi, words: true, drawn: true }, 'the mark is drawn on its words, at the place it was stored at');
  await screenshot(driver, 'books-places-highlight');
});

// In the page: a Markdown book made from rendered HTML of top sections [[heading, paragraphs]];
// for each word, the CFI its place had when every top section was a section of its own (a
// document of that section alone), its CFI in the book as it is cut and merged, and where that goes.
const MARKDOWN_PLACES = `
  const { View } = await import('./vendor/foliate-js/view.js');
  const CFI = await import('./vendor/foliate-js/epubcfi.js');
  const [tops, words] = args;
  const html = tops.map(([h, ps]) => '<h1>' + h + '</h1>\\n' + ps.map((p) => '<p>' + p + '</p>').join('\\n')).join('\\n');
  const book = await OmbraMarkdown.makeMarkdownBook({ rendered: { html, frontMatter: '' }, name: 'long.md', picture: async () => null });
${WORD_IN}
  const view = { book };
  const out = { sections: book.sections.length, places: [] };
  for (const word of words) {
    const top = tops.findIndex(([, ps]) => ps.some((p) => p.includes(word)));
    const alone = new DOMParser().parseFromString('<!DOCTYPE html><html><head><meta charset="utf-8"><style></style></head><body>'
      + html.split(/(?=<h1>)/)[top] + '</body></html>', 'text/html');
    const whole = CFI.joinIndir(CFI.fake.fromIndex(top), CFI.fromRange(wordIn(alone, word)));
    let place = null;
    for (const [index, s] of book.sections.entries()) {
      const doc = await s.createDocument();
      const range = wordIn(doc, word);
      if (range) { place = { index, cfi: View.prototype.getCFI.call(view, index, range) }; break; }
    }
    const resolved = View.prototype.resolveCFI.call(view, whole);
    const range = resolved.anchor(await book.sections[resolved.index].createDocument());
    out.places.push({ word, whole, cut: place.cfi, part: place.index, resolvedTo: resolved.index, there: range && range.toString() });
  }
  return out;`;

test('a Markdown place has the CFI it had before short sections were merged and long ones cut', async () => {
  await until('window.OmbraMarkdown && window.OmbraBookSafety', 'the page');
  const line = (i) => `Line ${i} of a long section, with plain words enough to be a paragraph.`;
  const long = (mark) => Array.from({ length: 900 }, (_, i) => (i === 700 ? `Here ${mark} sits late.` : line(i)));
  const cases = [
    // a few top sections, one of them long: it is cut
    ['cut', [['One', ['The opening holds wordlark.']], ['Two', long('wordfinch')], ['Three', ['Past it sits wordheron here.']]], ['wordlark', 'wordfinch', 'wordheron']],
    // many short top sections, merged, with a long one among them
    ['merged', Array.from({ length: 150 }, (_, i) => [`Head ${i}`, i === 60 ? long('wordwren') : [`Short ${i} has word${i}x in it.`]]), ['word3x', 'word59x', 'wordwren', 'word61x', 'word149x']],
  ];
  for (const [what, tops, words] of cases) {
    const got = await page(MARKDOWN_PLACES, tops, words);
    assert.ok(!got.thrown, `${what}: ${got.thrown}`);
    for (const p of got.places) {
      assert.equal(p.cut, p.whole, `${what}: ${p.word} has the CFI of its own section`);
      assert.equal(p.resolvedTo, p.part, `${what}: ${p.word}'s CFI goes to the part that holds it`);
      assert.equal(p.there, p.word, `${what}: ${p.word}'s CFI resolves to its words`);
    }
    assert.ok(got.sections !== tops.length, `${what}: the sections are not the top sections (${got.sections})`);
  }
});
