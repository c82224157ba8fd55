// OmbraStart (front/start.js), the Open page, on the made-up page with a made-up page record:
// what a choice of files comes to, files dropped on the window through the bridge's events, and a
// recent file that is gone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeWindow, settle } from './fake-page.mjs';

function load({ commands = {}, answers = [], openChosen = async () => [] } = {}) {
  const page = fakeWindow({ scripts: ['ombra.js', 'start.js'] });
  const calls = [];
  const invoke = async (name, args) => {
    calls.push({ name, args: args === undefined ? args : JSON.parse(JSON.stringify(args)) });
    const a = commands[name];
    if (a instanceof Error) throw a;
    return typeof a === 'function' ? a(args) : a === undefined ? null : a;
  };
  const heard = new Map();
  const asked = [];
  const opened = [];
  const record = {
    invoke,
    dialog: { ask: async (q) => { asked.push(q.title); return answers.shift(); } },
    bridge: { event: { listen: (name, fn) => heard.set(name, fn) } },
    openChosen: async (chosen) => { opened.push(...chosen); return openChosen(chosen); },
  };
  const start = page.window.OmbraStart;
  start.init(record);
  const problem = () => { const box = page.document.getElementById('start-problem'); return box.hidden ? null : box.textContent; };
  return { ...page, start, calls, named: (n) => calls.filter((c) => c.name === n), heard, asked, opened, problem };
}

test('a choice opens its files and shows what was refused or failed, then redraws the recent list', async () => {
  const p = load({
    commands: { recent_pdfs: [{ key: 'k1', name: 'Plan.pdf', path: '/d/Plan.pdf' }], get_setting: [] },
    openChosen: async (chosen) => chosen.filter((c) => c.name === 'Broken.pdf').map((c) => `${c.name}: the file is damaged`),
  });
  await p.start.take({ opened: [{ id: 'd1', name: 'Plan.pdf' }, { id: 'd2', name: 'Broken.pdf' }], refused: [{ name: 'Secret.pdf', reason: 'Permission denied.' }] });
  assert.deepEqual(p.opened.map((c) => c.id), ['d1', 'd2']);
  assert.equal(p.problem(), 'Secret.pdf: Permission denied.\nBroken.pdf: the file is damaged');
  assert.equal(p.named('recent_pdfs').length, 1);
  assert.deepEqual(p.start.rows.map((r) => r.key), ['k1']);

  await p.start.take({ opened: [{ id: 'd3', name: 'Fine.pdf' }], refused: [] });
  assert.equal(p.problem(), null, 'a choice that all opened clears the problem line');
  await p.start.take({ opened: [], refused: [] });
  assert.equal(p.named('recent_pdfs').length, 2, 'an empty choice (a cancelled picker) changes nothing');
});

test('files dropped on the window come through the bridge record and open', async () => {
  const p = load({ commands: { recent_pdfs: [], get_setting: [] } });
  assert.ok(p.heard.has('ombra-dropped'), 'the Open page listens through the bridge it was handed');
  p.document.body.classList.add('dragging');
  p.heard.get('ombra-dropped')({ payload: { opened: [{ id: 'd9', name: 'Dropped.pdf' }], refused: [] } });
  await settle();
  assert.deepEqual(p.opened.map((c) => c.id), ['d9']);
  assert.equal(p.document.body.classList.contains('dragging'), false);
});

test('a recent file that is gone is asked about through the dialog of the record; Remove forgets it', async () => {
  const p = load({ commands: { recent_pdfs: [], get_setting: [], forget_recent_pdf: true }, answers: ['forget'] });
  await p.start.openRecent({ key: 'k1', name: 'Gone.pdf', missing: true });
  assert.deepEqual(p.asked, ['File not found']);
  assert.deepEqual(p.named('forget_recent_pdf').map((c) => c.args), [{ key: 'k1' }]);
  assert.equal(p.named('open_recent_pdf').length, 0, 'nothing was opened');
});

test('a picker that fails says so on the page', async () => {
  const p = load({ commands: { pick_pdfs: new Error('no portal') } });
  await p.start.pick();
  assert.equal(p.problem(), 'The file picker could not open: no portal');
});
