// Document type declarations of every spelling that could hide growing entities from a reader of
// the prolog, in every XML part a book, a comic or an XPS document carries: each opens without
// its entities or is refused with a sentence, and the window never freezes (a ticker in the page
// measures the longest stall while it opens).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { start, tempHome } from './harness.mjs';
import * as books from './books.mjs';

const require = createRequire(import.meta.url);
const JSZip = require('jszip');

const home = tempHome();
let run;
let driver;
const page = (body, ...args) => books.inPage(driver)(body, ...args);

/** Nested entities ("billion laughs"): `&lol9;` expands to 10^9 words; `q` quotes the values. */
const levels = (ref = (i) => `&lol${i};`) => Array.from({ length: 10 }, (_, i) => (i === 0 ? '<!ENTITY lol "lol ">'
  : `<!ENTITY lol${i} "${ref(i > 1 ? i - 1 : '').repeat(10)}">`)).join('');
const L = levels();
const REF = '&lol9;';

/** [name, document type declaration for a root element] */
const SPELLINGS = [
  ['a ">" inside a literal', (root) => `<!DOCTYPE ${root} SYSTEM "a>b" [${L}]>`],
  ['a "[" inside a literal and a "]" inside an entity', (root) => `<!DOCTYPE ${root} SYSTEM "a[b" [<!ENTITY q "]">${L}]>`],
  ['a declaration inside a comment before it', (root) => `<!-- <!DOCTYPE y [ ]> --><!DOCTYPE ${root} [${L}]>`],
  ['an instruction before it and a comment inside', (root) => `<?note <!DOCTYPE y [ ]> ?><!DOCTYPE ${root} [<!-- ]> -->${L}]>`],
  ['public literals in single quotes', (root) => `<!DOCTYPE ${root} PUBLIC '-//A>[//EN' 'http://127.0.0.1:9/a>b.dtd' [${L}]>`],
  ['references spelled as characters', (root) => `<!DOCTYPE ${root} [${levels((i) => `&#38;lol${i};`)}]>`],
  ['a parameter entity', (root) => `<!DOCTYPE ${root} [<!ENTITY % p '${L}'> %p;]>`],
];

const xhtml = (doctype, body) => `<?xml version="1.0" encoding="utf-8"?>${doctype('html')}
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Laughs</title></head><body><p id="marker">Before the laughs.</p>${body}</body></html>`;

async function zip(files) {
  const z = new JSZip();
  for (const [name, data] of Object.entries(files)) z.file(name, data, name === 'mimetype' ? { compression: 'STORE' } : {});
  return z.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
}

const CONTAINER = (doctype = () => '', extra = '') => `<?xml version="1.0"?>${doctype('container')}<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles>${extra}</container>`;

/** An EPUB 2 whose contents are an NCX (no navigation document). */
const withNcx = (ncx) => zip({
  mimetype: 'application/epub+zip',
  'META-INF/container.xml': CONTAINER(),
  'content.opf': `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">x</dc:identifier><dc:title>NCX book</dc:title><dc:language>en</dc:language></metadata>
<manifest><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/><item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/></manifest><spine toc="ncx"><itemref idref="c1"/></spine></package>`,
  'c1.xhtml': xhtml(() => '', '<p>Words.</p>'),
  'toc.ncx': ncx,
});

const RELS = 'http://schemas.openxmlformats.org/package/2006/relationships';
const XPS = 'http://schemas.microsoft.com/xps/2005/06';
/** An XPS document of one page, the page's XML as given. */
const xps = (fpage) => zip({
  '[Content_Types].xml': '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/></Types>',
  '_rels/.rels': `<Relationships xmlns="${RELS}"><Relationship Id="R1" Type="${XPS}/fixedrepresentation" Target="/FixedDocSeq.fdseq"/></Relationships>`,
  'FixedDocSeq.fdseq': `<FixedDocumentSequence xmlns="${XPS}"><DocumentReference Source="Doc.fdoc"/></FixedDocumentSequence>`,
  'Doc.fdoc': `<FixedDocument xmlns="${XPS}"><PageContent Source="1.fpage"/></FixedDocument>`,
  '1.fpage': fpage,
});

/** [carrier, file extension, (doctype) => file bytes] */
const CARRIERS = [
  ['an EPUB section', 'epub', (dt) => books.epub([{ title: 'Laughs', raw: xhtml(dt, `<p>${REF}</p>`) }, { title: 'Two', body: '<p>After.</p>' }])],
  ['the EPUB package', 'epub', (dt) => books.epub([{ title: 'One', body: '<p id="marker">Words.</p>' }], { doctype: dt('package'), description: REF })],
  ['the NCX', 'epub', (dt) => withNcx(`<?xml version="1.0"?>${dt('ncx')}<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><navMap><navPoint id="n"><navLabel><text>${REF}</text></navLabel><content src="c1.xhtml"/></navPoint></navMap></ncx>`)],
  ['container.xml', 'epub', (dt) => zip({ mimetype: 'application/epub+zip', 'META-INF/container.xml': CONTAINER(dt, `<x>${REF}</x>`), 'content.opf': '<package/>' })],
  ['a FictionBook', 'fb2', (dt) => Buffer.from(books.fb2(REF, dt('FictionBook')))],
  ['a zipped FictionBook', 'fbz', (dt) => books.fbz(REF, dt('FictionBook'))],
  ["a comic's ComicInfo.xml", 'cbz', (dt) => zip({ 'ComicInfo.xml': `<?xml version="1.0"?>${dt('ComicInfo')}<ComicInfo><Title>${REF}</Title></ComicInfo>`, 'p1.png': books.PNG })],
  ['an XPS page', 'xps', (dt) => xps(`<?xml version="1.0"?>${dt('FixedPage')}<FixedPage xmlns="${XPS}" Width="816" Height="1056"><Path Data="M 0,0 L 10,10" Stroke="#FF000000" Tag="${REF}"/></FixedPage>`)],
];

// A frozen window: the faults this guards against held it for over a minute.
const FROZEN_MS = 30000;
const stalls = [];

before(async () => {
  run = await start([], home);
  driver = run.driver;
});
after(async () => {
  if (stalls.length) console.log(`# longest stall while opening: ${Math.max(...stalls)} ms over ${stalls.length} files`);
  if (run) await run.stop();
});

for (const [carrier, ext, make] of CARRIERS) {
  test(`${carrier}: every spelling of a document type opens without its entities or is refused`, async () => {
    for (const [i, [spelling, doctype]] of SPELLINGS.entries()) {
      const name = `laughs-${i}.${ext}`;
      const file = path.join(home.HOME, name);
      books.write(file, await make(doctype));
      await page(`clearInterval(window.__tick); window.__gap = 0; let last = performance.now();
        window.__tick = setInterval(() => { const now = performance.now(); window.__gap = Math.max(window.__gap, now - last); last = now; }, 50);`);
      const problems = await books.openFiles(driver, [file]);
      const facts = await page(`await new Promise((r) => setTimeout(r, 120));
        const d = OmbraDocuments.active;
        const text = !d ? '' : d.kind === 'xps' ? await d.pageText(1) : String(d.metadata().description || '') + String(d.metadata().title || '');
        const found = d && d.kind !== 'xps' ? await d.search('lol', {}, () => {}, () => {}) : 0;
        for (const x of [...OmbraDocuments.list]) await OmbraDocuments.close(x);
        return { open: Boolean(d), text: text.length, found, stall: Math.round(window.__gap) };`);
      stalls.push(facts.stall);
      const what = `${carrier}, ${spelling}`;
      assert.ok(facts.stall < FROZEN_MS, `${what}: the window stalled ${facts.stall} ms`);
      if (problems.length === 0) {
        assert.ok(facts.open, what);
        assert.ok(facts.found < 10 && facts.text < 10000, `${what}: opened with its entities expanded (${JSON.stringify(facts)})`);
      } else {
        assert.equal(problems.length, 1, what);
        assert.match(problems[0], new RegExp(`^${name.replace('.', '\\.')}: (?:This [\\w ]+ (?:could not be opened: \\S|is in a form Ombra cannot read\\.)|[\\w ]+ cannot be opened: )`), `${what}: ${problems[0]}`);
      }
    }
  });
}
