// The shell's static parts: the icon set (front/shell/icons.js) against the names the page draws
// and the theme's select arrow, and the markup of index.html (unique ids, known icons, load order).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const read = (rel) => fs.readFileSync(path.join(root, 'front', rel), 'utf8');

const window = {};
vm.runInNewContext(read('shell/icons.js'), { window });
const { ICONS } = window.ShellIcons;
const html = read('index.html');

const DRAWN = ['cut', 'copy', 'paste', 'underline', 'strike', 'clear', 'duplicate', 'trash', 'folderOpen', 'spacing',
  'find', 'zoomIn', 'zoomOut', 'select', 'print', 'toc', 'save', 'undo', 'redo', 'refresh', 'external', 'star', 'rename',
  'colour', 'selectAll', 'commentAdd', 'comments', 'shapes', 'rotateLeft', 'rotateRight', 'pageFirst', 'pagePrevious',
  'pageNext', 'pageLast', 'locationBack', 'locationForward', 'hand', 'selectAnnotation', 'fitPage', 'fitWidth',
  'actualSize', 'thumbnails', 'bookmark', 'highlighter', 'pen', 'eraser', 'textBox', 'line', 'arrow', 'rectangle',
  'ellipse', 'singlePage', 'readingMode', 'fullScreen', 'formFields', 'fieldPrevious', 'fieldNext', 'requiredCheck',
  'sign', 'signatures', 'certificate', 'chevronDown'];

test('the icon set holds every icon the page draws, all on one grid and stroke', () => {
  assert.equal(window.Icons, window.ShellIcons, 'one object under both names');
  for (const name of DRAWN) {
    const svg = ICONS[name];
    assert.ok(svg, name);
    const open = svg.slice(0, svg.indexOf('>') + 1);
    for (const attr of ['viewBox="0 0 24 24"', 'width="16"', 'height="16"', 'fill="none"', 'stroke="currentColor"',
      'stroke-width="2"', 'stroke-linecap="round"', 'stroke-linejoin="round"', 'aria-hidden="true"']) {
      assert.ok(open.includes(attr), `${name}: ${attr}`);
    }
    assert.ok(svg.endsWith('</svg>') && /<(path|circle|rect|ellipse)\b/.test(svg), name);
    assert.equal(/<script|\son\w+=/i.test(svg), false, `${name} is inert markup`);
  }
});

test('the select arrow of each theme is the chevronDown path in its secondary ink', () => {
  const chevron = /d="([^"]+)"/.exec(ICONS.chevronDown)[1];
  const theme = read('shell/theme.css');
  const blocks = { ':root {': '#4d5666', ':root[data-theme="dark"] {': '#8899aa' };
  for (const [opening, ink] of Object.entries(blocks)) {
    const block = theme.slice(theme.indexOf(opening), theme.indexOf('}', theme.indexOf(opening)));
    const arrow = decodeURIComponent(/--tq-ui-select-arrow: url\("data:image\/svg\+xml,([^"]+)"\)/.exec(block)[1]);
    assert.ok(arrow.includes(`d='${chevron}'`), opening);
    assert.ok(arrow.includes(`stroke='${ink}'`), opening);
    assert.ok(block.includes(`--tq-ui-text-secondary: ${ink};`), opening);
    for (const attr of ["viewBox='0 0 24 24'", "stroke-width='2'", "stroke-linecap='round'", "stroke-linejoin='round'"]) {
      assert.ok(arrow.includes(attr), `${opening} ${attr}`);
    }
  }
});

test('index.html: unique ids and only known icons', () => {
  const ids = [...html.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]);
  const twice = ids.filter((id, i) => ids.indexOf(id) !== i);
  assert.deepEqual(twice, []);
  const icons = [...html.matchAll(/data-icon="([^"]+)"/g)].map((m) => m[1]);
  assert.ok(icons.length > 30);
  assert.deepEqual(icons.filter((n) => !ICONS[n]), []);
  // A control that waits for a later module is disabled until that module takes the mark off.
  const waiting = [...html.matchAll(/<(button|input|select)\b[^>]*\sdata-later="[^"]+"[^>]*>/g)].map((m) => m[0]);
  assert.ok(waiting.length > 0);
  for (const tag of waiting) assert.match(tag, /\sdisabled[\s>]/, tag);
});

test('index.html: style sheets and scripts in the page order, no inline script', () => {
  const sheets = [...html.matchAll(/<link rel="stylesheet" href="([^"]+)">/g)].map((m) => m[1]);
  const order = ['shell/theme.css', 'shell/ribbon.css', 'shell/ribbon-collapse.css', 'shell/chrome.css', 'shell/titlebar.css',
    'vendor/pdfjs/pdf_viewer.css', 'ombra.css'];
  assert.deepEqual(sheets, order.filter((s) => sheets.includes(s)), 'a subset of the page order, in that order');
  assert.equal(sheets.at(-1), 'ombra.css', "the application's sheet comes last");
  const scripts = [...html.matchAll(/<script([^>]*)>([^<]*)<\/script>/g)];
  for (const [, attrs, body] of scripts) {
    assert.match(attrs, /\ssrc="/, 'the policy runs no inline script');
    assert.equal(body.trim(), '');
  }
  const srcs = scripts.map((m) => /src="([^"]+)"/.exec(m[1])[1]);
  assert.equal(srcs.at(-1), 'main.js', 'main.js runs last');
  assert.ok(srcs.indexOf('ombra.js') < srcs.indexOf('engine.js'));
  assert.ok(srcs.every((s) => fs.existsSync(path.join(root, 'front', s))), 'every script is in the page folder');
});
