// XPS rules that need no window: colours (hexadecimal and scRGB), the abbreviated geometry
// alphabet, number lists, where the characters of a glyph run go, what a search mark spans, text
// matches, the fit width, part names and targets, the font de-obfuscation key against a
// hand-worked answer, font metrics from a font built here, and picture resolutions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const front = (name) => require(path.join(process.env.OMBRA_SOURCE_DIR || '../..', 'front', name));
const V = front('xps-values.js');
const F = front('xps-fonts.js');
const Pk = front('xps-package.js');
const Pi = front('xps-pictures.js');

test('colours: hexadecimal with and without alpha, scRGB through the sRGB curve, and no colour', () => {
  const cases = [
    ['#FF0000', { r: 255, g: 0, b: 0, a: 1 }],
    ['#80FF0000', { r: 255, g: 0, b: 0, a: 128 / 255 }],
    ['sc#0.5,1,0,0', { r: 255, g: 0, b: 0, a: 0.5 }],
    ['sc#1,0,0', { r: 255, g: 0, b: 0, a: 1 }],
    // linear 0.5 is sRGB 0.7354 -> 188; 0.002 stays on the straight part: 12.92 x 0.002 x 255 = 6.6 -> 7
    ['sc#0.5,0.002,2', { r: 188, g: 7, b: 255, a: 1 }],
    ['sc# 1.5 , -1, 0.5, 0.5', { r: 0, g: 188, b: 188, a: 1 }],
    ['#F00', null], ['red', null], ['sc#1,2', null], ['sc#a,b,c', null], ['', null],
  ];
  for (const [text, want] of cases) assert.deepEqual(V.colour(text), want, text);
});

test('abbreviated geometry: the fill rule word, the path alphabet, and what is not drawn', () => {
  assert.deepEqual(V.abbreviated('M 0,0 L 10,10 Z'), { d: 'M 0,0 L 10,10 Z', fillRule: 'evenodd' });
  assert.deepEqual(V.abbreviated('F1 M0 0 H 5 V 5 z'), { d: 'M0 0 H 5 V 5 z', fillRule: 'nonzero' });
  assert.deepEqual(V.abbreviated('F0 M 1e2,-3.5 C 1 2 3 4 5 6'), { d: 'M 1e2,-3.5 C 1 2 3 4 5 6', fillRule: 'evenodd' });
  for (const bad of ['M 0 0 L 1 1 url(x)', 'M0 0 L 5 5" onload="x', 'M 0 0 X 1 1', 'F1', '']) assert.equal(V.abbreviated(bad), null, bad);
});

test('numbers, matrices and points', () => {
  assert.deepEqual(V.numbers(' 1, 2 3,,4 '), [1, 2, 3, 4]);
  assert.deepEqual(V.matrix('1,0,0,1,10,20'), [1, 0, 0, 1, 10, 20]);
  assert.equal(V.matrix('1,0,0,1,10'), null);
  assert.equal(V.matrix('1,0,0,1,10,x'), null);
  assert.deepEqual(V.points('1,2 3,4'), [[1, 2], [3, 4]]);
  assert.equal(V.points('1,2 3'), null);
});

test('glyph placement: font advances, given advances, clusters, offsets and right to left', () => {
  const font = { unitsPerEm: 1000, glyphOf: (c) => c - 60, advanceOf: (g) => 500 + g };
  const place = (o) => V.placeGlyphs({ originX: 10, originY: 100, em: 20, rtl: false, ...font, ...o });
  // 'AB' = glyphs 5 and 6: advances 505 and 506 font units at em 20
  assert.deepEqual(place({ text: 'AB' }).xs, [10, 10 + 10.1]);
  // one cluster of two characters drawn by glyph 40 with advance 40: 8 units spread over both
  assert.deepEqual(place({ text: 'fi', indices: '(2:1)40,40', originX: 0 }).xs, [0, 4]);
  // given advances in hundredths of the em; an empty field falls back to the font
  assert.deepEqual(place({ text: 'ABC', indices: ',50;;' }).xs.map((x) => Math.round(x * 100) / 100), [10, 20, 30.12]);
  // u offset moves one character sideways, v offset lifts it
  const off = place({ text: 'AB', indices: ',50,10,25;' });
  assert.deepEqual(off.xs, [12, 20]);
  assert.deepEqual(off.ys, [95, 100]);
  // right to left: the pen moves backwards and each character ends where the previous began
  assert.deepEqual(place({ text: 'AB', indices: ',50;,50', rtl: true, originX: 100 }).xs, [90, 80]);
  // a cluster of one character drawn by two glyphs moves the pen by both advances
  assert.deepEqual(place({ text: 'AB', indices: '(1:2)5,50;6,25;' }).xs, [10, 25]);
});

test('the search mark spans the matched characters, leftwards from the origin right to left', () => {
  const ltr = { xs: [10, 20, 30], em: 20, rtl: false, originX: 10 };
  const rtl = { xs: [90, 80, 70], em: 20, rtl: true, originX: 100 };
  const cases = [
    [ltr, 1, 1, { x: 20, width: 10 }],
    [ltr, 1, 2, { x: 20, width: 22 }], // the last character is taken as 0.6 em wide
    [rtl, 0, 1, { x: 90, width: 10 }],
    [rtl, 1, 2, { x: 70, width: 20 }],
    [rtl, 2, 5, { x: 70, width: 10 }],
  ];
  for (const [run, at, len, want] of cases) assert.deepEqual(V.matchSpan(run, at, len), want, `${run.rtl ? 'rtl' : 'ltr'} ${at}+${len}`);
});

test('matches: case folding, several in one run without overlap, whole words', () => {
  assert.deepEqual(V.findMatches('toto', 'to', {}), [{ at: 0, len: 2 }, { at: 2, len: 2 }]);
  assert.deepEqual(V.findMatches('toto', 'to', { wholeWords: true }), []);
  assert.deepEqual(V.findMatches('aaaa', 'aa', {}), [{ at: 0, len: 2 }, { at: 2, len: 2 }]);
  assert.deepEqual(V.findMatches('To be, to', 'to', { wholeWords: true }), [{ at: 0, len: 2 }, { at: 7, len: 2 }]);
  assert.deepEqual(V.findMatches('To be, to', 'to', { caseSensitive: true }), [{ at: 7, len: 2 }]);
  assert.deepEqual(V.findMatches('anything', '', {}), []);
});

test('the fit width is the width most pages have, one landscape page among portrait ones does not count', () => {
  assert.equal(V.commonWidth([816, 816, 1056, 816, 816, 816, 816, 816, 816, 816, 816]), 816);
  assert.equal(V.commonWidth([816, 1056]), 1056, 'a tie goes to the wider');
  assert.equal(V.presetScale('page-width', { width: 408, height: 900 }, { width: 1056, height: 816 }, 816), 0.5);
  assert.equal(V.presetScale('page-width', { width: 8000, height: 900 }, { width: 816, height: 1056 }, 816), 4);
  assert.equal(V.presetScale('page-fit', { width: 816, height: 528 }, { width: 816, height: 1056 }, 816), 0.5);
  assert.equal(V.presetScale('page-actual', { width: 1, height: 1 }, { width: 816, height: 1056 }, 816), 1);
});

test('part names, interleaved pieces and targets resolved against their part', () => {
  assert.equal(Pk.partName('Documents/1/Pages/1.fpage'), '/Documents/1/Pages/1.fpage');
  assert.equal(Pk.partName('//x.xml'), '/x.xml');
  assert.deepEqual(Pk.pieceOf('/Documents/1/Pages/1.fpage/[3].last.piece'), { part: '/Documents/1/Pages/1.fpage', n: 3, last: true });
  assert.deepEqual(Pk.pieceOf('/a.fpage/[0].PIECE'), { part: '/a.fpage', n: 0, last: false });
  assert.equal(Pk.pieceOf('/a.fpage'), null);
  const cases = [
    ['/Documents/1/FixedDocument.fdoc', 'Pages/1.fpage', '/Documents/1/Pages/1.fpage'],
    ['/Documents/1/Pages/1.fpage', '../Resources/Fonts/a.odttf', '/Documents/1/Resources/Fonts/a.odttf'],
    ['/Documents/1/Pages/1.fpage', '/Resources/x%20y.png#frag', '/Resources/x y.png'],
    ['/Documents/1/Pages/1.fpage', ' ./../../../../a//b/./c ', '/a/b/c'],
    ['/', 'FixedDocSeq.fdseq', '/FixedDocSeq.fdseq'],
  ];
  for (const [base, target, want] of cases) assert.equal(Pk.resolvePart(base, target), want, `${base} + ${target}`);
  assert.equal(Pk.relsPartOf('/Documents/1/FixedDocument.fdoc'), '/Documents/1/_rels/FixedDocument.fdoc.rels');
  assert.equal(Pk.relsPartOf('/'), '/_rels/.rels');
});

test('XML parts are decoded by their byte order mark', () => {
  const text = '<a>é</a>';
  const le = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]);
  const be = Buffer.from(le).swap16();
  assert.equal(Pk.decodeXml(le), text);
  assert.equal(Pk.decodeXml(be), text);
  assert.equal(Pk.decodeXml(Buffer.from(text)), text);
});

test('font de-obfuscation: the GUID in binary form, first three groups byte-reversed, applied backwards', () => {
  // GUID 00112233-4455-6677-8899-AABBCCDDEEFF in binary form is 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF;
  // font byte i is combined with binary byte 15 - (i mod 16), so zeros turn into this, twice:
  const known = [0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88, 0x66, 0x77, 0x44, 0x55, 0x00, 0x11, 0x22, 0x33];
  const zeros = new Uint8Array(40);
  const out = F.deobfuscate('/Resources/{00112233-4455-6677-8899-AABBCCDDEEFF}.odttf', zeros);
  assert.deepEqual(Array.from(out.subarray(0, 16)), known);
  assert.deepEqual(Array.from(out.subarray(16, 32)), known);
  assert.deepEqual(Array.from(out.subarray(32)), new Array(8).fill(0), 'only the first 32 bytes change');
  assert.deepEqual(Array.from(zeros), new Array(40).fill(0), 'the input is left as it was');
  // the same key from the bare 32 digits, any case; undoing twice gives the font back
  const font = Uint8Array.from({ length: 64 }, (_, i) => (i * 37) % 256);
  const name = '/f/00112233445566778899aabbccddeeff.odttf';
  assert.deepEqual(Array.from(F.deobfuscate(name, F.deobfuscate(name, font))), Array.from(font));
  assert.deepEqual(Array.from(F.deobfuscate(name, zeros).subarray(0, 16)), known);
  // a name without exactly 32 hexadecimal digits leaves the bytes alone
  for (const n of ['/f/font.odttf', '/f/00112233-4455-6677-8899-AABBCCDDEE.odttf', '/f/00112233-4455-6677-8899-AABBCCDDEEFF0.odttf']) {
    assert.deepEqual(Array.from(F.deobfuscate(n, font)), Array.from(font), n);
  }
});

test('a font is restored when named .odttf or when it lacks a font signature', () => {
  const ttf = Uint8Array.from([0, 1, 0, 0, 9, 9]);
  assert.equal(F.needsRestoring('/a.ttf', ttf), false);
  assert.equal(F.needsRestoring('/a.ODTTF', ttf), true);
  assert.equal(F.needsRestoring('/a.ttf', Uint8Array.from([0x4f, 0x54, 0x54, 0x4f])), false);
  assert.equal(F.needsRestoring('/a.ttf', Uint8Array.from([0x12, 0x34, 0, 0])), true);
});

/** A TrueType file of the given tables {tag: bytes}. */
function sfnt(tables) {
  const tags = Object.keys(tables).sort();
  const head = Buffer.alloc(12 + tags.length * 16);
  head.writeUInt32BE(0x00010000, 0);
  head.writeUInt16BE(tags.length, 4);
  let at = head.length;
  const bodies = [];
  tags.forEach((tag, i) => {
    const body = tables[tag];
    head.write(tag, 12 + i * 16, 'latin1');
    head.writeUInt32BE(at, 12 + i * 16 + 8);
    head.writeUInt32BE(body.length, 12 + i * 16 + 12);
    bodies.push(body);
    at += body.length;
  });
  return new Uint8Array(Buffer.concat([head, ...bodies]));
}

/** A cmap format 4 subtable of segments [start, end, delta, glyphs or null]. */
function format4(segments) {
  const segs = [...segments, [0xffff, 0xffff, 1, null]];
  const n = segs.length;
  const arrays = Buffer.alloc(n * 8 + 2);
  const glyphArrays = [];
  let glyphAt = 0;
  segs.forEach(([start, end, delta, glyphs], i) => {
    arrays.writeUInt16BE(end, i * 2);
    arrays.writeUInt16BE(start, n * 2 + 2 + i * 2);
    arrays.writeUInt16BE((delta + 65536) % 65536, n * 4 + 2 + i * 2);
    if (glyphs) {
      // from this idRangeOffset entry to the glyph array after all of them
      arrays.writeUInt16BE((n - i) * 2 + glyphAt * 2, n * 6 + 2 + i * 2);
      glyphArrays.push(...glyphs);
      glyphAt += glyphs.length;
    }
  });
  const glyphBytes = Buffer.alloc(glyphArrays.length * 2);
  glyphArrays.forEach((g, i) => glyphBytes.writeUInt16BE(g, i * 2));
  const header = Buffer.alloc(14);
  header.writeUInt16BE(4, 0);
  header.writeUInt16BE((14 + arrays.length + glyphBytes.length) & 0xffff, 2);
  header.writeUInt16BE(n * 2, 6);
  return Buffer.concat([header, arrays, glyphBytes]);
}

function cmap(records) {
  const head = Buffer.alloc(4 + records.length * 8);
  head.writeUInt16BE(records.length, 2);
  let at = head.length;
  records.forEach(([platform, encoding], i) => {
    head.writeUInt16BE(platform, 4 + i * 8);
    head.writeUInt16BE(encoding, 6 + i * 8);
    head.writeUInt32BE(at, 8 + i * 8);
    at += records[i][2].length;
  });
  return Buffer.concat([head, ...records.map((r) => r[2])]);
}

test('font metrics: units per em, advances (the last repeats), format 4 by delta and by range offset', () => {
  const head = Buffer.alloc(54);
  head.writeUInt16BE(1000, 18);
  const hhea = Buffer.alloc(36);
  hhea.writeUInt16BE(3, 34);
  const hmtx = Buffer.alloc(3 * 4 + 4);
  [500, 600, 700].forEach((a, i) => hmtx.writeUInt16BE(a, i * 4));
  const sub = format4([[0x41, 0x43, -0x40, null], [0x61, 0x62, 0, [7, 0]]]);
  const m = F.fontMetrics(sfnt({ head, hhea, hmtx, cmap: cmap([[0, 3, format4([[0x41, 0x41, -0x3f, null]])], [3, 1, sub]]) }));
  assert.equal(m.unitsPerEm, 1000);
  assert.deepEqual([0, 1, 2, 3, 99].map(m.advance), [500, 600, 700, 700, 700]);
  // Windows Unicode wins over the first format 4: A B C map to 1 2 3 by the delta, a to 7 through the range
  assert.deepEqual([0x41, 0x42, 0x43, 0x61, 0x62, 0x44].map(m.glyph), [1, 2, 3, 7, 0, 0]);
  // no head: 2048 units; no advances: half an em
  const bare = F.fontMetrics(sfnt({ cmap: cmap([[3, 0, format4([[0xf041, 0xf041, -0xf040, null]])]]) }));
  assert.equal(bare.unitsPerEm, 2048);
  assert.equal(bare.advance(5), 1024);
  assert.deepEqual([0xf041, 0x41].map(bare.glyph), [1, 1], 'a symbol font also maps F0xx codes at code - F000');
});

/** A cmap format 12 subtable of groups [start, end, first glyph]. */
function format12(groups) {
  const b = Buffer.alloc(16 + groups.length * 12);
  b.writeUInt16BE(12, 0);
  b.writeUInt32BE(b.length, 4);
  b.writeUInt32BE(groups.length, 12);
  groups.forEach(([start, end, glyph], i) => { b.writeUInt32BE(start, 16 + i * 12); b.writeUInt32BE(end, 20 + i * 12); b.writeUInt32BE(glyph, 24 + i * 12); });
  return b;
}

test('format 12 is preferred, and a character map built to stall the page is cut short', () => {
  const m = F.fontMetrics(sfnt({ cmap: cmap([[3, 1, format4([[0x41, 0x41, -0x3f, null]])], [3, 10, format12([[0x41, 0x42, 10], [0x1f600, 0x1f600, 30]])]]) }));
  assert.deepEqual([0x41, 0x42, 0x1f600].map(m.glyph), [10, 11, 30]);
  // tens of thousands of groups over the same 65536 codes (billions of entries read in full):
  // a sound map never names a code twice, so reading stops long before
  const stall = F.fontMetrics(sfnt({ cmap: cmap([[3, 10, format12(Array.from({ length: 40000 }, () => [0, 0xffff, 1]))]]) }));
  assert.equal(stall.glyph(0x41), 0x42);
  const overlap = F.fontMetrics(sfnt({ cmap: cmap([[3, 1, format4(Array.from({ length: 30000 }, () => [0x20, 0xfffe, 1, null]))]]) }));
  assert.equal(overlap.glyph(0x41), 0x42);
});

test('mangled fonts and pictures are read without throwing', () => {
  const head = Buffer.alloc(54);
  head.writeUInt16BE(1000, 18);
  const hhea = Buffer.alloc(36);
  hhea.writeUInt16BE(3, 34);
  const good = sfnt({ head, hhea, hmtx: Buffer.alloc(12, 1), cmap: cmap([[3, 1, format4([[0x41, 0x43, -0x40, null], [0x61, 0x62, 0, [7, 0]]])], [3, 10, format12([[0x41, 0x42, 10]])]]) });
  let seed = 7;
  const random = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  for (let round = 0; round < 400; round++) {
    const b = Uint8Array.from(good.subarray(0, good.length - random(40)));
    for (let k = 0; k < 1 + random(6); k++) b[random(b.length)] = random(256);
    const m = F.fontMetrics(b);
    for (const code of [0x41, 0x61, 0xf041]) assert.equal(Number.isInteger(m.glyph(code)), true);
    assert.equal(Number.isFinite(m.advance(random(10))), true);
    assert.deepEqual(Object.keys(Pi.resolution(b)), ['x', 'y']);
  }
});

test('picture resolution from PNG pHYs (per metre), JPEG JFIF and TIFF (per inch or per centimetre)', () => {
  const png = (ppm) => {
    const sig = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const chunk = (type, data) => { const b = Buffer.alloc(12 + data.length); b.writeUInt32BE(data.length, 0); b.write(type, 4, 'latin1'); data.copy(b, 8); return b; };
    const phys = Buffer.alloc(9);
    phys.writeUInt32BE(ppm[0], 0);
    phys.writeUInt32BE(ppm[1], 4);
    phys[8] = 1;
    return Buffer.concat([sig, chunk('IHDR', Buffer.alloc(13)), chunk('pHYs', phys), chunk('IDAT', Buffer.alloc(2))]);
  };
  assert.deepEqual(Pi.resolution(png([7874, 3937])), { x: 200, y: 100 });
  const jfif = (units, x, y) => Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0, 1, 1, units, x >> 8, x & 255, y >> 8, y & 255, 0, 0]);
  assert.deepEqual(Pi.resolution(jfif(1, 300, 150)), { x: 300, y: 150 });
  assert.deepEqual(Pi.resolution(jfif(2, 118, 118)), { x: 300, y: 300 });
  assert.deepEqual(Pi.resolution(jfif(0, 1, 1)), { x: 96, y: 96 });
  assert.deepEqual(Pi.resolution(Buffer.from('GIF89a')), { x: 96, y: 96 });
  assert.equal(Pi.pictureType('/a/B.JPG'), 'image/jpeg');
  assert.equal(Pi.pictureType('/a/b.TIFF'), 'image/tiff');
  assert.equal(Pi.pictureType('/a/b.wdp'), null);
  // TIFF: XResolution and YResolution rationals with ResolutionUnit 2 (inch) or 3 (centimetre), the directory last.
  const tiff = (unit, x, y) => {
    const b = Buffer.alloc(8 + 16 + 2 + 3 * 12 + 4);
    b.write('II', 0, 'latin1'); b.writeUInt16LE(42, 2); b.writeUInt32LE(24, 4);
    b.writeUInt32LE(x, 8); b.writeUInt32LE(1, 12); b.writeUInt32LE(y * 2, 16); b.writeUInt32LE(2, 20);
    b.writeUInt16LE(3, 24);
    [[282, 5, 8], [283, 5, 16], [296, 3, unit]].forEach(([tag, type, value], i) => {
      const at = 26 + i * 12;
      b.writeUInt16LE(tag, at); b.writeUInt16LE(type, at + 2); b.writeUInt32LE(1, at + 4);
      if (type === 3) b.writeUInt16LE(value, at + 8); else b.writeUInt32LE(value, at + 8);
    });
    return b;
  };
  assert.deepEqual(Pi.resolution(tiff(2, 300, 150)), { x: 300, y: 150 });
  assert.deepEqual(Pi.resolution(tiff(3, 118, 118)), { x: 300, y: 300 });
  assert.deepEqual(Pi.resolution(tiff(1, 300, 300)), { x: 96, y: 96 }, 'no unit: no resolution');
  assert.deepEqual(Pi.resolution(tiff(2, 300, 300).subarray(0, 30)), { x: 96, y: 96 }, 'a directory cut short');
});
