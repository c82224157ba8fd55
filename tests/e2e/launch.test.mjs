// Command-line documents reach the page once, through launch_pdfs, and open in the real window;
// what cannot be opened is said in the window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import net from 'node:net';
import { start, call, tempHome, grantByDrop, inPage, poll, xdotool } from './harness.mjs';
import { makePdf } from './pdfs.mjs';
import { epub } from './books.mjs';
import { page, until, question, answer } from './saving-steps.mjs';

const home = tempHome();
const pdf = path.join(home.HOME, 'Überblick.pdf');
fs.writeFileSync(pdf, makePdf([{ lines: ['Overview'] }]));
fs.mkdirSync(path.join(home.HOME, 'a folder'));
// A socket something listens on, where a file is expected.
const socketPath = path.join(home.HOME, 'listening.sock');
const listening = net.createServer().listen(socketPath);

let run;
before(async () => {
  run = await start([pdf, path.join(home.HOME, 'a folder'), path.join(home.HOME, 'missing.pdf'), socketPath, '/dev/zero'], home);
});
after(async () => {
  if (run) await run.stop();
  listening.close();
});

test('started with a PDF, the page starts the engine\'s worker at once and draws no File page before the document', async () => {
  await until(run, 'OmbraDocuments.active && OmbraDocuments.active.pdf', 'the document opened');
  assert.equal(await run.driver.getCurrentUrl(), 'ombra://localhost/index.html?open=pdf');
  const seen = await page(run, `return { pdf: OmbraLaunch.pdf, worker: OmbraLaunch.takeWorker(),
    fileOpen: !document.getElementById('backstage').classList.contains('hidden'),
    scripts: [...document.scripts].map((s) => s.getAttribute('src')) }`);
  assert.deepEqual(seen, { pdf: true, worker: null, fileOpen: false, scripts: ['launch-layout.js', 'launch.js', 'page.js', 'engine.js'] });
});

test('named files that cannot be opened are said, each in the words a drop gets', async () => {
  await until(run, 'OmbraDocuments.active && OmbraDocuments.active.pdf', 'the document opened');
  // The document covers the File page's box, so its words are asked in a question too.
  const asked = await question(run);
  assert.equal(asked.title, 'Could not open');
  const lines = ['a folder: it cannot be read.', 'missing.pdf: it cannot be read.', 'listening.sock: it cannot be read.', 'zero: it cannot be read.'];
  assert.deepEqual(asked.text, lines);
  assert.equal(await page(run, `return document.getElementById('start-problem').textContent`), lines.join('\n'));
  await answer(run, 'ok');
});

test('the command-line files open in the window, and launch_pdfs answers them only once', async () => {
  await until(run, 'OmbraDocuments.active && OmbraDocuments.active.pdf', 'the document opened');
  assert.deepEqual(await page(run, 'return OmbraDocuments.list.map((d) => d.name)'), ['Überblick.pdf']);
  const again = await call(run.driver, 'launch_pdfs', {});
  assert.deepEqual(again.ok, { opened: [], refused: [] });

  const id = await page(run, 'return OmbraDocuments.active.id');
  assert.match(id, /^[0-9a-f]{32}$/);
  const head = await run.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    TavoBridge.core.invoke('read_range', { id: arguments[0], start: 0, length: 5 })
      .then(b => done(Array.from(b)), e => done(String(e)));`, id);
  assert.deepEqual(head, [...Buffer.from('%PDF-')]);
  await page(run, 'return OmbraDocuments.close(OmbraDocuments.active).then(() => true)');
  const gone = await call(run.driver, 'read_range', { id, start: 0, length: 5 });
  assert.equal(gone.err, 'that file was not chosen in this window');
});

test('started with a .pdf that does not open, the File page says why, in its own box', async () => {
  const other = tempHome();
  const broken = path.join(other.HOME, 'broken.pdf');
  fs.writeFileSync(broken, 'not a PDF at all');
  const second = await start([broken], other);
  try {
    await until(second, "document.getElementById('start-problem').textContent", 'the problem on the File page');
    const seen = await page(second, `return { fileOpen: !document.getElementById('backstage').classList.contains('hidden'),
      problem: document.getElementById('start-problem').textContent, dialogs: document.querySelectorAll('dialog[open]').length }`);
    assert.equal(seen.fileOpen, true);
    assert.match(seen.problem, /^broken\.pdf: /);
    assert.equal(seen.dialogs, 0);
    assert.equal(await page(second, "return performance.getEntriesByName('ombra-file-page').length"), 1, 'the File page is seen as it is drawn');
  } finally {
    await second.stop();
  }
});

test('started with a book, the File page is never drawn: the book is the first document shown', async () => {
  const other = tempHome();
  const book = path.join(other.HOME, 'tale.epub');
  fs.writeFileSync(book, await epub([{ title: 'One', body: '<p>Once upon a time.</p>' }]));
  const second = await start([book], other);
  try {
    await until(second, "document.documentElement.dataset.ready === 'true' && OmbraDocuments.active", 'the book opened');
    assert.equal(await second.driver.getCurrentUrl(), 'ombra://localhost/index.html?open=book');
    const seen = await page(second, `return { kind: OmbraDocuments.active.kind, worker: OmbraLaunch.takeWorker(),
      fileOpen: !document.getElementById('backstage').classList.contains('hidden'),
      fileSeen: performance.getEntriesByName('ombra-file-page').length }`);
    assert.deepEqual(seen, { kind: 'epub', worker: null, fileOpen: false, fileSeen: 0 });
  } finally {
    await second.stop();
  }
});

test('letters typed into a field while a document opens stay in that field; the document opens behind it', async () => {
  const later = path.join(home.HOME, 'later.pdf');
  fs.writeFileSync(later, makePdf([{ lines: ['Later'] }]));
  const choice = await grantByDrop(run.driver, [later]);
  // The opening's calls wait until the first letters are in, so that they are typed while it opens.
  await inPage(run.driver, `const box = document.createElement('input');
    box.type = 'text';
    box.id = 'typing-box';
    document.body.append(box);
    box.focus();
    const real = OmbraDocuments.invoke;
    const held = new Promise((resolve) => { window.__letGo = resolve; });
    OmbraDocuments.invoke = (...call) => held.then(() => real(...call));
    window.__opening = OmbraDocuments.openChosen(args[0]).finally(() => { OmbraDocuments.invoke = real; });
    return true;`, choice.opened);
  await run.driver.actions().sendKeys('typ').perform();
  const opening = await inPage(run.driver, `const value = document.getElementById('typing-box').value;
    window.__letGo();
    await window.__opening;
    return { value, active: OmbraDocuments.active.name };`);
  assert.deepEqual(opening, { value: 'typ', active: 'later.pdf' }, 'the letters typed while the document opened');
  await run.driver.actions().sendKeys('ed').perform();
  const seen = await inPage(run.driver, `const box = document.getElementById('typing-box');
    const kept = { value: box.value, focused: document.activeElement === box };
    box.remove();
    return kept;`);
  assert.deepEqual(seen, { value: 'typed', focused: true }, 'the field keeps the focus once the document is open');
  await page(run, 'return OmbraDocuments.close(OmbraDocuments.active).then(() => true)');
});

test('files dropped on the window are granted and reported in "ombra-dropped"', async () => {
  const notes = path.join(home.HOME, 'notes.bin');
  fs.writeFileSync(notes, 'not a document');
  const dropped = await run.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    TavoBridge.event.listen('ombra-dropped', (e) => done(e.payload))
      .then(() => TavoBridge.__test.drop(arguments[0]));`, [pdf, path.join(home.HOME, 'a folder'), notes]);
  assert.deepEqual(dropped.opened.map((o) => o.name), ['Überblick.pdf']);
  assert.deepEqual(dropped.refused.map((r) => r.name), ['a folder', 'notes.bin']);
  for (const r of dropped.refused) assert.ok(r.reason.length > 0);
});

test('keys typed while the launched PDF is still opening reach the search box, in order', async () => {
  const other = tempHome();
  const manual = path.join(other.HOME, 'manual.pdf');
  fs.writeFileSync(manual, makePdf([{ lines: ['Contents'] }, { lines: ['Nothing here'] }, { lines: ['Run it under memcheck'] }]));
  const windows = () => xdotool('search', '--onlyvisible', '--name', 'Ombra').split('\n').filter(Boolean);
  const before = new Set(windows());
  // The page waits before its scripts until released, so every key comes while it opens.
  const early = await start([manual], other, { ready: false, env: { OMBRA_TEST_HOLD_LAUNCH: '1' } });
  try {
    // Typed as soon as the window shows the page, with the real keyboard of the display.
    const id = await poll(() => windows().find((w) => !before.has(w)), 'the new window');
    await poll(() => { xdotool('windowfocus', id); return Number(xdotool('getwindowfocus')) === Number(id); }, 'the focus in the window');
    await poll(() => early.driver.executeScript('return Boolean(window.OmbraLaunch)'), 'the page begun');
    execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+f']);
    execFileSync('xdotool', ['type', '--delay', '30', 'memcheck']);
    execFileSync('xdotool', ['key', 'Return']);
    await until(early, 'OmbraLaunch.heldKeys >= 10', 'the typed keys held');
    const typed = await early.driver.executeScript('return { ready: document.documentElement.dataset.ready === "true", held: OmbraLaunch.heldKeys };');
    assert.equal(typed.ready, false, 'the keys came before the page was ready');
    await early.driver.executeScript('OmbraLaunch.release()');
    await until(early, `document.documentElement.dataset.ready === 'true'`, 'the page ready');
    await until(early, `document.getElementById('search-query').value === 'memcheck' && OmbraDocuments.active && OmbraDocuments.active.page() === 3`, 'the search for the typed word, its first hit shown')
      .catch(async (e) => { throw new Error(e.message + ' ' + JSON.stringify(await page(early, `return { value: document.getElementById('search-query').value, held: OmbraLaunch.heldKeys, focus: document.activeElement.id || document.activeElement.className, pane: !document.getElementById('nav-pane').hidden, doc: OmbraDocuments.active && OmbraDocuments.active.page(), status: document.getElementById('search-status').textContent };`))); });
    const seen = await page(early, `return { held: OmbraLaunch.heldKeys, pane: !document.getElementById('nav-pane').hidden,
      focus: document.activeElement.id, hit: document.querySelector('#search-results .search-hit.current') !== null };`);
    assert.ok(seen.held >= 10, `the keys were held until the page took them (${seen.held})`);
    assert.deepEqual({ pane: seen.pane, focus: seen.focus, hit: seen.hit }, { pane: true, focus: 'search-query', hit: true });
  } finally {
    await early.stop();
  }
});

test('Ctrl+F and words typed the moment the window maps, before the page listens, all end in the find box', async (t) => {
  const other = tempHome();
  const manual = path.join(other.HOME, 'manual.pdf');
  fs.writeFileSync(manual, makePdf([{ lines: ['Contents'] }, { lines: ['Valgrind Documentation'] }]));
  const WORDS = 'Valgrind Documentation';
  const known = path.join(other.HOME, 'windows');
  fs.writeFileSync(known, xdotool('search', '--onlyvisible', '--name', 'Ombra') + '\n');
  // Typed with the display's real keyboard as soon as the new window is there: the clock before
  // the first key and after the last.
  const typist = spawn('bash', ['-c', `
    until id=$(xdotool search --onlyvisible --name Ombra 2>/dev/null | grep -vxF -f "$1" | head -n 1) && [ -n "$id" ]; do sleep 0.005; done
    timeout 10 xdotool windowfocus --sync "$id"
    date +%s%3N
    xdotool key --clearmodifiers ctrl+f type --delay 12 "$2"
    date +%s%3N`, 'typist', known, WORDS], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  typist.stdout.on('data', (c) => { out += c; });
  const typed = new Promise((resolve) => typist.on('close', resolve));
  const early = await start([manual], other, { ready: false });
  try {
    await typed;
    const [first, last] = out.trim().split('\n').map(Number);
    assert.ok(first > 0 && last >= first, `the keys were typed (${out})`);
    const listening = await early.driver.executeScript(`const m = performance.getEntriesByName('ombra-input-ready')[0];
      return m ? performance.timeOrigin + m.startTime : null;`);
    assert.ok(listening && first < listening, `the first key came ${Math.round(listening - first)} ms before the page listened for keys`);
    t.diagnostic(`keys typed from ${Math.round(listening - first)} to ${Math.round(listening - last)} ms before the page listened`);
    await until(early, `document.documentElement.dataset.ready === 'true'`, 'the page ready');
    await until(early, `document.getElementById('search-query').value === ${JSON.stringify(WORDS)}
      && document.querySelector('#search-results .search-hit') !== null`, 'every typed key in the find box, and its hit')
      .catch(async (e) => { throw new Error(e.message + ' ' + JSON.stringify(await page(early, `return { value: document.getElementById('search-query').value, held: OmbraLaunch.heldKeys, focus: document.activeElement.id || document.activeElement.className };`))); });
    const seen = await page(early, `return { pane: !document.getElementById('nav-pane').hidden, focus: document.activeElement.id };`);
    assert.deepEqual(seen, { pane: true, focus: 'search-query' });
  } finally {
    typist.kill();
    await early.stop();
  }
});
