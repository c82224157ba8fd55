// Runs every PDF of the given folders through the real window (see window.mjs) and checks what
// it did against poppler and qpdf: opened or refused and with what words, page 1 against
// pdftoppm's drawing, the page count against pdfinfo's, and the file Ctrl+S wrote (or the copy
// written after a refusal) read by qpdf --check, pdfinfo and pdftoppm. Writes one row per file
// (rows.json, rows.tsv) and prints a summary table. See README.md.
//
//   node bench/corpus/run.mjs [--build DIR] [--jobs N] [--out DIR] [--passwords FILE]
//                             [--seconds S] FOLDER_OR_PDF...
//   node bench/corpus/run.mjs --summary OUT/rows.json [--summary OTHER/rows.json]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as oracle from './oracles.mjs';
import { summary, TSV_COLUMNS, tsvRow } from './summary.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const MAX_JOBS = 3;

function parseArgs(argv) {
  const o = { build: 'build', jobs: 1, out: null, passwords: [], seconds: 60, inputs: [], worker: false, summary: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--build') o.build = value();
    else if (a === '--jobs') o.jobs = Number(value());
    else if (a === '--out') o.out = value();
    else if (a === '--passwords') o.passwords.push(value());
    else if (a === '--seconds') o.seconds = Number(value());
    else if (a === '--summary') o.summary = (o.summary || []).concat(value());
    else if (a === '--worker') o.worker = true;
    else if (a === '--index') o.index = value();
    else if (a === '--list') o.list = value();
    else if (a === '--rows') o.rows = value();
    else if (a.startsWith('--')) throw new Error(`unknown option ${a}`);
    else o.inputs.push(a);
  }
  if (!(o.jobs >= 1 && o.jobs <= MAX_JOBS)) throw new Error(`--jobs takes 1 to ${MAX_JOBS}`);
  if (!(o.seconds >= 5)) throw new Error('--seconds takes at least 5');
  return o;
}

/** The PDFs under the inputs (folders searched whole; a name ending in .pdf in any case). */
function listPdfs(inputs) {
  const found = [];
  const walk = (p) => {
    const st = fs.statSync(p);
    if (st.isDirectory()) {
      for (const e of fs.readdirSync(p).sort()) walk(path.join(p, e));
    } else if (st.isFile() && /\.pdf$/i.test(p)) {
      found.push(path.resolve(p));
    }
  };
  for (const i of inputs) walk(i);
  return [...new Set(found)];
}

/** Passwords by file name: tab-separated lines "name<TAB>user password"; # starts a comment. */
function readPasswords(files) {
  const map = new Map();
  for (const f of files) {
    for (const line of fs.readFileSync(f, 'utf8').split('\n')) {
      if (line.trim() === '' || line.startsWith('#')) continue;
      const tab = line.indexOf('\t');
      if (tab > 0) map.set(line.slice(0, tab), line.slice(tab + 1));
    }
  }
  return map;
}

// ---- The checks outside the window ----

/** What poppler and qpdf say of a file before the window touches it. */
function before(file, password) {
  return {
    info: oracle.pdfinfo(file, password),
    check: oracle.qpdfCheck(file, password),
    draws: oracle.popplerDraws(file, password),
    highlights: oracle.highlights(file, password),
  };
}

/** The file the window wrote, read against the original and what was said of it before. */
function readBack(original, written, password, was) {
  const a = fs.readFileSync(original);
  const b = fs.readFileSync(written);
  const info = oracle.pdfinfo(written, password);
  const check = oracle.qpdfCheck(written, password);
  const draws = oracle.popplerDraws(written, password);
  const marks = oracle.highlights(written, password);
  const r = {
    grew: b.length > a.length,
    prefix_kept: b.length >= a.length && b.subarray(0, a.length).equals(a),
    pages_after: info.pages,
    pages_kept: info.pages === was.info.pages,
    poppler_draws: draws.drew || !was.draws.drew,
    new_qpdf: oracle.added(was.check.problems, check.problems),
    new_pdfinfo: oracle.added(was.info.said, info.said),
    new_pdftoppm: oracle.added(was.draws.said, draws.said),
    // Unknown (null) where qpdf cannot read the original either.
    highlight_there: was.highlights === null ? null : marks !== null && marks > was.highlights,
  };
  r.clean = r.grew && r.prefix_kept && r.pages_kept && r.poppler_draws && r.highlight_there !== false
    && r.new_qpdf.length === 0 && r.new_pdfinfo.length === 0 && r.new_pdftoppm.length === 0;
  return r;
}

/** Keeps bytes under OUT/kept/WHAT/, named by the file's path in the corpus. */
function keep(out, what, rel, bytes) {
  const dir = path.join(out, 'kept', what);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, rel.replace(/[\\/]/g, '__')), bytes);
}

// ---- A worker: one window, the files of its list in turn ----

async function worker(o) {
  const list = JSON.parse(fs.readFileSync(o.list, 'utf8'));
  process.env.OMBRA_APP = path.resolve(o.build, 'src/tavoombra');
  // The harness echoes the program's standard error: it goes to the worker's log, not the terminal.
  const log = fs.createWriteStream(path.join(o.out, `app-${o.index}.log`));
  process.stderr.write = (chunk, ...rest) => log.write(chunk, ...rest);
  const W = await import('./window.mjs');
  const passwords = readPasswords(o.passwords);
  const ms = o.seconds * 1000;
  const rowsOut = fs.openSync(o.rows, 'a');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-corpus-'));
  let session = null;
  let starts = 0;
  for (const [n, entry] of list.entries()) {
    const name = path.basename(entry.file);
    const row = { file: entry.rel, bytes: fs.statSync(entry.file).size };
    const password = passwords.get(name);
    const was = before(entry.file, password);
    row.pdfinfo_pages = was.info.pages;
    row.encrypted = was.info.encrypted || was.info.needsPassword;
    row.password = password !== undefined ? 'given' : was.info.needsPassword ? 'not known' : '';
    const dir = path.join(work, String(n));
    fs.mkdirSync(dir);
    const copy = path.join(dir, name);
    fs.copyFileSync(entry.file, copy);
    // The copy keeps the original's mode: a corpus on a read-only disk would make every save a refusal.
    fs.chmodSync(copy, 0o644);
    let sound = true;
    let logAt = 0;
    try {
      if (!session) {
        session = await W.startWindow(ms * 2);
        starts += 1;
        row.window_started = starts > 1 ? 'again' : 'first';
      }
      logAt = session.run.log().length;
      await W.runFile(session, copy, password, row, ms);
      await W.closeAll(session);
    } catch (e) {
      sound = false;
      const fault = session ? W.windowFault(session) : null;
      if (fault) row.crash = `${fault} during ${e instanceof W.Hang ? e.step : 'the run'}`;
      else if (e instanceof W.Hang) row.hang = e.message;
      else row.error = String(e && e.message || e).split('\n')[0];
      if (e && e.blockedMs) row.blocked_ms = e.blockedMs;
    }
    if (session) {
      const said = session.run.log().slice(logAt).split('\n').filter((l) => l.trim() !== '');
      row.stderr = said.slice(0, 30);
      row.criticals = said.filter((l) => /\bCRITICAL \*\*/.test(l));
    }
    if (!sound && session) {
      await W.stopWindow(session);
      session = null;
    }
    if (row.app_drawing) {
      const d = row.app_drawing;
      const side = Math.max(d.width, d.height);
      let poppler = oracle.popplerPage(entry.file, password, side);
      let cmp = oracle.compareDrawings(d, poppler);
      // Poppler draws links' borders and the engine's canvas does not; a page with nothing on it
      // is blank whatever poppler's annotations hold.
      if (cmp.verdict === 'differs') {
        const bare = oracle.popplerPage(entry.file, password, side, { annotations: false });
        const other = oracle.compareDrawings(d, bare);
        if (other.verdict === 'agrees') [poppler, cmp] = [bare, { ...other, verdict: 'agrees without annotations' }];
      }
      row.draw = cmp.verdict + (cmp.shape ? ' (other shape)' : '');
      // The engine's own drawing against the view's and against poppler's.
      if (row.engine_drawing) {
        const e = { width: d.width, height: d.height, ...row.engine_drawing };
        row.engine_draw = oracle.compareDrawings(e, poppler).verdict;
        row.view_engine_diff = oracle.compareDrawings(d, e).diff;
        row.engine_ink = Math.round(e.ink * 10000) / 10000;
      }
      delete row.engine_drawing;
      row.draw_diff = cmp.diff;
      row.app_ink = Math.round(d.ink * 10000) / 10000;
      row.poppler_ink = poppler.failed ? null : Math.round(poppler.ink * 10000) / 10000;
      if (cmp.verdict !== 'agrees') keep(o.out, 'drawn', `${entry.rel}.png`, Buffer.from(d.picture.replace(/^data:image\/png;base64,/, ''), 'base64'));
      delete row.app_drawing;
    } else if (row.opened === 'yes') {
      row.draw = row.app_draw || 'not drawn';
    }
    delete row.app_draw;
    if (row.app_pages !== undefined && row.pdfinfo_pages !== null) row.pages_agree = row.app_pages === row.pdfinfo_pages;
    if (row.save === 'saved') row.result = readBack(entry.file, copy, password, was);
    if (row.copy_file && fs.existsSync(row.copy_file)) row.copy_result = readBack(entry.file, row.copy_file, password, was);
    // A written file that did not read back clean is kept beside the rows.
    if (row.result && !row.result.clean) keep(o.out, 'saved', entry.rel, fs.readFileSync(copy));
    if (row.copy_result && !row.copy_result.clean) keep(o.out, 'copy', entry.rel, fs.readFileSync(row.copy_file));
    delete row.copy_file;
    fs.writeSync(rowsOut, JSON.stringify(row) + '\n');
    fs.rmSync(dir, { recursive: true, force: true });
    const fault = row.hang || row.crash || row.error || '';
    process.stdout.write(`${n + 1}/${list.length} ${entry.rel}: ${row.opened || '-'} ${row.draw || ''} ${row.save || ''} ${row.result ? (row.result.clean ? 'clean' : 'NOT clean') : ''} ${fault}\n`);
  }
  if (session) await W.stopWindow(session);
  fs.closeSync(rowsOut);
  fs.rmSync(work, { recursive: true, force: true });
}

// ---- The parent: lists the files, starts the workers, gathers their rows ----

function runWorker(o, index, list, out) {
  const listFile = path.join(out, `list-${index}.json`);
  const rows = path.join(out, `rows-${index}.jsonl`);
  fs.writeFileSync(listFile, JSON.stringify(list));
  fs.rmSync(rows, { force: true });
  const args = ['-a', '-s', '-screen 0 1600x1000x24', 'dbus-run-session', '--', process.execPath, fileURLToPath(import.meta.url),
    '--worker', '--index', String(index), '--list', listFile, '--rows', rows, '--out', out, '--build', o.build, '--seconds', String(o.seconds),
    ...o.passwords.flatMap((p) => ['--passwords', p])];
  const env = { ...process.env, NODE_PATH: path.join(HERE, '../../node_modules') };
  const child = spawn('xvfb-run', args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const relay = (stream, to) => {
    let rest = '';
    stream.on('data', (chunk) => {
      const lines = (rest + chunk).split('\n');
      rest = lines.pop();
      for (const l of lines) to.write(`[${index}] ${l}\n`);
    });
  };
  relay(child.stdout, process.stderr);
  // The display's and the bus's chatter goes to a log, shown only when the worker fails.
  const errLog = path.join(out, `worker-${index}.log`);
  child.stderr.pipe(fs.createWriteStream(errLog));
  return new Promise((resolve) => child.on('close', (code) => {
    if (code !== 0) process.stderr.write(`[${index}] ended with ${code}; the end of ${errLog}:\n${fs.readFileSync(errLog, 'utf8').split('\n').slice(-15).join('\n')}\n`);
    resolve({ code, rows });
  }));
}

function readRows(files) {
  const rows = [];
  for (const f of files) {
    if (!fs.existsSync(f)) continue;
    for (const line of fs.readFileSync(f, 'utf8').split('\n')) if (line.trim()) rows.push(JSON.parse(line));
  }
  return rows.sort((a, b) => a.file.localeCompare(b.file));
}

async function main() {
  const o = parseArgs(process.argv.slice(2));
  if (o.worker) {
    await worker(o);
    return;
  }
  if (o.summary) {
    const rows = o.summary.flatMap((f) => JSON.parse(fs.readFileSync(f, 'utf8')));
    process.stdout.write(summary(rows.sort((a, b) => a.file.localeCompare(b.file)), { title: o.summary.join(', ') }));
    return;
  }
  if (o.inputs.length === 0) throw new Error('name at least one folder of PDFs (or PDF files)');
  const app = path.resolve(o.build, 'src/tavoombra');
  if (!fs.existsSync(app)) throw new Error(`no program at ${app}: give the build folder with --build`);
  const roots = o.inputs.map((i) => path.resolve(i));
  const files = listPdfs(o.inputs);
  if (files.length === 0) throw new Error('no PDF found');
  const relOf = (f) => {
    const root = roots.find((r) => f === r || f.startsWith(r + path.sep));
    const rel = root && root !== f ? path.relative(root, f) : path.basename(f);
    return roots.length > 1 && root !== f ? path.join(path.basename(root), rel) : rel;
  };
  const out = path.resolve(o.out || fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-corpus-run-')));
  fs.mkdirSync(out, { recursive: true });
  // The published passwords kept here, and a passwords.tsv in a folder given, are read too.
  const known = [path.join(HERE, 'passwords.tsv'), ...roots.map((r) => path.join(r, 'passwords.tsv'))].filter((p) => fs.existsSync(p));
  o.passwords = [...new Set([...known, ...o.passwords.map((p) => path.resolve(p))])];
  o.build = path.resolve(o.build);
  const jobs = Math.min(o.jobs, files.length);
  const lists = Array.from({ length: jobs }, () => []);
  files.forEach((f, i) => lists[i % jobs].push({ file: f, rel: relOf(f) }));
  process.stderr.write(`${files.length} PDFs, ${jobs} window(s), rows in ${out}\n`);
  const started = Date.now();
  const done = [];
  for (const [i, list] of lists.entries()) {
    done.push(runWorker(o, i, list, out));
    // xvfb-run -a picks a free display by looking: starts close together may pick the same one.
    if (i < lists.length - 1) await new Promise((r) => setTimeout(r, 3000));
  }
  const ended = await Promise.all(done);
  const rows = readRows(ended.map((e) => e.rows));
  fs.writeFileSync(path.join(out, 'rows.json'), JSON.stringify(rows, null, 1));
  fs.writeFileSync(path.join(out, 'rows.tsv'), [TSV_COLUMNS.join('\t'), ...rows.map(tsvRow)].join('\n') + '\n');
  const lost = files.length - rows.length;
  const title = `${o.inputs.join(', ')}: ${files.length} PDFs, ${Math.round((Date.now() - started) / 60000)} min, ${jobs} window(s), build ${o.build}`;
  process.stdout.write(summary(rows, { title, lost }));
  process.stderr.write(`rows: ${path.join(out, 'rows.json')} and rows.tsv\n`);
  if (ended.some((e) => e.code !== 0)) process.exitCode = 1;
}

main().catch((e) => {
  process.stderr.write(`${e && e.message || e}\n`);
  process.exitCode = 2;
});
