// "Shown" by the screen, the same for every program: the X server's pictures of the whole screen
// at FPS a second (tests/e2e/tools/x11-grab, every STEP-th pixel), and the first frame after which
// page 1's area matches its settled picture (the last frame) within a small tolerance, and the
// first after which it holds that picture's layout (page 1 drawn by any renderer). Page 1's
// area is the middle of the program's window (a third across, from a quarter to three quarters
// down): each program puts page 1 across it as it opens, and none has its chrome there.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const FPS = 30;
const STEP = 4;
/** A pixel differs when a channel differs by more than this; the area matches when at most MOST_DIFFERENT of its pixels do. */
const CHANNEL = 40;
const MOST_DIFFERENT = 0.01;

/** Starts recording the screen for `seconds`; answers {done, file}. */
export function record(grab, seconds) {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-screen-')), 'frames.raw');
  const p = spawn(grab, ['frames', '0', file, String(seconds), String(FPS), String(STEP)], { stdio: 'ignore' });
  const done = new Promise((resolve) => p.on('close', resolve));
  return { done, file };
}

function frames(file) {
  const b = fs.readFileSync(file);
  const out = [];
  for (let o = 0; o + 16 <= b.length;) {
    const width = b.readUInt32LE(o + 8);
    const height = b.readUInt32LE(o + 12);
    out.push({ at: b.readDoubleLE(o), width, height, data: b.subarray(o + 16, o + 16 + width * height * 3) });
    o += 16 + width * height * 3;
  }
  return out;
}

/** The geometry of the newest visible window of process `pid`, else titled with `name`, in screen pixels; null when none. */
export function windowRect(pid, name) {
  const search = (args) => {
    try { return execFileSync('xdotool', ['search', '--onlyvisible', ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim().split('\n').filter(Boolean); } catch { return []; }
  };
  try {
    let ids = pid ? search(['--pid', String(pid)]) : [];
    if (!ids.length && name) ids = search(['--name', name]);
    if (!ids.length) return null;
    const g = execFileSync('xdotool', ['getwindowgeometry', '--shell', ids.at(-1)], { encoding: 'utf8' });
    const v = Object.fromEntries(g.trim().split('\n').map((l) => l.split('=')));
    return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
  } catch {
    return null;
  }
}

/** Blocks of BLOCK × BLOCK samples (16 px) for the layout of page 1: a block is inked when a sample in it is dark. */
const BLOCK = 4;
const DARK = 3 * 128;
/** The layout matches when at most this share of the blocks differ in being inked. */
const MOST_MOVED = 0.1;

/** The first frame from which on every frame answers `matches`; its wall-clock time. */
function firstOfLastRun(list, matches) {
  let first = list.length - 1;
  while (first > 0 && matches(list[first - 1])) first--;
  return list[first].at;
}

/**
 * Page 1 on screen, read from the recording: `shown`, the wall-clock time (ms) of the first frame
 * from which on the window's middle matches the last frame's; and `picture`, of the first frame
 * from which on it holds the last frame's layout (which of its 16-pixel blocks hold ink), so
 * that page 1 drawn first by another renderer than the one that settles (glyphs hinted or not,
 * heavier or lighter) counts, while a blank, partly drawn or misplaced page does not. NaN when
 * the recording has no frames. Removes the recording.
 */
export function shownAt(file, rect) {
  const list = frames(file);
  fs.rmSync(path.dirname(file), { recursive: true, force: true });
  if (!list.length || !rect) return { shown: NaN, picture: NaN };
  const last = list.at(-1);
  const x0 = Math.floor((rect.x + rect.width / 3) / STEP), x1 = Math.floor((rect.x + (2 * rect.width) / 3) / STEP);
  const y0 = Math.floor((rect.y + rect.height / 4) / STEP), y1 = Math.floor((rect.y + (3 * rect.height) / 4) / STEP);
  const sameSize = (f) => f.width === last.width && f.height === last.height;
  const pixels = (f) => {
    let n = 0;
    for (let y = y0; y < y1; y++) {
      for (let x = x0; x < x1; x++) {
        const i = (y * f.width + x) * 3;
        if (Math.abs(f.data[i] - last.data[i]) > CHANNEL || Math.abs(f.data[i + 1] - last.data[i + 1]) > CHANNEL || Math.abs(f.data[i + 2] - last.data[i + 2]) > CHANNEL) n++;
      }
    }
    return n <= MOST_DIFFERENT * (x1 - x0) * (y1 - y0);
  };
  const inked = (f, bx, by) => {
    for (let y = by; y < by + BLOCK; y++) {
      for (let x = bx; x < bx + BLOCK; x++) {
        const i = (y * f.width + x) * 3;
        if (f.data[i] + f.data[i + 1] + f.data[i + 2] < DARK) return true;
      }
    }
    return false;
  };
  const layout = (f) => {
    let moved = 0, all = 0;
    for (let y = y0; y + BLOCK <= y1; y += BLOCK) {
      for (let x = x0; x + BLOCK <= x1; x += BLOCK, all++) if (inked(f, x, y) !== inked(last, x, y)) moved++;
    }
    return moved <= MOST_MOVED * all;
  };
  return {
    shown: firstOfLastRun(list, (f) => sameSize(f) && pixels(f)),
    picture: firstOfLastRun(list, (f) => sameSize(f) && layout(f)),
  };
}
