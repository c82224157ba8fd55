// The PDF engine's own resources load in its worker inside the real window: a JPEG 2000 picture
// (whose decoder falls back from WebAssembly to a script this web engine can run), a fax picture,
// text through a predefined CMap, text in a standard font and a tiny picture under a huge mask are
// drawn with about the ink poppler gives them, in the view and by the engine itself, and the
// pictures printed with it too.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome } from './harness.mjs';
import { page, until, openFile } from './saving-steps.mjs';
import { enginePages, popplerInk } from './engine-pages.mjs';

const home = tempHome();
const files = Object.fromEntries(Object.entries(enginePages).map(([kind, make]) => {
  const file = path.join(home.HOME, `${kind}.pdf`);
  fs.writeFileSync(file, make());
  return [kind, file];
}));

let run;
after(async () => { if (run) await run.stop(); });

/** Share of dark pixels in a drawing (a picture or a canvas) read through a canvas of its size. */
const INK = `const inkOf = (el, w, h) => {
    const c = document.createElement('canvas');
    c.width = w; c.height = h;
    const g = c.getContext('2d');
    g.fillStyle = '#fff'; g.fillRect(0, 0, w, h);
    g.drawImage(el, 0, 0, w, h);
    const px = g.getImageData(0, 0, w, h).data;
    let ink = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i] + px[i + 1] + px[i + 2] < 600) ink += 1;
    return ink / (px.length / 4);
  };`;

/**
 * The ink of page 1 as the view shows it (its native picture, or the engine's canvas where there
 * is none), and as the engine draws it itself (for a page poppler cannot draw, and for printing).
 */
async function viewInk(name) {
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === ${JSON.stringify(name)} && OmbraDocuments.active.drawnFirst
    && OmbraDocuments.active.scroller.querySelector('.page[data-page-number="1"] :is(img.page-picture, canvas:not([hidden]))')`, `page 1 of ${name} drawn`);
  return page(run, `${INK}
    const d = OmbraDocuments.active;
    const shown = d.scroller.querySelector('.page[data-page-number="1"] :is(img.page-picture, canvas:not([hidden]))');
    const w = shown.naturalWidth || shown.width;
    const h = shown.naturalHeight || shown.height;
    const page = await d.pdf.getPage(1);
    const base = page.getViewport({ scale: 1 });
    const c = document.createElement('canvas');
    const vp = page.getViewport({ scale: w / base.width });
    c.width = w; c.height = h;
    await page.render({ canvas: c, canvasContext: c.getContext('2d'), viewport: vp }).promise;
    return { view: inkOf(shown, w, h), engine: inkOf(c, w, h) };`);
}

/** Prints the active document to a file through the window's print, as Print… does. */
async function printed(name) {
  const out = path.join(home.HOME, `printed-${name}`);
  await page(run, `OmbraWindow.showBackstage(true, 'info'); document.querySelector('.backstage-item[data-page="print"]').click(); return true;`);
  await until(run, `document.querySelector('#print-preview .print-thumb')`, 'the preview');
  await page(run, `document.getElementById('print-paper').value = 'page'; document.getElementById('print-fit').value = 'actual';
    document.querySelector('input[name="print-pages"][value="all"]').checked = true; return TavoBridge.__test.printToFile(arguments[0]).then(() => true);`, out);
  await page(run, `document.getElementById('print-go').click(); return true;`);
  await until(run, `!OmbraPrint.busy && document.getElementById('print-status').textContent === 'Sent to the printer.'`, `the print of ${name}`);
  await page(run, 'OmbraWindow.showBackstage(false); return true;');
  return out;
}

const close = (shown, drawn, what) => assert.ok(drawn > 0.01 && shown > drawn * 0.6 && shown < drawn * 1.6,
  `${what}: ink ${shown.toFixed(3)} in the window, ${drawn.toFixed(3)} by poppler`);

test('pictures, CMaps and standard fonts are drawn and printed as poppler draws them', async () => {
  run = await start([], home);
  await until(run, `window.OmbraDocuments && TavoBridge`, 'the page');
  for (const [kind, file] of Object.entries(files)) {
    await openFile(run, file);
    const name = path.basename(file);
    const drawn = popplerInk(file).ink;
    const ink = await viewInk(name);
    close(ink.view, drawn, `${kind} in the view`);
    close(ink.engine, drawn, `${kind} drawn by the engine`);
    if (kind === 'jpx' || kind === 'fax' || kind === 'masked') close(popplerInk(await printed(name)).ink, drawn, `${kind} printed`);
  }
  const failed = await page(run, `return OmbraDocuments.list.filter((d) => d.failed).map((d) => d.name);`);
  assert.deepEqual(failed, []);
});
