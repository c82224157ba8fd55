// OmbraBookSafety: makes a book's sections inert before they become blob documents. Scripts,
// frames, plug-ins, event handlers, base and meta refreshes go; every reference that is not the
// book's own resource (a blob, a fragment, a picture as a data URL) is dropped, in markup and in
// style sheets alike; and each section carries a content policy of its own in its head.
(function (root) {
  'use strict';

  const SECTION_POLICY = ["default-src 'none'", "script-src 'none'", 'img-src blob: data:', "style-src blob: 'unsafe-inline'",
    'font-src blob: data:', 'media-src blob:', "form-action 'none'", "base-uri 'none'"].join('; ');

  const REMOVED = new Set(['script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'base', 'portal', 'noscript', 'template']);
  const RESOURCE = new Set(['src', 'poster', 'data', 'background', 'lowsrc', 'dynsrc', 'longdesc', 'manifest', 'codebase', 'archive',
    'icon', 'profile', 'ping', 'action', 'formaction', 'cite']);
  const ANIMATIONS = new Set(['set', 'animate', 'animatecolor', 'animatetransform', 'animatemotion']);
  const LINKING = new Set(['a', 'area']);
  const XHTML = 'http://www.w3.org/1999/xhtml';
  const XLINK = 'http://www.w3.org/1999/xlink';

  const PICTURE_DATA = /^data:image\/(?:png|jpg|jpeg|gif|webp|avif|bmp|svg\+xml)[;,]/i;
  const OUTSIDE_LINK = /^(?:https:\/\/|http:\/\/|mailto:)/i;
  const MOBI_LINK = /^filepos:\d+$/;
  const KF8_LINK = /^kindle:pos:fid:\w+:off:\w+$/i;

  /** A reference to the book's own resources: empty, a fragment, a blob or a picture's data URL. */
  function inBook(ref) {
    const r = String(ref ?? '').trim();
    return r === '' || r.startsWith('#') || /^blob:/i.test(r) || PICTURE_DATA.test(r);
  }

  /** Where a link may point: the book, a web or mail address (for the browser), a Kindle position. */
  function allowedLink(ref) {
    const r = String(ref ?? '').trim();
    return inBook(r) || OUTSIDE_LINK.test(r) || MOBI_LINK.test(r) || KF8_LINK.test(r);
  }

  // ---- Style sheets ----

  /** Code points an escape may spell that matter to what a style sheet fetches. */
  const SPELLED = /[0-9A-Za-z():@\-/.]/;

  /**
   * Escapes that spell letters, digits or the punctuation of a function or an at-rule are written
   * out, and comments become blanks, so `u\72l(` or `@im\70ort` cannot hide from the rules below.
   */
  function unescapeCSS(text) {
    return text
      .replace(/\/\*[\s\S]*?(?:\*\/|$)/g, ' ')
      .replace(/\\([0-9a-fA-F]{1,6})[ \t\n\r\f]?/g, (all, hex) => {
        const c = String.fromCodePoint(Math.min(parseInt(hex, 16), 0x10ffff) || 0xfffd);
        return SPELLED.test(c) ? c : all;
      })
      .replace(/\\([g-zG-Z])/g, '$1');
  }

  /** The quoted addresses inside every image-set() not in the book become empty strings. */
  function emptyImageSets(text) {
    let out = '';
    let at = 0;
    const start = /(?:-webkit-)?image-set\s*\(/gi;
    let m;
    while ((m = start.exec(text)) !== null) {
      let depth = 1;
      let i = m.index + m[0].length;
      while (i < text.length && depth > 0) {
        const c = text[i];
        if (c === '"' || c === "'") {
          const end = text.indexOf(c, i + 1);
          i = end < 0 ? text.length : end + 1;
          continue;
        }
        if (c === '(') depth++;
        else if (c === ')') depth--;
        i++;
      }
      const body = text.slice(m.index + m[0].length, i).replace(/(["'])(.*?)\1/g, (all, q, ref) => (inBook(ref) ? all : '""'));
      out += text.slice(at, m.index) + m[0] + body;
      at = i;
      start.lastIndex = i;
    }
    return out + text.slice(at);
  }

  /** A style sheet's text with every foreign reference removed. */
  function safeCSS(text) {
    let css = unescapeCSS(String(text ?? ''));
    css = css.replace(/\b(url|src)\(\s*(?:"([^"]*)"|'([^']*)'|([^)]*?))\s*\)/gi,
      (all, fn, d, s, bare) => (inBook(d ?? s ?? bare) ? all : `${fn.toLowerCase()}("")`));
    css = emptyImageSets(css);
    css = css.replace(/@import\b([^;]*)(?:;|$)/gi, (all, rest) => {
      const target = /(?:url\(\s*)?["']?\s*([^"')\s;]*)/i.exec(rest.trim());
      return target && /^blob:/i.test(target[1]) ? all : '';
    });
    css = css.replace(/\bexpression\s*\(/gi, '(');
    css = css.replace(/(?:-moz-binding|\bbehavior)\s*:[^;}]*/gi, '');
    return css;
  }

  // ---- Markup ----

  /** The addresses of a srcset's candidates (an address runs to the next blank; a comma ends a candidate). */
  function srcsetAddresses(value) {
    const out = [];
    const s = String(value);
    let i = 0;
    while (i < s.length) {
      while (i < s.length && /[\s,]/.test(s[i])) i++;
      if (i >= s.length) break;
      let j = i;
      while (j < s.length && !/\s/.test(s[j])) j++;
      let url = s.slice(i, j);
      const trailing = /,+$/.exec(url);
      if (trailing) url = url.slice(0, -trailing[0].length);
      out.push(url);
      i = j;
      if (trailing) continue;
      let depth = 0;
      while (i < s.length && (s[i] !== ',' || depth > 0)) {
        if (s[i] === '(') depth++;
        else if (s[i] === ')') depth--;
        i++;
      }
    }
    return out;
  }

  function removeAll(elements) {
    for (const e of elements) e.remove();
  }

  /** Every element, in any namespace, as a fixed list. */
  const everyElement = (doc) => Array.from(doc.getElementsByTagName('*'));
  const local = (e) => String(e.localName || '').toLowerCase();

  function keepAttribute(element, attr) {
    const name = String(attr.localName || attr.name).toLowerCase();
    const value = attr.value;
    if (name.startsWith('on') || name === 'srcdoc') return false;
    if (name === 'srcset') return srcsetAddresses(value).every(inBook);
    if (name === 'href') {
      if (attr.namespaceURI === XLINK) return inBook(value);
      return LINKING.has(local(element)) ? allowedLink(value) : inBook(value);
    }
    if (RESOURCE.has(name)) return inBook(value);
    return true;
  }

  function cleanAttributes(element) {
    for (const attr of Array.from(element.attributes)) {
      const name = String(attr.localName || attr.name).toLowerCase();
      if (!keepAttribute(element, attr)) element.removeAttributeNode(attr);
      else if (name === 'style') attr.value = safeCSS(attr.value);
    }
  }

  /** Style sheet instructions of an XML section, unless they name a blob. */
  function cleanInstructions(doc) {
    for (const node of Array.from(doc.childNodes)) {
      if (node.nodeType !== 7) continue; // a processing instruction
      const href = /href\s*=\s*["']([^"']*)["']/i.exec(node.data || '');
      if (!href || !/^blob:/i.test(href[1].trim())) node.remove();
    }
  }

  function putPolicy(doc) {
    const html = doc.documentElement;
    if (!html || local(html) !== 'html') return;
    const ns = html.namespaceURI || XHTML;
    let head = Array.from(html.children).find((c) => local(c) === 'head');
    if (!head) {
      head = doc.createElementNS(ns, 'head');
      html.insertBefore(head, html.firstChild);
    }
    const meta = doc.createElementNS(ns, 'meta');
    meta.setAttribute('http-equiv', 'Content-Security-Policy');
    meta.setAttribute('content', SECTION_POLICY);
    head.insertBefore(meta, head.firstChild);
  }

  /** Makes a parsed section safe in place and puts the policy first in its head. */
  function safeDocument(doc) {
    removeAll(everyElement(doc).filter((e) => REMOVED.has(local(e))));
    removeAll(everyElement(doc).filter((e) => local(e) === 'meta' && Array.from(e.attributes).some((a) => a.name.toLowerCase() === 'http-equiv')));
    removeAll(everyElement(doc).filter((e) => {
      if (local(e) !== 'link') return false;
      const rel = String(e.getAttribute('rel') || '').toLowerCase().split(/\s+/);
      return !(rel.includes('stylesheet') && /^blob:/i.test(String(e.getAttribute('href') || '').trim()));
    }));
    removeAll(everyElement(doc).filter((e) => {
      if (!ANIMATIONS.has(local(e))) return false;
      const target = String(e.getAttribute('attributeName') || '').toLowerCase();
      return /href|src/.test(target) || target.startsWith('on');
    }));
    cleanInstructions(doc);
    for (const e of everyElement(doc)) {
      cleanAttributes(e);
      if (local(e) === 'style') e.textContent = safeCSS(e.textContent);
    }
    putPolicy(doc);
    return doc;
  }

  // ---- Entity declarations ----

  /** A declaration of a general entity whose value is short plain text (character references allowed). */
  const FLAT_ENTITY = /^<!ENTITY\s+[^\s%"'<>]+\s+(?:"(?:[^"&%<]|&#[0-9]{1,7};|&#x[0-9a-fA-F]{1,6};){0,64}"|'(?:[^'&%<]|&#[0-9]{1,7};|&#x[0-9a-fA-F]{1,6};){0,64}')\s*>$/;

  /** The end of a document type declaration's internal subset that opens at `at` (after its "["), or -1. */
  function subsetEnd(text, at) {
    let i = at;
    while (i < text.length) {
      const c = text[i];
      if (c === '"' || c === "'") {
        const end = text.indexOf(c, i + 1);
        if (end < 0) return -1;
        i = end + 1;
      } else if (text.startsWith('<!--', i)) {
        const end = text.indexOf('-->', i + 4);
        if (end < 0) return -1;
        i = end + 3;
      } else if (c === ']') return i;
      else i++;
    }
    return -1;
  }

  /** The declarations of an internal subset: markup declarations between < and >, quotes respected. */
  function declarations(subset) {
    const out = [];
    const re = /<!--[\s\S]*?-->|<!(?:[^>"']|"[^"]*"|'[^']*')*>|<\?[\s\S]*?\?>|%[^;\s]*;/g;
    let m;
    while ((m = re.exec(subset)) !== null) out.push(m[0]);
    return out;
  }

  /**
   * XML text without entity declarations that could grow when expanded: a document type declaration
   * whose internal subset declares anything but short plain-text entities (a parameter entity, an
   * external one, one that refers to another) loses its whole internal subset. The parser then meets
   * the references as undefined and the caller falls back as for any markup that is not well formed.
   */
  function withoutEntities(text) {
    const s = String(text ?? '');
    const m = /<!DOCTYPE\b[^[>]*\[/i.exec(s);
    if (!m) return s;
    const open = m.index + m[0].length;
    const close = subsetEnd(s, open);
    const subset = close < 0 ? s.slice(open) : s.slice(open, close);
    if (!/<!ENTITY/i.test(subset)) return s;
    const safe = close >= 0 && subset.length <= 65536 && declarations(subset).every((d) => d.startsWith('<!--') || (/^<!ENTITY/i.test(d) ? FLAT_ENTITY.test(d) : /^<!(?:ELEMENT|ATTLIST|NOTATION)\b/i.test(d) || d.startsWith('<?')));
    if (safe) return s;
    const rest = close < 0 ? '' : s.slice(close + 1).replace(/^\s*>/, '');
    return s.slice(0, m.index) + m[0].slice(0, -1).trimEnd() + '>' + rest;
  }

  const broken = (doc) => !doc.documentElement || !doc.documentElement.namespaceURI || doc.getElementsByTagName('parsererror').length > 0;

  /** Parses markup (XHTML unless told; HTML when it is not well formed), makes it safe, gives it back as text. */
  function safeMarkup(text, type = 'application/xhtml+xml') {
    const parser = new root.DOMParser();
    const markup = withoutEntities(text);
    let doc = parser.parseFromString(markup, type);
    if (type !== 'text/html' && !broken(doc)) return new root.XMLSerializer().serializeToString(safeDocument(doc));
    doc = parser.parseFromString(markup, 'text/html');
    return '<!DOCTYPE html>' + safeDocument(doc).documentElement.outerHTML;
  }

  const exported = { SECTION_POLICY, safeDocument, safeCSS, safeMarkup, withoutEntities, inBook, allowedLink, srcsetAddresses };
  if (typeof module === 'object' && module && module.exports) module.exports = exported;
  else root.OmbraBookSafety = Object.freeze(exported);
})(typeof window !== 'undefined' ? window : globalThis);
