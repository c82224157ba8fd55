// `cmake --install` into a fresh folder (as DESTDIR, with the prefix /usr): the program, its
// desktop entry, icons and AppStream metadata land where the desktop looks for them, and the
// desktop's own validators accept what was installed. The end-to-end test of the installed
// program (installed.test.mjs) runs on this folder.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { entryKeys } from './desktop-entry.mjs';
import { filesUnder } from './files.mjs';

const buildDir = process.env.OMBRA_BUILD_DIR;
const root = process.env.OMBRA_INSTALL_ROOT;
const version = process.env.OMBRA_VERSION;
const share = path.join(root || '.', 'usr/share');
const entry = path.join(share, 'applications/tavostudio-ombra.desktop');
const metainfo = path.join(share, 'metainfo/studio.tavo.ombra.metainfo.xml');

/** Width and height from a PNG's header. */
function pngSize(file) {
  const b = fs.readFileSync(file);
  assert.equal(b.subarray(1, 4).toString('latin1'), 'PNG', `${file} is a PNG`);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

before(() => {
  assert.ok(buildDir && root && version, 'OMBRA_BUILD_DIR, OMBRA_INSTALL_ROOT and OMBRA_VERSION are set');
  fs.rmSync(root, { recursive: true, force: true });
  execFileSync('cmake', ['--install', buildDir, '--prefix', '/usr'],
    { env: { ...process.env, DESTDIR: root }, stdio: ['ignore', 'ignore', 'inherit'] });
});

test('the program, the entry, the icons and the metadata are installed, and nothing else', () => {
  assert.deepEqual(filesUnder(root), [
    'usr/bin/tavoombra',
    'usr/share/applications/tavostudio-ombra.desktop',
    'usr/share/icons/hicolor/128x128/apps/tavostudio-ombra.png',
    'usr/share/icons/hicolor/256x256/apps/tavostudio-ombra.png',
    'usr/share/icons/hicolor/48x48/apps/tavostudio-ombra.png',
    'usr/share/icons/hicolor/scalable/apps/tavostudio-ombra.svg',
    'usr/share/metainfo/studio.tavo.ombra.metainfo.xml',
  ]);
  fs.accessSync(path.join(root, 'usr/bin/tavoombra'), fs.constants.X_OK);
});

test('the installed program does not lean on the build folder', () => {
  const binary = path.join(root, 'usr/bin/tavoombra');
  const dynamic = execFileSync('readelf', ['-d', binary]).toString();
  assert.doesNotMatch(dynamic, /R(UN)?PATH/, 'no run path into the build folder');
  const libs = execFileSync('ldd', [binary]).toString();
  assert.doesNotMatch(libs, /not found/);
  assert.ok(!libs.includes(buildDir), libs);
});

test('each icon size is rendered at its size', () => {
  for (const size of [48, 128, 256]) {
    assert.deepEqual(pngSize(path.join(share, `icons/hicolor/${size}x${size}/apps/tavostudio-ombra.png`)), [size, size]);
  }
});

test('desktop-file-validate and appstreamcli accept what was installed', () => {
  for (const [program, args] of [['desktop-file-validate', [entry]], ['appstreamcli', ['validate', '--no-net', '--explain', metainfo]]]) {
    const r = spawnSync(program, args, { encoding: 'utf8' });
    assert.equal(r.error, undefined, `${program} runs`);
    assert.equal(r.status, 0, `${program}:\n${r.stdout}${r.stderr}`);
    assert.doesNotMatch(r.stdout + r.stderr, /^(E|W):|error|warning/im, `${program}:\n${r.stdout}${r.stderr}`);
  }
});

test('the entry starts the installed program with the files, under its icon, for every kind it opens', () => {
  const keys = entryKeys(entry);
  assert.equal(keys.Name, 'Ombra');
  assert.equal(keys.Exec, 'tavoombra %F');
  assert.equal(keys.Categories, 'Office;Viewer;');
  assert.ok(fs.existsSync(path.join(share, `icons/hicolor/scalable/apps/${keys.Icon}.svg`)), `the icon ${keys.Icon} is installed`);
  // Each kind by a file name the shared MIME database types: the entry lists that type.
  const types = keys.MimeType.split(';').filter(Boolean);
  const database = fs.readFileSync('/usr/share/mime/globs2', 'utf8').split('\n')
    .map((l) => l.split(':')).filter((f) => f.length >= 3);
  for (const name of ['a.pdf', 'a.epub', 'a.mobi', 'a.prc', 'a.azw3', 'a.fb2', 'a.fb2.zip', 'a.cbz', 'a.xps', 'a.oxps', 'a.md', 'a.markdown']) {
    // The longest matching pattern decides; of several types for it, the file's bytes do.
    const matching = database.filter(([, , glob]) => glob.startsWith('*') && name.endsWith(glob.slice(1)));
    const longest = Math.max(...matching.map(([, , glob]) => glob.length));
    const candidates = matching.filter(([, , glob]) => glob.length === longest).map(([, type]) => type);
    assert.ok(candidates.length > 0, `the MIME database types ${name}`);
    assert.ok(candidates.some((t) => types.includes(t)), `one of ${candidates} (${name}) is among the entry's types`);
  }
});

test('the metadata names the entry, the version being built and a screenshot', () => {
  const xml = fs.readFileSync(metainfo, 'utf8');
  assert.match(xml, /<launchable type="desktop-id">tavostudio-ombra\.desktop<\/launchable>/);
  const releases = [...xml.matchAll(/<release version="([^"]+)"/g)].map((m) => m[1]);
  assert.equal(releases[0], version, 'the newest release is the version being built');
  assert.match(xml, /<screenshot type="default">[\s\S]*<image>https:\/\/[^<]+\.png<\/image>/);
  assert.match(xml, /<description>[\s\S]*<p>[\s\S]+<\/p>[\s\S]*<\/description>/);
});
