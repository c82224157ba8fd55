// A PDF's search text, made in pdf.js's worker as the vendoring step changes it, and the marks
// of its matches in the text layers: a match found in the search text covers exactly its
// characters in the layer's strings, across line ends and ligatures, and the marks tell the
// layers of each page once a query is shown.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { nodeShims, pdfOf } from './pdfjs-node.mjs';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(import.meta.url);
const { ombraSearchText } = require(path.join(root, 'front/tools/pdfjs-texts.js'));
const { layerSpan, MatchMarks } = require(path.join(root, 'front/pdf-document.js'));
const { findInText } = require(path.join(root, 'front/ombra.js'));
const legacy = path.join(root, 'node_modules/pdfjs-dist/legacy/build');
const skip = fs.existsSync(legacy) ? false : 'pdfjs-dist is not installed';

let dir;
let pdfjs;

before(async () => {
  if (skip) return;
  nodeShims();
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-search-'));
  const { applyChanges } = await import(pathToFileURL(path.join(root, 'front/tools/replace.mjs')));
  const { changes } = await import(pathToFileURL(path.join(root, 'front/tools/changes.mjs')));
  fs.copyFileSync(path.join(legacy, 'pdf.mjs'), path.join(dir, 'pdf.mjs'));
  const worker = fs.readFileSync(path.join(legacy, 'pdf.worker.mjs'), 'utf8');
  fs.writeFileSync(path.join(dir, 'pdf.worker.mjs'), applyChanges(worker, changes['pdfjs/pdf.worker.mjs'], 'pdf.worker.mjs'));
  pdfjs = await import(pathToFileURL(path.join(dir, 'pdf.mjs')).href);
});
after(() => { if (dir) fs.rmSync(dir, { recursive: true, force: true }); });

/** The layer's strings of the matches of `query` in the search text of `items`. */
function marked(items, query, normalize, options = {}) {
  const { text, map } = ombraSearchText(items, normalize);
  const layer = items.map((i) => i.str).join('');
  return findInText(text, query, options).map((m) => {
    const [start, length] = layerSpan(map, m.start, m.end);
    return layer.slice(start, start + length);
  });
}

test('a match in the search text covers its own characters in the text layer', async (t) => {
  if (skip) return t.skip(skip);
  const items = [
    { str: 'Quick ', hasEOL: false }, { str: '\ufb01nd', hasEOL: true }, { str: 'the', hasEOL: false },
    { str: ' end', hasEOL: true }, { str: '', hasEOL: true }, { str: 'last line', hasEOL: false },
  ];
  const { text } = ombraSearchText(items, pdfjs.normalizeUnicode);
  assert.equal(text, 'Quick find\nthe end\n\nlast line');
  const cases = [
    ['Quick', ['Quick']],
    ['find', ['\ufb01nd']], // the ligature, whole
    ['ind', ['\ufb01nd']], // a start inside it goes to its start
    ['fi', ['\ufb01']],
    ['in', ['\ufb01n', 'in']], // an end inside it goes to its end
    ['the end', ['the end']],
    ['find the', ['\ufb01ndthe']], // across a line's end, which the layer has no character for
    ['end last', ['endlast']],
    ['line', ['line']],
    ['E', ['e', 'e', 'e']],
  ];
  for (const [query, want] of cases) assert.deepEqual(marked(items, query, pdfjs.normalizeUnicode), want, query);
  assert.deepEqual(layerSpan(null, 3, 7), [3, 4], 'without a map the offsets are the layer\'s');
});

/** A page of Helvetica lines; `\x01` is drawn as the font's "fi" ligature. */
function page(lines) {
  const esc = (l) => l.replace(/[\\()]/g, (c) => `\\${c}`).replace(/\x01/g, '\\001');
  return lines.map((l, i) => `BT /F1 14 Tf 72 ${720 - i * 20} Td (${esc(l)}) Tj ET`).join('\n');
}

function samplePdf(pages) {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', null,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [1 /fi] >> >>'];
  const kids = [];
  for (const lines of pages) {
    const content = page(lines);
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${objects.length} 0 R >>`);
    kids.push(`${objects.length} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${kids.length} >>`;
  return pdfOf(objects);
}

test("the worker answers a page's search text as the engine's items read, mapped onto the text layer's strings", async (t) => {
  if (skip) return t.skip(skip);
  const task = pdfjs.getDocument({ data: samplePdf([['First page'], ['A \x01eld of words', 'second line (with more)', 'the end']]), verbosity: 0,
    standardFontDataUrl: `${path.join(legacy, '../../standard_fonts')}/` });
  const doc = await task.promise;
  try {
    const ask = (n) => doc._transport.messageHandler.sendWithPromise('OmbraPageText', { pageIndex: n - 1 });
    const second = await doc.getPage(2);
    const engine = (await second.getTextContent()).items.map((i) => i.str + (i.hasEOL ? '\n' : '')).join('');
    const got = await ask(2);
    assert.equal(got.text, engine, 'the same text as the engine\'s normalised items');
    assert.match(got.text, /^A field of words\n/);
    // The text layer draws the items unnormalised, with marked content.
    const layer = (await second.getTextContent({ includeMarkedContent: true, disableNormalization: true })).items
      .filter((i) => i.str !== undefined).map((i) => i.str).join('');
    assert.ok(layer.includes('\ufb01eld'), JSON.stringify(layer));
    for (const [query, want] of [['field', '\ufb01eld'], ['words second', 'wordssecond'], ['(with more)', '(with more)'], ['end', 'end']]) {
      const [m] = findInText(got.text, query, {});
      const [start, length] = layerSpan(got.map, m.start, m.end);
      assert.equal(layer.slice(start, start + length), want, query);
    }
    assert.equal((await ask(1)).text, 'First page');
    await assert.rejects(ask(3), 'a page that is not there is refused');
  } finally {
    await task.destroy();
  }
});

test('the marks tell each page\'s text layer its matches of the query shown, once', () => {
  const told = [];
  const marks = new MatchMarks({ dispatch: (name, detail) => told.push([name, detail.pageIndex]) }, findInText);
  marks.learn(2, 'a needle here', null);
  assert.deepEqual(told, [], 'nothing is marked before a query is shown');
  assert.equal(marks.highlightMatches, false);
  marks.show('needle', { caseSensitive: false }, 3, 1);
  marks.learn(3, 'needle and Needle', null);
  marks.learn(2, 'a needle here', null);
  marks.learn(2, 'a needle here', null);
  marks.learn(4, 'hay', null);
  assert.deepEqual(told, [['updatetextlayermatches', 2], ['updatetextlayermatches', 1]]);
  assert.deepEqual([marks.pageMatches[2], marks.pageMatchesLength[2], marks.pageMatches[1]], [[0, 11], [6, 6], [2]]);
  assert.deepEqual(marks.selected, { pageIdx: 2, matchIdx: 1 });
  assert.equal(marks.state.highlightAll, true);
  const scrolled = [];
  const span = { scrollIntoView: (o) => scrolled.push(o) };
  marks.scrollMatchIntoView({ element: span, pageIndex: 2, matchIndex: 0 });
  marks.scrollMatchIntoView({ element: span, pageIndex: 2, matchIndex: 1 });
  marks.scrollMatchIntoView({ element: span, pageIndex: 2, matchIndex: 1 });
  assert.equal(scrolled.length, 1, 'the selected match is scrolled to once');
  marks.show('needle', { caseSensitive: true }, 3, 0);
  marks.learn(3, 'needle and Needle', null);
  assert.deepEqual(marks.pageMatches[2], [0], 'another query marks anew');
  marks.clear();
  assert.equal(marks.highlightMatches, false);
  assert.deepEqual(told.at(-1), ['updatetextlayermatches', -1]);
});
