// About and updates as plain modules: the About wording (front/shell/about.js), the package gate
// (front/shell/update-gate.js) and the update flow (front/updates.js) against a stand-in bridge
// and the few elements of the offer bar.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(import.meta.url);
const About = require(path.join(root, 'front/shell/about.js'));
const Gate = require(path.join(root, 'front/shell/update-gate.js'));
const Updates = require(path.join(root, 'front/updates.js'));

const record = {
  app: 'Ombra', version: '0.8.0', suiteVersion: '0.8.0', release: '0.8.0-r19', build: '1', commit: '7868b666b9',
  commitDate: '2026-11-16T12:30:05-06:00', modified: false, gitState: 'clean', built: '2026-11-16T18:46:22Z',
  target: 'x86_64-unknown-linux-gnu', profile: 'release', webkitgtk: '2.50.6',
};

test('the lines of Copy details', () => {
  const ua = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)';
  assert.deepEqual(About.lines(record, ua), [
    'Ombra 0.8.0',
    'TavoStudio 0.8.0 (0.8.0-r19)',
    'Build 1, commit 7868b666b9',
    'Built 2026-11-16T18:46:22Z for x86_64-unknown-linux-gnu (release)',
    'WebKitGTK 2.50.6',
    ua,
  ]);
  const dev = About.lines({ ...record, release: '', build: '', modified: true, profile: 'debug' }, ua);
  assert.equal(dev[1], 'TavoStudio 0.8.0, development build');
  assert.equal(dev[2], 'Build not recorded, commit 7868b666b9 with uncommitted changes');
  assert.equal(dev[3], 'Built 2026-11-16T18:46:22Z for x86_64-unknown-linux-gnu (debug)');
});

test('a failed git state shows the commit as unknown whatever commit and modified say', () => {
  const a = { ...record, gitState: 'git failed: no repository', modified: true };
  assert.equal(About.commitText(a, ' (with uncommitted changes)'), 'unknown (git failed: no repository)');
  assert.equal(About.lines(a, '')[2], 'Build 1, commit unknown (git failed: no repository)');
});

test('the build rows: empty ones left out, the profile named unless release, the engine from the user agent', () => {
  const rows = Object.fromEntries(About.buildRows({ ...record, commitDate: '', profile: 'debug', modified: true }, 'x AppleWebKit/605.1.15 y', 'en-GB'));
  assert.equal(rows.Platform, 'x86_64-unknown-linux-gnu, debug build');
  assert.equal(rows.Commit, '7868b666b9 (with uncommitted changes)');
  assert.equal(rows.Engine, 'AppleWebKit 605.1.15');
  assert.equal(rows.WebKitGTK, '2.50.6');
  assert.ok(!('Committed' in rows));
  assert.match(rows.Built, /2026/);
  const odd = Object.fromEntries(About.buildRows({ ...record, built: 'not a time' }, ''));
  assert.equal(odd.Built, 'not a time');
  assert.ok(!('Engine' in odd));
});

test('update wording', () => {
  const cases = [['latest', undefined, 'You have the latest version'], ['unreachable', 'x', 'Could not reach the update server'],
    ['managed', Gate.MESSAGE, Gate.MESSAGE], ['unsupported', 'x', 'This build cannot update itself'],
    ['available', '0.9.0', 'Version 0.9.0 is available'], ['odd', 'x', '']];
  for (const [kind, detail, want] of cases) assert.equal(About.updateWording(kind, detail), want, kind);
});

test('the gate asks package_managed once; only exactly true counts, a refusal is false', async () => {
  const cases = [[true, true], ['true', false], [1, false], [false, false], [new Error('no'), false]];
  for (const [answer, want] of cases) {
    const gate = Gate.create();
    let calls = 0;
    const invoke = async (name) => {
      calls++;
      assert.equal(name, 'package_managed');
      if (answer instanceof Error) throw answer;
      return answer;
    };
    assert.equal(await gate.managed(invoke), want, String(answer));
    assert.equal(await gate.managed(invoke), want);
    assert.equal(calls, 1);
  }
});

// ---- The update flow ----

function element() {
  const listeners = {};
  return {
    hidden: true, disabled: false, textContent: '',
    addEventListener: (type, f) => { listeners[type] = f; },
    click: () => listeners.click && listeners.click(),
  };
}

/** A page with the offer bar, a stand-in bridge and saving module; `over` replaces parts. */
function page(over = {}) {
  const ids = ['update-bar', 'update-text', 'update-later', 'update-site', 'update-install'];
  const els = Object.fromEntries(ids.map((id) => [id, element()]));
  const calls = [];
  const said = [];
  const timers = [];
  const state = { dialogOpen: false, settle: [true, true], restarted: 0 };
  const update = {
    version: '0.9.0',
    async downloadAndInstall(onEvent) {
      calls.push('download');
      for (const e of state.events || [{ event: 'Started', data: { contentLength: 200 } }, { event: 'Progress', data: { chunkLength: 50 } },
        { event: 'Progress', data: { chunkLength: 150 } }, { event: 'Finished' }]) {
        onEvent(e);
        state.texts = (state.texts || []).concat(els['update-text'].textContent);
      }
      if (state.installFails) throw new Error(state.installFails);
    },
  };
  const bridge = {
    core: { invoke: async (name, args) => { calls.push(name); if (name === 'package_managed') return Boolean(state.managed); if (name === 'can_update_in_place') return state.inPlace ?? true; return null; } },
    updater: { check: async () => { calls.push('check'); if (state.checkFails) throw state.checkFails; return state.noUpdate ? null : update; } },
    process: { restart: async () => { state.restarted++; } },
  };
  const document = {
    getElementById: (id) => els[id],
    querySelector: (sel) => (sel === 'dialog[open]' && state.dialogOpen ? {} : null),
    querySelectorAll: () => [],
  };
  const saving = { say: (t) => said.push(t), settleBeforeRestart: async () => state.settle.shift() };
  const quiet = { log: () => {}, error: () => {} };
  const u = Updates.create(Object.assign({ bridge, gate: Gate.create(), document, saving, console: quiet, setTimeout: (f, ms) => timers.push([f, ms]) }, over));
  u.start();
  return { u, els, calls, said, timers, state, update };
}

test('a package-managed copy never asks the updater', async () => {
  const p = page();
  p.state.managed = true;
  const told = [];
  assert.equal(await p.u.checkForUpdates({ interactive: true, report: (k, d) => told.push([k, d]) }), null);
  assert.deepEqual(told, [['managed', Gate.MESSAGE]]);
  assert.ok(!p.calls.includes('check'));
});

test('check outcomes: unsupported, unreachable, latest, available; quiet checks say nothing', async () => {
  const cases = [
    [{ noUpdater: true }, ['unsupported', 'This copy of Ombra cannot update itself.']],
    [{ checkFails: 'unsupported: Updates are not offered by this build.' }, ['unsupported', 'Updates are not offered by this build.']],
    [{ checkFails: 'Could not reach the update server.' }, ['unreachable', 'Ombra could not reach tavostudio.com to check for updates.']],
    [{ noUpdate: true }, ['latest', 'Ombra is up to date.']],
    [{}, ['available', '0.9.0']],
  ];
  for (const [setup, want] of cases) {
    const p = page();
    Object.assign(p.state, setup);
    if (setup.noUpdater) p.u = Updates.create({ bridge: { core: { invoke: async () => false } }, gate: Gate.create(), document: { getElementById: (id) => p.els[id], querySelector: () => null, querySelectorAll: () => [] }, saving: { say: (t) => p.said.push(t) }, console: { log() {}, error() {} } });
    const told = [];
    await p.u.checkForUpdates({ interactive: true, report: (k, d) => told.push([k, d]) });
    assert.deepEqual(told, [want], JSON.stringify(setup));
    // Interactive without a report: the saving bar says it, except for an available update.
    await p.u.checkForUpdates({ interactive: true });
    await p.u.checkForUpdates({});
    assert.deepEqual(p.said, want[0] === 'available' ? [] : [want[1]], JSON.stringify(setup));
  }
});

test('the automatic check runs 45 s after start, after can_update_in_place; not in place offers the downloads', async () => {
  const p = page();
  p.state.inPlace = false;
  assert.deepEqual(p.timers.map(([, ms]) => ms), [45000]);
  assert.deepEqual(p.calls, []);
  await p.u.automatic();
  assert.deepEqual(p.calls, ['can_update_in_place', 'package_managed', 'check']);
  assert.equal(p.els['update-bar'].hidden, false);
  assert.equal(p.els['update-text'].textContent, 'Ombra 0.9.0 is available.');
  assert.equal(p.els['update-install'].hidden, true);
  assert.equal(p.els['update-site'].hidden, false);
  p.els['update-site'].click();
  assert.ok(p.calls.includes('open_in_browser'));
  assert.equal(p.els['update-bar'].hidden, true);
});

test('an offer waits while a dialog is open and tries again 60 s later', async () => {
  const p = page();
  p.state.dialogOpen = true;
  await p.u.checkForUpdates({});
  assert.equal(p.els['update-bar'].hidden, true);
  const retry = p.timers.find(([, ms]) => ms === 60000);
  assert.ok(retry);
  p.state.dialogOpen = false;
  retry[0]();
  assert.equal(p.els['update-bar'].hidden, false);
});

test('installing: progress in percent, then a restart; no length shows no percentage', async () => {
  const p = page();
  await p.u.checkForUpdates({});
  await p.u.install();
  assert.deepEqual(p.state.texts, ['Downloading...', 'Downloading... 25%', 'Downloading... 100%', 'Installing...']);
  assert.equal(p.els['update-text'].textContent, 'Restarting into the new version...');
  assert.equal(p.state.restarted, 1);

  const q = page();
  q.state.events = [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 10 } }, { event: 'Finished' }];
  await q.u.checkForUpdates({});
  await q.u.install();
  assert.deepEqual(q.state.texts, ['Downloading...', 'Downloading...', 'Installing...']);
});

test('installing waits for the documents, before the download and before the restart', async () => {
  const before = page();
  before.state.settle = [false];
  await before.u.checkForUpdates({});
  await before.u.install();
  assert.equal(before.els['update-text'].textContent, 'The update waits until your documents are saved or closed.');
  assert.ok(!before.calls.includes('download'));

  const after = page();
  after.state.settle = [true, false];
  await after.u.checkForUpdates({});
  await after.u.install();
  assert.equal(after.els['update-text'].textContent, 'The update is installed and applies when Ombra next starts.');
  assert.equal(after.els['update-install'].hidden, true);
  assert.equal(after.state.restarted, 0);
});

test('a failed install keeps the program and the offer', async () => {
  const p = page();
  p.state.installFails = 'The update\'s signature does not verify.';
  await p.u.checkForUpdates({});
  await p.u.install();
  assert.equal(p.els['update-text'].textContent, 'That update could not be installed.');
  assert.equal(p.els['update-install'].disabled, false);
  assert.equal(p.els['update-bar'].hidden, false);
  assert.deepEqual(p.said, ['Could not install the update: The update\'s signature does not verify.']);
  assert.equal(p.state.restarted, 0);
});
