// Steps the saving tests share: scripts in the page, an edit, the page's question, the state the
// window shows, and the annotations a saved file holds (read by qpdf, drawn by poppler).
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { grantByDrop, poll, until, WAIT_MS } from './harness.mjs';

export { until };

export const page = (run, script, ...args) => run.driver.executeScript(script, ...args);

/** The band edit() highlights, in PDF points: left, bottom, right, top. */
const BAND = [72, 716, 200, 740];

/**
 * Highlights a band near the top of the first page of the document on screen, once the file's own
 * annotations are read: a page read later redraws the status and would race what a test reads.
 */
export function edit(run) {
  const [x1, y1, x2, y2] = BAND;
  return run.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const d = OmbraDocuments.active;
    d.annotations.loadAll().then(() => {
      d.annotations.add(OmbraAnnotations.create('highlight', 1, { quads: arguments[0] }));
      done(d.annotations.set.list().length);
    }, (e) => done(String(e)));`, [x1, y2, x2, y2, x1, y1, x2, y1]);
}

export function pageState(run) {
  return page(run, `return { status: document.getElementById('sb-save').textContent, title: document.title };`);
}

/** The open question of the page: its title, its buttons' values and the primary one. */
export async function question(run) {
  await until(run, `document.querySelector('dialog.ombra-dialog[open]')`, 'a question');
  return page(run, `const d = document.querySelector('dialog.ombra-dialog[open]');
    const buttons = [...d.querySelectorAll('.dialog-actions button')];
    return { title: d.querySelector('h2').textContent, text: [...d.querySelectorAll('p')].map((p) => p.textContent),
      buttons: buttons.map((b) => b.dataset.value), primary: (buttons.find((b) => b.classList.contains('brand-action')) || {}).dataset?.value };`);
}

/** Which tabs of the strip carry the unsaved mark. */
export function tabDots(run) {
  return page(run, `return [...document.querySelectorAll('#doc-tabs .doc-tab-dot')].map((d) => !d.hidden);`);
}

/** Clicks the button of the open question, and waits until that question is gone. */
export async function answer(run, value) {
  const button = await run.driver.findElement({ css: `dialog.ombra-dialog[open] .dialog-actions button[data-value="${value}"]` });
  await button.click();
  await poll(async () => {
    try {
      return !(await button.isDisplayed());
    } catch (e) {
      return true;
    }
  }, `the question to go after "${value}"`);
}

/** Waits up to `ms` for the window to go away (the page stops answering); answers whether it went. */
export async function windowGone(run, ms = WAIT_MS) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    try {
      await page(run, 'return 1;');
    } catch (e) {
      return true;
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  return false;
}

/**
 * The recovery drafts kept in a profile's folder, as {key, name, draft}: what a window wrote,
 * whether or not a running window holds it (list_recoveries offers only the drafts none holds).
 */
export function draftFiles(home) {
  const dir = path.join(home.XDG_DATA_HOME, 'studio.tavo.ombra', 'recovery');
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir).filter((n) => n.endsWith('.json') && !n.includes('-original')).flatMap((n) => {
    try {
      const d = JSON.parse(fs.readFileSync(path.join(dir, n), 'utf8'));
      return [{ key: n.slice(0, -5), name: d.name, draft: d.draft }];
    } catch (e) {
      return []; // being replaced this moment
    }
  });
}

/** Waits until a draft of the named document, passing `holds` if given, is in the profile's folder; answers it. */
export async function draftOf(home, name, holds = () => true, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const found = draftFiles(home).find((d) => d.name === name && holds(d));
    if (found) return found;
    if (Date.now() > end) throw new Error(`waited in vain for a draft of ${name}${holds.length ? ' holding what was asked' : ''}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Grants the window a file the way a drop does and opens it in a tab. */
export async function openFile(run, file) {
  const choice = await grantByDrop(run.driver, [file]);
  return page(run, `return OmbraDocuments.openChosen(arguments[0]).then(() => true);`, choice.opened);
}

/** The subtypes of the annotations of every page, as qpdf reads the file. */
export function annotationsIn(file) {
  const json = JSON.parse(execFileSync('qpdf', ['--json=1', '--json-key=objects', file]).toString());
  const objects = json.objects || {};
  return Object.values(objects)
    .filter((o) => o && typeof o === 'object' && o['/Type'] === '/Annot')
    .map((o) => o['/Subtype']);
}

/** Page 1 of a PDF as poppler draws it at 72 dpi (one pixel a point): RGB pixels and what it said. */
function drawn(file) {
  const out = spawnSync('pdftoppm', ['-r', '72', '-f', '1', '-l', '1', file], { maxBuffer: 64 << 20 });
  const m = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(out.stdout.subarray(0, 32).toString('latin1'));
  if (out.status !== 0 || !m) throw new Error(`pdftoppm could not draw ${file}: ${out.stderr}`);
  return { width: Number(m[1]), pixels: out.stdout.subarray(m[0].length), said: out.stderr.toString() };
}

/**
 * How much of the band edit() highlights is tinted on page 1 of `file` against the same page of
 * the unannotated `plain` bytes: the share of pixels, light in `plain`, whose blue fell by more
 * than 30 (the highlight's yellow), and what poppler said while drawing.
 */
function markShown(file, plain) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-plain-'));
  const plainFile = path.join(dir, 'plain.pdf');
  fs.writeFileSync(plainFile, plain);
  const [before, after] = [drawn(plainFile), drawn(file)];
  fs.rmSync(dir, { recursive: true, force: true });
  const height = before.pixels.length / 3 / before.width;
  const [x1, y1, x2, y2] = BAND;
  let light = 0;
  let tinted = 0;
  for (let y = height - y2 + 1; y < height - y1 - 1; y++) {
    for (let x = x1 + 1; x < x2 - 1; x++) {
      const at = (y * before.width + x) * 3;
      const [r, g, b] = before.pixels.subarray(at, at + 3);
      if (r + g + b < 600) continue; // the page's own words
      light += 1;
      if (after.pixels[at + 2] < b - 30) tinted += 1;
    }
  }
  return { share: light > 0 ? Math.round((tinted / light) * 100) / 100 : 0, said: after.said };
}

/** Asserts that page 1 of `file` shows the highlight edit() makes, drawn without complaint. */
export function assertMarked(file, plain) {
  const mark = markShown(file, plain);
  assert.ok(mark.share > 0.9, `the highlight is drawn: ${JSON.stringify(mark)}`);
  assert.equal(mark.said, '', 'poppler draws the page without complaint');
}
