// Signing fixtures: a one-page PDF with two empty signature fields, and the same PDF with its
// "Witness" field signed by poppler's pdfsig with a self-signed certificate in a fresh NSS database.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { assemble } from './pdfs.mjs';

/** One page: "Contract", the signature fields "Approval" at [72 100 272 160] and "Witness", the text field "Signer". */
export function fieldPdf() {
  return assemble([
    '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 7 0 R 8 0 R] /SigFlags 0 /DA (/Helv 10 Tf 0 g) /DR << /Font << /Helv 6 0 R >> >> >> >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> >> /Contents 4 0 R /Annots [5 0 R 7 0 R 8 0 R] >>',
    { dict: '', stream: Buffer.from('BT /F1 20 Tf 72 720 Td (Contract) Tj ET\n', 'latin1') },
    '<< /Type /Annot /Subtype /Widget /FT /Sig /T (Approval) /F 4 /Rect [72 100 272 160] /P 3 0 R >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>',
    '<< /Type /Annot /Subtype /Widget /FT /Sig /T (Witness) /F 4 /Rect [340 100 540 160] /P 3 0 R >>',
    '<< /Type /Annot /Subtype /Widget /FT /Tx /T (Signer) /F 4 /Rect [72 600 272 620] /P 3 0 R /DA (/Helv 10 Tf 0 g) >>',
  ], 1);
}

const run = (cmd, args, cwd) => execFileSync(cmd, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'] });

/** Writes `source` signed by "Witness" in its field "Witness" to `out`; answers the NSS folder. */
export function witnessSigned(source, out, work) {
  const nss = path.join(work, 'nss');
  fs.mkdirSync(nss, { recursive: true });
  run('certutil', ['-N', '-d', `sql:${nss}`, '--empty-password']);
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'k.pem', '-out', 'c.pem', '-subj', '/CN=Witness', '-days', '30'], work);
  run('openssl', ['pkcs12', '-export', '-inkey', 'k.pem', '-in', 'c.pem', '-out', 'w.p12', '-passout', 'pass:x', '-name', 'witness'], work);
  run('pk12util', ['-i', 'w.p12', '-d', `sql:${nss}`, '-W', 'x'], work);
  run('pdfsig', ['-sign', 'Witness', '-nssdir', `sql:${nss}`, '-nick', 'witness', '-reason', 'Witnessed', source, out]);
  return nss;
}

/** pdfsig's report of a file, checked against the NSS folder (its own certificates trusted there). */
export function pdfsigReport(file, nss) {
  try {
    return execFileSync('pdfsig', nss ? ['-nssdir', `sql:${nss}`, file] : [file], { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  } catch (e) {
    return String(e.stdout || '');
  }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** A white RGB PNG of w × h with a dark diagonal band: a picture of a signature. */
export function inkPng(w = 200, h = 40) {
  const rows = [];
  for (let y = 0; y < h; y++) {
    const row = Buffer.alloc(1 + 3 * w, 255);
    row[0] = 0;
    for (let x = 0; x < w; x++) if (Math.abs(x / 3 - y) < 2) row.fill(30, 1 + 3 * x, 4 + 3 * x);
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}

/** One letter page turned by `rotate` with the empty signature field "Approval" at [100 300 160 500]: 200 wide and 60 tall as a quarter turn shows it. */
export function turnedPdf(rotate) {
  return assemble([
    '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 0 >> >>',
    `<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate ${rotate} >>`,
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>',
    '<< /Type /Annot /Subtype /Widget /FT /Sig /T (Approval) /F 4 /Rect [100 300 160 500] /P 3 0 R >>',
  ], 1);
}

/**
 * Page 1 of a PDF as poppler shows it (its /Rotate applied) at `dpi`: {width, height, dark(x, y)},
 * where dark tells a pixel that is not near white.
 */
export function shownPage(file, dpi) {
  const out = execFileSync('pdftoppm', ['-r', String(dpi), '-f', '1', '-l', '1', file], { maxBuffer: 256 << 20 });
  const m = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(out.subarray(0, 32).toString('latin1'));
  const [width, height] = [Number(m[1]), Number(m[2])];
  const pixels = out.subarray(m[0].length);
  const dark = (x, y) => { const i = (y * width + x) * 3; return Math.min(pixels[i], pixels[i + 1], pixels[i + 2]) < 200; };
  return { width, height, dark };
}

/** The box [x1, y1, x2, y2] of the dark pixels of a shown page within `region` (pixels), and the bands of rows that hold them. */
export function inkOf(shown, region) {
  const [rx1, ry1, rx2, ry2] = [Math.max(0, Math.floor(region[0])), Math.max(0, Math.floor(region[1])),
    Math.min(shown.width, Math.ceil(region[2])), Math.min(shown.height, Math.ceil(region[3]))];
  let [x1, y1, x2, y2] = [Infinity, Infinity, -Infinity, -Infinity];
  let bands = 0;
  let inBand = false;
  for (let y = ry1; y < ry2; y++) {
    let any = false;
    for (let x = rx1; x < rx2; x++) {
      if (!shown.dark(x, y)) continue;
      any = true;
      x1 = Math.min(x1, x); x2 = Math.max(x2, x + 1);
    }
    if (any) { y1 = Math.min(y1, y); y2 = Math.max(y2, y + 1); }
    if (any && !inBand) bands += 1;
    inBand = any;
  }
  return { box: [x1, y1, x2, y2], bands };
}

/** A rectangle of the page's own space as pixels of the page shown turned by `rotate`, at `dpi`. */
export function shownRect([x1, y1, x2, y2], rotate, dpi, [pw, ph] = [612, 792]) {
  const s = dpi / 72;
  const corners = [[x1, y1], [x2, y2]].map(([x, y]) => {
    if (rotate === 90) return [y, x];
    if (rotate === 180) return [pw - x, y];
    if (rotate === 270) return [ph - y, pw - x];
    return [x, ph - y];
  });
  const xs = corners.map((c) => c[0] * s);
  const ys = corners.map((c) => c[1] * s);
  return [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)];
}

const pad10 = (n) => String(n).padStart(10, '0');

/**
 * One page with the text field "name" (object 6, on page object 3), certified by "Cora Certifier"
 * with openssl's signature and the DocMDP permissions `level` (1: no changes, 2: form filling).
 */
export function certifiedPdf(level, work) {
  const room = 8192;
  const placeholder = '0'.repeat(2 * room);
  const unsigned = assemble([
    '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R] /SigFlags 3 /DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv 4 0 R >> >> >> /Perms << /DocMDP 7 0 R >> >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 8 0 R /Annots [5 0 R 6 0 R] >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>',
    '<< /Type /Annot /Subtype /Widget /FT /Sig /T (Certification) /V 7 0 R /F 132 /Rect [0 0 0 0] /P 3 0 R >>',
    '<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /TU (Full name) /F 4 /Rect [200 600 450 622] /DA (/Helv 12 Tf 0 g) /MK << /BG [1 1 0.8] /TP 0 >> /P 3 0 R >>',
    `<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /Name (Cora Certifier) /M (D:20260307090500Z) /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type /TransformParams /P ${level} /V /1.2 >> >>] /ByteRange [0 0000000000 0000000000 0000000000] /Contents <${placeholder}> >>`,
    { dict: '', stream: Buffer.from('BT /F1 20 Tf 72 720 Td (The certified terms) Tj ET\n', 'latin1') },
  ], 1);
  let text = unsigned.toString('latin1');
  const a = text.indexOf('/Contents <') + 10;
  const b = a + placeholder.length + 2;
  text = text.replace('[0 0000000000 0000000000 0000000000]', `[0 ${pad10(a)} ${pad10(b)} ${pad10(text.length - b)}]`);
  const pdf = Buffer.from(text, 'latin1');
  fs.writeFileSync(path.join(work, 'certified.bin'), Buffer.concat([pdf.subarray(0, a), pdf.subarray(b)]));
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', 'cora-k.pem', '-out', 'cora-c.pem', '-subj', '/CN=Cora Certifier', '-days', '30'], work);
  run('openssl', ['cms', '-sign', '-binary', '-md', 'sha256', '-outform', 'DER', '-in', 'certified.bin', '-signer', 'cora-c.pem', '-inkey', 'cora-k.pem', '-out', 'certified.p7s'], work);
  const hex = fs.readFileSync(path.join(work, 'certified.p7s')).toString('hex');
  pdf.write(hex, a + 1, 'latin1');
  return pdf;
}

/** `pdf` followed by an update of another writer: the objects ({number: text}) and a trailer of `size` naming the section before. */
export function appendedUpdate(pdf, objects, size) {
  const prev = Number(/startxref\s+(\d+)\s+%%EOF\s*$/.exec(pdf.toString('latin1'))[1]);
  const chunks = [pdf];
  let at = pdf.length;
  const table = ['xref\n'];
  for (const [num, body] of Object.entries(objects)) {
    const piece = Buffer.from(`${num} 0 obj\n${body}\nendobj\n`, 'latin1');
    table.push(`${num} 1\n${pad10(at)} 00000 n \n`);
    chunks.push(piece);
    at += piece.length;
  }
  table.push(`trailer\n<< /Size ${size} /Root 1 0 R /Prev ${prev} >>\nstartxref\n${at}\n%%EOF\n`);
  chunks.push(Buffer.from(table.join(''), 'latin1'));
  return Buffer.concat(chunks);
}

/**
 * A one-page PDF signed `count` times, each signature an update of its own over everything
 * before it (openssl cms, one EC key of `work`); signature i is named "Signer i".
 */
export function manySigned(count, work) {
  const room = 2048;
  let pdf = assemble([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>',
  ], 1);
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', 'many-k.pem', '-out', 'many-c.pem', '-subj', '/CN=Many Signer', '-days', '30'], work);
  const fields = [];
  for (let i = 1; i <= count; i++) {
    const number = 2 + 2 * i;
    fields.push(`${number + 1} 0 R`);
    const body = `<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /Name (Signer ${i}) /M (D:20260307090500Z) /ByteRange [0 0000000000 0000000000 0000000000] /Contents <${'0'.repeat(2 * room)}> >>`;
    let update = appendedUpdate(pdf, {
      1: `<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [${fields.join(' ')}] /SigFlags 3 >> >>`,
      [number]: body,
      [number + 1]: `<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature ${i}) /V ${number} 0 R /F 132 /Rect [0 0 0 0] /P 3 0 R >>`,
    }, number + 2).subarray(pdf.length).toString('latin1');
    const a = pdf.length + update.indexOf('/Contents <') + 10;
    const b = a + 2 * room + 2;
    const end = pdf.length + update.length;
    update = update.replace('[0 0000000000 0000000000 0000000000]', `[0 ${pad10(a)} ${pad10(b)} ${pad10(end - b)}]`);
    const whole = Buffer.concat([pdf, Buffer.from(update, 'latin1')]);
    fs.writeFileSync(path.join(work, 'many.bin'), Buffer.concat([whole.subarray(0, a), whole.subarray(b)]));
    run('openssl', ['cms', '-sign', '-binary', '-md', 'sha256', '-outform', 'DER', '-in', 'many.bin', '-signer', 'many-c.pem', '-inkey', 'many-k.pem', '-out', 'many.p7s'], work);
    whole.write(fs.readFileSync(path.join(work, 'many.p7s')).toString('hex'), a + 1, 'latin1');
    pdf = whole;
  }
  return pdf;
}
