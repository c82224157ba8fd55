// The page's side of the native page pictures, against a fake back end and fake images: which
// pages are asked for and in what order, and how a view's drawing ends in each case (the picture,
// the engine's canvas where poppler could not draw, a second ask after a dropped one, a drawing
// called off, changed annotations left out before the picture is asked for).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const src = (f) => path.join(process.env.OMBRA_SOURCE_DIR || '../..', 'front', f);
const { wantedPages } = require(src('pdf-document.js'));
const { PagePictures } = require(src('page-pictures.js'));

test('the pages in view come first, then those the scrolling reaches, then those behind, within the document', () => {
  const seen = (...ids) => ({ views: ids.map((id) => ({ id })) });
  const cases = [
    ['down in the middle', seen(5, 6), true, 30, [5, 6, 7, 8, 4, 3]],
    ['up in the middle', seen(5, 6), false, 30, [5, 6, 4, 3, 7, 8]],
    ['at the start', seen(1), true, 30, [1, 2, 3]],
    ['at the end', seen(30), true, 30, [30, 29, 28]],
    ['a short document', seen(1, 2), false, 2, [1, 2]],
  ];
  for (const [what, s, down, count, want] of cases) assert.deepEqual(wantedPages(s, down, count), want, what);
  const many = seen(...Array.from({ length: 80 }, (_, i) => i + 1));
  assert.equal(wantedPages(many, true, 100).length, 60, 'a list is bounded');
});

/** Images whose addresses decode or fail as `pictures` says (by page number in the address). */
function fakeImages(pictures) {
  globalThis.Image = class {
    set src(v) { this.address = v; }
    get src() { return this.address; }
    setAttribute() {}
    decode() {
      const page = Number((this.address || '').split('/')[3]);
      const next = pictures[page] && pictures[page].shift();
      return next ? Promise.resolve() : Promise.reject(new Error('no picture'));
    }
  };
}

function fakeDoc({ failed = [], modified = [] } = {}) {
  const calls = [];
  const doc = {
    id: 'doc1',
    engine: { pdfjsLib: { RenderingCancelledException: class extends Error {} } },
    pdf: { annotationStorage: { modifiedIds: { ids: new Set(modified) } } },
    invoke: async (name, args) => {
      calls.push([name, args]);
      if (name === 'page_picture_failed') return failed.includes(args.page);
      return null;
    },
  };
  return { doc, calls };
}

function fakeView(id, { ownCanvas = false } = {}) {
  const placed = [];
  const wrapper = { querySelectorAll: () => [], prepend: (img) => placed.push(img) };
  const view = {
    id,
    rotation: 0,
    engineDrew: 0,
    div: { querySelector: () => wrapper },
    pdfPage: {
      getAnnotations: async () => (ownCanvas ? [{ hasOwnCanvas: true }] : [{ hasOwnCanvas: false }]),
      render: () => { view.engineDrew += 1; return { promise: Promise.resolve(), cancel() {} }; },
    },
  };
  return { view, placed, canvas: { width: 816, height: 1056, hidden: false } };
}

test("a view's drawing ends in the picture, or in the engine's canvas where there is none", async () => {
  const cases = [
    { what: 'drawn', pictures: { 3: [true] }, picture: true, engine: 0 },
    { what: 'poppler cannot draw it', pictures: {}, failed: [3], picture: false, engine: 1 },
    { what: 'dropped once, then drawn', pictures: { 3: [false, true] }, picture: true, engine: 0 },
    { what: 'dropped every time', pictures: {}, picture: false, engine: 1 },
    { what: 'annotations on canvases of their own', pictures: { 3: [true] }, ownCanvas: true, picture: false, engine: 1 },
  ];
  for (const c of cases) {
    fakeImages(c.pictures);
    const { doc } = fakeDoc({ failed: c.failed });
    const { view, placed, canvas } = fakeView(3, { ownCanvas: c.ownCanvas });
    const pictures = new PagePictures(doc);
    pictures.want([3]);
    await pictures.task(view, { canvas }).promise;
    assert.equal(placed.length > 0, c.picture, c.what);
    assert.equal(canvas.hidden, c.picture, `${c.what}: the canvas hidden`);
    assert.equal(view.engineDrew, c.engine, `${c.what}: the engine drew`);
  }
});

test('a drawing called off ends as the engine ends one, and places nothing', async () => {
  fakeImages({ 3: [true] });
  const { doc } = fakeDoc();
  const { view, placed, canvas } = fakeView(3);
  const task = new PagePictures(doc).task(view, { canvas });
  let told = null;
  task.onError = (e) => { told = e; };
  task.cancel();
  assert.ok(told, 'the view is told as the drawing is called off, before it draws again');
  await assert.rejects(task.promise, (e) => e instanceof doc.engine.pdfjsLib.RenderingCancelledException);
  assert.equal(placed.length, 0);
});

test('changed file annotations are left out by a new revision before its picture is asked for', async () => {
  fakeImages({ 3: [true], 4: [true] });
  const { doc, calls } = fakeDoc({ modified: ['12R', '7R2', 'pdfjs_internal_editor_1'] });
  const pictures = new PagePictures(doc);
  const first = pictures.revision;
  const { view, canvas } = fakeView(3);
  await pictures.task(view, { canvas }).promise;
  const leave = calls.find(([name]) => name === 'page_pictures_leave');
  assert.deepEqual(leave[1].objects.sort(), ['12R', '7R2']);
  assert.ok(pictures.revision > first);
  // The same set again asks for nothing new.
  const again = fakeView(4);
  await pictures.task(again.view, { canvas: again.canvas }).promise;
  assert.equal(calls.filter(([name]) => name === 'page_pictures_leave').length, 1);
});
