// The page's wiring, the page's counterpart of tests/layering.cmake: main.js builds the page record
// and hands it to every module; no other script reads a stateful module's global. Constructors,
// pure rules and the shell's own makers may still be found by name. The few scripts that start
// themselves before main.js runs are allowed what they read, each for its reason.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const front = path.join(root, 'front');
const read = (rel) => fs.readFileSync(path.join(front, rel), 'utf8');

/** Globals that hold no page state of their own: made with `new`, pure rules, or the shell's makers. */
const BY_NAME = new Set([
  'OmbraPdfDocument', 'OmbraPagePreview', 'OmbraBookDocument', 'OmbraXpsDocument', 'OmbraBookAnnotationLayer',
  'ShellIcons', 'Panes', 'TavoRibbonCollapse', 'TavoAbout', 'TavoReveal', 'TavoWheelZoom', 'OmbraLayout',
]);

/** Set by main.js itself once the page is up; read by the page's tests and the shell. */
const PUBLISHED_BY_MAIN = ['OmbraWindow', 'OmbraWheelZoom', 'OmbraFileWatch'];

/** The stateful globals: every module main.js puts in the page record but those above, and the bridge. */
function statefulGlobals() {
  const main = read('main.js');
  const table = /const MODULES = \{([\s\S]*?)\};/.exec(main);
  assert.ok(table, 'main.js names its modules in MODULES');
  const names = [...table[1].matchAll(/'([A-Za-z]+)'/g)].map((m) => m[1]);
  assert.ok(names.length > 20, 'MODULES lists the page modules');
  return new Set(['TavoBridge', ...PUBLISHED_BY_MAIN, ...names.filter((n) => !BY_NAME.has(n))]);
}

/** Scripts that run before main.js and start themselves; what each may read, and why. */
const ALLOWED = [
  { file: 'launch.js', global: 'TavoBridge', why: 'the first script: asks for the first page picture before the page is parsed' },
  { file: 'updates.js', global: 'TavoBridge', why: 'the update check starts itself when its script runs' },
  { file: 'updates.js', global: 'OmbraSaving', why: 'asked lazily, before a restart, of the update check that started itself' },
  { file: 'shell/about.js', global: 'TavoBridge', why: 'a suite shell module that reads the bridge itself' },
  { file: 'shell/account.js', global: 'TavoBridge', why: 'a suite shell module that reads the bridge itself' },
  { file: 'shell/close-guard.js', global: 'TavoBridge', why: 'a suite shell module that reads the bridge itself' },
  { file: 'shell/file-watch.js', global: 'TavoBridge', why: 'a suite shell module that reads the bridge itself' },
  { file: 'shell/name-in-documents.js', global: 'TavoBridge', why: 'a suite shell module that starts itself' },
  { file: 'shell/titlebar.js', global: 'TavoBridge', why: 'the caption starts itself once the document has loaded' },
];

/** The text of a script with its comments, strings and template texts blanked (lengths kept). */
function code(text) {
  let out = '';
  let i = 0;
  const blank = (s) => s.replace(/[^\n]/g, ' ');
  while (i < text.length) {
    const c = text[i];
    const next = text[i + 1];
    if (c === '/' && next === '/') {
      const end = text.indexOf('\n', i);
      const to = end < 0 ? text.length : end;
      out += blank(text.slice(i, to));
      i = to;
    } else if (c === '/' && next === '*') {
      const end = text.indexOf('*/', i + 2);
      const to = end < 0 ? text.length : end + 2;
      out += blank(text.slice(i, to));
      i = to;
    } else if (c === '\'' || c === '"' || c === '`') {
      let j = i + 1;
      while (j < text.length && text[j] !== c) j += text[j] === '\\' ? 2 : 1;
      out += c + blank(text.slice(i + 1, j)) + c;
      i = j + 1;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

/**
 * Every read of one of `globals` in `text`: through root, window, globalThis or self, by its bare
 * name, or by a bracket with its name. Setting the global (its module publishing itself) is no read.
 */
function reads(text, globals) {
  const found = [];
  const plain = code(text);
  const lines = (at) => plain.slice(0, at).split('\n').length;
  for (const name of globals) {
    const through = new RegExp(`\\b(?:root|window|globalThis|self)\\s*\\.\\s*${name}\\b(?!\\s*=[^=>])`, 'g');
    const bare = new RegExp(`(?<![.\\w$])${name}\\b(?!\\s*[:(])`, 'g');
    for (const m of plain.matchAll(through)) found.push({ global: name, line: lines(m.index) });
    for (const m of plain.matchAll(bare)) {
      const before = plain.slice(Math.max(0, m.index - 40), m.index);
      if (/(?:root|window|globalThis|self)\s*\.\s*$/.test(before)) continue; // counted above
      if (/\b(?:class|function)\s+$/.test(before)) continue; // its own declaration
      found.push({ global: name, line: lines(m.index) });
    }
    // A bracket read names the global in a string, which `code` blanked: look in the text itself.
    for (const m of text.matchAll(new RegExp(`\\b(?:root|window|globalThis|self)\\s*\\[\\s*['"\`]${name}['"\`]\\s*\\](?!\\s*=[^=>])`, 'g'))) {
      found.push({ global: name, line: text.slice(0, m.index).split('\n').length });
    }
  }
  return found;
}

/** The module's own global: the one it publishes (a module may read itself). */
function ownGlobals(text) {
  return new Set([...text.matchAll(/\b(?:root|window|globalThis)\.([A-Z][A-Za-z]+)\s*=[^=]/g)].map((m) => m[1]));
}

const scripts = () => [
  ...fs.readdirSync(front).filter((f) => f.endsWith('.js')),
  ...fs.readdirSync(path.join(front, 'shell')).filter((f) => f.endsWith('.js')).map((f) => `shell/${f}`),
].filter((f) => f !== 'main.js').sort();

test('the reader finds reads of a global however they are written, and no more', () => {
  const globals = ['OmbraSaving', 'OmbraDialog'];
  const cases = [
    ['root.OmbraSaving.say(text);', 1],
    ['if (window.OmbraDialog) window.OmbraDialog.ask(q);', 2],
    ['const saving = globalThis.OmbraSaving;', 1],
    ['OmbraSaving.save(doc);', 1],
    ["const s = window['OmbraSaving'];", 1],
    ['const { say } = self.OmbraSaving;', 1],
    ['root.OmbraSaving = S;', 0],
    ['window.OmbraSaving === undefined', 1],
    ['// root.OmbraSaving.say(text) is what this replaced', 0],
    ["const words = 'OmbraSaving.say is gone';", 0],
    ['/* OmbraDialog */ app.dialog.ask(q);', 0],
    ['app.saving.say(text); page.OmbraSavingRules.x();', 0],
    ['const o = { OmbraSaving: 1 };', 0],
  ];
  for (const [text, count] of cases) assert.equal(reads(text, globals).length, count, text);
});

test('no script but main.js reads a stateful module by its global, but for the allowed ones', () => {
  const globals = statefulGlobals();
  const used = new Set();
  const wrong = [];
  for (const file of scripts()) {
    const text = read(file);
    const own = ownGlobals(text);
    for (const r of reads(text, [...globals].filter((g) => !own.has(g)))) {
      const allowed = ALLOWED.find((a) => a.file === file && a.global === r.global);
      if (allowed) used.add(allowed);
      else wrong.push(`${file}:${r.line} reads ${r.global}; take it from the page record main.js hands to init`);
    }
  }
  assert.deepEqual(wrong, []);
  const stale = ALLOWED.filter((a) => !used.has(a)).map((a) => `${a.file} no longer reads ${a.global}`);
  assert.deepEqual(stale, [], 'an allowance that is not needed any more goes');
});

test('main.js hands the page record to every module it starts', () => {
  const main = read('main.js');
  // An init handed a made-up list of a few services instead of the record is the old wiring.
  const inits = [...code(main).matchAll(/\b(app\.[A-Za-z]+)\.init\(([^)]*)\)/g)].map((m) => [m[1], m[2].trim()]);
  assert.ok(inits.length >= 15, 'main.js starts the modules through init');
  for (const [who, arg] of inits) {
    if (who === 'app.ribbonCollapse') continue; // the shell's collapse control takes its storage key
    assert.ok(arg === 'app' || arg.startsWith('Object.assign({}, app,'), `${who}.init gets the page record, not ${arg}`);
  }
});

test('every module in the record is a script of the page, loaded before main.js', () => {
  const html = read('index.html');
  const order = [...html.matchAll(/<script[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1]);
  assert.equal(order.at(-1), 'main.js', 'main.js runs last');
  const published = new Set();
  for (const src of order.slice(0, -1)) {
    if (!src.endsWith('.js') || !fs.existsSync(path.join(front, src))) continue;
    for (const g of ownGlobals(read(src))) published.add(g);
  }
  const table = /const MODULES = \{([\s\S]*?)\};/.exec(read('main.js'))[1];
  const missing = [...table.matchAll(/'([A-Za-z]+)'/g)].map((m) => m[1]).filter((n) => !published.has(n));
  assert.deepEqual(missing, []);
});

test('a module missing at start stops the start with a sentence on screen that names it', async () => {
  const { fakeWindow, settle } = await import('./fake-page.mjs');
  const table = /const MODULES = \{([\s\S]*?)\};/.exec(read('main.js'))[1];
  const names = [...table.matchAll(/'([A-Za-z]+)'/g)].map((m) => m[1]);
  const started = [];
  const stub = (name) => new Proxy({}, { get: (_, key) => (key === 'then' ? undefined : () => { started.push(`${name}.${String(key)}`); }) });
  const errors = [];
  const modules = Object.fromEntries(names.filter((n) => n !== 'OmbraSaving').map((n) => [n, stub(n)]));
  const page = fakeWindow({ extra: { ...modules, console: { ...console, error: (m) => errors.push(m) } } });
  page.run('main.js');
  await settle();
  const note = page.document.querySelector('.start-failed');
  assert.ok(note, 'a sentence is shown');
  assert.equal(note.getAttribute('role'), 'alert');
  assert.match(note.textContent, /^Ombra could not start: part of its window is missing \(OmbraSaving\)\./);
  assert.deepEqual(started, [], 'no module was started');
  assert.equal(page.document.documentElement.dataset.ready, undefined, 'the page never says it is ready');
  assert.deepEqual(errors, ['the page cannot start without OmbraSaving']);
});
