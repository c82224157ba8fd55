// Tiny books made in the test: EPUB, FictionBook (plain and zipped), a comic, a Kindle book and
// Markdown, each with searchable words; and a hostile EPUB section whose every trick points at
// a counting server, so a script that ran or a request that left shows up there.
import fs from 'node:fs';
import { createRequire } from 'node:module';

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
 * An EPUB 3 of chapters [{title, body, head}] (body as XHTML) with extra files {name: bytes} in
 * its manifest; `scripts` adds a JavaScript item that no section may fetch.
 */
export async function epub(chapters, { title = 'Tiny Book', extra = {}, scripts = false } = {}) {
  const files = {
    'META-INF/container.xml': `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`,
  };
  const items = [];
  const spine = [];
  const nav = [];
  chapters.forEach((c, i) => {
    const name = `ch${i + 1}.xhtml`;
    files[`OEBPS/${name}`] = xhtml(c.title, c.body, c.head);
    items.push(`<item id="c${i + 1}" href="${name}" media-type="application/xhtml+xml"/>`);
    spine.push(`<itemref idref="c${i + 1}"/>`);
    nav.push(`<li><a href="${name}">${c.title}</a></li>`);
  });
  files['OEBPS/nav.xhtml'] = xhtml('Contents', `<nav epub:type="toc"><ol>${nav.join('')}</ol></nav>`);
  items.push('<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>');
  Object.entries(extra).forEach(([name, data], i) => {
    files[`OEBPS/${name}`] = data;
    const type = name.endsWith('.png') ? 'image/png' : name.endsWith('.css') ? 'text/css' : 'application/octet-stream';
    items.push(`<item id="x${i}" href="${name}" media-type="${type}"/>`);
  });
  if (scripts) {
    files['OEBPS/evil.js'] = 'parent.__bookRan = (parent.__bookRan || []).concat("manifest-script")';
    items.push('<item id="js" href="evil.js" media-type="application/javascript"/>');
  }
  files['OEBPS/content.opf'] = `<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="id">urn:ombra:test</dc:identifier><dc:title>${title}</dc:title><dc:creator>Ada Tester</dc:creator><dc:language>en</dc:language>
</metadata><manifest>${items.join('')}</manifest><spine>${spine.join('')}</spine></package>`;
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

/** A FictionBook with two sections. */
export function fb2(words) {
  return `<?xml version="1.0" encoding="utf-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">
<description><title-info><author><first-name>Ada</first-name><last-name>Tester</last-name></author><book-title>Tiny Fiction</book-title><lang>en</lang></title-info></description>
<body><section><title><p>First part</p></title><p>The ${words} is in the first part.</p></section>
<section><title><p>Second part</p></title><p>Nothing much here.</p></section></body></FictionBook>`;
}

export const fbz = (words) => zip({ 'book.fb2': fb2(words) });

/** A comic of two pictures with a ComicInfo.xml. */
export const cbz = () => zip({
  'ComicInfo.xml': '<?xml version="1.0"?><ComicInfo><Series>Tiny Comic</Series><Number>7</Number><Writer>Ada Tester</Writer><Year>2024</Year><Month>3</Month></ComicInfo>',
  'page01.png': PNG,
  'page02.png': PNG,
});

/**
 * A Mobipocket (MOBI 6) book: a PalmDB with a header record and uncompressed text records.
 */
export function mobi(html, title = 'Tiny Kindle') {
  const text = Buffer.from(html, 'utf8');
  const RECORD = 4096;
  const textRecords = [];
  for (let at = 0; at < text.length; at += RECORD) textRecords.push(text.subarray(at, at + RECORD));
  const name = Buffer.from(title, 'utf8');
  const mobiHeaderLength = 248 - 16 + 16;
  const header0 = Buffer.alloc(16 + mobiHeaderLength);
  // PalmDOC header: no compression, text length, record count, record size
  header0.writeUInt16BE(1, 0);
  header0.writeUInt32BE(text.length, 4);
  header0.writeUInt16BE(textRecords.length, 8);
  header0.writeUInt16BE(RECORD, 10);
  // MOBI header
  header0.write('MOBI', 16, 'ascii');
  header0.writeUInt32BE(mobiHeaderLength, 20);
  header0.writeUInt32BE(2, 24); // a book
  header0.writeUInt32BE(65001, 28); // UTF-8
  header0.writeUInt32BE(1, 32); // unique id
  header0.writeUInt32BE(6, 36); // file version
  for (let o = 40; o < 80; o += 4) header0.writeUInt32BE(0xffffffff, o);
  header0.writeUInt32BE(textRecords.length + 1, 80); // first non-book record
  header0.writeUInt32BE(16 + mobiHeaderLength, 84); // full name offset
  header0.writeUInt32BE(name.length, 88);
  header0.writeUInt32BE(9, 92); // English
  header0.writeUInt32BE(6, 104); // minimum version
  header0.writeUInt32BE(textRecords.length + 1, 108); // first resource record
  header0.writeUInt32BE(0, 128); // no EXTH
  header0.writeUInt32BE(0, 240); // no trailing entries
  header0.writeUInt32BE(0xffffffff, 244); // no index
  const record0 = Buffer.concat([header0, name, Buffer.alloc(4 - ((name.length) % 4) + 4)]);
  const records = [record0, ...textRecords, Buffer.from([0xe9, 0x8e, 0x0d, 0x0a])];
  const headerSize = 78 + records.length * 8 + 2;
  const db = Buffer.alloc(headerSize);
  db.write(title.slice(0, 31), 0, 'latin1');
  db.write('BOOK', 60, 'ascii');
  db.write('MOBI', 64, 'ascii');
  db.writeUInt16BE(records.length, 76);
  let offset = headerSize;
  records.forEach((r, i) => {
    db.writeUInt32BE(offset, 78 + i * 8);
    db.writeUInt32BE(i * 2, 78 + i * 8 + 4);
    offset += r.length;
  });
  return Buffer.concat([db, ...records]);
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

See [the other file](other%20notes.md).

# Second

Another ${words}.
`;
}

/** Runs an async function body in the page; its answer (or {thrown}) comes back. */
export const inPage = (driver) => (body, ...args) => driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
  (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(done, (e) => done({ thrown: String(e && e.stack || e) }));`, ...args);

/** Polls a page expression until it is truthy (an object counts as true); answers its value. */
export async function until(driver, expression, what, ms = 20000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await driver.executeScript(`try { const v = (${expression}); return v && typeof v === 'object' && !Array.isArray(v) ? true : v; } catch (e) { return null; }`);
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

/** Grants files through the window's drop hook and opens them; answers the problem lines. */
export async function openFiles(driver, paths) {
  const choice = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    TavoBridge.event.listen('ombra-dropped', (e) => done(e.payload)).then(() => TavoBridge.__test.drop(arguments[0]));`, paths);
  if (choice.refused.length > 0) return choice.refused.map((r) => `${r.name}: ${r.reason}`);
  return inPage(driver)('const p = await OmbraDocuments.openChosen(args[0]); OmbraWindow.showBackstage(false); return p;', choice.opened);
}

export function write(file, data) {
  fs.writeFileSync(file, data);
}
