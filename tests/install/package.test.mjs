// The Debian package as CPack makes it from this build: it holds what `cmake --install` writes
// and the Debian files beside it (the marker among them), its dependencies come from the binary,
// its copyright file carries the licence of every library and font the page embeds, lintian
// accepts it, and the program unpacked from it starts from that folder in a throw-away home.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { tempHome, poll, xdotool } from '../e2e/harness.mjs';
import { LICENCES, licenceFiles } from '../../cmake/debian.mjs';
import { filesUnder } from './files.mjs';

const buildDir = process.env.OMBRA_BUILD_DIR;
const version = process.env.OMBRA_VERSION;
const work = process.env.OMBRA_PACKAGE_WORK;
const source = path.resolve(import.meta.dirname, '../..');
const arch = execFileSync('dpkg', ['--print-architecture']).toString().trim();
const deb = path.join(work || '.', `tavoombra_${version}_${arch}.deb`);
const installed = path.join(work || '.', 'installed');
const unpacked = path.join(work || '.', 'unpacked');

/** What the package adds to a plain install. */
const DEBIAN_FILES = ['usr/share/doc/tavoombra/changelog.gz', 'usr/share/doc/tavoombra/copyright',
  'usr/share/man/man1/tavoombra.1.gz', 'usr/share/tavostudio/package-managed'];

/** The package's members as `dpkg-deb --contents` lists them: {mode, owner, path}. */
function contents() {
  return execFileSync('dpkg-deb', ['--contents', deb]).toString().trim().split('\n').map((line) => {
    const [mode, owner, , , , name] = line.split(/\s+/);
    return { mode, owner, path: name.replace(/^\.\//, '').replace(/\/$/, '') };
  });
}

const field = (name) => execFileSync('dpkg-deb', ['--field', deb, name]).toString().trim();

before(() => {
  assert.ok(buildDir && version && work, 'OMBRA_BUILD_DIR, OMBRA_VERSION and OMBRA_PACKAGE_WORK are set');
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  execFileSync('cpack', ['--config', path.join(buildDir, 'CPackConfig.cmake'), '-B', work],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  execFileSync('cmake', ['--install', buildDir, '--prefix', '/usr'],
    { env: { ...process.env, DESTDIR: installed }, stdio: ['ignore', 'ignore', 'inherit'] });
  execFileSync('dpkg-deb', ['-x', deb, unpacked]);
});

test('the package is named by the version and holds what cmake --install writes and the Debian files, as root\'s', () => {
  const members = contents();
  const files = members.filter((m) => !m.mode.startsWith('d')).map((m) => m.path).sort();
  assert.deepEqual(files, [...filesUnder(installed), ...DEBIAN_FILES].sort());
  for (const m of members) {
    assert.equal(m.owner, 'root/root', m.path);
    const expected = m.mode.startsWith('d') || m.path === 'usr/bin/tavoombra' ? /^[d-]rwxr-xr-x$/ : /^-rw-r--r--$/;
    assert.match(m.mode, expected, m.path);
  }
  assert.equal(field('Package'), 'tavoombra');
  assert.equal(field('Version'), version);
  assert.equal(field('Architecture'), arch);
});

test('the dependencies are the libraries the binary links, found by dpkg-shlibdeps', () => {
  const depends = field('Depends').split(/,\s*/).map((d) => d.split(' ')[0]);
  for (const library of ['libc6', 'libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libqpdf29', 'libpoppler-glib8', 'libssl3', 'libsecret-1-0']) {
    assert.ok(depends.includes(library), `${library} among ${depends}`);
  }
  // Each linked library's own package is a dependency: none was left out.
  const linked = execFileSync('ldd', [path.join(unpacked, 'usr/bin/tavoombra')]).toString().split('\n')
    .map((l) => l.match(/(\/\S+) \(0x/)).filter(Boolean).map((m) => m[1]);
  const direct = execFileSync('readelf', ['-d', path.join(unpacked, 'usr/bin/tavoombra')]).toString()
    .split('\n').map((l) => l.match(/\(NEEDED\).*\[(.+)\]/)).filter(Boolean).map((m) => m[1]);
  for (const name of direct) {
    const file = linked.find((l) => path.basename(l) === name);
    assert.ok(file, `${name} is found`);
    // Under a merged /usr, dpkg may know the library by its path outside /usr.
    const real = fs.realpathSync(file);
    const owners = [real, real.replace(/^\/usr\//, '/')].map((p) => spawnSync('dpkg', ['-S', p], { encoding: 'utf8' }))
      .filter((r) => r.status === 0).map((r) => r.stdout.split(':')[0]);
    const owner = owners[0];
    assert.ok(owner, `a package holds ${real}`);
    assert.ok(depends.includes(owner), `${name} (${owner}) is a dependency`);
  }
});

test('the marker that says a package manager updates this copy is where the program looks', () => {
  const marker = path.join(unpacked, 'usr/share/tavostudio/package-managed');
  assert.ok(fs.statSync(marker).isFile());
  assert.ok(fs.readFileSync(marker, 'utf8').length > 0);
  assert.ok(!fs.existsSync(path.join(installed, 'usr/share/tavostudio')), 'a plain install is not package-managed');
});

test('the copyright file is machine-readable and carries the licence of every embedded library and font', () => {
  const text = fs.readFileSync(path.join(unpacked, 'usr/share/doc/tavoombra/copyright'), 'utf8');
  const paragraphs = text.trim().split(/\n\n/);
  assert.match(paragraphs[0], /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\//);
  for (const p of paragraphs.slice(1)) {
    assert.match(p, /^Files: \S/m, p.slice(0, 80));
    assert.match(p, /^Copyright: \S/m, p.slice(0, 80));
    assert.match(p, /^License: \S/m, p.slice(0, 80));
    for (const line of p.split('\n')) assert.match(line, /^([A-Z][A-Za-z-]*: | \S| {2,}\S)/, `a field or its continuation: ${line}`);
  }
  assert.deepEqual(LICENCES.map((l) => l.file).sort(), licenceFiles(source), 'every licence file of the page has an entry');
  for (const { file, files } of LICENCES) assert.match(text, new RegExp(`^Files: ${files.replace(/[.*]/g, '\\$&')}\n[^]*?^Comment: from .*\\b${file.replace(/[.*]/g, '\\$&')}\\b`, 'm'), file);
  const patterns = paragraphs.slice(1).map((p) => p.match(/^Files: (.*)$/m)[1]);
  assert.equal(new Set(patterns).size, patterns.length, 'one paragraph for the files of each pattern');
  // Each vendored package by name, as the vendoring step recorded it.
  const vendored = fs.readFileSync(path.join(source, 'front/vendor/VERSIONS.txt'), 'utf8').split('\n\n')[1].split('\n');
  for (const line of vendored.filter(Boolean)) {
    const name = line.split(' ')[0].replace(/^@[^/]+\//, '').replace(/-dist$/, '').replace(/^cdn-assets$/, 'highlightjs');
    assert.ok(LICENCES.some((l) => l.file.toLowerCase().replace(/[-_.]/g, '').includes(name.toLowerCase().replace(/[-_.]/g, ''))),
      `${line} has a licence entry`);
  }
  // The changelog names this version.
  const changelog = execFileSync('zcat', [path.join(unpacked, 'usr/share/doc/tavoombra/changelog.gz')]).toString();
  assert.match(changelog, new RegExp(`^tavoombra \\(${version.replace(/\./g, '\\.')}\\) `));
});

test('lintian finds no error and no warning other than those the README explains', () => {
  const r = spawnSync('lintian', ['--display-level', '>=warning', '--no-tag-display-limit', deb], { encoding: 'utf8' });
  assert.equal(r.error, undefined, 'lintian runs');
  const lines = (r.stdout + r.stderr).split('\n').filter((l) => /^[EW]: /.test(l));
  assert.deepEqual(lines.filter((l) => l.startsWith('E: ')), [], r.stdout);
  const readme = fs.readFileSync(path.join(source, 'README.md'), 'utf8');
  const section = readme.slice(readme.indexOf('## The Debian package'));
  const explained = [...section.matchAll(/^- `([a-z0-9-]+)`: \S/gm)].map((m) => m[1]);
  for (const line of lines) {
    const tag = line.split(' ')[2];
    assert.ok(explained.includes(tag), `the README explains ${tag}: ${line}`);
  }
  assert.equal(r.status, 0, r.stdout + r.stderr);
});

let program;
after(() => { if (program && program.exitCode === null) program.kill('SIGKILL'); });

test('unpacked with dpkg-deb -x, the program starts from that folder in a throw-away home and shows the file it is given', async () => {
  const home = tempHome();
  const pdf = path.join(home.HOME, 'Shared MIME info.pdf');
  fs.copyFileSync('/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf', pdf);
  program = spawn(path.join(unpacked, 'usr/bin/tavoombra'), [pdf], { env: { ...process.env, ...home }, stdio: 'ignore' });
  const ended = new Promise((resolve) => program.on('exit', resolve));
  // The page names the window after the document once it has opened it.
  const window = await poll(() => xdotool('search', '--onlyvisible', '--name', '^Shared MIME info\\.pdf · Ombra$'),
    'the window with the document');
  assert.equal(xdotool('getwindowpid', window.split('\n')[0]), String(program.pid));
  const info = execFileSync('xwininfo', ['-id', window.split('\n')[0]]).toString();
  assert.match(info, /Map State: IsViewable/);
  program.kill('SIGTERM');
  await ended;
  assert.ok(fs.existsSync(path.join(home.XDG_CONFIG_HOME, 'studio.tavo.ombra')) || fs.existsSync(path.join(home.XDG_DATA_HOME, 'studio.tavo.ombra')),
    'the program kept its state in the throw-away home');
});
