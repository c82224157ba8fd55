// Saving against what the file becomes and against a crash: a file cut short, a file swapped for a
// pipe, a page list too long for the view, the temporaries of killed saves, steady editing and a
// kill between a save and the removal of its draft.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { start, tempHome, app, grantByDrop, poll } from './harness.mjs';
import { assemble, makePdf } from './pdfs.mjs';
import { page, until, edit, question, answer, annotationsIn, openFile, draftFiles } from './saving-steps.mjs';

const home = tempHome();
const file = (name, bytes) => { const p = path.join(home.HOME, name); fs.writeFileSync(p, bytes); return p; };
const plain = makePdf([{ lines: ['Plain'] }]);
const whole = makePdf([{ lines: ['Cut short'] }]);
const cut = file('cut.pdf', whole.subarray(0, whole.length - 10));
const swapped = file('swapped.pdf', makePdf([{ lines: ['Swapped'] }]));
const saved = file('saved.pdf', plain);
const steady = file('steady.pdf', makePdf([{ lines: ['Steady'] }]));
const pageRefs = Array(100000).fill('3 0 R').join(' ');
const many = file('many.pdf', assemble([
  '<< /Type /Catalog /Pages 2 0 R >>',
  `<< /Type /Pages /Kids [${pageRefs}] /Count 100000 >>`,
  '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>',
], 1));
const recovery = path.join(home.XDG_DATA_HOME, 'studio.tavo.ombra', 'recovery');

let run;
after(async () => { if (run) await run.stop(); });

const opened = (name) => `OmbraDocuments.active && OmbraDocuments.active.name === ${JSON.stringify(name)} && OmbraDocuments.active.annotations && OmbraDocuments.active.pdf`;
// What the window kept in the folder, whether or not it still holds it.
const drafts = async () => draftFiles(home);
const startSave = (r) => page(r, 'OmbraSaving.save().then((v) => { window.__saved = v; }); return true;');
const status = (r) => page(r, `return document.getElementById('sb-save').textContent`);

/** The process of this test's window: the app started with this profile (never another test's). */
function appPid() {
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const exe = fs.readlinkSync(`/proc/${pid}/exe`);
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      if (exe === fs.realpathSync(app) && env.includes(`HOME=${home.HOME}`)) return Number(pid);
    } catch (e) { /* gone, or not ours */ }
  }
  return null;
}

test('a save never makes a file worse, never waits on what the file became', async () => {
  run = await start([saved], home);
  await until(run, opened('saved.pdf'), 'the document opened');

  // A killed save's temporary beside the document goes with the next save there; a fresh one stays.
  const stale = path.join(home.HOME, `.saved.pdf.${'a'.repeat(32)}.ombra-part`);
  const fresh = path.join(home.HOME, `.saved.pdf.${'b'.repeat(32)}.ombra-part`);
  fs.writeFileSync(stale, 'half a save');
  fs.writeFileSync(fresh, 'a save under way');
  const hourAgo = new Date(Date.now() - 3600 * 1000);
  fs.utimesSync(stale, hourAgo, hourAgo);
  await edit(run);
  await startSave(run);
  await until(run, `document.getElementById('sb-save').textContent === 'Saved'`, 'the save');
  assert.deepEqual(annotationsIn(saved), ['/Highlight']);
  assert.equal(fs.existsSync(stale), false, 'the stale temporary is gone');
  assert.equal(fs.existsSync(fresh), true, 'a fresh one may belong to a save under way');

  // Cut short before its startxref's number: the update cannot chain to it, and read back the
  // file would not open; refused with a sentence that offers a copy, the file stays as it was.
  await openFile(run, cut);
  await until(run, opened('cut.pdf'), 'the cut file opened');
  await edit(run);
  await startSave(run);
  const refused = await question(run);
  assert.equal(refused.title, 'Save failed');
  assert.match(refused.text[0], /^Ombra read the saved file back before putting it in place, and other PDF readers could not open it/);
  assert.equal(refused.primary, 'copy', 'Save a copy is offered first');
  await answer(run, 'dismiss');
  assert.ok(fs.readFileSync(cut).equals(whole.subarray(0, whole.length - 10)), 'nothing was written');

  // Swapped for a pipe while open: the focus check and the save answer at once.
  await openFile(run, swapped);
  await until(run, opened('swapped.pdf'), 'the swapped file opened');
  await edit(run);
  fs.unlinkSync(swapped);
  execFileSync('mkfifo', [swapped]);
  let began = Date.now();
  const id = await page(run, 'return OmbraDocuments.active.id');
  await page(run, `return TavoBridge.core.invoke('file_check', { id: arguments[0] }).then(() => true, () => true)`, id);
  // Waiting on the pipe would last for ever.
  assert.ok(Date.now() - began < 30000, `the check answered in ${Date.now() - began} ms`);
  began = Date.now();
  await startSave(run);
  const changed = await question(run);
  assert.ok(Date.now() - began < 30000, `the save answered in ${Date.now() - began} ms`);
  assert.equal(changed.title, 'Changed outside Ombra');
  assert.equal((await drafts()).filter((d) => d.name === 'swapped.pdf').length, 1, 'the refused save kept a draft');
  await answer(run, 'cancel');
  assert.equal(await status(run), 'Not saved');

  // A page list naming one page 100,000 times: refused with a sentence, the window answering.
  began = Date.now();
  const choice = await grantByDrop(run.driver, [many]);
  const problems = await page(run, 'return OmbraDocuments.openChosen(arguments[0])', choice.opened);
  assert.equal(problems.length, 1);
  assert.match(problems[0], /lists 100,000 pages, more than the 25,000 Ombra can show/);
  assert.ok(Date.now() - began < 60000, 'refused before it was laid out');
  assert.equal(await page(run, 'return 6 * 7'), 42, 'the window answers');
  assert.equal(await page(run, `return OmbraDocuments.list.some((d) => d.name === 'many.pdf')`), false);
  await run.stop();
  run = null;
});

test('steady editing is drafted by the ceiling, and a kill after the save adds nothing twice', async () => {
  run = await start([steady], home);
  await until(run, opened('steady.pdf'), 'the document opened');
  const DELAY = 10000;
  await page(run, `OmbraSaving.draftDelay = ${DELAY}; return true;`);
  const mine = async () => (await drafts()).filter((d) => d.name === 'steady.pdf');
  // Edits far closer together than the delay: each restarts the wait, so only the ceiling (twice
  // the delay after the first) can write the draft while they go on.
  const gaps = [];
  let edits = 0;
  let last = null;
  for (const end = Date.now() + 120000; (await mine()).length === 0;) {
    assert.ok(Date.now() < end, 'a draft was written while the edits went on');
    await edit(run);
    edits += 1;
    if (last !== null) gaps.push(Date.now() - last);
    last = Date.now();
    await new Promise((r) => setTimeout(r, 600));
  }
  gaps.push(Date.now() - last);
  assert.ok(edits >= 2 && Math.max(...gaps) < DELAY, `the draft came while edits went on: after ${edits} edits, gaps ${gaps} ms`);
  // Two more after the drafted ones; the edits then stop.
  for (let i = 0; i < 2; ++i) { await edit(run); edits += 1; }
  await until(run, `OmbraDocuments.active.annotations.set.list().length === ${edits}`, `${edits} highlights`);
  // The draft of them all, once the edits have stopped for the delay.
  const draftHolds = () => fs.readdirSync(recovery).filter((n) => n.endsWith('.json')).some((n) => {
    const file = JSON.parse(fs.readFileSync(path.join(recovery, n), 'utf8'));
    return file.name === 'steady.pdf' && JSON.parse(file.draft).records.length === edits;
  });
  await poll(draftHolds, `a draft of the ${edits} highlights`);

  // The save writes the file; the kill comes before its draft is taken away.
  const kept = fs.readdirSync(recovery).map((n) => [n, fs.readFileSync(path.join(recovery, n))]);
  await startSave(run);
  await until(run, `document.getElementById('sb-save').textContent === 'Saved'`, 'the save');
  assert.equal(annotationsIn(steady).length, edits);
  for (const [n, bytes] of kept) fs.writeFileSync(path.join(recovery, n), bytes);
  const pid = appPid();
  assert.ok(pid, 'the window process');
  process.kill(pid, 'SIGKILL');
  await run.stop();

  run = await start([], home);
  for (;;) {
    const asked = await question(run);
    const isSteady = asked.text.join(' ').includes('steady.pdf');
    await answer(run, isSteady ? 'restore' : 'discard');
    if (isSteady) break;
  }
  await until(run, opened('steady.pdf'), 'the restored document');
  await until(run, `OmbraDocuments.active.annotations.set.list().length >= ${edits}`, 'the file\'s highlights');
  assert.equal(await page(run, 'return OmbraDocuments.active.annotations.set.list().length'), edits, 'no highlight twice');
  // The old draft goes once the restored document has taken it over.
  await poll(async () => (await drafts()).every((d) => d.name !== 'steady.pdf'), 'the draft the file holds all of to go');
});
