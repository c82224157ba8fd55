// The PDF view's pages drawn natively in the real window: each page's picture lies in the box the
// engine lays its canvas in and lines up with the page's text layer within a pixel (at 100 %,
// 125 % and turned), the canvas behind it holds no pixels, dim mode darkens it; annotations and
// fields are drawn once (a form field by the page only, a changed or deleted file annotation not
// by poppler); a page poppler cannot draw is drawn by the engine.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { start, tempHome, screenshot, inPage, grantByDrop, closeAll } from './harness.mjs';
import { assemble, write } from './pdfs.mjs';

const home = tempHome();
const file = (name) => path.join(home.HOME, name);

let run;
let driver;
const page = (body, ...args) => inPage(driver, body, ...args);

// A black box at (72, 600)–(272, 700) and a line of text whose left edge is at x = 72.
const BOX = [72, 600, 272, 700];
const content = (extra = '') => Buffer.from(`0 g ${BOX[0]} ${BOX[1]} ${BOX[2] - BOX[0]} ${BOX[3] - BOX[1]} re f\nBT /F1 24 Tf 72 500 Td (Lined up) Tj ET\n${extra}`, 'latin1');
const FONT = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>';

/** Pages of the same drawing; `pageExtra` adds keys to page n's dictionary, `objects` more objects (numbered from 4 + 2 × pages). */
function boxPdf(count, { pageExtra = () => '', objects = [], catalog = '', extraContent = () => '' } = {}) {
  const kids = [];
  const pages = [];
  for (let i = 0; i < count; i++) {
    const at = 4 + 2 * i;
    kids.push(`${at} 0 R`);
    pages.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${at + 1} 0 R ${pageExtra(i + 1)} >>`);
    pages.push({ dict: '', stream: content(extraContent(i + 1)) });
  }
  return assemble([`<< /Type /Catalog /Pages 2 0 R ${catalog} >>`, `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${count} >>`, FONT, ...pages, ...objects], 1);
}

/** Grants and opens files; answers the problem lines. */
async function open(paths) {
  const choice = await grantByDrop(driver, paths);
  assert.equal(choice.refused.length, 0, JSON.stringify(choice.refused));
  const problems = await page(`const p = await OmbraDocuments.openChosen(args[0]); OmbraWindow.showBackstage(false); return p;`, choice.opened);
  assert.deepEqual(problems, []);
}

/**
 * Page n of the active document once drawn: how it is shown (picture or canvas), the picture's and
 * the canvas wrapper's boxes, the picture's pixel size and the canvas's, and the box's ink in the
 * picture against where the engine's viewport puts it (device pixels), with the text layer's span.
 */
const shown = (n) => page(`
  const d = OmbraDocuments.active;
  const n = args[0];
  await until(() => { const v = d.viewer.getPageView(n - 1); return v && v.renderingState === 3 && v.div.isConnected; });
  const v = d.viewer.getPageView(n - 1);
  const img = v.div.querySelector('.canvasWrapper > img.page-picture');
  const canvas = v.div.querySelector('.canvasWrapper > canvas');
  const rect = (q) => { const a = v.viewport.convertToViewportPoint(q[0], q[1]); const b = v.viewport.convertToViewportPoint(q[2], q[3]); return [a[0], a[1], b[0], b[1]]; };
  const box = (el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
  const out = { picture: Boolean(img), canvasShown: Boolean(canvas && !canvas.hidden && canvas.width > 0),
    wrapper: box(v.div.querySelector('.canvasWrapper')) };
  if (!img) return out;
  out.box = box(img);
  out.pixels = [img.naturalWidth, img.naturalHeight];
  out.canvasPixels = canvas ? [canvas.width, canvas.height] : null;
  out.filter = getComputedStyle(img).filter;
  // The ink of the black box, found in the picture's own pixels.
  const c = document.createElement('canvas');
  c.width = img.naturalWidth; c.height = img.naturalHeight;
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  const data = g.getImageData(0, 0, c.width, c.height).data;
  const ink = [Infinity, Infinity, -Infinity, -Infinity];
  for (let y = 0; y < c.height; y++) for (let x = 0; x < c.width; x++) {
    const i = (y * c.width + x) * 4;
    if (data[i] < 40 && data[i + 1] < 40 && data[i + 2] < 40) {
      // Only the box: the text is far below it on the page.
      const r = rect(args[1]);
      const sx = c.width / v.viewport.width;
      const inBox = x >= Math.min(r[0], r[2]) * sx - 3 && x <= Math.max(r[0], r[2]) * sx + 3 && y >= Math.min(r[1], r[3]) * sx - 3 && y <= Math.max(r[1], r[3]) * sx + 3;
      if (!inBox) continue;
      ink[0] = Math.min(ink[0], x); ink[1] = Math.min(ink[1], y); ink[2] = Math.max(ink[2], x + 1); ink[3] = Math.max(ink[3], y + 1);
    }
  }
  const r = rect(args[1]);
  const sx = c.width / v.viewport.width;
  const sy = c.height / v.viewport.height;
  out.ink = ink;
  out.expected = [Math.min(r[0], r[2]) * sx, Math.min(r[1], r[3]) * sy, Math.max(r[0], r[2]) * sx, Math.max(r[1], r[3]) * sy];
  // The text layer's span of the line, in the same device pixels of the picture.
  const span = [...v.div.querySelectorAll('.textLayer span')].find((s) => s.textContent.includes('Lined up'));
  if (span && v.rotation % 360 === 0) {
    const s = span.getBoundingClientRect();
    const scale = c.width / out.box[2];
    out.spanLeft = (s.left - out.box[0]) * scale;
    out.textLeft = v.viewport.convertToViewportPoint(72, 500)[0] * sx;
  }
  return out;`, n, BOX);

/** The device pixels that the box's ink and its place by the engine's viewport may differ by. */
const PIXEL = 1.01;

function assertLinedUp(s, what) {
  assert.ok(s.picture, `${what}: drawn from the native picture`);
  assert.ok(!s.canvasShown, `${what}: no canvas of the engine's shown`);
  // The picture fills the box the engine lays its canvas in, at the canvas's own pixel size.
  for (let i = 0; i < 4; i++) assert.ok(Math.abs(s.box[i] - s.wrapper[i]) < 0.01, `${what}: ${s.box} in ${s.wrapper}`);
  assert.deepEqual(s.pixels, s.canvasPixels, `${what}: pixels`);
  for (let i = 0; i < 4; i++) assert.ok(Math.abs(s.ink[i] - s.expected[i]) <= PIXEL, `${what}: ink ${s.ink} where the engine puts ${s.expected}`);
  if (s.spanLeft !== undefined) assert.ok(Math.abs(s.spanLeft - s.textLeft) <= 2 * PIXEL, `${what}: text layer at ${s.spanLeft}, text at ${s.textLeft}`);
}

// Page 1: two squares with appearances of their own (8, 9: black boxes) and a text field whose
// appearance is a black box too (10); page 2 names a picture it does not have, which poppler reports.
const SQUARE_A = [300, 300, 400, 400];
const SQUARE_B = [300, 150, 400, 250];
const FIELD = [100, 300, 250, 340];
const form = (w, h) => ({ dict: `/Type /XObject /Subtype /Form /BBox [0 0 ${w} ${h}]`, stream: Buffer.from(`0 g 0 0 ${w} ${h} re f`, 'latin1') });
const square = (rect, ap) => `<< /Type /Annot /Subtype /Square /Rect [${rect.join(' ')}] /F 4 /C [0 0 0] /IC [0 0 0] /AP << /N ${ap} 0 R >> >>`;
const annotsPdf = () => boxPdf(2, {
  pageExtra: (n) => (n === 1 ? '/Annots [8 0 R 9 0 R 10 0 R]' : ''),
  extraContent: (n) => (n === 2 ? 'q 10 0 0 10 0 0 cm /Missing Do Q' : ''),
  catalog: '/AcroForm << /Fields [10 0 R] /DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv 3 0 R >> >> >>',
  objects: [
    square(SQUARE_A, 11),
    square(SQUARE_B, 12),
    `<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [${FIELD.join(' ')}] /F 4 /DA (/Helv 12 Tf 0 g) /V (hello) /AP << /N 13 0 R >> >>`,
    form(100, 100), form(100, 100), form(150, 40),
  ],
});

/** The share of dark pixels of page n's picture within a rectangle of the page (PDF points). */
const inkIn = (n, rects) => page(`
  const d = OmbraDocuments.active;
  const v = d.viewer.getPageView(args[0] - 1);
  const img = v.div.querySelector('.canvasWrapper > img.page-picture');
  if (!img) return null;
  const c = document.createElement('canvas');
  c.width = img.naturalWidth; c.height = img.naturalHeight;
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  const sx = c.width / v.viewport.width;
  return args[1].map((q) => {
    const a = v.viewport.convertToViewportPoint(q[0], q[1]);
    const b = v.viewport.convertToViewportPoint(q[2], q[3]);
    // Inside the edges, where an edge's smoothing cannot count.
    const x0 = Math.ceil(Math.min(a[0], b[0]) * sx) + 2, x1 = Math.floor(Math.max(a[0], b[0]) * sx) - 2;
    const y0 = Math.ceil(Math.min(a[1], b[1]) * sx) + 2, y1 = Math.floor(Math.max(a[1], b[1]) * sx) - 2;
    const px = g.getImageData(x0, y0, x1 - x0, y1 - y0).data;
    let dark = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i] + px[i + 1] + px[i + 2] < 150) dark += 1;
    return dark / (px.length / 4);
  });`, n, rects);

/** Waits until page n is drawn again from a later revision than `after`. */
const redrawnAfter = (n, after) => page(`
  const d = OmbraDocuments.active;
  await until(() => {
    const v = d.viewer.getPageView(args[0] - 1);
    const img = v && v.div.querySelector('.canvasWrapper > img.page-picture');
    return v.renderingState === 3 && img && Number(img.getAttribute('src').split('/')[2]) > args[1];
  });
  return d.pictures.revision;`, n, after);

before(async () => {
  write(file('boxes.pdf'), boxPdf(30));
  write(file('annots.pdf'), annotsPdf());
  run = await start([], home);
  driver = run.driver;
});
after(async () => { if (run) await run.stop(); });

test('pages are drawn from native pictures laid where the engine lays its canvas: 100 %, 125 %, turned, dimmed; thumbnails too', async () => {
  await page(`window.__thumbs = [];
    const real = OmbraPagePictures.prototype.thumbnail;
    OmbraPagePictures.prototype.thumbnail = async function (...a) { const p = await real.apply(this, a); window.__thumbs.push(Boolean(p)); return p; };`);
  await open([file('boxes.pdf')]);
  await page(`OmbraDocuments.active.setZoom(1);`);
  assertLinedUp(await shown(1), '100 %');
  await screenshot(driver, 'page-pictures-100');
  await page(`OmbraDocuments.active.setZoom(1.25);`);
  await page(`await until(() => Math.abs(OmbraDocuments.active.scale - 1.25) < 1e-6);`);
  assertLinedUp(await shown(1), '125 %');
  await page(`OmbraDocuments.active.rotate(90);`);
  await page(`await until(() => OmbraDocuments.active.viewer.getPageView(0).rotation === 90);`);
  assertLinedUp(await shown(1), 'turned');
  await screenshot(driver, 'page-pictures-turned');
  await page(`OmbraDocuments.active.rotate(-90); OmbraDocuments.active.setDim(true);`);
  const dim = await shown(1);
  assert.match(dim.filter, /brightness/);
  await page(`OmbraDocuments.active.setDim(false);`);
  // The navigation pane's first thumbnail, drawn from its picture: the box's ink where it lies.
  const thumb = await page(`await until(() => document.querySelector('#nav-body .thumb[data-page="1"][data-drawn]') && window.__thumbs.length > 0);
    const c = document.querySelector('#nav-body .thumb[data-page="1"] canvas');
    await until(() => c.width > 0);
    const px = c.getContext('2d').getImageData(Math.round(c.width * 0.2), Math.round(c.height * 0.18), 1, 1).data;
    return { fromPictures: window.__thumbs.every(Boolean), dark: px[0] < 60 };`);
  assert.deepEqual(thumb, { fromPictures: true, dark: true });
  await closeAll(driver);
});

test('annotations and fields are drawn once; a page poppler cannot draw is drawn by the engine', async () => {
  await open([file('annots.pdf')]);
  await page(`OmbraDocuments.active.setZoom(1);`);
  const first = await shown(1);
  assert.ok(first.picture, 'page 1 from its picture');
  const [a, b, field] = await inkIn(1, [SQUARE_A, SQUARE_B, FIELD]);
  assert.ok(a > 0.95 && b > 0.95, `the file's squares are in the picture: ${a}, ${b}`);
  assert.ok(field < 0.02, `the field is left to the page: ${field} of its box inked in the picture`);
  const fields = await page(`return [...OmbraDocuments.active.viewer.getPageView(0).div.querySelectorAll('.annotationLayer input')].map((i) => i.value);`);
  assert.deepEqual(fields, ['hello'], 'the page draws the field itself');
  // Page 2 names a picture it does not have: poppler reports it, and the engine draws the page.
  await page(`OmbraDocuments.active.goToPage(2);`);
  const second = await shown(2);
  assert.ok(!second.picture && second.canvasShown, `page 2 drawn by the engine: ${JSON.stringify(second)}`);
  await page(`OmbraDocuments.active.goToPage(1);`);
  await shown(1);
  await screenshot(driver, 'page-pictures-annotations');

  // One square deleted, the other moved: neither is in poppler's picture any more, the moved one
  // is drawn by the page's overlay alone, the deleted one by nothing.
  const revision = await page(`const d = OmbraDocuments.active;
    await until(() => d.annotations && [...d.annotations.set.records.values()].filter((r) => r.ref).length === 2);
    const of = (ref) => [...d.annotations.set.records.values()].find((r) => r.ref === ref).key;
    const rev = d.pictures.revision;
    d.annotations.remove(of('8R'));
    const moved = d.annotations.set.records.get(of('9R'));
    d.annotations.update(of('9R'), { rect: [moved.rect[0] + 150, moved.rect[1], moved.rect[2] + 150, moved.rect[3]] });
    return rev;`);
  await redrawnAfter(1, revision);
  const [a2, b2] = await inkIn(1, [SQUARE_A, SQUARE_B]);
  assert.ok(a2 < 0.02 && b2 < 0.02, `changed and deleted squares left out of the picture: ${a2}, ${b2}`);
  const overlay = await page(`return [...OmbraDocuments.active.scroller.querySelectorAll('.page[data-page-number="1"] .ombra-annots .ombra-annot')].length;`);
  assert.equal(overlay, 1, 'the moved square drawn once, by the overlay');
  await screenshot(driver, 'page-pictures-annotations-changed');

  // A new rectangle, then a save: the pictures drawn after it come from the saved file, where the
  // new rectangle and the changed square are annotations of their own; the overlay still draws
  // them, and poppler's picture leaves them out, so each is drawn once.
  const NEW = [100, 150, 200, 250];
  await page(`const d = OmbraDocuments.active;
    const r = OmbraAnnotations.create('rectangle', 1, { rect: args[0], color: [0, 0, 0], fill: [0, 0, 0] }, 'Tester', new Date().toISOString());
    d.annotations.add(r);
    if (!(await OmbraSaving.save())) throw new Error('the save did not end saved');
    d.setZoom(1.1);
    await until(() => Math.abs(d.scale - 1.1) < 1e-6);`, NEW);
  await page(`await until(() => { const v = OmbraDocuments.active.viewer.getPageView(0); const img = v.div.querySelector('img.page-picture');
    return v.renderingState === 3 && img && img.naturalWidth > 860; });`);
  const [a3, b3, moved, added] = await inkIn(1, [SQUARE_A, SQUARE_B, [SQUARE_B[0] + 150, SQUARE_B[1], SQUARE_B[2] + 150, SQUARE_B[3]], NEW]);
  assert.ok(a3 < 0.02 && b3 < 0.02 && moved < 0.02 && added < 0.02, `after the save poppler's picture leaves out what the overlay draws: ${[a3, b3, moved, added]}`);
  const overlaid = await page(`return [...OmbraDocuments.active.scroller.querySelectorAll('.page[data-page-number="1"] .ombra-annots .ombra-annot')].length;`);
  assert.equal(overlaid, 2, 'the moved square and the new rectangle, each drawn once by the overlay');
  await closeAll(driver);
});
