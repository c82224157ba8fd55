// pdf.js's Node build in the page tests.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

/** Node 20 lacks two builtins that pdf.js 6 takes for granted (the web view has them). */
export function nodeShims() {
  Promise.withResolvers ??= function withResolvers() {
    let resolve;
    let reject;
    const promise = new Promise((yes, no) => { resolve = yes; reject = no; });
    return { promise, resolve, reject };
  };
  ArrayBuffer.prototype.transferToFixedLength ??= function transferToFixedLength(n = this.byteLength) {
    const copy = new ArrayBuffer(n);
    new Uint8Array(copy).set(new Uint8Array(this, 0, Math.min(n, this.byteLength)));
    return copy;
  };
}

/** A PDF of the given object texts (object 1 is the catalogue) with a classic xref table. */
export function pdfOf(objects) {
  let out = '%PDF-1.7\n';
  const offsets = objects.map((o, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new TextEncoder().encode(out);
}

/**
 * pdf.js's Node build with its worker changed exactly as the vendoring step changes it, copied
 * into `dir`; `root` is the source tree. With `page`, its own side (pdf.mjs) is changed too.
 * Call nodeShims() first.
 */
export async function changedPdfjs(root, dir, { page = false } = {}) {
  const legacy = path.join(root, 'node_modules/pdfjs-dist/legacy/build');
  const { applyChanges } = await import(pathToFileURL(path.join(root, 'front/tools/replace.mjs')));
  const { changes } = await import(pathToFileURL(path.join(root, 'front/tools/changes.mjs')));
  const main = fs.readFileSync(path.join(legacy, 'pdf.mjs'), 'utf8');
  fs.writeFileSync(path.join(dir, 'pdf.mjs'), page ? applyChanges(main, changes['pdfjs/pdf.mjs'], 'pdf.mjs') : main);
  const worker = fs.readFileSync(path.join(legacy, 'pdf.worker.mjs'), 'utf8');
  fs.writeFileSync(path.join(dir, 'pdf.worker.mjs'), applyChanges(worker, changes['pdfjs/pdf.worker.mjs'], 'pdf.worker.mjs'));
  return import(pathToFileURL(path.join(dir, 'pdf.mjs')).href);
}
