// Started with a PDF, the window shows page 1 and its chrome natively before the page's scripts
// run, where the page then puts page 1; the page's own drawing takes over without a visible
// change. Pictures are the X server's (the view's own screenshots miss what is drawn over it).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { start, tempHome, inPage, call, poll, buildDir } from './harness.mjs';
import { bookPdf, write } from './pdfs.mjs';

const GRAB = process.env.OMBRA_X11_GRAB;
const layout = createRequire(import.meta.url)(path.join(path.dirname(new URL(import.meta.url).pathname), '../../front/launch-layout.js'));
/** At most this share of the window's pixels may change clearly at the hand-over. */
const MOST_CHANGED = 0.02;
const HOLD = { OMBRA_TEST_HOLD_LAUNCH: '1' };
const shots = path.join(buildDir, 'e2e-screens');
fs.mkdirSync(shots, { recursive: true });

/** The app's window, once mapped. */
const windowId = () => poll(() => {
  try { return execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'Ombra'], { encoding: 'utf8' }).trim().split('\n')[0]; } catch (e) { return null; }
}, 'the window');

function readPpm(file) {
  const b = fs.readFileSync(file);
  const head = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(b.subarray(0, 40).toString('latin1'));
  return { width: Number(head[1]), height: Number(head[2]), data: b.subarray(head[0].length) };
}

function grab(id, name) {
  const file = path.join(shots, `${name}.ppm`);
  execFileSync(GRAB, ['shot', id, file]);
  return readPpm(file);
}

/** Frames of the window for `seconds`, read back as {at, width, height, data}. */
function frames(file) {
  const b = fs.readFileSync(file);
  const out = [];
  for (let o = 0; o + 16 <= b.length;) {
    const at = b.readDoubleLE(o);
    const width = b.readUInt32LE(o + 8);
    const height = b.readUInt32LE(o + 12);
    const n = width * height * 3;
    out.push({ at, width, height, data: b.subarray(o + 16, o + 16 + n) });
    o += 16 + n;
  }
  return out;
}

const differs = (a, i, c, limit = 8) => Math.abs(a[i] - c[0]) > limit || Math.abs(a[i + 1] - c[1]) > limit || Math.abs(a[i + 2] - c[2]) > limit;

/** The box of what is not the document area's colour inside it (page 1), or null. */
function pageBox(shot, area, colour) {
  let x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
  for (let y = Math.ceil(area.top); y < Math.floor(area.bottom); y++) {
    for (let x = Math.ceil(area.left); x < Math.floor(area.right); x++) {
      if (!differs(shot.data, (y * shot.width + x) * 3, colour)) continue;
      x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
    }
  }
  return x1 < 0 ? null : { left: x0, top: y0, width: x1 - x0 + 1, height: y1 - y0 + 1 };
}

/** The share of the pixels inside `area` that are `colour`. */
function share(shot, area, colour) {
  let n = 0, all = 0;
  for (let y = Math.ceil(area.top); y < Math.floor(area.bottom); y++) {
    for (let x = Math.ceil(area.left); x < Math.floor(area.right); x++, all++) if (!differs(shot.data, (y * shot.width + x) * 3, colour)) n++;
  }
  return all ? n / all : 0;
}

/** The share of the pixels that differ clearly between two pictures of one size. */
function changed(a, b) {
  let n = 0;
  for (let i = 0; i < a.data.length; i += 3) if (differs(a.data, i, [b.data[i], b.data[i + 1], b.data[i + 2]], 64)) n++;
  return n / (a.width * a.height);
}

/** The document area as the table lays it out in a window of this size. */
function tableArea(width, height) {
  const sum = (list) => list.reduce((n, b) => n + b.size, 0);
  return { left: sum(layout.chrome.left), top: sum(layout.chrome.top), right: width, bottom: height - sum(layout.chrome.bottom) };
}

/** Where the page puts page 1 and the document area, once it has drawn it. */
const settled = (driver) => inPage(driver, `await until(() => document.documentElement.dataset.ready === 'true'
      && OmbraDocuments.active && OmbraDocuments.active.drawnFirst && !document.querySelector('.page-preview-picture'), 30000);
    const r = OmbraDocuments.active.viewer.getPageView(0).div.getBoundingClientRect();
    const a = document.getElementById('doc-area').getBoundingClientRect();
    return { page: { left: r.left, top: r.top, width: r.width, height: r.height }, area: { left: a.left, top: a.top, right: a.right, bottom: a.bottom } };`);

/** Starts held, waits for the cover, releases the page and records the frames of the hand-over. */
async function launch(file, home, name) {
  const run = await start([file], home, { ready: false, env: HOLD });
  try {
    const id = await windowId();
    const first = grab(id, `${name}-first`);
    const area = tableArea(first.width, first.height);
    const held = await poll(() => {
      const shot = grab(id, `${name}-held`);
      const box = pageBox(shot, area, layout.chrome.doc);
      return box && box.width * box.height > 20000 ? { shot, box } : null;
    }, 'page 1 over the view before the page\'s scripts run', 30000);
    assert.equal(await run.driver.executeScript('return document.documentElement.dataset.ready || null'), null, 'the page\'s scripts had not run');
    const recording = path.join(shots, `${name}-frames.raw`);
    const recorder = import('node:child_process').then(({ spawn }) => new Promise((resolve) => {
      const p = spawn(GRAB, ['frames', id, recording, '4', '40']);
      p.on('close', resolve);
    }));
    await new Promise((r) => setTimeout(r, 100));
    await run.driver.executeScript('OmbraLaunch.release()');
    const final = await settled(run.driver);
    await recorder;
    return { run, held, final, recording };
  } catch (e) {
    await run.stop();
    throw e;
  }
}

test('page 1 is on screen before the page\'s scripts run, in the place the page then gives it, fresh and with the layout kept', async () => {
  assert.ok(GRAB, 'OMBRA_X11_GRAB is set');
  const home = tempHome();
  const book = write(path.join(home.HOME, 'book.pdf'), bookPdf());
  const state = path.join(home.XDG_DATA_HOME, 'studio.tavo.ombra', 'first-page.json');
  for (const round of ['fresh', 'kept']) {
    const { run, held, final, recording } = await launch(book, home, `cover-${round}`);
    try {
      // Page 1 as far as the document area shows it.
      const p = final.page;
      const a = final.area;
      const shown = { left: Math.max(p.left, a.left), top: Math.max(p.top, a.top) };
      shown.width = Math.min(p.left + p.width, a.right) - shown.left;
      shown.height = Math.min(p.top + p.height, a.bottom) - shown.top;
      for (const k of ['left', 'top', 'width', 'height']) {
        assert.ok(Math.abs(held.box[k] - shown[k]) <= 2, `${round}: ${k} of page 1 before the scripts ${JSON.stringify(held.box)}, after ${JSON.stringify(shown)}`);
      }
      // The hand-over: the first frame that differs from the held one, against the last before it.
      const list = frames(recording);
      assert.ok(list.length > 10, 'frames were recorded');
      let before = list[0];
      let after = null;
      for (const f of list.slice(1)) {
        if (changed(before, f) > 0.001) { after = f; break; }
        before = f;
      }
      assert.ok(after, `${round}: the window changed after the page went on`);
      const share = changed(before, after);
      assert.ok(share < MOST_CHANGED, `${round}: ${(share * 100).toFixed(2)} % of the window changed at the hand-over`);
      if (round === 'fresh') await poll(() => fs.existsSync(state), 'the layout kept for the next start');
    } finally {
      await run.stop();
    }
  }
});

/** The window's place on the screen (its drawn area, without the window manager's frame). */
function placeOf(id) {
  const g = Object.fromEntries(execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' })
    .trim().split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
  return { x: g.X, y: g.Y, width: g.WIDTH, height: g.HEIGHT };
}

/** The part of a frame of the whole screen (every `step`th pixel) inside `r`, as a picture of its own. */
function crop(frame, r, step) {
  const x0 = Math.floor(r.x / step), y0 = Math.floor(r.y / step);
  const width = Math.min(Math.floor(r.width / step), frame.width - x0), height = Math.min(Math.floor(r.height / step), frame.height - y0);
  const data = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) frame.data.copy(data, y * width * 3, ((y0 + y) * frame.width + x0) * 3, ((y0 + y) * frame.width + x0 + width) * 3);
  return { width, height, data };
}

test('from its first picture on, the window shows page 1 and its chrome: nothing blank or white comes first', async () => {
  assert.ok(GRAB, 'OMBRA_X11_GRAB is set');
  const home = tempHome();
  const book = write(path.join(home.HOME, 'book.pdf'), bookPdf());
  // The whole screen from before the program starts, every 4th pixel, long enough for a loaded machine.
  const STEP = 4;
  const recording = path.join(shots, 'cover-appear-frames.raw');
  const { spawn } = await import('node:child_process');
  const recorder = new Promise((resolve, reject) => {
    const p = spawn(GRAB, ['frames', '0', recording, '30', '20', String(STEP)]);
    p.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`the screen recorder ended with ${code}`))));
  });
  await poll(() => fs.existsSync(recording) && fs.statSync(recording).size > 0, 'the screen recording under way');
  const run = await start([book], home, { ready: false, env: HOLD });
  try {
    const id = await windowId();
    const place = placeOf(id);
    await recorder;
    const list = frames(recording);
    const before = crop(list[0], place, STEP);
    const area = tableArea(place.width, place.height);
    const scaled = { left: area.left / STEP, top: area.top / STEP, right: area.right / STEP, bottom: area.bottom / STEP };
    const least = 20000 / (STEP * STEP);
    // Each frame's window: what was there before (not drawn yet), page 1 on the document area, or neither.
    const kinds = list.map((f) => {
      const w = crop(f, place, STEP);
      if (w.data.equals(before.data)) return 'before';
      const box = pageBox(w, scaled, layout.chrome.doc);
      // Page 1 lies on the document area's colour: a window of one other colour is not it.
      return box && box.width * box.height > least && share(w, scaled, layout.chrome.doc) > 0.05 ? 'page' : 'other';
    });
    const first = kinds.indexOf('page');
    assert.ok(first > 0, `page 1 appeared in the ${list.length} frames recorded (seen: ${[...new Set(kinds)].join(', ')})`);
    const blank = kinds.slice(0, first).indexOf('other');
    assert.equal(blank, -1, `frame ${blank} (${(list[blank]?.at - list[0].at).toFixed(0)} ms) showed the window without page 1 before it`);
    // Until the page goes on (held here) the cover stays: no frame loses page 1 again, for a second after it came.
    const after = kinds.slice(first, first + 20);
    assert.ok(after.every((k) => k === 'page'), `page 1 stayed on the window: ${after.join(' ')}`);
  } finally {
    await run.stop();
  }
});

test('an encrypted PDF gets no cover', async () => {
  const home = tempHome();
  const plain = write(path.join(home.HOME, 'plain.pdf'), bookPdf());
  const locked = path.join(home.HOME, 'locked.pdf');
  execFileSync('qpdf', ['--encrypt', '', 'owner', '256', '--', plain, locked]);
  const run = await start([locked], home, { ready: false, env: HOLD });
  try {
    const id = await windowId();
    // The native side has decided: no picture, so no cover.
    assert.deepEqual(await call(run.driver, 'first_page_preview', {}), { ok: null });
    const shot = grab(id, 'cover-encrypted');
    assert.equal(pageBox(shot, tableArea(shot.width, shot.height), layout.chrome.doc), null, 'nothing in the document area');
  } finally {
    await run.stop();
  }
});

/** Whether the window shows the cover: its title band is one plain colour (the page's has its tabs and title). */
function covered(shot) {
  const y0 = 4;
  const y1 = layout.chrome.top[0].size - 4;
  const first = [shot.data[(y0 * shot.width + 4) * 3], shot.data[(y0 * shot.width + 4) * 3 + 1], shot.data[(y0 * shot.width + 4) * 3 + 2]];
  for (let y = y0; y < y1; y++) for (let x = 4; x < shot.width - 4; x++) if (differs(shot.data, (y * shot.width + x) * 3, first, 2)) return false;
  return true;
}

test('with the interface at 125 %, the ribbon folded, a narrow window or the dark theme, page 1 is drawn where the page puts it, or not at all', async () => {
  const settings = (home, value) => {
    const dir = path.join(home.XDG_CONFIG_HOME, 'studio.tavo.ombra');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'settings.json'), JSON.stringify(value));
  };
  const cases = [
    { name: 'scale-125', before: (home) => settings(home, { 'ui.ombra.settings': { general: { scale: 125 } } }) },
    { name: 'dark', before: (home) => settings(home, { uiTheme: 'dark' }) },
    {
      name: 'ribbon-folded',
      // A first run folds the ribbon, and the page keeps its layout for the next.
      before: async (home, book) => {
        const first = await start([book], home);
        try {
          await inPage(first.driver, `await until(() => OmbraDocuments.active && OmbraDocuments.active.drawnFirst, 30000);
            document.querySelector('.ribbon-collapse-btn').click(); return true;`);
          const state = path.join(home.XDG_DATA_HOME, 'studio.tavo.ombra', 'first-page.json');
          const whole = layout.chrome.top.reduce((n, b) => n + b.size, 0);
          await poll(() => {
            try { return JSON.parse(fs.readFileSync(state, 'utf8')).chrome.top.reduce((n, b) => n + b.size, 0) < whole - 10; } catch (e) { return false; }
          }, 'the folded ribbon kept', 60000);
        } finally {
          await first.stop();
        }
      },
    },
    { name: 'narrow', during: (id) => execFileSync('xdotool', ['windowsize', id, '780', '700']) },
  ];
  const seen = [];
  for (const c of cases) {
    const home = tempHome();
    const book = write(path.join(home.HOME, 'book.pdf'), bookPdf());
    if (c.before) await c.before(home, book);
    const run = await start([book], home, { ready: false, env: HOLD });
    try {
      const id = await windowId();
      // The native side has its picture, so a cover there would be drawn by now.
      assert.notEqual((await call(run.driver, 'first_page_preview', {})).ok, null, `${c.name}: the picture is drawn`);
      if (c.during) {
        c.during(id);
        await poll(() => grab(id, `cover-${c.name}-size`).width === 780, `${c.name}: the window at its new size`);
      }
      const shot = await poll(() => {
        const s = grab(id, `cover-${c.name}`);
        // Drawn at least once: either the cover or the page's own first drawing.
        return s.data.some((v) => v !== 0) ? s : null;
      }, `${c.name}: the window drawn`);
      await run.driver.executeScript('OmbraLaunch.release()');
      const final = await settled(run.driver);
      seen.push(`${c.name}: ${covered(shot) ? 'cover' : 'none'}`);
      if (!covered(shot)) continue;
      const a = final.area;
      const i = ((Math.floor(a.bottom) - 5) * shot.width + Math.floor(a.right) - 5) * 3;
      const box = pageBox(shot, a, [shot.data[i], shot.data[i + 1], shot.data[i + 2]]);
      assert.ok(box, `${c.name}: the cover shows page 1`);
      const p = final.page;
      const shown = { left: Math.max(p.left, a.left), top: Math.max(p.top, a.top) };
      shown.width = Math.min(p.left + p.width, a.right) - shown.left;
      shown.height = Math.min(p.top + p.height, a.bottom) - shown.top;
      for (const k of ['left', 'top', 'width', 'height']) {
        assert.ok(Math.abs(box[k] - shown[k]) <= 2, `${c.name}: ${k} of page 1 on the cover ${JSON.stringify(box)}, after ${JSON.stringify(shown)}`);
      }
    } finally {
      await run.stop();
    }
  }
  // The folded ribbon was kept by the page's report: that one is drawn, and was checked above.
  assert.ok(seen.includes('ribbon-folded: cover'), seen.join(', '));
});

test('under a window manager, page 1 stays where it was first drawn and the hand-over changes little of the window', async (t) => {
  assert.ok(GRAB, 'OMBRA_X11_GRAB is set');
  const { spawn } = await import('node:child_process');
  const xprop = () => { try { return execFileSync('xprop', ['-root', '_NET_SUPPORTED'], { encoding: 'utf8' }); } catch (e) { return ''; } };
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  const home = tempHome();
  const book = write(path.join(home.HOME, 'book.pdf'), bookPdf());
  const STEP = 4;
  const recording = path.join(shots, 'cover-managed-frames.raw');
  let run = null;
  try {
    await poll(() => /_NET_WM_MOVERESIZE/.test(xprop()), 'openbox');
    const recorder = new Promise((resolve, reject) => {
      const p = spawn(GRAB, ['frames', '0', recording, '16', '15', String(STEP)]);
      p.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`the screen recorder ended with ${code}`))));
    });
    await poll(() => fs.existsSync(recording) && fs.statSync(recording).size > 0, 'the screen recording under way');
    run = await start([book], home, { ready: false, env: HOLD });
    const id = await windowId();
    const mapped = placeOf(id);
    // Held long enough for the page's own start (its caption among it) to have happened under the cover.
    await poll(() => run.driver.executeScript('return Boolean(window.OmbraLaunch)'), 'the page begun');
    await new Promise((r) => setTimeout(r, 1500));
    const released = Date.now();
    await run.driver.executeScript('OmbraLaunch.release()');
    await settled(run.driver);
    const place = placeOf(id);
    assert.deepEqual({ x: place.x, y: place.y }, { x: mapped.x, y: mapped.y }, 'the window\'s content stays where it was mapped');
    await recorder;
    const list = frames(recording);
    const windows = list.map((f) => crop(f, place, STEP));
    const area = tableArea(place.width, place.height);
    const scaled = { left: area.left / STEP, top: area.top / STEP, right: area.right / STEP, bottom: area.bottom / STEP };
    const first = windows.findIndex((w) => {
      const box = pageBox(w, scaled, layout.chrome.doc);
      return box && box.width * box.height > 20000 / (STEP * STEP) && share(w, scaled, layout.chrome.doc) > 0.05;
    });
    assert.ok(first > 0, `page 1 appeared in the ${list.length} frames recorded`);
    // From page 1's first picture to the page's own: the largest change from one frame to the next.
    let handOver = -1;
    let most = 0;
    for (let i = first + 1; i < windows.length; i++) {
      const change = changed(windows[i - 1], windows[i]);
      most = Math.max(most, change);
      if (list[i].at > released && change > 0.001) { handOver = i; break; }
    }
    assert.ok(handOver > 0, 'the page took over within the recording');
    t.diagnostic(`the most that changed at once: ${(most * 100).toFixed(2)} % of the window`);
    assert.ok(most < MOST_CHANGED, `${(most * 100).toFixed(2)} % of the window changed at once between page 1's first picture and the page's own`);
  } finally {
    if (run) await run.stop();
    wm.kill();
  }
});
