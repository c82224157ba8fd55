// The window's pure rules: the key table and the zoom mapping (front/commands.js), the order in
// which the ribbon sheds (front/shell/ribbon-fit.js), menu placing and building
// (front/shell/context-menu.js, front/shell/registry-menu.js, front/ombra-menu.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const load = (f) => createRequire(import.meta.url)(path.join(root, 'front', f));
const Commands = load('commands.js');
const Fit = load('shell/ribbon-fit.js');
const Menu = load('shell/context-menu.js');
const Registry = load('shell/registry-menu.js');
globalThis.RegistryMenu = Registry;
const OmbraMenu = load('ombra-menu.js');

const OPEN = { open: true, count: 1, paged: false, inPages: true, inText: false, reading: false, copyForbidden: false, selected: false };
const key = (k, mods = {}) => Object.assign({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false }, mods);
const ctrl = (k, more = {}) => key(k, Object.assign({ ctrlKey: true }, more));

test('the key table', () => {
  const cases = [
    // [event, state, command or other answer]
    [ctrl('o'), { open: false }, 'open'],
    [ctrl('o', { altKey: true }), {}, null],
    [ctrl('p'), { open: false }, { run: null, prevent: true }], // the browser's print is stopped, nothing opens
    [ctrl('p'), {}, 'print'],
    [ctrl('P', { shiftKey: true }), {}, null],
    [ctrl('f'), {}, 'find'],
    [ctrl('f'), { open: false }, null],
    [key('F3'), {}, 'find-next'],
    [key('F3'), { inText: true }, 'find-next'], // from the search box too
    [key('F3', { shiftKey: true }), { inPages: false }, 'find-previous'],
    [key('F3'), { open: false }, null],
    [key('F3', { altKey: true }), {}, null],
    [ctrl('g'), {}, 'find-next'],
    [ctrl('G', { shiftKey: true }), { inText: true }, 'find-previous'],
    [ctrl('g'), { open: false }, null],
    [ctrl('w'), {}, 'close'],
    [key('w', { metaKey: true }), {}, 'close'],
    [ctrl('='), {}, 'zoom-in'],
    [ctrl('+', { shiftKey: true }), {}, 'zoom-in'],
    [ctrl('-'), {}, 'zoom-out'],
    [ctrl('_', { shiftKey: true }), {}, 'zoom-out'],
    [ctrl('0'), {}, 'actual-size'],
    [ctrl('z'), {}, 'undo'],
    [ctrl('y'), {}, 'redo'],
    [ctrl('Z', { shiftKey: true }), {}, 'redo'],
    [ctrl('z'), { inText: true }, null], // a text field undoes its own typing
    [ctrl('c'), { copyForbidden: true, selected: true }, { swallow: true, prevent: true }],
    [ctrl('c'), { copyForbidden: true, selected: true, inText: true }, null],
    [ctrl('c'), { selected: true }, null],
    [key('ArrowLeft', { altKey: true }), {}, 'location-back'],
    [key('ArrowRight', { altKey: true }), {}, 'location-forward'],
    [key('ArrowLeft', { altKey: true, ctrlKey: true }), {}, null],
    [key('F11'), { open: false }, 'full-screen'],
    [key('Escape'), { reading: true }, { reading: false, prevent: true }],
    [key('Escape'), {}, null],
    [key('Home'), {}, 'page-first'],
    [key('End'), {}, 'page-last'],
    [key('End'), { inText: true }, null],
    [key('End'), { inPages: false }, null],
    [key('Home', { shiftKey: true }), {}, null],
    [key(' '), {}, null], // continuous: the pages scroll natively
    [key(' '), { paged: true }, 'page-next'],
    [key(' '), { paged: true, inText: true }, null], // the page box types
    [key('PageDown'), { paged: true }, 'page-next'],
    [key('ArrowDown'), { paged: true }, 'page-next'],
    [key('ArrowRight'), { paged: true }, 'page-next'],
    [key('PageUp'), { paged: true }, 'page-previous'],
    [key('ArrowLeft'), { paged: true }, 'page-previous'],
    [key('ArrowUp'), { paged: true }, 'page-previous'],
    [ctrl('Tab'), { count: 3 }, { next: 1, prevent: true }],
    [ctrl('Tab', { shiftKey: true }), { count: 3 }, { next: -1, prevent: true }],
    [Object.assign(ctrl('Unidentified'), { keyCode: 9 }), { count: 2 }, { next: 1, prevent: true }],
    [ctrl('Tab'), { count: 1 }, null],
  ];
  for (const [event, state, want] of cases) {
    const got = Commands.keyAction(event, Object.assign({}, OPEN, state));
    const expected = typeof want === 'string' ? { run: want, prevent: true } : want;
    assert.deepEqual(got, expected, `${JSON.stringify(event)} ${JSON.stringify(state)}`);
  }
});

test('zoom lists, label and slider', () => {
  const choices = [
    [1.5, null, { value: '1.5' }],
    [1.5000004, null, { value: '1.5' }],
    [1.37, null, { value: 'custom', text: '137%' }],
    [0.5, 'auto', { value: '0.5' }],
    [0.83, 'page-width', { value: 'page-width' }],
    [1.2, 'page-fit', { value: 'page-fit' }],
    [1, 'auto', { value: '1' }],
    [4, null, { value: '4' }],
    [8, null, { value: 'custom', text: '800%' }],
  ];
  for (const [scale, preset, want] of choices) assert.deepEqual(Commands.zoomChoice(scale, preset), want, `${scale} ${preset}`);
  assert.equal(Commands.sliderScale(50), 0.89);
  assert.equal(Commands.sliderScale(0), 0.1);
  assert.equal(Commands.sliderScale(100), 8);
  const places = [[8, 100], [0.1, 0], [0.89, 50], [1, 53], [20, 100], [0.01, 0]];
  for (const [scale, want] of places) assert.equal(Commands.sliderValue(scale), want, `scale ${scale}`);
  for (let v = 0; v <= 100; v += 5) assert.ok(Math.abs(Commands.sliderValue(Commands.sliderScale(v)) - v) <= 1, `slider ${v} comes back`);
});

test('the spread of a layout choice and the permission badge', () => {
  assert.equal(Commands.spreadFor('single', true), 'none');
  assert.equal(Commands.spreadFor('spread', true), 'even');
  assert.equal(Commands.spreadFor('spread', false), 'odd');
  const all = { copy: true, print: true, annotate: true };
  const cases = [
    [{ certified: true, signed: true }, all, 'Certified: read-only', /certified by its author/],
    [{ opened: { signatures: 2 } }, all, 'Signed', /has 2 signatures\./],
    [{ opened: { signatures: 1 } }, all, 'Signed', /has a signature\./],
    [{}, { copy: false, print: true, annotate: false }, 'Restricted', /^This PDF does not allow copying, annotating\.$/],
    [{ opened: { read_only: true } }, all, 'Read-only file', /Changes must be saved to a copy\.$/],
    [{}, all, 'Editing allowed', /allows copying, printing and annotating/],
  ];
  for (const [doc, p, text, tip] of cases) {
    const [t, why] = Commands.badge(doc, p);
    assert.equal(t, text);
    assert.match(why, tip);
  }
});

test('the order in which the ribbon sheds', () => {
  // Three groups of 3, 2 and 4 sheddable controls, floors 1, 1, 2.
  const order = Fit.plan([{ queue: 3, floor: 1 }, { queue: 2, floor: 1 }, { queue: 4, floor: 2 }]);
  assert.deepEqual(order, [
    [0, 0], [1, 0], [2, 0], // round one: data-shed 1 of every group, left to right
    [0, 1], [2, 1], // round two: the second group is at its floor
    // stage two spends the floors, round by round
    [0, 2], [1, 1], [2, 2],
    [2, 3],
  ]);
  assert.deepEqual(Fit.plan([{ queue: 0, floor: 1 }]), []);
  const floors = [['2', 2], ['0', 1], ['-3', 1], [undefined, 1], ['x', 1]];
  for (const [v, want] of floors) assert.equal(Fit.floorOf({ dataset: { floor: v } }), want, String(v));
});

test('placing a menu', () => {
  const view = { w: 1000, h: 800 };
  const size = { w: 220, h: 300 };
  const cases = [
    [{ x: 100, y: 100 }, { x: 100, y: 100 }],
    [{ x: 900, y: 700 }, { x: 680, y: 400 }], // near the corner: above and to the left
    [{ x: 10.6, y: 2 }, { x: 11, y: 4 }], // kept 4 pixels inside, rounded
    [{ item: { left: 700, right: 900, top: 200 } }, { x: 482, y: 196 }], // a submenu at the right edge opens on the left
    [{ item: { left: 100, right: 300, top: 200 } }, { x: 298, y: 196 }],
  ];
  for (const [at, want] of cases) assert.deepEqual(Menu.place(size, view, at), want, JSON.stringify(at));
  assert.deepEqual(Menu.place({ w: 1200, h: 900 }, view, { x: 50, y: 50 }), { x: 4, y: 4 }, 'larger than the window: pinned top-left');
});

test('menu keys: stepping, first usable item, shortcuts and separators', () => {
  const items = [{ label: 'A', disabled: 'why' }, { separator: true }, { label: 'B' }, { label: 'C' }, { label: 'D', disabled: 'no' }];
  assert.equal(Menu.step(items, 2, 1), 3);
  assert.equal(Menu.step(items, 3, 1), 2, 'wraps, skipping separators and disabled items');
  assert.equal(Menu.step(items, 2, -1), 3);
  assert.equal(Menu.firstUsable(items), 2);
  assert.equal(Menu.firstUsable([{ label: 'only', disabled: 'why' }]), 0, 'its reason can be read');
  assert.equal(Menu.shortcut('Mod+C', false), 'Ctrl+C');
  assert.equal(Menu.shortcut('Mod+Shift+Z', true), '\u2318+Shift+Z');
  const tidy = Menu.tidy([{ separator: true }, { label: 'a' }, { separator: true }, { separator: true }, { label: 'b' }, { separator: true }]);
  assert.deepEqual(tidy.map((i) => i.label || '-'), ['a', '-', 'b']);
});

test('the text menu of a field', () => {
  const input = (o) => Object.assign({ tagName: 'INPUT', type: 'text', readOnly: false, disabled: false, value: 'hello world', selectionStart: 0, selectionEnd: 0 }, o);
  const cases = [
    [input({}), { writable: true, password: false, selected: '' }],
    [input({ type: 'search', selectionStart: 0, selectionEnd: 5 }), { writable: true, password: false, selected: 'hello' }],
    [input({ type: 'password', selectionEnd: 3 }), { writable: true, password: true, selected: 'hel' }],
    [input({ readOnly: true }), { writable: false, password: false, selected: '' }],
    [{ tagName: 'DIV', isContentEditable: true }, { writable: true, password: false, selected: '' }],
  ];
  for (const [field, want] of cases) assert.deepEqual(Menu.textState(field, ''), want, JSON.stringify(field));
});

test('building menus from the registry', () => {
  const act = { blocked: (id) => (id === 'highlight' ? 'Not available here.' : false), run: () => {} };
  const build = (facts) => OmbraMenu.items(facts, {}, act, Registry).map((i) => (i.separator ? '-' : [i.label, i.disabled || '', i.icon || ''].join('|')));
  assert.deepEqual(build({ context: 'text', text: '  The quick   brown fox jumps over the lazy dog again  ' }), [
    'Copy||copy', '-',
    'Highlight|Not available here.|highlighter', 'Underline||underline', 'Strike through||strike', 'Add note||commentAdd', '-',
    'Search for \u201cThe quick brown fox jumps o\u2026\u201d||find',
  ]);
  assert.deepEqual(build({ context: 'page' }), ['Rotate left||rotateLeft', 'Rotate right||rotateRight', '-', 'Go to page\u2026||pageNext', '-', 'Print this page\u2026||print']);
  assert.deepEqual(build({ context: 'link', address: '#page=8', leaves: false }), [
    'Open link||link', 'Copy link address|This link goes to a place in the document; it has no address to copy.|copy']);
  assert.deepEqual(build({ context: 'link', address: 'https://example.org', leaves: true }), ['Open link||external', 'Copy link address||copy']);
  assert.deepEqual(build({ context: 'annotation', annotation: { editable: false } }), [
    'Edit note or text|Ombra shows this annotation as it is in the file.|rename',
    'Colour|This annotation\'s colour is kept as it is in the file.|colour', '-', 'Delete||trash']);
  assert.deepEqual(build({ context: 'field', signed: false, canSign: false }), ['Sign here\u2026|This PDF does not allow a signature to be added.|sign']);
  const shortened = [['a'.repeat(28), 'a'.repeat(28)], ['b'.repeat(40), 'b'.repeat(27) + '\u2026'], [' x \n y ', 'x y']];
  for (const [text, want] of shortened) assert.equal(OmbraMenu.shortened(text), want);
});

test('the registry: contexts, phone, groups and own items', () => {
  const registry = [
    { id: 'a', label: 'A', contexts: ['text'] },
    { id: 'b', label: 'B', contexts: ['any'] },
    { id: 'c', label: 'C', contexts: ['text'], phone: false },
  ];
  const sections = [['a', 'c'], [{ group: 'More', commands: ['b', 'zzz'] }], [{ group: 'Empty', commands: ['zzz'] }], [{ item: { label: 'Own' } }]];
  const labels = (items) => items.map((i) => (i.separator ? '-' : i.submenu ? `${i.label}[${i.submenu.map((s) => s.label)}]` : i.label));
  assert.deepEqual(labels(Registry.build({ registry, context: 'text', sections })), ['A', '-', 'More[B]', '-', 'Own']);
  assert.deepEqual(labels(Registry.build({ registry, context: 'text', sections, all: true })), ['A', 'C', '-', 'More[B]', '-', 'Own']);
  assert.deepEqual(labels(Registry.build({ registry, context: 'page', sections })), ['More[B]', '-', 'Own']);
  const checked = Registry.build({ registry, context: 'text', sections: [[{ command: 'a', label: 'Renamed', danger: true }]], act: { active: () => true } });
  assert.equal(checked[0].label, 'Renamed');
  assert.equal(checked[0].danger, true);
  assert.equal(checked[0].checked, true);
  assert.equal(Registry.serves(registry[1], 'page'), true);
  assert.equal(Registry.serves(registry[0], 'page'), false);
});
