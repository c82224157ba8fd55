// OmbraXpsValues: the small value languages of an XPS page, read into plain numbers: number
// lists and matrices, colours (hexadecimal and linear scRGB), the abbreviated geometry syntax,
// where each character of a glyph run goes, text matches, and the page width the zoom fits to.
(function (root) {
  'use strict';

  /** Numbers split at blanks and commas ("" gives none). */
  function numbers(text) {
    return String(text ?? '').split(/[\s,]+/).filter((p) => p !== '').map(Number);
  }

  /** Six finite numbers, else null. */
  function matrix(text) {
    const m = numbers(text);
    return m.length === 6 && m.every(Number.isFinite) ? m : null;
  }

  /** Points "x,y x,y ..." as [[x, y], ...]; null when a coordinate is not a number. */
  function points(text) {
    const n = numbers(text);
    if (n.length % 2 !== 0 || !n.every(Number.isFinite)) return null;
    const out = [];
    for (let i = 0; i < n.length; i += 2) out.push([n[i], n[i + 1]]);
    return out;
  }

  const clamp01 = (v) => Math.min(1, Math.max(0, v));

  /** The sRGB transfer function of a linear channel, as 0..255. */
  function fromLinear(v) {
    const x = clamp01(v);
    const s = x <= 0.0031308 ? 12.92 * x : 1.055 * x ** (1 / 2.4) - 0.055;
    return Math.round(s * 255);
  }

  /** A colour as {r, g, b, a} (channels 0..255, alpha 0..1), or null for anything else. */
  function colour(text) {
    const s = String(text ?? '').trim();
    const hex = /^#([0-9a-f]{2})?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(s);
    if (hex) {
      const [r, g, b] = [hex[2], hex[3], hex[4]].map((h) => parseInt(h, 16));
      return { r, g, b, a: hex[1] === undefined ? 1 : parseInt(hex[1], 16) / 255 };
    }
    const sc = /^sc#(.*)$/i.exec(s);
    if (!sc) return null;
    const n = numbers(sc[1]);
    if ((n.length !== 3 && n.length !== 4) || !n.every(Number.isFinite)) return null;
    const [a, r, g, b] = n.length === 4 ? n : [1, ...n];
    return { r: fromLinear(r), g: fromLinear(g), b: fromLinear(b), a: clamp01(a) };
  }

  const css = (c) => `rgb(${c.r}, ${c.g}, ${c.b})`;

  const PATH_ALPHABET = /^[MLHVCQSAZmlhvcqsaz0-9.,eE+\-\s]*$/;

  /** Abbreviated geometry as {d, fillRule} ("evenodd" or "nonzero"), or null when it is not drawn. */
  function abbreviated(text) {
    let s = String(text ?? '').trim();
    let fillRule = 'evenodd';
    const rule = /^F\s*([01])/.exec(s);
    if (rule) {
      fillRule = rule[1] === '1' ? 'nonzero' : 'evenodd';
      s = s.slice(rule[0].length).trim();
    }
    if (s === '' || !PATH_ALPHABET.test(s)) return null;
    return { d: s, fillRule };
  }

  /** One Indices entry: its cluster map (chars, glyphs) and its fields (index, advance, u, v). */
  function indexEntry(entry) {
    let rest = entry;
    let chars = 1;
    let glyphs = 1;
    const map = /^\s*\((\d+)(?::(\d+))?\)/.exec(rest);
    if (map) {
      chars = Math.max(1, Number(map[1]));
      glyphs = map[2] === undefined ? 1 : Math.max(1, Number(map[2]));
      rest = rest.slice(map[0].length);
    }
    const field = (p) => (p === undefined || p.trim() === '' ? null : Number(p));
    const [index, advance, u, v] = rest.split(',').map(field);
    return { chars, glyphs, index, advance, u, v };
  }

  /**
   * Where each character of a glyph run goes. `glyphOf` (code) and `advanceOf` (glyph) come from
   * the font (advanceOf in font units per em: its result is scaled by em / unitsPerEm). Answers
   * {xs, ys}, one entry per character of `text`.
   */
  function placeGlyphs({ text, indices, originX, originY, em, rtl, glyphOf, advanceOf, unitsPerEm }) {
    const chars = String(text).split('');
    const entries = indices ? String(indices).split(';').map(indexEntry) : [];
    const upem = unitsPerEm || 2048;
    const xs = new Array(chars.length);
    const ys = new Array(chars.length);
    let pen = originX;
    let c = 0;
    let e = 0;
    while (c < chars.length) {
      const first = entries[e] || { chars: 1, glyphs: 1, index: null, advance: null, u: null, v: null };
      const count = Math.min(first.chars, chars.length - c);
      let total = 0;
      for (let g = 0; g < first.glyphs; g++) {
        const f = g === 0 ? first : (entries[e + g] || { index: null, advance: null });
        const index = Number.isFinite(f.index) ? f.index : (glyphOf ? glyphOf(chars[c].charCodeAt(0)) : 0);
        total += Number.isFinite(f.advance) ? (f.advance * em) / 100 : ((advanceOf ? advanceOf(index) : upem / 2) * em) / upem;
      }
      const u = Number.isFinite(first.u) ? (first.u * em) / 100 : 0;
      const v = Number.isFinite(first.v) ? (first.v * em) / 100 : 0;
      const start = (rtl ? pen - total : pen) + u;
      for (let k = 0; k < count; k++) {
        xs[c + k] = start + (rtl ? total - ((k + 1) * total) / count : (k * total) / count);
        ys[c + k] = originY - v;
      }
      pen += rtl ? -total : total;
      c += count;
      e += first.glyphs;
    }
    return { xs, ys, chars };
  }

  /**
   * The stretch of a drawn run that characters `at` to `at + len` cover, as {x, width}: from a
   * character's x to where the next one starts (0.6 em past the last). Right to left, a character
   * ends where the one before it began, the first at the origin.
   */
  function matchSpan({ xs, em, rtl, originX }, at, len) {
    const end = Math.min(at + Math.max(len, 1), xs.length);
    const [left, right] = rtl
      ? [xs[end - 1], at > 0 ? xs[at - 1] : originX]
      : [xs[at], end < xs.length ? xs[end] : xs[xs.length - 1] + 0.6 * em];
    return { x: Math.min(left, right), width: Math.abs(right - left) };
  }

  const WORD = /[\p{L}\p{N}_]/u;

  /** Non-overlapping matches of `query` in `text` as [{at, len}] (offsets in `text`'s code units). */
  function findMatches(text, query, options) {
    const o = options || {};
    const fold = (s) => (o.caseSensitive ? s : s.toLocaleLowerCase());
    const hay = fold(String(text));
    const needle = fold(String(query ?? ''));
    const out = [];
    if (needle === '') return out;
    let from = 0;
    for (;;) {
      const at = hay.indexOf(needle, from);
      if (at < 0) break;
      const end = at + needle.length;
      const bounded = !o.wholeWords || (!WORD.test(hay.charAt(at - 1) || ' ') && !WORD.test(hay.charAt(end) || ' '));
      if (bounded) {
        out.push({ at, len: needle.length });
        from = end;
      } else from = at + 1;
    }
    return out;
  }

  /** The width most pages have (ties go to the wider). */
  function commonWidth(widths) {
    const counts = new Map();
    for (const w of widths) counts.set(w, (counts.get(w) || 0) + 1);
    let best = null;
    for (const [w, n] of counts) {
      if (best === null || n > counts.get(best) || (n === counts.get(best) && w > best)) best = w;
    }
    return best === null ? 816 : best;
  }

  /** The scale of a zoom preset in a space {width, height} for a page {width, height}. */
  function presetScale(preset, space, page, common) {
    if (preset === 'page-actual') return 1;
    if (preset === 'page-fit') return Math.min(space.width / page.width, space.height / page.height);
    return Math.min(space.width / common, 4);
  }

  const exported = { numbers, matrix, points, colour, css, abbreviated, indexEntry, placeGlyphs, matchSpan, findMatches, commonWidth, presetScale };
  if (typeof module === 'object' && module && module.exports) module.exports = exported;
  else root.OmbraXpsValues = exported;
})(typeof window !== 'undefined' ? window : globalThis);
