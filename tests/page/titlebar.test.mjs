// The caption's rules that need no window: the button arrangement from a layout, the corner
// radius, which icons are used and which mode is chosen at start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const window = {};
vm.runInNewContext(fs.readFileSync(path.join(root, 'front/shell/titlebar.js'), 'utf8'), { window });
const T = window.TavoTitlebar;

test('buttons are arranged by the layout: known names, each once, sides kept', () => {
  const cases = [
    ['close,minimize:maximize', ['close', 'minimize'], ['maximize']],
    [':close', [], ['close']],
    ['', [], []],
    [':minimize,maximize,close', [], ['minimize', 'maximize', 'close']],
    ['close:close,maximize', ['close'], ['maximize']],
    ['menu,close:appmenu,icon, minimize ', ['close'], ['minimize']],
    ['close,minimize', ['close', 'minimize'], []],
    [':minimize:close', [], []],
  ];
  for (const [layout, leading, trailing] of cases) {
    assert.deepEqual(JSON.parse(JSON.stringify(T.arrange(layout))), { leading, trailing }, layout);
  }
  assert.deepEqual(JSON.parse(JSON.stringify(T.arrange(undefined))), { leading: [], trailing: ['minimize', 'maximize', 'close'] },
    'until the look is known, the default layout');
});

test('the corner radius is clamped, or chosen by the style', () => {
  const cases = [
    [{ cornerRadius: 20, style: 'adwaita' }, 16],
    [{ cornerRadius: -3, style: 'adwaita' }, 0],
    [{ cornerRadius: 8, style: 'adwaita' }, 8],
    [{ cornerRadius: '12', style: 'adwaita' }, 12],
    [{ cornerRadius: '12', style: 'breeze' }, 8],
    [{ cornerRadius: Number.NaN, style: 'breeze' }, 8],
    [{ style: 'adwaita' }, 12],
    [null, 8],
  ];
  for (const [appearance, px] of cases) assert.equal(T.cornerRadius(appearance), px, JSON.stringify(appearance));
});

test('only base64 PNG data addresses are used as icons', () => {
  const icons = {
    close: 'data:image/png;base64,iVBORw0KGgo=',
    minimise: 'data:image/svg+xml;base64,PHN2Zz4=',
    maximise: 'data:image/png;base64,iVBOR"); background: url(x',
    restore: 'https://example.com/a.png',
  };
  assert.equal(T.usableIcon(icons, 'close'), icons.close);
  for (const name of ['minimise', 'maximise', 'restore', 'toString', 'missing']) assert.equal(T.usableIcon(icons, name), null, name);
  assert.equal(T.usableIcon(null, 'close'), null);
});

test('a stored mode wins; anything else falls back to the native default', () => {
  assert.equal(T.chooseMode('system', true), 'system');
  assert.equal(T.chooseMode('integrated', false), 'integrated');
  for (const stored of [null, '', 'System', 'custom', 1]) {
    assert.equal(T.chooseMode(stored, true), 'integrated', String(stored));
    assert.equal(T.chooseMode(stored, false), 'system', String(stored));
  }
});
