// Gathers a corpus of PDFs from installed Debian packages into a folder outside the repository:
// every file a package lists that is a PDF (or a gzipped one), by default a sample of at most
// --per-package files from each package, the same bytes only once. Writes sources.tsv (file,
// package, where from, bytes, sha256) beside them and prints how many each package gave.
//
//   node bench/corpus/gather.mjs --out DIR [--install] [--packages a,b,...] [--all-installed]
//                                [--per-package N] [--max-mb M]
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

// The documentation of the PDF libraries and of TeX (made by many programs: pdfTeX, LuaTeX,
// dvipdfmx, Ghostscript, METAPOST), and the test data of a -dev package. Debian ships no PDF in
// poppler's or qpdf's documentation; their packages are listed so that the list says so.
export const PACKAGES = [
  'ghostscript-doc', 'libpoppler-glib-doc', 'libqpdf-dev', 'qpdf',
  'texlive-latex-base-doc', 'texlive-latex-recommended-doc', 'texlive-pictures-doc',
  'texlive-fonts-recommended-doc', 'texlive-metapost-doc', 'texlive-science-doc',
  'golang-github-jung-kurt-gofpdf-dev',
];

const DPKG_INFO = '/var/lib/dpkg/info';

function parseArgs(argv) {
  const o = { out: null, install: false, packages: PACKAGES, all: false, perPackage: 25, maxMb: 50 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--out') o.out = path.resolve(value());
    else if (a === '--install') o.install = true;
    else if (a === '--packages') o.packages = value().split(',').map((p) => p.trim()).filter(Boolean);
    else if (a === '--all-installed') o.all = true;
    else if (a === '--per-package') o.perPackage = Number(value());
    else if (a === '--max-mb') o.maxMb = Number(value());
    else throw new Error(`unknown argument ${a}`);
  }
  if (!o.out) throw new Error('--out DIR is needed: the folder the PDFs are gathered into');
  if (!(o.perPackage >= 1) || !(o.maxMb > 0)) throw new Error('--per-package and --max-mb take positive numbers');
  for (const p of o.packages) if (!/^[a-z0-9][a-z0-9+.-]+$/.test(p)) throw new Error(`not a package name: ${p}`);
  return o;
}

/** The repository this script is in, or null. */
function repository() {
  try {
    return execFileSync('git', ['rev-parse', '--show-toplevel'], { cwd: path.dirname(fileURLToPath(import.meta.url)), stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
  } catch (e) {
    return null;
  }
}

const inside = (dir, root) => dir === root || dir.startsWith(root + path.sep);

/** The files dpkg lists for each installed package: Map package → paths. */
function installedFiles(only) {
  const lists = new Map();
  for (const f of fs.readdirSync(DPKG_INFO)) {
    if (!f.endsWith('.list')) continue;
    const pkg = f.slice(0, -'.list'.length).replace(/:.*$/, '');
    if (only && !only.has(pkg)) continue;
    const paths = fs.readFileSync(path.join(DPKG_INFO, f), 'utf8').split('\n').filter(Boolean);
    lists.set(pkg, (lists.get(pkg) || []).concat(paths));
  }
  return lists;
}

/** Whether the bytes start like a PDF somewhere in their first KiB. */
const looksPdf = (bytes) => bytes.subarray(0, 1024).includes('%PDF-');

/** A pick of at most `n` paths spread over the list: the same pick on every machine. */
function sample(paths, n) {
  if (paths.length <= n) return paths;
  const key = (p) => crypto.createHash('sha256').update(p).digest('hex');
  return [...paths].sort((a, b) => key(a).localeCompare(key(b))).slice(0, n).sort();
}

function main() {
  const o = parseArgs(process.argv.slice(2));
  const repo = repository();
  if (repo && (inside(o.out, repo) || inside(repo, o.out))) throw new Error(`${o.out} is in the repository ${repo}: gather outside it`);
  if (o.install) {
    // Install what is missing; a name Debian does not have stops here with apt's own words.
    execFileSync('apt-get', ['install', '-y', '--no-install-recommends', ...o.packages], { stdio: 'inherit', env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' } });
  }
  const lists = installedFiles(o.all ? null : new Set(o.packages));
  fs.mkdirSync(o.out, { recursive: true });
  const seen = new Map();
  for (const f of fs.readdirSync(o.out)) {
    if (f === 'sources.tsv') for (const line of fs.readFileSync(path.join(o.out, f), 'utf8').split('\n').slice(1)) if (line) seen.set(line.split('\t')[4], line.split('\t')[0]);
  }
  const rows = [];
  const report = [];
  const packages = o.all ? [...lists.keys()].sort() : o.packages;
  for (const pkg of packages) {
    const paths = (lists.get(pkg) || []).filter((p) => /\.pdf(\.gz)?$/i.test(p));
    if (!lists.has(pkg)) {
      report.push([pkg, 'not installed', 0, 0]);
      continue;
    }
    const real = paths.filter((p) => { try { return fs.statSync(p).isFile(); } catch (e) { return false; } });
    let taken = 0;
    let skipped = 0;
    for (const from of sample(real, o.perPackage)) {
      let bytes = fs.readFileSync(from);
      if (from.endsWith('.gz')) {
        try { bytes = zlib.gunzipSync(bytes); } catch (e) { skipped += 1; continue; }
      }
      const sha = crypto.createHash('sha256').update(bytes).digest('hex');
      if (bytes.length > o.maxMb * 1048576 || !looksPdf(bytes) || seen.has(sha)) {
        skipped += 1;
        continue;
      }
      const base = path.basename(from).replace(/\.gz$/i, '');
      const dir = path.join(o.out, pkg);
      fs.mkdirSync(dir, { recursive: true });
      const name = fs.existsSync(path.join(dir, base)) ? base.replace(/\.pdf$/i, `-${sha.slice(0, 8)}.pdf`) : base;
      fs.writeFileSync(path.join(dir, name), bytes);
      const rel = path.join(pkg, name);
      seen.set(sha, rel);
      rows.push([rel, pkg, from, bytes.length, sha]);
      taken += 1;
    }
    if (real.length || !o.all) report.push([pkg, real.length ? 'installed' : 'installed, lists no PDF', real.length, taken, skipped]);
  }
  const tsv = path.join(o.out, 'sources.tsv');
  const fresh = !fs.existsSync(tsv);
  fs.appendFileSync(tsv, (fresh ? 'file\tpackage\tfrom\tbytes\tsha256\n' : '') + rows.map((r) => r.join('\t')).join('\n') + (rows.length ? '\n' : ''));
  process.stdout.write(`| package | state | PDFs it lists | taken | left out (same bytes, too large, not a PDF) |\n|---|---|---|---|---|\n`);
  for (const [pkg, state, listed, taken, skipped] of report) process.stdout.write(`| ${pkg} | ${state} | ${listed} | ${taken} | ${skipped || 0} |\n`);
  process.stdout.write(`\n${rows.length} PDFs gathered into ${o.out}; where each came from: ${tsv}\n`);
}

try {
  main();
} catch (e) {
  process.stderr.write(`${e.message}\n`);
  process.exitCode = 2;
}
