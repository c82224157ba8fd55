// Saving files that other programs wrote, in the real window: bytes before the header, a
// linearized file whose first cross-reference follows a comment, a page held as a direct object,
// a header 1,100 bytes in, a file with two names. Each is saved with a highlight that qpdf and
// poppler read afterwards with no damage the file did not have; a file whose save would not read
// back is refused in words that offer a copy, and the copy is refused the same way before any
// dialog. A file the engine cannot read is refused in the program's words.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, grantByDrop } from './harness.mjs';
import { assemble, makePdf } from './pdfs.mjs';
import { page, until, edit, question, answer, annotationsIn, openFile, assertMarked } from './saving-steps.mjs';

const home = tempHome();
const file = (name, bytes) => { const p = path.join(home.HOME, name); fs.writeFileSync(p, bytes); return p; };
const latin1 = (s) => Buffer.from(s, 'latin1');

/** qpdf's linearized form of the bytes, a comment put where its reserved blank line stood before the first table. */
function linearizedWithComment(bytes) {
  const plain = file('.plain.pdf', bytes);
  const lin = path.join(home.HOME, '.lin.pdf');
  execFileSync('qpdf', ['--linearize', '--static-id', plain, lin]);
  const out = fs.readFileSync(lin);
  fs.rmSync(plain);
  fs.rmSync(lin);
  const s = out.toString('latin1');
  const end = s.indexOf('endobj\n') + 'endobj\n'.length;
  let blank = end;
  while (s[blank] === ' ') blank++;
  const comment = '\n%% Comment\n';
  assert.ok(blank - end + 1 >= comment.length && s.startsWith('\nxref', blank), 'a reserved blank line before the first table');
  latin1(comment).copy(out, blank + 1 - comment.length);
  return out;
}

const PAGE = '/Type /Page /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R';
const words = { dict: '', stream: latin1('BT /F1 20 Tf 72 600 Td (Words below the band) Tj ET\n') };
const font = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>';
const plainBytes = makePdf([{ lines: ['', '', '', '', 'Plain words'] }]);

const cases = [
  ['bytes-before-header.pdf', Buffer.concat([latin1('JUNK BEFORE...\n'), plainBytes])],
  ['linearized-comment.pdf', linearizedWithComment(plainBytes)],
  ['direct-page.pdf', assemble(['<< /Type /Catalog /Pages 2 0 R >>', `<< /Type /Pages /Kids [<< ${PAGE} /Parent 2 0 R >>] /Count 1 >>`, font, words], 1)],
  ['header-far-in.pdf', Buffer.concat([Buffer.alloc(1100, 0x20), plainBytes])],
].map(([name, bytes]) => ({ name, bytes, path: file(name, bytes) }));

let run;
after(async () => { if (run) await run.stop(); });

const opened = (name) => `OmbraDocuments.active && OmbraDocuments.active.name === ${JSON.stringify(name)} && OmbraDocuments.active.annotations && OmbraDocuments.active.pdf`;
const status = () => page(run, `return document.getElementById('sb-save').textContent`);

async function highlightAndSave(name, where) {
  await openFile(run, where);
  await until(run, opened(name), `${name} opened`);
  await edit(run);
  await page(run, 'OmbraSaving.save().then((v) => { window.__saved = v; }); return true;');
}

/** What qpdf --check says of a file, with the damage words it uses when it has to rebuild. */
function qpdfSays(bytes) {
  const r = spawnSync('qpdf', ['--check', '-'], { input: bytes, encoding: 'utf8' });
  return r.stdout + r.stderr;
}
const damage = /damaged|xref not found|reconstruct/;

/** The annotation subtypes qpdf finds in a file, also one it reads only with warnings (status 3). */
function annotationsRead(file) {
  const r = spawnSync('qpdf', ['--json=1', '--json-key=objects', file], { encoding: 'utf8', maxBuffer: 1 << 26 });
  assert.ok(r.status === 0 || r.status === 3, r.stderr);
  return Object.values(JSON.parse(r.stdout).objects || {}).filter((o) => o && o['/Type'] === '/Annot').map((o) => o['/Subtype']);
}

test('files other programs wrote are saved so that other readers read them with no new damage', async () => {
  run = await start([], home);
  await until(run, 'window.OmbraDocuments && window.OmbraSaving', 'the page');
  for (const c of cases) {
    await highlightAndSave(c.name, c.path);
    await until(run, `document.getElementById('sb-save').textContent === 'Saved'`, `${c.name} saved`);
    const saved = fs.readFileSync(c.path);
    assert.ok(saved.subarray(0, c.bytes.length).equals(c.bytes), `${c.name}: the opened bytes stay`);
    assert.deepEqual(annotationsRead(c.path), ['/Highlight'], c.name);
    const before = damage.test(qpdfSays(c.bytes));
    const after = qpdfSays(saved);
    if (!before) assert.doesNotMatch(after, damage, `${c.name}: ${after}`);
    assert.match(execFileSync('pdfinfo', [c.path], { stdio: ['ignore', 'pipe', 'ignore'] }).toString(), /^Pages:\s+1$/m, c.name);
    // Poppler says a file whose header stands past where it looks may not be a PDF, and draws it.
    // Against a plain page that looks the same: poppler does not draw a page held directly.
    if (c.name !== 'header-far-in.pdf') assertMarked(c.path, plainBytes);
  }
});

test('a file with two names shows the save under both', async () => {
  const first = file('two-names.pdf', makePdf([{ lines: ['Linked'] }]));
  const second = path.join(home.HOME, 'second name.pdf');
  fs.linkSync(first, second);
  await highlightAndSave('two-names.pdf', first);
  await until(run, `document.getElementById('sb-save').textContent === 'Saved'`, 'the save');
  assert.ok(fs.readFileSync(second).equals(fs.readFileSync(first)), 'both names hold the saved bytes');
  assert.deepEqual(annotationsIn(second), ['/Highlight']);
  assert.equal(fs.statSync(first).ino, fs.statSync(second).ino);
});

test('a save that would not read back is refused in words, and so is its copy, before any dialog', async () => {
  // No cross-reference, its trailer first, and a catalog whose page list is an action: the engine
  // shows one blank page, qpdf rebuilds the file before the save and finds no catalog after it.
  const bytes = latin1('%PDF-1.7\n\ntrailer\n<<\n/Root 1 0 R\n>>\n\n1 0 obj\n<<\n/Type /Catalog\n/Pages 2 0 R\n>>\nendobj\n\n'
    + '2 0 obj\n<<\n/S /JavaScript\n/JS (x)\n>>\nendobj\n\n%%EOF\n');
  const odd = file('odd.pdf', bytes);
  await highlightAndSave('odd.pdf', odd);
  const refused = await question(run);
  assert.equal(refused.title, 'Save failed');
  assert.equal(refused.text[0], 'Ombra read the saved file back before putting it in place, and other PDF readers could not open it, so the original was not saved over. Save a copy instead.');
  assert.deepEqual(refused.buttons, ['copy', 'dismiss'], 'nothing to retry: the copy comes first');
  assert.equal(refused.primary, 'copy');
  await answer(run, 'copy');
  const copy = await question(run);
  assert.equal(copy.title, 'The copy was not saved');
  assert.equal(copy.text[0], 'Ombra read the copy back before writing it, and other PDF readers could not open it, so the copy was not saved.');
  await answer(run, 'ok');
  assert.ok(fs.readFileSync(odd).equals(bytes), 'nothing was written');
  assert.equal(await status(), 'Save failed');
});

test('a file the engine cannot read is refused in the program\'s words', async () => {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>', '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>'];
  const good = assemble(objects, 1).toString('latin1');
  const bad = file('bad-trailer.pdf', latin1(good.replace('/Root 1 0 R >>', '/Root 1 0 R ) >>')));
  const choice = await grantByDrop(run.driver, [bad]);
  const problems = await page(run, 'return OmbraDocuments.openChosen(arguments[0])', choice.opened);
  assert.deepEqual(problems, ['bad-trailer.pdf: This file is damaged: parts of it are not written the way a PDF is, and Ombra cannot read past them.']);
});
