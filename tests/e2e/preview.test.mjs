// Started with a PDF, the first page drawn natively is shown in the first page's place before the
// engine draws, at the same place and size, and the engine's drawing replaces it without a visible
// change (encrypted and other files the engine must handle are tested natively).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, inPage, screenshot } from './harness.mjs';
import { bookPdf, write } from './pdfs.mjs';

/** At most this share of page 1's pixels may differ clearly between the two drawings. */
const MOST_CHANGED = 0.02;

const home = tempHome();
const book = write(path.join(home.HOME, 'book.pdf'), bookPdf());

let run;
before(async () => { run = await start([book], home); });
after(async () => { if (run) await run.stop(); });

/** The share of pixels inside `box` that differ by more than a quarter in a channel, compared in the page. */
const changed = (a, b, box) => inPage(run.driver, `const load = (b64) => new Promise((ok, no) => {
      const i = new Image(); i.onload = () => ok(i); i.onerror = no; i.src = 'data:image/png;base64,' + b64; });
    const [a, b] = await Promise.all([load(args[0]), load(args[1])]);
    const box = args[2];
    const px = (img) => { const c = document.createElement('canvas'); c.width = box.width; c.height = box.height;
      const g = c.getContext('2d'); g.drawImage(img, -box.x, -box.y); return g.getImageData(0, 0, box.width, box.height).data; };
    const pa = px(a), pb = px(b);
    let n = 0;
    for (let i = 0; i < pa.length; i += 4) {
      if (Math.abs(pa[i] - pb[i]) > 64 || Math.abs(pa[i + 1] - pb[i + 1]) > 64 || Math.abs(pa[i + 2] - pb[i + 2]) > 64) n++;
    }
    return n / (box.width * box.height);`, a, b, box);

test('the natively drawn first page is drawn before the page\'s scripts set up, in the place the engine\'s page 1 then takes, and the engine\'s drawing matches it', async () => {
  const shown = await inPage(run.driver, `await until(() => OmbraDocuments.active && OmbraDocuments.active.drawnFirst
      && !document.querySelector('.page-preview-picture'));
    const mark = (n) => performance.getEntriesByName(n)[0] || null;
    const at = (n) => { const m = mark(n); return m ? m.startTime : null; };
    const early = mark('ombra-preview');
    const r = OmbraDocuments.active.viewer.getPageView(0).div.getBoundingClientRect();
    return { preview: at('ombra-preview'), setUp: at('ombra-set-up'), engine: at('ombra-first-page'),
      early: early && early.detail, page: { left: r.left, top: r.top, width: r.width, height: r.height } };`);
  assert.ok(shown.preview !== null, 'the preview was shown');
  assert.ok(shown.preview < shown.setUp, `on screen before the page's set-up: ${JSON.stringify(shown)}`);
  assert.ok(shown.preview < shown.engine, JSON.stringify(shown));
  for (const k of ['left', 'top', 'width', 'height']) {
    assert.ok(Math.abs(shown.early[k] - shown.page[k]) <= 1, `drawn where the engine's page 1 is (${k}): ${JSON.stringify(shown)}`);
  }

  // The same picture again, over the engine's page 1: same place and size, nearly the same pixels.
  const placed = await inPage(run.driver, `const d = OmbraDocuments.active;
    const page = d.viewer.getPageView(0).div;
    const rect = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round); };
    const engine = rect(page);
    const answer = await OmbraDocuments.invoke('first_page_preview', {});
    const p = new OmbraPagePreview(answer, d.pageList, d.scroller);
    const own = rect(p.place);
    p.cover(page);
    window.__preview = p;
    await p.picture.decode();
    const r = page.getBoundingClientRect();
    return { engine, own, box: { x: Math.round(r.left) + 9, y: Math.round(r.top) + 9, width: Math.round(r.width) - 18, height: Math.min(Math.round(r.height) - 18, innerHeight - Math.round(r.top) - 18) } };`);
  assert.deepEqual(placed.own, placed.engine, 'the preview takes the page\'s place and size');
  const shot = async (name) => fs.readFileSync(await screenshot(run.driver, name)).toString('base64');
  const withPreview = await shot('preview-over-page');
  await inPage(run.driver, `window.__preview.remove(); return true;`);
  const withEngine = await shot('preview-replaced');
  const share = await changed(withPreview, withEngine, placed.box);
  assert.ok(share < MOST_CHANGED, `${(share * 100).toFixed(2)} % of page 1's pixels changed`);
});

test('the picture stays over page 1 when the engine empties that page for a new scale before drawing it again', async () => {
  const held = await inPage(run.driver, `const d = OmbraDocuments.active;
    const page = () => d.viewer.getPageView(0).div;
    const p = new OmbraPagePreview(await OmbraDocuments.invoke('first_page_preview', {}), d.pageList, d.scroller);
    p.cover(page());
    const emptied = new Promise((resolve) => new MutationObserver((changes, o) => {
      if (changes.some((c) => c.removedNodes.length > 0)) { o.disconnect(); resolve(); } }).observe(page(), { childList: true }));
    d.setZoom(d.scale * 1.5);
    await emptied;
    await Promise.resolve();
    const over = p.picture.parentElement === page();
    p.remove();
    d.setZoom('auto');
    return over;`);
  assert.equal(held, true);
});

test('a covered page that leaves the document (the view emptied its list) does not keep the page busy', async () => {
  const answered = await inPage(run.driver, `const d = OmbraDocuments.active;
    const p = new OmbraPagePreview(await OmbraDocuments.invoke('first_page_preview', {}), d.pageList, d.scroller);
    const page = document.createElement('div');
    d.pageList.append(page);
    p.cover(page);
    page.remove();
    page.append(document.createElement('span'));
    await new Promise((resolve) => setTimeout(resolve, 50));
    const kept = p.picture.parentElement === page;
    p.remove();
    return kept;`);
  assert.equal(answered, true);
});
