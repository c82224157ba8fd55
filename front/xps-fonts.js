// OmbraXpsFonts: the fonts of an XPS package. An embedded font may be obfuscated (its first 32
// bytes combined with a key made from the GUID its part is named after); its metrics (units per
// em, advances, character map) place the characters of a glyph run.
(function (root) {
  'use strict';

  /**
   * The 16 key bytes of a part name's GUID in the GUID's binary form, whose first three groups
   * are stored least significant byte first; null unless the file name holds exactly 32 hex digits.
   */
  function obfuscationKey(partName) {
    const file = String(partName).split('/').pop().replace(/\.[^.]*$/, '');
    const digits = file.replace(/[-{}]/g, '');
    if (!/^[0-9a-f]{32}$/i.test(digits)) return null;
    const spelled = [];
    for (let i = 0; i < 16; i++) spelled.push(parseInt(digits.slice(i * 2, i * 2 + 2), 16));
    const order = [3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15];
    return order.map((i) => spelled[i]);
  }

  /** Whether the bytes begin with a TrueType or OpenType signature. */
  function isPlainFont(bytes) {
    const tag = String.fromCharCode(...bytes.subarray(0, 4));
    return (bytes[0] === 0 && bytes[1] === 1) || tag === 'OTTO' || tag === 'true' || tag === 'ttcf';
  }

  /** Whether a font part has to be restored before use. */
  function needsRestoring(partName, bytes) {
    return /\.odttf$/i.test(String(partName)) || !isPlainFont(bytes);
  }

  /** The font's bytes with the obfuscation undone (a copy; unchanged when the name has no GUID). */
  function deobfuscate(partName, bytes) {
    const out = new Uint8Array(bytes);
    const key = obfuscationKey(partName);
    if (!key) return out;
    for (let i = 0; i < Math.min(32, out.length); i++) out[i] ^= key[15 - (i % 16)];
    return out;
  }

  /** The font tables by tag: {offset, length} within the bounds of the file. */
  function tables(view) {
    const out = {};
    if (view.byteLength < 12) return out;
    const count = view.getUint16(4);
    for (let i = 0; i < count; i++) {
      const at = 12 + i * 16;
      if (at + 16 > view.byteLength) break;
      const tag = String.fromCharCode(view.getUint8(at), view.getUint8(at + 1), view.getUint8(at + 2), view.getUint8(at + 3));
      const offset = view.getUint32(at + 8);
      const length = view.getUint32(at + 12);
      if (offset + length <= view.byteLength) out[tag] = { offset, length };
    }
    return out;
  }

  // A sound map names each code once: work beyond that many codes is a table built to stall the page.
  const CODES = { format4: 0x10000, format12: 0x110000 };

  /** Format 4: each segment's codes below 0xFFFF through the delta or the range offset. */
  function readFormat4(view, at, map) {
    let budget = CODES.format4;
    const segs = view.getUint16(at + 6) / 2;
    const ends = at + 14;
    const starts = ends + segs * 2 + 2;
    const deltas = starts + segs * 2;
    const ranges = deltas + segs * 2;
    for (let s = 0; s < segs; s++) {
      const end = view.getUint16(ends + s * 2);
      const start = view.getUint16(starts + s * 2);
      const delta = view.getUint16(deltas + s * 2);
      const rangeAt = ranges + s * 2;
      const range = view.getUint16(rangeAt);
      for (let code = start; code <= end && code < 0xffff; code++) {
        if (--budget < 0) return;
        let glyph;
        if (range === 0) glyph = (code + delta) % 65536;
        else {
          const g = rangeAt + range + (code - start) * 2;
          if (g + 2 > view.byteLength) continue;
          glyph = view.getUint16(g);
          if (glyph !== 0) glyph = (glyph + delta) % 65536;
        }
        if (glyph !== 0) map.set(code, glyph);
      }
    }
  }

  /** Format 12: each group's codes (at most 65536) to consecutive glyphs. */
  function readFormat12(view, at, map) {
    let budget = CODES.format12;
    const groups = view.getUint32(at + 12);
    for (let i = 0; i < groups; i++) {
      const g = at + 16 + i * 12;
      if (g + 12 > view.byteLength) break;
      const start = view.getUint32(g);
      const end = view.getUint32(g + 4);
      const glyph = view.getUint32(g + 8);
      const count = Math.min(end - start, 65535) + 1;
      if (count <= 0) continue;
      budget -= count;
      if (budget < 0) return;
      for (let k = 0; k < count; k++) if (glyph + k !== 0) map.set(start + k, glyph + k);
    }
  }

  /** The character map, preferring format 12, then format 4 of Windows Unicode, then any format 4. */
  function characterMap(view, cmap) {
    const map = new Map();
    if (!cmap || cmap.length < 4) return map;
    const base = cmap.offset;
    const count = view.getUint16(base + 2);
    let best = null;
    let symbol = false;
    for (let i = 0; i < count; i++) {
      const rec = base + 4 + i * 8;
      if (rec + 8 > base + cmap.length) break;
      const platform = view.getUint16(rec);
      const encoding = view.getUint16(rec + 2);
      const at = base + view.getUint32(rec + 4);
      if (at + 4 > view.byteLength) continue;
      const format = view.getUint16(at);
      if (platform === 3 && encoding === 0) symbol = true;
      let rank = 0;
      if (format === 12) rank = 3;
      else if (format === 4) rank = platform === 3 && encoding === 1 ? 2 : 1;
      if (rank > 0 && (best === null || rank > best.rank)) best = { rank, at, format };
    }
    if (best) {
      try {
        if (best.format === 12) readFormat12(view, best.at, map);
        else readFormat4(view, best.at, map);
      } catch (e) {
        // a table that runs past the file maps what it had
      }
    }
    if (symbol) {
      for (let code = 0xf000; code <= 0xf0ff; code++) {
        if (map.has(code) && !map.has(code - 0xf000)) map.set(code - 0xf000, map.get(code));
      }
    }
    return map;
  }

  /** {unitsPerEm, advance (glyph), glyph (code)} from the font's head, hhea, hmtx and cmap tables. */
  function fontMetrics(bytes) {
    const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
    const t = tables(view);
    const u16 = (at) => (at + 2 <= view.byteLength ? view.getUint16(at) : 0);
    const unitsPerEm = (t.head && u16(t.head.offset + 18)) || 2048;
    const advances = [];
    if (t.hhea && t.hmtx) {
      const n = u16(t.hhea.offset + 34);
      for (let i = 0; i < n && (i + 1) * 4 <= t.hmtx.length; i++) advances.push(u16(t.hmtx.offset + i * 4));
    }
    const cmap = characterMap(view, t.cmap);
    return {
      unitsPerEm,
      advance: (glyph) => {
        if (advances.length === 0) return unitsPerEm / 2;
        return glyph >= 0 && glyph < advances.length ? advances[glyph] : advances[advances.length - 1];
      },
      glyph: (code) => cmap.get(code) || 0,
    };
  }

  const exported = { obfuscationKey, needsRestoring, deobfuscate, fontMetrics };
  if (typeof module === 'object' && module && module.exports) module.exports = exported;
  else root.OmbraXpsFonts = exported;
})(typeof window !== 'undefined' ? window : globalThis);
