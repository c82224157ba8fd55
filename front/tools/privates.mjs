// The members of the vendored pdf.js that the page touches though pdf.js does not publish them for
// that: private members it reads or wraps, and public ones it redefines. Each is named here once and
// checked against the vendored files at build time (after vendor.mjs), like the anchored changes:
// a member that the next pdf.js renames or drops stops the build with its name, instead of leaving
// the page's wrapper on a field that nothing calls any more.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const privates = [
  {
    file: 'pdfjs/pdf_viewer.mjs', owner: 'PDFViewer', member: '_pages', kind: 'field',
    use: 'page-window.js lays its window out over the list of page views and hands the viewer the shown ones while it looks for the visible pages',
  },
  {
    file: 'pdfjs/pdf_viewer.mjs', owner: 'PDFViewer', member: '_getVisiblePages', kind: 'method',
    use: 'page-window.js wraps it, so that the viewer only ever measures the views in the page',
  },
  {
    file: 'pdfjs/pdf_viewer.mjs', owner: 'PDFViewer', member: '_setCurrentPageNumber', kind: 'method',
    use: 'page-window.js wraps it, so that a jump brings its page into the window first',
  },
  {
    file: 'pdfjs/pdf_viewer.mjs', owner: 'PDFViewer', member: 'scrollPageIntoView', kind: 'method',
    use: 'page-window.js wraps it, so that a page scrolled to is in the window first',
  },
  {
    file: 'pdfjs/pdf_viewer.mjs', owner: 'PDFRenderingQueue', member: 'renderView', kind: 'method',
    use: 'page-window.js wraps it, so that a view that left the window is not drawn',
  },
  {
    file: 'pdfjs/pdf_viewer.mjs', owner: 'PDFViewer', member: 'scroll', kind: 'field',
    use: 'page-window.js reads which way the view last moved (the side the viewer draws ahead on) to stop the drawings behind it',
  },
  {
    file: 'pdfjs/pdf_viewer.mjs', owner: 'PDFRenderingQueue', member: 'setThumbnailViewer', kind: 'method',
    use: "pdf-document.js hands it the thumbnails' turns, which the queue gives once the view's pages are drawn",
  },
  {
    file: 'pdfjs/pdf_viewer.mjs', owner: 'PDFPageView', member: '_optionalContentConfigPromise', kind: 'field',
    use: 'page-stand-in.js keeps the optional content of the view a stand-in replaces',
  },
  // pdf-document.js asks the worker for a page's search text: document, transport, message handler.
  ...[['PDFDocumentProxy', '_transport', 'field'], ['WorkerTransport', 'messageHandler', 'field'], ['MessageHandler', 'sendWithPromise', 'method']]
    .map(([owner, member, kind]) => ({ file: 'pdfjs/pdf.mjs', owner, member, kind, use: "pdf-document.js asks the worker for a page's search text through it" })),
  ...['highlightMatches', 'pageMatches', 'pageMatchesLength', 'selected', 'state'].map((member) => ({
    file: 'pdfjs/pdf_viewer.mjs', owner: 'PDFFindController', member, kind: 'getter',
    use: "pdf-document.js's marks of the page's own search results stand in for the find controller, whose members the text layers read",
  })),
  {
    file: 'pdfjs/pdf_viewer.mjs', owner: 'PDFFindController', member: 'scrollMatchIntoView', kind: 'method',
    use: "pdf-document.js's marks of the page's own search results stand in for the find controller, which the text layers ask to scroll to the selected match",
  },
  {
    file: 'pdfjs/pdf.mjs', owner: 'AnnotationStorage', member: 'modifiedIds', kind: 'getter',
    use: 'annotation-layer.js redefines it, so that the drawn pages leave off the annotations the layer draws itself',
  },
  {
    file: 'pdfjs/pdf.mjs', owner: 'SignatureExtractor', member: 'extractContoursFromText', kind: 'method',
    needs: 'new OffscreenCanvas(',
    use: 'signatures.js swaps the global OffscreenCanvas around it, since an off-screen canvas cannot see the page\'s fonts',
  },
];

/** The body of a top-level class of a bundled file, or null when the file has no such class. */
function classBody(text, owner) {
  const start = new RegExp(`^class ${owner}\\b[^\\n]*\\{$`, 'm').exec(text);
  if (!start) return null;
  const rest = text.slice(start.index + start[0].length);
  const end = /^(?:class |function |const |let |var |export |\/\/ )/m.exec(rest);
  return end ? rest.slice(0, end.index) : rest;
}

/** Whether `body` defines `member` as a method, getter or field (set on `this` or declared). */
function defines(body, member, kind) {
  const name = member.replace(/[$]/g, '\\$&');
  const method = new RegExp(`^\\s+(?:static\\s+)?(?:async\\s+)?${name}\\s*\\(`, 'm');
  const getter = new RegExp(`^\\s+(?:static\\s+)?get\\s+${name}\\s*\\(`, 'm');
  const field = new RegExp(`(?:\\bthis\\.${name}\\s*=[^=]|^\\s+${name}\\s*=[^=])`, 'm');
  return { method, getter, field }[kind].test(body);
}

/** The problems of the table against the vendored folder `vendor`: one sentence for each member gone. */
export function checkPrivates(vendor, table = privates) {
  const problems = [];
  const texts = new Map();
  for (const p of table) {
    const where = path.join(vendor, p.file);
    if (!texts.has(where)) texts.set(where, fs.existsSync(where) ? fs.readFileSync(where, 'utf8') : null);
    const text = texts.get(where);
    const what = `${p.owner}.${p.member}`;
    if (text === null) {
      problems.push(`${p.file} is missing, so ${what} cannot be checked`);
      continue;
    }
    const body = classBody(text, p.owner);
    if (body === null) problems.push(`${p.file}: the class ${p.owner} is gone, and with it ${what}, which ${p.use}`);
    else if (!defines(body, p.member, p.kind)) problems.push(`${p.file}: pdf.js no longer has the ${p.kind} ${what}, which ${p.use}`);
    else if (p.needs && !body.includes(p.needs)) problems.push(`${p.file}: ${what} no longer uses ${p.needs.trim()}, which ${p.use}`);
  }
  return problems;
}

async function main() {
  const at = process.argv.indexOf('--vendor');
  if (at < 0 || !process.argv[at + 1]) throw new Error('usage: privates.mjs --vendor <the page\'s vendor folder>');
  const problems = checkPrivates(process.argv[at + 1]);
  if (problems.length > 0) throw new Error(`the page touches members that the vendored pdf.js lacks:\n  ${problems.join('\n  ')}`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.error(`vendoring failed: ${e.message}`);
    process.exit(1);
  });
}
