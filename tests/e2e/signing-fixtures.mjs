// Signing fixtures: a one-page PDF with two empty signature fields, and the same PDF with its
// "Witness" field signed by poppler's pdfsig with a self-signed certificate in a fresh NSS database.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { assemble } from './pdfs.mjs';

/** One page with the text "Contract", the signature fields "Approval" at [72 100 272 160] and "Witness". */
export function fieldPdf() {
  return assemble([
    '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 7 0 R] /SigFlags 0 >> >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> >> /Contents 4 0 R /Annots [5 0 R 7 0 R] >>',
    { dict: '', stream: Buffer.from('BT /F1 20 Tf 72 720 Td (Contract) Tj ET\n', 'latin1') },
    '<< /Type /Annot /Subtype /Widget /FT /Sig /T (Approval) /F 4 /Rect [72 100 272 160] /P 3 0 R >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>',
    '<< /Type /Annot /Subtype /Widget /FT /Sig /T (Witness) /F 4 /Rect [340 100 540 160] /P 3 0 R >>',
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
