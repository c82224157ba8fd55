// Where a process tree's memory is: per process (by its program's name) the PSS of
// smaps_rollup split into anonymous, file-backed and shared memory, and the mappings that hold
// the most PSS (by file name; anonymous mappings as [heap], [anon] or [stack]).
import fs from 'node:fs';
import path from 'node:path';
import { pids, stat } from '../startup/processes.mjs';

const field = (text, name) => Number((new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text) || [0, 0])[1]) / 1024;

/** The mappings of one process, summed by name: Map name → PSS MiB. */
function mappings(pid) {
  const out = new Map();
  let name = null;
  for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const p = head[1].trim();
      name = !p ? '[anon]' : p.startsWith('/') ? path.basename(p).replace(/ \(deleted\)$/, '') : p;
      continue;
    }
    const pss = /^Pss:\s+(\d+)/.exec(line);
    if (pss && name) out.set(name, (out.get(name) || 0) + Number(pss[1]) / 1024);
  }
  return out;
}

/**
 * The memory of `root` and every process under it: {total, processes: {name: {pss, anon, file,
 * shmem, mappings: Map}}}, in MiB; processes of one program are summed.
 */
export function breakdown(root) {
  const parent = new Map(pids().map((p) => [p, stat(p)?.ppid]));
  const inTree = (p) => { for (let q = p; q; q = parent.get(q)) if (q === root) return true; return false; };
  const processes = {};
  let total = 0;
  for (const p of parent.keys()) {
    if (!inTree(p)) continue;
    try {
      const rollup = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const name = p === root ? 'ui' : path.basename(fs.readlinkSync(`/proc/${p}/exe`)).replace(/^WebKit|Process$/g, '').toLowerCase() || 'other';
      const got = (processes[name] ||= { pss: 0, anon: 0, file: 0, shmem: 0, mappings: new Map() });
      const pss = field(rollup, 'Pss');
      got.pss += pss;
      got.anon += field(rollup, 'Pss_Anon');
      got.file += field(rollup, 'Pss_File');
      got.shmem += field(rollup, 'Pss_Shmem');
      for (const [m, v] of mappings(p)) got.mappings.set(m, (got.mappings.get(m) || 0) + v);
      total += pss;
    } catch { /* gone */ }
  }
  return { total, processes };
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

/** Lines for the medians of several breakdowns of one program and file: `key` names them. */
export function describe(key, list, top = 8) {
  const lines = [];
  const names = [...new Set(list.flatMap((b) => Object.keys(b.processes)))].sort();
  for (const n of names) {
    const of = (what) => median(list.map((b) => b.processes[n]?.[what] || 0)).toFixed(1);
    const maps = new Map();
    for (const b of list) for (const [m, v] of b.processes[n]?.mappings || []) maps.set(m, [...(maps.get(m) || []), v]);
    const biggest = [...maps].map(([m, vs]) => [m, median([...vs, ...Array(list.length - vs.length).fill(0)])])
      .sort((a, b) => b[1] - a[1]).slice(0, top).map(([m, v]) => `${m}:${v.toFixed(1)}`);
    lines.push(`memory ${key} process=${n} pss=${of('pss')} anon=${of('anon')} file=${of('file')} shmem=${of('shmem')} biggest="${biggest.join(' ')}"`);
  }
  return lines;
}
