// OmbraXpsPictures: which picture parts are drawn and at what resolution. A picture's size in
// page units is its pixels x 96 / its dots per inch, read from a PNG pHYs chunk, a JPEG JFIF
// header or a TIFF's first directory (96 when it states none).
(function (root) {
  'use strict';

  const TYPES = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', tif: 'image/tiff', tiff: 'image/tiff' };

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

  /** XResolution, YResolution and ResolutionUnit (2 inch, 3 centimetre) of a TIFF's first directory. */
  function tiffResolution(b) {
    const little = b[0] === 0x49;
    const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
    const u16 = (at) => view.getUint16(at, little);
    const u32at = (at) => view.getUint32(at, little);
    const fields = {};
    try {
      const ifd = u32at(4);
      const n = u16(ifd);
      for (let i = 0; i < n; i++) {
        const at = ifd + 2 + i * 12;
        const tag = u16(at);
        if (tag === 296) fields.unit = u16(at + 8);
        else if (tag === 282 || tag === 283) {
          const value = u32at(at + 8);
          const den = u32at(value + 4);
          fields[tag === 282 ? 'x' : 'y'] = den > 0 ? u32at(value) / den : 0;
        }
      }
    } catch (e) {
      return null; // the directory runs past the bytes read
    }
    const per = fields.unit === 3 ? 2.54 : fields.unit === 1 ? 0 : 1;
    return { x: Math.round((fields.x || 0) * per), y: Math.round((fields.y || 0) * per) };
  }

  const isTiff = (b) => b.length >= 8 && ((b[0] === 0x49 && b[1] === 0x49 && b[2] === 42 && b[3] === 0) || (b[0] === 0x4d && b[1] === 0x4d && b[2] === 0 && b[3] === 42));

  /** Dots per inch {x, y} of a picture's bytes, 96 on an axis that states none. */
  function resolution(bytes) {
    const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    let r = null;
    if (b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) r = pngResolution(b);
    else if (b[0] === 0xff && b[1] === 0xd8) r = jpegResolution(b);
    else if (isTiff(b)) r = tiffResolution(b);
    const ok = (v) => (Number.isFinite(v) && v > 0 ? v : 96);
    return { x: ok(r && r.x), y: ok(r && r.y) };
  }

  /** Pixels a TIFF may have for the page to decode it (a picture of 8000 x 8000). */
  const TIFF_PIXELS = 64000000;

  /**
   * A TIFF's first picture as a PNG blob, decoded by UTIF (`utif`: decode, decodeImage, toRGBA8);
   * a picture larger than TIFF_PIXELS is refused before its pixels are made.
   */
  async function tiffToPng(bytes, utif) {
    const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    const buffer = b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength);
    const ifd = utif.decode(buffer)[0];
    if (!ifd) throw new Error('the TIFF holds no picture');
    const w = (ifd.t256 || [0])[0];
    const h = (ifd.t257 || [0])[0];
    if (!(w > 0 && h > 0) || w * h > TIFF_PIXELS) throw new Error('the TIFF picture is too large to draw');
    utif.decodeImage(buffer, ifd);
    const rgba = utif.toRGBA8(ifd);
    const canvas = new OffscreenCanvas(ifd.width, ifd.height);
    canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, ifd.width * ifd.height * 4), ifd.width, ifd.height), 0, 0);
    return canvas.convertToBlob({ type: 'image/png' });
  }

  const exported = { pictureType, resolution, tiffToPng, TIFF_PIXELS };
  if (typeof module === 'object' && module && module.exports) module.exports = exported;
  else root.OmbraXpsPictures = exported;
})(typeof window !== 'undefined' ? window : globalThis);
