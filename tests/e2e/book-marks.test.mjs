// Book marks in the real window: a highlight made from a selection is written beside the book,
// read back after a restart and drawn; marking the same words twice adds nothing; after the book
// changed (its place on other words, or past the end of a shorter text), the mark moves to where
// its words are now and the new place is written.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { start, tempHome, screenshot } from './harness.mjs';
import * as books from './books.mjs';

const home = tempHome();
const book = path.join(home.HOME, 'marked.epub');
const QUOTE = 'marked words';

let run = null;
let driver;
after(async () => { if (run) await run.stop(); });

const page = (body, ...args) => books.inPage(driver)(body, ...args);
const until = (expression, what, ms) => books.until(driver, expression, what, ms);

async function openBook() {
  assert.deepEqual(await books.openFiles(driver, [book]), []);
  await until('OmbraDocuments.active && OmbraDocuments.active.loc && OmbraDocuments.active.annotations', 'the book and its layer');
  await page('await OmbraDocuments.active.annotations.ready;');
}

const chapter = (lead) => [{ title: 'Only', body: `<p>${lead}Here are the ${QUOTE} in a sentence, and other words after them.</p>` }];

async function restart() {
  if (run) await run.stop();
  run = await start([], home);
  driver = run.driver;
}

/** The stored collection's marks, as the native side reads them back. */
const stored = () => page(`const a = await TavoBridge.core.invoke('book_annotations_read', { id: OmbraDocuments.active.id });
  return { moved: a.moved, items: JSON.parse(a.json || '{"items":[]}').items.map((i) => [i.ombra.kind, i.target.selector[0].value, i.target.selector[1].exact]) };`);

test('a mark survives a restart and follows its words when the book changes', async () => {
  books.write(book, await books.epub(chapter('')));
  await restart();
  await openBook();
  const selectAndMark = `const d = OmbraDocuments.active;
    const doc = d.renderer.getContents()[0].doc;
    const p = doc.querySelector('p');
    const text = p.firstChild;
    const at = text.data.indexOf(args[0]);
    const r = doc.createRange();
    r.setStart(text, at);
    r.setEnd(text, at + args[0].length);
    doc.getSelection().removeAllRanges();
    doc.getSelection().addRange(r);
    const made = d.annotations.fromSelection('highlight');
    await d.annotations.writing;
    return made && [made.kind, made.quote, made.around.prefix, made.around.suffix];`;
  const made = await page(selectAndMark, QUOTE);
  assert.deepEqual(made, ['highlight', QUOTE, 'Here are the ', ' in a sentence, and other words ']);
  await page(selectAndMark, QUOTE);
  assert.equal(await page('return OmbraDocuments.active.annotations.records.length;'), 1, 'the same words marked twice keep one mark');
  const first = await stored();
  assert.equal(first.items.length, 1);
  assert.equal(first.items[0][2], QUOTE);
  await screenshot(driver, 'book-mark');

  await restart();
  await openBook();
  const back = await page('const l = OmbraDocuments.active.annotations; return { n: l.records.length, quote: l.records[0].quote, drawn: l.drawn.size };');
  assert.deepEqual(back, { n: 1, quote: QUOTE, drawn: 1 });

  // The book changes twice: first words come before the marked ones, so the old CFI points at
  // other words; then the text before them gets shorter than the stored place, which then
  // resolves to nothing. Either way the mark is found by its quote and the new place written.
  let before = first.items[0][1];
  for (const lead of ['A new opening sentence with many added words goes first. ', '']) {
    await page('for (const d of [...OmbraDocuments.list]) await OmbraDocuments.close(d);');
    books.write(book, await books.epub(chapter(lead)));
    await openBook();
    await until(`(() => { const l = OmbraDocuments.active.annotations; const r = l.records[0];
      return r && r.cfi !== ${JSON.stringify(before)} && l.lost.size === 0; })()`, `the mark relocated (lead "${lead}")`);
    await page('await OmbraDocuments.active.annotations.writing;');
    const moved = await stored();
    assert.equal(moved.items.length, 1);
    assert.notEqual(moved.items[0][1], before, 'the new place is written');
    const words = await page(`const d = OmbraDocuments.active; const r = d.annotations.records[0];
      const { index, anchor } = d.foliate.resolveNavigation(r.cfi);
      return anchor(d.renderer.getContents().find((c) => c.index === index).doc).toString();`);
    assert.equal(words, QUOTE, 'the new CFI holds the marked words');
    before = moved.items[0][1];
  }
});

test('the Highlight button marks the words selected in the book', async () => {
  await page(`const d = OmbraDocuments.active;
    const doc = d.renderer.getContents()[0].doc;
    const text = [...doc.querySelector('p').childNodes].find((n) => n.nodeType === 3 && n.data.includes(args[0]));
    const r = doc.createRange();
    r.setStart(text, text.data.indexOf(args[0]));
    r.setEnd(text, text.data.indexOf(args[0]) + args[0].length);
    doc.getSelection().removeAllRanges();
    doc.getSelection().addRange(r);`, 'other words');
  await driver.findElement(By.id('quick-highlight')).click();
  await until('OmbraDocuments.active.annotations.records.length === 2', 'a second mark');
  await page('await OmbraDocuments.active.annotations.writing;');
  const kept = await stored();
  assert.deepEqual(kept.items.map((i) => [i[0], i[2]]).sort(), [['highlight', 'marked words'], ['highlight', 'other words']]);
  // the mark goes away again through the history, as a person would undo it
  await page('OmbraDocuments.active.annotations.undo(); await OmbraDocuments.active.annotations.writing;');
  assert.equal((await stored()).items.length, 1);
});

test('a failed write leaves the book unsaved, says so once, and the next change keeps everything in order', async () => {
  const seen = await page(`const d = OmbraDocuments.active;
    const layer = d.annotations;
    const real = d.invoke;
    const written = [];
    let failures = 1;
    d.invoke = async (name, a, o) => {
      if (name === 'book_annotations_write') {
        const contents = JSON.parse(a.json).items.map((i) => (i.body ? i.body[0].value : ''));
        // the first write is slow and fails: the second must still come after it
        if (failures-- > 0) { await new Promise((r) => setTimeout(r, 300)); written.push(['failed', contents]); throw 'the disk is full'; }
        written.push(['kept', contents]);
      }
      return real(name, a, o);
    };
    const key = layer.records[0].key;
    layer.update(key, { contents: 'one' });
    await layer.writing;
    const failed = { modified: d.modified, status: document.getElementById('sb-save').textContent, notice: layer.notice,
      dialogs: document.querySelectorAll('dialog[open]').length };
    for (const b of document.querySelectorAll('dialog[open] button')) b.click();
    layer.update(key, { contents: 'two' });
    layer.update(key, { contents: 'three' });
    await layer.writing;
    d.invoke = real;
    return { failed, written, after: { modified: d.modified, status: document.getElementById('sb-save').textContent, dialogs: document.querySelectorAll('dialog[open]').length } };`);
  assert.deepEqual(seen.failed, { modified: true, status: 'Unsaved', notice: "Ombra could not keep this book's annotations: the disk is full. It tries again with the next change.", dialogs: 1 });
  assert.deepEqual(seen.written, [['failed', ['one']], ['kept', ['two']], ['kept', ['three']]]);
  assert.deepEqual(seen.after, { modified: false, status: 'Saved', dialogs: 0 });
});

test('a book whose marks cannot be read shows none and writes nothing, whatever is done', async () => {
  await page('for (const d of [...OmbraDocuments.list]) await OmbraDocuments.close(d);');
  await page(`const real = OmbraDocuments.invoke;
    window.__writes = 0;
    OmbraDocuments.invoke = (name, a, o) => {
      if (name === 'book_annotations_read') return Promise.reject('the annotations folder cannot be read');
      if (name === 'book_annotations_write') window.__writes++;
      return real(name, a, o);
    };`);
  await openBook();
  const seen = await page(`const d = OmbraDocuments.active;
    const l = d.annotations;
    const doc = d.renderer.getContents()[0].doc;
    const r = doc.createRange();
    r.selectNodeContents(doc.querySelector('p'));
    doc.getSelection().addRange(r);
    const made = l.fromSelection('highlight');
    l.commit([{ after: OmbraAnnotations.create('note', 1, { cfi: 'epubcfi(/6/2!/4/2,/1:0,/1:4)', quote: 'x' }) }], 'Add note');
    await l.writing;
    for (const b of document.querySelectorAll('dialog[open] button')) b.click();
    return { made, records: l.drawn.size, notice: l.notice, writes: window.__writes };`);
  assert.deepEqual(seen, { made: null, records: 0, writes: 0,
    notice: "Ombra could not read this book's annotations, so new ones cannot be kept: the annotations folder cannot be read" });
});
