// The work one page may cost, in pdf.js with its worker changed as the vendoring step changes it:
// a page drawn from more content operators than the bound ends with the sentence rather than
// with what was read of it (and again when asked again), while the page beside it and a page at
// the bound are drawn; of a page's many annotations only the first are read, the worker says how
// many the page holds, and a save keeps every one of them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { nodeShims, pdfOf, changedPdfjs } from './pdfjs-node.mjs';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const A = createRequire(import.meta.url)(path.join(root, 'front/annotations.js'));
const skip = !fs.existsSync(path.join(root, 'node_modules/pdfjs-dist/legacy/build')) ? 'pdfjs-dist is not installed'
  : spawnSync('qpdf', ['--version']).status !== 0 ? 'qpdf is not installed' : false;

// The bounds as the vendored worker holds them (front/tools/pdfjs-bounds.js).
const bounds = fs.readFileSync(path.join(root, 'front/tools/pdfjs-bounds.js'), 'utf8');
const bound = (name) => Number(new RegExp(`const ${name} = (\\d+);`).exec(bounds)[1]);
const OPERATORS = bound('OMBRA_PAGE_OPERATORS');
const ANNOTATIONS = bound('OMBRA_PAGE_ANNOTATIONS');
const SENTENCE = 'This page is too complex to draw.';

let dir;
let pdfjs;
before(async () => {
  if (skip) return;
  nodeShims();
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-bounds-'));
  // Both sides changed: the page's side of pdf.js is where a drawing past the bound ends.
  pdfjs = await changedPdfjs(root, dir, { page: true });
});
after(() => { if (dir) fs.rmSync(dir, { recursive: true, force: true }); });

/** Page 1 is drawn from `count` content operators (paths ended unpainted); page 2 holds one square. */
function operatorsPdf(count) {
  const content = 'n '.repeat(count);
  return pdfOf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    '<< /Length 16 >>\nstream\n0 0 100 100 re f\nendstream',
  ]);
}

/** One page holding `count` square annotations (objects 5 on). */
function annotatedPdf(count) {
  const annots = Array.from({ length: count }, (_, i) => `${i + 5} 0 R`).join(' ');
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Annots [${annots}] >>`,
    '<< /Length 16 >>\nstream\n0 0 100 100 re f\nendstream',
  ];
  for (let i = 0; i < count; i++) {
    const x = (i * 7) % 560;
    const y = (i * 11) % 760;
    objects.push(`<< /Type /Annot /Subtype /Square /Rect [${x} ${y} ${x + 20} ${y + 20}] /C [1 0 0] /NM (a${i}) >>`);
  }
  return pdfOf(objects);
}

const open = (bytes) => pdfjs.getDocument({ data: bytes, verbosity: 0, useSystemFonts: false }).promise;
const drawing = async (doc, n) => (await doc.getPage(n)).getOperatorList({ annotationMode: pdfjs.AnnotationMode.ENABLE_FORMS });

test('a page past the operator bound ends with the sentence; the page beside it and a page at the bound are drawn', { skip }, async () => {
  const over = await open(operatorsPdf(OPERATORS + 1));
  try {
    await assert.rejects(drawing(over, 1), (e) => e.message === SENTENCE, 'page 1 ends with the sentence');
    // Asked again (the page drawn anew) it is read again, not taken from what was read before.
    await assert.rejects(drawing(over, 1), (e) => e.message === SENTENCE, 'page 1 again');
    assert.ok((await drawing(over, 2)).fnArray.length > 0, 'page 2 is drawn');
  } finally {
    await over.loadingTask.destroy();
  }
  const under = await open(operatorsPdf(OPERATORS));
  try {
    await drawing(under, 1); // a page at the bound is drawn
  } finally {
    await under.loadingTask.destroy();
  }
});

test('of a crowded page only the first annotations are read; the worker tells how many it holds; a save keeps them all', { skip }, async () => {
  const table = [[ANNOTATIONS - 1, ANNOTATIONS - 1], [ANNOTATIONS, ANNOTATIONS], [ANNOTATIONS + 5, ANNOTATIONS]];
  for (const [count, read] of table) {
    const doc = await open(annotatedPdf(count));
    try {
      const page = await doc.getPage(1);
      const found = await page.getAnnotations();
      assert.equal(found.length, read, `${count} annotations: ${read} read`);
      assert.deepEqual(found.map((a) => a.id), Array.from({ length: read }, (_, i) => `${i + 5}R`), 'the first ones, in order');
      assert.deepEqual(await doc._transport.messageHandler.sendWithPromise('OmbraAnnotationCount', { pageIndex: 0 }),
        { all: count, read }, `${count} annotations: the count`);
      if (count > read) {
        // A new annotation saved beside them: page 1 lists every one of the file's and the new one.
        const set = new A.AnnotationSet();
        set.apply([{ key: 'h', after: A.create('highlight', 1, { quads: [[20, 280, 120, 280, 20, 260, 120, 260]] }, 'Ada', 0) }]);
        set.storageEntries(0).forEach((e, i) => doc.annotationStorage.setValue(`pdfjs_internal_editor_${i}`, e));
        const saved = path.join(dir, 'saved.pdf');
        fs.writeFileSync(saved, await doc.saveDocument());
        const check = spawnSync('qpdf', ['--check', saved]);
        assert.equal(check.status, 0, `qpdf --check: ${check.stdout}${check.stderr}`);
        const pageDict = spawnSync('qpdf', ['--show-object=3', saved], { maxBuffer: 64 << 20 }).stdout.toString();
        assert.equal((/\/Annots \[([^\]]*)\]/.exec(pageDict)[1].match(/\d+ \d+ R/g) || []).length, count + 1, 'page 1 lists them all and the new one');
      }
    } finally {
      await doc.loadingTask.destroy();
    }
  }
});
