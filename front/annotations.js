// OmbraAnnotations: every annotation of an open document as a plain record, apart from any window.
// What each kind is and the defaults of new ones, the geometry of records, records from the
// annotations pdf.js reads and the storage entries its writer turns into PDF objects, the undoable
// edit history of one document (AnnotationSet), and the Web Annotation collection a book's
// annotations are kept in. Nothing here touches the page, so the file also loads outside it; there
// it exports the module instead of setting a global.
(function (root) {
  'use strict';

  /** Type codes handed to the writer: pdf.js's own editor types (3, 9, 15) and the ones we add. */
  const T = Object.freeze({
    FREETEXT: 3, HIGHLIGHT: 9, INK: 15, TEXT: 1001, LINE: 1004, SQUARE: 1005, CIRCLE: 1006,
    UNDERLINE: 1010, STRIKEOUT: 1012, SIGNATURE: 1013,
  });

  const PDF_LINK_TYPE = 2; // pdf.js's AnnotationType.LINK
  const PDF_POPUP_TYPE = 16; // pdf.js's AnnotationType.POPUP
  const SKIPPED_SUBTYPES = new Set(['Link', 'Widget', 'Popup']);

  const NOTE_SIZE = 22;
  const NOTE_ICON = 'Comment';
  const POPUP_GAP = 4;
  const POPUP_WIDTH = 180;
  const POPUP_HEIGHT = 80;
  const ARROW_HEAD_MIN = 6;
  const ARROW_HEAD_PER_WIDTH = 4;
  const FILE_DASH = [3, 2];
  const DASHED_BORDER = 2; // pdf.js's AnnotationBorderStyleType.DASHED
  const DEFAULT_FONT_SIZE = 12;
  const ONE_POINT_NUDGE = 0.01; // a stroke needs two points to be drawn at all
  const MIN_SPAN = 1e-6;
  const QUAD_LENGTH = 8;
  const BLACK = [0, 0, 0];

  const IMAGE_NOT_READY = "The signature's image is not ready to be written";
  const QUADS_REFUSED = 'Quads must be lists of eight finite numbers, or one flat list of eight numbers per quad';

  const ANNOTATION_CONTEXT = 'http://www.w3.org/ns/anno.jsonld';
  const EPUB_CFI = 'http://www.idpf.org/epub/linking/cfi/epub-cfi.html';
  const KEY_PREFIX = 'urn:ombra:';
  const KEY_FORM = /^[\w-]{1,64}$/;
  const CFI_FORM = /^epubcfi\(.+\)$/s;

  function deepFreeze(o) {
    if (o && typeof o === 'object') Object.values(o).forEach(deepFreeze);
    return Object.freeze(o);
  }

  const kindInfo = (label, subtype, type) => ({ label, subtype, type });

  /** Each kind's label, PDF subtype and type code. */
  const KINDS = deepFreeze({
    highlight: kindInfo('Highlight', 'Highlight', T.HIGHLIGHT),
    underline: kindInfo('Underline', 'Underline', T.UNDERLINE),
    strike: kindInfo('Strike through', 'StrikeOut', T.STRIKEOUT),
    note: kindInfo('Note', 'Text', T.TEXT),
    textbox: kindInfo('Text box', 'FreeText', T.FREETEXT),
    pen: kindInfo('Pen', 'Ink', T.INK),
    line: kindInfo('Line', 'Line', T.LINE),
    arrow: kindInfo('Arrow', 'Line', T.LINE),
    rectangle: kindInfo('Rectangle', 'Square', T.SQUARE),
    ellipse: kindInfo('Ellipse', 'Circle', T.CIRCLE),
    signature: kindInfo('Signature', 'Stamp', T.SIGNATURE),
    stamp: kindInfo('Stamp', 'Stamp', T.SIGNATURE),
  });

  const BOOK_KINDS = deepFreeze(['highlight', 'underline', 'strike', 'note']);
  const RESIZABLE = new Set(['rectangle', 'ellipse', 'textbox', 'pen', 'line', 'arrow', 'signature']);

  const stroke = (color) => ({ color, opacity: 1, thickness: 2, dash: [] });
  const shape = () => ({ ...stroke([204, 32, 48]), fill: null });

  /** Defaults of new records. Frozen: a layer changes its own copy, never this table. */
  const DEFAULTS = deepFreeze({
    highlight: { color: [255, 228, 92], opacity: 0.4 },
    underline: { color: [0, 102, 204], opacity: 1 },
    strike: { color: [204, 32, 48], opacity: 1 },
    note: { color: [255, 214, 64], opacity: 1 },
    textbox: { color: [32, 32, 32], opacity: 1, fontSize: DEFAULT_FONT_SIZE },
    pen: { color: [204, 32, 48], opacity: 1, thickness: 2 },
    line: stroke([32, 32, 32]),
    arrow: stroke([32, 32, 32]),
    rectangle: shape(),
    ellipse: shape(),
    signature: { color: [0, 0, 0], opacity: 1 },
    stamp: { color: [0, 0, 0], opacity: 1 },
  });

  const SWATCHES = deepFreeze([
    { name: 'Yellow', rgb: [255, 228, 92] },
    { name: 'Green', rgb: [158, 222, 120] },
    { name: 'Blue', rgb: [120, 176, 255] },
    { name: 'Pink', rgb: [247, 150, 190] },
    { name: 'Red', rgb: [204, 32, 48] },
    { name: 'Black', rgb: [32, 32, 32] },
  ]);

  // ---- Records and geometry ----

  let keyCount = 0;

  /** A key no other record of this window has: the time and a counter, both in base 36. */
  function newKey() {
    keyCount += 1;
    return `a${Date.now().toString(36)}${keyCount.toString(36)}`;
  }

  /** A deep copy through JSON (records hold only plain data). */
  function clone(o) {
    return o === undefined ? undefined : JSON.parse(JSON.stringify(o));
  }

  function isoTime(now) {
    const when = now === undefined || now === null ? new Date() : new Date(now);
    return (Number.isFinite(when.getTime()) ? when : new Date()).toISOString();
  }

  const isQuad = (q) => Array.isArray(q) && q.length === QUAD_LENGTH && q.every(Number.isFinite);

  /** Quads in the form that is drawn: a flat list of 8n numbers is cut into quads; any other shape throws. */
  function quadsFrom(value) {
    if (value === undefined || value === null) return [];
    const list = Array.from(Array.isArray(value) || ArrayBuffer.isView(value) ? value : []);
    if (list.length > 0 && list.length % QUAD_LENGTH === 0 && list.every(Number.isFinite)) {
      const quads = [];
      for (let i = 0; i < list.length; i += QUAD_LENGTH) quads.push(list.slice(i, i + QUAD_LENGTH));
      return quads;
    }
    if (Array.isArray(value) && value.every(isQuad)) return value.map((q) => q.slice());
    throw new Error(QUADS_REFUSED);
  }

  /** A new record: its kind's defaults (a copy), then `fields`, then the rect its geometry gives. */
  function create(kind, page, fields, author, now) {
    const time = isoTime(now);
    const r = {
      key: newKey(), kind, page, rect: [0, 0, 0, 0], contents: '', author: author || '',
      created: time, modified: time, ref: null, popupRef: null, editable: true,
    };
    Object.assign(r, clone(DEFAULTS[kind]) || {}, fields || {});
    if (fields && fields.quads !== undefined) r.quads = quadsFrom(fields.quads);
    r.rect = boundsOf(r);
    return r;
  }

  function normalised(rect) {
    const [x1, y1, x2, y2] = Array.isArray(rect) && rect.length >= 4 ? rect : [0, 0, 0, 0];
    return [Math.min(x1, x2), Math.min(y1, y2), Math.max(x1, x2), Math.max(y1, y2)];
  }

  /** The box round flat x, y pairs, widened by `pad` on every side; null for no points. */
  function boxOf(flat, pad) {
    if (flat.length < 2) return null;
    let [x1, y1, x2, y2] = [Infinity, Infinity, -Infinity, -Infinity];
    for (let i = 0; i + 1 < flat.length; i += 2) {
      x1 = Math.min(x1, flat[i]);
      x2 = Math.max(x2, flat[i]);
      y1 = Math.min(y1, flat[i + 1]);
      y2 = Math.max(y2, flat[i + 1]);
    }
    return [x1 - pad, y1 - pad, x2 + pad, y2 + pad];
  }

  const allPoints = (lists) => (Array.isArray(lists) ? lists.flat() : []);

  function arrowHead(r) {
    return r.kind === 'arrow' ? Math.max(ARROW_HEAD_MIN, (r.thickness || 0) * ARROW_HEAD_PER_WIDTH) : 0;
  }

  /** A record's rect as its geometry gives it; strokes are padded so their width stays inside. */
  function boundsOf(r) {
    const pad = (r.thickness || 1) / 2 + 1;
    const line = Array.isArray(r.line) && r.line.length >= 4 ? r.line.slice(0, 4) : [];
    return boxOf(allPoints(r.quads), 0)
      || boxOf(allPoints(r.paths), pad)
      || boxOf(line, pad + arrowHead(r))
      || normalised(r.rect);
  }

  /** Flat x, y pairs with each x and y put through its own mapping. */
  function mapPairs(flat, fx, fy) {
    return flat.map((v, i) => (i % 2 === 0 ? fx(v) : fy(v)));
  }

  /** Every x and y of a copy's geometry through fx and fy, then its rect recomputed. */
  function remapped(r, fx, fy, withRect) {
    const c = clone(r);
    for (const name of ['quads', 'paths']) {
      if (Array.isArray(c[name])) c[name] = c[name].map((l) => mapPairs(l, fx, fy));
    }
    if (Array.isArray(c.line)) c.line = mapPairs(c.line, fx, fy);
    if (withRect && Array.isArray(c.rect)) c.rect = mapPairs(c.rect, fx, fy);
    c.rect = boundsOf(c);
    return c;
  }

  /** A copy shifted by dx, dy. */
  function moved(r, dx, dy) {
    return remapped(r, (x) => x + dx, (y) => y + dy, true);
  }

  /** The linear map of [from1, from2] onto [to1, to2]. */
  function span(from1, from2, to1, to2) {
    const scale = (to2 - to1) / Math.max(MIN_SPAN, from2 - from1);
    return (v) => to1 + (v - from1) * scale;
  }

  /** A copy fitted to `rect`: drawn geometry is stretched from the record's bounds onto it. */
  function resized(r, rect) {
    const target = normalised(rect);
    const drawn = (r.kind === 'line' || r.kind === 'arrow') && Array.isArray(r.line)
      || r.kind === 'pen' && Array.isArray(r.paths);
    if (!drawn) {
      const c = clone(r);
      c.rect = target;
      c.rect = boundsOf(c);
      return c;
    }
    const from = boundsOf(r);
    return remapped(r, span(from[0], from[2], target[0], target[2]), span(from[1], from[3], target[1], target[3]), false);
  }

  const resizable = (r) => RESIZABLE.has(r.kind);
  const movable = (r) => Boolean(r.editable) && !r.fixed;

  // ---- From pdf.js ----

  const PDF_DATE = /^(?:D:)?(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?(\d{2})?/;

  /** A PDF date as ISO text in UTC (its zone ignored), or '' when it does not read. */
  function pdfDate(text) {
    const m = typeof text === 'string' ? PDF_DATE.exec(text) : null;
    if (!m) return '';
    const [year, month, day, hour, minute, second] = m.slice(1).map((v, i) => (v === undefined ? (i < 3 ? 1 : 0) : Number(v)));
    const d = new Date(0);
    d.setUTCFullYear(year, month - 1, day);
    d.setUTCHours(hour, minute, second, 0);
    // Out-of-range parts (month 13, 31 April) roll over into another date: not what the file says.
    const same = d.getUTCFullYear() === year && d.getUTCMonth() === month - 1 && d.getUTCDate() === day
      && d.getUTCHours() === hour && d.getUTCMinutes() === minute && d.getUTCSeconds() === second;
    return same ? d.toISOString() : '';
  }

  /** The first three components of a pdf.js colour, rounded; null without three. */
  function rgbOf(c) {
    if (!c || typeof c.length !== 'number' || c.length < 3) return null;
    const rgb = Array.from(c).slice(0, 3).map(Number);
    return rgb.every(Number.isFinite) ? rgb.map(Math.round) : null;
  }

  const textOf = (o) => (o && typeof o.str === 'string' ? o.str : '');
  const numberOr = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

  function dashOf(border) {
    if (!border || border.style !== DASHED_BORDER) return [];
    const dash = border.dashArray;
    return dash && dash.length > 0 ? Array.from(dash) : FILE_DASH.slice();
  }

  /** Point lists from pdf.js come as flat numbers or as {x, y} objects. */
  function flatPoints(list) {
    const out = [];
    for (const p of Array.from(list || [])) {
      if (typeof p === 'number') out.push(p);
      else if (p && typeof p === 'object') out.push(p.x, p.y);
    }
    return out;
  }

  function quadsOf(points) {
    const flat = flatPoints(points);
    const quads = [];
    for (let i = 0; i + QUAD_LENGTH <= flat.length; i += QUAD_LENGTH) quads.push(flat.slice(i, i + QUAD_LENGTH));
    return quads;
  }

  function baseOf(a, page) {
    const border = a.borderStyle;
    return {
      key: `f${a.id}`, kind: 'other', page, rect: normalised(Array.from(a.rect || [])),
      ref: a.id, popupRef: a.popupRef || null,
      color: rgbOf(a.color) || BLACK.slice(), opacity: numberOr(a.opacity, 1),
      thickness: numberOr(border && border.width, 1), dash: dashOf(border),
      contents: textOf(a.contentsObj), author: textOf(a.titleObj),
      created: pdfDate(a.creationDate), modified: pdfDate(a.modificationDate),
      editable: true, subtype: a.subtype,
    };
  }

  function markup(kindName) {
    return (r, a) => Object.assign(r, { kind: kindName, quads: quadsOf(a.quadPoints) });
  }

  /** A text box's words: as its appearance draws them, else its contents, else its rich text's words. */
  function freeTextWords(r, a) {
    const drawn = Array.isArray(a.textContent) ? a.textContent.join('\n') : '';
    if (drawn.trim() !== '') return drawn;
    if (r.contents && r.contents.trim() !== '') return r.contents;
    const rich = a.richText && typeof a.richText.str === 'string' ? a.richText.str : '';
    return rich.trim() !== '' ? rich : r.contents;
  }

  function freeText(r, a) {
    const da = a.defaultAppearanceData || {};
    const size = numberOr(da.fontSize, 0);
    return Object.assign(r, {
      kind: 'textbox', text: freeTextWords(r, a),
      fontSize: size > 0 ? size : DEFAULT_FONT_SIZE, color: rgbOf(da.fontColor) || r.color,
    });
  }

  function shaped(kindName) {
    return (r, a) => Object.assign(r, { kind: kindName, fill: rgbOf(a.interiorColor) });
  }

  const isArrowEnd = (e) => typeof e === 'string' && e.includes('Arrow');

  function lineOf(r, a) {
    const ends = Array.isArray(a.lineEndings) ? a.lineEndings : [];
    const arrow = ends.some(isArrowEnd);
    // The ends as the file has them; pdf.js's lineCoordinates are sorted, which can mirror the line.
    const given = [a.ombraLine, a.lineCoordinates].find((l) => l && l.length >= 4);
    let coords = given ? Array.from(given).slice(0, 4) : r.rect.slice();
    // A record's head is at its second end.
    if (isArrowEnd(ends[0]) && !isArrowEnd(ends[1])) coords = [coords[2], coords[3], coords[0], coords[1]];
    return Object.assign(r, { kind: arrow ? 'arrow' : 'line', line: coords });
  }

  const FROM_SUBTYPE = {
    Highlight: markup('highlight'),
    Underline: markup('underline'),
    StrikeOut: markup('strike'),
    Text: (r) => Object.assign(r, { kind: 'note' }),
    Stamp: (r) => Object.assign(r, { kind: 'stamp', fixed: true }),
    FreeText: freeText,
    Ink: (r, a) => Object.assign(r, { kind: 'pen', paths: Array.from(a.inkLists || [], flatPoints) }),
    Square: shaped('rectangle'),
    Circle: shaped('ellipse'),
    Line: lineOf,
  };

  /** A record of one annotation pdf.js read on `page`; null for the kinds the page never keeps. */
  function fromPdf(a, page) {
    if (!a || a.annotationType === PDF_LINK_TYPE || SKIPPED_SUBTYPES.has(a.subtype)) return null;
    const r = baseOf(a, page);
    const fill = Object.prototype.hasOwnProperty.call(FROM_SUBTYPE, a.subtype) ? FROM_SUBTYPE[a.subtype] : null;
    if (fill) return fill(r, a);
    return Object.assign(r, { kind: 'other', editable: false, label: a.subtype || 'Annotation' });
  }

  // ---- To pdf.js ----

  function popupRect(rect) {
    const [, , x2, y2] = rect;
    return [x2 + POPUP_GAP, y2 - POPUP_HEIGHT, x2 + POPUP_GAP + POPUP_WIDTH, y2];
  }

  /** A quad's outline as pdf.js's highlight writer fills it: its bounding rectangle as a polygon. */
  function quadOutline(q) {
    const x1 = Math.min(q[0], q[4]);
    const x2 = Math.max(q[2], q[6]);
    const y1 = Math.min(q[5], q[7]);
    const y2 = Math.max(q[1], q[3]);
    return [x1, y1, x2, y1, x2, y2, x1, y2];
  }

  const NO_CONTROL = [NaN, NaN, NaN, NaN]; // pdf.js's ink path: no curve controls, a straight segment

  /** One stroke in pdf.js's ink path form. */
  function inkPath(points) {
    const pts = points.length === 2 ? [points[0], points[1], points[0] + ONE_POINT_NUDGE, points[1]] : points;
    const out = [];
    for (let i = 0; i + 1 < pts.length; i += 2) out.push(...NO_CONTROL, pts[i], pts[i + 1]);
    return out;
  }

  const strokesOf = (r) => (Array.isArray(r.paths) ? r.paths.filter((s) => Array.isArray(s) && s.length >= 2) : []);
  const quadList = (r) => quadsFrom(r.quads);

  function imageEntry(image) {
    const pixels = typeof api.imagePixels === 'function' ? api.imagePixels(image.id) : null;
    if (!pixels) throw new Error(IMAGE_NOT_READY);
    return { name: image.name, width: pixels.width, height: pixels.height, rgb: pixels.rgb, alpha: pixels.alpha || null };
  }

  const lineStyle = (r) => ({ thickness: numberOr(r.thickness, 1), dash: Array.isArray(r.dash) ? r.dash.slice() : [] });
  const shapeEntry = (r) => ({ ...lineStyle(r), interiorColor: r.fill ? r.fill.slice() : null });
  const lineEntry = (ends) => (r) => ({ line: r.line.slice(0, 4), lineEndings: ends, ...lineStyle(r) });

  /** Each kind's own entry fields; `rect` is the record's bounds. */
  const TO_ENTRY = {
    highlight: (r) => {
      const quads = quadList(r);
      return { quadPoints: Float32Array.from(quads.flat()), outlines: quads.map(quadOutline), thickness: 0 };
    },
    underline: (r) => ({ quadPoints: quadList(r).flat() }),
    strike: (r) => ({ quadPoints: quadList(r).flat() }),
    note: (r, rect) => ({
      rect: [rect[0], rect[3] - NOTE_SIZE, rect[0] + NOTE_SIZE, rect[3]], name: NOTE_ICON,
      popup: { contents: r.contents || '', rect: popupRect(rect) },
    }),
    textbox: (r) => ({ value: r.text || '', fontSize: r.fontSize || DEFAULT_FONT_SIZE }),
    pen: (r) => ({
      thickness: numberOr(r.thickness, 1),
      paths: { lines: strokesOf(r).map(inkPath), points: strokesOf(r).map((s) => Float32Array.from(s)) },
    }),
    line: lineEntry(['None', 'None']),
    arrow: lineEntry(['None', 'OpenArrow']),
    rectangle: shapeEntry,
    ellipse: shapeEntry,
    signature: (r) => {
      const sig = r.sig || {};
      const images = Array.isArray(sig.images) ? sig.images.map(imageEntry) : [];
      return { alt: r.alt || '', signature: { bbox: sig.bbox, content: sig.content, images } };
    },
  };

  /**
   * The storage entry pdf.js writes for one record; null for an unknown kind and for a stamp, which
   * is only ever deleted. A record from the file names its id, so the writer replaces it.
   */
  function serialize(r, now) {
    const own = Object.prototype.hasOwnProperty.call(TO_ENTRY, r.kind) ? TO_ENTRY[r.kind] : null;
    if (!own) return null;
    const rect = boundsOf(r);
    const entry = {
      annotationType: KINDS[r.kind].type, pageIndex: r.page - 1, rotation: 0, rect,
      color: (rgbOf(r.color) || BLACK).slice(), opacity: numberOr(r.opacity, 1),
    };
    if (r.author) entry.user = r.author;
    entry.date = now === undefined ? Date.now() : now;
    if (r.ref) entry.id = r.ref;
    if (r.kind !== 'textbox' && r.contents) entry.popup = { contents: r.contents, rect: popupRect(rect) };
    return Object.assign(entry, own(r, rect));
  }

  /** "the underline on page 3": a record as a sentence names it. */
  function described(r) {
    const kind = Object.prototype.hasOwnProperty.call(KINDS, r.kind) ? KINDS[r.kind].label.toLowerCase() : 'annotation';
    return `the ${kind} on page ${r.page}`;
  }

  /** A record's entry; a record that cannot be written stops the save with a sentence naming it. */
  function entryOf(r, now) {
    let entry = null;
    let why = 'Ombra cannot write this kind of annotation';
    try {
      entry = serialize(r, now);
    } catch (e) {
      why = e && e.message ? e.message : String(e);
    }
    if (entry) return entry;
    throw new Error(`${described(r)} could not be kept: ${why}`);
  }

  /** The entry that removes a file record (and its popup) from the file. */
  function serializeDeletion(r) {
    const entry = {
      id: r.ref, deleted: true, pageIndex: r.page - 1,
      annotationType: Object.prototype.hasOwnProperty.call(KINDS, r.kind) ? KINDS[r.kind].type : 0,
    };
    if (r.popupRef) entry.popupRef = r.popupRef;
    return entry;
  }

  // ---- The edit history of one document ----

  const copyOrNull = (r) => (r === undefined || r === null ? null : clone(r));
  const fieldCopy = (v) => (v === undefined ? undefined : clone(v));

  /** Orders records by page, then top edge down, then left edge, then creation time. */
  function reading(a, b) {
    const ra = normalised(a.rect);
    const rb = normalised(b.rect);
    const ca = String(a.created || '');
    const cb = String(b.created || '');
    return ((a.page || 0) - (b.page || 0)) || (rb[3] - ra[3]) || (ra[0] - rb[0]) || (ca < cb ? -1 : ca > cb ? 1 : 0);
  }

  class AnnotationSet {
    constructor() {
      /** key -> record: what the document shows now. */
      this.records = new Map();
      /** Keys of records read from the file. */
      this.fileKeys = new Set();
      /** key -> the last version of a file record that was removed. */
      this.deleted = new Map();
      this.past = [];
      this.future = [];
      this.savedAt = 0;
      this.savedStep = null;
      this.version = 0;
      /** (id, value): puts a form field's value back when a field step runs. */
      this.onField = null;
    }

    isFileRecord(key, r) {
      return this.fileKeys.has(key) || Boolean(r && r.ref);
    }

    /** Records read from the file; one already here, or deleted by the person, is left as it is. */
    addFromFile(records) {
      for (const r of records) {
        if (!r || this.records.has(r.key) || this.deleted.has(r.key)) continue;
        this.records.set(r.key, r);
        this.fileKeys.add(r.key);
      }
    }

    /** Puts one side of a change in place; a file record that goes is kept in `deleted`. */
    put(key, value, other) {
      if (value) {
        this.records.set(key, clone(value));
        this.deleted.delete(key);
        return;
      }
      const removed = this.records.get(key);
      this.records.delete(key);
      const last = removed || other;
      if (last && (this.isFileRecord(key, removed) || this.isFileRecord(key, other))) this.deleted.set(key, clone(last));
    }

    run(step, forward) {
      const side = forward ? 'after' : 'before';
      if (typeof this.onField === 'function') for (const f of step.fields || []) this.onField(f.id, f[side]);
      const changes = forward ? step.changes : step.changes.slice().reverse();
      for (const c of changes) this.put(c.key, c[side], c[forward ? 'before' : 'after']);
    }

    record(step) {
      this.past.push(step);
      this.future = [];
      this.version += 1;
      return step;
    }

    /** One undoable step; changes of one key in a step follow each other. */
    apply(changes, label) {
      const step = { label: label || 'Edit', changes: [] };
      for (const c of changes) {
        const key = c.key !== undefined ? c.key : c.after && c.after.key;
        const change = { key, before: copyOrNull(this.records.get(key)), after: copyOrNull(c.after) };
        step.changes.push(change);
        this.put(key, change.after, change.before);
      }
      return this.record(step);
    }

    /** A step of form values that already changed; undefined stands for the file's own value. */
    applyFields(fields, label) {
      const copies = fields.map((f) => ({ id: f.id, before: fieldCopy(f.before), after: fieldCopy(f.after) }));
      return this.record({ label: label || 'Fill field', changes: [], fields: copies });
    }

    /** Ids of every form field a step in `past` changed. */
    touchedFields() {
      const ids = new Set();
      for (const step of this.past) for (const f of step.fields || []) ids.add(f.id);
      return Array.from(ids);
    }

    move(from, to, forward) {
      const step = from.pop();
      if (!step) return null;
      this.run(step, forward);
      to.push(step);
      this.version += 1;
      return step;
    }

    undo() {
      return this.move(this.past, this.future, false);
    }

    redo() {
      return this.move(this.future, this.past, true);
    }

    canUndo() {
      return this.past.length > 0;
    }

    canRedo() {
      return this.future.length > 0;
    }

    top() {
      return this.past.length > 0 ? this.past[this.past.length - 1] : null;
    }

    /** The file holds the document as of `step` (as of now without one). */
    markSaved(step) {
      const at = step === undefined ? this.top() : step;
      this.savedStep = at;
      this.savedAt = at === null ? 0 : this.past.indexOf(at) + 1;
    }

    /** The file no longer matches any state of the history. */
    markUnsaved() {
      // A step of its own that no real step is identical to, so no undo or redo reaches it.
      this.savedStep = Object.freeze({ label: 'Changed outside', changes: [] });
      this.savedAt = -1;
    }

    /** Whether the history stands anywhere but where the file was last written. */
    isModified() {
      return this.top() !== this.savedStep;
    }

    /** A file record that was deleted or edited. */
    isChanged(key) {
      if (this.deleted.has(key)) return true;
      const r = this.records.get(key);
      return Boolean(r && this.isFileRecord(key, r) && r.changedFromFile);
    }

    /** What the overlay draws on `page`: new records and changed file ones. */
    drawnOn(page) {
      return Array.from(this.records.values())
        .filter((r) => r.page === page && (!this.isFileRecord(r.key, r) || this.isChanged(r.key)));
    }

    /** File ids the page canvas leaves out: changed records and deleted ones. */
    hiddenRefs() {
      const changed = Array.from(this.records.values()).filter((r) => r.ref && this.isChanged(r.key));
      return changed.concat(Array.from(this.deleted.values()).filter((r) => r.ref)).map((r) => r.ref);
    }

    /** The writer's entries: new and changed records, old popups of changed words, deletions. */
    storageEntries(now) {
      const entries = [];
      for (const r of this.records.values()) {
        const fromFile = this.isFileRecord(r.key, r);
        if (!r.editable || (fromFile && !this.isChanged(r.key))) continue;
        entries.push(entryOf(r, now));
        // The rewritten annotation gets a popup of its own; the old one would keep the old words.
        if (fromFile && r.contentsChanged && r.popupRef) {
          entries.push({ id: r.popupRef, deleted: true, pageIndex: r.page - 1, annotationType: PDF_POPUP_TYPE });
        }
      }
      for (const r of this.deleted.values()) if (r.ref) entries.push(serializeDeletion(r));
      return entries;
    }

    /** Every record in reading order. */
    list() {
      return Array.from(this.records.values()).sort(reading);
    }
  }

  // ---- A book's collection ----

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const asList = (v) => (Array.isArray(v) ? v : v === undefined || v === null ? [] : [v]);
  const text = (v) => (typeof v === 'string' ? v : '');

  function collectionItem(r, book) {
    const item = {
      id: KEY_PREFIX + r.key, type: 'Annotation', motivation: r.kind === 'note' ? 'commenting' : 'highlighting',
    };
    if (r.created) item.created = r.created;
    if (r.modified) item.modified = r.modified;
    const around = r.around || {};
    item.target = {
      source: book,
      selector: [
        { type: 'FragmentSelector', conformsTo: EPUB_CFI, value: r.cfi },
        { type: 'TextQuoteSelector', exact: text(r.quote), prefix: text(around.prefix), suffix: text(around.suffix) },
      ],
    };
    item.ombra = { kind: r.kind, color: r.color, opacity: r.opacity, location: r.page, chapter: text(r.chapter) };
    if (r.author) item.creator = { type: 'Person', name: r.author };
    if (r.contents) item.body = [{ type: 'TextualBody', value: r.contents, format: 'text/plain', purpose: 'commenting' }];
    return item;
  }

  /** A book's records as a Web Annotation collection; `book` is the book's name. */
  function toCollection(records, book) {
    const list = Array.from(records instanceof Map ? records.values() : records || []);
    const items = list.map((r) => collectionItem(r, book));
    return {
      '@context': ANNOTATION_CONTEXT, type: 'AnnotationCollection', generator: 'TavoOmbra',
      ombra: { name: book }, total: items.length, items,
    };
  }

  function selectorsOf(item) {
    return isObject(item.target) ? asList(item.target.selector).filter(isObject) : [];
  }

  function colourOr(v, fallback) {
    const ok = Array.isArray(v) && v.length === 3 && v.every((c) => typeof c === 'number' && c >= 0 && c <= 255);
    return ok ? v.map(Math.round) : fallback.slice();
  }

  function keyOf(item, taken) {
    const id = text(item.id);
    const own = id.startsWith(KEY_PREFIX) ? id.slice(KEY_PREFIX.length) : '';
    // Two items under one key would leave only the last in the set, and the next write drops the other.
    return KEY_FORM.test(own) && !taken.has(own) ? own : newKey();
  }

  function bookRecord(item, taken) {
    const selectors = selectorsOf(item);
    const cfi = selectors.find((s) => s.type === 'FragmentSelector' && typeof s.value === 'string' && CFI_FORM.test(s.value));
    if (!cfi) return null;
    const quote = selectors.find((s) => s.type === 'TextQuoteSelector') || {};
    const ombra = isObject(item.ombra) ? item.ombra : {};
    const kindName = BOOK_KINDS.includes(ombra.kind) ? ombra.kind : item.motivation === 'commenting' ? 'note' : 'highlight';
    const body = asList(item.body).find((b) => isObject(b) && b.type === 'TextualBody' && typeof b.value === 'string');
    const defaults = DEFAULTS[kindName];
    const opacity = typeof ombra.opacity === 'number' && ombra.opacity > 0 && ombra.opacity <= 1 ? ombra.opacity : defaults.opacity;
    return {
      key: keyOf(item, taken), kind: kindName, cfi: cfi.value, quote: text(quote.exact),
      around: { prefix: text(quote.prefix), suffix: text(quote.suffix) },
      page: numberOr(ombra.location, 0), chapter: text(ombra.chapter),
      color: colourOr(ombra.color, defaults.color), opacity,
      contents: body ? body.value : '', author: isObject(item.creator) ? text(item.creator.name) : '',
      created: text(item.created), modified: text(item.modified),
      rect: [0, 0, 0, 0], ref: null, popupRef: null, editable: true,
    };
  }

  /** The book records of a collection (parsed or as text); items that do not read are skipped. */
  function fromCollection(json) {
    let doc = json;
    if (typeof json === 'string') {
      try {
        doc = JSON.parse(json);
      } catch (e) {
        return [];
      }
    }
    const items = isObject(doc) && Array.isArray(doc.items) ? doc.items : [];
    const taken = new Set();
    const records = [];
    for (const item of items.filter(isObject)) {
      const r = bookRecord(item, taken);
      if (!r) continue;
      taken.add(r.key);
      records.push(r);
    }
    return records;
  }

  const api = {
    KINDS, T, DEFAULTS, SWATCHES, NOTE_SIZE, BOOK_KINDS,
    create, newKey, boundsOf, moved, resized, resizable, movable, clone,
    fromPdf, pdfDate, serialize, serializeDeletion,
    /** (image id) -> {width, height, rgb, alpha} or null: filled in by the signature styles. */
    imagePixels: null,
    AnnotationSet, toCollection, fromCollection,
  };

  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.OmbraAnnotations = api;
})(typeof window !== 'undefined' ? window : globalThis);
