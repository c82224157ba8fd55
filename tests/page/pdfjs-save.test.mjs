// pdf.js's update of files other programs wrote (the worker changed as the vendoring step changes
// it): bytes before the header, a linearized file whose first cross-reference follows a comment,
// pages held as direct objects or as the catalog's /Pages, an XFA form without datasets, a font
// the engine repairs as it reads it, a cross-reference readers must rebuild, a file encrypted
// with a short key that its producers use zero-filled. qpdf reads each saved file as written,
// with the new highlight on its page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { nodeShims, pdfOf } from './pdfjs-node.mjs';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const A = createRequire(import.meta.url)(path.join(root, 'front/annotations.js'));
const legacy = path.join(root, 'node_modules/pdfjs-dist/legacy/build');
const have = (tool) => spawnSync(tool, ['--version']).status === 0;
const skip = !fs.existsSync(legacy) ? 'pdfjs-dist is not installed' : !have('qpdf') ? 'qpdf is not installed' : false;

let dir;
let pdfjs;

before(async () => {
  if (skip) return;
  nodeShims();
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-save-'));
  const { applyChanges } = await import(pathToFileURL(path.join(root, 'front/tools/replace.mjs')));
  const { changes } = await import(pathToFileURL(path.join(root, 'front/tools/changes.mjs')));
  fs.copyFileSync(path.join(legacy, 'pdf.mjs'), path.join(dir, 'pdf.mjs'));
  const worker = fs.readFileSync(path.join(legacy, 'pdf.worker.mjs'), 'utf8');
  fs.writeFileSync(path.join(dir, 'pdf.worker.mjs'), applyChanges(worker, changes['pdfjs/pdf.worker.mjs'], 'pdf.worker.mjs'));
  pdfjs = await import(pathToFileURL(path.join(dir, 'pdf.mjs')).href);
});
after(() => { if (dir) fs.rmSync(dir, { recursive: true, force: true }); });

const latin1 = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));
const text = (bytes) => Buffer.from(bytes).toString('latin1');
const PAGE = '/Type /Page /MediaBox [0 0 300 300] /Contents 9 0 R';
const stream = (data) => `<< /Length ${data.length} >>\nstream\n${data}\nendstream`;
const CONTENT = stream('0 0 100 100 re f');

/** A PDF of numbered objects (1-based, holes allowed) with a classic table: object 9 is page content. */
function pdfWith(objects, trailer = '/Root 1 0 R') {
  const all = Object.assign({ 9: CONTENT }, objects);
  const numbers = Object.keys(all).map(Number).sort((a, b) => a - b);
  let out = '%PDF-1.7\n';
  const at = {};
  for (const n of numbers) { at[n] = out.length; out += `${n} 0 obj\n${all[n]}\nendobj\n`; }
  const size = numbers.at(-1) + 1;
  const xref = out.length;
  out += `xref\n0 ${size}\n0000000000 65535 f \n`;
  for (let n = 1; n < size; n++) out += at[n] === undefined ? '0000000000 65535 f \n' : `${String(at[n]).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${size} ${trailer} >>\nstartxref\n${xref}\n%%EOF\n`;
  return latin1(out);
}

/** qpdf's linearized form of a PDF, with a comment where its reserved blank line stood before the first table. */
function linearizedWithComment() {
  const plain = path.join(dir, 'plain.pdf');
  const lin = path.join(dir, 'lin.pdf');
  fs.writeFileSync(plain, pdfWith({ 1: '<< /Type /Catalog /Pages 2 0 R >>', 2: '<< /Type /Pages /Kids [3 0 R] /Count 1 >>', 3: `<< ${PAGE} /Parent 2 0 R >>` }));
  const r = spawnSync('qpdf', ['--linearize', '--static-id', plain, lin]);
  assert.equal(r.status, 0, String(r.stderr));
  const bytes = new Uint8Array(fs.readFileSync(lin));
  const s = text(bytes);
  const end = s.indexOf('endobj\n') + 'endobj\n'.length;
  let blank = end;
  while (s[blank] === ' ') blank++;
  const comment = '\n%% Comment\n';
  assert.ok(blank - end + 1 >= comment.length && s.slice(blank, blank + 5) === '\nxref', 'a reserved blank line before the first table');
  bytes.set(latin1(comment), blank + 1 - comment.length);
  return bytes;
}

/** Saves a highlight on page 1 of the bytes (after laying the page out when `draw`); answers the saved file's path. */
async function saveHighlight(name, bytes, { draw = false } = {}) {
  const task = pdfjs.getDocument({ data: bytes.slice(), verbosity: 0 });
  const doc = await task.promise;
  if (draw) await (await doc.getPage(1)).getOperatorList();
  const set = new A.AnnotationSet();
  set.apply([{ key: 'h', after: A.create('highlight', 1, { quads: [[20, 280, 120, 280, 20, 260, 120, 260]] }, 'Ada', 0) }]);
  set.storageEntries(0).forEach((e, i) => doc.annotationStorage.setValue(`pdfjs_internal_editor_${i}`, e));
  const saved = await doc.saveDocument();
  await task.destroy();
  const file = path.join(dir, `${name}.pdf`);
  fs.writeFileSync(file, saved);
  assert.ok(Buffer.from(saved.subarray(0, bytes.length)).equals(Buffer.from(bytes)), `${name}: the update follows the opened bytes`);
  return file;
}

/** What qpdf says reading the file as written (no rebuilding), and the subtypes on its pages' /Annots. */
function qpdfReads(file, args = []) {
  const check = spawnSync('qpdf', [...args, '--check', file], { encoding: 'utf8' });
  const json = spawnSync('qpdf', [...args, '--json=2', '--json-key=qpdf', file], { encoding: 'utf8', maxBuffer: 1 << 26 });
  const objects = JSON.parse(json.stdout).qpdf[1];
  const value = (ref) => objects[`obj:${ref}`].value;
  const pages = Object.values(objects).map((o) => o.value).filter((v) => v && v['/Type'] === '/Page');
  const annots = pages.flatMap((p) => {
    const list = p['/Annots'] || [];
    return (typeof list === 'string' ? value(list) : list).map((ref) => value(ref)['/Subtype']);
  });
  return { said: check.stdout + check.stderr, status: check.status, annots };
}

/**
 * A bare CFF font of two glyphs, whose second charstring ends in a Type 1 closepath (9), which
 * Type 2 does not have: the engine's font parser takes it out as it reads the glyph.
 */
function cffWithClosepath() {
  const index = (items) => items.length === 0 ? [0, 0]
    : [0, items.length, 1, ...items.reduce((o, item) => [...o, o.at(-1) + item.length], [1]), ...items.flat()];
  const glyphs = [[14], [239, 239, 21, 139, 248, 136, 5, 248, 136, 139, 5, 139, 252, 136, 5, 9, 14]];
  const head = [1, 0, 4, 1, ...index([[...latin1('F')]])];
  // The top dict (an index of 11 bytes) names where the charstrings begin: after itself and two
  // empty indexes (strings, global subroutines).
  const charStrings = head.length + 11 + 2 + 2;
  const top = index([[29, charStrings >>> 24, (charStrings >>> 16) & 255, (charStrings >>> 8) & 255, charStrings & 255, 17]]);
  return [...head, ...top, ...index([]), ...index([]), ...index(glyphs)];
}

const damage = /damaged|xref not found|reconstruct|can't find/;

test('an update counts its offsets from the header where the file does, and chains to its last startxref', { skip }, async () => {
  const plain = pdfWith({ 1: '<< /Type /Catalog /Pages 2 0 R >>', 2: '<< /Type /Pages /Kids [3 0 R] /Count 1 >>', 3: `<< ${PAGE} /Parent 2 0 R >>` });
  const junk = new Uint8Array([...latin1('JUNK BEFORE...\n'), ...plain]);
  const cases = [
    ['bytes-before-header', junk],
    ['linearized-comment-first', linearizedWithComment()],
  ];
  for (const [name, bytes] of cases) {
    const before = spawnSync('qpdf', ['--check', '-'], { input: bytes, encoding: 'utf8' });
    assert.doesNotMatch(before.stdout + before.stderr, damage, `${name} reads clean before the save`);
    const read = qpdfReads(await saveHighlight(name, bytes));
    assert.doesNotMatch(read.said, damage, `${name}: ${read.said}`);
    assert.equal(read.status, 0, `${name}: ${read.said}`);
    assert.deepEqual(read.annots, ['/Highlight'], name);
  }
});

test('pages held as direct objects, or as the catalog\'s /Pages, and XFA without datasets take the update', { skip }, async () => {
  const cases = [
    ['direct-page-in-kids', pdfWith({ 1: '<< /Type /Catalog /Pages 2 0 R >>', 2: `<< /Type /Pages /Kids [<< ${PAGE} /Parent 2 0 R >>] /Count 1 >>` })],
    ['two-direct-pages', pdfWith({ 1: '<< /Type /Catalog /Pages 2 0 R >>', 2: `<< /Type /Pages /Kids [<< ${PAGE} /Parent 2 0 R >> << ${PAGE} /Parent 2 0 R >>] /Count 2 >>` })],
    ['page-is-the-tree', pdfWith({ 1: '<< /Type /Catalog /Pages 3 0 R >>', 3: `<< ${PAGE} >>` })],
    ['direct-top-node', pdfWith({ 1: `<< /Type /Catalog /Pages << /Type /Pages /Kids [<< ${PAGE} >>] /Count 1 >> >>` })],
    ['xfa-without-datasets', pdfWith({
      1: '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /XFA [(template) 5 0 R] >> >>',
      2: '<< /Type /Pages /Kids [3 0 R] /Count 1 >>', 3: `<< ${PAGE} /Parent 2 0 R >>`,
      5: stream('<template xmlns="x"></template>'),
    })],
  ];
  for (const [name, bytes] of cases) {
    const file = await saveHighlight(name, bytes);
    if (process.env.KEEP) fs.copyFileSync(file, `/tmp/${name}.pdf`);
    const read = qpdfReads(file);
    assert.doesNotMatch(read.said, damage, `${name}: ${read.said}`);
    assert.deepEqual(read.annots, ['/Highlight'], `${name}: ${read.said}`);
  }
});

test('a font the engine repairs as it reads it leaves the opened bytes as they were', { skip }, async () => {
  const font = cffWithClosepath();
  const bytes = pdfWith({
    1: '<< /Type /Catalog /Pages 2 0 R >>', 2: '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    3: `<< ${PAGE} /Parent 2 0 R /Resources << /Font << /F1 4 0 R >> >> >>`,
    4: '<< /Type /Font /Subtype /Type1 /BaseFont /F /FirstChar 32 /LastChar 32 /Widths [500] /FontDescriptor 5 0 R >>',
    5: '<< /Type /FontDescriptor /FontName /F /Flags 4 /FontBBox [0 0 600 600] /ItalicAngle 0 /Ascent 600 /Descent 0 /CapHeight 600 /StemV 80 /FontFile3 6 0 R >>',
    6: `<< /Subtype /Type1C /Length ${font.length} >>\nstream\n${String.fromCharCode(...font)}\nendstream`,
    9: stream('BT /F1 40 Tf 20 200 Td ( ) Tj ET'),
  });
  const read = qpdfReads(await saveHighlight('repaired-font', bytes, { draw: true }));
  assert.equal(read.status, 0, read.said);
  assert.deepEqual(read.annots, ['/Highlight']);
});

test('a file whose cross-reference readers rebuild gets an update that names every object, which poppler and qpdf read as written', { skip }, async () => {
  const plain = text(pdfWith({ 1: '<< /Type /Catalog /Pages 2 0 R >>', 2: '<< /Type /Pages /Kids [3 0 R] /Count 1 >>', 3: `<< ${PAGE} /Parent 2 0 R >>` }));
  const table = plain.lastIndexOf('xref\n0 ');
  const cases = [
    // A startxref past the end and a table whose offsets are all off by a few bytes.
    ['startxref-past-the-end', plain.replace(/startxref\n\d+/, `startxref\n${plain.length + 100}`).replace(/(\d{10}) 00000 n/g, (m, o) => `${String(Number(o) + 7).padStart(10, '0')} 00000 n`)],
    // A startxref a few bytes before the table, which follows an object's end on its line.
    ['startxref-off-table-after-endobj', plain.slice(0, table - 1) + ' ' + plain.slice(table).replace(/startxref\n\d+/, `startxref\n${table - 16}`)],
  ];
  for (const [name, damaged] of cases) {
    const bytes = latin1(damaged);
    const file = await saveHighlight(name, bytes);
    const poppler = spawnSync('pdfinfo', [file], { encoding: 'utf8' });
    assert.equal(poppler.stderr, '', `${name}: poppler reads the saved file without rebuilding it`);
    assert.match(poppler.stdout, /Pages:\s+1/, name);
    const read = qpdfReads(file);
    assert.equal(read.status, 0, `${name}: ${read.said}`);
    assert.deepEqual(read.annots, ['/Highlight'], name);
  }
});

const md5 = (text) => crypto.createHash('md5').update(Buffer.from(text, 'latin1')).digest('latin1');

function rc4(key, text) {
  const box = [...Array(256).keys()];
  for (let i = 0, j = 0; i < 256; i++) {
    j = (j + box[i] + key.charCodeAt(i % key.length)) & 255;
    [box[i], box[j]] = [box[j], box[i]];
  }
  let out = '';
  for (let n = 0, i = 0, j = 0; n < text.length; n++) {
    i = (i + 1) & 255;
    j = (j + box[i]) & 255;
    [box[i], box[j]] = [box[j], box[i]];
    out += String.fromCharCode(text.charCodeAt(n) ^ box[(box[i] + box[j]) & 255]);
  }
  return out;
}

/** RC4 with the key, then 19 more times with its bytes xored with the round. */
const twentyRounds = (key, text) => [...Array(20).keys()].reduce(
  (t, round) => rc4([...key].map((c) => String.fromCharCode(c.charCodeAt(0) ^ round)).join(''), t), text);
const hexOf = (text) => Buffer.from(text, 'latin1').toString('hex');

/**
 * One page encrypted by the standard handler of version 4 with a 40-bit key, which its producers
 * use followed by zeros to 16 bytes (qpdf takes the key as it stands and finds the password
 * wrong). The page's content is encrypted; answers the bytes and that key in hex.
 */
function shortKeyEncrypted() {
  const PAD = '\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A';
  const id = 'fedcba9876543210';
  const P = -3392;
  let ownerKey = md5(`owner-secret${PAD}`.slice(0, 32));
  for (let i = 0; i < 50; i++) ownerKey = md5(ownerKey);
  const O = twentyRounds(ownerKey.slice(0, 5), PAD);
  const p = String.fromCharCode(P & 255, (P >> 8) & 255, (P >> 16) & 255, (P >>> 24) & 255);
  let key = md5(PAD + O + p + id);
  for (let i = 0; i < 50; i++) key = md5(key.slice(0, 5));
  key = key.slice(0, 5) + '\0'.repeat(11);
  const U = twentyRounds(key.slice(0, 5), md5(PAD + id)) + '\0'.repeat(16);
  const content = rc4(md5(`${key}\x09\0\0\0\0`), '0 0 100 100 re f');
  const bytes = pdfWith({
    1: '<< /Type /Catalog /Pages 2 0 R >>', 2: '<< /Type /Pages /Kids [3 0 R] /Count 1 >>', 3: `<< ${PAGE} /Parent 2 0 R >>`,
    5: `<< /Filter /Standard /V 4 /R 4 /Length 40 /CF << /StdCF << /AuthEvent /DocOpen /CFM /V2 /Length 5 >> >> /StmF /StdCF /StrF /StdCF /P ${P} /O <${hexOf(O)}> /U <${hexOf(U)}> >>`,
    9: stream(content),
  }, `/Root 1 0 R /Encrypt 5 0 R /ID [<${hexOf(id)}> <${hexOf(id)}>]`);
  return { bytes, key: hexOf(key) };
}

test('a file whose short key is used zero-filled gets an update encrypted with that key', { skip }, async () => {
  const { bytes, key } = shortKeyEncrypted();
  const keyed = ['--password-is-hex-key', `--password=${key}`];
  const original = path.join(dir, 'short-key.pdf');
  fs.writeFileSync(original, bytes);
  const content = spawnSync('qpdf', [...keyed, '--show-object=9', '--filtered-stream-data', original], { encoding: 'latin1' });
  assert.equal(content.stdout, '0 0 100 100 re f', 'the fixture is encrypted with the key zero-filled');
  const file = await saveHighlight('short-key-saved', bytes);
  const read = qpdfReads(file, keyed);
  assert.equal(read.status, 0, read.said);
  assert.doesNotMatch(read.said, damage, read.said);
  assert.deepEqual(read.annots, ['/Highlight']);
  const json = JSON.parse(spawnSync('qpdf', [...keyed, '--json=2', '--json-key=qpdf', file], { encoding: 'utf8' }).stdout);
  const note = Object.values(json.qpdf[1]).map((o) => o.value).find((v) => v && v['/Subtype'] === '/Highlight');
  assert.equal(note['/T'], 'u:Ada', 'the update\'s strings are encrypted with the key the file uses');
});
