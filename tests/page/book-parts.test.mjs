// A long or deep book section bounded before the window lays it out: cut into parts between
// blocks, each a whole document whose places have the CFI they have in the whole section (the
// gaps count the elements of earlier parts), deep nesting let go of with its text kept, long
// text in spans. Checked against a small tree reader of the test's own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const safety = require(path.join(process.env.OMBRA_SOURCE_DIR || '../..', 'front/book-safety.js'));
const { cutXml, cutText, BOUNDS, GAP } = safety;

/** A tree of the test's XML: {name, attrs, children} and {text}; comments, instructions and the prolog skipped. */
function tree(xml) {
  const root = { name: '#root', attrs: {}, children: [] };
  const stack = [root];
  const re = /<!--[\s\S]*?-->|<\?[\s\S]*?\?>|<!DOCTYPE[^>]*>|<!\[CDATA\[([\s\S]*?)\]\]>|<\/([^\s>]+)\s*>|<([^\s/>]+)((?:\s+[^\s=]+\s*=\s*(?:"[^"]*"|'[^']*'))*)\s*(\/?)>|([^<]+)/g;
  let m;
  while ((m = re.exec(xml)) !== null) {
    const top = stack[stack.length - 1];
    if (m[1] !== undefined) top.children.push({ text: m[1] });
    else if (m[2]) assert.equal(stack.pop().name, m[2], 'end tags match');
    else if (m[3]) {
      const attrs = {};
      for (const a of m[4].matchAll(/([^\s=]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g)) attrs[a[1]] = a[2] ?? a[3];
      const e = { name: m[3], attrs, children: [] };
      top.children.push(e);
      if (!m[5]) stack.push(e);
    } else if (m[6] !== undefined && stack.length > 1) top.children.push({ text: m[6] });
  }
  assert.equal(stack.length, 1, 'every element ends');
  return root.children.find((c) => c.name);
}

/** The CFI steps of every element with an id, a gap counting as the elements it stands for. */
function places(root) {
  const out = new Map();
  const walk = (e, steps) => {
    let n = 0;
    for (const c of e.children) {
      if (!c.name) continue;
      if (c.name === GAP) { n += Number(c.attrs['data-ombra-gap']); continue; }
      n++;
      const here = steps.concat(2 * n);
      if (c.attrs.id) out.set(c.attrs.id, here);
      walk(c, here);
    }
  };
  walk(root, []);
  return out;
}

const text = (e) => (e.text !== undefined ? e.text : e.children.map(text).join(''));
/** How deep the elements that hold anything lie below `e`. */
const depthBelowBody = (e, d = 0) => Math.max(d, ...e.children.filter((c) => c.name && c.children.length > 0).map((c) => depthBelowBody(c, d + 1)));
const para = (i) => `<p id="p${i}">Paragraph ${i} <em id="e${i}">with words</em> enough to fill a line.</p>`;
const page = (body, head = '<title>T</title><link rel="stylesheet" href="s.css"/>') => `<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" lang="en"><head>${head}</head><body>${body}</body></html>`;

test('a long section is cut between blocks into whole documents whose places keep their CFIs', async () => {
  const body = `<h1 id="top">Title</h1><div class="w" id="w">${Array.from({ length: 300 }, (_, i) => para(i)).join('\n')}
<section id="s"><h2 id="h">Inner</h2><ul id="list">${Array.from({ length: 200 }, (_, i) => `<li id="li${i}">item ${i} of a list</li>`).join('')}</ul></section></div><p id="last">End.</p>`;
  const whole = page(body);
  const cut = await cutXml(whole, { limit: 2000, marked: ['h', 'last'] });
  assert.ok(cut.parts.length > 10, `${cut.parts.length} parts`);
  const truth = places(tree(whole));
  const seen = new Map();
  cut.parts.forEach((part, k) => {
    assert.ok(part.text.startsWith('<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n<html'), `part ${k} keeps the prolog`);
    const root = tree(part.text);
    assert.equal(root.attrs['data-ombra-part'], String(k), 'each part says which it is');
    assert.equal(text(root.children[0]), 'T', `part ${k} keeps the head`);
    assert.ok(part.weight <= 2 * 2000 + 200, `part ${k} weighs ${part.weight}`);
    for (const [id, steps] of places(root)) {
      assert.deepEqual(steps, truth.get(id), `${id} in part ${k}`);
      if (!seen.has(id)) seen.set(id, k);
    }
  });
  for (const id of truth.keys()) assert.ok(seen.has(id), `${id} is in a part`);
  // an element is listed (and routed to) the part where it begins
  for (const [k, part] of cut.parts.entries()) for (const id of part.ids) assert.equal(seen.get(id), k, id);
  // a place goes to the last part whose first node's steps come before or at it
  const before = (a, b) => { for (let i = 0; i < a.length; i++) { if (b[i] === undefined) return false; if (a[i] !== b[i]) return a[i] < b[i]; } return true; };
  const route = (steps) => cut.parts.reduce((at, p, k) => (before(p.first, steps) ? k : at), 0);
  for (const [id, steps] of truth) assert.equal(route(steps), seen.get(id), `${id} is routed to its part`);
  // no cut inside a paragraph while the part is within twice the limit
  for (const part of cut.parts) assert.doesNotMatch(part.text, /<p id="p\d+">[^<]*<\/html>/);
  const words = (s) => text(tree(s)).replace(/\s+/g, ' ');
  assert.ok(cut.parts.every((p) => words(p.text).length > 0));
  const marks = cut.parts.map((p) => [/data-ombra-before="([^"]*)"/.exec(p.text)?.[1], /data-ombra-after="([^"]*)"/.exec(p.text)?.[1]]);
  const hAt = seen.get('h');
  assert.deepEqual(marks[0], [undefined, 'h last']);
  assert.deepEqual(marks[hAt + 1], ['h', 'last'], 'a later part knows the marked ids before and after it');
  assert.deepEqual(marks[cut.parts.length - 1][1], undefined);
});

test('nesting past the deepest level is let go of; its text, pictures and breaks stay in order', async () => {
  const levels = 100000;
  const whole = page(`<div id="d0">${'<div>'.repeat(levels)}deep <b>words</b><img src="a.png"/><br/>after${'</div>'.repeat(levels)}</div><p id="after">After.</p>`);
  const cut = await cutXml(whole);
  assert.equal(cut.parts.length, 1);
  assert.equal(cut.changed, true);
  const root = tree(cut.parts[0].text);
  const body = root.children.find((c) => c.name === 'body');
  assert.equal(depthBelowBody(body), BOUNDS.deepest);
  assert.match(cut.parts[0].text, /deep words<img src="a.png"\/><br\/>after/);
  assert.ok(places(root).has('after'));
  const shallow = page(`<div><p id="x">x</p></div>`);
  assert.deepEqual((await cutXml(shallow)).changed, false, 'a section within the bounds is left as it is');
});

test('a text longer than a part becomes spans cut at blanks, so a paragraph of one text can be cut', async () => {
  const words = Array.from({ length: 30000 }, (_, i) => `w${i}`).join(' ');
  const cut = await cutXml(page(`<p id="one">${words} &amp; more</p>`), { limit: 4000 });
  assert.ok(cut.parts.length > 20);
  const all = cut.parts.map((p) => tree(p.text)).map((r) => r.children.find((c) => c.name === 'body'));
  const joined = all.map((b) => text(b)).join('');
  assert.equal(joined, `${words} &amp; more`, 'every word once, in order');
  for (const p of cut.parts) assert.ok(p.weight <= 2 * 4000 + 2000 + 50, String(p.weight));
  for (const piece of cutText(words, 1000)) assert.ok(piece.length <= 1000 && !/^\s/.test(piece) || piece === '');
  assert.deepEqual(cutText('&amp;'.repeat(10), 12), ['&amp;&amp;', '&amp;&amp;', '&amp;&amp;', '&amp;&amp;', '&amp;&amp;'], 'a reference stays whole');
});

test('style, scripts, SVG and the head are never cut inside; markup that is not well formed is left to the HTML reader', async () => {
  const css = `p { color: red } ${'.x { margin: 0 } '.repeat(3000)}`;
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" id="pic">${Array.from({ length: 2000 }, (_, i) => `<text id="t${i}" x="1" y="${i}">label ${i}</text>`).join('')}</svg>`;
  const cut = await cutXml(page(`<style>${css}</style>${svg}${Array.from({ length: 400 }, (_, i) => para(i)).join('')}`), { limit: 2000 });
  assert.ok(cut.parts[0].text.includes(`<style>${css}</style>`));
  const pictures = cut.parts.filter((p) => p.text.includes('<svg'));
  assert.equal(pictures.length, 1, 'the picture is in one part');
  assert.match(pictures[0].text, /<svg[^>]*id="pic">(?:<text[^>]*>label \d+<\/text>){2000}<\/svg>/, 'whole');
  for (const bad of [page('<p>open <b>bold</p>'), page('<p>x</p>') + '<p>after the root</p>', '<p>no end', 'not XML <p/>']) {
    assert.equal(await cutXml(bad, { limit: 10 }), null, bad.slice(-30));
  }
});

test('a long text of tag soup between page breaks gets more starts, each at a block', () => {
  const { blockStarts } = safety;
  const text = `<html><body>${Array.from({ length: 3000 }, (_, i) => `<p>paragraph ${i} has words<br>and a break</p>`).join('')}<mbp:pagebreak/><p>short</p></body></html>`;
  const pagebreak = text.indexOf('<mbp:pagebreak/>');
  const starts = blockStarts(text, [0, pagebreak], 4000);
  assert.equal(starts[0], 0);
  assert.ok(starts.includes(pagebreak), 'the page break still starts a section');
  assert.ok(starts.length > 20);
  for (const [i, at] of starts.entries()) {
    if (at === 0 || at === pagebreak) continue;
    assert.match(text.slice(at, at + 4), /^<(?:p|br)[\s/>]/, `start ${i} is at a block`);
    const end = starts[i + 1] ?? text.length;
    assert.ok(end - at <= 4000 + 60, `section ${i} is ${end - at} characters`);
  }
  assert.deepEqual(blockStarts('<p>short</p>', [0], 4000), [0], 'a short text keeps its one start');
});

test('a section past the largest is refused with a sentence before it is read', async () => {
  await assert.rejects(safety.cutSection('x'.repeat(BOUNDS.largest + 1)), { message: 'a part of it is longer than Ombra lays out (64 MB)' });
});
