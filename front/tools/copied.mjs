// Numbers the page keeps in its own files that must stay equal to another copy: pdf.js's automatic
// zoom, which launch-layout.js repeats so that the first picture of a PDF is laid out before the
// engine runs, and the navigation pane's first width, which ombra.css repeats from
// launch-layout.js. Each is named here once and checked at build time (after vendor.mjs), as
// privates.mjs checks the members: an engine update that changes one stops the build with its name.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

/** Every number the text gives where `pattern` (with one group for the number) matches. */
function numbers(text, pattern) {
  return [...text.matchAll(new RegExp(pattern, 'gm'))].map((m) => Number(m[1]));
}

/**
 * Each copied number: where the page keeps it (`ours`, from launch-layout.js's record) and where
 * its original is (`file` under the vendor folder or the page folder, `patterns` each with the
 * number as its one group; every match must give the same number).
 */
export const copied = [
  {
    name: 'autoZoom.maxScale', ours: (l) => l.autoZoom.maxScale, file: 'vendor/pdfjs/pdf_viewer.mjs',
    patterns: ['^const MAX_AUTO_SCALE = ([\\d.]+);', '\\/\\* inlined export \\.MAX_AUTO_SCALE \\*\\/([\\d.]+)'],
    use: "the largest scale of pdf.js's automatic zoom",
  },
  {
    name: 'autoZoom.sidePadding', ours: (l) => l.autoZoom.sidePadding, file: 'vendor/pdfjs/pdf_viewer.mjs',
    patterns: ['^const SCROLLBAR_PADDING = ([\\d.]+);', '\\/\\* inlined export \\.SCROLLBAR_PADDING \\*\\/([\\d.]+)'],
    use: "the room pdf.js's automatic zoom leaves beside the page",
  },
  {
    name: 'autoZoom.footPadding', ours: (l) => l.autoZoom.footPadding, file: 'vendor/pdfjs/pdf_viewer.mjs',
    patterns: ['^const VERTICAL_PADDING = ([\\d.]+);', '\\/\\* inlined export \\.VERTICAL_PADDING \\*\\/([\\d.]+)'],
    use: "the room pdf.js's automatic zoom leaves below the page",
  },
  {
    name: 'autoZoom.cssPerPoint', ours: (l) => l.autoZoom.cssPerPoint, file: 'vendor/pdfjs/pdf.mjs',
    patterns: ['class PixelsPerInch \\{\\s*static CSS = ([\\d.]+);'],
    divide: ['class PixelsPerInch \\{\\s*static CSS = [\\d.]+;\\s*static PDF = ([\\d.]+);'],
    use: 'the CSS pixels of a PDF point at scale 1',
  },
  {
    name: 'nav.initial', ours: (l) => l.nav.initial, file: 'ombra.css',
    patterns: ['\\.nav-pane \\{[^}]*?flex: 0 0 var\\(--pane-nav, (\\d+)px\\)', '\\.nav-pane \\{[^}]*?\\bwidth: var\\(--pane-nav, (\\d+)px\\)'],
    use: "the navigation pane's width before one is stored",
  },
];

/** The one value a file's text gives for an entry's patterns, or a sentence saying why there is none. */
function original(text, entry) {
  const found = entry.patterns.map((p) => numbers(text, p));
  const missing = entry.patterns.filter((p, i) => found[i].length === 0);
  if (missing.length > 0) return { problem: `${entry.file} no longer matches ${missing.join(' or ')}` };
  let values = [...new Set(found.flat())];
  if (entry.divide) {
    const by = numbers(text, entry.divide[0]);
    if (by.length !== 1) return { problem: `${entry.file} no longer matches ${entry.divide[0]}` };
    values = values.map((v) => v / by[0]);
  }
  if (values.length !== 1) return { problem: `${entry.file} gives ${values.join(' and ')} in different places` };
  return { value: values[0] };
}

/** The problems of the table against the page folder `page` (with its vendor folder): one sentence each. */
export function checkCopied(page, table = copied) {
  const layout = createRequire(import.meta.url)(path.join(page, 'launch-layout.js'));
  const problems = [];
  for (const entry of table) {
    const where = path.join(page, entry.file);
    if (!fs.existsSync(where)) {
      problems.push(`${entry.file} is missing, so ${entry.name} cannot be checked`);
      continue;
    }
    const { value, problem } = original(fs.readFileSync(where, 'utf8'), entry);
    const ours = entry.ours(layout);
    if (problem) problems.push(`${problem}, so ${entry.name} (${entry.use}) cannot be checked`);
    else if (Math.abs(value - ours) > 1e-12) {
      problems.push(`launch-layout.js's ${entry.name} is ${ours} but ${entry.file} has ${value} (${entry.use})`);
    }
  }
  return problems;
}

function main() {
  const at = process.argv.indexOf('--page');
  const page = at >= 0 ? process.argv[at + 1] : path.resolve(here, '..');
  if (!page) throw new Error('usage: copied.mjs [--page <the page folder, with its vendor folder>]');
  const problems = checkCopied(page);
  if (problems.length > 0) throw new Error(`numbers the page copies differ from their originals:\n  ${problems.join('\n  ')}`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    main();
  } catch (e) {
    console.error(`checking the copied numbers failed: ${e.message}`);
    process.exit(1);
  }
}
