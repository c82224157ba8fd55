// Tiny books made in the test: EPUB, FictionBook (plain and zipped), a comic, a Kindle book and
// Markdown, each with searchable words; and a hostile EPUB section whose every trick points at
// a counting server, so a script that ran or a request that left shows up there.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { grantByDrop, inPage as pageBody, until } from './harness.mjs';

const require = createRequire(import.meta.url);
const JSZip = require('jszip');

/** A 1x1 PNG. */
export const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

async function zip(files, { mimetype } = {}) {
  const z = new JSZip();
  if (mimetype) z.file('mimetype', mimetype, { compression: 'STORE' });
  for (const [name, data] of Object.entries(files)) z.file(name, data);
  return z.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
}

const xhtml = (title, body, head = '') => `<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>${title}</title>${head}</head>
<body>${body}</body></html>`;

/**
 * An EPUB 3 of chapters [{title, body, head, type}] (body as XHTML, type its media type) with extra files {name: bytes} in
 * its manifest; `scripts` adds a JavaScript item that no section may fetch. A chapter may name its spine
 * `properties`, its manifest item's (`itemProperties`), its `fallback` (an item's id; `id` names a chapter's own, else "c1", "c2"…) and `spine: false`
 * (an item only); `meta` adds metadata, `attributes` the package element's, `spine` the spine element's, `types`
 * {name: media type} and `fallbacks` {name: id} give extra files theirs (extra files are "x0", "x1"…).
 */
export async function epub(chapters, {
  title = 'Tiny Book', extra = {}, scripts = false, language = 'en', doctype = '', description = '', meta = '',
  attributes = '', spine: spineAttributes = '', types = {}, fallbacks = {},
} = {}) {
  const files = {
    'META-INF/container.xml': `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`,
  };
  const items = [];
  const spine = [];
  const nav = [];
  chapters.forEach((c, i) => {
    const name = c.name || `ch${i + 1}.xhtml`;
    const id = c.id || `c${i + 1}`;
    files[`OEBPS/${name}`] = c.raw ?? xhtml(c.title, c.body, c.head);
    items.push(`<item id="${id}" href="${name}" media-type="${c.type || 'application/xhtml+xml'}"${c.fallback ? ` fallback="${c.fallback}"` : ''}${c.itemProperties ? ` properties="${c.itemProperties}"` : ''}/>`);
    if (c.spine === false) return;
    spine.push(`<itemref idref="${id}"${c.properties ? ` properties="${c.properties}"` : ''}/>`);
    nav.push(`<li><a href="${name}">${c.title}</a></li>`);
  });
  files['OEBPS/nav.xhtml'] = xhtml('Contents', `<nav epub:type="toc"><ol>${nav.join('')}</ol></nav>`);
  items.push('<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>');
  Object.entries(extra).forEach(([name, data], i) => {
    files[`OEBPS/${name}`] = data;
    const type = types[name] || (name.endsWith('.png') ? 'image/png' : name.endsWith('.css') ? 'text/css' : 'application/octet-stream');
    items.push(`<item id="x${i}" href="${name}" media-type="${type}"${fallbacks[name] ? ` fallback="${fallbacks[name]}"` : ''}/>`);
  });
  if (scripts) {
    files['OEBPS/evil.js'] = 'parent.__bookRan = (parent.__bookRan || []).concat("manifest-script")';
    items.push('<item id="js" href="evil.js" media-type="application/javascript"/>');
  }
  files['OEBPS/content.opf'] = `<?xml version="1.0" encoding="utf-8"?>${doctype}
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"${attributes}><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="id">urn:ombra:test</dc:identifier><dc:title>${title}</dc:title><dc:creator>Ada Tester</dc:creator><dc:language>${language}</dc:language>${description && `<dc:description>${description}</dc:description>`}${meta}
</metadata><manifest>${items.join('')}</manifest><spine${spineAttributes}>${spine.join('')}</spine></package>`;
  return zip(files, { mimetype: 'application/epub+zip' });
}

/**
 * The ZIP with the unpacked sizes its central directory and local headers state for some entries
 * changed to `sizes` {name: bytes}: a ZIP bomb's claim without its gigabytes.
 */
export function withStatedSizes(buffer, sizes) {
  const b = Buffer.from(buffer);
  const end = b.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const count = b.readUInt16LE(end + 10);
  let at = b.readUInt32LE(end + 16);
  for (let i = 0; i < count; i++) {
    const nameLength = b.readUInt16LE(at + 28);
    const name = b.toString('utf8', at + 46, at + 46 + nameLength);
    if (Object.hasOwn(sizes, name)) {
      b.writeUInt32LE(sizes[name], at + 24);
      b.writeUInt32LE(sizes[name], b.readUInt32LE(at + 42) + 22);
    }
    at += 46 + nameLength + b.readUInt16LE(at + 30) + b.readUInt16LE(at + 32);
  }
  return b;
}

/** A FictionBook with two sections (and a document type declaration before its root, when given). */
export function fb2(words, doctype = '') {
  return `<?xml version="1.0" encoding="utf-8"?>${doctype}
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">
<description><title-info><author><first-name>Ada</first-name><last-name>Tester</last-name></author><book-title>Tiny Fiction</book-title><lang>en</lang></title-info></description>
<body><section><title><p>First part</p></title><p>The ${words} is in the first part.</p></section>
<section><title><p>Second part</p></title><p>Nothing much here.</p></section></body></FictionBook>`;
}

export const fbz = (words, doctype = '') => zip({ 'book.fb2': fb2(words, doctype) });

/** A document type declaration of nested entities ("billion laughs"); `&lol9;` expands to 10^9 words. */
export function laughs(root) {
  const levels = [`<!ENTITY lol "lol ">`];
  for (let i = 1; i <= 9; i++) levels.push(`<!ENTITY lol${i} "${`&lol${i > 1 ? i - 1 : ''};`.repeat(10)}">`);
  return `<!DOCTYPE ${root} [${levels.join('')}]>`;
}

/** A comic of two pictures with a ComicInfo.xml. */
export const cbz = () => zip({
  'ComicInfo.xml': '<?xml version="1.0"?><ComicInfo><Series>Tiny Comic</Series><Number>7</Number><Writer>Ada Tester</Writer><Year>2024</Year><Month>3</Month></ComicInfo>',
  'page01.png': PNG,
  'page02.png': PNG,
});

const RECORD = 4096;
const NONE = 0xffffffff;

/** A PalmDB of type BOOK and creator MOBI holding `records`. */
function palmDb(title, records) {
  const headerSize = 78 + records.length * 8 + 2;
  const db = Buffer.alloc(headerSize);
  db.write(title.slice(0, 31), 0, 'latin1');
  db.write('BOOKMOBI', 60, 'ascii');
  db.writeUInt16BE(records.length, 76);
  let offset = headerSize;
  records.forEach((r, i) => {
    db.writeUInt32BE(offset, 78 + i * 8);
    db.writeUInt32BE(i * 2, 78 + i * 8 + 4);
    offset += r.length;
  });
  return Buffer.concat([db, ...records]);
}

/**
 * The first record: a PalmDOC header for uncompressed text, a MOBI header of `version` with the
 * record numbers in `fields` {offset: value}, an empty EXTH block and the title.
 */
function firstRecord(title, text, version, fields) {
  const name = Buffer.from(title, 'utf8');
  const head = Buffer.alloc(264 + 12);
  head.writeUInt16BE(1, 0); // no compression
  head.writeUInt32BE(text.length, 4);
  head.writeUInt16BE(Math.ceil(text.length / RECORD), 8);
  head.writeUInt16BE(RECORD, 10);
  head.write('MOBI', 16, 'ascii');
  head.writeUInt32BE(248, 20); // header length
  head.writeUInt32BE(2, 24); // a book
  head.writeUInt32BE(65001, 28); // UTF-8
  head.writeUInt32BE(1, 32); // unique id
  head.writeUInt32BE(version, 36);
  for (let o = 40; o < 80; o += 4) head.writeUInt32BE(NONE, o);
  head.writeUInt32BE(264 + 12, 84); // title offset
  head.writeUInt32BE(name.length, 88);
  head.writeUInt32BE(9, 92); // English
  head.writeUInt32BE(version, 104);
  head.writeUInt32BE(0x40, 128); // an EXTH block follows
  head.writeUInt32BE(NONE, 244); // no contents index
  for (const o of [192, 248, 252, 260]) head.writeUInt32BE(NONE, o);
  for (const [o, v] of Object.entries(fields)) head.writeUInt32BE(v, Number(o));
  head.write('EXTH', 264, 'ascii');
  head.writeUInt32BE(12, 268);
  head.writeUInt32BE(0, 272);
  return Buffer.concat([head, name, Buffer.alloc(8 - (name.length % 4))]);
}

const textRecords = (text) => Array.from({ length: Math.ceil(text.length / RECORD) }, (_, i) => text.subarray(i * RECORD, (i + 1) * RECORD));
const EOF_RECORD = Buffer.from([0xe9, 0x8e, 0x0d, 0x0a]);

/** A Mobipocket (MOBI 6) book of one HTML text. */
export function mobi(html, title = 'Tiny Kindle') {
  const text = Buffer.from(html, 'utf8');
  const texts = textRecords(text);
  return palmDb(title, [firstRecord(title, text, 6, { 80: texts.length + 1, 108: texts.length + 1 }), ...texts, EOF_RECORD]);
}

/** A number as the forward variable-length quantity of Kindle indexes (high bit on the last byte). */
function varLen(n) {
  const bytes = [n & 0x7f];
  for (let v = n >>> 7; v > 0; v >>>= 7) bytes.unshift(v & 0x7f);
  bytes[bytes.length - 1] |= 0x80;
  return Buffer.from(bytes);
}

/**
 * An index as Kindle books keep it: a header record (with its tag table) and one record of
 * entries {name, control, values}; `cncx` adds a strings record after them.
 */
function kindleIndex(tags, entries, cncx) {
  const tagx = Buffer.alloc(12 + tags.length * 4);
  tagx.write('TAGX', 0, 'ascii');
  tagx.writeUInt32BE(tagx.length, 4);
  tagx.writeUInt32BE(1, 8); // one control byte
  tags.forEach((t, i) => Buffer.from(t).copy(tagx, 12 + i * 4));
  const header = Buffer.alloc(192);
  header.write('INDX', 0, 'ascii');
  header.writeUInt32BE(192, 4);
  header.writeUInt32BE(1, 24); // one record of entries
  header.writeUInt32BE(65001, 28);
  header.writeUInt32BE(entries.length, 36);
  header.writeUInt32BE(cncx ? 1 : 0, 52);
  const bodies = entries.map((e) => Buffer.concat([Buffer.from([e.name.length]), Buffer.from(e.name, 'ascii'), Buffer.from([e.control]), ...e.values.map(varLen)]));
  const starts = [];
  let at = 192;
  for (const b of bodies) { starts.push(at); at += b.length; }
  const idxt = Buffer.alloc(4 + 2 * entries.length + 2);
  idxt.write('IDXT', 0, 'ascii');
  starts.forEach((o, j) => idxt.writeUInt16BE(o, 4 + 2 * j));
  const recordHead = Buffer.alloc(192);
  recordHead.write('INDX', 0, 'ascii');
  recordHead.writeUInt32BE(192, 4);
  recordHead.writeUInt32BE(at, 20);
  recordHead.writeUInt32BE(entries.length, 24);
  const records = [Buffer.concat([header, tagx]), Buffer.concat([recordHead, ...bodies, idxt])];
  if (cncx) records.push(Buffer.concat([varLen(Buffer.byteLength(cncx)), Buffer.from(cncx, 'utf8')]));
  return records;
}

/** A KF8 (AZW3) book: one skeleton with one fragment holding `bodyHtml`. */
export function kf8(bodyHtml, title = 'Tiny KF8') {
  const skeleton = Buffer.from('<html xmlns="http://www.w3.org/1999/xhtml"><head><title>KF8</title></head><body aid="0"></body></html>', 'utf8');
  const fragment = Buffer.from(bodyHtml, 'utf8');
  const insert = skeleton.indexOf('</body>');
  const text = Buffer.concat([skeleton, fragment]);
  const texts = textRecords(text);
  const skel = kindleIndex([[1, 1, 0x03, 0], [6, 2, 0x0c, 0], [0, 0, 0, 1]],
    [{ name: 'SKEL0000000000', control: 0x05, values: [1, 0, skeleton.length] }]);
  const frag = kindleIndex([[2, 1, 0x01, 0], [4, 1, 0x02, 0], [6, 2, 0x04, 0], [0, 0, 0, 1]],
    [{ name: String(insert).padStart(10, '0'), control: 0x07, values: [0, 0, 0, fragment.length] }], "P-//*[@aid='0']");
  const fdst = Buffer.alloc(20);
  fdst.write('FDST', 0, 'ascii');
  fdst.writeUInt32BE(12, 4);
  fdst.writeUInt32BE(1, 8);
  fdst.writeUInt32BE(0, 12);
  fdst.writeUInt32BE(text.length, 16);
  const n = texts.length;
  const skelAt = n + 1;
  const fragAt = skelAt + skel.length;
  const fdstAt = fragAt + frag.length;
  const first = firstRecord(title, text, 8, { 80: fdstAt + 1, 108: fdstAt + 1, 192: fdstAt, 196: 1, 248: fragAt, 252: skelAt });
  return palmDb(title, [first, ...texts, ...skel, ...frag, fdst, EOF_RECORD]);
}

/** A script element and an event handler that would tell the page and the server they ran. */
export function scriptTricks(at, name) {
  const ran = `parent.__bookRan = (parent.__bookRan || []).concat('${name}'); fetch('${at}${name}')`;
  return `<script>${ran}</script><img src="broken-${name}.png" onerror="${ran}">`;
}

/** The hostile section: every way a book could run a script or fetch, each naming `at` + its case. */
export function hostileBody(at) {
  const ran = (c) => `parent.__bookRan = (parent.__bookRan || []).concat('${c}'); fetch('${at}${c}')`;
  return `
<script>${ran('script')}</script>
<p id="handler" onclick="${ran('onclick')}">Hostile words</p>
<img id="onload" src="data:image/png;base64,${PNG.toString('base64')}" onload="${ran('onload')}" onerror="${ran('onerror')}"/>
<a id="js-link" href="javascript:${ran('javascript-link')}">a javascript link</a>
<a id="web-link" href="https://example.com/">a web link</a>
<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><script>${ran('svg-script')}</script>
<a id="smil-link"><animate attributeName="href" values="javascript:${ran('smil-href')}"/><text y="8">t</text></a>
<set attributeName="onmouseover" to="${ran('smil-handler')}"/><animate id="opacity" attributeName="opacity" from="1" to="0.5" dur="1s"/></svg>
<p id="css-url" style="background: url(${at}css-url)">css url</p>
<div id="image-set" style="background-image: image-set('${at}image-set' 1x)">image set</div>
<div class="escaped">escaped</div>
<meta http-equiv="refresh" content="0;url=${at}meta-refresh"/>
<form id="form" action="${at}form"><input name="q"/><button formaction="${at}formaction">go</button></form>
<iframe src="${at}iframe"></iframe>
<object data="${at}object"></object>
<embed src="${at}embed"/>
<img id="outside-img" src="${at}img"/>
<img id="srcset" srcset="${at}srcset 1x"/>
<img id="relative" src="pic-under-base.png"/>
<video poster="${at}poster"></video>`;
}

export function hostileHead(at) {
  return `<base href="${at}base/"/><link rel="stylesheet" href="${at}link"/>
<style>div.escaped { background: u\\72 l(${at}css-escape) } @import "${at}import"; @im\\70 ort "${at}import-escape";</style>`;
}

/** A Markdown file with front matter, two top headings, code, a formula and pictures. */
export function markdown(words, web = 'http://127.0.0.1:9/') {
  return `---
title: Front Title
author: Ada Tester
tags: [a, b]
---
# Notes

The ${words} is here. ![beside](pic.png) ![web](${web}web.png)

${scriptTricks(web, 'markdown')}

## Details

\`\`\`js
const x = 1;
\`\`\`

$$x^2 + y^2$$

And $\\notacommand{x}$ does not draw.

See [the other file](other%20notes.md).

# Second

Another ${words}.
`;
}

/** Runs an async function body in the page (harness.mjs's inPage) with the driver bound. */
export const inPage = (driver) => (body, ...args) => pageBody(driver, body, ...args);

export { until };

/** Grants files through the window's drop hook and opens them; answers the problem lines. */
export async function openFiles(driver, paths) {
  const choice = await grantByDrop(driver, paths);
  if (choice.refused.length > 0) return choice.refused.map((r) => `${r.name}: ${r.reason}`);
  return inPage(driver)('const p = await OmbraDocuments.openChosen(args[0]); OmbraWindow.showBackstage(false); return p;', choice.opened);
}

export function write(file, data) {
  fs.writeFileSync(file, data);
}
