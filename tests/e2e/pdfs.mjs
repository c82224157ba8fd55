// A small PDF writer for the end-to-end tests: pages of Helvetica text, an outline, internal
// links, page labels and padding where a test needs a large file.
import fs from 'node:fs';

/** Writes objects (strings or {dict, stream: Buffer}) with a classic xref table. */
export function assemble(objects, rootRef) {
  const chunks = [Buffer.from('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  let at = chunks[0].length;
  const offsets = [];
  objects.forEach((o, i) => {
    offsets.push(at);
    const parts = typeof o === 'string'
      ? [Buffer.from(`${i + 1} 0 obj\n${o}\nendobj\n`, 'latin1')]
      : [Buffer.from(`${i + 1} 0 obj\n<< ${o.dict} /Length ${o.stream.length} >>\nstream\n`, 'latin1'), o.stream, Buffer.from('\nendstream\nendobj\n', 'latin1')];
    for (const p of parts) { chunks.push(p); at += p.length; }
  });
  const xref = [`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`];
  for (const off of offsets) xref.push(`${String(off).padStart(10, '0')} 00000 n \n`);
  xref.push(`trailer\n<< /Size ${objects.length + 1} /Root ${rootRef} 0 R >>\nstartxref\n${at}\n%%EOF\n`);
  chunks.push(Buffer.from(xref.join(''), 'latin1'));
  return Buffer.concat(chunks);
}

const escape = (t) => t.replace(/[\\()]/g, (c) => '\\' + c);

/**
 * pages: list of {lines: [text], link: page number to link to from the first line, uri: an
 * address linked from the second line}.
 * options: outline [{title, page, count, kids}], labels (PDF /PageLabels dict text),
 * padding (bytes of an unreferenced stream after the pages), contentPadding (bytes of white
 * space inside page 1's content stream).
 */
export function makePdf(pages, options = {}) {
  const o = options;
  const objs = [];
  const add = (x) => { objs.push(x); return objs.length; };
  const catalog = add(null);
  const pagesRef = add(null);
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  const pageRefs = pages.map(() => add(null));
  pages.forEach((p, i) => {
    const text = p.lines.map((l, j) => `BT /F1 20 Tf 72 ${720 - j * 30} Td (${escape(l)}) Tj ET`).join('\n') + '\n';
    const pad = i === 0 && o.contentPadding ? Buffer.alloc(o.contentPadding, 0x20) : Buffer.alloc(0);
    const content = add({ dict: '', stream: Buffer.concat([Buffer.from(text, 'latin1'), pad]) });
    const links = [];
    if (p.link) links.push(add(`<< /Type /Annot /Subtype /Link /Rect [72 715 400 745] /Border [0 0 0] /Dest [${pageRefs[p.link - 1]} 0 R /XYZ 0 792 null] >>`));
    if (p.uri) links.push(add(`<< /Type /Annot /Subtype /Link /Rect [72 685 400 715] /Border [0 0 0] /A << /S /URI /URI (${escape(p.uri)}) >> >>`));
    const annots = links.length ? ` /Annots [${links.map((r) => `${r} 0 R`).join(' ')}]` : '';
    objs[pageRefs[i] - 1] = `<< /Type /Page /Parent ${pagesRef} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R${annots} >>`;
  });
  objs[pagesRef - 1] = `<< /Type /Pages /Kids [${pageRefs.map((r) => `${r} 0 R`).join(' ')}] /Count ${pages.length} >>`;
  let extra = '';
  if (o.outline) {
    const outlines = add(null);
    const items = (list, parent) => {
      const refs = list.map(() => add(null));
      refs.forEach((ref, i) => {
        const e = list[i];
        const kids = e.kids ? items(e.kids, ref) : null;
        const links = [`/Title (${escape(e.title)})`, `/Parent ${parent} 0 R`, `/Dest [${pageRefs[e.page - 1]} 0 R /XYZ 0 792 null]`];
        if (i > 0) links.push(`/Prev ${refs[i - 1]} 0 R`);
        if (i < refs.length - 1) links.push(`/Next ${refs[i + 1]} 0 R`);
        if (kids) links.push(`/First ${kids[0]} 0 R /Last ${kids.at(-1)} 0 R /Count ${e.count ?? kids.length}`);
        objs[ref - 1] = `<< ${links.join(' ')} >>`;
      });
      return refs;
    };
    const top = items(o.outline, outlines);
    objs[outlines - 1] = `<< /Type /Outlines /First ${top[0]} 0 R /Last ${top.at(-1)} 0 R /Count ${top.length} >>`;
    extra += ` /Outlines ${outlines} 0 R /PageMode /UseOutlines`;
  }
  if (o.labels) extra += ` /PageLabels ${o.labels}`;
  if (o.padding) add({ dict: '', stream: Buffer.alloc(o.padding, 0x20) });
  objs[catalog - 1] = `<< /Type /Catalog /Pages ${pagesRef} 0 R${extra} >>`;
  return assemble(objs, catalog);
}

/** The reading test document: five pages, a link from page 1 to page 4, an outline. */
export function bookPdf(word = 'needle') {
  const pages = [1, 2, 3, 4, 5].map((n) => ({
    lines: [n === 1 ? 'Go to page four' : `Page ${n} heading`, `Page ${n} has a ${word} in it`, n % 2 ? `another ${word} here` : 'plain text'],
    link: n === 1 ? 4 : undefined,
    uri: n === 1 ? 'https://example.invalid/ombra-test' : undefined,
  }));
  return makePdf(pages, {
    outline: [
      { title: 'Opening', page: 1 },
      { title: 'Middle', page: 3, count: -1, kids: [{ title: 'Deeper', page: 4 }] },
      { title: 'End', page: 5 },
    ],
  });
}

export function write(file, bytes) {
  fs.writeFileSync(file, bytes);
  return file;
}
