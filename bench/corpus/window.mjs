// One PDF through the real window: dropped on it and opened (or refused, with the words shown),
// page 1 drawn and measured, one highlight added, Ctrl+S, and the answer read; where the save is
// refused and a copy is offered, Save a copy. Every step has a time bound: a step that overruns
// it is a hang, and the window is not used again. OMBRA_APP must be set before this is imported.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { start, tempHome, grantByDrop, answerFileDialog } from '../../tests/e2e/harness.mjs';
import { page, edit } from '../../tests/e2e/saving-steps.mjs';
import { inkOf, GRID } from './oracles.mjs';

/** A step that did not end within its bound. */
export class Hang extends Error {
  constructor(step, ms) {
    super(`${step} did not end within ${Math.round(ms / 1000)} s`);
    this.step = step;
  }
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

function bounded(promise, ms, step) {
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Hang(step, ms)), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// ---- The app's processes ----

const procs = () => fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).map(Number);
const read = (file) => { try { return fs.readFileSync(file, 'latin1'); } catch (e) { return ''; } };
const parentOf = (pid) => Number(read(`/proc/${pid}/stat`).replace(/^.*\) /, '').split(' ')[1]);

/** Whether the process runs (a zombie has ended). */
export function alive(pid) {
  const stat = read(`/proc/${pid}/stat`);
  return stat !== '' && stat.replace(/^.*\) /, '')[0] !== 'Z';
}

/** The app started with `home` and its web process: {app, web} (0 where none is found). */
function processesOf(home) {
  const app = procs().find((p) => read(`/proc/${p}/cmdline`).startsWith(process.env.OMBRA_APP) && read(`/proc/${p}/environ`).includes(`HOME=${home}\0`)) || 0;
  let web = 0;
  const queue = app ? [app] : [];
  const all = procs();
  while (queue.length && !web) {
    const p = queue.shift();
    for (const c of all.filter((q) => parentOf(q) === p)) {
      if (read(`/proc/${c}/cmdline`).includes('WebKitWebProcess')) web = c;
      queue.push(c);
    }
  }
  return { app, web };
}

/** Starts the window with a home of its own: {run, pids, home}. */
export async function startWindow(ms) {
  const home = tempHome();
  const run = await bounded(start([], home), ms, 'start');
  return { run, home, pids: processesOf(home.HOME) };
}

/** Stops the window, killing its processes when it does not go; answers the GLib CRITICAL lines. */
export async function stopWindow(session) {
  let critical = '';
  try {
    await bounded(session.run.stop(), 20000, 'stop');
  } catch (e) {
    if (!(e instanceof Hang)) critical = e.message;
  }
  for (const pid of [session.pids.web, session.pids.app]) if (pid && alive(pid)) process.kill(pid, 'SIGKILL');
  fs.rmSync(session.home.HOME, { recursive: true, force: true });
  return critical;
}

/** What went wrong with the window after a failed call: 'crash' when a process of it ended. */
export function windowFault(session) {
  if (session.pids.app && !alive(session.pids.app)) return 'crash (the program ended)';
  if (session.pids.web && !alive(session.pids.web)) return 'crash (the web process ended)';
  return null;
}

// ---- Reading the window ----

/** The open question (q) as {title, text, buttons}, or null. */
const QUESTION = `q ? { title: q.querySelector('h2').textContent, text: [...q.querySelectorAll('p')].map((p) => p.textContent).join(' '),
  buttons: [...q.querySelectorAll('.dialog-actions button')].map((b) => b.dataset.value) } : null`;

/** One look at the window while a file opens. */
const OPENING = `const d = OmbraDocuments.active;
  const box = document.getElementById('start-problem');
  const pw = document.getElementById('password-dialog');
  const q = document.querySelector('dialog.ombra-dialog[open]');
  return {
    ready: Boolean(d && d.pdf && d.annotations && OmbraDocuments.list.includes(d)),
    problem: box && !box.hidden ? box.textContent : '',
    password: Boolean(pw && pw.open),
    passwordWrong: Boolean(pw && pw.open && !document.getElementById('password-error').hidden),
    question: ${QUESTION},
    taken: window.__taken || null,
  };`;

/**
 * Page 1 of the active document once drawn, measured like poppler's drawing: what the view shows
 * (the native picture, or the engine's canvas where the page fell back to it) and the engine's own
 * drawing of the page at the same size; `source` says which the view shows.
 */
const DRAWN = `const d = OmbraDocuments.active;
  if (!d || !d.viewer) return { state: 'gone' };
  if (d.failed) return { state: 'failed', failed: d.failed };
  const v = d.viewer.getPageView(0);
  if (!v || v.renderingState !== 3) return { state: 'drawing' };
  const img = v.div.querySelector('.canvasWrapper > img.page-picture');
  const shown = img || v.div.querySelector('.canvasWrapper > canvas:not([hidden])');
  const width = img ? img.naturalWidth : shown && shown.width;
  const height = img ? img.naturalHeight : shown && shown.height;
  if (!shown || !width || !height) return { state: 'no canvas' };
  const inkOf = ${inkOf.toString()};
  const read = (el) => {
    const c = document.createElement('canvas');
    c.width = width; c.height = height;
    const g = c.getContext('2d');
    g.fillStyle = '#fff'; g.fillRect(0, 0, width, height);
    g.drawImage(el, 0, 0, width, height);
    return { c, ...inkOf(g.getImageData(0, 0, width, height).data, width, height, 4, ${GRID}) };
  };
  const view = read(shown);
  // The engine's own drawing, as it draws a page that falls back (and as it prints).
  let engine = null;
  try {
    const c = document.createElement('canvas');
    c.width = width; c.height = height;
    const vp = v.pdfPage.getViewport({ scale: v.viewport.scale * width / v.viewport.width, rotation: v.viewport.rotation });
    await v.pdfPage.render({ canvas: c, canvasContext: c.getContext('2d'), viewport: vp }).promise;
    const e = read(c);
    engine = { ink: e.ink, grid: e.grid };
  } catch (e) { engine = null; }
  // A small picture of it, kept where it differs from poppler's.
  const small = document.createElement('canvas');
  const k = Math.min(1, 600 / Math.max(width, height));
  small.width = Math.max(1, Math.round(width * k));
  small.height = Math.max(1, Math.round(height * k));
  small.getContext('2d').drawImage(view.c, 0, 0, small.width, small.height);
  return { state: 'drawn', width, height, pages: d.pageCount(), picture: small.toDataURL('image/png'),
    source: img ? 'picture' : 'engine', ink: view.ink, grid: view.grid, engine };`;

const SAVING = `const q = document.querySelector('dialog.ombra-dialog[open]');
  const note = document.getElementById('save-note');
  return { status: document.getElementById('sb-save').textContent, note: note && !note.hidden ? note.textContent : '',
    question: ${QUESTION} };`;

/** Clicks a button of the open question (the first of `values` it has); answers the value clicked. */
function click(run, values) {
  return page(run, `const q = document.querySelector('dialog.ombra-dialog[open]');
    if (!q) return null;
    const buttons = [...q.querySelectorAll('.dialog-actions button')];
    const b = arguments[0].map((v) => buttons.find((x) => x.dataset.value === v)).find(Boolean) || buttons.at(-1);
    if (!b) return null;
    b.click();
    return b.dataset.value || '';`, values);
}

const DISMISS = ['ok', 'dismiss', 'cancel'];
const COPY_DIALOG = 'Save a copy';

/** Whether a window of that title is shown on the display. */
function visible(title) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim() !== '';
  } catch (e) {
    return false;
  }
}

/**
 * Polls `script` until `settle(value)` answers something, within `ms`; a single call that does not
 * come back in time is a hang too. Answers {value, blockedMs}: the longest call, which is how long
 * the page could not answer.
 */
async function watch(run, script, settle, ms, step) {
  const end = Date.now() + ms;
  let blockedMs = 0;
  for (;;) {
    const t = Date.now();
    let value;
    try {
      value = await bounded(page(run, script), Math.max(1000, end - t), step);
    } catch (e) {
      e.blockedMs = Math.max(blockedMs, Date.now() - t);
      throw e;
    }
    blockedMs = Math.max(blockedMs, Date.now() - t);
    const done = await settle(value);
    if (done !== undefined && done !== null) return { value: done, blockedMs };
    if (Date.now() > end) throw Object.assign(new Hang(step, ms), { blockedMs });
    await pause(150);
  }
}

// ---- One file ----

/**
 * Runs `file` (a copy the window may write over) through the window. `row` is filled in as the
 * steps go, so a hang or a crash keeps what came before it. Throws Hang or the driver's error.
 */
export async function runFile(session, file, password, row, ms) {
  const { run } = session;
  await page(run, `OmbraStart.problem([]); window.__taken = null; document.getElementById('save-note').hidden = true; return true;`);
  const opening = Date.now();
  const choice = await bounded(grantByDrop(run.driver, [file]), ms, 'open');
  await page(run, `OmbraStart.take(arguments[0]).then(() => { window.__taken = 'done'; }, (e) => { window.__taken = String(e); }); return true;`, choice);
  let answered = null;
  let cancelled = false;
  const opened = await watch(run, OPENING, async (s) => {
    if (s.ready) return 'opened';
    if (s.password) {
      if (password !== undefined && answered === null && !s.passwordWrong) {
        answered = password;
        await page(run, `document.getElementById('password-input').value = arguments[0]; document.getElementById('password-open').click(); return true;`, password);
      } else {
        cancelled = true;
        await page(run, `document.getElementById('password-cancel').click(); return true;`);
      }
      return null;
    }
    if (s.problem) return { refused: s.problem };
    if (s.question) {
      await click(run, DISMISS);
      return { refused: `${s.question.title}: ${s.question.text}` };
    }
    if (s.taken) return cancelled ? 'password' : { refused: s.taken === 'done' ? '' : s.taken };
    return null;
  }, ms, 'open');
  row.open_ms = Date.now() - opening;
  row.open_blocked_ms = opened.blockedMs;
  if (opened.value === 'password') {
    row.opened = 'password not known';
    return;
  }
  if (opened.value !== 'opened') {
    row.opened = 'refused';
    row.refusal = opened.value.refused;
    return;
  }
  row.opened = 'yes';

  const drawing = Date.now();
  const drawn = await watch(run, DRAWN, (s) => (s.state === 'drawing' ? null : s), ms, 'draw');
  row.draw_ms = Date.now() - drawing;
  const d = drawn.value;
  row.app_draw = d.state;
  if (d.state === 'failed') row.failed = d.failed;
  if (d.state === 'drawn') {
    row.app_pages = d.pages;
    row.app_drawing = { width: d.width, height: d.height, ink: d.ink, grid: d.grid, picture: d.picture };
    row.source = d.source;
    row.engine_drawing = d.engine;
  } else {
    row.app_pages = await page(run, 'return OmbraDocuments.active ? OmbraDocuments.active.pageCount() : null;');
  }

  const marking = Date.now();
  const marked = await bounded(edit(run), ms, 'highlight');
  row.highlight_ms = Date.now() - marking;
  row.highlight = typeof marked === 'number' ? 'added' : String(marked);
  if (typeof marked !== 'number') return;

  const saving = Date.now();
  await run.driver.findElement({ css: 'body' }).sendKeys(Key.chord(Key.CONTROL, 's'));
  const saved = await watch(run, SAVING, (s) => {
    if (s.question) return s;
    if (s.status === 'Saved') return s;
    return null;
  }, ms, 'save');
  row.save_ms = Date.now() - saving;
  const q = saved.value.question;
  if (!q) {
    row.save = 'saved';
    return;
  }
  row.save = 'refused';
  row.save_words = `${q.title}: ${q.text}`;
  if (!q.buttons.includes('copy')) {
    await click(run, DISMISS);
    return;
  }
  await click(run, ['copy']);
  // The file dialog comes only once the copy's bytes are made; a failure to make them is a question.
  let dialog = false;
  const asked = await watch(run, SAVING, (s) => {
    if (s.question) return s;
    dialog = dialog || visible(COPY_DIALOG);
    return dialog ? 'dialog' : null;
  }, ms, 'save a copy');
  if (asked.value === 'dialog') await bounded(answerFileDialog(COPY_DIALOG), ms, 'save a copy');
  const copied = asked.value === 'dialog' ? await watch(run, SAVING, (s) => (s.question || s.note ? s : null), ms, 'save a copy') : asked;
  if (copied.value.question) {
    row.copy = 'refused';
    row.copy_words = `${copied.value.question.title}: ${copied.value.question.text}`;
    await click(run, DISMISS);
    return;
  }
  row.copy = 'saved';
  row.copy_words = copied.value.note;
  const name = /^Saved a copy as \u201c(.*?)\u201d/.exec(copied.value.note);
  if (name) row.copy_file = path.join(session.home.HOME, name[1]);
}

/** Closes every document without a question and drops their drafts. */
export async function closeAll(session) {
  await bounded(page(session.run, `return (async () => {
    for (let i = 0; i < 20; i++) {
      const q = document.querySelector('dialog.ombra-dialog[open]');
      if (!q) break;
      const b = [...q.querySelectorAll('.dialog-actions button')];
      (b.find((x) => ['ok', 'dismiss', 'cancel'].includes(x.dataset.value)) || b.at(-1)).click();
      await new Promise((r) => setTimeout(r, 50));
    }
    const pw = document.getElementById('password-dialog');
    if (pw && pw.open) document.getElementById('password-cancel').click();
    for (const d of [...OmbraDocuments.list]) {
      await TavoBridge.core.invoke('discard_recovery', { id: d.id }).catch(() => {});
      await OmbraDocuments.close(d);
    }
    OmbraStart.problem([]);
    return OmbraDocuments.list.length;
  })();`), 30000, 'close');
}
