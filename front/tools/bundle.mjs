#!/usr/bin/env node
// Joins the page's classic scripts, in index.html's order, into one script: the page then makes
// one request for them instead of fifty, each waiting its turn. Writes into --out an index.html
// whose run of script tags at the end of the body is one inert tag for page.js and one for each
// module, which launch.js runs in that order once the page has first been drawn, and page.js;
// the asset map takes both from there and every other file from the page folder. The joined
// script is compiled once here, so a name declared twice at the top of two scripts fails the build.
//
//   node bundle.mjs --page <page folder> --out <folder>
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

export const BUNDLE = 'page.js';

/** The type of a script tag that the page does not run by itself; launch.js runs it (its data-src). */
export const LATER = 'ombra/later';

/** One classic or module script tag, alone on its line. */
const TAG = /^<script (type="module" )?src="([^"]+)"><\/script>$/;

const later = (src, module) => `<script type="${LATER}"${module ? ' data-module' : ''} data-src="${src}"></script>`;

/**
 * index.html with the body's script tags made inert: the classic ones folded into one for the
 * joined script where the first was, the modules kept in their places; and the classic sources
 * in their order. The head's scripts stay as they are.
 */
export function fold(html) {
  const lines = html.split('\n');
  const body = lines.findIndex((l) => /^<body\b/.test(l));
  if (body < 0) throw new Error('index.html has no <body> line');
  const sources = [];
  const out = [];
  lines.forEach((line, i) => {
    const m = i > body ? TAG.exec(line) : null;
    if (!m) { out.push(line); return; }
    if (m[1]) { out.push(later(m[2], true)); return; }
    if (sources.length === 0) out.push(later(BUNDLE, false));
    sources.push(m[2]);
  });
  if (sources.length === 0) throw new Error('index.html has no classic scripts in its body');
  return { html: out.join('\n'), sources };
}

/** The scripts one after another, each closed off so that none runs into the next. */
export function join(page, sources) {
  return sources.map((src) => `// ${src}\n${fs.readFileSync(path.join(page, src), 'utf8')}\n;\n`).join('');
}

function options(argv) {
  const o = {};
  for (let i = 0; i < argv.length; i += 2) o[argv[i].replace(/^--/, '')] = argv[i + 1];
  if (!o.page || !o.out) throw new Error('usage: bundle.mjs --page <page folder> --out <folder>');
  return o;
}

function writeIfChanged(file, text) {
  if (fs.existsSync(file) && fs.readFileSync(file, 'utf8') === text) return;
  fs.writeFileSync(file, text);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const o = options(process.argv.slice(2));
  const { html, sources } = fold(fs.readFileSync(path.join(o.page, 'index.html'), 'utf8'));
  const script = join(o.page, sources);
  new vm.Script(script, { filename: BUNDLE }); // a syntax error or a name declared twice
  fs.mkdirSync(o.out, { recursive: true });
  writeIfChanged(path.join(o.out, 'index.html'), html);
  writeIfChanged(path.join(o.out, BUNDLE), script);
}
