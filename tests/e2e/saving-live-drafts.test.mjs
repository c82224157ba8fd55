// Recovery drafts while their window runs: the note made on one launched file while a large one
// still opens is not offered by the window's own start-up offer, its comment's words are in the
// draft before they are applied, and after kill -9 the next start offers and restores it all. A
// second window on the profile offers nothing of a live first window's drafts, until that
// window is killed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, app } from './harness.mjs';
import { makePdf } from './pdfs.mjs';
import { page, until, question, answer, draftFiles, draftOf } from './saving-steps.mjs';

const home = tempHome();
const small = path.join(home.HOME, 'small.pdf');
fs.writeFileSync(small, makePdf([{ lines: ['Small'] }]));
const big = path.join(home.HOME, 'big.pdf');
sparsePdf(big, 2 * 1024 * 1024 * 1024);
const WORDS = 'Typed before any Apply';

const runs = [];
after(async () => { for (const r of runs) await r.stop(); });

/**
 * A one-page PDF followed by an unreferenced stream of `size` zero bytes that the file holds as
 * a hole (no disk is used): the whole file is hashed as it opens, which takes a while.
 */
function sparsePdf(file, size) {
  const fd = fs.openSync(file, 'w');
  let at = 0;
  const offsets = [];
  const put = (text) => { const b = Buffer.from(text, 'latin1'); fs.writeSync(fd, b, 0, b.length, at); at += b.length; };
  const content = 'BT /F1 20 Tf 72 720 Td (Big) Tj ET';
  put('%PDF-1.7\n');
  for (const o of ['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>']) {
    offsets.push(at);
    put(`${offsets.length} 0 obj\n${o}\nendobj\n`);
  }
  offsets.push(at);
  put(`6 0 obj\n<< /Length ${size} >>\nstream\n`);
  at += size;
  put('\nendstream\nendobj\n');
  const xref = at;
  put(`xref\n0 7\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`);
  put(`trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  fs.closeSync(fd);
}

/** This profile's window processes, oldest first. */
function windowPids() {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      if (fs.readlinkSync(`/proc/${pid}/exe`) !== fs.realpathSync(app) || !env.includes(`HOME=${home.HOME}`)) continue;
      found.push({ pid: Number(pid), started: Number(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[19]) });
    } catch (e) { /* gone, or not ours */ }
  }
  return found.sort((a, b) => a.started - b.started).map((p) => p.pid);
}

async function kill(run, pid) {
  process.kill(pid, 'SIGKILL');
  await run.stop();
  runs.splice(runs.indexOf(run), 1);
}

async function started(args, options) {
  const run = await start(args, home, options);
  runs.push(run);
  return run;
}

/**
 * Holds big.pdf's opening in the page (the document facts and the bytes of its id answered only
 * once released), so the test acts while it still opens: the large file's own hashing would do
 * the same, but not for a known time.
 */
const HOLD = `const docs = window.OmbraDocuments;
  if (!docs || typeof docs.invoke !== 'function') return false;
  if (window.__hold) return true;
  const through = docs.invoke;
  let release;
  const gate = new Promise((r) => { release = r; });
  window.__hold = { id: null, held: false, release: () => release() };
  docs.invoke = async (name, args, options) => {
    const hold = window.__hold;
    // A launched file after the first is opened behind the one on screen: its description waits.
    const behind = name === 'open_document' && docs.list.length > 0;
    if (behind || (hold.id && args && args.id === hold.id && (name === 'document_facts' || name === 'read_range'))) {
      hold.held = true;
      await gate;
    }
    const answer = await through(name, args, options);
    if (name === 'open_document' && answer && answer.name === 'big.pdf') hold.id = args.id;
    return answer;
  };
  return true;`;

/** A PDF point of page 1 of the document on screen as a client point. */
const at = (run, x, y) => page(run, `const l = OmbraDocuments.active.annotations;
  const [vx, vy] = l.toView(1, arguments[0], arguments[1]);
  const b = l.contentBox(1);
  return { x: Math.round(b.left + vx), y: Math.round(b.top + vy) };`, x, y);

const clickOn = async (run, css) => (await run.driver.findElement({ css })).click();

/** After the start, the drafts offer ends or asks: which one. */
const offerEnded = (run) => until(run, `document.documentElement.dataset.drafts === 'offered' ? 'ended'
  : document.querySelector('dialog.ombra-dialog[open]') ? 'asked' : false`, 'the end of the drafts offer', 120000);

const noteText = (run) => page(run, `const r = OmbraDocuments.active.annotations.set.list().find((x) => x.kind === 'note'); return r ? r.contents || '' : null;`);

test("a note made while a large launched file opens: not offered by its own window, its typed words drafted, restored after kill -9", async () => {
  let run = await started([small, big], { ready: false });
  await until(run, `(() => { ${HOLD} })()`, 'the page, to hold big.pdf');
  await until(run, `window.__hold.held && OmbraDocuments.list.some((d) => d.name === 'small.pdf' && d.annotations)`, 'small.pdf open while big.pdf is held opening', 120000);
  await page(run, `OmbraSaving.draftDelay = 300; OmbraDocuments.activate(OmbraDocuments.list.find((d) => d.name === 'small.pdf')); return true;`);
  await until(run, `OmbraDocuments.active.scroller.querySelector('.page[data-page-number="1"] canvas')`, 'page 1 of small.pdf on screen');

  await clickOn(run, '.ribbon-tab[data-tab="annotate"]');
  await until(run, `!document.getElementById('ann-note').disabled`, 'the Note tool');
  await clickOn(run, '#ann-note');
  const p = await at(run, 300, 500);
  await run.driver.actions({ async: true }).move({ x: p.x, y: p.y, origin: 'viewport' }).press().release().perform();
  await until(run, `document.activeElement && document.activeElement.classList.contains('inspector-text')`, "the note's comment field");
  await run.driver.actions().sendKeys(WORDS).perform();

  const drafted = await draftOf(home, 'small.pdf', (d) => d.draft.includes(WORDS));
  assert.equal(await noteText(run), '', 'the words are not applied yet: the draft holds them from the screen');
  assert.equal(await page(run, `return OmbraDocuments.list.length;`), 1, 'big.pdf still opens');

  await page(run, 'window.__hold.release(); return true;');
  assert.equal(await offerEnded(run), 'ended', "the window's own live draft is not offered");
  await until(run, `OmbraDocuments.list.map((d) => d.name).join(',') === 'small.pdf,big.pdf'`, 'big.pdf in its tab');
  assert.deepEqual(await page(run, `return TavoBridge.core.invoke('list_recoveries')`), []);
  assert.ok(draftFiles(home).some((d) => d.key === drafted.key || d.name === 'small.pdf'), 'the draft is kept');

  const [pid] = windowPids();
  await kill(run, pid);

  run = await started([]);
  const asked = await question(run);
  assert.equal(asked.title, 'Recovery draft found');
  assert.ok(asked.text[0].includes('small.pdf'), asked.text[0]);
  await answer(run, 'restore');
  await until(run, `OmbraDocuments.active && OmbraDocuments.active.name === 'small.pdf' && OmbraDocuments.active.annotations`, 'the restored document');
  await until(run, `OmbraDocuments.active.annotations.set.list().some((r) => r.kind === 'note' && r.contents === ${JSON.stringify(WORDS)})`, 'the note with its typed words');
  assert.equal(await offerEnded(run), 'ended');
});

test("a second window offers nothing of a live first window's drafts, and offers them once it is killed", async () => {
  // The window of the last test holds the restored document's draft.
  const [first] = runs;
  const held = await draftOf(home, 'small.pdf');
  const second = await started([]);
  assert.equal(await offerEnded(second), 'ended', 'nothing asked about');
  assert.deepEqual(await page(second, `return TavoBridge.core.invoke('list_recoveries')`), []);
  const refused = await second.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    TavoBridge.core.invoke('discard_recovery', { key: arguments[0] }).then(() => done('discarded'), (e) => done(String(e)));`, held.key);
  assert.match(refused, /open in a window/);
  assert.ok(draftFiles(home).some((d) => d.key === held.key), 'still there');

  const [pid] = windowPids();
  await kill(first, pid);
  await until(second, `TavoBridge.core.invoke('list_recoveries').then((rows) => { window.__rows = rows; }) && window.__rows && window.__rows.length === 1 && window.__rows[0].name === 'small.pdf'`, 'the killed window\'s draft offered');
});
