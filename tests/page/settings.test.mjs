// The settings rules (front/settings.js) as a plain module: the merge over the defaults, the
// reading positions kept, the start page, the annotation defaults and the sentences of the blocks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(import.meta.url);
const S = require(path.join(root, 'front/settings.js'));
const A = require(path.join(root, 'front/annotations.js'));

test('a stored value stands only with the default\'s type and as one of the setting\'s choices', () => {
  const cases = [
    // [stored, section, key, want]
    [{ general: { scale: '110' } }, 'general', 'scale', 100],
    [{ general: { scale: 110 } }, 'general', 'scale', 110],
    [{ general: { scale: 137 } }, 'general', 'scale', 100],
    [{ general: { theme: 'purple' } }, 'general', 'theme', 'light'],
    [{ general: { theme: 'dark' } }, 'general', 'theme', 'dark'],
    [{ general: { rememberRecent: 'false' } }, 'general', 'rememberRecent', true],
    [{ general: { rememberRecent: false } }, 'general', 'rememberRecent', false],
    [{ reading: { zoom: 1.5 } }, 'reading', 'zoom', 'auto'], // a number where the default is text
    [{ reading: { zoom: 'page-width' } }, 'reading', 'zoom', 'page-width'],
    [{ annotation: { highlight: '1,2,3' } }, 'annotation', 'highlight', '255,228,92'],
    [{ annotation: { highlight: '120,176,255' } }, 'annotation', 'highlight', '120,176,255'],
    [{ annotation: { note: '255,214,64' } }, 'annotation', 'note', '255,214,64'], // the default, not a swatch
    [{ annotation: { author: 'Ada' } }, 'annotation', 'author', 'Ada'],
    [{ annotation: { author: 'x'.repeat(81) } }, 'annotation', 'author', ''],
    [{ annotation: { width: 5 } }, 'annotation', 'width', 2],
    [{ recovery: { interval: 15 } }, 'recovery', 'interval', 15],
    [{ recovery: { interval: null } }, 'recovery', 'interval', 5],
    [{ book: { fontScale: 140 } }, 'book', 'fontScale', 140],
    [{ book: { fontScale: 9000 } }, 'book', 'fontScale', 100],
    [{ book: { margin: 'wide' } }, 'book', 'margin', 'wide'],
    [{ book: { margin: 'huge' } }, 'book', 'margin', 'normal'],
    [{ accessibility: { reduceMotion: 'sometimes' } }, 'accessibility', 'reduceMotion', 'system'],
    [{ general: 'dark' }, 'general', 'theme', 'light'], // a section that is no object
    [[], 'general', 'theme', 'light'],
    [null, 'reading', 'layout', 'single'],
  ];
  for (const [stored, section, key, want] of cases) {
    assert.equal(S.merge(stored)[section][key], want, JSON.stringify(stored));
  }
});

test('the merge keeps exactly the known sections and keys', () => {
  const merged = S.merge({ general: { theme: 'dark', extra: 1 }, unknown: { a: 1 } });
  assert.deepEqual(Object.keys(merged), Object.keys(S.DEFAULTS));
  assert.deepEqual(Object.keys(merged.general), ['theme', 'scale', 'rememberRecent']);
  assert.deepEqual(S.merge({}), JSON.parse(JSON.stringify(S.DEFAULTS)));
});

test('201 documents leave the 200 newest positions', () => {
  const positions = {};
  for (let i = 0; i < 201; i++) positions[`k${i}`] = { page: 2, at: 1000 + ((i * 37) % 201) };
  const oldest = Object.entries(positions).find(([, v]) => v.at === 1000)[0];
  const kept = S.keepNewest(positions);
  assert.equal(Object.keys(kept).length, 200);
  assert.ok(!(oldest in kept));
});

test('a document opens at its stored page only when above 1 and within it', () => {
  const on = S.merge({});
  const off = S.merge({ reading: { restorePosition: false } });
  const positions = { a: { page: 7, at: 1 }, one: { page: 1, at: 1 }, far: { page: 90, at: 1 }, bad: { page: 'x' } };
  const cases = [
    [on, 'a', 10, 7],
    [on, 'a', 7, 7],
    [on, 'a', 6, null],
    [on, 'one', 10, null],
    [on, 'far', 10, null],
    [on, 'bad', 10, null],
    [on, 'none', 10, null],
    [on, null, 10, null],
    [off, 'a', 10, null],
  ];
  for (const [values, key, count, want] of cases) assert.equal(S.startPage(values, positions, key, count), want, `${key} of ${count}`);
});

test('the annotation defaults take the colours, width and opacities of the settings', () => {
  const values = S.merge({ annotation: { pen: '120,176,255', shape: '32,32,32', width: 4, opacity: 0.6, highlightOpacity: 0.25, text: '204,32,48' } });
  const d = S.annotationDefaults(values, A.DEFAULTS);
  assert.deepEqual(d.pen, { color: [120, 176, 255], opacity: 0.6, thickness: 4 });
  for (const kind of ['line', 'arrow', 'rectangle', 'ellipse']) {
    assert.deepEqual([d[kind].color, d[kind].thickness, d[kind].opacity], [[32, 32, 32], 4, 0.6], kind);
  }
  assert.deepEqual(d.highlight, { color: [255, 228, 92], opacity: 0.25 });
  assert.deepEqual(d.textbox.color, [204, 32, 48]);
  assert.equal(d.textbox.fontSize, A.DEFAULTS.textbox.fontSize);
  assert.deepEqual(d.underline, A.DEFAULTS.underline);
  assert.equal(A.DEFAULTS.pen.thickness, 2, 'the module\'s own table is untouched');
});

test('the sentence about the active document', () => {
  const doc = (fields) => Object.assign({ name: 'a.pdf', opened: {} }, fields);
  assert.equal(S.sourceSentence(null), 'No document is open.');
  assert.match(S.sourceSentence(doc({ certified: true, signed: true })), /^“a.pdf” was certified by its author/);
  assert.match(S.sourceSentence(doc({ signed: true })), /^“a.pdf” is signed\. Save adds/);
  assert.equal(S.sourceSentence(doc({ opened: { read_only: 'The folder is read-only.' } })),
    '“a.pdf” cannot be written in place: The folder is read-only. Save goes to a copy.');
  assert.match(S.sourceSentence(doc({})), /can be saved in place\. Ombra writes a new file beside it/);
});

test('the default-application block', () => {
  const cases = [
    [null, 'This window cannot tell which app opens PDFs.', false],
    [{ isDefault: true, action: 'none' }, 'Ombra opens PDF files.', false],
    [{ isDefault: false, current: 'org.gnome.Evince.desktop', action: 'set' }, 'PDF files open with org.gnome.Evince.', true],
    [{ isDefault: false, current: '', action: 'set' }, 'No app is set for PDF files.', true],
    [{ isDefault: false, current: 'evince.desktop', action: 'install' },
      'PDF files open with evince. Ombra is not installed as an application yet, so it cannot be chosen here; install it with the TavoStudio installer.', false],
  ];
  for (const [status, text, button] of cases) assert.deepEqual(S.defaultAppSentence(status), { text, button }, JSON.stringify(status));
});

test('every select default that is not among its options is the note colour', () => {
  const missing = [];
  for (const s of S.formTable()) {
    for (const r of s.rows) {
      if (r.kind === 'select' && !r.options.some((o) => o[0] === S.DEFAULTS[s.section][r.key])) missing.push(`${s.section}.${r.key}`);
    }
  }
  assert.deepEqual(missing, ['annotation.note']);
});
