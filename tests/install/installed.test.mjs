// The installed application (see install.test.mjs) on a desktop whose data folders hold only
// what was installed, with a throw-away home: started the way its desktop entry says, it opens
// the file it is given; Settings finds the entry, makes Ombra the default PDF application through
// the real xdg-mime and then says so; the desktop's own launcher starts it with a file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { app, start, tempHome, screenshot, call, inPage, poll } from '../e2e/harness.mjs';
import { page, until } from '../e2e/saving-steps.mjs';
import { makePdf, write } from '../e2e/pdfs.mjs';
import { entryKeys } from './desktop-entry.mjs';

const root = process.env.OMBRA_INSTALL_ROOT;
const share = path.join(root, 'usr/share');
const entryFile = path.join(share, 'applications/tavostudio-ombra.desktop');
const entry = entryKeys(entryFile);

// A desktop whose data folders hold the installed data first, then one other PDF reader that
// the system made the default, then the system's own (GLib's settings schemas are there); no
// system configuration folder; the installed program on its PATH.
const home = tempHome();
const system = path.join(home.HOME, 'system-share');
fs.mkdirSync(path.join(system, 'applications'), { recursive: true });
fs.writeFileSync(path.join(system, 'applications/org.example.Reader.desktop'),
  '[Desktop Entry]\nType=Application\nName=Reader\nExec=true %f\nMimeType=application/pdf;\n');
fs.writeFileSync(path.join(system, 'applications/mimeapps.list'), '[Default Applications]\napplication/pdf=org.example.Reader.desktop\n');
const configDirs = path.join(home.HOME, 'system-config');
fs.mkdirSync(configDirs);
const desktop = { ...home, XDG_DATA_DIRS: `${share}:${system}:/usr/share`, XDG_CONFIG_DIRS: configDirs,
  PATH: `${path.join(root, 'usr/bin')}:${process.env.PATH}` };
const env = { ...process.env, ...desktop };

// A real PDF made by another program (pdfTeX), under a name with a space.
const docs = path.join(home.HOME, 'Documents');
fs.mkdirSync(docs);
const mimePdf = path.join(docs, 'Shared MIME info.pdf');
fs.copyFileSync('/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf', mimePdf);

/** Where PATH finds a program, as the launcher resolves the entry's Exec. */
function which(program) {
  for (const dir of desktop.PATH.split(':')) {
    const candidate = path.join(dir, program);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch (e) { /* not here */ }
  }
  return null;
}

/** The entry's Exec with its field codes expanded for these files, as a launcher does. */
function command(files) {
  const [program, ...args] = entry.Exec.split(' ');
  return [which(program), args.flatMap((a) => (a === '%F' ? files : a === '%f' ? files.slice(0, 1) : [a]))];
}

const xdgMime = (...args) => execFileSync('xdg-mime', args, { env }).toString().trim();
const xdotool = (...args) => {
  try {
    return execFileSync('xdotool', args, { env, stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
  } catch (e) {
    return '';
  }
};

let run;
before(async () => {
  const [program, args] = command([mimePdf]);
  assert.equal(program, app, 'the entry\'s program is the installed one');
  run = await start(args, desktop);
});
after(async () => { if (run) await run.stop(); });

test('started as its entry says, the installed program opens the PDF it is given', async () => {
  await until(run, 'OmbraDocuments.active && OmbraDocuments.active.name === "Shared MIME info.pdf"', 'the document');
  const drawn = await inPage(run.driver, `const d = OmbraDocuments.active;
    await until(() => d.viewer.getPageView(0).renderingState === 3, 30000);
    return { pages: d.pageCount(), failed: d.failed || null, text: (await d.pageText(1)).slice(0, 200) };`);
  assert.equal(drawn.failed, null);
  assert.ok(drawn.pages > 5, JSON.stringify(drawn));
  assert.match(drawn.text, /Shared MIME-info Database/i);
  // The shot for the README and the AppStream metadata.
  await screenshot(run.driver, 'installed-window');
});

test('the window is the entry\'s: its class is the entry\'s StartupWMClass', () => {
  assert.ok(entry.StartupWMClass, 'the entry names the window class');
  const ids = xdotool('search', '--onlyvisible', '--classname', `^${entry.StartupWMClass}$`);
  assert.notEqual(ids, '', `a window of the class ${entry.StartupWMClass}`);
});

test('Settings finds the entry, makes Ombra the default through xdg-mime, and then says so', async () => {
  const before = (await call(run.driver, 'default_app_status', {})).ok;
  assert.equal(before.entry, 'tavostudio-ombra.desktop');
  assert.equal(before.action, 'set');
  assert.equal(before.current, 'org.example.Reader.desktop');
  assert.equal(before.isDefault, false);

  await page(run, `OmbraWindow.showBackstage(true, 'settings');`);
  await until(run, `document.querySelector('.backstage-page[data-page="settings"].active')`, 'the Settings page');
  await page(run, `document.querySelector('.settings-tab[data-section="default-app"]').click();`);
  await until(run, `document.getElementById('set-make-default')`, 'the Make default button');
  const line = `document.querySelector('#set-default-app-default-app .settings-note').textContent`;
  assert.equal(await page(run, `return ${line};`), 'PDF files open with org.example.Reader.');
  await screenshot(run.driver, 'installed-default-app-before');

  await (await run.driver.findElement({ css: '#set-make-default' })).click();
  await until(run, `${line} === 'Ombra opens PDF files.'`, 'the line after Make default');
  assert.equal(await page(run, `return document.getElementById('set-make-default');`), null, 'no button once Ombra is the default');
  await inPage(run.driver, 'await until(() => true);');
  await screenshot(run.driver, 'installed-default-app');

  // The desktop's own answer, and where xdg-mime keeps it.
  assert.equal(xdgMime('query', 'default', 'application/pdf'), 'tavostudio-ombra.desktop');
  assert.match(fs.readFileSync(path.join(home.XDG_CONFIG_HOME, 'mimeapps.list'), 'utf8'), /^application\/pdf=tavostudio-ombra\.desktop$/m);
  const after = (await call(run.driver, 'default_app_status', {})).ok;
  assert.deepEqual(after, { platform: 'linux', current: 'tavostudio-ombra.desktop', isDefault: true, entry: 'tavostudio-ombra.desktop', action: 'set' });
});

test('the desktop\'s launcher starts the installed program with a file from the entry', async () => {
  const other = write(path.join(docs, 'Launched.pdf'), makePdf([{ lines: ['Launched from the entry'] }]));
  const launcher = spawn('gio', ['launch', entryFile, other], { env, stdio: 'ignore' });
  let id = '';
  try {
    id = await poll(() => xdotool('search', '--onlyvisible', '--name', '^Launched\\.pdf .+ Ombra$'), 'the launched window', 60000);
  } finally {
    const pid = id ? Number(xdotool('getwindowpid', id.split('\n')[0])) : 0;
    if (pid) process.kill(pid);
    launcher.kill();
  }
  assert.match(id, /^\d+/);
});
