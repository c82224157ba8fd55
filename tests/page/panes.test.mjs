// Resizable panes (front/shell/panes.js) with a made-up handle, storage and root element.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

function element() {
  const listeners = new Map();
  const attrs = new Map();
  return {
    attrs, style: { props: new Map(), setProperty(k, v) { this.props.set(k, v); } },
    classList: { set: new Set(), add(c) { this.set.add(c); }, remove(c) { this.set.delete(c); } },
    addEventListener(type, f) { listeners.set(type, f); },
    removeEventListener(type) { listeners.delete(type); },
    fire(type, e) { const f = listeners.get(type); if (f) f(Object.assign({ preventDefault() {} }, e)); },
    setAttribute(k, v) { attrs.set(k, String(v)); },
    hasAttribute(k) { return attrs.has(k); },
    setPointerCapture() {},
    set tabIndex(v) { attrs.set('tabindex', String(v)); },
  };
}

function world(stored) {
  const store = new Map(Object.entries(stored || {}));
  const doc = { documentElement: element(), getElementById: () => null };
  globalThis.localStorage = { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, String(v)), removeItem: (k) => store.delete(k) };
  globalThis.document = doc;
  globalThis.OmbraLayout = require(path.join(root, 'front/launch-layout.js'));
  delete require.cache[file];
  require(file);
  return { store, doc, Panes: globalThis.Panes };
}

const require = createRequire(import.meta.url);
const file = path.join(root, 'front/shell/panes.js');
const NAV = { variable: '--pane-nav', key: 'ombra.nav', min: 160, max: 480, initial: 232 };

test('a stored width is clamped on the way in; double-click forgets it, Enter stores the first width', () => {
  const { store, doc, Panes } = world({ 'tavostudio.pane.ombra.nav': '900' });
  const handle = element();
  const pane = Panes.resizable(Object.assign({ handle }, NAV));
  assert.equal(pane.width(), 480);
  assert.equal(doc.documentElement.style.props.get('--pane-nav'), '480px');
  assert.equal(handle.attrs.get('aria-valuemax'), '480');
  assert.equal(handle.attrs.get('aria-label'), 'Resize panel');
  handle.fire('dblclick', {});
  assert.equal(pane.width(), 232);
  assert.equal(store.has('tavostudio.pane.ombra.nav'), false, 'forgotten');
  handle.fire('keydown', { key: 'End' });
  handle.fire('keydown', { key: 'Enter' });
  assert.equal(store.get('tavostudio.pane.ombra.nav'), '232');
});

test('keys and the pointer, mirrored for a pane that grows to the left', () => {
  const cases = [
    // [edge, key, shift, width after]
    ['start', 'ArrowRight', false, 248],
    ['start', 'ArrowLeft', true, 184],
    ['end', 'ArrowLeft', false, 248],
    ['end', 'ArrowRight', true, 184],
    ['start', 'Home', false, 160],
    ['end', 'End', false, 480],
  ];
  for (const [edge, key, shiftKey, want] of cases) {
    const { store, Panes } = world({});
    const handle = element();
    const pane = Panes.resizable(Object.assign({ handle, edge }, NAV));
    handle.fire('keydown', { key, shiftKey });
    assert.equal(pane.width(), want, `${edge} ${key} ${shiftKey}`);
    assert.equal(store.get('tavostudio.pane.ombra.nav'), String(want));
  }
  const { store, doc, Panes } = world({ 'tavostudio.pane.ombra.nav': 'wide' });
  const handle = element();
  const pane = Panes.resizable(Object.assign({ handle, edge: 'end' }, NAV));
  assert.equal(pane.width(), 232, 'an unreadable width counts as none');
  handle.fire('pointerdown', { button: 0, clientX: 500, pointerId: 1 });
  assert.ok(doc.documentElement.classList.set.has('pane-resizing'));
  handle.fire('pointermove', { clientX: 440 });
  assert.equal(pane.width(), 292, 'moving left widens a pane on the right');
  assert.equal(store.get('tavostudio.pane.ombra.nav'), 'wide', 'stored only on release');
  handle.fire('pointerup', {});
  assert.equal(store.get('tavostudio.pane.ombra.nav'), '292');
  assert.equal(doc.documentElement.classList.set.has('pane-resizing'), false);
});
