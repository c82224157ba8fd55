// Small XPS and OpenXPS packages made in the test: pages of paths, a picture with a stated
// resolution, text in an embedded font (obfuscated in the XPS case, plain in the OpenXPS one),
// an outline, a page that does not parse, and values that try to escape into markup or outside.
import fs from 'node:fs';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const JSZip = require('jszip');

export const FONT_FILE = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
export const GUID = '0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9';
/** The GUID's binary form: its first three groups least significant byte first. */
const GUID_BYTES = [0x3d, 0x2c, 0x1b, 0x0a, 0x5f, 0x4e, 0x71, 0x60, 0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9];

const NS = {
  xps: { page: 'http://schemas.microsoft.com/xps/2005/06', rel: 'http://schemas.microsoft.com/xps/2005/06/fixedrepresentation', structure: 'http://schemas.microsoft.com/xps/2005/06/documentstructure' },
  oxps: { page: 'http://schemas.openxps.org/oxps/v1.0', rel: 'http://schemas.openxps.org/oxps/v1.0/fixedrepresentation', structure: 'http://schemas.openxps.org/oxps/v1.0/documentstructure' },
};
const RELS = 'http://schemas.openxmlformats.org/package/2006/relationships';
const CORE = 'http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties';

/** The font obfuscated as an XPS producer stores it: byte i of the first 32 with binary byte 15 - i % 16. */
export function obfuscate(bytes) {
  const out = Buffer.from(bytes);
  for (let i = 0; i < 32; i++) out[i] ^= GUID_BYTES[15 - (i % 16)];
  return out;
}

/** A PNG of w x h pixels, left half red, right half blue, stating `dpi` dots per inch. */
export function png(w, h, dpi) {
  const crcTable = Array.from({ length: 256 }, (_, n) => { let c = n; for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1; return c >>> 0; });
  const crc = (b) => { let c = 0xffffffff; for (const x of b) c = crcTable[(c ^ x) & 255] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const sum = Buffer.alloc(4); sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(h, 4); ihdr[8] = 8; ihdr[9] = 2;
  const phys = Buffer.alloc(9);
  const ppm = Math.round(dpi / 0.0254);
  phys.writeUInt32BE(ppm, 0); phys.writeUInt32BE(ppm, 4); phys[8] = 1;
  const rows = [];
  for (let y = 0; y < h; y++) {
    const row = Buffer.alloc(1 + w * 3);
    for (let x = 0; x < w; x++) row.set(x < w / 2 ? [220, 30, 30] : [30, 60, 220], 1 + x * 3);
    rows.push(row);
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr), chunk('pHYs', phys), chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}

/** An uncompressed RGB TIFF of w x h pixels like png(), its directory after the pixels, stating `dpi`. */
export function tiff(w, h, dpi) {
  const pixels = Buffer.alloc(w * h * 3);
  for (let i = 0; i < w * h; i++) pixels.set(i % w < w / 2 ? [220, 30, 30] : [30, 60, 220], i * 3);
  const bits = 8 + pixels.length;
  const rational = bits + 6;
  const ifd = rational + 16;
  const tags = [[256, 3, 1, w], [257, 3, 1, h], [258, 3, 3, bits], [259, 3, 1, 1], [262, 3, 1, 2], [273, 4, 1, 8], [277, 3, 1, 3],
    [278, 3, 1, h], [279, 4, 1, pixels.length], [282, 5, 1, rational], [283, 5, 1, rational + 8], [296, 3, 1, 2]];
  const out = Buffer.alloc(ifd + 2 + tags.length * 12 + 4);
  out.write('II', 0, 'latin1'); out.writeUInt16LE(42, 2); out.writeUInt32LE(ifd, 4);
  pixels.copy(out, 8);
  for (let i = 0; i < 3; i++) out.writeUInt16LE(8, bits + i * 2);
  for (const at of [rational, rational + 8]) { out.writeUInt32LE(dpi, at); out.writeUInt32LE(1, at + 4); }
  out.writeUInt16LE(tags.length, ifd);
  tags.forEach(([tag, type, count, value], i) => {
    const at = ifd + 2 + i * 12;
    out.writeUInt16LE(tag, at); out.writeUInt16LE(type, at + 2); out.writeUInt32LE(count, at + 4);
    if (type === 3 && count === 1) out.writeUInt16LE(value, at + 8); else out.writeUInt32LE(value, at + 8);
  });
  return out;
}

const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');

/** Page one: a filled and a stroked path, a picture brush, text runs and hostile values. */
function firstPage(ns, font, word, picture = 'pic.png') {
  return `<FixedPage xmlns="${ns.page}" xmlns:x="http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key" Width="816" Height="1056" xml:lang="en">
  <FixedPage.Resources><ResourceDictionary>
    <SolidColorBrush x:Key="Green" Color="sc#1,0,0.5,0"/>
    <PathGeometry x:Key="Tri" FillRule="NonZero"><PathFigure StartPoint="600,80" IsClosed="true"><PolyLineSegment Points="700,80 650,180"/></PathFigure></PathGeometry>
  </ResourceDictionary></FixedPage.Resources>
  <Path Data="M 40,40 L 400,40 400,120 40,120 Z" Fill="#FF2060C0"/>
  <Path Data="{StaticResource Tri}" Fill="{StaticResource Green}" Stroke="#000000" StrokeThickness="3"/>
  <Path Data="M 40,140 L 776,140" Stroke="#80FF0000" StrokeThickness="4" StrokeDashArray="2 1"/>
  <Path Data="M 440,40 L 560,40 560,100 440,100 Z">
    <Path.Fill><ImageBrush ImageSource="../Resources/Images/${picture}" Viewbox="0,0,20,10" ViewboxUnits="Absolute" Viewport="440,40,120,60" ViewportUnits="Absolute" TileMode="None"/></Path.Fill>
  </Path>
  <Glyphs FontUri="${font}" FontRenderingEmSize="32" OriginX="48" OriginY="220" Fill="#FF000000" UnicodeString="Hello ${word} world"/>
  <Canvas RenderTransform="1,0,0,1,0,60">
    <Glyphs FontUri="${font}" FontRenderingEmSize="24" OriginX="48" OriginY="220" Fill="#FF303030" UnicodeString="{}abc"/>
    <Glyphs FontUri="${font}" FontRenderingEmSize="24" OriginX="48" OriginY="250" Indices="40;41;42"/>
    <Glyphs FontUri="${font}" FontRenderingEmSize="20" OriginX="48" OriginY="290" Fill="#FF000000" Indices="(2:1)40,40" UnicodeString="fi"/>
    <Glyphs FontUri="${font}" FontRenderingEmSize="20" OriginX="48" OriginY="330" Fill="#FF000000" UnicodeString="${esc('<img src=x onerror=alert(1)> tototo')}"/>
  </Canvas>
  <Path Data="M 40,400 L 200,400 url(http://127.0.0.1:9/x)" Fill="#FF000000"/>
  <Canvas FixedPage.NavigateUri="https://example.com/page"><Path Data="M 40,450 L 300,450 300,480 40,480 Z" Fill="#FF00AA00"/></Canvas>
  <Canvas FixedPage.NavigateUri="javascript:alert(1)"><Path Data="M 40,500 L 300,500 300,530 40,530 Z" Fill="#FFAA00AA"/></Canvas>
  <Path Data="M 40,560 L 200,560 200,600 40,600 Z"><Path.Fill><ImageBrush ImageSource="http://127.0.0.1:9/outside.png" Viewbox="0,0,1,1" Viewport="40,560,160,40" ViewportUnits="Absolute" ViewboxUnits="Absolute"/></Path.Fill></Path>
  <Glyphs FontUri="${font}" FontRenderingEmSize="20" OriginX="760" OriginY="400" BidiLevel="1" Fill="#FF000000" UnicodeString="שלום"/>
  <Path Data="M 40,620 L 300,620 300,680 40,680 Z"><Path.Fill><LinearGradientBrush MappingMode="Absolute" StartPoint="40,0" EndPoint="300,0">
    <LinearGradientBrush.GradientStops><GradientStop Color="#FFFF0000" Offset="0"/><GradientStop Color="#FF0000FF" Offset="1"/></LinearGradientBrush.GradientStops>
  </LinearGradientBrush></Path.Fill></Path>
  <Path Data="M 320,620 L 560,620 560,680 320,680 Z">
    <Path.Fill><ImageBrush ImageSource="../Resources/Images/${picture}" Viewbox="0,0,1,1" ViewboxUnits="RelativeToBoundingBox" Viewport="320,620,40,20" ViewportUnits="Absolute" TileMode="Tile"/></Path.Fill>
  </Path>
</FixedPage>`;
}

const plainPage = (ns, font, text) => `<FixedPage xmlns="${ns.page}" Width="816" Height="1056" xml:lang="en">
  <Glyphs FontUri="${font}" FontRenderingEmSize="28" OriginX="60" OriginY="120" Fill="#FF000000" UnicodeString="${esc(text)}"/>
</FixedPage>`;

/**
 * An XPS ("xps") or OpenXPS ("oxps") package: pages 1 (drawing), 2 (does not parse, for XPS) and
 * plain pages after them up to `pages`; OpenXPS stores page 1 as interleaved pieces.
 */
export async function xpsPackage(flavour, { word = 'quillwort', pages = 3, title = 'Tiny XPS', picture = 'png' } = {}) {
  const ns = NS[flavour];
  const z = new JSZip();
  const fontBytes = fs.readFileSync(FONT_FILE);
  const fontPart = flavour === 'xps' ? `/Resources/Fonts/${GUID}.odttf` : '/Resources/Fonts/DejaVuSans.ttf';
  z.file(fontPart.slice(1), flavour === 'xps' ? obfuscate(fontBytes) : fontBytes);
  z.file(`Documents/1/Resources/Images/pic.${picture}`, picture === 'tif' ? tiff(40, 20, 192) : png(40, 20, 192));
  z.file('[Content_Types].xml', '<?xml version="1.0" encoding="utf-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/></Types>');
  z.file('_rels/.rels', `<Relationships xmlns="${RELS}"><Relationship Id="R1" Type="${ns.rel}" Target="/FixedDocSeq.fdseq"/><Relationship Id="R2" Type="${CORE}" Target="docProps/core.xml"/></Relationships>`);
  z.file('docProps/core.xml', `<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/"><dc:title>${esc(title)}</dc:title><dc:creator>Ada Tester</dc:creator><dcterms:created>2024-05-06T07:08:09Z</dcterms:created></cp:coreProperties>`);
  z.file('FixedDocSeq.fdseq', `<FixedDocumentSequence xmlns="${ns.page}"><DocumentReference Source="Documents/1/FixedDoc.fdoc"/></FixedDocumentSequence>`);
  const refs = [];
  for (let n = 1; n <= pages; n++) refs.push(`<PageContent Source="Pages/${n}.fpage"${n === 1 ? '' : ' Width="816" Height="1056"'}/>`);
  z.file('Documents/1/FixedDoc.fdoc', `<FixedDocument xmlns="${ns.page}">${refs.join('')}</FixedDocument>`);
  z.file('Documents/1/_rels/FixedDoc.fdoc.rels', `<Relationships xmlns="${RELS}"><Relationship Id="S" Type="${ns.structure}" Target="Structure/DocStructure.struct"/></Relationships>`);
  z.file('Documents/1/Structure/DocStructure.struct', `<DocumentStructure xmlns="${ns.structure}"><DocumentStructure.Outline><DocumentOutline>
    <OutlineEntry OutlineLevel="1" OutlineTarget="../Pages/1.fpage" Description=" First page "/>
    <OutlineEntry OutlineLevel="2" OutlineTarget="../Pages/3.FPAGE#x" Description="Third"/>
  </DocumentOutline></DocumentStructure.Outline></DocumentStructure>`);
  const font = flavour === 'xps' ? `../../../Resources/Fonts/${GUID}.odttf` : '/Resources/Fonts/DejaVuSans.ttf';
  const first = Buffer.from(firstPage(ns, font, word, `pic.${picture}`));
  if (flavour === 'oxps') {
    const cut = Math.floor(first.length / 2);
    z.file('Documents/1/Pages/1.fpage/[0].piece', first.subarray(0, cut));
    z.file('Documents/1/Pages/1.fpage/[1].last.piece', first.subarray(cut));
  } else z.file('Documents/1/Pages/1.fpage', first);
  for (let n = 2; n <= pages; n++) {
    const broken = n === 2 && flavour === 'xps';
    z.file(`Documents/1/Pages/${n}.fpage`, broken ? `<FixedPage xmlns="${ns.page}"><Glyphs` : plainPage(ns, font, `Page ${n} has a ${word} too`));
  }
  return z.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
}
