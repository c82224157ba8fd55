// Starts this program, Evince, mupdf and Okular (when installed) on the same three files (a small text PDF, a ~100 MB
// scanned PDF, a 2,000-page text PDF, all made here), alternately, beside the floor: the bare
// WebKitGTK window of bench/startup loading a one-line page, drawn with the application's
// hardware-acceleration policy (and, for the record, once more at WebKit's defaults). For each
// start it measures
//   shown: from the process's start to the document shown, by the screen for every program
//          alike (screen.mjs: the first frame after which page 1's area matches its settled
//          picture); the page's own marks (this program's first page, the floor's load end, the
//          peers' window titled with the file) stay beside it as mark_ms;
//   picture: the same recording's first frame after which page 1's area holds the settled
//          picture's layout, drawn by whichever renderer (this program's picture of page 1 from
//          poppler before the engine's own drawing, whose glyphs are weighted otherwise);
//   pss:   the proportional set size of the process tree, summed over processes, SETTLE_MS after
//          shown;
//   typing_lag_ms (this program): a 30-letter burst typed at machine speed into a box as the
//          document opens, from the last key to the frame that shows it (target: 100 ms); for the
//          floor the same burst on its loaded one-line page, what WebKit itself takes;
//   typing_idle_ms: the same burst once more after SETTLE_MS, the document open and at rest.
// Prints the medians per file, then <file>_shown_vs_floor, <file>_pss_vs_floor,
// <file>_shown_vs_evince (the targets), <file>_picture_vs_evince and <file>_pss_vs_evince, the
// long file's PSS against the small one's, and last the worst of each target.
import { Builder } from 'selenium-webdriver';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import crypto from 'node:crypto';
import { assemble, makePdf, write } from '../../tests/e2e/pdfs.mjs';
import { tempHome } from '../../tests/e2e/harness.mjs';
import { drawnLikeTheApp, newest, pids, stat } from '../startup/processes.mjs';
import { record, shownAt as shownOnScreen, windowRect } from './screen.mjs';
import { breakdown, describe } from './breakdown.mjs';

const build = path.resolve(process.argv[2] || 'build');
const rounds = Number(process.env.ROUNDS || 5);
const settleMs = Number(process.env.SETTLE_MS || 8000);
const withBreakdown = process.env.BREAKDOWN === '1';
const installed = (command) => { try { execFileSync('which', [command], { stdio: 'ignore' }); return true; } catch { return false; } };
const peers = ['evince', 'mupdf', ...(installed('okular') ? ['okular'] : [])];
const only = (process.env.PROGRAMS || `ombra,floor,floor-defaults,${peers.join(',')}`).split(',');
const grab = path.resolve(process.env.X11_GRAB || path.join(build, 'tests/e2e/x11-grab'));
const recordSeconds = Number(process.env.RECORD_S || 7);
const binaries = { ombra: path.resolve(process.env.OMBRA_BINARY || path.join(build, 'src/tavoombra')), floor: path.resolve(process.env.FLOOR_BINARY || path.join(build, 'bench/startup/startup_bare')) };
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-peers-'));
const home = tempHome();
const env = Object.assign({}, process.env, home);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

// ---- The files ----

function textPages(count, linesPerPage) {
  return Array.from({ length: count }, (_, i) => ({
    lines: Array.from({ length: linesPerPage }, (_, j) => `Page ${i + 1}, line ${j + 1}: the quick brown fox jumps over the lazy dog`),
  }));
}

/** Lines of printed words in a scan: dark word-sized blocks, rows of them down the page. */
const SCAN_LINES = 24;
const SCAN_WORDS = 9;

/**
 * Pages of one grey 8-bit image each, noisy like a scan so it barely compresses, with lines of
 * printed words in the picture and an OCR layer of invisible text over them, as a scanner's
 * software makes it: the page that stays is the one with its words drawn.
 */
function scannedPdf(pages, width, height) {
  const objs = [];
  const add = (x) => { objs.push(x); return objs.length; };
  const catalog = add(null);
  const pagesRef = add(null);
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  const kids = [];
  for (let p = 0; p < pages; p++) {
    const px = crypto.randomBytes(width * height);
    for (let i = 0; i < px.length; i++) px[i] = 160 + (px[i] & 15) * 6;
    const rowStep = Math.floor((height * 0.8) / SCAN_LINES);
    const wordWidth = Math.floor((width * 0.8) / SCAN_WORDS);
    for (let l = 0; l < SCAN_LINES; l++) {
      const top = Math.floor(height * 0.1) + l * rowStep;
      for (let w = 0; w < SCAN_WORDS; w++) {
        const left = Math.floor(width * 0.1) + w * wordWidth;
        for (let y = top; y < top + Math.floor(rowStep * 0.45); y++) px.fill(30, y * width + left, y * width + left + Math.floor(wordWidth * 0.8));
      }
    }
    const image = add({ dict: `/Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode`, stream: zlib.deflateSync(px, { level: 1 }) });
    const ocr = [];
    for (let l = 0; l < SCAN_LINES; l++) {
      const y = 792 - (0.1 + ((l + 0.45) * 0.8) / SCAN_LINES) * 792;
      ocr.push(`BT 3 Tr /F1 14 Tf 61.2 ${y.toFixed(1)} Td (Page ${p + 1} line ${l + 1} printed words of the scan) Tj ET`);
    }
    const content = add({ dict: '', stream: Buffer.from(`q 612 0 0 792 0 0 cm /Im0 Do Q\n${ocr.join('\n')}\n`, 'latin1') });
    kids.push(add(`<< /Type /Page /Parent ${pagesRef} 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 ${image} 0 R >> /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`));
  }
  objs[pagesRef - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${pages} >>`;
  objs[catalog - 1] = `<< /Type /Catalog /Pages ${pagesRef} 0 R >>`;
  return assemble(objs, catalog);
}

const files = {
  small: write(path.join(dir, 'peers-small.pdf'), makePdf(textPages(12, 22))),
  scanned: write(path.join(dir, 'peers-scanned.pdf'), scannedPdf(60, 1600, 2100)),
  long: write(path.join(dir, 'peers-long.pdf'), makePdf(textPages(2000, 4))),
};

const sizes = Object.fromEntries(Object.entries(files).map(([k, f]) => [k, fs.statSync(f).size / 1048576]));

// ---- Processes ----

/** PSS in MiB of `root` and every process under it. */
function treePss(root) {
  const parent = new Map(pids().map((p) => [p, stat(p)?.ppid]));
  const inTree = (p) => { for (let q = p; q; q = parent.get(q)) if (q === root) return true; return false; };
  let kib = 0;
  for (const p of parent.keys()) {
    if (!inTree(p)) continue;
    try { kib += Number(/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'))[1]); } catch { /* gone */ }
  }
  return kib / 1024;
}

function freePort() {
  return new Promise((resolve) => { const s = net.createServer(); s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); }); });
}

const BURST = 'the quick brown fox jumps over';
/** A box over the window that notes each key's time and when the burst's last letter is drawn. */
const typingBox = (id) => `const box = document.createElement('input');
  box.id = '${id}';
  box.style.cssText = 'position:fixed;left:0;top:0;width:300px;z-index:2147483647';
  document.documentElement.append(box);
  const t = window['${id}'] = { last: 0, drawn: 0 };
  box.addEventListener('keydown', (e) => { t.last = e.timeStamp; });
  box.addEventListener('input', () => {
    if (box.value.length < ${BURST.length}) return;
    requestAnimationFrame(() => setTimeout(() => { t.drawn = performance.now(); }, 0));
  });
  return true;`;

/**
 * Types a 30-letter burst at machine speed (WebDriver's keys, through the UI process as a user's
 * are) into a box while the document opens; answers the time from the last key to the frame
 * that shows it, or NaN when the letters did not all arrive.
 */
async function typeBurst(driver, id) {
  const { By } = await import('selenium-webdriver');
  await driver.executeScript(typingBox(id));
  await driver.findElement(By.id(id)).sendKeys(BURST);
  return async () => {
    const t = await driver.executeScript(`return window['${id}'];`);
    return t && t.drawn > 0 ? t.drawn - t.last : NaN;
  };
}

/** A WebKit program through WebKitWebDriver; `shownAt` answers the page's shown time (epoch ms) or null. */
async function webkitRun(binary, args, shownAt, typing = false) {
  const port = await freePort();
  const screen = record(grab, recordSeconds);
  const server = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
  await sleep(300);
  const caps = { browserName: 'TavoOmbra', 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } };
  const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).forBrowser('TavoOmbra').withCapabilities(caps).build();
  try {
    const proc = newest(binary);
    const lag = typing ? await typeBurst(driver, 'bench-typing') : null;
    let shown = null;
    const end = Date.now() + 60000;
    while (shown === null && Date.now() < end) {
      shown = await driver.executeScript(shownAt);
      if (shown === null) await sleep(20);
    }
    if (shown === null) throw new Error(`${path.basename(binary)} showed nothing`);
    await screen.done;
    const onScreen = shownOnScreen(screen.file, windowRect(proc.pid, null));
    await sleep(Math.max(0, settleMs - (Date.now() - shown)));
    const pss = treePss(proc.pid);
    const memory = withBreakdown ? breakdown(proc.pid) : null;
    const idleLag = typing ? await typeBurst(driver, 'bench-typing-idle') : null;
    if (idleLag) await sleep(300); // its last frame
    return { shown: onScreen.shown - proc.start, picture: onScreen.picture - proc.start, mark: shown - proc.start, pss, memory, typing: lag ? await lag() : NaN, idle: idleLag ? await idleLag() : NaN };
  } finally {
    await driver.quit().catch(() => {});
    server.kill();
    await sleep(300);
  }
}

// The first page shown: the natively drawn picture of it, or the engine's drawing if that came first.
const ombraShown = `const m = ['ombra-preview', 'ombra-first-page'].map((n) => performance.getEntriesByName(n)[0]).filter(Boolean);
  return m.length ? performance.timeOrigin + Math.min(...m.map((x) => x.startTime)) : null;`;
// A page loaded from a string has no navigation entry; the older timing record has its load end.
const floorShown = `const t = performance.timing.loadEventEnd;
  return document.readyState === 'complete' && t > 0 ? t : null;`;

function windowTitled(name) {
  try { return execFileSync('xdotool', ['search', '--onlyvisible', '--name', name], { stdio: ['ignore', 'pipe', 'ignore'] }).length > 0; } catch { return false; }
}

/** A desktop reader started directly; shown when a visible window carries the file's name. */
async function peerRun(command, file) {
  const name = path.basename(file, '.pdf');
  const screen = record(grab, recordSeconds);
  const t0 = Date.now();
  const child = spawn(command, [file], { env, stdio: 'ignore', detached: true });
  try {
    const end = t0 + 60000;
    while (!windowTitled(name)) {
      if (Date.now() > end) throw new Error(`${command} showed no window for ${name}`);
      await sleep(5);
    }
    const mark = Date.now() - t0;
    await screen.done;
    const onScreen = shownOnScreen(screen.file, windowRect(child.pid, name));
    await sleep(Math.max(0, settleMs - (Date.now() - t0 - mark)));
    return { shown: onScreen.shown - t0, picture: onScreen.picture - t0, mark, pss: treePss(child.pid) };
  } finally {
    try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ }
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    await sleep(300);
  }
}

// Builds to compare, beside this one, started in the same rounds ("name=file,name=file").
const others = Object.fromEntries((process.env.OMBRA_COMPARE || '').split(',').filter(Boolean)
  .map((pair) => { const at = pair.indexOf('='); return [`ombra@${pair.slice(0, at)}`, path.resolve(pair.slice(at + 1))]; }));
const runs = {
  ombra: (file) => webkitRun(binaries.ombra, [file], ombraShown, true),
  ...Object.fromEntries(Object.entries(others).map(([name, binary]) => [name, (file) => webkitRun(binary, [file], ombraShown, true)])),
  // The floor's page has loaded before the driver has it: the burst measures typing alone.
  floor: () => webkitRun(binaries.floor, ['--one-line', ...drawnLikeTheApp], floorShown, true),
  'floor-defaults': () => webkitRun(binaries.floor, ['--one-line'], floorShown),
  evince: (file) => peerRun('evince', file),
  mupdf: (file) => peerRun('mupdf', file),
  okular: (file) => peerRun('okular', file),
};

// ---- The rounds: every job once a round, the order turning from round to round ----

const jobs = [];
for (const p of ['floor', 'floor-defaults']) if (only.includes(p)) jobs.push([p, null]);
const perFile = ['ombra', ...Object.keys(others), ...peers].filter((p) => only.includes(p) || (p in others));
for (const f of Object.keys(files)) for (const p of perFile) jobs.push([p, f]);
const results = {};
const loadStart = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
try {
  for (let r = 0; r < rounds; r++) {
    const order = jobs.map((_, i) => jobs[(i + r * 3) % jobs.length]);
    if (r % 2) order.reverse();
    for (const [program, f] of order) {
      const key = f ? `${program}.${f}` : program;
      const got = await runs[program](f && files[f]);
      (results[key] ||= []).push(got);
    }
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.rmSync(home.HOME, { recursive: true, force: true });
}
const loadEnd = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const med = (key, what) => { const xs = (results[key] || []).map((x) => x[what]).filter(Number.isFinite); return xs.length ? median(xs) : NaN; };
const ratio = (a, b) => (a / b).toFixed(3);
console.log(`rounds=${rounds} settle_ms=${settleMs} load_start="${loadStart}" load_end="${loadEnd}"`);
console.log(`floor shown_ms=${med('floor', 'shown').toFixed(0)} mark_ms=${med('floor', 'mark').toFixed(0)} pss_mib=${med('floor', 'pss').toFixed(1)} typing_lag_ms=${med('floor', 'typing').toFixed(0)} typing_idle_ms=${med('floor', 'idle').toFixed(0)} args="${drawnLikeTheApp.join(' ')}"`);
console.log(`floor-defaults shown_ms=${med('floor-defaults', 'shown').toFixed(0)} pss_mib=${med('floor-defaults', 'pss').toFixed(1)}`);
const worst = { shown: 0, pss: 0, evince: 0 };
for (const f of Object.keys(files)) {
  const parts = [`file=${f} size_mib=${sizes[f].toFixed(2)}`];
  for (const p of ['ombra', ...Object.keys(others), ...peers]) parts.push(`${p}_shown_ms=${med(`${p}.${f}`, 'shown').toFixed(0)} ${p}_picture_ms=${med(`${p}.${f}`, 'picture').toFixed(0)} ${p}_mark_ms=${med(`${p}.${f}`, 'mark').toFixed(0)} ${p}_pss_mib=${med(`${p}.${f}`, 'pss').toFixed(1)}`);
  for (const p of ['ombra', ...Object.keys(others)]) parts.push(`${p}_typing_lag_ms=${med(`${p}.${f}`, 'typing').toFixed(0)} ${p}_typing_idle_ms=${med(`${p}.${f}`, 'idle').toFixed(0)}`);
  console.log(parts.join(' '));
  const shown = med(`ombra.${f}`, 'shown');
  const pss = med(`ombra.${f}`, 'pss');
  worst.shown = Math.max(worst.shown, shown / med('floor', 'shown'));
  worst.pss = Math.max(worst.pss, pss / med('floor', 'pss'));
  worst.evince = Math.max(worst.evince, shown / med(`evince.${f}`, 'shown'));
  console.log(`${f}_shown_vs_floor=${ratio(shown, med('floor', 'shown'))} ${f}_pss_vs_floor=${ratio(pss, med('floor', 'pss'))} ` +
    `${f}_shown_vs_evince=${ratio(shown, med(`evince.${f}`, 'shown'))} ${f}_picture_vs_evince=${ratio(med(`ombra.${f}`, 'picture'), med(`evince.${f}`, 'picture'))} ${f}_pss_vs_evince=${ratio(pss, med(`evince.${f}`, 'pss'))}`);
}
if (withBreakdown) {
  for (const [key, list] of Object.entries(results)) {
    const kept = list.map((x) => x.memory).filter(Boolean);
    if (kept.length) console.log(describe(key, kept).join('\n'));
  }
}
console.log(`long_pss_vs_small=${ratio(med('ombra.long', 'pss'), med('ombra.small', 'pss'))}`);
console.log(`shown_vs_floor_max=${worst.shown.toFixed(3)} shown_vs_evince_max=${worst.evince.toFixed(3)} pss_vs_floor_max=${worst.pss.toFixed(3)}`);
