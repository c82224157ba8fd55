// The page bridge in a bare context: what it sends for each kind of call, and how it answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const source = fs.readFileSync(path.join(root, 'webview/bridge.js'), 'utf8');

function load(respond) {
  const sent = [];
  const window = { location: { origin: 'ombra://localhost' } };
  const context = vm.createContext({
    window, console, JSON, Promise, Object, Array, Map, Set, Uint8Array, ArrayBuffer, String, Number,
    encodeURIComponent, setTimeout,
    fetch: async (url, init) => {
      sent.push({ url, init });
      const r = respond(url, init);
      return {
        ok: r.status === 200, status: r.status,
        headers: { get: (n) => (n === 'Content-Type' ? r.type : null) },
        text: async () => r.body,
        json: async () => JSON.parse(r.body),
        arrayBuffer: async () => r.bytes.buffer,
      };
    },
  });
  vm.runInContext(`${source}("the-key");`, context);
  return { bridge: window.TavoBridge, sent };
}

test('JSON calls, raw bodies and their headers', async () => {
  const { bridge, sent } = load(() => ({ status: 200, type: 'application/json', body: '{"a":1}' }));
  assert.deepEqual(await bridge.core.invoke('open_document', { id: 'x' }), { a: 1 });
  const body = new Uint8Array([1, 2, 3]);
  await bridge.core.invoke('save_pdf', body, { headers: { 'ombra-id': 'abc' } });
  await bridge.core.invoke('phone_insets');

  assert.equal(sent[0].url, 'ombra://localhost/ipc/open_document');
  assert.equal(sent[0].init.method, 'POST');
  assert.equal(sent[0].init.body, '{"id":"x"}');
  assert.equal(sent[0].init.headers['Content-Type'], 'application/json');
  assert.equal(sent[0].init.headers['Tavo-Key'], 'the-key');

  assert.equal(sent[1].init.body, body, 'the bytes go as they are, not as JSON');
  assert.equal(sent[1].init.headers['Content-Type'], 'application/octet-stream');
  assert.equal(sent[1].init.headers['ombra-id'], 'abc');
  assert.equal(sent[1].init.headers['Tavo-Key'], 'the-key');
  assert.equal(sent[2].init.body, '{}');
});

test('a byte answer is a Uint8Array and a rejection is the text unchanged', async () => {
  const { bridge } = load((url) => url.endsWith('read_range')
    ? { status: 200, type: 'application/octet-stream', bytes: new Uint8Array([9, 8]) }
    : { status: 400, type: 'text/plain', body: 'readonly:This file cannot be saved here.' });
  const bytes = await bridge.core.invoke('read_range', { id: 'x', start: 0, length: 2 });
  assert.equal(bytes.constructor.name, 'Uint8Array');
  assert.deepEqual(Array.from(bytes), [9, 8]);
  await assert.rejects(bridge.core.invoke('save_pdf', new Uint8Array(1)), (e) => e === 'readonly:This file cannot be saved here.');
});

test('events reach listeners until they stop listening', async () => {
  const { bridge } = load(() => ({ status: 200, type: 'application/json', body: 'null' }));
  const seen = [];
  const stop = await bridge.event.listen('file-changed', (e) => seen.push(e.payload));
  bridge.__emit('file-changed', '{"id":"a","change":"changed"}');
  bridge.__emit('other', '{}');
  stop();
  bridge.__emit('file-changed', '{"id":"b","change":"removed"}');
  assert.deepEqual(seen, [{ id: 'a', change: 'changed' }]);
});

test('a close request destroys the window unless a handler prevents it', async () => {
  const { bridge, sent } = load(() => ({ status: 200, type: 'application/json', body: 'null' }));
  let keep = true;
  await bridge.window.onCloseRequested((e) => { if (keep) e.preventDefault(); });
  const ops = () => sent.map((s) => s.url.replace('ombra://localhost/__tavo/', ''));
  bridge.__emit('tavo://close-requested', '{}');
  await new Promise((r) => setTimeout(r, 10));
  assert.ok(!ops().includes('window/destroy'));
  keep = false;
  bridge.__emit('tavo://close-requested', '{}');
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(ops(), ['window/intercept-close', 'window/destroy']);
});

test('window size and focus changes reach their handlers', async () => {
  const { bridge } = load(() => ({ status: 200, type: 'application/json', body: 'null' }));
  const sizes = [];
  const focus = [];
  await bridge.window.onResized((e) => sizes.push(e.payload));
  const stopFocus = await bridge.window.onFocusChanged((e) => focus.push(e.payload));
  bridge.__emit('tavo://resize', '{"width":800,"height":600}');
  bridge.__emit('tavo://focus', 'false');
  stopFocus();
  bridge.__emit('tavo://focus', 'true');
  assert.deepEqual(sizes, [{ width: 800, height: 600 }]);
  assert.deepEqual(focus, [false]);
});
