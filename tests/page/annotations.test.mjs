// The annotation records (front/annotations.js) as a plain module: kinds and defaults, geometry,
// records from pdf.js and entries for its writer, the edit history of a document and a book's
// Web Annotation collection. The last test hands the entries to the real pdf.js and reads back
// what it wrote.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { nodeShims, pdfOf } from './pdfjs-node.mjs';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const A = createRequire(import.meta.url)(path.join(root, 'front/annotations.js'));

const NOW = Date.UTC(2024, 0, 2, 3, 4, 5);
const NOW_ISO = '2024-01-02T03:04:05.000Z';
const NO = [NaN, NaN, NaN, NaN]; // pdf.js's ink path: a straight segment to the point that follows

/** A record as pdf.js reads a file annotation, with the fields fromPdf looks at. */
function pdfAnnot(fields) {
  return {
    annotationType: 0, id: '4R', rect: [10, 20, 30, 40], color: new Uint8ClampedArray([255, 0, 0]),
    borderStyle: { width: 1, style: 1, dashArray: [3] }, contentsObj: { str: '' }, titleObj: { str: '' },
    popupRef: null, ...fields,
  };
}

test('new records take a deep copy of their kind defaults, then the given fields, then their bounds', () => {
  const before = JSON.stringify(A.DEFAULTS);
  const keys = new Set();
  for (const kind of Object.keys(A.KINDS)) {
    assert.ok(A.DEFAULTS[kind], `${kind} has defaults`);
    assert.ok(Object.values(A.T).includes(A.KINDS[kind].type), `${kind} has a writer code`);
    const r = A.create(kind, 3, {}, 'Ada', NOW);
    assert.match(r.key, /^a[0-9a-z]+$/);
    keys.add(r.key);
    assert.deepEqual([r.kind, r.page, r.author, r.contents, r.created, r.modified, r.ref, r.popupRef, r.editable],
      [kind, 3, 'Ada', '', NOW_ISO, NOW_ISO, null, null, true]);
    assert.deepEqual(r.color, A.DEFAULTS[kind].color);
    r.color[0] = 7;
    if (r.dash) r.dash.push(9);
  }
  assert.equal(keys.size, Object.keys(A.KINDS).length, 'every key is new');
  assert.equal(JSON.stringify(A.DEFAULTS), before, 'changing a record never changes the defaults');

  const h = A.create('highlight', 1, { opacity: 0.9, quads: [[10, 50, 60, 50, 10, 40, 60, 40]] });
  assert.deepEqual([h.opacity, h.author, h.rect], [0.9, '', [10, 40, 60, 50]]);
  assert.ok(Number.isFinite(Date.parse(h.created)), 'the current time without one given');
  assert.deepEqual(A.SWATCHES.map((s) => s.name), ['Yellow', 'Green', 'Blue', 'Pink', 'Red', 'Black']);
});

test('markup quads: a flat list of eight numbers a quad is cut into quads; any other shape is refused', () => {
  const flat = [72, 740, 200, 740, 72, 716, 200, 716, 10, 50, 60, 50, 10, 40, 60, 40];
  for (const given of [flat, Float32Array.from(flat)]) {
    const h = A.create('highlight', 1, { quads: given });
    assert.deepEqual(h.quads, [flat.slice(0, 8), flat.slice(8)]);
    assert.deepEqual(h.rect, [10, 40, 200, 740]);
    assert.deepEqual(A.serialize(h, NOW).outlines, [[72, 716, 200, 716, 200, 740, 72, 740], [10, 40, 60, 40, 60, 50, 10, 50]]);
  }
  const refused = [
    ['seven numbers', [1, 2, 3, 4, 5, 6, 7]],
    ['a quad of seven', [[1, 2, 3, 4, 5, 6, 7]]],
    ['a quad with NaN', [[1, 2, 3, 4, 5, 6, 7, NaN]]],
    ['flat numbers with NaN', [1, 2, 3, 4, 5, 6, 7, NaN]],
    ['numbers and quads mixed', [1, 2, 3, 4, 5, 6, 7, 8, [1, 2, 3, 4, 5, 6, 7, 8]]],
    ['text', '1 2 3 4 5 6 7 8'],
    ['one number', 8],
  ];
  for (const [name, quads] of refused) {
    assert.throws(() => A.create('underline', 1, { quads }), { message: /^Quads must be lists of eight finite numbers/ }, name);
    // A record made without create is refused when it is written, never written with a NaN.
    assert.throws(() => A.serialize({ kind: 'highlight', page: 1, quads }, NOW), { message: /^Quads must be/ }, name);
  }
});

test('bounds: quads exactly, strokes padded by half their width and a point, arrows by their head too', () => {
  const quads = [[10, 50, 60, 50, 10, 40, 60, 40], [5, 30, 20, 30, 5, 20, 20, 20]];
  const cases = [
    [{ kind: 'highlight', quads, thickness: 5, rect: [0, 0, 1, 1] }, [5, 20, 60, 50]],
    [{ kind: 'pen', paths: [[10, 10, 20, 30], [0, 15]], thickness: 4 }, [-3, 7, 23, 33]],
    [{ kind: 'pen', paths: [[10, 10]] }, [8.5, 8.5, 11.5, 11.5]],
    [{ kind: 'line', line: [110, 60, 10, 20], thickness: 2 }, [8, 18, 112, 62]],
    [{ kind: 'arrow', line: [10, 20, 110, 60], thickness: 2 }, [0, 10, 120, 70]],
    [{ kind: 'arrow', line: [10, 20, 110, 60], thickness: 1 }, [2.5, 12.5, 117.5, 67.5]],
    [{ kind: 'rectangle', rect: [30, 40, 10, 20], thickness: 9 }, [10, 20, 30, 40]],
    [{ kind: 'highlight', quads: [], rect: [1, 2, 3, 4] }, [1, 2, 3, 4]],
    [{ kind: 'note' }, [0, 0, 0, 0]],
  ];
  for (const [r, want] of cases) assert.deepEqual(A.boundsOf(r), want, JSON.stringify(r));

  for (const thickness of [0.5, 1, 1.5, 2, 3]) {
    const line = A.boundsOf({ kind: 'line', line: [10, 20, 110, 60], thickness });
    const arrow = A.boundsOf({ kind: 'arrow', line: [10, 20, 110, 60], thickness });
    const head = Math.max(6, 4 * thickness);
    assert.deepEqual(arrow.map((v, i) => Math.abs(v - line[i])), [head, head, head, head], `width ${thickness}`);
  }
});

test('moving shifts every point; resizing stretches drawings from their bounds and sets other rects', () => {
  const h = A.create('highlight', 1, { quads: [[10, 50, 60, 50, 10, 40, 60, 40]] });
  const m = A.moved(h, 5, -10);
  assert.deepEqual([m.quads, m.rect], [[[15, 40, 65, 40, 15, 30, 65, 30]], [15, 30, 65, 40]]);
  assert.deepEqual(h.quads[0], [10, 50, 60, 50, 10, 40, 60, 40], 'the original stays');
  assert.equal('paths' in m, false, 'a moved copy gains no fields');
  assert.deepEqual(A.moved(A.create('note', 1, { rect: [0, 0, 22, 22] }), 3, 4).rect, [3, 4, 25, 26]);
  assert.deepEqual(A.moved(A.create('arrow', 1, { line: [0, 0, 10, 0], thickness: 1 }), 1, 2).line, [1, 2, 11, 2]);

  const line = A.create('line', 1, { line: [10, 10, 110, 60], thickness: 2 }); // padded bounds 8 8 112 62
  const big = A.resized(line, [0, 0, 208, 108]);
  assert.deepEqual(big.line, [4, 4, 204, 104]);
  assert.deepEqual(big.rect, [2, 2, 206, 106]);
  assert.deepEqual(line.line, [10, 10, 110, 60]);
  const pen = A.create('pen', 1, { paths: [[10, 10, 30, 50]], thickness: 2 }); // padded bounds 8 8 32 52
  assert.deepEqual(A.resized(pen, [8, 8, 56, 96]).paths, [[12, 12, 52, 92]]);
  const box = A.resized(A.create('rectangle', 1, { rect: [0, 0, 5, 5] }), [200, 100, 50, 20]);
  assert.deepEqual(box.rect, [50, 20, 200, 100], 'the target is normalised');

  const cases = [
    [{ kind: 'rectangle', editable: true }, true, true],
    [{ kind: 'signature', editable: true }, true, true],
    [{ kind: 'highlight', editable: true }, false, true],
    [{ kind: 'note', editable: true }, false, true],
    [{ kind: 'stamp', editable: true, fixed: true }, false, false],
    [{ kind: 'other', editable: false }, false, false],
  ];
  for (const [r, resizable, movable] of cases) {
    assert.deepEqual([A.resizable(r), A.movable(r)], [resizable, movable], r.kind);
  }
});

test('records from what pdf.js reads', () => {
  const quadPoints = Float32Array.from([10, 50, 60, 50, 10, 40, 60, 40, 5, 30, 20, 30, 5, 20, 20, 20, 1, 2, 3]);
  const cases = [
    ['a link', pdfAnnot({ annotationType: 2, subtype: 'Link' }), null],
    ['a link by subtype', pdfAnnot({ subtype: 'Link' }), null],
    ['a widget', pdfAnnot({ annotationType: 20, subtype: 'Widget' }), null],
    ['a popup', pdfAnnot({ annotationType: 16, subtype: 'Popup' }), null],
    ['a highlight, the trailing part of a quad dropped', pdfAnnot({ subtype: 'Highlight', quadPoints, color: [12.6, 200.2, 3.49, 9], opacity: 0.5 }),
      { kind: 'highlight', color: [13, 200, 3], opacity: 0.5, quads: [[10, 50, 60, 50, 10, 40, 60, 40], [5, 30, 20, 30, 5, 20, 20, 20]] }],
    ['a strike-through', pdfAnnot({ subtype: 'StrikeOut', quadPoints: quadPoints.slice(0, 8) }), { kind: 'strike', quads: [[10, 50, 60, 50, 10, 40, 60, 40]] }],
    ['a note', pdfAnnot({ subtype: 'Text', contentsObj: { str: 'Look' }, titleObj: { str: 'Bo' }, popupRef: '5R', creationDate: 'D:20230405060708Z', modificationDate: 'D:2024' }),
      { kind: 'note', contents: 'Look', author: 'Bo', popupRef: '5R', created: '2023-04-05T06:07:08.000Z', modified: '2024-01-01T00:00:00.000Z' }],
    ['a stamp', pdfAnnot({ subtype: 'Stamp' }), { kind: 'stamp', fixed: true }],
    ['a text box', pdfAnnot({ subtype: 'FreeText', textContent: ['one', 'two'], contentsObj: { str: 'x' }, defaultAppearanceData: { fontSize: 9, fontColor: new Uint8ClampedArray([0, 0, 255]) } }),
      { kind: 'textbox', text: 'one\ntwo', fontSize: 9, color: [0, 0, 255] }],
    ['a text box without style', pdfAnnot({ subtype: 'FreeText', contentsObj: { str: 'words' }, defaultAppearanceData: { fontSize: 0, fontColor: null } }),
      { kind: 'textbox', text: 'words', fontSize: 12, color: [255, 0, 0] }],
    ['a text box whose appearance draws no readable words', pdfAnnot({ subtype: 'FreeText', textContent: ['', ' '], contentsObj: { str: 'kept words' } }),
      { kind: 'textbox', text: 'kept words' }],
    ['a text box with rich text only', pdfAnnot({ subtype: 'FreeText', richText: { str: 'rich words', html: {} } }),
      { kind: 'textbox', text: 'rich words' }],
    ['ink', pdfAnnot({ subtype: 'Ink', inkLists: [Float32Array.from([1, 2, 3, 4]), [{ x: 5, y: 6 }, { x: 7, y: 8 }]] }),
      { kind: 'pen', paths: [[1, 2, 3, 4], [5, 6, 7, 8]] }],
    ['a dashed square', pdfAnnot({ subtype: 'Square', borderStyle: { width: 3, style: 2, dashArray: [4, 1] }, interiorColor: new Uint8ClampedArray([1, 2, 3]) }),
      { kind: 'rectangle', thickness: 3, dash: [4, 1], fill: [1, 2, 3] }],
    ['a dashed circle without a pattern', pdfAnnot({ subtype: 'Circle', borderStyle: { width: 2, style: 2, dashArray: [] }, interiorColor: null }),
      { kind: 'ellipse', thickness: 2, dash: [3, 2], fill: null }],
    ['an arrow', pdfAnnot({ subtype: 'Line', lineCoordinates: [1, 2, 3, 4], lineEndings: ['None', 'ClosedArrow'] }), { kind: 'arrow', line: [1, 2, 3, 4] }],
    ['a line without coordinates', pdfAnnot({ subtype: 'Line', lineEndings: ['Square', 'None'] }), { kind: 'line', line: [10, 20, 30, 40] }],
    ['an unknown subtype', pdfAnnot({ subtype: 'Caret' }), { kind: 'other', editable: false, label: 'Caret' }],
    ['no subtype', pdfAnnot({ subtype: undefined }), { kind: 'other', editable: false, label: 'Annotation' }],
    ['no colour, opacity or border', pdfAnnot({ subtype: 'Text', color: null, opacity: undefined, borderStyle: undefined }),
      { kind: 'note', color: [0, 0, 0], opacity: 1, thickness: 1, dash: [] }],
  ];
  for (const [name, a, want] of cases) {
    const r = A.fromPdf(a, 2);
    if (want === null) {
      assert.equal(r, null, name);
      continue;
    }
    const base = { key: 'f4R', ref: '4R', page: 2, rect: [10, 20, 30, 40], editable: true, subtype: a.subtype };
    for (const [field, value] of Object.entries({ ...base, ...want })) assert.deepEqual(r[field], value, `${name}: ${field}`);
  }
});

test('PDF dates read as UTC, their zone ignored; a date that does not read is empty', () => {
  const cases = [
    ['D:20240102030405Z', NOW_ISO],
    ["20240102030405+02'00'", NOW_ISO],
    ['D:2024', '2024-01-01T00:00:00.000Z'],
    ['D:202403', '2024-03-01T00:00:00.000Z'],
    ['D:2024022912', '2024-02-29T12:00:00.000Z'],
    ['D:0099', '0099-01-01T00:00:00.000Z'],
    ['D:20230229', ''],
    ['D:20241301', ''],
    ['D:20240101250000', ''],
    ['D:24', ''],
    ['yesterday', ''],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ];
  for (const [text, want] of cases) assert.equal(A.pdfDate(text), want, String(text));
});

test('storage entries for the writer', () => {
  const entry = (kind, fields, author) => A.serialize(A.create(kind, 2, fields, author, NOW), NOW);
  const note = entry('note', { rect: [100, 178, 140, 222], contents: 'Hi' });
  assert.deepEqual([note.annotationType, note.pageIndex, note.rotation, note.name, note.date], [1001, 1, 0, 'Comment', NOW]);
  assert.deepEqual(note.rect, [100, 200, 122, 222], 'the icon at the top left');
  assert.deepEqual(note.popup, { contents: 'Hi', rect: [144, 142, 324, 222] });
  assert.equal('user' in note, false, 'no author, no user');
  assert.equal('id' in note, false, 'a new record adds an annotation');
  assert.deepEqual(entry('note', { rect: [0, 0, 22, 22] }).popup.contents, '', 'a note always has a popup');

  const quads = [[10, 50, 60, 52, 12, 40, 58, 38]];
  const hi = entry('highlight', { quads, contents: 'why' }, 'Ada');
  assert.ok(hi.quadPoints instanceof Float32Array);
  assert.deepEqual(Array.from(hi.quadPoints), quads[0]);
  assert.deepEqual(hi.outlines, [[10, 38, 60, 38, 60, 52, 10, 52]]);
  assert.deepEqual([hi.annotationType, hi.thickness, hi.user, hi.opacity, hi.color], [9, 0, 'Ada', 0.4, [255, 228, 92]]);
  assert.deepEqual(hi.popup, { contents: 'why', rect: [64, -28, 244, 52] });
  const under = entry('underline', { quads });
  assert.ok(Array.isArray(under.quadPoints), 'plain numbers for our own writers');
  assert.equal(under.annotationType, 1010);

  const box = entry('textbox', { rect: [0, 0, 50, 20], text: 'Two\nlines', contents: 'c' });
  assert.deepEqual([box.annotationType, box.value, box.fontSize, 'popup' in box], [3, 'Two\nlines', 12, false]);

  const pen = entry('pen', { paths: [[1, 2, 3, 4], [5, 6], []], thickness: 3 });
  assert.deepEqual(pen.paths.lines, [[...NO, 1, 2, ...NO, 3, 4], [...NO, 5, 6, ...NO, 5.01, 6]]);
  assert.ok(pen.paths.points.every((p) => p instanceof Float32Array));
  assert.deepEqual(pen.paths.points.map((p) => Array.from(p)), [[1, 2, 3, 4], [5, 6]]);
  assert.deepEqual([pen.annotationType, pen.thickness], [15, 3]);

  const arrow = entry('arrow', { line: [0, 0, 10, 10], dash: [2, 1] });
  assert.deepEqual([arrow.annotationType, arrow.line, arrow.lineEndings, arrow.thickness, arrow.dash], [1004, [0, 0, 10, 10], ['None', 'OpenArrow'], 2, [2, 1]]);
  assert.deepEqual(entry('line', { line: [0, 0, 10, 10] }).lineEndings, ['None', 'None']);
  const square = entry('rectangle', { rect: [0, 0, 5, 5], fill: [1, 2, 3] });
  assert.deepEqual([square.annotationType, square.interiorColor, square.dash], [1005, [1, 2, 3], []]);
  assert.equal(entry('ellipse', { rect: [0, 0, 5, 5] }).interiorColor, null);
  assert.equal(entry('stamp', { rect: [0, 0, 5, 5] }), null, 'a stamp is only ever deleted');
  assert.equal(A.serialize({ kind: 'other', page: 1, rect: [0, 0, 1, 1] }, NOW), null);
  assert.equal(A.serialize({ kind: 'constructor', page: 1, rect: [0, 0, 1, 1] }, NOW), null);

  const fromFile = A.fromPdf(pdfAnnot({ subtype: 'Square' }), 4);
  assert.deepEqual([A.serialize(fromFile, NOW).id, A.serialize(fromFile, NOW).pageIndex], ['4R', 3], 'replaces the file annotation');
  assert.deepEqual(A.serializeDeletion({ ...fromFile, popupRef: '5R' }), { id: '4R', deleted: true, pageIndex: 3, annotationType: 1005, popupRef: '5R' });
  assert.deepEqual(A.serializeDeletion(A.fromPdf(pdfAnnot({ subtype: 'Caret' }), 1)), { id: '4R', deleted: true, pageIndex: 0, annotationType: 0 });
});

test("a visual signature carries its image samples, and cannot be written before they are ready", (t) => {
  t.after(() => { A.imagePixels = null; });
  const sig = { bbox: [0, 0, 40, 20], content: 'q /Im0 Do Q', images: [{ id: 'style-1', name: 'Im0' }], svg: '<svg/>' };
  const r = A.create('signature', 1, { rect: [10, 10, 50, 30], sig, alt: 'Signed by Ada' });
  assert.throws(() => A.serialize(r, NOW), { message: "The signature's image is not ready to be written" });
  A.imagePixels = (id) => (id === 'style-1' ? { width: 1, height: 1, rgb: new Uint8Array([1, 2, 3]) } : null);
  const e = A.serialize(r, NOW);
  assert.deepEqual([e.annotationType, e.alt, e.rect], [1013, 'Signed by Ada', [10, 10, 50, 30]]);
  assert.deepEqual(e.signature, { bbox: [0, 0, 40, 20], content: 'q /Im0 Do Q', images: [{ name: 'Im0', width: 1, height: 1, rgb: new Uint8Array([1, 2, 3]), alpha: null }] });
  const other = A.create('signature', 1, { rect: [0, 0, 1, 1], sig: { ...sig, images: [{ id: 'style-2', name: 'Im0' }] } });
  assert.throws(() => A.serialize(other, NOW), /not ready to be written/);
});

/** A set holding a file note with a popup and a file highlight, as pdf.js read them. */
function fileSet() {
  const set = new A.AnnotationSet();
  const note = A.fromPdf(pdfAnnot({ subtype: 'Text', contentsObj: { str: 'old' }, popupRef: '5R' }), 1);
  const hi = A.fromPdf(pdfAnnot({ id: '6R', subtype: 'Highlight', quadPoints: [10, 50, 60, 50, 10, 40, 60, 40] }), 1);
  set.addFromFile([note, hi]);
  return { set, note, hi };
}

test('file records: unchanged ones write nothing; deletions undo and redo; a changed text drops the old popup', () => {
  const { set, note } = fileSet();
  assert.deepEqual(set.storageEntries(NOW), []);
  assert.deepEqual([set.hiddenRefs(), set.drawnOn(1), set.isModified()], [[], [], false]);
  set.addFromFile([{ ...note, contents: 'again' }]);
  assert.equal(set.records.get('f4R').contents, 'old', 'a record read twice is kept once');

  set.apply([{ key: 'f4R', after: null }], 'Delete annotation');
  assert.deepEqual([set.records.has('f4R'), set.deleted.get('f4R').contents, set.isChanged('f4R'), set.version], [false, 'old', true, 1]);
  assert.deepEqual(set.hiddenRefs(), ['4R']);
  assert.deepEqual(set.storageEntries(NOW), [{ id: '4R', deleted: true, pageIndex: 0, annotationType: 1001, popupRef: '5R' }]);
  set.addFromFile([note]);
  assert.equal(set.records.has('f4R'), false, 'reading the page again does not bring it back');
  assert.equal(set.undo().label, 'Delete annotation');
  assert.deepEqual([set.records.has('f4R'), set.deleted.size, set.hiddenRefs(), set.storageEntries(NOW), set.version], [true, 0, [], [], 2]);
  set.redo();
  assert.deepEqual([set.records.has('f4R'), set.deleted.has('f4R'), set.hiddenRefs(), set.version], [false, true, ['4R'], 3]);
  assert.equal(set.redo(), null);
  set.undo();

  const changed = { ...note, contents: 'new words', changedFromFile: true, contentsChanged: true };
  set.apply([{ key: 'f4R', after: changed }]);
  const entries = set.storageEntries(NOW);
  assert.deepEqual(entries.map((e) => [e.id, e.annotationType, Boolean(e.deleted)]), [['4R', 1001, false], ['5R', 16, true]]);
  assert.deepEqual(entries[1], { id: '5R', deleted: true, pageIndex: 0, annotationType: 16 });
  assert.equal(entries[0].popup.contents, 'new words');
  assert.deepEqual([set.hiddenRefs(), set.drawnOn(1).map((r) => r.key)], [['4R'], ['f4R']]);

  set.apply([{ key: 'f4R', after: { ...note, rect: [0, 0, 22, 22], changedFromFile: true } }]);
  assert.deepEqual(set.storageEntries(NOW).map((e) => e.id), ['4R'], 'moved, same words: no popup removed');
});

test('new records, and what the set keeps of them', () => {
  const set = new A.AnnotationSet();
  const r = A.create('pen', 1, { paths: [[1, 1, 5, 5]] });
  const change = { key: r.key, after: r };
  set.apply([change]);
  r.color[0] = 1;
  assert.deepEqual(set.records.get(r.key).color, [204, 32, 48], 'the set keeps its own copy');
  assert.deepEqual(set.storageEntries(NOW).map((e) => e.annotationType), [15]);
  assert.deepEqual(set.drawnOn(1).map((x) => x.key), [r.key]);
  assert.deepEqual(set.drawnOn(2), []);
  set.apply([{ key: r.key, after: null }]);
  assert.deepEqual([set.deleted.size, set.hiddenRefs()], [0, []], 'a new record that goes leaves nothing behind');

  const twice = new A.AnnotationSet();
  const a = A.create('note', 1, { rect: [0, 0, 22, 22] });
  twice.apply([{ key: a.key, after: a }, { key: a.key, after: { ...a, contents: 'second' } }]);
  assert.equal(twice.records.get(a.key).contents, 'second');
  twice.undo();
  assert.equal(twice.records.has(a.key), false, 'undoing runs the changes of a step backwards');
  twice.redo();
  assert.equal(twice.records.get(a.key).contents, 'second');
});

test('saved state follows the identity of steps', () => {
  const set = new A.AnnotationSet();
  const edit = () => { const r = A.create('note', 1, { rect: [0, 0, 22, 22] }); return set.apply([{ key: r.key, after: r }]); };
  edit();
  set.markSaved(set.top());
  assert.equal(set.isModified(), false);
  set.undo();
  assert.equal(set.isModified(), true);
  set.redo();
  assert.equal(set.isModified(), false, 'save, undo, redo: saved again');

  set.undo();
  edit();
  assert.equal(set.isModified(), true);
  set.undo();
  assert.equal(set.isModified(), true, 'save, undo, new edit: never saved again');
  set.redo();
  assert.equal(set.isModified(), true);

  const later = new A.AnnotationSet();
  const first = later.apply([{ key: 'x', after: { key: 'x', kind: 'note', page: 1 } }]);
  later.apply([{ key: 'y', after: { key: 'y', kind: 'note', page: 1 } }]);
  later.markSaved(first);
  assert.deepEqual([later.savedAt, later.isModified()], [1, true], 'an edit made during the write stays unsaved');
  later.undo();
  assert.equal(later.isModified(), false);

  later.markUnsaved();
  for (const move of ['undo', 'redo', 'redo', 'undo', 'undo']) {
    later[move]();
    assert.equal(later.isModified(), true, `changed outside, then ${move}`);
  }
  later.markSaved();
  assert.equal(later.isModified(), false);
  const fresh = new A.AnnotationSet();
  fresh.markUnsaved();
  assert.equal(fresh.isModified(), true);
  fresh.markSaved(null);
  assert.equal(fresh.isModified(), false);
  assert.deepEqual([fresh.canUndo(), fresh.canRedo(), fresh.top(), fresh.undo()], [false, false, null, null]);
});

test('field steps: touched ids, and the field put back when a step runs', () => {
  const set = new A.AnnotationSet();
  const calls = [];
  set.onField = (id, value) => calls.push([id, value]);
  set.applyFields([{ id: 't1', before: undefined, after: 'Ada' }, { id: 'c2', before: 'Off', after: 'Yes' }]);
  const step = set.applyFields([{ id: 't1', before: 'Ada', after: 'Bo' }], 'Type');
  assert.deepEqual([step.label, set.past[0].label, calls], ['Type', 'Fill field', []], 'a field step runs nothing when recorded');
  assert.deepEqual(set.touchedFields(), ['t1', 'c2']);
  set.undo();
  set.undo();
  assert.deepEqual(calls, [['t1', 'Ada'], ['t1', undefined], ['c2', 'Off']]);
  assert.deepEqual(set.touchedFields(), []);
  set.redo();
  assert.deepEqual(calls.slice(3), [['t1', 'Ada'], ['c2', 'Yes']]);
  assert.equal(set.version, 5);
});

test('list: by page, top edge down, left edge, then creation time', () => {
  const set = new A.AnnotationSet();
  const rec = (key, page, rect, created) => ({ key, kind: 'note', page, rect, created });
  const records = [
    rec('p2', 2, [0, 0, 10, 900], 'a'),
    rec('right', 1, [300, 500, 320, 700], 'a'),
    rec('left', 1, [100, 500, 120, 700], 'z'),
    rec('high', 1, [500, 600, 520, 750], 'z'),
    rec('book-late', 3, [0, 0, 0, 0], '2024-02-01T00:00:00.000Z'),
    rec('book-early', 3, [0, 0, 0, 0], '2024-01-01T00:00:00.000Z'),
  ];
  set.apply(records.map((r) => ({ key: r.key, after: r })));
  assert.deepEqual(set.list().map((r) => r.key), ['high', 'left', 'right', 'p2', 'book-early', 'book-late']);
});

/** A book record as the book layer makes it. */
function bookRecord(fields) {
  return {
    key: A.newKey(), kind: 'highlight', cfi: 'epubcfi(/6/4!/4/2,/1:0,/1:5)', quote: 'Call me', around: { prefix: '', suffix: ' Ishmael' },
    page: 12, chapter: 'Loomings', color: [255, 228, 92], opacity: 0.4, contents: '', author: '',
    created: NOW_ISO, modified: NOW_ISO, rect: [0, 0, 0, 0], ref: null, popupRef: null, editable: true, ...fields,
  };
}

test('a book collection reads back as the records it was made from', () => {
  const records = [bookRecord({}), bookRecord({ kind: 'note', contents: 'A whale', author: 'Ada', created: '', modified: '' })];
  const c = A.toCollection(records, 'Moby Dick.epub');
  assert.deepEqual(Object.keys(c), ['@context', 'type', 'generator', 'ombra', 'total', 'items']);
  assert.deepEqual([c['@context'], c.type, c.generator, c.ombra, c.total], ['http://www.w3.org/ns/anno.jsonld', 'AnnotationCollection', 'TavoOmbra', { name: 'Moby Dick.epub' }, 2]);
  const [plain, note] = c.items;
  assert.deepEqual(Object.keys(plain), ['id', 'type', 'motivation', 'created', 'modified', 'target', 'ombra']);
  assert.deepEqual(Object.keys(note), ['id', 'type', 'motivation', 'target', 'ombra', 'creator', 'body']);
  assert.deepEqual([plain.id, plain.motivation, note.motivation], [`urn:ombra:${records[0].key}`, 'highlighting', 'commenting']);
  assert.deepEqual(plain.target, {
    source: 'Moby Dick.epub',
    selector: [
      { type: 'FragmentSelector', conformsTo: 'http://www.idpf.org/epub/linking/cfi/epub-cfi.html', value: records[0].cfi },
      { type: 'TextQuoteSelector', exact: 'Call me', prefix: '', suffix: ' Ishmael' },
    ],
  });
  assert.deepEqual(plain.ombra, { kind: 'highlight', color: [255, 228, 92], opacity: 0.4, location: 12, chapter: 'Loomings' });
  assert.deepEqual([note.creator, note.body], [{ type: 'Person', name: 'Ada' }, [{ type: 'TextualBody', value: 'A whale', format: 'text/plain', purpose: 'commenting' }]]);
  assert.deepEqual(A.fromCollection(JSON.stringify(c)), records);
  assert.deepEqual(A.fromCollection(c), records, 'a parsed collection reads the same');
});

test('collection items: malformed ones are skipped, odd keys renewed, foreign ones take the defaults', () => {
  const fragment = (value) => ({ type: 'FragmentSelector', value });
  const item = (fields) => ({ id: 'urn:ombra:k1', type: 'Annotation', target: { selector: [fragment('epubcfi(/6/2)')] }, ...fields });
  const read = (items) => A.fromCollection(JSON.stringify({ items }));
  const skipped = [
    ['no target', { target: undefined }],
    ['no fragment selector', { target: { selector: [{ type: 'TextQuoteSelector', exact: 'x' }] } }],
    ['an empty CFI', { target: { selector: [fragment('epubcfi()')] } }],
    ['an unclosed CFI', { target: { selector: [fragment('epubcfi(/6/2')] } }],
    ['not a CFI', { target: { selector: [fragment('#page=2')] } }],
    ['a CFI that is not text', { target: { selector: [fragment(7)] } }],
  ];
  for (const [name, fields] of skipped) assert.deepEqual(read([item(fields)]), [], name);
  assert.deepEqual(read(['x', null, [item({})], 3]), [], 'items that are not objects');
  for (const bad of ['', 'not json', 'null', '[]', '{"items":{}}']) assert.deepEqual(A.fromCollection(bad), [], bad);

  const long = 'w'.repeat(65);
  const keys = read([
    item({ id: `urn:ombra:${'w'.repeat(64)}` }), item({ id: `urn:ombra:${long}` }), item({ id: 'urn:ombra:a b' }),
    item({ id: 'urn:other:k1' }), item({ id: 'urn:ombra:k-1_x' }), item({ id: 'urn:ombra:k-1_x' }),
  ]).map((r) => r.key);
  assert.equal(keys[0], 'w'.repeat(64));
  assert.equal(keys[4], 'k-1_x');
  for (const i of [1, 2, 3, 5]) assert.match(keys[i], /^a[0-9a-z]+$/, `item ${i} gets a new key`);
  assert.equal(new Set(keys).size, keys.length, 'one key per record, even for a repeated id');

  const [note, mark] = read([
    item({ motivation: 'commenting', body: { type: 'TextualBody', value: 'From elsewhere' }, target: { selector: fragment('epubcfi(/6/2)') } }),
    item({ id: 'urn:ombra:k2', motivation: 'highlighting', body: [{ type: 'TextualBody' }, { type: 'TextualBody', value: 'second' }] }),
  ]);
  assert.deepEqual([note.kind, note.contents, note.color, note.opacity, note.page, note.quote, note.around], ['note', 'From elsewhere', [255, 214, 64], 1, 0, '', { prefix: '', suffix: '' }]);
  assert.deepEqual([mark.kind, mark.contents, mark.color, mark.opacity, mark.created, mark.chapter], ['highlight', 'second', [255, 228, 92], 0.4, '', '']);

  const values = [
    [{ kind: 'pen' }, { kind: 'highlight' }],
    [{ kind: 'strike', color: [1.4, 2.6, 255] }, { kind: 'strike', color: [1, 3, 255] }],
    [{ color: [300, 0, 0], opacity: 0 }, { color: [255, 228, 92], opacity: 0.4 }],
    [{ color: [1, 2], opacity: 1 }, { color: [255, 228, 92], opacity: 1 }],
    [{ location: 'x', chapter: 4 }, { page: 0, chapter: '' }],
    [{ location: 7.5, chapter: 'Two' }, { page: 7.5, chapter: 'Two' }],
  ];
  for (const [ombra, want] of values) {
    const [r] = read([item({ ombra, creator: { name: 'Bo' }, created: 5 })]);
    for (const [field, value] of Object.entries(want)) assert.deepEqual(r[field], value, `${JSON.stringify(ombra)}: ${field}`);
    assert.deepEqual([r.author, r.created], ['Bo', '']);
  }
});

// pdf.js is a dependency of the page; without node_modules this test has nothing to run against.
const pdfjsDir = path.join(root, 'node_modules/pdfjs-dist');

/** A one-page PDF holding a note with its popup. */
function onePagePdf() {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [4 0 R 5 0 R] >>',
    '<< /Type /Annot /Subtype /Text /Rect [10 10 32 32] /Contents (old words) /Popup 5 0 R >>',
    '<< /Type /Annot /Subtype /Popup /Rect [40 10 200 90] /Parent 4 0 R >>',
  ];
  return pdfOf(objects);
}

test('pdf.js writes the entries and reads back the same records', { skip: !fs.existsSync(pdfjsDir) && 'pdfjs-dist is not installed' }, async () => {
  nodeShims();
  const pdfjs = await import(pathToFileURL(path.join(pdfjsDir, 'legacy/build/pdf.mjs')).href);
  const open = async (data) => {
    const doc = await pdfjs.getDocument({ data, verbosity: 0, standardFontDataUrl: `${path.join(pdfjsDir, 'standard_fonts')}/` }).promise;
    const read = await (await doc.getPage(1)).getAnnotations();
    return { doc, records: read.map((a) => A.fromPdf(a, 1)).filter(Boolean) };
  };
  const first = await open(onePagePdf());
  assert.deepEqual(first.records.map((r) => [r.key, r.kind, r.contents, r.popupRef]), [['f4R', 'note', 'old words', '5R']]);

  const set = new A.AnnotationSet();
  set.addFromFile(first.records);
  const made = [
    A.create('highlight', 1, { quads: [[50, 200, 150, 200, 50, 180, 150, 180]], contents: 'why' }, 'Ada', NOW),
    A.create('pen', 1, { paths: [[60, 60, 100, 120, 140, 60], [200, 200]], color: [0, 51, 102] }, '', NOW),
    A.create('textbox', 1, { rect: [150, 100, 280, 140], text: 'Two\nlines', fontSize: 14, color: [0, 51, 102] }, '', NOW),
  ];
  set.apply(made.map((r) => ({ key: r.key, after: r })).concat([{ key: 'f4R', after: null }]));
  set.storageEntries(NOW).forEach((e, i) => first.doc.annotationStorage.setValue(`pdfjs_internal_editor_ombra${i}`, e));
  const again = await open(await first.doc.saveDocument());

  const byKind = new Map(again.records.map((r) => [r.kind, r]));
  assert.deepEqual(again.records.map((r) => r.kind).sort(), ['highlight', 'pen', 'textbox'], 'the deleted note is gone');
  const hi = byKind.get('highlight');
  assert.deepEqual([hi.quads, hi.rect, hi.color, hi.opacity, hi.author, hi.contents, hi.created], [made[0].quads, [50, 180, 150, 200], [255, 228, 92], 0.4, 'Ada', 'why', NOW_ISO]);
  assert.ok(hi.popupRef, 'its words are in a popup');
  const pen = byKind.get('pen');
  assert.deepEqual([pen.paths, pen.thickness, pen.color], [[[60, 60, 100, 120, 140, 60], [200, 200]], 2, [0, 51, 102]]);
  const box = byKind.get('textbox');
  assert.deepEqual([box.text, box.fontSize, box.color, box.rect], ['Two\nlines', 14, [0, 51, 102], [150, 100, 280, 140]]);
});
