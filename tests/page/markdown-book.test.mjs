// Markdown as a book, the rules that need no page: front matter fields and lists, and the
// nesting of headings into a contents list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const md = require(path.join(process.env.OMBRA_SOURCE_DIR || '../..', 'front/markdown-book.js'));

test('front matter: keys, quoted values, bracket lists and dash lists', () => {
  const fields = md.readFrontMatter([
    'Title: "A Quoted Title"',
    "tags: [a, 'b', ]",
    'authors:',
    '- x',
    '  - y',
    'date: 2024-03-01',
    'not a key line',
    '- stray item',
    'lang:   de  ',
    'empty_list:',
    'odd-key_2: \'single\'',
  ].join('\r\n'));
  assert.deepEqual(fields, {
    title: 'A Quoted Title', tags: ['a', 'b'], authors: ['x', 'y'], date: '2024-03-01', lang: 'de', empty_list: [], 'odd-key_2': 'single',
  });
  assert.deepEqual(md.readFrontMatter('title: one\u2028two: three\nx: "mismatched\''), { x: '"mismatched\'' }, 'a line with a line-end character is skipped');
  assert.deepEqual(md.readFrontMatter(''), {});
});

test('headings nest under the nearest earlier heading of a lower level', () => {
  const h = (level, label) => ({ level, label, href: `0#${label}` });
  const toc = md.nest([h(2, 'a'), h(3, 'a1'), h(4, 'a1x'), h(3, 'a2'), h(1, 'b'), h(2, 'b1')]);
  const shape = (items) => (items || []).map((i) => (i.subitems ? { [i.label]: shape(i.subitems) } : i.label));
  assert.deepEqual(shape(toc), [{ a: [{ a1: ['a1x'] }, 'a2'] }, { b: ['b1'] }]);
});

test('a contents list past a thousand entries keeps the levels that fit, else one entry a section', () => {
  const h = (level, section, i) => ({ level, label: `h${level}-${i}`, href: `${section}#x${i}` });
  const small = [h(1, 0, 0), h(2, 0, 1), h(3, 1, 2)];
  assert.deepEqual(md.contents(small), small, 'a short list is left whole');
  const levels = [];
  for (let i = 0; i < 600; i++) levels.push(h(1, Math.floor(i / 10), i), h(2, Math.floor(i / 10), i), h(3, Math.floor(i / 10), i));
  const kept = md.contents(levels);
  assert.equal(kept.length, 600);
  assert.ok(kept.every((x) => x.level === 1), 'the top level fits alone');
  const flat = Array.from({ length: 10000 }, (_, i) => h(1, Math.floor(i / 400), i));
  const one = md.contents(flat);
  assert.equal(one.length, 25, 'one entry for each of the 25 sections');
  assert.deepEqual(one.map((x) => x.href.split('#')[0]), Array.from({ length: 25 }, (_, i) => String(i)));
});
