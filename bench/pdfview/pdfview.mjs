// The PDF view keeping up, beside Evince (and Okular where it is installed), on a long real
// manual, read the same way for every program from the X server's picture of its window
// (frame-probe, 30 pictures a second): each page of the manual is stamped with a strip of a
// colour that names its number, so a picture tells which page it shows and whether text is drawn.
//
//   wheel:    WHEEL_NOTCHES (400) wheel notches down over WHEEL_MS (12,000 ms); the share of
//             pictures of the page area with no text in it (target: at most 10 %) and the longest
//             such run;
//   pagedown: Page Down held HOLD_S (28) seconds; the page shown when it is let go (target: at
//             least page 300) and a second later (a view that goes on has keys queued);
//   search:   a word whose first hit is on a late page typed into the program's find box from
//             page 1 (Enter after it here); the time from the last key to the hit's page shown
//             with text, and its ratio to Evince's.
//
// Run from the worktree after a build (Evince, and Okular if it is installed, are started directly):
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/pdfview/pdfview.mjs build
// MANUAL (a PDF of at least 300 pages; by default the first found of MANUALS below), PROGRAMS
// (ombra,evince,okular), MEASURES (wheel,pagedown,search), ROUNDS (1), WORD (the search word).
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { assemble } from '../../tests/e2e/pdfs.mjs';

const build = path.resolve(process.argv[2] || 'build');
process.env.OMBRA_APP ||= path.join(build, 'src/tavoombra');
const { start, tempHome, inPage } = await import('../../tests/e2e/harness.mjs');

const PROBE = path.join(build, 'bench/pdfview/frame-probe');
const MANUALS = [
  '/usr/share/doc/valgrind/valgrind_manual.pdf.gz',
  '/usr/share/doc/valgrind/valgrind_manual.pdf',
  '/usr/share/doc/texlive-doc/latex/memoir/memman.pdf',
  '/usr/share/doc/texlive-doc/latex/hyperref/hyperref.pdf',
  '/usr/share/doc/texlive-doc/latex/base/source2e.pdf',
];
const WINDOW = { x: 0, y: 0, width: 1360, height: 860 };
const FPS = 30;
/** A picture with fewer dark pixels than this (parts per million of the page area) shows no text. */
const BLANK_PPM = 200;
const notches = Number(process.env.WHEEL_NOTCHES || 400);
const wheelMs = Number(process.env.WHEEL_MS || 12000);
const holdS = Number(process.env.HOLD_S || 28);
const rounds = Number(process.env.ROUNDS || 1);
const measures = (process.env.MEASURES || 'wheel,pagedown,search').split(',');
const have = (tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;
const programs = (process.env.PROGRAMS || 'ombra,evince,okular').split(',').filter((p) => {
  if (p === 'ombra' || have(p)) return true;
  console.log(`${p}: not installed, left out`);
  return false;
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint() / 1000000n); // CLOCK_MONOTONIC, as the probe's
const median = (xs) => { const s = xs.filter(Number.isFinite).sort((a, b) => a - b); return s.length ? s[Math.floor(s.length / 2)] : NaN; };
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-pdfview-bench-'));

function xdotool(...args) {
  try { return execFileSync('xdotool', args.map(String), { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim(); } catch { return ''; }
}

// ---- The manual, stamped ----

function pdfPages(file) {
  const info = execFileSync('pdfinfo', [file]).toString();
  return { pages: Number(/Pages:\s+(\d+)/.exec(info)[1]), size: /Page size:\s+([\d.]+) x ([\d.]+)/.exec(info).slice(1).map(Number) };
}

/** The manual with a strip down each page's left edge in the colour (n & 255, 255, 8 + 32 * (n >> 8)). */
function stamped(source) {
  let file = source;
  if (source.endsWith('.gz')) {
    file = path.join(dir, path.basename(source, '.gz'));
    fs.writeFileSync(file, execFileSync('gzip', ['-dc', source], { maxBuffer: 1 << 30 }));
  }
  const { pages, size: [w, h] } = pdfPages(file);
  const objs = ['<< /Type /Catalog /Pages 2 0 R >>', null];
  const kids = [];
  for (let n = 1; n <= pages; n++) {
    const [r, b] = [(n & 255) / 255, (8 + 32 * (n >> 8)) / 255];
    objs.push({ dict: '', stream: Buffer.from(`${r.toFixed(6)} 1 ${b.toFixed(6)} rg 4 0 18 ${h} re f\n`, 'latin1') });
    objs.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${w} ${h}] /Contents ${objs.length} 0 R >>`);
    kids.push(`${objs.length} 0 R`);
  }
  objs[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages} >>`;
  const overlay = path.join(dir, 'strips.pdf');
  fs.writeFileSync(overlay, assemble(objs, 1));
  const out = path.join(dir, 'manual.pdf');
  execFileSync('qpdf', [file, '--overlay', overlay, '--', out]);
  return { file: out, pages, width: w };
}

/** A word of plain letters first found on a late page (the latest of those after 70 % of the pages), with that page. */
function lateWord(file, pages) {
  if (process.env.WORD) return { word: process.env.WORD, page: firstPageOf(file, process.env.WORD) };
  const texts = execFileSync('pdftotext', ['-enc', 'UTF-8', file, '-'], { maxBuffer: 1 << 28 }).toString().split('\f');
  const first = new Map();
  texts.forEach((t, i) => {
    for (const w of t.toLowerCase().match(/\b[a-z]{8,14}\b/g) || []) if (!first.has(w)) first.set(w, i + 1);
  });
  const late = [...first].filter(([w, p]) => p >= pages * 0.7 && p <= pages * 0.9 && !/f[fil]/.test(w));
  if (late.length === 0) throw new Error('no word of the manual is first found on a late page');
  late.sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1));
  return { word: late[0][0], page: late[0][1] };
}

function firstPageOf(file, word) {
  const texts = execFileSync('pdftotext', ['-enc', 'UTF-8', file, '-'], { maxBuffer: 1 << 28 }).toString().split('\f');
  return texts.findIndex((t) => t.toLowerCase().includes(word.toLowerCase())) + 1;
}

// ---- Pictures of the window ----

/** Runs frame-probe over the rectangle; answers {peek: the pictures so far, stop: then all of them}. */
function probe(area) {
  const child = spawn(PROBE, [area.x, area.y, area.width, area.height, FPS].map(String), { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (c) => { out += c; });
  const ended = new Promise((r) => child.on('close', r));
  const frames = () => out.split('\n').filter((l) => l.split(' ').length === 4).map((l) => { const [t, dark, page] = l.split(' ').map(Number); return { t, dark, page }; });
  return {
    peek: frames,
    async stop() {
      child.stdin.end();
      await ended;
      return frames();
    },
  };
}

/** Where page 1's strip shows in the window: the page area is the column of pages below it. */
async function pageArea(win, width) {
  const end = Date.now() + 60000;
  for (;;) {
    const found = execFileSync(PROBE, ['find', win.x, win.y, win.width, win.height, 1, 255, 8].map(String)).toString().trim();
    if (found !== 'none') {
      const [left, top, right, bottom] = found.split(' ').map(Number);
      const perPoint = (right - left + 1) / 18;
      const x = Math.max(win.x, Math.round(left - 4 * perPoint));
      const w = Math.min(win.x + win.width - x - 16, Math.round(width * perPoint));
      // Until page 1 is drawn whole the strip grows; a strip taller than a quarter of the window will do.
      if (bottom - top > win.height / 4) return { x, y: top, width: w, height: Math.min(bottom, win.y + win.height - 16) - top };
    }
    if (Date.now() > end) throw new Error('page 1 never showed its strip');
    await sleep(200);
  }
}

/** The visible window of a name (ours) or of a program's window class (the peers name theirs by the document's title). */
function windowOf(how, name) {
  const end = Date.now() + 60000;
  for (;;) {
    const id = xdotool('search', '--onlyvisible', how, name).split('\n').filter(Boolean)[0];
    if (id) return id;
    if (Date.now() > end) throw new Error(`no window named ${name}`);
    execFileSync('sleep', ['0.1']);
  }
}

function placeWindow(id) {
  xdotool('windowsize', id, WINDOW.width, WINDOW.height);
  xdotool('windowmove', id, WINDOW.x, WINDOW.y);
  xdotool('windowactivate', '--sync', id);
  xdotool('windowfocus', '--sync', id);
  const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

// ---- The programs ----

/** Starts a program on the manual; answers {win, area, finder (types a search), stop}. */
async function open(program, manual) {
  const home = tempHome();
  if (program === 'ombra') {
    const run = await start([manual.file], home);
    await inPage(run.driver, `await until(() => performance.getEntriesByName('ombra-first-page').length > 0, 60000); return true;`);
    const win = placeWindow(windowOf('--name', 'Ombra'));
    return { win, area: await pageArea(win, manual.width), run, stop: () => run.stop(), enter: true };
  }
  const env = Object.assign({}, process.env, home);
  const child = spawn(program, [manual.file], { env, stdio: 'ignore', detached: true });
  const win = placeWindow(windowOf('--class', program));
  await sleep(1000);
  return {
    win, area: await pageArea(win, manual.width), enter: false,
    async stop() {
      try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ }
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      fs.rmSync(home.HOME, { recursive: true, force: true });
    },
  };
}

const centre = (a) => [Math.round(a.x + a.width / 2), Math.round(a.y + a.height / 2)];

/** Share of blank pictures, the longest blank run, and the furthest page seen. */
function blankness(frames) {
  let blank = 0;
  let run = 0;
  let longest = 0;
  let since = null;
  for (const f of frames) {
    if (f.dark < BLANK_PPM) {
      blank++;
      since ??= f.t;
      run = f.t - since;
      longest = Math.max(longest, run);
    } else since = null;
  }
  return { blank: frames.length ? blank / frames.length : NaN, longestMs: longest, furthest: Math.max(0, ...frames.map((f) => f.page)), frames: frames.length };
}

const MEASURE = {
  async wheel(p) {
    xdotool('mousemove', ...centre(p.area));
    await sleep(500);
    const eye = probe(p.area);
    await sleep(300);
    xdotool('click', '--repeat', notches, '--delay', Math.round(wheelMs / notches), 5);
    await sleep(1000);
    const b = blankness(await eye.stop());
    return { blank_pct: 100 * b.blank, longest_blank_ms: b.longestMs, wheel_page: b.furthest, frames: b.frames };
  },

  async pagedown(p) {
    xdotool('mousemove', ...centre(p.area));
    xdotool('click', 1);
    await sleep(500);
    const eye = probe(p.area);
    xdotool('keydown', 'Next');
    await sleep(holdS * 1000);
    xdotool('keyup', 'Next');
    const released = now();
    await sleep(1500);
    const frames = await eye.stop();
    const at = (t) => { const f = frames.filter((x) => x.t <= t && x.page > 0).at(-1); return f ? f.page : 0; };
    const b = blankness(frames.filter((f) => f.t <= released));
    return { page_at_release: at(released), page_after_1s: at(released + 1000), pagedown_blank_pct: 100 * b.blank };
  },

  async search(p, manual) {
    xdotool('mousemove', ...centre(p.area));
    xdotool('click', 1);
    xdotool('key', 'ctrl+f');
    await sleep(1500);
    const eye = probe(p.area);
    xdotool('type', '--delay', 30, manual.word);
    if (p.enter) xdotool('key', 'Return');
    const typed = now();
    const end = Date.now() + 120000;
    let shown = NaN;
    for (;;) {
      await sleep(1000);
      const frames = eye.peek();
      const hit = frames.find((f) => f.t >= typed && f.page === manual.page && f.dark >= BLANK_PPM);
      if (hit) { shown = hit.t - typed; break; }
      if (Date.now() > end) break;
    }
    await eye.stop();
    return { search_ms: shown };
  },
};

// ---- The run ----

if (!fs.existsSync(PROBE)) throw new Error(`${PROBE} is missing: build first`);
const source = process.env.MANUAL || MANUALS.find((f) => fs.existsSync(f));
if (!source) throw new Error(`no manual found: set MANUAL to a long PDF (looked for ${MANUALS.join(', ')})`);
const manual = stamped(source);
if (measures.includes('search')) Object.assign(manual, lateWord(manual.file, manual.pages));
console.log(`manual=${source} pages=${manual.pages}${manual.word ? ` word=${manual.word} first_hit_page=${manual.page}` : ''}`);
const loadStart = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const results = {};
try {
  for (let r = 0; r < rounds; r++) {
    for (const program of r % 2 ? [...programs].reverse() : programs) {
      for (const m of measures) {
        const p = await open(program, manual);
        try {
          const got = await MEASURE[m](p, manual);
          for (const [k, v] of Object.entries(got)) ((results[program] ||= {})[k] ||= []).push(v);
          console.log(`round=${r + 1} program=${program} ${Object.entries(got).map(([k, v]) => `${k}=${Number.isFinite(v) ? Math.round(v * 10) / 10 : v}`).join(' ')}`);
        } finally {
          await p.stop().catch(() => {});
          await sleep(500);
        }
      }
    }
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
const med = (program, key) => median((results[program] || {})[key] || []);
for (const program of programs) {
  const keys = Object.keys(results[program] || {});
  console.log(`${program}: ${keys.map((k) => `${k}=${Math.round(med(program, k) * 10) / 10}`).join(' ')}`);
}
console.log(`load=${loadStart}→${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? (a / b).toFixed(2) : 'NaN');
console.log(`blank_pct_vs_evince=${ratio(med('ombra', 'blank_pct'), med('evince', 'blank_pct'))} ` +
  `pagedown_page_vs_evince=${ratio(med('ombra', 'page_at_release'), med('evince', 'page_at_release'))} ` +
  `search_ms_vs_evince=${ratio(med('ombra', 'search_ms'), med('evince', 'search_ms'))}`);
