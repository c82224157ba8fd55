// What the start-up benchmarks share: when a process started, and how the bare window is run so
// that it draws as the application does.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

const ticks = Number(execFileSync('getconf', ['CLK_TCK']).toString());
// The kernel counts a process's start in ticks since boot. /proc/stat's btime is the boot in whole
// seconds (up to a second early); the clock less /proc/uptime places it to the hundredth.
const boot = Date.now() - Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;

export const pids = () => fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);

/** {ppid, start in ms since the epoch} of a process, or null when it is gone. */
export function stat(pid) {
  try {
    const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(f[1]), start: boot + (Number(f[19]) / ticks) * 1000 };
  } catch { return null; }
}

/** Whether `pid` runs under `ancestor` (its child, its child's child, ...). */
function descends(pid, ancestor) {
  for (let q = stat(pid)?.ppid; q; q = stat(q)?.ppid) if (q === ancestor) return true;
  return false;
}

/**
 * The newest process running `binary`: {pid, start}, or null. With `ancestor`, only one that runs
 * under it (other runs of the same build on the machine are not counted).
 */
export function newest(binary, ancestor) {
  let best = null;
  for (const pid of pids()) {
    let exe;
    try { exe = fs.readlinkSync(`/proc/${pid}/exe`); } catch { continue; }
    if (exe !== binary) continue;
    if (ancestor && !descends(pid, ancestor)) continue;
    const s = stat(pid);
    if (s && (!best || s.start > best.start)) best = { pid, start: s.start };
  }
  return best;
}

/** A GPU the web process can render with: a DRM render node it may open (the application's test). */
function renderNode() {
  try {
    return fs.readdirSync('/dev/dri').some((n) => {
      if (!n.startsWith('renderD')) return false;
      try { fs.accessSync(`/dev/dri/${n}`, fs.constants.R_OK | fs.constants.W_OK); return true; } catch { return false; }
    });
  } catch { return false; }
}

/** The bare window's arguments that give it the application's hardware-acceleration policy. */
export const drawnLikeTheApp = renderNode() ? [] : ['--never-accelerate'];

/**
 * What smaps_rollup gives under `field` (such as "Pss" or "Anonymous"), in MiB, summed over the
 * web processes that run under `root`.
 */
export function webMemory(root, field) {
  const pattern = new RegExp(`^${field}:\\s+(\\d+)`, 'm');
  let kib = 0;
  for (const p of pids()) {
    if (!descends(p, root)) continue;
    try {
      if (!fs.readlinkSync(`/proc/${p}/exe`).endsWith('WebKitWebProcess')) continue;
      kib += Number(pattern.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'))[1]);
    } catch { /* gone */ }
  }
  return kib / 1024;
}
