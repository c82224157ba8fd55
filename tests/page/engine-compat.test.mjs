// The compatibility preamble at the head of the pdf.js files (front/tools/engine-compat.js), run in
// bare vm contexts: one that lacks the built-ins, one that has them, and fake windows for the
// CSS round() stand-in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const preamble = fs.readFileSync(path.join(root, 'front/tools/engine-compat.js'), 'utf8');

const SUPPLIED = [
  ['URL', 'parse'], ['Promise', 'try'], ['Math', 'sumPrecise'], ['RegExp', 'escape'], ['Uint8Array', 'fromBase64'],
  ['Map.prototype', 'getOrInsert'], ['Map.prototype', 'getOrInsertComputed'],
  ['WeakMap.prototype', 'getOrInsert'], ['WeakMap.prototype', 'getOrInsertComputed'],
  ['Uint8Array.prototype', 'toBase64'], ['Uint8Array.prototype', 'toHex'], ['ReadableStream.prototype', 'values'],
];

/** A context whose built-ins lack everything the preamble supplies; `extra` adds globals. */
function bare(extra = {}) {
  const context = vm.createContext(Object.assign({ URL, btoa, ReadableStream: bareStreams() }, extra));
  // The streams class already lacks its methods; deleting its shadows would bare Node's own.
  const builtIns = SUPPLIED.filter(([owner]) => !owner.startsWith('ReadableStream'));
  vm.runInContext(`for (const [owner, name] of ${JSON.stringify(builtIns)}) {
      delete owner.split('.').reduce((o, k) => o[k], globalThis)[name];
    }`, context);
  vm.runInContext(preamble, context);
  return context;
}

/** Node's streams, as an engine without their async iterator has them. */
function bareStreams() {
  class Streams extends ReadableStream {}
  for (const key of ['values', Symbol.asyncIterator]) {
    Object.defineProperty(Streams.prototype, key, { value: undefined, configurable: true });
  }
  return Streams;
}

const run = (context, code) => vm.runInContext(code, context);
// Values of another realm compare by structure only once they are plain JSON.
const plain = (v) => JSON.parse(JSON.stringify(v));

test('the built-ins are supplied as writable, configurable, hidden properties', () => {
  const c = bare();
  for (const [owner, name] of SUPPLIED) {
    const d = run(c, `Object.getOwnPropertyDescriptor(${owner}, ${JSON.stringify(name)})`);
    assert.equal(typeof d.value, 'function', `${owner}.${name}`);
    assert.deepEqual([d.writable, d.configurable, d.enumerable], [true, true, false], `${owner}.${name}`);
  }
  assert.equal(run(c, 'typeof __ombraUnround'), 'function');
  assert.equal(run(c, "Object.keys(Map.prototype).includes('getOrInsert')"), false);
});

test('an engine that has the built-ins keeps its own', () => {
  const c = vm.createContext({ URL, btoa, ReadableStream: class extends ReadableStream {} });
  run(c, `globalThis.mine = {};
    for (const [owner, name] of ${JSON.stringify(SUPPLIED)}) {
      const o = owner.split('.').reduce((o, k) => o[k], globalThis);
      o[name] = function own() {};
      mine[owner + '.' + name] = o[name];
    }`);
  run(c, preamble);
  for (const [owner, name] of SUPPLIED) {
    assert.ok(run(c, `${owner}.${name} === mine[${JSON.stringify(owner + '.' + name)}]`), `${owner}.${name}`);
  }
  const urlParse = { parse: () => 'native' };
  const withParse = vm.createContext({ URL: urlParse, btoa });
  run(withParse, preamble);
  assert.equal(urlParse.parse(), 'native');
});

test('URL.parse and Promise.try', async () => {
  const c = bare();
  assert.equal(run(c, "URL.parse('no url')"), null);
  assert.equal(run(c, "URL.parse('https://a.example/x?y').href"), 'https://a.example/x?y');
  assert.equal(run(c, "URL.parse('b/c', 'https://a.example/x/').href"), 'https://a.example/x/b/c');
  assert.equal(run(c, "URL.parse('b', 'no base')"), null);
  assert.equal(await run(c, 'Promise.try((a, b) => a + b, 2, 3)'), 5);
  await assert.rejects(run(c, "Promise.try(() => { throw new Error('inside'); })"), /inside/);
  assert.equal(await run(c, 'Promise.try(() => Promise.resolve(7))'), 7);
  run(c, 'class Mine extends Promise {}; globalThis.p = Promise.try.call(Mine, () => 1)');
  assert.ok(run(c, 'p instanceof Mine'), 'a promise of the receiving class');
});

test('getOrInsert and getOrInsertComputed on Map and WeakMap', () => {
  const c = bare();
  assert.deepEqual(plain(run(c, `const m = new Map([['a', 1]]);
    [m.getOrInsert('a', 9), m.getOrInsert('b', 2), m.get('b'), m.getOrInsertComputed('c', (k) => k + '!'),
     m.getOrInsertComputed('a', () => { throw new Error('not called'); })]`)), [1, 2, 2, 'c!', 1]);
  assert.deepEqual(plain(run(c, `const w = new WeakMap(); const k = {};
    [w.getOrInsertComputed(k, () => 5), w.getOrInsert(k, 6), w.get(k)]`)), [5, 5, 5]);
});

test('streams iterate with for await, cancel when left early and keep the stream when asked', async () => {
  const c = bare();
  assert.equal(run(c, 'ReadableStream.prototype[Symbol.asyncIterator] === ReadableStream.prototype.values'), true);
  c.log = [];
  run(c, `globalThis.make = (fail) => new ReadableStream({
    start(ctl) { ctl.enqueue(1); ctl.enqueue(2); if (fail) ctl.error(new Error('broken')); else { ctl.enqueue(3); ctl.close(); } },
    cancel(why) { log.push('cancel ' + why); } });`);
  assert.deepEqual(plain(await run(c, `(async () => { const got = []; for await (const v of make()) got.push(v); return got; })()`)), [1, 2, 3]);
  assert.equal(await run(c, `(async () => { const s = make(); for await (const v of s) break; return s.locked; })()`), false);
  assert.deepEqual(plain(c.log), ['cancel undefined'], 'leaving the loop cancels the stream');
  assert.deepEqual(plain(await run(c, `(async () => { const s = make(); const got = [];
    for await (const v of s.values({ preventCancel: true })) { got.push(v); break; }
    for await (const v of s) got.push(v); return got; })()`)), [1, 2, 3]);
  assert.equal(c.log.length, 1, 'preventCancel leaves the stream to be read on');
  await assert.rejects(run(c, `(async () => { for await (const v of make(true)) {} })()`), /broken/);
});

test('Math.sumPrecise', () => {
  const c = bare();
  const cases = [
    ['[]', 0], ['[1, 2, 3]', 6], ['[0.1, 0.2, 0.3]', 0.6], ['[1e100, 1, -1e100]', 1],
    ['[2 ** 53, 1, 1]', 2 ** 53 + 2], ['new Set([4, 5])', 9], ['Array(1000).fill(0.1)', 100],
  ];
  for (const [items, want] of cases) assert.equal(run(c, `Math.sumPrecise(${items})`), want, items);
  assert.throws(() => run(c, "Math.sumPrecise(['1'])"), /numbers/);
});

test('RegExp.escape', () => {
  const c = bare();
  const esc = (t) => run(c, `RegExp.escape(${JSON.stringify(t)})`);
  const cases = [
    ['a.b', '\\x61\\.b'], ['-', '\\x2d'], ['1a', '\\x31a'], ['_a', '_a'], ['foo bar', '\\x66oo\\x20bar'],
    ['^$\\.*+?()[]{}|/', '\\^\\$\\\\\\.\\*\\+\\?\\(\\)\\[\\]\\{\\}\\|\\/'], ['\t\n\v\f\r', '\\t\\n\\v\\f\\r'],
    [',-=<>#&!%:;@~\'`"', '\\x2c\\x2d\\x3d\\x3c\\x3e\\x23\\x26\\x21\\x25\\x3a\\x3b\\x40\\x7e\\x27\\x60\\x22'],
    ['\u00a0\u3000\u2028', '\\xa0\\u3000\\u2028'], ['é€😀', 'é€😀'],
  ];
  for (const [text, want] of cases) assert.equal(esc(text), want, JSON.stringify(text));
  // The escaped text matches itself and only itself under the u and v flags.
  for (const text of ['a.b', 'x-y', '[a-z]+', 'd:\\path (1)', '😀|😁', ' 1,2 ']) {
    for (const flags of ['u', 'v']) {
      assert.ok(run(c, `new RegExp('^' + RegExp.escape(${JSON.stringify(text)}) + '$', '${flags}').test(${JSON.stringify(text)})`), `${text} /${flags}`);
    }
  }
  assert.equal(run(c, "new RegExp(RegExp.escape('a.b'), 'u').test('axb')"), false);
});

test('base64 and hex of bytes', () => {
  const c = bare();
  const bytes = (expr) => Array.from(run(c, expr));
  assert.deepEqual(bytes("Uint8Array.fromBase64('aGVs bG8=\\n')"), [...Buffer.from('hello')]);
  assert.deepEqual(bytes("Uint8Array.fromBase64('')"), []);
  assert.deepEqual(bytes("Uint8Array.fromBase64('AA==')"), [0]);
  for (const bad of ['a', 'ab=c', '*AAA', 'AAAAA===']) {
    assert.throws(() => run(c, `Uint8Array.fromBase64(${JSON.stringify(bad)})`), (e) => e.name === 'SyntaxError', bad);
  }
  assert.equal(run(c, 'new Uint8Array([104, 105]).toBase64()'), 'aGk=');
  assert.equal(run(c, 'new Uint8Array([0, 15, 16, 255]).toHex()'), '000f10ff');
  // More bytes than one conversion call may take, in an odd length: the slices join seamlessly.
  const big = Buffer.alloc(0x8000 * 3 + 7);
  for (let i = 0; i < big.length; i++) big[i] = (i * 31) % 256;
  c.big = new Uint8Array(big);
  assert.equal(run(c, 'new Uint8Array(big).toBase64()'), big.toString('base64'));
  assert.deepEqual(Buffer.from(run(c, `Uint8Array.fromBase64(${JSON.stringify(big.toString('base64'))})`)), big);
});

test('__ombraUnround rewrites only the rounding of pdf.js sizes', () => {
  const c = bare();
  const un = (t) => run(c, `__ombraUnround(${JSON.stringify(t)})`);
  assert.equal(un('width: round(down, var(--w) * 2px, var(--scale-round-x)); color: red'),
    'width: calc(var(--w) * 2px); color: red');
  assert.equal(un('width: round(down, var(--total-scale-factor) * 612px, var(--scale-round-x)); height: round(down, var(--total-scale-factor) * 792px, var(--scale-round-y));'),
    'width: calc(var(--total-scale-factor) * 612px); height: calc(var(--total-scale-factor) * 792px);');
  assert.equal(un('width: round(down, calc(1.5 * 10px), 1px)'), 'width: round(down, calc(1.5 * 10px), 1px)',
    'another rounding step is left alone');
  assert.equal(un('left: round(up, 3px, var(--scale-round-x))'), 'left: round(up, 3px, var(--scale-round-x))');
  assert.equal(un('margin: 0'), 'margin: 0');
});

/** A fake window with an observer that records what it watches and replays mutations on demand. */
function fakeWindow(supportsRound) {
  const observers = [];
  class MutationObserver {
    constructor(cb) { this.cb = cb; observers.push(this); }
    observe(target, options) { this.target = target; this.options = options; }
  }
  const style = (entries) => {
    const s = {
      props: new Map(entries),
      get length() { return this.props.size; },
      get cssText() { return [...this.props].map(([k, [v, p]]) => `${k}: ${v}${p ? ' !' + p : ''};`).join(' '); },
      getPropertyValue(k) { return (this.props.get(k) || [''])[0]; },
      getPropertyPriority(k) { return (this.props.get(k) || ['', ''])[1]; },
      setProperty(k, v, p) { this.props.set(k, [v, p || '']); },
    };
    [...s.props.keys()].forEach((k, i) => Object.defineProperty(s, i, { get: () => [...s.props.keys()][i] }));
    return s;
  };
  const element = (entries, children = []) => ({ nodeType: 1, style: style(entries),
    querySelectorAll: () => children.filter((ch) => ch.style.cssText.includes('round(')) });
  const document = {};
  const CSS = { supports: (prop, value) => supportsRound && prop === 'width' && value === 'round(down, 1px, 1px)' };
  return { observers, element, context: vm.createContext({ URL, btoa, document, MutationObserver, CSS }) };
}

test('without CSS round() one observer rewrites pdf.js sizes as they are set', () => {
  const w = fakeWindow(false);
  vm.runInContext(preamble, w.context);
  vm.runInContext(preamble, w.context); // pdf_viewer.mjs carries the preamble again
  assert.equal(w.observers.length, 1, 'one observer per page');
  assert.deepEqual(plain(w.observers[0].options), { subtree: true, childList: true, attributes: true, attributeFilter: ['style'] });
  assert.equal(vm.runInContext('__ombraUnroundWatching', w.context), true);

  const rounded = 'round(down, var(--total-scale-factor) * 612px, var(--scale-round-x))';
  const changed = w.element([['width', [rounded, 'important']], ['color', ['red', '']]]);
  const child = w.element([['height', ['round(down, 2px, var(--scale-round-y))', '']]]);
  const untouched = w.element([['top', ['1px', '']]]);
  const added = w.element([], [child, untouched]);
  w.observers[0].cb([{ type: 'attributes', target: changed }, { type: 'childList', addedNodes: [{ nodeType: 3 }, added] }]);
  assert.deepEqual(changed.style.props.get('width'), ['calc(var(--total-scale-factor) * 612px)', 'important']);
  assert.deepEqual(changed.style.props.get('color'), ['red', '']);
  assert.deepEqual(child.style.props.get('height'), ['calc(2px)', '']);
  assert.deepEqual(untouched.style.props.get('top'), ['1px', '']);
});

test('with CSS round(), or outside a window, no observer is installed', () => {
  const w = fakeWindow(true);
  vm.runInContext(preamble, w.context);
  assert.equal(w.observers.length, 0);
  const worker = bare(); // a worker: no document
  assert.equal(run(worker, 'globalThis.__ombraUnroundWatching'), undefined);
});
