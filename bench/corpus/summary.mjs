// The rows of a corpus run as a summary table and a list of the files behind each fault, and as
// tab-separated lines.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// The program's sentences that carry whatever the engine said after them, and the marks of a
// script error's own words (JavaScriptCore's): either shows the engine's words to the person.
const WRAPPERS = [/could not be opened: (.+)$/, /could not prepare the file: (.+?)(?: Your changes are still here.*)?$/, /could not be read: (.+)$/];
const SCRIPT = /is not an object|is not a function|is undefined|is null\b|Maximum call stack|TypeError|RangeError|SyntaxError|ReferenceError|evaluating '/;

/**
 * The messages the PDF engine throws, as written in its worker and its API (a template's text up
 * to its first value): a sentence holding one shows the engine's words.
 */
function engineMessages() {
  const dir = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../node_modules/pdfjs-dist/build');
  const found = new Set();
  for (const f of ['pdf.worker.mjs', 'pdf.mjs']) {
    let text = '';
    try { text = fs.readFileSync(path.join(dir, f), 'utf8'); } catch (e) { continue; }
    for (const m of text.matchAll(/new \w*(?:Error|Exception)\(\s*(["'`])((?:\\.|(?!\1)[^\\])*)\1/g)) {
      const words = m[2].split('${')[0].trim();
      if (words.length >= 12) found.add(words);
    }
  }
  return [...found];
}
let engine = null;

/** The engine's own words in a sentence the window showed, or ''. */
export function rawWords(text) {
  if (!text) return '';
  for (const w of WRAPPERS) {
    const m = w.exec(text);
    if (m) return m[1];
  }
  if (engine === null) engine = engineMessages();
  if (SCRIPT.test(text) || engine.some((m) => text.includes(m))) return text;
  return '';
}

/** A sentence without the "name: " the window puts before a refusal. */
const withoutName = (row, text) => {
  const name = row.file.split('/').pop();
  return text && text.startsWith(`${name}: `) ? text.slice(name.length + 2) : text || '';
};

const problemsOf = (r) => [...r.new_qpdf.map((l) => `qpdf: ${l}`), ...r.new_pdfinfo.map((l) => `pdfinfo: ${l}`), ...r.new_pdftoppm.map((l) => `pdftoppm: ${l}`)];

/** Why a written file is not clean, in short words, with at most `most` of the tools' lines. */
function uncleanWhy(r, most = 3) {
  const why = [];
  if (!r.grew) why.push('nothing appended');
  if (!r.prefix_kept) why.push('opened bytes not kept as the prefix');
  if (!r.pages_kept) why.push(`pdfinfo finds ${r.pages_after === null ? 'no' : r.pages_after} pages`);
  if (!r.poppler_draws) why.push('pdftoppm cannot draw page 1');
  if (r.highlight_there === false) why.push('no highlight in the file');
  const p = problemsOf(r);
  if (p.length) why.push(`new: ${p.slice(0, most).join('; ')}${p.length > most ? `; and ${p.length - most} more` : ''}`);
  return why.join(', ');
}

export const TSV_COLUMNS = ['file', 'bytes', 'encrypted', 'password', 'opened', 'refusal', 'raw_words', 'open_ms', 'open_blocked_ms', 'pdfinfo_pages',
  'app_pages', 'pages_agree', 'draw', 'app_ink', 'poppler_ink', 'draw_diff', 'highlight', 'highlight_ms', 'save', 'save_words', 'save_ms', 'prefix_kept',
  'saved_clean', 'saved_problems', 'copy', 'copy_words', 'copy_clean', 'copy_problems', 'hang', 'blocked_ms', 'crash', 'error', 'criticals'];

/** The words of a row that show the engine's own, joined. */
function rawOf(row) {
  return [row.refusal, row.failed, row.save_words, row.copy_words].map(rawWords).filter(Boolean).join(' | ');
}

export function tsvRow(row) {
  const v = {
    ...row,
    raw_words: rawOf(row),
    prefix_kept: row.result ? row.result.prefix_kept : '',
    saved_clean: row.result ? row.result.clean : '',
    saved_problems: row.result && !row.result.clean ? uncleanWhy(row.result, Infinity) : '',
    copy_clean: row.copy_result ? row.copy_result.clean : '',
    copy_problems: row.copy_result && !row.copy_result.clean ? uncleanWhy(row.copy_result, Infinity) : '',
    criticals: (row.criticals || []).length || '',
  };
  return TSV_COLUMNS.map((c) => (v[c] === undefined || v[c] === null ? '' : String(v[c]).replace(/[\t\n]+/g, ' '))).join('\t');
}

/** Groups rows by a key: [[key, [files]]], most files first. */
function byKey(rows, key) {
  const m = new Map();
  for (const r of rows) {
    const k = key(r);
    if (!m.has(k)) m.set(k, []);
    m.get(k).push(r.file);
  }
  return [...m.entries()].sort((a, b) => b[1].length - a[1].length || a[0].localeCompare(b[0]));
}

const cell = (text) => String(text).replace(/\|/g, '\\|').replace(/\n/g, ' ');
const files = (list, most = 12) => list.slice(0, most).join(', ') + (list.length > most ? `, and ${list.length - most} more` : '');

export function summary(rows, { title = '', lost = 0 } = {}) {
  const opened = rows.filter((r) => r.opened === 'yes');
  const refused = rows.filter((r) => r.opened === 'refused');
  const password = rows.filter((r) => r.opened === 'password not known');
  const counted = opened.filter((r) => r.pages_agree !== undefined);
  const pagesOff = counted.filter((r) => !r.pages_agree);
  const drawn = opened.filter((r) => r.draw !== undefined);
  const verdict = (v) => drawn.filter((r) => r.draw.startsWith(v));
  const notDrawn = drawn.filter((r) => !/^(agrees|differs|blank|poppler-failed)/.test(r.draw));
  const tried = opened.filter((r) => r.save !== undefined);
  const saves = rows.filter((r) => r.result);
  const clean = saves.filter((r) => r.result.clean);
  const prefix = saves.filter((r) => r.result.prefix_kept);
  const saveRefused = rows.filter((r) => r.save === 'refused');
  const copies = rows.filter((r) => r.copy_result);
  const raw = rows.filter((r) => rawOf(r));
  const hangs = rows.filter((r) => r.hang);
  const crashes = rows.filter((r) => r.crash);
  const errors = rows.filter((r) => r.error);
  const criticals = rows.filter((r) => (r.criticals || []).length);
  const encrypted = rows.filter((r) => r.encrypted);
  const of = (a, b) => `${a.length} of ${b.length}`;

  const out = [];
  out.push(`## Corpus run${title ? `: ${title}` : ''}`, '');
  out.push('| what | files |', '|---|---|');
  const line = (what, value) => out.push(`| ${what} | ${value} |`);
  line('PDFs', rows.length + (lost ? ` (and ${lost} with no row: the run itself failed on them)` : ''));
  line('opened', of(opened, rows));
  line('refused', refused.length);
  line('encrypted (opened with their password where known)', `${encrypted.length}: ${encrypted.filter((r) => r.opened === 'yes').length} opened, ${password.length} with no password known`);
  line('page counts agreed with pdfinfo', of(counted.filter((r) => r.pages_agree), counted));
  const bare = verdict('agrees without annotations');
  line('page 1 drawn like pdftoppm draws it', `${of(verdict('agrees'), drawn)}${bare.length ? ` (${bare.length} only with poppler's annotations left out)` : ''}`);
  line('page 1 drawn otherwise than pdftoppm', verdict('differs').length);
  line('page 1 drawn blank where pdftoppm draws', verdict('blank').length);
  line('page 1 not drawn (failed, no picture)', notDrawn.length);
  line('page 1 that pdftoppm cannot draw', verdict('poppler-failed').length);
  const pictured = drawn.filter((r) => r.source === 'picture');
  const fellBack = drawn.filter((r) => r.source === 'engine');
  const engineAgrees = drawn.filter((r) => r.engine_draw && r.engine_draw.startsWith('agrees'));
  line("page 1 shown from poppler's picture / drawn by the engine (fell back)", `${pictured.length} / ${fellBack.length}`);
  line("the engine's own drawing of page 1 like pdftoppm's", of(engineAgrees, drawn.filter((r) => r.engine_draw)));
  line('saves tried (a highlight added, Ctrl+S)', tried.length);
  line('saved', saves.length);
  line('saves that kept the opened bytes as their prefix', of(prefix, saves));
  line('saved clean (no new complaint of qpdf --check, pdfinfo or pdftoppm; same pages; the highlight there)', of(clean, saves));
  line('saves refused', saveRefused.length);
  line('copies written after a refusal / of them clean', `${copies.length} / ${copies.filter((r) => r.copy_result.clean).length}`);
  line('engine words shown raw', raw.length);
  line('hangs (a step over its time bound)', hangs.length);
  line('crashes', crashes.length);
  line('GLib CRITICAL logged', criticals.length);
  if (errors.length) line('the run itself failed (see below)', errors.length);
  out.push('');

  const section = (heading, list, render) => {
    if (list.length === 0) return;
    out.push(`### ${heading}`, '');
    for (const l of list) out.push(render(l));
    out.push('');
  };
  const group = (heading, list, key) => {
    const g = byKey(list, key);
    if (g.length === 0) return;
    out.push(`### ${heading}`, '', '| words | files |', '|---|---|');
    for (const [k, f] of g) out.push(`| ${cell(k || '(no words)')} | ${f.length}: ${cell(files(f))} |`);
    out.push('');
  };
  group('Refusals, by their words', refused, (r) => withoutName(r, r.refusal));
  group('Save refusals, by their words', saveRefused, (r) => r.save_words);
  section('Page 1 drawn blank where pdftoppm draws', verdict('blank'), (r) => `- ${r.file}: ink ${r.app_ink} against pdftoppm's ${r.poppler_ink}`);
  section('Page 1 drawn otherwise than pdftoppm', verdict('differs'), (r) => `- ${r.file}: grid difference ${r.draw_diff}, ink ${r.app_ink} against pdftoppm's ${r.poppler_ink}${r.draw.includes('shape') ? ', page of another shape' : ''}`);
  section("Page 1 drawn like pdftoppm's only with its annotations left out (links' borders, or a missing annotation)", bare, (r) => `- ${r.file}: grid difference ${r.draw_diff}, ink ${r.app_ink} against pdftoppm's ${r.poppler_ink} without annotations`);
  section('Page 1 drawn by the engine: poppler could not draw it, or it is past what poppler is given', fellBack, (r) => `- ${r.file}: ${r.draw}, ink ${r.app_ink} against pdftoppm's ${r.poppler_ink}`);
  section("The engine's own drawing of page 1 otherwise than pdftoppm's", drawn.filter((r) => r.engine_draw && !r.engine_draw.startsWith('agrees')), (r) => `- ${r.file}: ${r.engine_draw}, ink ${r.engine_ink} against pdftoppm's ${r.poppler_ink}; the view's and the engine's grids differ by ${r.view_engine_diff}`);
  section('Page 1 not drawn', notDrawn, (r) => `- ${r.file}: ${r.draw}${r.failed ? `: ${r.failed}` : ''}`);
  section('Page counts that differ from pdfinfo', pagesOff, (r) => `- ${r.file}: ${r.app_pages} in the window, ${r.pdfinfo_pages} for pdfinfo`);
  section('Saves not clean', saves.filter((r) => !r.result.clean), (r) => `- ${r.file}: ${uncleanWhy(r.result)}`);
  section('Copies not clean', copies.filter((r) => !r.copy_result.clean), (r) => `- ${r.file}: ${uncleanWhy(r.copy_result)}`);
  section('Engine words shown raw', raw, (r) => `- ${r.file}: ${cell(rawOf(r))}`);
  section('Hangs', hangs, (r) => `- ${r.file}: ${r.hang}${r.blocked_ms ? `; the longest the page took to answer a look: ${r.blocked_ms} ms` : ''}`);
  section('Crashes', crashes, (r) => `- ${r.file}: ${r.crash}`);
  section('GLib CRITICAL', criticals, (r) => `- ${r.file}: ${cell(r.criticals[0])}`);
  section('The run itself failed', errors, (r) => `- ${r.file}: ${cell(r.error)}`);
  return out.join('\n') + '\n';
}
