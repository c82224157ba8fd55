// In the real window: the overlay of one page holding 1,000 annotations redrawn, as a ratio to
// pdf.js drawing that page's canvas at the same zoom (overlay_ratio, target at most 0.5); the
// bytes of a save of a 300-page PDF with 1,000 new annotations against the same with one
// (annot_save_ratio, target at most 2). Medians of alternated rounds.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makePdf, write } from '../../tests/e2e/pdfs.mjs';

const build = path.resolve(process.argv[2] || 'build');
process.env.OMBRA_APP = path.join(build, 'src/tavoombra');
const { start } = await import('../../tests/e2e/harness.mjs');
const rounds = Number(process.env.ROUNDS || 7);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-annotations-'));
const pages = Array.from({ length: 300 }, (_, i) => ({ lines: [`Page ${i + 1}`, 'A few words to mark on every page', 'and a second line'] }));
const file = write(path.join(dir, 'long.pdf'), makePdf(pages));

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

/** Makes `n` records of mixed kinds on `page` (or spread over the pages when page is 0). */
const MAKE = `(n, page) => {
  const A = OmbraAnnotations;
  const kinds = ['highlight', 'underline', 'pen', 'line', 'arrow', 'rectangle', 'ellipse', 'note', 'textbox', 'strike'];
  return Array.from({ length: n }, (_, i) => {
    const p = page || 1 + (i % 300);
    const x = 40 + (i * 7) % 500, y = 60 + (i * 13) % 680;
    const kind = kinds[i % kinds.length];
    const f = { highlight: { quads: [[x, y + 12, x + 60, y + 12, x, y, x + 60, y]] }, underline: { quads: [[x, y + 12, x + 60, y + 12, x, y, x + 60, y]] },
      strike: { quads: [[x, y + 12, x + 60, y + 12, x, y, x + 60, y]] }, pen: { paths: [[x, y, x + 10, y + 20, x + 20, y, x + 30, y + 20]] },
      line: { line: [x, y, x + 50, y + 30] }, arrow: { line: [x, y, x + 50, y] }, rectangle: { rect: [x, y, x + 40, y + 30] },
      ellipse: { rect: [x, y, x + 40, y + 30] }, note: { rect: [x, y, x + 22, y + 22], contents: 'note ' + i },
      textbox: { rect: [x, y, x + 80, y + 20], text: 'box ' + i } }[kind];
    return A.create(kind, p, f, 'Bench');
  });
}`;

const run = await start([file]);
try {
  const { driver } = run;
  await driver.wait(async () => driver.executeScript(`const d = OmbraDocuments.active;
    return Boolean(d && d.annotations && d.scroller.querySelector('.page[data-page-number="1"] canvas'));`), 60000);
  const figures = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const rounds = arguments[0];
    const make = ${MAKE};
    (async () => {
      const doc = OmbraDocuments.active;
      const layer = doc.annotations;
      layer.commit(make(1000, 1).map((r) => ({ key: r.key, after: r })), 'Bench page');
      const page = await doc.pdf.getPage(1);
      const viewport = page.getViewport({ scale: layer.scale(1) * (window.devicePixelRatio || 1) });
      const canvas = document.createElement('canvas');
      canvas.width = Math.ceil(viewport.width);
      canvas.height = Math.ceil(viewport.height);
      const overlay = [];
      const canvasMs = [];
      for (let i = 0; i < rounds; i++) {
        let t = performance.now();
        layer.drawPage(1);
        overlay.push(performance.now() - t);
        t = performance.now();
        await page.render({ canvas, canvasContext: canvas.getContext('2d'), viewport }).promise;
        canvasMs.push(performance.now() - t);
      }
      layer.undo();
      layer.set.future = [];
      layer.commit(make(1, 0).map((r) => ({ key: r.key, after: r })), 'One');
      layer.commit(make(999, 0).map((r) => ({ key: r.key, after: r })), 'Many');
      const one = [];
      const many = [];
      const oneStore = [];
      const manyStore = [];
      for (let i = 0; i < rounds; i++) {
        for (const which of i % 2 ? ['many', 'one'] : ['one', 'many']) {
          if (which === 'one') layer.undo(); else if (layer.set.canRedo()) layer.redo();
          const t = performance.now();
          const bytes = await OmbraSaving.bytesOf(doc);
          const t1 = performance.now();
          const saved = await OmbraSaving.save(doc);
          if (!saved) throw new Error('the save failed');
          (which === 'one' ? one : many).push(performance.now() - t1);
          (which === 'one' ? oneStore : manyStore).push(t1 - t);
        }
      }
      return { overlay, canvasMs, one, many, oneStore, manyStore };
    })().then(done, (e) => done({ error: String(e && e.stack || e) }));`, rounds);
  if (figures.error) throw new Error(figures.error);
  const ov = median(figures.overlay);
  const cv = median(figures.canvasMs);
  const one = median(figures.one);
  const many = median(figures.many);
  console.log(`overlay_ms_median=${ov.toFixed(1)} canvas_ms_median=${cv.toFixed(1)} save_one_ms_median=${one.toFixed(1)} save_1000_ms_median=${many.toFixed(1)} rounds=${rounds}`);
  console.log(`bytes_only_ms_median one=${median(figures.oneStore).toFixed(1)} many=${median(figures.manyStore).toFixed(1)}`);
  console.log(`annot_save_ratio=${(many / one).toFixed(3)}`);
  console.log(`overlay_ratio=${(ov / cv).toFixed(3)}`);
} finally {
  await run.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
