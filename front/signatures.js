// OmbraSignatures: the visual signature styles kept on this device, and the drawing a style
// makes for one placing: PDF operators for the appearance written into the file, the same
// drawing as SVG for the page and the previews, and its images. Typed names become outlines
// when the style is saved, so they look the same everywhere. Loads outside the page too (the
// drawing rules are tested there); it then exports itself instead of setting a global.
(function (root) {
  'use strict';

  const Rules = root.OmbraSignatureRules || (typeof require === 'function' ? require('./signature-rules.js') : null);
  const KEY = 'ui.ombra.signatures';
  const NO_ROOM = 'There is no room on this device for another saved signature. Delete one you no longer use, or choose a smaller image.';
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const INK = [24, 36, 72];
  const TEXT = [48, 48, 48];
  const MARK_H = 36;
  const MARK_W = 180;
  const PAD = 3;
  const GAP_BESIDE = 10;
  const GAP_ABOVE = 4;
  const STROKE_WIDTH = 2.6;
  const DETAILS_FONT = "'Liberation Sans', Arial, Helvetica, sans-serif";
  const FONTS = Object.freeze({
    handwritten: Object.freeze({ label: 'Handwritten', family: "'OmbraCaveat', cursive", weight: 'normal', style: 'normal' }),
    formal: Object.freeze({ label: 'Formal', family: "'Noto Serif', Georgia, 'Times New Roman', serif", weight: 'normal', style: 'italic' }),
  });
  const LAYOUTS = Object.freeze({ above: 'Signature above details', beside: 'Signature beside details' });
  const LARGEST_SIDE = 1200;
  /** A picture's original is kept with its style only up to this many characters of data URL. */
  const ORIGINAL_MAX = 512 * 1024;
  const KIND_WORDS = { type: 'Typed signature', draw: 'Drawn signature', image: 'Signature image' };

  const num = (v) => {
    const r = Math.round(v * 100) / 100;
    return String(Object.is(r, -0) ? 0 : r);
  };
  const colour = (c, op) => `${c.map((x) => num(x / 255)).join(' ')} ${op}`;
  const cssColour = (c) => `rgb(${c.join(',')})`;
  const listeners = [];

  const S = { styles: [], defaultId: null, readable: true, FONTS, LAYOUTS };

  // ---- Storage ----

  function storage() {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  }

  /**
   * Reads the stored styles. `readable` tells whether the entry could be read (no entry at all
   * counts as readable): signature sync never sends a list it could not read.
   */
  S.load = function load() {
    let data = null;
    try {
      const text = storage().getItem(KEY);
      data = text === null ? { styles: [] } : JSON.parse(text);
    } catch (e) {
      data = null;
    }
    S.readable = Boolean(data && typeof data === 'object' && Array.isArray(data.styles));
    S.styles = data && Array.isArray(data.styles) ? data.styles.filter((s) => s && typeof s.id === 'string') : [];
    const wanted = data && data.defaultId;
    S.defaultId = S.styles.some((s) => s.id === wanted) ? wanted : (S.styles[0] ? S.styles[0].id : null);
    return S.styles;
  };

  S.store = function store() {
    try {
      storage().setItem(KEY, JSON.stringify({ version: 1, styles: S.styles, defaultId: S.defaultId }));
    } catch (e) {
      throw new Error(NO_ROOM);
    }
    S.emit();
  };

  S.on = (callback) => { listeners.push(callback); };
  S.off = (callback) => {
    const at = listeners.indexOf(callback);
    if (at >= 0) listeners.splice(at, 1);
  };
  S.emit = function emit() {
    for (const f of listeners.slice()) {
      try { f(S.styles); } catch (e) { /* one listener does not stop the others */ }
    }
  };

  S.get = (id) => S.styles.find((s) => s.id === id) || null;
  S.defaultStyle = () => S.get(S.defaultId) || S.styles[0] || null;

  S.newId = function newId() {
    if (root.crypto && typeof root.crypto.randomUUID === 'function') return root.crypto.randomUUID();
    let tail = '';
    for (let i = 0; i < 6; i++) tail += Math.floor(Math.random() * 36).toString(36);
    return `s${Date.now().toString(36)}${tail}`;
  };

  /** Saves a style; an edited style keeps the sync facts of the one it replaces. */
  S.save = function save(style, makeDefault) {
    const before = { styles: S.styles.slice(), defaultId: S.defaultId };
    const now = new Date().toISOString();
    const at = S.styles.findIndex((s) => s.id === style.id);
    const saved = Object.assign({}, style, { modified: now });
    if (at >= 0) {
      const old = S.styles[at];
      if (old.sync !== undefined && saved.sync === undefined) saved.sync = old.sync;
      if (!saved.created) saved.created = old.created;
      S.styles = S.styles.slice();
      S.styles[at] = saved;
    } else {
      saved.created = style.created || now;
      S.styles = S.styles.concat([saved]);
    }
    if (makeDefault || !S.get(S.defaultId)) S.defaultId = saved.id;
    try {
      S.store();
    } catch (e) {
      S.styles = before.styles;
      S.defaultId = before.defaultId;
      throw e;
    }
    return saved;
  };

  S.rename = function rename(id, name) {
    const s = S.get(id);
    const clean = String(name || '').trim();
    if (!s || !clean) return;
    Object.assign(s, { name: clean, modified: new Date().toISOString() });
    S.store();
  };

  S.setDefault = function setDefault(id) {
    if (!S.get(id)) return;
    S.defaultId = id;
    S.store();
  };

  S.remove = function remove(id) {
    S.styles = S.styles.filter((s) => s.id !== id);
    if (!S.get(S.defaultId)) S.defaultId = S.styles[0] ? S.styles[0].id : null;
    S.store();
  };

  /** "Drawn signature with printed name, date and reason". */
  S.describe = function describe(style) {
    const words = KIND_WORDS[style.kind] || 'Signature';
    const parts = [];
    if (style.showName && style.printedName) parts.push('printed name');
    if (style.showDate) parts.push('date');
    if (style.showReason && style.reason) parts.push('reason');
    if (parts.length === 0) return words;
    const joined = parts.length === 1 ? parts[0] : `${parts.slice(0, -1).join(', ')} and ${parts[parts.length - 1]}`;
    return `${words} with ${joined}`;
  };

  S.dateText = (date) => Rules.dateText(date instanceof Date ? date.toISOString() : date);
  S.winAnsi = Rules.winAnsi;

  // ---- Outlines of typed text ----

  /** Closed outlines of a text in a font, through the PDF engine's text-contour extraction. */
  function contours(text, font) {
    const lib = root.pdfjsLib;
    if (!lib || !lib.SignatureExtractor) throw new Error('The PDF engine is not ready');
    const saved = root.OffscreenCanvas;
    let answer;
    try {
      // The engine's off-screen canvas cannot see the page's fonts; an ordinary canvas can.
      root.OffscreenCanvas = function PageCanvas(w, h) {
        const c = document.createElement('canvas');
        c.width = w;
        c.height = h;
        return c;
      };
      answer = lib.SignatureExtractor.extractContoursFromText(text, { fontFamily: font.family, fontStyle: font.style, fontWeight: font.weight }, 612, 792, 0, 0);
    } finally {
      root.OffscreenCanvas = saved;
    }
    const curves = ((answer && answer.newCurves) || []).map((c) => Array.from(c)).filter((c) => c.length >= 6);
    if (curves.length === 0) throw new Error('This name could not be drawn as a signature');
    return curves;
  }

  S.outlines = async function outlines(text, font) {
    if (!root.pdfjsLib || !root.pdfjsLib.SignatureExtractor) throw new Error('The PDF engine is not ready');
    try { await document.fonts.load(`${font.style} ${font.weight} 200px ${font.family}`, text); } catch (e) { /* the fallback font */ }
    return contours(text, font);
  };

  /** The outlines of a detail line that WinAnsi cannot hold, in the details font (bold for the name). */
  function detailOutlines(text, bold) {
    return contours(text, { family: DETAILS_FONT, style: 'normal', weight: bold ? 'bold' : 'normal' });
  }

  // ---- Drawing ----

  /** A polyline as path segments: ['M', x, y], ['L', x, y], ['C', x1, y1, x2, y2, x, y], ['Z']. */
  function smooth(points, closed) {
    const n = points.length / 2;
    const p = (i) => [points[2 * i], points[2 * i + 1]];
    const mid = (a, b) => [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
    if (n === 1) return [['M', ...p(0)], ['L', p(0)[0] + 0.01, p(0)[1]]];
    if (n === 2 || (closed && n < 3)) return [['M', ...p(0)], ['L', ...p(1)]];
    const out = [];
    const quad = (from, ctrl, to) => out.push(['C',
      from[0] + (2 / 3) * (ctrl[0] - from[0]), from[1] + (2 / 3) * (ctrl[1] - from[1]),
      to[0] + (2 / 3) * (ctrl[0] - to[0]), to[1] + (2 / 3) * (ctrl[1] - to[1]), to[0], to[1]]);
    if (closed) {
      let at = mid(p(n - 1), p(0));
      out.push(['M', ...at]);
      for (let i = 0; i < n; i++) {
        const to = mid(p(i), p((i + 1) % n));
        quad(at, p(i), to);
        at = to;
      }
      out.push(['Z']);
      return out;
    }
    let at = p(0);
    out.push(['M', ...at]);
    for (let i = 1; i < n - 1; i++) {
      const to = mid(p(i), p(i + 1));
      quad(at, p(i), to);
      at = to;
    }
    out.push(['L', ...p(n - 1)]);
    return out;
  }

  /** Segments through the placing function `place(x, y)` → [x, pdfY, svgY]: PDF lines and SVG path data. */
  function write(segments, place) {
    const pdf = [];
    const svg = [];
    const OPS = { M: 'm', L: 'l', C: 'c' };
    for (const [cmd, ...xy] of segments) {
      if (cmd === 'Z') { pdf.push('h'); svg.push('Z'); continue; }
      const a = [];
      const b = [];
      for (let i = 0; i < xy.length; i += 2) {
        const [x, py, sy] = place(xy[i], xy[i + 1]);
        a.push(num(x), num(py));
        b.push(num(x), num(sy));
      }
      pdf.push(`${a.join(' ')} ${OPS[cmd]}`);
      svg.push(`${cmd} ${b.join(' ')}`);
    }
    return { pdf, svg: svg.join(' ') };
  }

  function boundsOf(lists) {
    let [x1, y1, x2, y2] = [Infinity, Infinity, -Infinity, -Infinity];
    for (const l of lists) {
      for (let i = 0; i + 1 < l.length; i += 2) {
        x1 = Math.min(x1, l[i]); x2 = Math.max(x2, l[i]);
        y1 = Math.min(y1, l[i + 1]); y2 = Math.max(y2, l[i + 1]);
      }
    }
    return [x1, y1, x2, y2];
  }

  /** The mark of a style: {box, image}, {box, outlines} or {box, strokes, width}. */
  function markOf(style) {
    if (style.kind === 'image' && style.image && style.image.src) {
      return { box: [0, 0, style.image.width, style.image.height], image: style.image };
    }
    if (style.kind === 'type' && Array.isArray(style.outlines) && style.outlines.length > 0) {
      return { box: boundsOf(style.outlines), outlines: style.outlines };
    }
    if (style.kind === 'draw' && Array.isArray(style.strokes) && style.strokes.length > 0) {
      const width = style.strokeWidth || STROKE_WIDTH;
      const [x1, y1, x2, y2] = boundsOf(style.strokes);
      return { box: [x1 - width / 2, y1 - width / 2, x2 + width / 2, y2 + width / 2], strokes: style.strokes, width };
    }
    throw new Error('This signature has nothing to draw');
  }

  let measureCanvas = null;
  /** The width of a detail line in the details font. */
  function measureText(text, size, bold) {
    if (!measureCanvas) measureCanvas = document.createElement('canvas').getContext('2d');
    measureCanvas.font = `${bold ? 'bold ' : ''}${size}px ${DETAILS_FONT}`;
    return measureCanvas.measureText(text).width;
  }

  function detailLines(style, date) {
    const lines = [];
    if (style.showName && style.printedName) lines.push({ text: style.printedName, size: 9.5, bold: true });
    if (style.showDate) lines.push({ text: S.dateText(date), size: 8.5, bold: false });
    if (style.showReason && style.reason) lines.push({ text: style.reason, size: 8.5, bold: false });
    return lines;
  }

  /** The SVG of a drawing, made with DOM calls so no text of a style is read as markup. */
  function svgText(w, h, build) {
    const doc = document.implementation.createDocument(SVG_NS, 'svg', null);
    const svg = doc.documentElement;
    svg.setAttribute('viewBox', `0 0 ${num(w)} ${num(h)}`);
    build(doc, svg);
    return new XMLSerializer().serializeToString(svg);
  }

  function svgNode(doc, parent, tag, attrs, text) {
    const n = doc.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(attrs)) n.setAttribute(k, String(v));
    if (text !== undefined) n.textContent = text;
    parent.append(n);
    return n;
  }

  /**
   * The composed signature of a style for a placing on `date`. `measure` (text, size, bold) gives
   * a detail line's width; `lineOutlines` (text, bold) gives the outlines of a detail line
   * outside WinAnsi.
   */
  S.compose = function compose(style, date, measure = measureText, lineOutlines = detailOutlines) {
    const mark = markOf(style);
    const lines = detailLines(style, date || new Date());
    const [bx1, by1, bx2, by2] = mark.box;
    const mw0 = bx2 - bx1;
    const mh0 = by2 - by1;
    let k = MARK_H / Math.max(1, mh0);
    if (mw0 * k > MARK_W) k = MARK_W / Math.max(1, mw0);
    const markW = mw0 * k;
    const markH = mh0 * k;
    for (const l of lines) { l.width = measure(l.text, l.size, l.bold); l.height = 1.3 * l.size; }
    const textW = lines.reduce((m, l) => Math.max(m, l.width), 0);
    const textH = lines.reduce((s, l) => s + l.height, 0);
    let W;
    let H;
    let markX;
    let markTop;
    let textTop;
    const lefts = [];
    if (style.layout === 'beside' && lines.length > 0) {
      W = PAD + markW + GAP_BESIDE + textW + PAD;
      H = PAD + Math.max(markH, textH) + PAD;
      markX = PAD;
      markTop = PAD + (H - 2 * PAD - markH) / 2;
      textTop = PAD + (H - 2 * PAD - textH) / 2;
      for (let i = 0; i < lines.length; i++) lefts.push(PAD + markW + GAP_BESIDE);
    } else {
      W = PAD + Math.max(markW, textW) + PAD;
      H = PAD + markH + (lines.length ? GAP_ABOVE + textH : 0) + PAD;
      markX = (W - markW) / 2;
      markTop = PAD;
      textTop = PAD + markH + GAP_ABOVE;
      for (const l of lines) lefts.push((W - l.width) / 2);
    }
    W = Math.round(W * 100) / 100;
    H = Math.round(H * 100) / 100;
    const place = (x, y) => {
      const down = markTop + (y - by1) * k;
      return [markX + (x - bx1) * k, H - down, down];
    };
    const pdf = [];
    const shapes = [];
    const images = [];
    if (mark.image) {
      const { src, width, height } = mark.image;
      images.push({ id: hash(src), name: 'Im0', src, width, height });
      pdf.push('q', `${num(markW)} 0 0 ${num(markH)} ${num(markX)} ${num(H - markTop - markH)} cm`, '/Im0 Do', 'Q');
      shapes.push(['image', { x: num(markX), y: num(markTop), width: num(markW), height: num(markH), href: src, preserveAspectRatio: 'none' }]);
    } else if (mark.outlines) {
      const paths = mark.outlines.map((o) => write(smooth(o, true), place));
      pdf.push('q', colour(INK, 'rg'), ...paths.flatMap((p) => p.pdf), 'f*', 'Q');
      shapes.push(['path', { d: paths.map((p) => p.svg).join(' '), fill: cssColour(INK), 'fill-rule': 'evenodd' }]);
    } else {
      const paths = mark.strokes.map((s) => write(smooth(s, false), place));
      const width = num(mark.width * k);
      pdf.push('q', colour(INK, 'RG'), `${width} w`, '1 J', '1 j', ...paths.flatMap((p) => p.pdf), 'S', 'Q');
      shapes.push(['path', { d: paths.map((p) => p.svg).join(' '), fill: 'none', stroke: cssColour(INK), 'stroke-width': width, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }]);
    }
    let top = textTop;
    lines.forEach((l, i) => {
      const x = lefts[i];
      const baseline = top + 1.02 * l.size;
      const literal = Rules.winAnsi(l.text);
      if (literal !== null) {
        pdf.push('BT', `/${l.bold ? 'HeBo' : 'Helv'} ${num(l.size)} Tf`, colour(TEXT, 'rg'), `${num(x)} ${num(H - baseline)} Td`, `${literal} Tj`, 'ET');
        shapes.push(['text', { x: num(x), y: num(baseline), 'font-family': DETAILS_FONT, 'font-size': num(l.size), 'font-weight': l.bold ? 'bold' : 'normal', fill: cssColour(TEXT) }, l.text]);
      } else {
        const outlines = lineOutlines(l.text, l.bold);
        const [ox1, oy1, , oy2] = boundsOf(outlines);
        const s = (0.92 * l.size) / Math.max(1, oy2 - oy1);
        const t = top + 0.12 * l.size;
        const at = (px, py) => { const down = t + (py - oy1) * s; return [x + (px - ox1) * s, H - down, down]; };
        const paths = outlines.map((o) => write(smooth(o, true), at));
        pdf.push('q', colour(TEXT, 'rg'), ...paths.flatMap((p) => p.pdf), 'f*', 'Q');
        shapes.push(['path', { d: paths.map((p) => p.svg).join(' '), fill: cssColour(TEXT), 'fill-rule': 'evenodd' }]);
      }
      top += l.height;
    });
    const svg = typeof document !== 'undefined'
      ? svgText(W, H, (doc, parent) => { for (const [tag, attrs, text] of shapes) svgNode(doc, parent, tag, attrs, text); })
      : '';
    let alt = 'Visual signature';
    if (style.showName && style.printedName) alt += `: ${style.printedName}`;
    if (style.showDate) alt += `, ${S.dateText(date || new Date())}`;
    return { bbox: [0, 0, W, H], content: pdf.join('\n'), svg, images, alt };
  };

  /** An SVG element showing a composed signature within the given size. */
  S.svgElement = function svgElement(composed, maxWidth, maxHeight) {
    const [, , w, h] = composed.bbox;
    const scale = Math.min(maxWidth / w, maxHeight ? maxHeight / h : Infinity);
    const parsed = new DOMParser().parseFromString(composed.svg, 'image/svg+xml').documentElement;
    const el = document.importNode(parsed, true);
    el.setAttribute('width', String(Math.round(w * scale)));
    el.setAttribute('height', String(Math.round(h * scale)));
    el.setAttribute('aria-hidden', 'true');
    return el;
  };

  // ---- Images ----

  /** "img-" + the djb2 hash of the data URL in base 36 + "-" + its length in base 36. */
  function hash(text) {
    let h = 5381;
    for (let i = 0; i < text.length; i++) h = ((h * 33) + text.charCodeAt(i)) >>> 0;
    return `img-${h.toString(36)}-${text.length.toString(36)}`;
  }

  const samples = new Map();

  function loadPicture(src) {
    return new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error('This file is not an image Ombra can read'));
      img.src = src;
    });
  }

  /** The RGB bytes and the alpha bytes (null when every pixel is opaque) of image data. */
  function split(data, width, height) {
    const n = width * height;
    const rgb = new Uint8Array(n * 3);
    const alpha = new Uint8Array(n);
    let clear = false;
    for (let i = 0; i < n; i++) {
      rgb[3 * i] = data[4 * i];
      rgb[3 * i + 1] = data[4 * i + 1];
      rgb[3 * i + 2] = data[4 * i + 2];
      alpha[i] = data[4 * i + 3];
      if (alpha[i] !== 255) clear = true;
    }
    return { width, height, rgb, alpha: clear ? alpha : null };
  }

  /** Reads the samples of every image of a composed signature not yet read. */
  S.prepare = async function prepare(composed) {
    for (const image of (composed && composed.images) || []) {
      if (samples.has(image.id)) continue;
      const img = await loadPicture(image.src);
      const c = document.createElement('canvas');
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      samples.set(image.id, split(ctx.getImageData(0, 0, c.width, c.height).data, c.width, c.height));
    }
  };
  S.pixels = (id) => samples.get(id) || null;

  /** Near-white made clear: light ≥ 245 clear, between 215 and 245 fading. */
  function removeWhite(data) {
    for (let i = 0; i < data.length; i += 4) {
      const light = Math.min(data[i], data[i + 1], data[i + 2]);
      if (light >= 245) data[i + 3] = 0;
      else if (light > 215) data[i + 3] = Math.round(data[i + 3] * ((245 - light) / 30));
    }
  }

  /** The ink's box widened by a small margin, or null when there is no ink. */
  function inkBox(data, width, height) {
    let [x1, y1, x2, y2] = [width, height, -1, -1];
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const i = 4 * (y * width + x);
        if (data[i + 3] > 24 && Math.min(data[i], data[i + 1], data[i + 2]) < 235) {
          x1 = Math.min(x1, x); x2 = Math.max(x2, x); y1 = Math.min(y1, y); y2 = Math.max(y2, y);
        }
      }
    }
    if (x2 < 0) return null;
    const m = Math.round(0.03 * Math.max(x2 - x1, y2 - y1)) + 1;
    return [Math.max(0, x1 - m), Math.max(0, y1 - m), Math.min(width, x2 + m + 1), Math.min(height, y2 + m + 1)];
  }

  /** A picture as a signature image: at most 1200 pixels a side, white made clear, trimmed. */
  S.readImage = async function readImage(dataUrl, options) {
    const o = options || {};
    const img = await loadPicture(dataUrl);
    const k = Math.min(1, LARGEST_SIDE / Math.max(img.naturalWidth, img.naturalHeight));
    const w = Math.max(1, Math.round(img.naturalWidth * k));
    const h = Math.max(1, Math.round(img.naturalHeight * k));
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0, w, h);
    const pixels = ctx.getImageData(0, 0, w, h);
    if (o.removeWhite) removeWhite(pixels.data);
    ctx.putImageData(pixels, 0, 0);
    const box = o.trim ? inkBox(pixels.data, w, h) : null;
    if (!box) return { src: c.toDataURL('image/png'), width: w, height: h };
    const [x1, y1, x2, y2] = box;
    const cut = document.createElement('canvas');
    cut.width = x2 - x1;
    cut.height = y2 - y1;
    cut.getContext('2d').drawImage(c, x1, y1, cut.width, cut.height, 0, 0, cut.width, cut.height);
    return { src: cut.toDataURL('image/png'), width: cut.width, height: cut.height };
  };

  /** The chosen file's data URL when it is small enough to keep with the style, else null. */
  S.keptOriginal = (dataUrl) => (typeof dataUrl === 'string' && dataUrl.length <= ORIGINAL_MAX ? dataUrl : null);

  S.init = function init() {
    S.load();
    if (root.OmbraAnnotations) root.OmbraAnnotations.imagePixels = S.pixels;
  };

  S.hash = hash;

  S.smooth = smooth;

  if (typeof module === 'object' && module && module.exports) module.exports = S;
  else root.OmbraSignatures = S;
})(typeof window !== 'undefined' ? window : globalThis);
