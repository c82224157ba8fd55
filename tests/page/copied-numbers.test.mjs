// The numbers the page copies from pdf.js and from its own launch layout (front/tools/copied.mjs):
// the pinned pdf.js and the page agree, and a copy of the page in which one original or one copy
// changed stops the check with the number's name, as the build runs it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const front = path.join(root, 'front');
const tool = path.join(front, 'tools/copied.mjs');
const { copied, checkCopied } = await import(pathToFileURL(tool));

/** Where each file the check reads comes from. */
const SOURCES = {
  'vendor/pdfjs/pdf.mjs': path.join(root, 'node_modules/pdfjs-dist/build/pdf.mjs'),
  'vendor/pdfjs/pdf_viewer.mjs': path.join(root, 'node_modules/pdfjs-dist/web/pdf_viewer.mjs'),
  'launch-layout.js': path.join(front, 'launch-layout.js'),
  'ombra.css': path.join(front, 'ombra.css'),
};
const havePdfjs = fs.existsSync(SOURCES['vendor/pdfjs/pdf_viewer.mjs']);

/** A page folder holding those files, each passed through `edit`; answers its path. */
function pageCopy(edit = (rel, text) => text) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-copied-'));
  for (const [rel, from] of Object.entries(SOURCES)) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), edit(rel, fs.readFileSync(from, 'utf8')));
  }
  return dir;
}

test('each entry names its number, its original and why it is copied, once', () => {
  const names = copied.map((c) => c.name);
  assert.equal(new Set(names).size, names.length);
  for (const c of copied) {
    assert.ok(SOURCES[c.file], `${c.name}: ${c.file} is a file the check reads`);
    assert.ok(c.use.length > 20, c.name);
  }
});

test('the pinned pdf.js and the page agree on every copied number', { skip: !havePdfjs }, () => {
  const dir = pageCopy();
  try {
    assert.deepEqual(checkCopied(dir), []);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('one number changed on either side, or an original no longer found, stops the check with its name', { skip: !havePdfjs }, () => {
  const cases = [
    // [file, from, to, the sentence]
    ['vendor/pdfjs/pdf_viewer.mjs', /MAX_AUTO_SCALE \*\/1\.25/, 'MAX_AUTO_SCALE */1.5', /pdf_viewer\.mjs gives 1\.25 and 1\.5 in different places, so autoZoom\.maxScale/],
    ['vendor/pdfjs/pdf_viewer.mjs', /(SCROLLBAR_PADDING = |SCROLLBAR_PADDING \*\/)40/g, '$148', /autoZoom\.sidePadding is 40 but vendor\/pdfjs\/pdf_viewer\.mjs has 48/],
    ['vendor/pdfjs/pdf_viewer.mjs', /inlined export \.VERTICAL_PADDING \*\/5/g, 'inlined export .VERTICAL_PADDING */7', /gives 5 and 7 in different places, so autoZoom\.footPadding/],
    ['vendor/pdfjs/pdf_viewer.mjs', /^const VERTICAL_PADDING = 5;/m, 'const VERTICAL_GAP = 5;', /no longer matches \^const VERTICAL_PADDING/],
    ['vendor/pdfjs/pdf.mjs', /static PDF = 72(\.0)?;/, 'static PDF = 96;', /autoZoom\.cssPerPoint is 1\.33\S* but vendor\/pdfjs\/pdf\.mjs has 1\b/],
    ['launch-layout.js', 'maxScale: 1.25', 'maxScale: 1.3', /launch-layout\.js's autoZoom\.maxScale is 1\.3 but vendor\/pdfjs\/pdf_viewer\.mjs has 1\.25/],
    ['ombra.css', 'width: var(--pane-nav, 232px)', 'width: var(--pane-nav, 240px)', /ombra\.css gives 232 and 240 in different places, so nav\.initial/],
    ['launch-layout.js', 'initial: 232', 'initial: 250', /nav\.initial is 250 but ombra\.css has 232/],
  ];
  for (const [file, from, to, message] of cases) {
    const dir = pageCopy((rel, text) => {
      if (rel !== file) return text;
      const changed = text.replace(from, to);
      assert.notEqual(changed, text, `${file}: ${from} is there to change`);
      return changed;
    });
    try {
      const problems = checkCopied(dir);
      assert.equal(problems.length, 1, `${file} ${to}: ${problems.join('; ')}`);
      assert.match(problems[0], message);
      const r = spawnSync(process.execPath, [tool, '--page', dir], { encoding: 'utf8' });
      assert.equal(r.status, 1, `${file} ${to}`);
      assert.match(r.stderr, message);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
});
