// A small made-up page for the page modules' tests in Node: the real index.html parsed into plain
// elements (ids, classes, attributes, children, events, the simple selectors the modules use), a
// window around it, and the real scripts run in that window. Nothing is laid out or drawn.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

export const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const read = (rel) => fs.readFileSync(path.join(root, 'front', rel), 'utf8');

const VOID = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr']);
const BOOLEAN = ['hidden', 'disabled', 'checked', 'open', 'readOnly', 'required', 'multiple', 'selected'];
const REFLECTED = { id: 'id', title: 'title', type: 'type', name: 'name', placeholder: 'placeholder', htmlFor: 'for', src: 'src', href: 'href', role: 'role' };

const camel = (s) => s.replace(/-([a-z])/g, (_, c) => c.toUpperCase());
const dashed = (s) => s.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);

export class Event {
  constructor(type, init = {}) {
    this.type = type;
    this.bubbles = Boolean(init.bubbles);
    this.detail = init.detail;
    this.defaultPrevented = false;
    Object.assign(this, init);
  }
  preventDefault() { this.defaultPrevented = true; }
  stopPropagation() { this.stopped = true; }
}

class Target {
  constructor() { this.listeners = new Map(); }
  addEventListener(type, fn) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(fn);
  }
  removeEventListener(type, fn) {
    const list = this.listeners.get(type) || [];
    const at = list.indexOf(fn);
    if (at >= 0) list.splice(at, 1);
  }
  dispatchEvent(event) {
    if (!event.target) event.target = this;
    for (let n = this; n; n = event.bubbles ? n.parentNode || n.defaultView || null : null) {
      for (const fn of (n.listeners.get(event.type) || []).slice()) fn.call(n, event);
      if (event.stopped) break;
    }
    return !event.defaultPrevented;
  }
}

class ClassList {
  constructor(el) { this.el = el; }
  get names() { return (this.el.getAttribute('class') || '').split(/\s+/).filter(Boolean); }
  contains(c) { return this.names.includes(c); }
  add(...cs) { this.el.setAttribute('class', [...new Set([...this.names, ...cs])].join(' ')); }
  remove(...cs) { this.el.setAttribute('class', this.names.filter((n) => !cs.includes(n)).join(' ')); }
  toggle(c, on = !this.contains(c)) { if (on) this.add(c); else this.remove(c); return on; }
}

export class Element extends Target {
  constructor(doc, tag) {
    super();
    this.ownerDocument = doc;
    this.tagName = tag.toUpperCase();
    this.localName = tag.toLowerCase();
    this.attributes = new Map();
    this.childNodes = [];
    this.parentNode = null;
    this.classList = new ClassList(this);
    this.style = { setProperty(k, v) { this[k] = v; }, removeProperty(k) { delete this[k]; } };
    this.value = '';
    this.text = '';
    const el = this;
    this.dataset = new Proxy({}, {
      get: (_, k) => (typeof k === 'string' ? el.getAttribute(`data-${dashed(k)}`) ?? undefined : undefined),
      set: (_, k, v) => { el.setAttribute(`data-${dashed(k)}`, v); return true; },
      deleteProperty: (_, k) => { el.removeAttribute(`data-${dashed(k)}`); return true; },
      has: (_, k) => el.hasAttribute(`data-${dashed(k)}`),
      ownKeys: () => [...el.attributes.keys()].filter((a) => a.startsWith('data-')).map((a) => camel(a.slice(5))),
      getOwnPropertyDescriptor: () => ({ enumerable: true, configurable: true }),
    });
  }
  get nodeType() { return 1; }
  get children() { return this.childNodes.filter((c) => c instanceof Element); }
  get firstElementChild() { return this.children[0] || null; }
  get className() { return this.getAttribute('class') || ''; }
  set className(v) { this.setAttribute('class', v); }
  get isConnected() { let n = this; while (n.parentNode) n = n.parentNode; return n === this.ownerDocument; }
  getAttribute(n) { return this.attributes.has(n) ? this.attributes.get(n) : null; }
  setAttribute(n, v) { this.attributes.set(n, String(v)); }
  removeAttribute(n) { this.attributes.delete(n); }
  hasAttribute(n) { return this.attributes.has(n); }
  toggleAttribute(n, on = !this.hasAttribute(n)) { if (on) this.setAttribute(n, ''); else this.removeAttribute(n); return on; }
  get textContent() { return this.childNodes.map((c) => (c instanceof Element ? c.textContent : c.text)).join(''); }
  set textContent(v) { this.replaceChildren(); if (v !== '' && v !== null && v !== undefined) this.append(String(v)); }
  append(...nodes) {
    for (const n of nodes) {
      const node = typeof n === 'string' ? textNode(null, n) : n;
      if (node.parentNode) node.remove();
      node.parentNode = this;
      this.childNodes.push(node);
    }
  }
  appendChild(n) { this.append(n); return n; }
  prepend(...nodes) { const rest = this.childNodes.splice(0); for (const n of rest) n.parentNode = null; this.append(...nodes); this.append(...rest); }
  replaceChildren(...nodes) { for (const c of this.childNodes) c.parentNode = null; this.childNodes = []; this.append(...nodes); }
  remove() {
    const siblings = this.parentNode ? this.parentNode.childNodes : [];
    if (siblings.includes(this)) siblings.splice(siblings.indexOf(this), 1);
    this.parentNode = null;
  }
  replaceWith(n) { const p = this.parentNode; const at = p.childNodes.indexOf(this); this.remove(); n.parentNode = p; p.childNodes.splice(at, 0, n); }
  insertBefore(n, ref) { if (!ref) return this.appendChild(n); if (n.parentNode) n.remove(); n.parentNode = this; this.childNodes.splice(this.childNodes.indexOf(ref), 0, n); return n; }
  before(n) { this.parentNode.insertBefore(n, this); }
  after(n) { const p = this.parentNode; const at = p.childNodes.indexOf(this); if (n.parentNode) n.remove(); n.parentNode = p; p.childNodes.splice(at + 1, 0, n); }
  contains(n) { for (let x = n; x; x = x.parentNode) if (x === this) return true; return false; }
  closest(sel) { for (let x = this; x instanceof Element; x = x.parentNode) if (matches(x, sel)) return x; return null; }
  matches(sel) { return matches(this, sel); }
  querySelectorAll(sel) { return descendants(this).filter((e) => matches(e, sel)); }
  querySelector(sel) { return this.querySelectorAll(sel)[0] || null; }
  getElementsByTagName(t) { return descendants(this).filter((e) => e.localName === t.toLowerCase()); }
  focus() { this.ownerDocument.activeElement = this; }
  blur() { if (this.ownerDocument.activeElement === this) this.ownerDocument.activeElement = this.ownerDocument.body; }
  click() { if (!this.disabled) this.dispatchEvent(new Event('click', { bubbles: true })); }
  scrollIntoView() {}
  select() {}
  getBoundingClientRect() { return { x: 0, y: 0, top: 0, left: 0, right: 0, bottom: 0, width: 0, height: 0 }; }
  showModal() { this.open = true; }
  show() { this.open = true; }
  close(v) { this.open = false; if (v !== undefined) this.returnValue = v; this.dispatchEvent(new Event('close')); }
  get options() { return this.querySelectorAll('option'); }
  get selectedOptions() { return this.options.filter((o) => o.value === this.value); }
  get offsetParent() { return this.hidden ? null : this.parentNode; }
  getClientRects() { return this.offsetParent ? [this.getBoundingClientRect()] : []; }
}

for (const prop of BOOLEAN) {
  const attr = prop.toLowerCase();
  Object.defineProperty(Element.prototype, prop, {
    get() { return this.hasAttribute(attr); },
    set(v) { if (v) this.setAttribute(attr, ''); else this.removeAttribute(attr); },
  });
}
for (const [prop, attr] of Object.entries(REFLECTED)) {
  Object.defineProperty(Element.prototype, prop, {
    get() { return this.getAttribute(attr) || ''; },
    set(v) { this.setAttribute(attr, v); },
  });
}
Object.defineProperty(Element.prototype, 'tabIndex', { get() { return Number(this.getAttribute('tabindex') || 0); }, set(v) { this.setAttribute('tabindex', v); } });

function textNode(parent, text) {
  return { text, parentNode: parent, remove() { const p = this.parentNode; if (p && p.childNodes.includes(this)) p.childNodes.splice(p.childNodes.indexOf(this), 1); this.parentNode = null; } };
}

function descendants(el) {
  const out = [];
  for (const c of el.children) out.push(c, ...descendants(c));
  return out;
}

// ---- Selectors: comma lists, descendant and child combinators, tags, ids, classes, attributes, :not ----

function splitTop(text, sep) {
  const parts = [];
  let depth = 0;
  let quote = null;
  let cur = '';
  for (const ch of text) {
    if (quote) { if (ch === quote) quote = null; cur += ch; continue; }
    if (ch === '"' || ch === '\'') quote = ch;
    if (ch === '(' || ch === '[') depth++;
    if (ch === ')' || ch === ']') depth--;
    if (depth === 0 && sep.test(ch)) { parts.push(cur); cur = ''; continue; }
    cur += ch;
  }
  parts.push(cur);
  return parts.map((p) => p.trim()).filter(Boolean);
}

function compound(el, sel) {
  let rest = sel;
  const take = (re) => { const m = re.exec(rest); if (m) rest = rest.slice(m[0].length); return m; };
  let m;
  if ((m = take(/^[a-zA-Z][\w-]*|^\*/)) && m[0] !== '*' && el.localName !== m[0].toLowerCase()) return false;
  while (rest) {
    if ((m = take(/^#([\w-]+)/))) { if (el.getAttribute('id') !== m[1]) return false; }
    else if ((m = take(/^\.([\w-]+)/))) { if (!el.classList.contains(m[1])) return false; }
    else if ((m = take(/^\[([\w-]+)(?:([~^$*]?=)["']?([^"'\]]*)["']?)?\]/))) {
      const v = el.getAttribute(m[1]);
      if (v === null) return false;
      if (m[2] === '=' && v !== m[3]) return false;
      if (m[2] === '^=' && !v.startsWith(m[3])) return false;
      if (m[2] === '$=' && !v.endsWith(m[3])) return false;
      if (m[2] === '*=' && !v.includes(m[3])) return false;
      if (m[2] === '~=' && !v.split(/\s+/).includes(m[3])) return false;
    } else if ((m = take(/^:not\(((?:[^()]|\([^()]*\))*)\)/))) { if (matches(el, m[1])) return false; }
    else if ((m = take(/^:is\(((?:[^()]|\([^()]*\))*)\)/))) { if (!matches(el, m[1])) return false; }
    else if ((m = take(/^:(checked|disabled)/))) { if (!el[m[1]]) return false; }
    else if ((m = take(/^:scope/))) { /* the element itself */ }
    else throw new Error(`the made-up page cannot read the selector ${sel}`);
  }
  return true;
}

function complex(el, sel) {
  const parts = sel.replace(/\s*>\s*/g, ' > ').split(/\s+(?![^[]*\])/);
  const last = parts.pop();
  if (!compound(el, last)) return false;
  let node = el.parentNode;
  let child = false;
  for (let i = parts.length - 1; i >= 0; i--) {
    if (parts[i] === '>') { child = true; continue; }
    while (node instanceof Element && !compound(node, parts[i])) { if (child) return false; node = node.parentNode; }
    if (!(node instanceof Element)) return false;
    node = node.parentNode;
    child = false;
  }
  return true;
}

function matches(el, sel) { return splitTop(sel, /,/).some((s) => complex(el, s)); }

// ---- The page ----

class Document extends Target {
  constructor() {
    super();
    this.documentElement = new Element(this, 'html');
    this.documentElement.parentNode = this;
    this.body = null;
    this.head = null;
    this.activeElement = null;
    this.title = 'Ombra';
    this.visibilityState = 'visible';
    this.readyState = 'complete';
  }
  get children() { return [this.documentElement]; }
  createElement(tag) { return new Element(this, tag); }
  createElementNS(ns, tag) { return new Element(this, tag); }
  createTextNode(text) { return textNode(null, text); }
  createDocumentFragment() { return new Element(this, 'fragment'); }
  getElementById(id) { return descendants(this.documentElement).find((e) => e.getAttribute('id') === id) || null; }
  querySelectorAll(sel) { return [this.documentElement, ...descendants(this.documentElement)].filter((e) => matches(e, sel)); }
  querySelector(sel) { return this.querySelectorAll(sel)[0] || null; }
}

const ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', apos: '\'', nbsp: '\u00a0', hellip: '\u2026', middot: '\u00b7', times: '\u00d7', bull: '\u2022' };
const decode = (s) => s.replace(/&(#x[0-9a-f]+|#\d+|\w+);/gi, (m, e) => (e[0] === '#' ? String.fromCodePoint(e[1] === 'x' ? parseInt(e.slice(2), 16) : Number(e.slice(1))) : ENTITIES[e] ?? m));

/** index.html's body as elements (its scripts left out). */
export function parsePage(html = read('index.html')) {
  const doc = new Document();
  const head = doc.createElement('head');
  const body = doc.createElement('body');
  doc.documentElement.append(head, body);
  doc.head = head;
  doc.body = body;
  const start = html.indexOf('<body');
  const text = html.slice(html.indexOf('>', start) + 1, html.lastIndexOf('</body>'));
  const stack = [body];
  const re = /<!--[\s\S]*?-->|<(\/?)([a-zA-Z][\w-]*)((?:\s+[^\s=>/]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+))?)*)\s*(\/?)>|([^<]+)/g;
  let m;
  while ((m = re.exec(text))) {
    if (m[0].startsWith('<!--')) continue;
    const top = stack[stack.length - 1];
    if (m[5] !== undefined) { if (m[5].trim() || top.childNodes.length) top.append(decode(m[5])); continue; }
    const tag = m[2].toLowerCase();
    if (m[1]) {
      while (stack.length > 1 && stack.pop().localName !== tag) { /* close what was left open */ }
      continue;
    }
    const el = doc.createElement(tag);
    for (const a of m[3].matchAll(/([^\s=>/]+)(?:\s*=\s*("([^"]*)"|'([^']*)'|([^\s>]+)))?/g)) {
      el.setAttribute(a[1], decode(a[3] ?? a[4] ?? a[5] ?? ''));
    }
    if (tag === 'input' || tag === 'select' || tag === 'textarea') el.value = el.getAttribute('value') || '';
    if (tag === 'option') el.value = el.getAttribute('value') ?? '';
    if (tag === 'script') { /* the scripts are run by the test */ }
    top.append(el);
    if (!VOID.has(tag) && !m[4]) stack.push(el);
  }
  for (const o of doc.querySelectorAll('option')) if (!o.hasAttribute('value')) o.value = o.textContent;
  for (const s of doc.querySelectorAll('select')) {
    const chosen = s.querySelector('option[selected]') || s.querySelector('option');
    if (chosen) s.value = chosen.value;
  }
  for (const s of doc.querySelectorAll('script')) s.remove();
  return doc;
}

/**
 * A window over the parsed page: `scripts` (paths under front/) run in it in order. The timers are
 * real ones that do not hold the test process open. Answers {window, document, run}.
 */
export function fakeWindow({ scripts = [], extra = {} } = {}) {
  const document = parsePage();
  const window = new Target();
  const unref = (h) => { if (h && h.unref) h.unref(); return h; };
  const storage = new Map();
  Object.assign(window, {
    document, console, Event, CustomEvent: Event, KeyboardEvent: Event, MouseEvent: Event, Promise, Date, Math, JSON,
    innerWidth: 1200, innerHeight: 800, devicePixelRatio: 1,
    navigator: { userAgent: 'Node', platform: 'Linux', clipboard: { writeText: async () => {} } },
    location: { href: 'ombra://localhost/page/index.html', protocol: 'ombra:' },
    localStorage: { getItem: (k) => (storage.has(k) ? storage.get(k) : null), setItem: (k, v) => storage.set(k, String(v)), removeItem: (k) => storage.delete(k) },
    setTimeout: (...a) => unref(setTimeout(...a)), clearTimeout, setInterval: (...a) => unref(setInterval(...a)), clearInterval,
    requestAnimationFrame: (f) => unref(setTimeout(() => f(0), 0)), cancelAnimationFrame: clearTimeout,
    queueMicrotask, structuredClone,
    getComputedStyle: () => ({ getPropertyValue: () => '' }),
    matchMedia: () => ({ matches: false, addEventListener() {}, removeEventListener() {} }),
    MutationObserver: class { observe() {} disconnect() {} },
    ResizeObserver: class { observe() {} disconnect() {} unobserve() {} },
    IntersectionObserver: class { observe() {} disconnect() {} unobserve() {} },
    CSS: { escape: (s) => String(s).replace(/["\\]/g, '\\$&') },
    performance: { now: () => Date.now(), mark() {} },
    ...extra,
  });
  document.defaultView = window;
  window.window = window;
  window.globalThis = window;
  window.self = window;
  const context = vm.createContext(window);
  const run = (rel) => vm.runInContext(read(rel), context, { filename: rel });
  for (const s of scripts) run(s);
  return { window, document, run };
}

/** Lets pending promise callbacks and zero timers run. */
export const settle = async (rounds = 5) => { for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0)); };

/** A made-up documents list with the real list's events and state (front/documents.js is not needed). */
export function fakeDocs(docs = []) {
  const listeners = new Map();
  const states = new Map();
  const list = {
    list: docs.slice(),
    active: docs[0] || null,
    reported: [],
    on(type, fn) { if (!listeners.has(type)) listeners.set(type, []); listeners.get(type).push(fn); },
    off(type, fn) { const l = listeners.get(type) || []; if (l.includes(fn)) l.splice(l.indexOf(fn), 1); },
    emit(type, detail) { for (const fn of (listeners.get(type) || []).slice()) fn(detail); },
    activate(d) { this.active = d; this.emit('active', d); },
    drawTabs() { this.tabsDrawn = (this.tabsDrawn || 0) + 1; },
    state(d = this.active) { return Object.assign({ document: d, kept: null }, states.get(d) || {}); },
    report(d, patch) { this.reported.push({ doc: d, patch }); states.set(d, Object.assign(states.get(d) || {}, patch)); },
    async close(d) { this.list = this.list.filter((x) => x !== d); this.emit('closed', d); },
  };
  return list;
}
