// The writers added to pdf.js: every annotation kind the page makes goes through pdf.js's save
// (the worker changed as the vendoring step changes it), and outside readers check the result:
// qpdf for the structure, the objects and the appearance operators, poppler for the pixels, and
// pdf.js itself reading the same kinds back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { changedPdfjs, nodeShims, pdfOf } from './pdfjs-node.mjs';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const A = createRequire(import.meta.url)(path.join(root, 'front/annotations.js'));
const legacy = path.join(root, 'node_modules/pdfjs-dist/legacy/build');
const have = (tool, flag = '--version') => spawnSync(tool, [flag]).status === 0;
const skip = !fs.existsSync(legacy) ? 'pdfjs-dist is not installed' : !have('qpdf') ? 'qpdf is not installed' : false;

const NOW = Date.UTC(2024, 0, 2, 3, 4, 5);
let dir;
let pdfjs;

before(async () => {
  if (skip) return;
  nodeShims();
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-writers-'));
  pdfjs = await changedPdfjs(root, dir);
});
after(() => { if (dir) fs.rmSync(dir, { recursive: true, force: true }); });

/** A one-page PDF with a line of text, a square that has an /NM, and two free texts without appearance. */
function samplePdf() {
  const text = 'BT /F1 18 Tf 60 700 Td (Annotated words on the page) Tj ET';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> /Annots [6 0 R 7 0 R 8 0 R 9 0 R 10 0 R] >>',
    `<< /Length ${text.length} >>\nstream\n${text}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    '<< /Type /Annot /Subtype /Square /Rect [400 400 500 450] /C [0 0 1] /NM (keep-me) >>',
    '<< /Type /Annot /Subtype /FreeText /Rect [60 60 200 90] /DA (/Helv Tf 0 g) /DS (font: Helvetica,sans-serif 300pt) /Contents (big) >>',
    '<< /Type /Annot /Subtype /FreeText /Rect [60 100 200 130] /DA (/Helv Tf 0 g) /DS (font-size:14pt; color:#000000) /Contents (fourteen) >>',
    '<< /Type /Annot /Subtype /Line /Rect [300 300 400 400] /L [300 400 400 300] /C [0 0 0] >>',
    '<< /Type /Annot /Subtype /Line /Rect [300 200 400 260] /L [300 250 400 210] /LE [/OpenArrow /None] /C [0 0 0] >>',
  ];
  return pdfOf(objects);
}

async function open(data) {
  const doc = await pdfjs.getDocument({ data, verbosity: 0, standardFontDataUrl: `${path.join(legacy, '../../standard_fonts')}/` }).promise;
  const found = await (await doc.getPage(1)).getAnnotations();
  return { doc, found, records: found.map((a) => A.fromPdf(a, 1)).filter(Boolean) };
}

/** Saves `records` (and `extra` raw entries) into the sample; answers the bytes. */
async function saved(records, extra = []) {
  const first = await open(samplePdf());
  const set = new A.AnnotationSet();
  set.addFromFile(first.records);
  set.apply(records.map((r) => ({ key: r.key, after: r })));
  set.storageEntries(NOW).concat(extra).forEach((e, i) => first.doc.annotationStorage.setValue(`pdfjs_internal_editor_ombra${i}`, e));
  return first.doc.saveDocument();
}

/** qpdf's view of a file: its objects, with stream data decoded. */
function qpdfObjects(file) {
  const r = spawnSync('qpdf', ['--json=2', '--json-stream-data=inline', '--decode-level=generalized', file], { encoding: 'utf8', maxBuffer: 1 << 26 });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout).qpdf[1];
}

const streamText = (objects, ref) => Buffer.from(objects[`obj:${ref}`].stream.data, 'base64').toString('latin1');
const annotsOf = (objects) => Object.values(objects).map((o) => o.value).filter((v) => v && v['/Type'] === '/Annot');

const SIG_CONTENT = 'q 0 0 1 rg 0 0 40 20 re f Q BT /HeBo 10 Tf 2 6 Td (Ada) Tj ET q 20 0 0 10 40 0 cm /Im0 Do Q';

/** One record of every kind the page writes. */
function everyKind() {
  const quad = (x, y, w, h) => [x, y + h, x + w, y + h, x, y, x + w, y];
  const make = (kind, fields) => A.create(kind, 1, fields, 'Ada', NOW);
  return [
    make('highlight', { quads: [quad(60, 695, 120, 24)], contents: 'why' }),
    make('underline', { quads: [quad(100, 600, 100, 14)] }),
    make('strike', { quads: [quad(100, 560, 100, 14)] }),
    make('note', { rect: [300, 650, 322, 672], contents: 'a note' }),
    make('textbox', { rect: [300, 500, 450, 540], text: 'a < b\nline two', fontSize: 14, color: [0, 51, 102] }),
    make('pen', { paths: [[60, 300, 100, 360, 140, 300]] }),
    make('line', { line: [200, 300, 300, 350] }),
    make('arrow', { line: [200, 250, 300, 250], color: [0, 102, 204] }),
    make('rectangle', { rect: [100, 100, 200, 150], fill: [158, 222, 120], dash: [4, 3] }),
    make('ellipse', { rect: [250, 100, 350, 160] }),
    Object.assign(make('signature', { rect: [400, 200, 520, 260], alt: 'Signed by Ada' }), {
      sig: { bbox: [0, 0, 60, 20], content: SIG_CONTENT, images: [{ id: 'img1', name: 'Im0' }] },
    }),
  ];
}

const WANT = {
  highlight: ['/Highlight', [1, 228 / 255, 92 / 255]],
  underline: ['/Underline', [0, 0.4, 0.8]],
  strike: ['/StrikeOut', [0.8, 32 / 255, 48 / 255]],
  note: ['/Text', [1, 214 / 255, 64 / 255]],
  textbox: ['/FreeText', null],
  pen: ['/Ink', [0.8, 32 / 255, 48 / 255]],
  line: ['/Line', [32 / 255, 32 / 255, 32 / 255]],
  arrow: ['/Line', [0, 0.4, 0.8]],
  rectangle: ['/Square', [0.8, 32 / 255, 48 / 255]],
  ellipse: ['/Circle', [0.8, 32 / 255, 48 / 255]],
  signature: ['/Stamp', null],
};

test('every kind is written, passes qpdf, renders, and reads back as the same kinds', { skip }, async () => {
  A.imagePixels = (id) => (id === 'img1' ? { width: 2, height: 1, rgb: [255, 0, 0, 0, 0, 255], alpha: [255, 128] } : null);
  const records = everyKind();
  const file = path.join(dir, 'every.pdf');
  fs.writeFileSync(file, await saved(records));

  const check = spawnSync('qpdf', ['--check', file], { encoding: 'utf8' });
  assert.equal(check.status, 0, check.stdout + check.stderr);

  const objects = qpdfObjects(file);
  const annots = annotsOf(objects).filter((a) => a['/NM'] && a['/NM'].startsWith('u:ombra-'));
  const subtypes = annots.map((a) => a['/Subtype']).sort();
  assert.deepEqual(subtypes, Object.values(WANT).map(([s]) => s).sort(), 'one new annotation of each kind');
  for (const a of annots) {
    assert.match(a['/NM'], /^u:ombra-\d+-[0-9a-z]+$/);
    assert.match(a['/M'], /^u:D:\d{14}$/);
    assert.equal(a['/P'], '3 0 R');
    assert.ok(a['/AP'] && a['/AP']['/N'], `${a['/Subtype']} has an appearance`);
  }
  const byColour = (subtype, colour) => annots.find((a) => a['/Subtype'] === subtype
    && (!colour || a['/C'].every((c, i) => Math.abs(c - colour[i]) < 1e-3)));
  for (const [kind, [subtype, colour]] of Object.entries(WANT)) assert.ok(byColour(subtype, colour), `${kind}: ${subtype} in its colour`);

  const note = byColour('/Text');
  assert.equal(note['/F'], 28);
  assert.equal(note['/Open'], undefined);
  assert.equal(objects[`obj:${note['/Popup']}`].value['/Open'], undefined, 'its popup has no /Open either');
  const box = byColour('/FreeText');
  assert.match(box['/RC'], /<p dir="ltr"><span style="font-family:Helvetica">a &lt; b<\/span><\/p><p dir="ltr">/);
  assert.match(box['/RC'], /^u:<\?xml version="1.0"\?><body xmlns="http:\/\/www.w3.org\/1999\/xhtml" xmlns:xfa="http:\/\/www.xfa.org\/schema\/xfa-data\/1.0\/" xfa:spec="2.0.2" style="font-size:14pt;/);
  assert.equal(box['/DS'], 'u:font: Helvetica,sans-serif 14pt; text-align:left; color:#003366');
  const arrow = byColour('/Line', WANT.arrow[1]);
  assert.deepEqual(arrow['/LE'], ['/None', '/OpenArrow']);
  const rect = byColour('/Square', WANT.rectangle[1]);
  assert.deepEqual([rect['/BS']['/S'], rect['/BS']['/D'], rect['/IC'].length], ['/D', [4, 3], 3]);

  const appearance = (a) => streamText(objects, a['/AP']['/N']);
  assert.match(appearance(byColour('/Underline')), /^1 w\n100 601\.4 m\n200 601\.4 l\nS$/m, 'underline: 1 wide at 1.4 above the bottom');
  assert.match(appearance(byColour('/StrikeOut')), /^1 w\n100 565\.88 m\n200 565\.88 l\nS$/m, 'strike: at 5.88');
  assert.match(appearance(rect), /^101 101 98 48 re\nB$/m, 'the rectangle inset by half its width, filled');
  assert.match(appearance(arrow), /1 J 1 j[\s\S]* m\n300 250 l\n[\d. ]+ l\nS$/, 'an open head at the second end');

  const stamp = byColour('/Stamp');
  assert.equal(stamp['/Contents'], 'u:Signed by Ada');
  const form = objects[`obj:${stamp['/AP']['/N']}`].stream.dict;
  assert.deepEqual(Object.keys(form['/Resources']['/Font']), ['/HeBo'], 'only the font its content uses');
  const image = objects[`obj:${form['/Resources']['/XObject']['/Im0']}`].stream.dict;
  assert.deepEqual([image['/Width'], image['/Height'], image['/ColorSpace'], typeof image['/SMask']], [2, 1, '/DeviceRGB', 'string']);

  const again = await open(new Uint8Array(fs.readFileSync(file)));
  const kinds = again.records.filter((r) => r.created === new Date(NOW).toISOString()).map((r) => r.kind).sort();
  assert.deepEqual(kinds, records.map((r) => (r.kind === 'signature' ? 'stamp' : r.kind)).sort());

  if (have('pdftoppm', '-v')) {
    const png = path.join(dir, 'every');
    const r = spawnSync('pdftoppm', ['-png', '-r', '50', '-singlefile', file, png]);
    assert.equal(r.status, 0, String(r.stderr));
    assert.ok(fs.statSync(`${png}.png`).size > 2000);
    if (process.env.OMBRA_KEEP_PNG) fs.copyFileSync(`${png}.png`, process.env.OMBRA_KEEP_PNG);
  }
});

test('lines read back in their own direction, an arrow with its head at its second end', { skip }, async () => {
  const lines = (await open(samplePdf())).records.filter((r) => r.kind === 'line' || r.kind === 'arrow').map((r) => [r.kind, r.line]);
  assert.deepEqual(lines, [['line', [300, 400, 400, 300]], ['arrow', [400, 210, 300, 250]]]);
});

test('a replaced annotation keeps its /NM, and a free text takes its size from /DS', { skip }, async () => {
  const first = await open(samplePdf());
  const sizes = first.records.filter((r) => r.kind === 'textbox').map((r) => [r.text, r.fontSize]);
  assert.deepEqual(sizes, [['big', 10], ['fourteen', 14]], 'over 200 points is not believed');
  const square = first.records.find((r) => r.kind === 'rectangle');
  const moved = Object.assign(A.moved(square, 10, 0), { changedFromFile: true });
  const file = path.join(dir, 'replaced.pdf');
  fs.writeFileSync(file, await saved([moved]));
  const a = annotsOf(qpdfObjects(file)).find((x) => x['/Subtype'] === '/Square');
  assert.deepEqual([a['/NM'], a['/Rect'].slice(0, 2)], ['u:keep-me', [410, 400]]);
});

test('what cannot be written stops the save instead of being left out', { skip }, async () => {
  const cases = [
    ['an image of the wrong size', () => {
      A.imagePixels = () => ({ width: 3, height: 3, rgb: [1, 2, 3], alpha: null });
      return [everyKind().find((r) => r.kind === 'signature')];
    }, [], /TavoOmbra: signature image Im0 does not match its size/],
    ['a type with no writer', () => [], [{ annotationType: 1099, pageIndex: 0, rect: [0, 0, 9, 9], color: [0, 0, 0] }],
      /TavoOmbra: annotations of type 1099 cannot be written/],
  ];
  for (const [name, records, extra, message] of cases) await assert.rejects(saved(records(), extra), message, name);

  A.imagePixels = () => null;
  const set = new A.AnnotationSet();
  const sig = everyKind().find((r) => r.kind === 'signature');
  set.apply([{ key: sig.key, after: sig }]);
  assert.throws(() => set.storageEntries(NOW), /^Error: the signature on page 1 could not be kept: The signature's image is not ready/);
});
