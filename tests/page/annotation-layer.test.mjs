// The PDF annotation layer apart from the window: the geometry of its gestures, hit testing, and
// its steps (add, duplicate, typing in a new box, edits of file annotations, hiding) against a
// document with no pages on screen, and the storage it fills for a save.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(import.meta.url);
globalThis.OmbraAnnotations = require(path.join(root, 'front/annotations.js'));
const A = globalThis.OmbraAnnotations;
const Layer = require(path.join(root, 'front/annotation-layer.js'));
const G = Layer.geometry;

const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) < 1e-9);

test('selected words merge into one quad per line', () => {
  const cases = [
    ['two words with a 1-point gap', [[10, 100, 40, 112], [41, 100, 70, 112]], [[10, 112, 70, 112, 10, 100, 70, 100]]],
    ['a gap over 2 points stays two quads', [[10, 100, 40, 112], [43, 100, 70, 112]], [[10, 112, 40, 112, 10, 100, 40, 100], [43, 112, 70, 112, 43, 100, 70, 100]]],
    ['a line below is another quad, lines top first', [[10, 80, 40, 92], [10, 100, 40, 112]], [[10, 112, 40, 112, 10, 100, 40, 100], [10, 92, 40, 92, 10, 80, 40, 80]]],
    ['tops 1.5 apart still join, the line covering both', [[10, 100, 40, 112], [30, 101.5, 60, 113.5]], [[10, 113.5, 60, 113.5, 10, 101.5, 60, 101.5]]],
  ];
  for (const [name, boxes, quads] of cases) assert.deepEqual(G.mergedQuads(boxes), quads, name);
});

test('Shift snaps a line to 45 degrees keeping its length, and a box to a square in the drag direction', () => {
  const [x, y] = G.snapped(0, 0, 10, 1);
  assert.ok(near([x, y], [Math.hypot(10, 1), 0]), 'nearly flat becomes flat');
  const [dx, dy] = G.snapped(0, 0, 10, 9);
  assert.ok(near([dx, dy], [Math.hypot(10, 9) * Math.SQRT1_2, Math.hypot(10, 9) * Math.SQRT1_2]), 'nearly diagonal becomes diagonal');
  const squares = [
    [[0, 0, 10, 4], [10, 10]],
    [[0, 0, -3, 8], [-8, 8]],
    [[5, 5, 5, 2], [8, 2]], // no width: positive
  ];
  for (const [args, want] of squares) assert.deepEqual(G.squared(...args), want, args.join(','));
});

test('a resize puts the dragged corner at the pointer; a signature keeps its proportions', () => {
  const bounds = [100, 100, 200, 150];
  const corners = [['nw', [90, 160], [90, 100, 200, 160]], ['ne', [210, 170], [100, 100, 210, 170]],
    ['sw', [80, 90], [80, 90, 200, 150]], ['se', [250, 120], [100, 120, 250, 150]]];
  for (const [handle, point, want] of corners) assert.deepEqual(G.resizedBox(bounds, handle, point), want, handle);
  // 2:1, dragged wider: height follows the larger relative change, the opposite corner stays.
  assert.deepEqual(G.keptRatio(bounds, 'se', [100, 120, 300, 150], 2), [100, 50, 300, 150]);
  assert.deepEqual(G.keptRatio(bounds, 'nw', [199, 100, 200, 101], 2), [192, 100, 200, 104], 'at least 8 wide and 8 / ratio high');
});

/** A document of `pages` pages at `scale`, its viewports in PDF units times the scale (no rotation). */
function fakeDoc({ pages = 1, scale = 1, storage = null } = {}) {
  const viewport = {
    scale, width: 612 * scale, height: 792 * scale,
    convertToViewportPoint: (x, y) => [x * scale, (792 - y) * scale],
    convertToPdfPoint: (x, y) => [x / scale, 792 - y / scale],
  };
  const refreshed = [];
  const found = new Map();
  return {
    refreshed, found,
    pageCount: () => pages,
    placedPages: () => [],
    viewer: { getPageView: () => ({ viewport }), refresh: () => refreshed.push(true) },
    pdf: {
      annotationStorage: storage,
      getPage: async (n) => ({ getAnnotations: async () => found.get(n) || [] }),
    },
  };
}

function fakeStorage() {
  const map = new Map();
  return {
    map,
    [Symbol.iterator]: () => map.entries(),
    remove: (k) => map.delete(k),
    setValue: (k, v) => map.set(k, v),
  };
}

test('hit testing: strokes by distance, markup by quad, notes by icon, last added first', () => {
  const doc = fakeDoc({ scale: 2 });
  const layer = new Layer(doc, { author: 'Ada' });
  const pen = A.create('pen', 1, { paths: [[100, 100, 200, 100]], thickness: 4 });
  const mark = A.create('highlight', 1, { quads: [[50, 320, 150, 320, 50, 300, 150, 300]] });
  const note = A.create('note', 1, { rect: [400, 400, 422, 422] });
  const under = A.create('rectangle', 1, { rect: [90, 90, 210, 110] });
  layer.commit([under, pen, mark, note].map((r) => ({ key: r.key, after: r })), 'Add');
  const cases = [
    [[150, 103.9], pen.key, 'within half its width and 4 screen pixels (2 points at 2x)'],
    [[150, 109], under.key, 'past the pen the rectangle beneath it'],
    [[100, 321.9], mark.key, 'inside a quad widened by the tolerance'],
    [[411, 411], note.key, 'inside the note icon'],
    [[300, 600], null, 'nothing'],
  ];
  for (const [[x, y], key, what] of cases) assert.equal(layer.hit(1, x, y), key, what);
});

test('steps: adding selects, keep-tool does not; duplicate moves the copy 12 right and 12 down', () => {
  const layer = new Layer(fakeDoc(), { author: () => 'Bo' });
  const r = A.create('rectangle', 1, { rect: [100, 100, 200, 150], contents: 'x' }, 'Ada');
  layer.add(r);
  assert.deepEqual([layer.tool, layer.selected, layer.set.top().label], ['annotation', r.key, 'Add rectangle']);
  layer.duplicate(r.key);
  const copy = layer.selectedRecord();
  assert.notEqual(copy.key, r.key);
  assert.deepEqual([copy.rect, copy.author, copy.ref, layer.set.top().label], [[112, 88, 212, 138], 'Bo', null, 'Duplicate annotation']);
  layer.keepTool = true;
  layer.setTool('ellipse');
  layer.add(A.create('ellipse', 1, { rect: [0, 0, 10, 10] }));
  assert.deepEqual([layer.tool, layer.selected], ['ellipse', null]);
});

test('a new text box left empty goes with its step, and leaves nothing to redo', () => {
  const layer = new Layer(fakeDoc(), {});
  const box = A.create('textbox', 1, { rect: [0, 0, 160, 40], text: '' });
  layer.add(box);
  layer.editText(box.key, true);
  layer.finishEdit(false);
  assert.deepEqual([layer.set.records.size, layer.set.canUndo(), layer.set.canRedo()], [0, false, false]);

  const kept = A.create('textbox', 1, { rect: [0, 0, 160, 40], text: '' });
  layer.add(kept);
  layer.editText(kept.key, true);
  layer.editing.text = 'words';
  layer.commitEdit();
  assert.deepEqual([layer.set.records.get(kept.key).text, layer.set.top().label], ['words', 'Edit text']);
});

test('file annotations: an edit leaves the canvas and an undo brings it back; hidden ones leave it all', async () => {
  const doc = fakeDoc();
  doc.found.set(1, [{ id: '7R', subtype: 'Square', rect: [10, 10, 50, 50], color: [0, 0, 255] }]);
  const layer = new Layer(doc, {});
  await layer.loadPage(1);
  assert.equal(layer.hiddenIds().hash, '');
  layer.update('f7R', { color: [255, 0, 0] });
  assert.deepEqual([layer.hiddenIds().hash, layer.set.records.get('f7R').changedFromFile, doc.refreshed.length], ['ombra:7R', true, 1]);
  layer.undo();
  assert.deepEqual([layer.hiddenIds().hash, doc.refreshed.length], ['', 2]);

  // A page read while annotations are hidden is painted again, so its annotations leave the canvas.
  const hidden = fakeDoc({ pages: 2 });
  hidden.found.set(2, [{ id: '9R', subtype: 'Text', rect: [0, 0, 22, 22] }]);
  const l2 = new Layer(hidden, {});
  l2.setVisible(false);
  const before = hidden.refreshed.length;
  await l2.loadPage(2);
  assert.equal(hidden.refreshed.length, before + 1);
  assert.equal(l2.hiddenIds().hash, 'ombra:9R');
});

test('the storage holds exactly the current entries after two saves in a row', () => {
  const storage = fakeStorage();
  storage.setValue('pdfjs_internal_editor_0', { theirs: true });
  const layer = new Layer(fakeDoc({ storage }), {});
  const a = A.create('line', 1, { line: [0, 0, 10, 10] });
  const b = A.create('underline', 1, { quads: [[0, 10, 10, 10, 0, 0, 10, 0]] });
  layer.commit([{ key: a.key, after: a }, { key: b.key, after: b }], 'Add');
  layer.toStorage();
  layer.remove(a.key);
  layer.toStorage();
  const ours = [...storage.map].filter(([k]) => k.startsWith(Layer.STORAGE_PREFIX));
  assert.deepEqual(ours.map(([k, v]) => [k, v.annotationType]), [['pdfjs_internal_editor_ombra0', 1010]]);
  assert.ok(storage.map.has('pdfjs_internal_editor_0'), 'entries of others are left alone');
});

test('placing a signature: moved (and snapped), then added as one step and selected; a cancel leaves nothing', () => {
  const layer = new Layer(fakeDoc({ pages: 2 }), {});
  const seen = [];
  layer.opts.onChange = (l, what) => seen.push(what);
  const sig = A.create('signature', 1, { rect: [0, 0, 120, 40], sig: { bbox: [0, 0, 120, 40], content: '', images: [] } });
  layer.snapPlacing = (r) => ({ rect: r.rect.map(Math.round) });
  layer.startPlacing(sig);
  assert.equal(layer.tool, 'place-signature');
  layer.movePlacing(2, [10.4, 20.6, 130.4, 60.6]);
  assert.deepEqual([layer.placing.page, layer.placing.rect], [2, [10, 21, 130, 61]]);
  const placed = layer.finishPlacing();
  assert.deepEqual([placed.page, layer.set.top().label, layer.tool, layer.selected], [2, 'Add signature', 'annotation', sig.key]);
  assert.ok(seen.includes('placing'));

  layer.startPlacing(A.create('signature', 1, { rect: [0, 0, 10, 10] }));
  layer.cancelPlacing();
  assert.deepEqual([layer.placing, layer.tool, layer.set.records.size], [null, 'select', 1]);
});

/** An event target that keeps the listeners on it, taking away those removed or whose signal aborts. */
class CountingTarget extends EventTarget {
  constructor() {
    super();
    this.held = new Set();
  }
  get listeners() { return this.held.size; }
  addEventListener(type, fn, options) {
    super.addEventListener(type, fn, options);
    const key = { type, fn };
    this.held.add(key);
    const signal = options && options.signal;
    if (signal) signal.addEventListener('abort', () => this.held.delete(key), { once: true });
  }
  removeEventListener(type, fn, options) {
    super.removeEventListener(type, fn, options);
    for (const k of this.held) if (k.type === type && k.fn === fn) this.held.delete(k);
  }
}

test('a destroyed layer leaves no listener on the page, the scroller or the engine, and no observer', () => {
  const page = new CountingTarget();
  page.body = new CountingTarget();
  const observers = [];
  const saved = { document: globalThis.document, window: globalThis.window, MutationObserver: globalThis.MutationObserver };
  globalThis.document = page;
  globalThis.window = new CountingTarget();
  globalThis.MutationObserver = class {
    constructor() { this.watching = 0; observers.push(this); }
    observe() { this.watching += 1; }
    disconnect() { this.watching = 0; }
  };
  try {
    const bus = {
      handlers: [],
      get size() { return this.handlers.length; },
      on(n, f) { this.handlers.push([n, f]); },
      off(n, f) { this.handlers = this.handlers.filter(([m, g]) => m !== n || g !== f); },
    };
    const layers = [0, 1].map(() => {
      const doc = fakeDoc();
      doc.eventBus = bus;
      doc.scroller = new CountingTarget();
      return new Layer(doc, {});
    });
    const [first, second] = layers;
    // The page-wide popup closer is one for all documents and stays.
    const shared = page.listeners;
    assert.ok(first.doc.scroller.listeners > 0 && bus.size === 6, 'wired');
    first.destroy();
    assert.equal(first.doc.scroller.listeners, 0, 'the scroller');
    assert.equal(bus.size, 3, "the engine's bus keeps only the other document's");
    assert.equal(page.listeners, shared - 2, 'the document-wide mouseup and pointerup went');
    assert.equal(observers.filter((o) => o.watching > 0).length, 2, "the other's observer and the page's popup closer");
    second.destroy();
    second.destroy();
    assert.deepEqual([second.doc.scroller.listeners, bus.size], [0, 0]);
    assert.equal(page.listeners, shared - 4, 'no document listener of a closed document is left');
  } finally {
    Object.assign(globalThis, saved);
  }
});
