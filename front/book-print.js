// OmbraBookPrint: a book or Markdown file as it prints. The chosen pages (foliate-js locations, or
// the sections of a fixed-layout book) become parts of sections; each part is copied from the
// section as the view shows it (made inert by the section sanitiser), with the marks drawn in when
// markup prints, and flowed in a box of its own styles so the web view lays it out on the paper.
// A comic prints as pictures, through the book view's renderPage. The rules are exported for the
// page tests.
(function (root) {
  'use strict';

  /** Bytes of the linear sections per location, as foliate-js counts them. */
  const LOCATION_BYTES = 1500;
  /** Enough for the preview's sheets (text, and parts for pictures); the rest is not laid out for it. */
  const PREVIEW = { chars: 24000, parts: 8 };
  const BASE_STYLE = `:host { all: initial; display: block; font: 12pt/1.4 serif; color: #000; }
html, body { display: block; margin: 0; padding: 0; background: transparent !important; color: #000; }
img, svg, video { max-width: 100%; height: auto; }
pre { white-space: pre-wrap; }
.ombra-print-note { background: currentColor; display: inline-block; width: .45em; height: .45em; margin-inline-start: .1em; vertical-align: super; border-radius: 1px; }`;

  // ---- Rules ----

  /** The section sizes foliate-js counts locations over: non-linear and empty sections count 0. */
  const sizesOf = (sections) => sections.map((s) => (s && s.linear !== 'no' && s.size > 0 ? s.size : 0));

  /** Runs of consecutive pages, in the order given: [[first, last], ...]. */
  function runsOf(pages) {
    const runs = [];
    for (const p of pages) {
      const last = runs[runs.length - 1];
      if (last && p === last[1] + 1) last[1] = p;
      else runs.push([p, p]);
    }
    return runs;
  }

  /**
   * The parts of sections that hold `pages` (locations from 1, each `perLocation` bytes of the
   * sections' sizes): [{index, from, to}], from and to as fractions of the section.
   */
  function sectionParts(pages, sizes, perLocation = LOCATION_BYTES) {
    const starts = [];
    let total = 0;
    for (const size of sizes) { starts.push(total); total += size; }
    const parts = [];
    for (const [a, b] of runsOf(pages)) {
      const lo = (a - 1) * perLocation;
      const hi = Math.min(total, b * perLocation);
      sizes.forEach((size, index) => {
        if (!size) return;
        const from = Math.max(lo, starts[index]);
        const to = Math.min(hi, starts[index] + size);
        if (to > from) parts.push({ index, from: (from - starts[index]) / size, to: (to - starts[index]) / size });
      });
    }
    return parts;
  }

  /** Where a cut at `fraction` of a text falls: at the next blank from there, so words stay whole. */
  function cutAt(text, fraction) {
    if (fraction <= 0) return 0;
    if (fraction >= 1) return text.length;
    let at = Math.round(text.length * fraction);
    while (at < text.length && !/\s/.test(text[at])) at++;
    return at;
  }

  /** How a mark of `kind` looks in print, as style properties. */
  function markStyle(kind, rgb, opacity) {
    const colour = `rgb(${(rgb || [255, 228, 92]).join(', ')})`;
    if (kind === 'underline') return { 'text-decoration': `underline 2px ${colour}` };
    if (kind === 'strike') return { 'text-decoration': `line-through 2px ${colour}` };
    const alpha = kind === 'note' ? Math.min(Number(opacity) || 1, 0.35) : (Number(opacity) || 1);
    const [r, g, b] = rgb || [255, 228, 92];
    return { 'background-color': `rgba(${r}, ${g}, ${b}, ${alpha})` };
  }

  const rules = { sizesOf, runsOf, sectionParts, cutAt, markStyle, LOCATION_BYTES };

  if (typeof document === 'undefined') {
    if (typeof module === 'object' && module && module.exports) module.exports = rules;
    return;
  }

  // ---- Copies of sections ----

  const Layer = () => root.OmbraBookAnnotationLayer;

  /** A section's document as the view shows it, read through a frame that runs nothing. */
  function framed(url) {
    return new Promise((resolve, reject) => {
      const frame = document.createElement('iframe');
      frame.setAttribute('sandbox', 'allow-same-origin');
      frame.setAttribute('aria-hidden', 'true');
      frame.className = 'print-reader';
      frame.addEventListener('load', () => resolve(frame), { once: true });
      frame.addEventListener('error', () => { frame.remove(); reject(new Error('a section could not be read')); }, { once: true });
      frame.src = url;
      document.body.append(frame);
    });
  }

  /** A sanitised copy of section `index`; sections loaded for it are let go of by `release`. */
  async function copyOf(book, index, loaded) {
    const section = book.sections[index];
    const url = await section.load();
    if (typeof section.unload === 'function') loaded.push(section);
    const frame = await framed(url);
    try {
      const source = frame.contentDocument;
      const copy = document.implementation.createHTMLDocument('');
      const top = source && source.documentElement;
      if (!top) return copy;
      if (String(top.localName).toLowerCase() === 'html') copy.replaceChild(copy.importNode(top, true), copy.documentElement);
      else copy.body.append(copy.importNode(top, true));
      root.OmbraBookSafety.safeDocument(copy);
      if (!copy.body) copy.documentElement.append(copy.createElement('body'));
      return copy;
    } finally {
      frame.remove();
    }
  }

  /** Character offsets of a range in the body's joined text. */
  function offsetsOf(doc, range) {
    const before = doc.createRange();
    before.setStart(doc.body, 0);
    before.setEnd(range.startContainer, range.startOffset);
    const start = before.toString().length;
    return [start, start + range.toString().length];
  }

  /** Wraps the text of [from, to) in marks of the given style. */
  function wrap(doc, from, to, style, note) {
    const range = Layer().rangeAt(doc, from, to);
    if (!range) return;
    const walker = doc.createTreeWalker(range.commonAncestorContainer, NodeFilter.SHOW_TEXT);
    const texts = [];
    if (range.commonAncestorContainer.nodeType === 3) texts.push(range.commonAncestorContainer);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) if (range.intersectsNode(n)) texts.push(n);
    let last = null;
    for (let t of texts) {
      const start = t === range.startContainer ? range.startOffset : 0;
      const end = t === range.endContainer ? range.endOffset : t.data.length;
      if (end <= start || !/\S/.test(t.data.slice(start, end)) || t.parentElement.closest('style, head')) continue;
      if (end < t.data.length) t.splitText(end);
      if (start > 0) t = t.splitText(start);
      const mark = doc.createElement('span');
      mark.className = 'ombra-print-mark';
      for (const [k, v] of Object.entries(style)) mark.style.setProperty(k, v);
      t.replaceWith(mark);
      mark.append(t);
      last = mark;
    }
    if (note && last) {
      const tab = doc.createElement('span');
      tab.className = 'ombra-print-note';
      tab.style.color = note;
      last.after(tab);
    }
  }

  /** Draws the book's marks of section `index` into its copy. */
  function drawMarks(doc, layer, index, copy) {
    if (!layer || typeof layer.printRanges !== 'function') return;
    // Offsets first: wrapping keeps the text, so each mark's offsets hold after the others.
    const marks = layer.printRanges(index, copy).map(({ record, range }) => ({ record, at: offsetsOf(copy, range) }));
    for (const { record: r, at } of marks) {
      const rgb = r.color || [255, 228, 92];
      wrap(copy, at[0], at[1], markStyle(r.kind, rgb, r.opacity), r.kind === 'note' ? `rgb(${rgb.join(', ')})` : null);
    }
  }

  /** The content of a part: the body's nodes between the two cuts (whole when from 0 to 1). */
  function partContent(copy, from, to) {
    const text = Layer().bodyText(copy);
    const a = cutAt(text, from);
    const b = cutAt(text, to);
    if (a === 0 && b >= text.length) {
      const whole = copy.createDocumentFragment();
      for (const n of Array.from(copy.body.childNodes)) whole.append(n.cloneNode(true));
      return whole;
    }
    const range = Layer().rangeAt(copy, a, b);
    return range ? range.cloneContents() : copy.createDocumentFragment();
  }

  /** The parts of the chosen pages: [{index, from, to}] or, for the shown page, {index, range}. */
  function partsOf(doc, o) {
    const book = doc.book;
    if (doc.fixed) return o.pages.map((n) => ({ index: n - 1, from: 0, to: 1, alone: true }));
    if (o.current && doc.loc && doc.loc.range && doc.loc.range.startContainer) {
      return [{ index: Number(doc.loc.section && doc.loc.section.current) || 0, shown: doc.loc.range }];
    }
    return sectionParts(o.pages, sizesOf(book.sections));
  }

  /**
   * The chosen content as prepared parts [{copy, content, alone}]; `limit` ({chars, parts}) stops
   * after that much (the preview). `release` lets go of the sections it loaded.
   */
  async function prepare(doc, o, limit = { chars: Infinity, parts: Infinity }) {
    const loaded = [];
    const copies = new Map();
    const parts = [];
    let chars = 0;
    try {
      for (const part of partsOf(doc, o)) {
        if (chars >= limit.chars || parts.length >= limit.parts) break;
        if (!copies.has(part.index)) {
          const copy = await copyOf(doc.book, part.index, loaded);
          if (o.markup) drawMarks(doc, doc.annotations, part.index, copy);
          copies.set(part.index, copy);
        }
        const copy = copies.get(part.index);
        let { from, to } = part;
        if (part.shown) {
          const text = Layer().bodyText(copy);
          const shown = part.shown;
          const source = shown.startContainer.ownerDocument;
          const [a, b] = offsetsOf(source, shown);
          from = text.length ? a / text.length : 0;
          to = text.length ? b / text.length : 1;
        }
        const content = partContent(copy, from, to);
        chars += content.textContent.length;
        parts.push({ copy, content, alone: Boolean(part.alone) || parts.length === 0 || parts[parts.length - 1].copy !== copy });
      }
    } catch (e) {
      for (const s of loaded) try { s.unload(); } catch (err) { /* already gone */ }
      throw e;
    }
    return { parts, release: () => { for (const s of loaded.splice(0)) try { s.unload(); } catch (err) { /* already gone */ } } };
  }

  /** One part as a box of its own styles: the section's style sheets, its html and body. */
  function host(part, extra) {
    const box = document.createElement('div');
    box.className = 'print-flow-part';
    if (part.alone) box.classList.add('print-flow-new');
    const shadow = box.attachShadow({ mode: 'open' });
    const base = document.createElement('style');
    base.textContent = BASE_STYLE + (extra || '');
    shadow.append(base);
    for (const s of part.copy.head.querySelectorAll('style, link[rel~="stylesheet" i]')) shadow.append(document.importNode(s, true));
    const html = document.createElement('html');
    const body = document.createElement('body');
    for (const [el, from] of [[html, part.copy.documentElement], [body, part.copy.body]]) {
      for (const name of ['lang', 'dir', 'class']) if (from.hasAttribute(name)) el.setAttribute(name, from.getAttribute(name));
    }
    body.append(document.importNode(part.content, true));
    html.append(body);
    shadow.append(html);
    return box;
  }

  /** Waits until the parts' pictures, style sheets and the page's fonts are loaded. */
  async function loaded(hosts) {
    const waits = [];
    for (const h of hosts) {
      for (const img of h.shadowRoot.querySelectorAll('img')) waits.push(img.decode().catch(() => {}));
      for (const link of h.shadowRoot.querySelectorAll('link')) {
        if (!link.sheet) waits.push(new Promise((r) => { link.addEventListener('load', r, { once: true }); link.addEventListener('error', r, { once: true }); }));
      }
    }
    await Promise.all(waits);
    if (document.fonts && document.fonts.ready) await document.fonts.ready;
  }

  const api = { rules, prepare, host, loaded, framed, PREVIEW };
  root.OmbraBookPrint = api;
})(typeof window !== 'undefined' ? window : globalThis);
