// The members of pdf.js that the page touches without pdf.js publishing them (front/tools/privates.mjs):
// every one the page's scripts reach is in the table, the table holds for the pinned pdf.js, and a
// copy of the vendored pdf.js with one member renamed stops the check with that member's name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const front = path.join(root, 'front');
const tool = path.join(front, 'tools/privates.mjs');
const { privates, checkPrivates } = await import(pathToFileURL(tool));
const { changes } = await import(pathToFileURL(path.join(front, 'tools/changes.mjs')));

const SOURCES = { 'pdfjs/pdf.mjs': 'pdfjs-dist/build/pdf.mjs', 'pdfjs/pdf_viewer.mjs': 'pdfjs-dist/web/pdf_viewer.mjs' };
const havePdfjs = fs.existsSync(path.join(root, 'node_modules', SOURCES['pdfjs/pdf_viewer.mjs']));

/** A vendor folder holding the pinned pdf.js files the table names, each passed through `edit`. */
function vendorCopy(edit = (rel, text) => text) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-privates-'));
  for (const [rel, source] of Object.entries(SOURCES)) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), edit(rel, fs.readFileSync(path.join(root, 'node_modules', source), 'utf8')));
  }
  return dir;
}

/** Renames the one definition of `owner`'s `member` in its class of `text`. */
function renamed(text, owner, member) {
  const start = text.search(new RegExp(`^class ${owner}\\b`, 'm'));
  assert.ok(start >= 0, owner);
  const end = text.slice(start + 1).search(/^class /m);
  const body = text.slice(start, end < 0 ? text.length : start + 1 + end);
  const changed = body.replace(new RegExp(`(this\\.|\\bget |\\n[ \\t]+)${member}\\b`, 'g'), `$1${member}Renamed`);
  assert.notEqual(changed, body, `${owner}.${member} was renamed`);
  return text.replace(body, changed);
}

test('every underscored member that a page script reaches is named in the table', () => {
  // Hooks the page's own anchored changes add to pdf.js are checked with their anchors.
  const ours = new Set();
  for (const list of Object.values(changes)) {
    for (const c of list) {
      const text = typeof c.replacement === 'string' ? c.replacement : c.replacement('');
      for (const m of text.matchAll(/^\s+(_[A-Za-z]\w*)\(/gm)) ours.add(m[1]);
    }
  }
  const named = new Set(privates.map((p) => p.member));
  const unnamed = [];
  for (const file of fs.readdirSync(front).filter((f) => f.endsWith('.js'))) {
    const text = fs.readFileSync(path.join(front, file), 'utf8').replace(/\/\/.*$/gm, '');
    for (const m of text.matchAll(/\.(_[A-Za-z]\w*)\b/g)) {
      if (!named.has(m[1]) && !ours.has(m[1])) unnamed.push(`${file}: ${m[1]}`);
    }
  }
  assert.deepEqual([...new Set(unnamed)], []);
  assert.ok(ours.has('_newPageView') && ours.has('_layOutPages'), 'the page window\'s own hooks are found');
});

test('each entry says where, what and why, once', () => {
  const seen = new Set();
  for (const p of privates) {
    const key = `${p.owner}.${p.member}`;
    assert.ok(!seen.has(key), `${key} is named once`);
    seen.add(key);
    assert.ok(SOURCES[p.file], `${key}: ${p.file} is a vendored pdf.js file`);
    assert.ok(['field', 'method', 'getter'].includes(p.kind), key);
    assert.ok(p.use && p.use.length > 20, `${key} says what the page does with it`);
  }
});

test('the pinned pdf.js has every member of the table', { skip: !havePdfjs }, () => {
  const dir = vendorCopy();
  try {
    assert.deepEqual(checkPrivates(dir), []);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a vendored copy with one member renamed stops the check, naming that member', { skip: !havePdfjs }, () => {
  const cases = [
    ['PDFViewer', '_getVisiblePages', 'pdfjs/pdf_viewer.mjs', /pdf_viewer\.mjs: pdf\.js no longer has the method PDFViewer\._getVisiblePages, which page-window\.js wraps it/],
    ['PDFViewer', '_pages', 'pdfjs/pdf_viewer.mjs', /no longer has the field PDFViewer\._pages\b/],
    ['PDFPageView', '_optionalContentConfigPromise', 'pdfjs/pdf_viewer.mjs', /no longer has the field PDFPageView\._optionalContentConfigPromise/],
    ['AnnotationStorage', 'modifiedIds', 'pdfjs/pdf.mjs', /pdf\.mjs: pdf\.js no longer has the getter AnnotationStorage\.modifiedIds/],
  ];
  for (const [owner, member, file, message] of cases) {
    const dir = vendorCopy((rel, text) => (rel === file ? renamed(text, owner, member) : text));
    try {
      const problems = checkPrivates(dir);
      assert.equal(problems.length, 1, `${owner}.${member}: ${problems.join('; ')}`);
      assert.match(problems[0], message);
      // As the build runs it: the script fails with the member's name.
      const r = spawnSync(process.execPath, [tool, '--vendor', dir], { encoding: 'utf8' });
      assert.equal(r.status, 1, `${owner}.${member}`);
      assert.match(r.stderr, new RegExp(`vendoring failed: [\\s\\S]*${owner}\\.${member}\\b`));
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
});

test('a class gone, a swap that lost its target and a missing file are each named', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-privates-'));
  try {
    fs.mkdirSync(path.join(dir, 'pdfjs'));
    fs.writeFileSync(path.join(dir, 'pdfjs/pdf.mjs'), 'class SignatureExtractor {\n  static extractContoursFromText(text) {\n    return document.createElement("canvas");\n  }\n}\n');
    const table = [
      { file: 'pdfjs/pdf.mjs', owner: 'Gone', member: 'x', kind: 'method', use: 'a made-up use of a made-up class' },
      { file: 'pdfjs/pdf.mjs', owner: 'SignatureExtractor', member: 'extractContoursFromText', kind: 'method', needs: 'new OffscreenCanvas(', use: 'swapped round' },
      { file: 'pdfjs/pdf_viewer.mjs', owner: 'PDFViewer', member: '_pages', kind: 'field', use: 'read' },
    ];
    const problems = checkPrivates(dir, table);
    assert.equal(problems.length, 3);
    assert.match(problems[0], /the class Gone is gone, and with it Gone\.x/);
    assert.match(problems[1], /SignatureExtractor\.extractContoursFromText no longer uses new OffscreenCanvas\(/);
    assert.match(problems[2], /pdf_viewer\.mjs is missing, so PDFViewer\._pages cannot be checked/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
