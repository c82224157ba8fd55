#!/usr/bin/env node
// Builds the page's vendor folder from node_modules: the pinned pdf.js, foliate-js (with its zip.js
// and fflate rebuilt from the pinned packages), highlight.js and KaTeX, the TIFF decoder UTIF, and the Caveat font into the
// page's fonts. Every change to a vendored file is an anchored replacement (changes.mjs) and the
// pdf.js files that run get the compatibility preamble at their head. The new folder is assembled
// beside the old one and swapped in only when everything succeeded.
//
//   node vendor.mjs [--root <folder with package.json and node_modules>] [--page <page folder>]
//                   [--stamp <file written on success>]
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { applyChanges, prepend } from './replace.mjs';
import { changes, preambleTargets } from './changes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

/** The packages copied (esbuild rebuilds foliate-js's two bundles), checked against the pins. */
const PACKAGES = ['pdfjs-dist', 'foliate-js', '@zip.js/zip.js', 'fflate', '@highlightjs/cdn-assets', 'katex',
  '@fontsource/caveat', 'esbuild', 'utif'];

/** Files of foliate-js that are its demo or its own build, not the reader. */
const FOLIATE_LEFT_OUT = new Set(['reader.js', 'eslint.config.js', 'rollup.config.js']);

/** The scripting engine for documents is never carried: document scripts do not run. */
const PDFJS_WASM_LEFT_OUT = /^quickjs-eval\./;

function options(argv) {
  const o = { root: path.resolve(here, '../..'), page: path.resolve(here, '..'), stamp: null };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    if (!(key in o) || argv[i + 1] === undefined) throw new Error(`unknown or incomplete option ${argv[i]}`);
    o[key] = path.resolve(argv[i + 1]);
  }
  return o;
}

function readJson(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

/** Checks that node_modules holds exactly the pinned versions; answers {name: version}. */
function checkPins(root) {
  const manifest = readJson(path.join(root, 'package.json'));
  const pins = Object.assign({}, manifest.dependencies, manifest.devDependencies);
  const versions = {};
  for (const name of PACKAGES) {
    const pinned = pins[name];
    if (!pinned) throw new Error(`${name} is not pinned in package.json`);
    const file = path.join(root, 'node_modules', name, 'package.json');
    if (!fs.existsSync(file)) throw new Error(`${name} is missing from node_modules; run npm ci`);
    const found = readJson(file).version;
    if (found !== pinned) throw new Error(`${name} is ${found} in node_modules but ${pinned} is pinned; run npm ci`);
    versions[name] = found;
  }
  return versions;
}

class Folder {
  constructor(dir) {
    this.dir = dir;
  }

  file(rel) {
    return path.join(this.dir, rel);
  }

  put(rel, data) {
    fs.mkdirSync(path.dirname(this.file(rel)), { recursive: true });
    fs.writeFileSync(this.file(rel), data);
  }

  copy(from, rel) {
    if (!fs.statSync(from).isFile()) throw new Error(`${from} is not a file`);
    this.put(rel, fs.readFileSync(from));
  }

  /** Copies the plain files of a folder (not its subfolders) whose names `keep` accepts. */
  copyFiles(fromDir, relDir, keep = () => true) {
    const names = fs.readdirSync(fromDir).filter((n) => fs.statSync(path.join(fromDir, n)).isFile() && keep(n));
    if (names.length === 0) throw new Error(`${fromDir} has no files to copy`);
    for (const n of names.sort()) this.copy(path.join(fromDir, n), path.join(relDir, n));
  }

  edit(rel, change) {
    const file = this.file(rel);
    if (!fs.existsSync(file)) throw new Error(`${rel} has changes but was not vendored`);
    fs.writeFileSync(file, change(fs.readFileSync(file, 'utf8')));
  }
}

async function bundle(esbuild, contents, resolveDir) {
  const result = await esbuild.build({
    stdin: { contents, resolveDir, loader: 'js', sourcefile: 'entry.js' },
    bundle: true, format: 'esm', minify: true, write: false, legalComments: 'eof', logLevel: 'silent',
  });
  return result.outputFiles[0].text;
}

function vendorPdfjs(out, modules) {
  const pkg = path.join(modules, 'pdfjs-dist');
  out.copy(path.join(pkg, 'build/pdf.mjs'), 'pdfjs/pdf.mjs');
  out.copy(path.join(pkg, 'build/pdf.worker.mjs'), 'pdfjs/pdf.worker.mjs');
  out.copy(path.join(pkg, 'web/pdf_viewer.mjs'), 'pdfjs/pdf_viewer.mjs');
  out.copy(path.join(pkg, 'web/pdf_viewer.css'), 'pdfjs/pdf_viewer.css');
  out.copy(path.join(pkg, 'LICENSE'), 'pdfjs/LICENSE');
  out.copyFiles(path.join(pkg, 'web/images'), 'pdfjs/images');
  out.copyFiles(path.join(pkg, 'cmaps'), 'pdfjs/cmaps');
  out.copyFiles(path.join(pkg, 'standard_fonts'), 'pdfjs/standard_fonts');
  out.copyFiles(path.join(pkg, 'iccs'), 'pdfjs/iccs');
  out.copyFiles(path.join(pkg, 'wasm'), 'pdfjs/wasm', (n) => !PDFJS_WASM_LEFT_OUT.test(n));
}

async function vendorFoliate(out, modules, esbuild) {
  const pkg = path.join(modules, 'foliate-js');
  out.copyFiles(pkg, 'foliate-js', (n) => n.endsWith('.js') && !FOLIATE_LEFT_OUT.has(n));
  out.copy(path.join(pkg, 'LICENSE'), 'foliate-js/LICENSE');
  // foliate-js ships minified builds of older zip.js and fflate; rebuild them from the pinned
  // packages with the exports that foliate-js imports. zip.js without its workers or wasm: the
  // page's policy allows neither blob workers nor a fetched codec.
  const zip = path.join(modules, '@zip.js/zip.js/lib/zip-core-native.js');
  out.put('foliate-js/vendor/zip.js', await bundle(esbuild,
    `export { configure, ZipReader, BlobReader, TextWriter, BlobWriter } from ${JSON.stringify(zip)};`, path.dirname(modules)));
  out.put('foliate-js/vendor/fflate.js', await bundle(esbuild, "export { unzlibSync } from 'fflate';", path.dirname(modules)));
  out.copy(path.join(modules, '@zip.js/zip.js/LICENSE'), 'foliate-js/vendor/LICENSE-zip.js');
  out.copy(path.join(modules, 'fflate/LICENSE'), 'foliate-js/vendor/LICENSE-fflate');
}

function vendorMarkdown(out, modules) {
  const hl = path.join(modules, '@highlightjs/cdn-assets');
  out.copy(path.join(hl, 'highlight.min.js'), 'markdown/highlight.min.js');
  out.copy(path.join(hl, 'styles/github.min.css'), 'markdown/highlight-light.min.css');
  out.copy(path.join(hl, 'styles/github-dark.min.css'), 'markdown/highlight-dark.min.css');
  out.copy(path.join(hl, 'LICENSE'), 'markdown/LICENSE-highlightjs');
  out.copy(path.join(modules, 'katex/dist/katex.min.js'), 'markdown/katex.min.js');
  out.copy(path.join(modules, 'katex/LICENSE'), 'markdown/LICENSE-katex');
}

/** The TIFF decoder that XPS pages need for their TIFF pictures, as a module with its inflater inside. */
async function vendorUtif(out, modules, esbuild) {
  out.put('utif/utif.js', await bundle(esbuild,
    "import UTIF from 'utif'; export const { decode, decodeImage, toRGBA8 } = UTIF;", path.dirname(modules)));
  out.copy(path.join(modules, 'utif/LICENSE'), 'utif/LICENSE');
  out.copy(path.join(modules, 'pako/LICENSE'), 'utif/LICENSE-pako');
}

function record(versions, preamble) {
  const lines = ['Vendored from node_modules by front/tools/vendor.mjs; never edit by hand.', ''];
  for (const [name, version] of Object.entries(versions)) {
    if (name !== 'esbuild') lines.push(`${name} ${version}`);
  }
  lines.push('', 'Changes:');
  for (const file of preambleTargets) lines.push(`- ${file}: the engine-compat preamble (${preamble.length} bytes) at its head`);
  for (const [file, list] of Object.entries(changes)) {
    for (const c of list) lines.push(`- ${file}: ${c.why}`);
  }
  return lines.join('\n') + '\n';
}

async function main() {
  const o = options(process.argv.slice(2));
  const modules = path.join(o.root, 'node_modules');
  const versions = checkPins(o.root);
  const esbuild = createRequire(path.join(modules, 'noop.js'))('esbuild');
  const preamble = fs.readFileSync(path.join(here, 'engine-compat.js'), 'utf8');

  const target = path.join(o.page, 'vendor');
  const staging = path.join(o.page, '.vendor.tmp');
  fs.rmSync(staging, { recursive: true, force: true });
  const out = new Folder(staging);
  try {
    vendorPdfjs(out, modules);
    await vendorFoliate(out, modules, esbuild);
    vendorMarkdown(out, modules);
    await vendorUtif(out, modules, esbuild);
    for (const rel of preambleTargets) out.edit(rel, (text) => prepend(text, preamble, rel));
    for (const [rel, list] of Object.entries(changes)) out.edit(rel, (text) => applyChanges(text, list, rel));
    out.put('VERSIONS.txt', record(versions, preamble));
  } catch (e) {
    fs.rmSync(staging, { recursive: true, force: true });
    throw e;
  }
  fs.rmSync(target, { recursive: true, force: true });
  fs.renameSync(staging, target);

  const fonts = new Folder(path.join(o.page, 'fonts'));
  const caveat = path.join(modules, '@fontsource/caveat');
  fonts.copy(path.join(caveat, 'files/caveat-latin-400-normal.woff2'), 'caveat-latin.woff2');
  fonts.copy(path.join(caveat, 'LICENSE'), 'Caveat-OFL.txt');

  if (o.stamp) {
    fs.mkdirSync(path.dirname(o.stamp), { recursive: true });
    fs.writeFileSync(o.stamp, JSON.stringify(versions, null, 2) + '\n');
  }
}

main().catch((e) => {
  console.error(`vendoring failed: ${e.message}`);
  process.exit(1);
});
