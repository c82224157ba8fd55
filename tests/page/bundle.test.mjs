// The build's joining of the classic scripts (front/tools/bundle.mjs): which tags fold into the
// one, and that the real page joins into one script that compiles.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { BUNDLE, LATER, fold, join } from '../../front/tools/bundle.mjs';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const page = path.join(root, 'front');

test('the body\'s classic scripts fold into one inert tag where the first was, modules stay inert in order; the head\'s stay', () => {
  const html = ['<head>', '<script src="early.js"></script>', '</head>', '<body>', '<p>x</p>',
    '<script src="a.js"></script>', '<script type="module" src="m.js"></script>', '<script src="b.js"></script>',
    '<script src="c.js"></script>', '</body>'].join('\n');
  const { html: out, sources } = fold(html);
  assert.deepEqual(sources, ['a.js', 'b.js', 'c.js']);
  assert.equal(out, ['<head>', '<script src="early.js"></script>', '</head>', '<body>', '<p>x</p>',
    `<script type="${LATER}" data-src="${BUNDLE}"></script>`, `<script type="${LATER}" data-module data-src="m.js"></script>`,
    '</body>'].join('\n'));
  assert.throws(() => fold('<head></head>\n<body>\n</body>'), /no classic scripts/);
  assert.throws(() => fold('<script src="a.js"></script>'), /no <body>/);
});

test('the page joins in its order into one script that compiles, main.js last', () => {
  const { html, sources } = fold(fs.readFileSync(path.join(page, 'index.html'), 'utf8'));
  assert.equal(sources.at(-1), 'main.js');
  assert.ok(sources.length > 40);
  assert.deepEqual([...html.matchAll(/<script src="([^"]+)"/g)].map((m) => m[1]), ['launch-layout.js', 'launch.js'], 'the head\'s early scripts run by themselves');
  assert.deepEqual([...html.matchAll(/data-src="([^"]+)"/g)].map((m) => m[1]), [BUNDLE, 'engine.js'], 'launch.js runs the rest');
  const script = join(page, sources);
  assert.doesNotThrow(() => new vm.Script(script));
  assert.ok(script.indexOf('// ombra.js\n') < script.indexOf('// main.js\n'));
});

test('a name declared at the top of two scripts, or a script left open, fails to compile', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-bundle-'));
  try {
    fs.writeFileSync(path.join(dir, 'a.js'), 'const shared = 1;');
    fs.writeFileSync(path.join(dir, 'b.js'), 'const shared = 2;');
    fs.writeFileSync(path.join(dir, 'c.js'), 'var x = 1 // no newline at the end');
    fs.writeFileSync(path.join(dir, 'd.js'), '(function () {');
    assert.throws(() => new vm.Script(join(dir, ['a.js', 'b.js'])), SyntaxError);
    assert.doesNotThrow(() => new vm.Script(join(dir, ['c.js', 'a.js'])), 'a line comment at the end ends with its file');
    assert.throws(() => new vm.Script(join(dir, ['d.js', 'a.js'])), SyntaxError);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
