// OmbraMarkdown: a Markdown file as a book. The native side's HTML gets coloured code, formulas
// as MathML, pictures read through the native side (a web picture is never fetched) and links to
// other Markdown files marked to open in a tab; it is then cut into sections at its top headings,
// each made inert by the section sanitiser, and handed to foliate-js like one of its own books.
(function (root) {
  'use strict';

  const HELPERS = 'vendor/markdown/';
  const LINKED = '#ombra-md:';
  const MERMAID_CAPTION = 'Mermaid diagram';
  const PICTURE_TYPES = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp',
    svg: 'image/svg+xml', avif: 'image/avif', bmp: 'image/bmp', ico: 'image/x-icon' };
  const MARKDOWN_FILE = /\.(?:md|markdown|mdown|mkd)$/i;
  const HAS_SCHEME = /^[A-Za-z0-9+.-]+:/;
  const KATEX_OPTIONS = { output: 'mathml', throwOnError: true, trust: false, strict: 'ignore', maxSize: 50, maxExpand: 1000 };

  // Emoji in colour from the system's emoji font (a packaged dependency), ahead of the monochrome
  // pictographs of the text faces.
  const PAGE_STYLE = `body { margin: 0 auto; max-width: 46em; font-family: system-ui, sans-serif, "Noto Color Emoji"; line-height: 1.55; overflow-wrap: break-word; }
pre { padding: .8em 1em; border-radius: 6px; overflow-x: auto; font-size: .88em; line-height: 1.45; background: rgba(127, 127, 127, .1); }
code { font-family: ui-monospace, "DejaVu Sans Mono", Menlo, Consolas, monospace; font-size: .92em; }
pre code.hljs { background: transparent; padding: 0; }
:not(pre) > code { padding: .1em .3em; border-radius: 4px; background: rgba(127, 127, 127, .12); }
/* A table wider than the text scrolls sideways in its own box, kept whole on one page. */
.ombra-table { overflow-x: auto; max-width: 100%; break-inside: avoid; }
table { border-collapse: collapse; }
th, td { border: 1px solid rgba(127, 127, 127, .4); padding: .35em .7em; text-align: left; vertical-align: top; }
th[align="center"], td[align="center"] { text-align: center; }
th[align="right"], td[align="right"] { text-align: right; }
th { background: rgba(127, 127, 127, .1); }
blockquote { margin-inline: 0; padding-inline-start: 1em; border-inline-start: .25em solid rgba(127, 127, 127, .5); }
img { max-width: 100%; }
.ombra-blocked { display: inline-block; border: 1px dashed rgba(127, 127, 127, .7); padding: .1em .4em; font-size: .9em; }
.markdown-alert { padding-inline-start: 1em; border-inline-start: .25em solid #1a73e8; }
.markdown-alert-warning, .markdown-alert-caution { border-inline-start-color: #d93025; }
.markdown-alert-tip { border-inline-start-color: #188038; }
.markdown-alert-title { font-weight: bold; }
li.task-list-item { list-style: none; }
li.task-list-item input[type="checkbox"] { margin-inline-start: -1.4em; }
dt { font-weight: bold; }
dd { margin-inline-start: 1.5em; }
.ombra-mermaid figcaption { font-size: .8em; opacity: .75; }
div.ombra-math { overflow-x: auto; }
.ombra-math-error { color: #c5221f; }
@media (max-width: 600px) { pre { white-space: pre-wrap; } }`;

  const isHTML = (v) => typeof v === 'string' && v.trim() !== '';
  const textOf = (v) => (typeof v === 'string' ? v : '');

  // ---- Helper files, each fetched once ----

  const once = new Map();
  function onceOnly(key, make) {
    if (!once.has(key)) once.set(key, make());
    return once.get(key);
  }

  function loadScript(name, global) {
    return onceOnly(name, () => new Promise((resolve) => {
      if (root[global]) { resolve(root[global]); return; }
      const s = document.createElement('script');
      s.src = HELPERS + name;
      s.onload = () => resolve(root[global] || null);
      s.onerror = () => resolve(null);
      document.head.append(s);
    }));
  }

  const fetchText = (name) => fetch(HELPERS + name).then((r) => (r.ok ? r.text() : ''), () => '');

  function codeStyles() {
    return onceOnly('styles', async () => ({ light: await fetchText('highlight-light.min.css'), dark: await fetchText('highlight-dark.min.css') }));
  }

  /** The math font's blob address, kept for the window's life (a section takes fonts from blobs only). */
  function mathFontURL() {
    return onceOnly('font', async () => {
      try {
        const r = await fetch('fonts/STIXTwoMath-Regular.woff2');
        return r.ok ? URL.createObjectURL(new Blob([await r.arrayBuffer()], { type: 'font/woff2' })) : '';
      } catch (e) {
        return '';
      }
    });
  }

  // ---- Front matter ----

  const unquote = (v) => {
    const m = /^(["'])(.*)\1$/.exec(v);
    return m ? m[2] : v;
  };

  /** The fields of a front matter block: key: value lines, [a, b] lists and "- item" lists. */
  function readFrontMatter(raw) {
    const out = {};
    let list = null;
    for (const line of String(raw || '').split(/\r?\n/)) {
      if (/[\r\u2028\u2029]/.test(line)) { list = null; continue; }
      const item = /^[ \t]*-[ \t]+(.*)$/.exec(line);
      if (item && list) { list.push(unquote(item[1].trim())); continue; }
      const key = /^([A-Za-z][A-Za-z0-9_-]*)[ \t]*:[ \t]*(.*)$/.exec(line);
      if (!key) { list = null; continue; }
      const name = key[1].toLowerCase();
      const value = key[2].trim();
      list = null;
      if (value === '') {
        list = [];
        out[name] = list;
      } else if (value.startsWith('[') && value.endsWith(']')) {
        out[name] = value.slice(1, -1).split(',').map((v) => unquote(v.trim())).filter((v) => v !== '');
      } else out[name] = unquote(value);
    }
    return out;
  }

  // The bounds, the reading in turns and the letting go of deep nesting are those of every book's sections.
  const safety = () => root.OmbraBookSafety;

  // ---- Preparing the HTML ----

  /** A path next to the file: not empty, not a fragment, not absolute, no scheme. */
  const relative = (src) => src !== '' && !/^[#/\\]/.test(src) && !HAS_SCHEME.test(src);
  const pathOf = (src) => src.replace(/[?#].*$/, '');

  function note(doc, alt, sentence) {
    const span = doc.createElement('span');
    span.className = 'ombra-blocked';
    span.setAttribute('role', 'img');
    span.setAttribute('aria-label', alt || 'picture');
    span.textContent = (alt ? alt + ': ' : '') + sentence;
    return span;
  }

  async function colourCode(doc, hljs, pause) {
    for (const code of Array.from(doc.querySelectorAll('pre > code'))) {
      await pause();
      const m = /(?:^|\s)language-([A-Za-z0-9_+#.-]+)/.exec(code.className);
      const lang = m ? m[1].toLowerCase() : '';
      if (lang === 'mermaid') {
        const pre = code.parentElement;
        const figure = doc.createElement('figure');
        figure.className = 'ombra-mermaid';
        const caption = doc.createElement('figcaption');
        caption.textContent = MERMAID_CAPTION;
        pre.replaceWith(figure);
        figure.append(caption, pre);
      } else if (lang && lang !== 'math' && hljs && hljs.getLanguage && hljs.getLanguage(lang)) {
        try {
          const r = hljs.highlight(code.textContent, { language: lang, ignoreIllegals: true });
          const holder = doc.createElement('div');
          holder.innerHTML = r.value; // highlight.js escapes the code's text
          code.replaceChildren(...holder.childNodes);
          code.classList.add('hljs');
        } catch (e) {
          // stays plain
        }
      }
    }
  }

  async function drawFormulas(doc, katex, pause) {
    if (!katex) return;
    for (const e of Array.from(doc.querySelectorAll('[data-math-style]'))) {
      await pause();
      const display = e.getAttribute('data-math-style') === 'display';
      const source = e.textContent;
      let markup;
      try {
        markup = katex.renderToString(source, Object.assign({ displayMode: display }, KATEX_OPTIONS));
      } catch (err) {
        e.classList.add('ombra-math-error');
        e.setAttribute('title', 'This formula could not be drawn');
        continue;
      }
      const box = doc.createElement(display ? 'div' : 'span');
      box.className = 'ombra-math';
      box.innerHTML = markup; // KaTeX's own MathML, with trust off
      const pre = e.closest('pre');
      (display && pre ? pre : e).replaceWith(box);
    }
  }

  async function readPictures(doc, picture, blobs) {
    for (const img of Array.from(doc.querySelectorAll('img[src]'))) {
      const src = img.getAttribute('src').trim();
      const alt = img.getAttribute('alt') || '';
      if (/^data:image\//i.test(src)) continue;
      if (!relative(src)) { img.replaceWith(note(doc, alt, `Picture from the web, not loaded: ${src}`)); continue; }
      const path = pathOf(src);
      try {
        const bytes = await picture(path);
        const ext = (/\.([^./\\]+)$/.exec(path) || [])[1] || '';
        const url = URL.createObjectURL(new Blob([bytes], { type: PICTURE_TYPES[ext.toLowerCase()] || 'application/octet-stream' }));
        blobs.push(url);
        img.setAttribute('src', url);
        img.removeAttribute('srcset');
      } catch (e) {
        img.replaceWith(note(doc, alt, `Picture not shown: ${path} (${(e && e.message) || String(e)})`));
      }
    }
  }

  function markLinks(doc) {
    for (const a of Array.from(doc.querySelectorAll('a[href]'))) {
      const href = a.getAttribute('href').trim();
      if (!relative(href)) continue;
      let path = pathOf(href);
      try { path = decodeURIComponent(path); } catch (e) { /* kept as written */ }
      if (MARKDOWN_FILE.test(path)) a.setAttribute('href', LINKED + encodeURIComponent(path));
    }
  }

  /** The prepared HTML document; `blobs` collects every blob address made. */
  async function prepare(html, { picture, blobs, hljs, katex }) {
    const doc = await safety().parseHtml(`<!DOCTYPE html><html><head></head><body>${html}</body></html>`);
    const pause = safety().pauses();
    safety().flattenDeep(doc);
    await pause();
    for (const a of Array.from(doc.querySelectorAll('a.anchor[data-heading-content]'))) a.remove();
    await colourCode(doc, hljs, pause);
    await drawFormulas(doc, katex, pause);
    await pause();
    for (const t of Array.from(doc.querySelectorAll('table'))) {
      const box = doc.createElement('div');
      box.className = 'ombra-table';
      t.replaceWith(box);
      box.append(t);
    }
    await readPictures(doc, picture, blobs);
    await pause();
    markLinks(doc);
    return doc;
  }

  // ---- Sections and contents ----

  const count = (body, tag) => Array.from(body.children).filter((c) => c.localName === tag).length;

  function cutLevel(body) {
    if (count(body, 'h1') >= 2) return 1;
    if (count(body, 'h2') >= 2) return 2;
    return 0;
  }

  const worth = (nodes) => nodes.some((n) => n.nodeType === 1 || (n.nodeType === 3 && /\S/.test(n.textContent)));

  /**
   * The body's top-level nodes cut before each heading of the cut level; a file of more than
   * SECTIONS_UNMERGED such sections has consecutive ones merged while they stay within `limit`
   * (as `measure` weighs them), so that ten thousand headings do not make ten thousand sections.
   */
  function split(body, limit = PART()) {
    const level = cutLevel(body);
    const sections = [[]];
    for (const n of Array.from(body.childNodes)) {
      const current = sections[sections.length - 1];
      if (level > 0 && n.nodeType === 1 && n.localName === `h${level}` && current.some((c) => c.nodeType === 1)) sections.push([n]);
      else current.push(n);
    }
    const kept = sections.filter(worth);
    // which top sections a run holds: their index and the place of their first node in the run
    kept.forEach((nodes, index) => { nodes.from = [{ index, at: 0 }]; });
    if (kept.length <= SECTIONS_UNMERGED) return kept;
    const merged = [];
    let size = Infinity;
    for (const [index, nodes] of kept.entries()) {
      const n = nodes.reduce((sum, node) => sum + measure(node, new Map()), 0);
      const last = merged[merged.length - 1];
      if (size + n <= limit) {
        last.from.push({ index, at: last.length });
        last.push(...nodes);
      } else merged.push(Object.assign(nodes.slice(), { from: [{ index, at: 0 }] }));
      size = size + n <= limit ? size + n : n;
    }
    return merged;
  }

  /**
   * How much of a long section one part holds: the bounds of every book's sections, characters of
   * text with each element counting more (the view lays a part out at once, box by box).
   */
  const PART = () => safety().BOUNDS.part;
  /** Top sections past which consecutive short ones are merged up to a part's size. */
  const SECTIONS_UNMERGED = 100;

  /** The weight of every node under `node` (and of it), measured once. */
  function measure(node, sizes) {
    let n = 0;
    if (node.nodeType === 3 || node.nodeType === 4) n = node.data.length;
    else if (node.nodeType === 1) {
      n = safety().BOUNDS.element;
      for (const c of node.childNodes) n += measure(c, sizes);
    }
    sizes.set(node, n);
    return n;
  }

  /** The node each copy made by cutting stands for. */
  const ORIGINAL = new WeakMap();

  /**
   * An element's shallow copy for a part of it; a list counts on. It keeps its id, so that a place
   * in it has the CFI it has in the whole section (the first part holding it is the one linked to).
   */
  function continued(element, group, before) {
    const copy = element.cloneNode(false);
    ORIGINAL.set(copy, ORIGINAL.get(element) || element);
    if (before > 0 && element.localName === 'ol') copy.setAttribute('start', String((Number(element.getAttribute('start')) || 1) + before));
    copy.append(...group);
    return copy;
  }

  /** Nodes too long for one part, cut inside: shallow copies of the element, each with a run of its children. */
  function cutInside(node, limit, sizes) {
    const sized = (piece, n) => { sizes.set(piece, n); return piece; };
    if (node.nodeType === 3) {
      return safety().cutText(node.data, limit).map((t) => {
        const piece = node.ownerDocument.createTextNode(t);
        ORIGINAL.set(piece, node);
        return sized(piece, t.length);
      });
    }
    if (node.nodeType !== 1 || node.childNodes.length === 0) return [node];
    let before = 0;
    return group(Array.from(node.childNodes), limit, sizes).map((g) => {
      const copy = continued(node, g, before);
      before += g.filter((c) => c.nodeType === 1 && c.localName === 'li').length;
      return sized(copy, g.reduce((n, c) => n + sizes.get(c), 0));
    });
  }

  /** Sibling nodes in runs of at most `limit` characters of text; a node longer than that is cut inside. */
  function group(nodes, limit, sizes) {
    const runs = [];
    let run = [];
    let size = 0;
    const close = () => { if (run.length > 0) runs.push(run); run = []; size = 0; };
    for (const n of nodes) {
      const s = sizes.get(n);
      if (size + s > limit) close();
      if (s <= limit) { run.push(n); size += s; continue; }
      for (const piece of cutInside(n, limit, sizes)) {
        const ps = sizes.get(piece);
        if (size + ps > limit) close();
        run.push(piece);
        size += ps;
      }
    }
    close();
    return runs;
  }

  /** A section's nodes cut at block boundaries into parts of at most `limit` characters of text. */
  function cutLong(nodes, limit = PART()) {
    const sizes = new Map();
    const total = nodes.reduce((n, node) => n + measure(node, sizes), 0);
    return total <= limit ? [nodes] : group(nodes, limit, sizes);
  }

  /**
   * The CFI step of each of `nodes` among them (elements even from 2, each run of texts the odd
   * step between), and the same below every element in it: the steps of a place in the top section.
   */
  function cfiSteps(nodes, deep = true, steps = new Map()) {
    const stack = [Array.from(nodes)];
    while (stack.length > 0) {
      let step = 0;
      for (const c of stack.pop()) {
        if (c.nodeType === 1) {
          step += step % 2 === 0 ? 2 : 1;
          steps.set(c, step);
          if (deep && c.firstChild) stack.push(Array.from(c.childNodes));
        } else if (c.nodeType === 3 || c.nodeType === 4) {
          if (step % 2 === 0) step++;
          steps.set(c, step);
        }
      }
    }
    return steps;
  }

  /** Elements before a node at CFI step `step` among its siblings. */
  const elementsBefore = (step) => Math.floor((step - 1) / 2);

  /**
   * The parts of one cut top section made to keep the places of the whole: in the body and in every
   * copy of an element, a gap first that stands for the elements of earlier parts. Answers for each
   * part the CFI steps of its first node (below the root, the body being 4).
   */
  function keepPlaces(parts, steps, doc) {
    const gap = (n) => {
      const g = doc.createElement(safety().GAP);
      g.setAttribute('data-ombra-gap', String(n));
      g.setAttribute('style', 'display: none !important');
      return g;
    };
    const stepOf = (n) => steps.get(ORIGINAL.get(n) || n);
    const fill = (container, children) => {
      const first = children.find((c) => stepOf(c) !== undefined);
      const n = first ? elementsBefore(stepOf(first)) : 0;
      for (const c of children) if (c.nodeType === 1 && ORIGINAL.has(c)) fill(c, Array.from(c.childNodes));
      if (n > 0) container.insertBefore(gap(n), container.firstChild);
    };
    return parts.map((nodes, k) => {
      const first = [4];
      for (let n = nodes.find((c) => stepOf(c) !== undefined); k > 0 && n; n = ORIGINAL.has(n) ? Array.from(n.childNodes).find((c) => stepOf(c) !== undefined) : null) {
        first.push(stepOf(n));
      }
      const holder = { insertBefore: (g) => nodes.unshift(g), firstChild: null };
      fill(holder, nodes);
      return k > 0 ? first : [];
    });
  }

  /** Entries of a contents list at most: the pane lays every one of them out. */
  const CONTENTS_LARGEST = 1000;

  /**
   * The headings a contents list shows: all of them, or past CONTENTS_LARGEST the levels that
   * fit, from the top down; when the top level alone is too many, the first heading of each section.
   */
  function contents(flat) {
    if (flat.length <= CONTENTS_LARGEST) return flat;
    for (let level = 3; level >= 1; level--) {
      const kept = flat.filter((h) => h.level <= level);
      if (kept.length <= CONTENTS_LARGEST && kept.length > 0) return kept;
    }
    const seen = new Set();
    return flat.filter((h) => {
      const section = String(h.href).split('#')[0];
      if (seen.has(section)) return false;
      seen.add(section);
      return true;
    });
  }

  /** Flat headings {level, label, href} nested under the nearest earlier heading of a lower level. */
  function nest(flat) {
    const top = [];
    const stack = [];
    for (const h of flat) {
      const item = { label: h.label, href: h.href, subitems: null };
      while (stack.length > 0 && stack[stack.length - 1].level >= h.level) stack.pop();
      const parent = stack[stack.length - 1];
      if (parent) (parent.item.subitems = parent.item.subitems || []).push(item);
      else top.push(item);
      stack.push({ level: h.level, item });
    }
    return top;
  }

  function sectionText(nodes, { title, lang, fontURL }) {
    const doc = document.implementation.createHTMLDocument(title);
    doc.documentElement.setAttribute('lang', lang || 'en');
    const charset = doc.createElement('meta');
    charset.setAttribute('charset', 'utf-8');
    const style = doc.createElement('style');
    const math = nodes.some((n) => n.nodeType === 1 && (n.localName === 'math' || n.querySelector('math')));
    style.textContent = PAGE_STYLE + (math && fontURL
      ? `\n@font-face { font-family: "Ombra Math"; src: url("${fontURL}") format("woff2"); font-display: block; }\nmath { font-family: "Ombra Math", math; }`
      : '');
    doc.head.prepend(charset);
    doc.head.append(style);
    for (const n of nodes) doc.body.append(doc.importNode(n, true));
    root.OmbraBookSafety.safeDocument(doc);
    return '<!DOCTYPE html>' + doc.documentElement.outerHTML;
  }

  /** A heading's words without the notes that stand for pictures not shown. */
  function wordsOf(heading) {
    if (!heading.querySelector('.ombra-blocked')) return heading.textContent.trim();
    const copy = heading.cloneNode(true);
    for (const n of copy.querySelectorAll('.ombra-blocked')) n.remove();
    return copy.textContent.replace(/\s+/g, ' ').trim();
  }

  const baseName = (name) => String(name || '').replace(/\.[^./\\]*$/, '');

  /** The book object foliate-js opens, like the one it builds for FictionBook. */
  async function makeMarkdownBook({ rendered, name, picture }) {
    const [hljs, katex] = await Promise.all([loadScript('highlight.min.js', 'hljs'), loadScript('katex.min.js', 'katex')]);
    const blobs = [];
    const prepared = await prepare(textOf(rendered && rendered.html), { picture, blobs, hljs, katex });
    const fontURL = prepared.querySelector('math') ? await mathFontURL() : '';
    const raw = textOf(rendered && rendered.frontMatter);
    const fm = readFrontMatter(raw);
    const firstH1 = prepared.querySelector('h1');
    const title = (isHTML(fm.title) && fm.title) || (firstH1 && wordsOf(firstH1)) || baseName(name);
    const lang = (isHTML(fm.lang) && fm.lang) || (isHTML(fm.language) && fm.language) || '';

    const pause = safety().pauses();
    const parts = [];
    // for each top section: the parts that hold it, with the CFI steps of their first nodes
    const holders = [];
    for (const nodes of split(prepared.body)) {
      await pause();
      const pieces = cutLong(nodes);
      if (pieces.length === 1) {
        const steps = cfiSteps(nodes, false);
        const from = nodes.from.map(({ index, at }) => ({ index, by: at === 0 ? 0 : steps.get(nodes[at]) - 2 }));
        for (const { index } of from) holders[index] = [{ at: parts.length, first: [] }];
        parts.push(Object.assign(pieces[0], { from }));
        continue;
      }
      // a cut run holds one top section: merged runs stay within a part
      const [{ index }] = nodes.from;
      const firsts = keepPlaces(pieces, cfiSteps(nodes), prepared);
      holders[index] = pieces.map((piece, k) => ({ at: parts.length + k, first: firsts[k] }));
      for (const piece of pieces) parts.push(Object.assign(piece, { from: [{ index, by: 0 }] }));
    }
    const ids = new Map();
    const headings = [];
    const sections = [];
    for (const [index, nodes] of parts.entries()) {
      await pause();
      for (const n of nodes) {
        if (n.nodeType !== 1) continue;
        for (const e of [n, ...n.querySelectorAll('[id]')]) if (e.id && !ids.has(e.id)) ids.set(e.id, index);
        for (const h of [n, ...n.querySelectorAll('h1, h2, h3, h4')]) {
          if (!/^h[1-4]$/.test(h.localName) || !h.id) continue;
          headings.push({ level: Number(h.localName[1]), label: wordsOf(h) || '(untitled)', href: `${index}#${h.id}` });
        }
      }
      // Made on first use: a long file has many parts, and the view asks for one at a time.
      let text = null;
      const made = () => (text ??= sectionText(nodes, { title, lang, fontURL }));
      let url = null;
      sections.push({
        id: index,
        // a place keeps the CFI it had when every top section was a section of its own
        cfi: safety().sectionCFI(nodes.from[0].index),
        ombraFrom: nodes.from,
        linear: 'yes',
        size: nodes.reduce((n, node) => n + node.textContent.length, 0),
        load: () => {
          if (!url) { url = URL.createObjectURL(new Blob([made()], { type: 'text/html' })); blobs.push(url); }
          return url;
        },
        createDocument: () => new root.DOMParser().parseFromString(made(), 'text/html'),
      });
    }

    const subject = Array.isArray(fm.tags) ? fm.tags : isHTML(fm.tags) ? [fm.tags] : [];
    const author = isHTML(fm.author) ? fm.author : Array.isArray(fm.authors) ? fm.authors.join(', ') : '';
    const byId = (id) => (doc) => doc.getElementById(id);
    return {
      metadata: { title, author, language: lang, published: textOf(fm.date), subject, description: textOf(fm.description) },
      frontMatter: raw,
      dir: 'ltr',
      sections,
      toc: nest(contents(headings)),
      ombraPartAt(whole, path) {
        const held = holders[whole];
        return held ? held[safety().partAt(held.map((h) => h.first), path)].at : undefined;
      },
      resolveHref(href) {
        const [a, id] = String(href).split('#');
        const index = a !== '' ? Number(a) : (ids.get(id) ?? 0);
        return { index, anchor: id ? byId(id) : (doc) => doc.body };
      },
      splitTOCHref: (href) => { const [a, id] = String(href).split('#'); return [Number(a), id]; },
      getTOCFragment: (doc, id) => doc.getElementById(id),
      isExternal: (uri) => HAS_SCHEME.test(String(uri)) || String(uri).startsWith(LINKED),
      destroy() { for (const u of blobs.splice(0)) URL.revokeObjectURL(u); },
    };
  }

  const exported = { makeMarkdownBook, prepare, readFrontMatter, cutLevel, split, cutLong, nest, contents, codeStyles, mathFontURL, LINKED, MERMAID_CAPTION };
  if (typeof module === 'object' && module && module.exports) module.exports = exported;
  else root.OmbraMarkdown = exported;
})(typeof window !== 'undefined' ? window : globalThis);
