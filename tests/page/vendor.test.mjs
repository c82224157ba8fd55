// The vendoring step (front/tools): anchored replacements that refuse a stale or ambiguous anchor,
// the real change table against the pinned packages, and the whole script on a small made-up
// node_modules, where a stale anchor must stop it and leave the old vendor folder in place.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const tools = path.join(root, 'front/tools');
const { replaceOnce, applyChanges, prepend } = await import(pathToFileURL(path.join(tools, 'replace.mjs')));
const { changes, preambleTargets } = await import(pathToFileURL(path.join(tools, 'changes.mjs')));

test('a replacement needs its anchor exactly once', () => {
  assert.equal(replaceOnce('a-b-c', '-b-', '+', 'f'), 'a+c');
  assert.equal(replaceOnce('abc', 'b', (m) => `[${m}]`, 'f'), 'a[b]c');
  const refusals = [
    ['abc', 'x', /f: the anchor "x" was not found/],
    ['abab', 'ab', /f: the anchor "ab" occurs more than once/],
    ['aaa', 'aa', /occurs more than once/], // overlapping occurrences count
    ['abc', '', /the anchor is empty/],
  ];
  for (const [text, anchor, message] of refusals) assert.throws(() => replaceOnce(text, anchor, '', 'f'), message, anchor);
});

test('changes apply in order and name the file and the reason of a stale one', () => {
  const list = [{ why: 'first', anchor: 'one', replacement: 'two' }, { why: 'second', anchor: 'two two', replacement: 'x' }];
  assert.equal(applyChanges('one two', list, 'lib.js'), 'x');
  assert.throws(() => applyChanges('one', list, 'lib.js'), /lib\.js \(second\): the anchor "two two" was not found/);
  assert.equal(prepend('body', 'head;', 'f'), 'head;body');
  assert.throws(() => prepend('head;body', 'head;', 'f'), /already in place/);
});

test('every change of the table matches the pinned packages exactly once', { skip: !fs.existsSync(path.join(root, 'node_modules/foliate-js')) }, () => {
  for (const [file, list] of Object.entries(changes)) {
    const text = fs.readFileSync(path.join(root, 'node_modules', PACKAGE_FILES[file] || file), 'utf8');
    assert.doesNotThrow(() => applyChanges(text, list, file));
  }
});

/** Where a vendored file comes from in node_modules, when not under its own name. */
const PACKAGE_FILES = {
  'pdfjs/pdf.mjs': 'pdfjs-dist/build/pdf.mjs',
  'pdfjs/pdf.worker.mjs': 'pdfjs-dist/build/pdf.worker.mjs',
  'pdfjs/pdf_viewer.mjs': 'pdfjs-dist/web/pdf_viewer.mjs',
};

/** A made-up file holding each anchor of its changes once, as a library that still fits them. */
const anchorsOf = (file) => (changes[file] || []).map((c) => c.anchor).join('\n/* gap */\n');

/** A small node_modules with every file the script copies, pinned as the script wants. */
function fakeRoot({ stale = false } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-vendor-'));
  const put = (rel, text) => {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), text);
  };
  const esbuildVersion = JSON.parse(fs.readFileSync(path.join(root, 'node_modules/esbuild/package.json'), 'utf8')).version;
  const pins = { 'pdfjs-dist': '6.4.299', 'foliate-js': '1.0.1', '@zip.js/zip.js': '2.8.22', fflate: '0.8.2',
    '@highlightjs/cdn-assets': '11.12.0', katex: '0.19.1', '@fontsource/caveat': '5.3.0', utif: '3.1.0', esbuild: esbuildVersion };
  put('package.json', JSON.stringify({ devDependencies: pins }));
  for (const [name, version] of Object.entries(pins)) {
    if (name !== 'esbuild') put(`node_modules/${name}/package.json`, JSON.stringify({ name, version, main: 'index.js' }));
  }
  for (const name of ['esbuild', '@esbuild']) fs.symlinkSync(path.join(root, 'node_modules', name), path.join(dir, 'node_modules', name));
  const p = 'node_modules/pdfjs-dist/';
  for (const f of ['build/pdf.mjs', 'build/pdf.worker.mjs', 'web/pdf_viewer.mjs']) {
    put(p + f, `/* ${f} */\nexport const x = 1;\n${anchorsOf(Object.keys(PACKAGE_FILES).find((k) => PACKAGE_FILES[k] === 'pdfjs-dist/' + f))}`);
  }
  for (const f of ['web/pdf_viewer.css', 'LICENSE', 'web/images/a.svg', 'cmaps/A.bcmap', 'standard_fonts/F.pfb', 'iccs/C.icc',
    'wasm/openjpeg.wasm', 'wasm/quickjs-eval.wasm', 'wasm/quickjs-eval.js']) put(p + f, f);
  const fl = 'node_modules/foliate-js/';
  // The files with changes are the real ones, so their anchors are tried as the build tries them.
  for (const f of Object.keys(changes)) {
    if (f.startsWith('foliate-js/')) put(fl + f.slice(11), fs.readFileSync(path.join(root, 'node_modules', f), 'utf8'));
  }
  put(fl + 'reader.js', "import './ui/tree.js'\n");
  const fixed = fs.readFileSync(path.join(root, 'node_modules/foliate-js/fixed-layout.js'), 'utf8');
  if (stale) put(fl + 'fixed-layout.js', fixed.replace("import 'construct-style-sheets-polyfill'\n", "import 'construct-style-sheets-polyfill';\n"));
  put(fl + 'LICENSE', 'MIT');
  put('node_modules/@zip.js/zip.js/lib/zip-core-native.js',
    'export const configure = 1, ZipReader = 2, BlobReader = 3, TextWriter = 4, BlobWriter = 5, Other = 6;\n');
  put('node_modules/@zip.js/zip.js/LICENSE', 'BSD');
  put('node_modules/fflate/index.js', 'export const unzlibSync = () => 1; export const other = 2;\n');
  put('node_modules/fflate/LICENSE', 'MIT');
  const hl = 'node_modules/@highlightjs/cdn-assets/';
  for (const f of ['highlight.min.js', 'styles/github.min.css', 'styles/github-dark.min.css', 'LICENSE']) put(hl + f, f);
  for (const f of ['dist/katex.min.js', 'LICENSE']) put('node_modules/katex/' + f, f);
  for (const f of ['files/caveat-latin-400-normal.woff2', 'LICENSE']) put('node_modules/@fontsource/caveat/' + f, f);
  put('node_modules/utif/index.js', 'export default { decode: 1, decodeImage: 2, toRGBA8: 3 };\n');
  put('node_modules/utif/LICENSE', 'MIT');
  put('node_modules/pako/LICENSE', 'MIT');
  fs.mkdirSync(path.join(dir, 'page/vendor'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'page/vendor/old.txt'), 'the last good vendor folder');
  return dir;
}

function vendor(dir) {
  return spawnSync(process.execPath, [path.join(tools, 'vendor.mjs'), '--root', dir, '--page', path.join(dir, 'page'),
    '--stamp', path.join(dir, 'stamp')], { encoding: 'utf8' });
}

const haveEsbuild = fs.existsSync(path.join(root, 'node_modules/esbuild/package.json'));

test('the script builds the vendor folder from the packages', { skip: !haveEsbuild }, async () => {
  const dir = fakeRoot();
  try {
    const r = vendor(dir);
    assert.equal(r.status, 0, r.stderr);
    const v = (rel) => path.join(dir, 'page/vendor', rel);
    const preamble = fs.readFileSync(path.join(tools, 'engine-compat.js'), 'utf8');
    for (const rel of preambleTargets) assert.ok(fs.readFileSync(v(rel), 'utf8').startsWith(preamble + '/* '), rel);
    assert.equal(fs.existsSync(v('old.txt')), false, 'the folder is rebuilt whole');
    assert.deepEqual(fs.readdirSync(v('pdfjs/wasm')), ['openjpeg.wasm'], 'no engine for document scripts');
    assert.deepEqual(fs.readdirSync(v('foliate-js')).sort(), ['LICENSE', 'comic-book.js', 'epub.js', 'epubcfi.js', 'fb2.js', 'fixed-layout.js', 'mobi.js', 'paginator.js', 'search.js', 'vendor', 'view.js']);
    assert.match(fs.readFileSync(v('foliate-js/epub.js'), 'utf8'), /OmbraBookSafety\.safeDocument\(doc, this\.ombraPlace\(href\)\)/);
    assert.match(fs.readFileSync(v('foliate-js/view.js'), 'utf8'), /OmbraBookZip\.checkEntries\(entries\)/);
    assert.doesNotMatch(fs.readFileSync(v('foliate-js/fixed-layout.js'), 'utf8'), /construct-style-sheets-polyfill/);
    const zip = await import(pathToFileURL(v('foliate-js/vendor/zip.js')));
    assert.deepEqual(Object.keys(zip).sort(), ['BlobReader', 'BlobWriter', 'TextWriter', 'ZipReader', 'configure']);
    const fflate = await import(pathToFileURL(v('foliate-js/vendor/fflate.js')));
    assert.deepEqual(Object.keys(fflate), ['unzlibSync']);
    for (const f of ['highlight.min.js', 'highlight-light.min.css', 'highlight-dark.min.css', 'katex.min.js']) {
      assert.ok(fs.existsSync(v('markdown/' + f)), f);
    }
    assert.ok(fs.existsSync(path.join(dir, 'page/fonts/caveat-latin.woff2')));
    assert.match(fs.readFileSync(v('VERSIONS.txt'), 'utf8'), /pdfjs-dist 6\.4\.299[\s\S]*fixed-layout\.js: drop the bare import/);
    assert.match(fs.readFileSync(v('VERSIONS.txt'), 'utf8'), /pdfjs\/pdf\.worker\.mjs: writers for Underline, StrikeOut/);
    assert.match(fs.readFileSync(v('pdfjs/pdf.worker.mjs'), 'utf8'), /function ombraWriterFor\(type\)/, 'the writers are in the worker');
    assert.equal(JSON.parse(fs.readFileSync(path.join(dir, 'stamp'), 'utf8'))['pdfjs-dist'], '6.4.299');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a stale anchor or a wrong version stops the script and keeps the last vendor folder', { skip: !haveEsbuild }, () => {
  const cases = [
    [(dir) => dir, /fixed-layout\.js \(drop the bare import.*\): the anchor .* was not found/, { stale: true }],
    [(dir) => {
      fs.writeFileSync(path.join(dir, 'node_modules/katex/package.json'), JSON.stringify({ name: 'katex', version: '0.16.0' }));
      return dir;
    }, /katex is 0\.16\.0 in node_modules but 0\.19\.1 is pinned/, {}],
  ];
  for (const [spoil, message, how] of cases) {
    const dir = spoil(fakeRoot(how));
    try {
      const r = vendor(dir);
      assert.equal(r.status, 1);
      assert.match(r.stderr, message);
      assert.equal(fs.readFileSync(path.join(dir, 'page/vendor/old.txt'), 'utf8'), 'the last good vendor folder');
      assert.equal(fs.existsSync(path.join(dir, 'page/.vendor.tmp')), false);
      assert.equal(fs.existsSync(path.join(dir, 'stamp')), false, 'no stamp, so the build step runs again');
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
});
