// PDFs made by the tests and benchmarks that need a crowded or hostile file: a page holding many
// annotations, a page of very many drawing operators, a content stream that inflates far beyond
// its size, a flat page tree of very many pages.
import zlib from 'node:zlib';
import { assemble } from './pdfs.mjs';

const FONT = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>';

/**
 * The annotation `i` of a crowded page, cycling through notes with their words, highlights,
 * rectangles and text boxes spread over the page. `popup` is the object number of a note's popup.
 */
function crowdedAnnotation(i, popup) {
  const x = 40 + ((i * 37) % 520);
  const y = 40 + ((i * 53) % 700);
  switch (i % 4) {
    case 0:
      return `<< /Type /Annot /Subtype /Text /Rect [${x} ${y} ${x + 20} ${y + 20}] /F 4 /C [1 0.8 0.2] /Name /Comment /T (Reviewer) /Contents (Note ${i} from the file)${popup ? ` /Popup ${popup} 0 R` : ''} >>`;
    case 1:
      return `<< /Type /Annot /Subtype /Highlight /Rect [${x} ${y} ${x + 60} ${y + 12}] /F 4 /C [1 0.9 0.3] /QuadPoints [${x} ${y + 12} ${x + 60} ${y + 12} ${x} ${y} ${x + 60} ${y}] /T (Reviewer) >>`;
    case 2:
      return `<< /Type /Annot /Subtype /Square /Rect [${x} ${y} ${x + 40} ${y + 30}] /F 4 /C [0.8 0.1 0.2] /BS << /W 2 >> /T (Reviewer) >>`;
    default:
      return `<< /Type /Annot /Subtype /FreeText /Rect [${x} ${y} ${x + 80} ${y + 20}] /F 4 /DA (/Helv 10 Tf 0 0 0 rg) /Contents (Box ${i}) /T (Reviewer) >>`;
  }
}

/**
 * A two-page PDF whose first page holds `count` annotations of the file (notes with popups,
 * highlights, rectangles, text boxes) over a few lines of text.
 */
export function crowdedPdf(count, { popups = true } = {}) {
  const objs = [];
  const add = (x) => { objs.push(x); return objs.length; };
  const catalog = add(null);
  const pages = add(null);
  const font = add(FONT);
  const text = ['A page crowded with annotations', 'Words to read between them', 'and a third line'];
  const content = add({ dict: '', stream: Buffer.from(text.map((l, j) => `BT /F1 20 Tf 72 ${720 - j * 30} Td (${l}) Tj ET`).join('\n'), 'latin1') });
  const second = add({ dict: '', stream: Buffer.from('BT /F1 20 Tf 72 720 Td (Second page) Tj ET', 'latin1') });
  const page1 = add(null);
  const page2 = add(`<< /Type /Page /Parent ${pages} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${second} 0 R >>`);
  const annots = [];
  for (let i = 0; i < count; i++) {
    const note = i % 4 === 0 && popups;
    const ref = add(null);
    const popup = note ? add(`<< /Type /Annot /Subtype /Popup /Parent ${ref} 0 R /Rect [400 600 580 700] /F 28 >>`) : 0;
    objs[ref - 1] = crowdedAnnotation(i, popup);
    annots.push(ref);
    if (popup) annots.push(popup);
  }
  objs[page1 - 1] = `<< /Type /Page /Parent ${pages} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R /Annots [${annots.map((r) => `${r} 0 R`).join(' ')}] >>`;
  objs[pages - 1] = `<< /Type /Pages /Kids [${page1} 0 R ${page2} 0 R] /Count 2 >>`;
  objs[catalog - 1] = `<< /Type /Catalog /Pages ${pages} 0 R >>`;
  return assemble(objs, catalog);
}

/** One page whose content stream is `content` (a Buffer), stored as it is or under `filter`. */
function onePage(content, filter, extraPages = 0) {
  const objs = [];
  const add = (x) => { objs.push(x); return objs.length; };
  const catalog = add(null);
  const pages = add(null);
  const font = add(FONT);
  const stream = add({ dict: filter ? `/Filter /${filter}` : '', stream: content });
  const page = add(`<< /Type /Page /Parent ${pages} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${stream} 0 R >>`);
  const kids = [page];
  const plain = add({ dict: '', stream: Buffer.from('BT /F1 20 Tf 72 720 Td (A plain page after it) Tj ET', 'latin1') });
  for (let i = 0; i < extraPages; i++) kids.push(add(`<< /Type /Page /Parent ${pages} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${plain} 0 R >>`));
  objs[pages - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`;
  objs[catalog - 1] = `<< /Type /Catalog /Pages ${pages} 0 R >>`;
  return assemble(objs, catalog);
}

/**
 * A first page of about `mib` MiB of drawing operators (short strokes, each its own path), then a
 * plain second page.
 */
export function operatorsPdf(mib) {
  const unit = [];
  for (let i = 0; i < 1000; i++) {
    const x = (i * 7) % 600;
    const y = (i * 11) % 780;
    unit.push(`${x} ${y} m ${x + 3} ${y + 4} l S`);
  }
  const block = Buffer.from(`${unit.join('\n')}\n`, 'latin1');
  const copies = Math.ceil((mib * 1048576) / block.length);
  return onePage(Buffer.concat([Buffer.from('0.5 w 0 0 1 RG\n', 'latin1'), ...Array(copies).fill(block)]), null, 1);
}

/** A first page whose Flate content stream inflates to `mib` MiB (one line of text, then spaces), then a plain page. */
export function flateBombPdf(mib) {
  const head = Buffer.from('BT /F1 20 Tf 72 720 Td (Before the blank) Tj ET\n', 'latin1');
  return onePage(deflatedRepeat(head, Buffer.alloc(1 << 20, 0x20), mib), 'FlateDecode', 1);
}

/**
 * `head` then `count` copies of `chunk` as one zlib stream, made without holding the inflated
 * bytes: raw deflate pieces ended by a sync flush follow each other, then an empty final block.
 */
function deflatedRepeat(head, chunk, count) {
  const flush = { level: 9, finishFlush: zlib.constants.Z_SYNC_FLUSH };
  const piece = zlib.deflateRawSync(chunk, flush);
  let adler = adler32(1, head);
  for (let i = 0; i < count; i++) adler = adler32(adler, chunk);
  const trailer = Buffer.alloc(4);
  trailer.writeUInt32BE(adler);
  return Buffer.concat([Buffer.from([0x78, 0xda]), zlib.deflateRawSync(head, flush), ...Array(count).fill(piece),
    zlib.deflateRawSync(Buffer.alloc(0), { level: 9 }), trailer]);
}

function adler32(start, bytes) {
  let a = start & 0xffff;
  let b = (start >>> 16) & 0xffff;
  for (let i = 0; i < bytes.length; i += 3800) {
    const end = Math.min(bytes.length, i + 3800);
    for (let j = i; j < end; j++) { a += bytes[j]; b += a; }
    a %= 65521;
    b %= 65521;
  }
  return ((b << 16) | a) >>> 0;
}

/** `count` pages of one line each, all in one flat /Kids list, sharing one content stream per 100 pages. */
export function flatTreePdf(count) {
  const objs = [];
  const add = (x) => { objs.push(x); return objs.length; };
  const catalog = add(null);
  const pages = add(null);
  const font = add(FONT);
  const kids = [];
  let content = 0;
  for (let i = 0; i < count; i++) {
    if (i % 100 === 0) content = add({ dict: '', stream: Buffer.from(`BT /F1 20 Tf 72 720 Td (Pages ${i + 1} to ${Math.min(count, i + 100)}) Tj ET`, 'latin1') });
    kids.push(add(`<< /Type /Page /Parent ${pages} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`));
  }
  objs[pages - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${count} >>`;
  objs[catalog - 1] = `<< /Type /Catalog /Pages ${pages} 0 R >>`;
  return assemble(objs, catalog);
}
