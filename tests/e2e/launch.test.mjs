// Command-line documents reach the page once, through launch_pdfs, and open in the real window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, call, tempHome } from './harness.mjs';

const home = tempHome();
const pdf = path.join(home.HOME, 'Überblick.pdf');
const body = '%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n';
const xref = body.length;
fs.writeFileSync(pdf, body + `xref\n0 3\n0000000000 65535 f \n0000000009 00000 n \n0000000058 00000 n \ntrailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
fs.mkdirSync(path.join(home.HOME, 'a folder'));

let run;
before(async () => { run = await start([pdf, path.join(home.HOME, 'a folder'), path.join(home.HOME, 'missing.pdf')], home); });
after(async () => { if (run) await run.stop(); });

test('launch_pdfs answers the command-line files once', async () => {
  const first = await call(run.driver, 'launch_pdfs', {});
  assert.ok(first.ok, JSON.stringify(first));
  assert.deepEqual(first.ok.opened.map((o) => o.name), ['Überblick.pdf']);
  assert.deepEqual(first.ok.refused, []);
  assert.match(first.ok.opened[0].id, /^[0-9a-f]{32}$/);
  const again = await call(run.driver, 'launch_pdfs', {});
  assert.deepEqual(again.ok, { opened: [], refused: [] });

  const id = first.ok.opened[0].id;
  const opened = await call(run.driver, 'open_document', { id });
  assert.equal(opened.ok.kind, 'pdf', JSON.stringify(opened));
  assert.equal(opened.ok.name, 'Überblick.pdf');
  assert.equal(opened.ok.size, fs.statSync(pdf).size);
  const head = await run.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    TavoBridge.core.invoke('read_range', { id: arguments[0], start: 0, length: 5 })
      .then(b => done(Array.from(b)), e => done(String(e)));`, id);
  assert.deepEqual(head, [...Buffer.from('%PDF-')]);
  assert.deepEqual(await call(run.driver, 'close_pdf', { id }), { ok: null });
  const gone = await call(run.driver, 'read_range', { id, start: 0, length: 5 });
  assert.equal(gone.err, 'that file was not chosen in this window');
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
