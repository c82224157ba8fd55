// OmbraXpsPictures: which picture parts are drawn and at what resolution. A picture's size in
// page units is its pixels x 96 / its dots per inch, read from a PNG pHYs chunk or a JPEG JFIF
// header (96 when it states none).
(function (root) {
  'use strict';

  const TYPES = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif' };

  /** The media type of a picture part by its extension, or null when it is not drawn. */
  function pictureType(partName) {
    const m = /\.([a-z]+)$/i.exec(String(partName));
    return (m && TYPES[m[1].toLowerCase()]) || null;
  }

  const u32 = (b, at) => ((b[at] << 24) >>> 0) + (b[at + 1] << 16) + (b[at + 2] << 8) + b[at + 3];

  /** PNG pHYs (pixels per metre) before the first IDAT. */
  function pngResolution(b) {
    let at = 8;
    while (at + 12 <= b.length) {
      const length = u32(b, at);
      const type = String.fromCharCode(b[at + 4], b[at + 5], b[at + 6], b[at + 7]);
      if (type === 'IDAT') break;
      if (type === 'pHYs' && length >= 9 && at + 17 <= b.length && b[at + 16] === 1) {
        return { x: Math.round(u32(b, at + 8) * 0.0254), y: Math.round(u32(b, at + 12) * 0.0254) };
      }
      at += 12 + length;
    }
    return null;
  }

  /** The JFIF header of a JPEG: units 1 dots per inch, 2 dots per centimetre. */
  function jpegResolution(b) {
    if (b.length < 18 || b[2] !== 0xff || b[3] !== 0xe0) return null;
    if (String.fromCharCode(b[6], b[7], b[8], b[9]) !== 'JFIF') return null;
    const units = b[13];
    const x = (b[14] << 8) | b[15];
    const y = (b[16] << 8) | b[17];
    if (units === 1) return { x, y };
    if (units === 2) return { x: Math.round(x * 2.54), y: Math.round(y * 2.54) };
    return null;
  }

  /** Dots per inch {x, y} of a picture's bytes, 96 on an axis that states none. */
  function resolution(bytes) {
    const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    let r = null;
    if (b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) r = pngResolution(b);
    else if (b[0] === 0xff && b[1] === 0xd8) r = jpegResolution(b);
    const ok = (v) => (Number.isFinite(v) && v > 0 ? v : 96);
    return { x: ok(r && r.x), y: ok(r && r.y) };
  }

  const exported = { pictureType, resolution };
  if (typeof module === 'object' && module && module.exports) module.exports = exported;
  else root.OmbraXpsPictures = exported;
})(typeof window !== 'undefined' ? window : globalThis);
