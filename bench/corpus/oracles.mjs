// What poppler and qpdf say about a PDF: pdfinfo's page count and complaints, qpdf --check's
// problems, the highlights qpdf finds, and page 1 as pdftoppm draws it, reduced to a grid of ink.
import { spawnSync } from 'node:child_process';

const BOUND_MS = 120000;

function runTool(cmd, args, options = {}) {
  const out = spawnSync(cmd, args, { timeout: BOUND_MS, maxBuffer: 512 << 20, ...options });
  const timedOut = out.error && out.error.code === 'ETIMEDOUT';
  return { status: timedOut ? 'timeout' : out.status, stdout: out.stdout || Buffer.alloc(0), stderr: (out.stderr || '').toString('latin1') };
}

const lines = (text) => text.split('\n').map((l) => l.trimEnd()).filter((l) => l !== '');
const popplerPassword = (password) => (password ? ['-upw', password] : []);

/** pdfinfo: {pages (null when it cannot tell), encrypted, said: its complaints}. */
export function pdfinfo(file, password) {
  const out = runTool('pdfinfo', [...popplerPassword(password), file]);
  const text = out.stdout.toString('latin1');
  const pages = /^Pages:\s+(\d+)/m.exec(text);
  return {
    pages: out.status === 0 && pages ? Number(pages[1]) : null,
    encrypted: /^Encrypted:\s+yes/m.test(text),
    needsPassword: /Incorrect password/.test(out.stderr),
    said: named(out.stderr, file),
  };
}

// qpdf --check's banner and its report of rights and encryption are not problems.
const QPDF_PROBLEM = /WARNING|ERROR|error|damaged|not found|invalid|unable|can't|cannot/i;
const QPDF_FINE = /^No syntax or stream encoding errors found|^errors that qpdf cannot detect|^checking |^PDF Version|^File is (not )?(encrypted|linearized)/;

/**
 * The tool's lines with the file's own path said as FILE, and where a line names an object, its
 * offset as N (an update moves the objects it rewrites), so two files' lines compare.
 */
const named = (text, file) => lines(text.split(file).join('FILE').replace(/(object \d+ \d+(?: at|,) offset )\d+/g, '$1N'));

/** qpdf --check: {status (0 clean, 2 errors, 3 warnings only, 'timeout'), problems: lines}. */
export function qpdfCheck(file, password) {
  const out = runTool('qpdf', ['--check', ...(password ? [`--password=${password}`] : []), file]);
  const all = named(out.stdout.toString('latin1') + '\n' + out.stderr, file);
  return { status: out.status, problems: all.filter((l) => QPDF_PROBLEM.test(l) && !QPDF_FINE.test(l)) };
}

/** The number of /Highlight annotations qpdf finds in the file, or null when it cannot read it. */
export function highlights(file, password) {
  const out = runTool('qpdf', ['--json=1', '--json-key=objects', ...(password ? [`--password=${password}`] : []), file]);
  let json;
  try {
    json = JSON.parse(out.stdout.toString('utf8'));
  } catch (e) {
    return null;
  }
  return Object.values(json.objects || {}).filter((o) => o && typeof o === 'object' && o['/Type'] === '/Annot' && o['/Subtype'] === '/Highlight').length;
}

/** Reads a binary PPM (P6): {width, height, pixels (RGB)} or null. */
function ppm(bytes) {
  const m = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(bytes.subarray(0, 40).toString('latin1'));
  if (!m) return null;
  const width = Number(m[1]);
  const height = Number(m[2]);
  const pixels = bytes.subarray(m[0].length);
  return pixels.length >= width * height * 3 ? { width, height, pixels } : null;
}

export const GRID = 24;

/**
 * Reduces pixels (RGB or RGBA, `step` bytes each; alpha taken over white) to their ink, the mean
 * darkness (0 white, 1 black), and a GRID × GRID grid of the mean darkness of each cell. The same
 * code runs in the page on the window's canvas (its source is sent there), so both drawings are
 * measured alike; darkness rather than a count of dark pixels, so smoothing differs little.
 */
export function inkOf(pixels, width, height, step, grid) {
  const sums = new Float64Array(grid * grid);
  const counts = new Float64Array(grid * grid);
  let total = 0;
  for (let y = 0; y < height; y++) {
    const row = Math.min(grid - 1, Math.floor((y * grid) / height));
    for (let x = 0; x < width; x++) {
      const at = (y * width + x) * step;
      const a = step === 4 ? pixels[at + 3] / 255 : 1;
      const dark = (1 - (0.299 * pixels[at] + 0.587 * pixels[at + 1] + 0.114 * pixels[at + 2]) / 255) * a;
      const cell = row * grid + Math.min(grid - 1, Math.floor((x * grid) / width));
      sums[cell] += dark;
      counts[cell] += 1;
      total += dark;
    }
  }
  return { ink: width * height ? total / (width * height) : 0, grid: Array.from(sums, (s, i) => (counts[i] ? Math.round((s / counts[i]) * 1000) / 1000 : 0)) };
}

/**
 * Page 1 as pdftoppm draws it with its longer side `side` pixels: {width, height, ink, grid, said}
 * or {failed, said}. `side` makes it as large as the window's canvas, so thin lines count alike;
 * `annotations` false leaves the annotations out (poppler draws links' borders, the engine's
 * canvas does not).
 */
export function popplerPage(file, password, side = 1000, { annotations = true } = {}) {
  const hide = annotations ? [] : ['-hide-annotations'];
  const out = runTool('pdftoppm', ['-f', '1', '-l', '1', '-scale-to', String(Math.max(16, Math.round(side))), ...hide, ...popplerPassword(password), file]);
  const image = out.status === 0 ? ppm(out.stdout) : null;
  const said = named(out.stderr, file);
  if (!image) return { failed: out.status === 'timeout' ? 'timeout' : `exit ${out.status}`, said };
  return { width: image.width, height: image.height, ...inkOf(image.pixels, image.width, image.height, 3, GRID), said };
}

/** What poppler says drawing page 1 at a low resolution (a save's result), and whether it drew. */
export function popplerDraws(file, password) {
  const out = runTool('pdftoppm', ['-f', '1', '-l', '1', '-r', '20', ...popplerPassword(password), file]);
  return { drew: out.status === 0 && ppm(out.stdout) !== null, said: named(out.stderr, file) };
}

/** The lines of `after` that `before` does not have. */
export function added(before, after) {
  const had = new Set(before);
  return [...new Set(after)].filter((l) => !had.has(l));
}

// Below this mean darkness a drawing has nothing on it; a page of a few words has ten times more.
const NOTHING = 0.0001;
// Mean difference of the grids' cells above which the two drawings are not the same page.
const OTHER_PAGE = 0.05;

/**
 * Compares the window's page 1 with poppler's: 'blank' (nothing drawn where poppler draws ink),
 * 'differs' (the ink elsewhere, or under half or over twice as much), 'agrees', or 'poppler-failed'.
 */
export function compareDrawings(app, poppler) {
  if (poppler.failed) return { verdict: 'poppler-failed', diff: null };
  let diff = 0;
  for (let i = 0; i < app.grid.length; i++) diff += Math.abs(app.grid[i] - poppler.grid[i]);
  diff = Math.round((diff / app.grid.length) * 1000) / 1000;
  const aspect = (app.width / app.height) / (poppler.width / poppler.height);
  const shape = Math.abs(aspect - 1) > 0.03 ? 'shape' : '';
  if (app.ink < NOTHING && poppler.ink >= NOTHING) return { verdict: 'blank', diff, shape };
  // Half or twice the ink counts on a page with a fair amount of it, not on a few words.
  const ratio = app.ink / poppler.ink;
  const inked = Math.max(app.ink, poppler.ink) >= 0.01;
  return { verdict: diff > OTHER_PAGE || (inked && !(ratio >= 0.5 && ratio <= 2)) ? 'differs' : 'agrees', diff, shape };
}
