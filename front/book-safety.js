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

  /** The index of the ")" that closes a call whose arguments begin at `i` (the text's end when none does). */
  function closing(text, i) {
    let depth = 1;
    while (i < text.length) {
      const c = text[i];
      if (c === '\\') i += 2;
      else if (c === '"' || c === "'") i = stringEnd(text, i);
      else {
        if (c === '(') depth++;
        else if (c === ')' && --depth === 0) return i;
        i++;
      }
    }
    return text.length;
  }

  /** Where the string that opens at `i` ends (after its closing quote; escapes passed over). */
  function stringEnd(text, i) {
    const q = text[i];
    for (let j = i + 1; j < text.length; j++) {
      if (text[j] === '\\') j++;
      else if (text[j] === q) return j + 1;
    }
    return text.length;
  }

  /** Functions whose strings are addresses. */
  const ADDRESS_CALLS = /(?:-webkit-)?(?:image-set|image|cross-fade)\s*\(|\bsrc\s*\(/gi;
  /** Calls that put in text from elsewhere: a custom property, an attribute, the environment. */
  const SUBSTITUTION = /^(?:var|attr|env)\s*\(/i;

  /** The arguments of an address function: strings not in the book and substitutions become "". */
  function cleanArguments(body) {
    let out = '';
    let i = 0;
    while (i < body.length) {
      const c = body[i];
      if (c === '"' || c === "'") {
        const end = stringEnd(body, i);
        out += inBook(body.slice(i + 1, end - 1)) ? body.slice(i, end) : '""';
        i = end;
        continue;
      }
      const sub = /[\w-]/.test(body[i - 1] || '') ? null : SUBSTITUTION.exec(body.slice(i, i + 12));
      if (sub) {
        out += '""';
        i = closing(body, i + sub[0].length) + 1;
        continue;
      }
      out += c;
      i++;
    }
    return out;
  }

  /**
   * Inside every function that takes a string as an address (image-set(), image(), src(),
   * cross-fade()), strings not in the book, and var(), attr() and env() calls (a custom property
   * may hold an address), become empty strings.
   */
  function emptyAddresses(text) {
    let out = '';
    let at = 0;
    const start = new RegExp(ADDRESS_CALLS.source, 'gi');
    let m;
    while ((m = start.exec(text)) !== null) {
      const open = m.index + m[0].length;
      const end = closing(text, open);
      out += text.slice(at, open) + cleanArguments(text.slice(open, end));
      at = end;
      start.lastIndex = Math.max(end, open);
    }
    return out + text.slice(at);
  }

  /** A text that names a place by a scheme or a host: what a custom property may hand to an address function. */
  const SCHEMED = /^\s*(?:[A-Za-z][A-Za-z0-9+.-]*:|\/\/)/;

  /**
   * Unescaped style text without a reference that fetches: url(), address strings, @import;
   * strings of custom properties that name a place outside the book become empty.
   */
  function withoutReferences(css) {
    let out = css.replace(/\b(url|src)\(\s*(?:"([^"]*)"|'([^']*)'|([^)]*?))\s*\)/gi,
      (all, fn, d, s, bare) => (inBook(d ?? s ?? bare) ? all : `${fn.toLowerCase()}("")`));
    out = emptyAddresses(out);
    out = out.replace(/(--[\w-]+\s*:)([^;}]*)/g, (all, name, value) => name + value.replace(/(["'])((?:\\.|(?!\1)[^\\])*)\1/g,
      (str, q, text) => (SCHEMED.test(text) && !inBook(text) ? '""' : str)));
    return out.replace(/@import\b([^;]*)(?:;|$)/gi, (all, rest) => {
      const target = /(?:url\(\s*)?["']?\s*([^"')\s;]*)/i.exec(rest.trim());
      return target && /^blob:/i.test(target[1]) ? all : '';
    });
  }

  /** A style sheet's text with every foreign reference removed. */
  function safeCSS(text) {
    let css = withoutReferences(unescapeCSS(String(text ?? '')));
    css = css.replace(/\bexpression\s*\(/gi, '(');
    css = css.replace(/(?:-moz-binding|\bbehavior)\s*:[^;}]*/gi, '');
    return css;
  }

  /** Whether a value read as style would fetch something outside the book (an SVG fill, an animated value). */
  function fetchesAsStyle(value) {
    if (!/[(\\@]/.test(value)) return false;
    const plain = unescapeCSS(value);
    return withoutReferences(plain) !== plain;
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

  /**
   * What an attribute (by the lower-case local names of it and its element, and its namespace)
   * may keep of its value: null when it goes, else the value, its foreign references removed
   * where it is read as style (a style attribute, an SVG fill, mask or filter, an animated value).
   */
  function attributeValue(element, name, namespace, value) {
    if (name.startsWith('on') || name === 'srcdoc') return null;
    if (name === 'srcset') return srcsetAddresses(value).every(inBook) ? value : null;
    if (name === 'href') {
      if (namespace === XLINK) return inBook(value) ? value : null;
      return (LINKING.has(element) ? allowedLink(value) : inBook(value)) ? value : null;
    }
    if (RESOURCE.has(name)) return inBook(value) ? value : null;
    if (name === 'style' || fetchesAsStyle(value)) return safeCSS(value);
    return value;
  }

  function cleanAttributes(element) {
    for (const attr of Array.from(element.attributes)) {
      const name = String(attr.localName || attr.name).toLowerCase();
      const value = attributeValue(local(element), name, attr.namespaceURI, attr.value);
      if (value === null) element.removeAttributeNode(attr);
      else if (value !== attr.value) attr.value = value;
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

  // ---- The XML prolog and entity declarations ----

  /** The blanks of XML (its S production). */
  const isBlank = (c) => c === ' ' || c === '\t' || c === '\n' || c === '\r';

  /** The end (after `close`) of the text from `at`, or -1 when it never comes. */
  const after = (s, at, close) => {
    const end = s.indexOf(close, at);
    return end < 0 ? -1 : end + close.length;
  };

  const KEYWORDS = /^<!(?:ENTITY|ELEMENT|ATTLIST|NOTATION)[ \t\r\n]/;

  /**
   * A document type declaration's internal subset from `at` (after its "["), declaration by
   * declaration: comments, processing instructions and quoted literals are passed over whole.
   * Answers {close, entities, references} (close: the index of its "]"; -1 when the text ends
   * first), or null when it holds something no subset holds.
   */
  function readSubset(s, at) {
    const entities = [];
    let references = false;
    let i = at;
    while (i < s.length) {
      const c = s[i];
      if (isBlank(c)) { i++; continue; }
      if (c === ']') return { close: i, entities, references };
      if (c === '%') {
        // a parameter entity's reference: its text is read as more declarations
        references = true;
        i = after(s, i, ';');
      } else if (s.startsWith('<!--', i)) i = after(s, i + 4, '-->');
      else if (s.startsWith('<?', i)) i = after(s, i + 2, '?>');
      else if (KEYWORDS.test(s.slice(i, i + 11))) {
        const start = i;
        i += 2;
        while (i < s.length && s[i] !== '>') {
          if (s[i] === '"' || s[i] === "'") {
            i = after(s, i + 1, s[i]);
            if (i < 0) break;
          } else i++;
        }
        if (i < 0 || i >= s.length) break;
        i++;
        if (s.startsWith('<!ENTITY', start)) entities.push(s.slice(start, i));
      } else return null;
      if (i < 0) break;
    }
    return { close: -1, entities, references };
  }

  /**
   * A document type declaration from `at` (its "<!DOCTYPE"): the name, the external identifier's
   * words and quoted literals, the internal subset, the closing ">". Answers {start, open, close,
   * end, entities, references} (open and close: the subset's brackets, -1 without one; end: after
   * the ">", -1 when the text ends first), or null when it is not a declaration.
   */
  function readDoctype(s, at) {
    const d = { start: at, open: -1, close: -1, end: -1, entities: [], references: false };
    let i = at + 9;
    if (!isBlank(s[i] || '')) return null;
    while (i < s.length && isBlank(s[i])) i++;
    const name = i;
    while (i < s.length && !isBlank(s[i]) && s[i] !== '[' && s[i] !== '>') i++;
    if (i === name) return null;
    while (i < s.length) {
      const c = s[i];
      if (isBlank(c)) i++;
      else if (c === '"' || c === "'") {
        i = after(s, i + 1, c);
        if (i < 0) return d;
      } else if (c === '[' && d.open < 0) {
        d.open = i;
        const subset = readSubset(s, i + 1);
        if (!subset) return null;
        Object.assign(d, { close: subset.close, entities: subset.entities, references: subset.references });
        if (subset.close < 0) return d;
        i = subset.close + 1;
      } else if (c === '>') {
        d.end = i + 1;
        return d;
      } else if (/[A-Za-z]/.test(c) && d.open < 0) {
        while (i < s.length && /[A-Za-z]/.test(s[i])) i++;
      } else return null;
    }
    return d;
  }

  /**
   * The prolog of XML text as an XML parser reads it: an XML declaration, comments, processing
   * instructions and blanks, at most one document type declaration (quoted literals and the
   * internal subset read whole), then the root element. Answers {root, doctype, ended}: root is
   * where the root element's start tag begins (-1 when there is none), doctype the declaration
   * (see readDoctype) or null, ended true when the text stops inside the prolog; or null when
   * the text before the root is not a prolog at all.
   */
  function readProlog(text) {
    const s = String(text ?? '');
    let i = s.charCodeAt(0) === 0xfeff ? 1 : 0;
    let doctype = null;
    const ended = () => ({ root: -1, doctype, ended: true });
    while (i < s.length) {
      if (isBlank(s[i])) i++;
      else if (s.startsWith('<?', i)) i = after(s, i + 2, '?>');
      else if (s.startsWith('<!--', i)) i = after(s, i + 4, '-->');
      else if (s.startsWith('<!DOCTYPE', i)) {
        if (doctype) return null;
        doctype = readDoctype(s, i);
        if (!doctype) return null;
        i = doctype.end;
      } else if (s[i] === '<' && /[^\s!?/<>=]/.test(s[i + 1] || '')) return { root: i, doctype, ended: false };
      else return null;
      if (i < 0) return ended();
    }
    return ended();
  }

  /** A character reference's code point. */
  const referenced = (ref) => parseInt(ref.slice(ref[2] === 'x' ? 3 : 2, -1), ref[2] === 'x' ? 16 : 10);

  /** A declaration of a general entity whose value is short plain text (character references allowed). */
  const FLAT_ENTITY = /^<!ENTITY\s+[^\s%"'<>]+\s+(?:"((?:[^"&%<]|&#[0-9]{1,7};|&#x[0-9a-fA-F]{1,6};){0,64})"|'((?:[^'&%<]|&#[0-9]{1,7};|&#x[0-9a-fA-F]{1,6};){0,64})')\s*>$/;
  /** What a character reference may not spell in a kept entity: markup or another reference. */
  const ACTIVE = new Set([0x26, 0x25, 0x3c]);

  function flatEntity(declaration) {
    const m = FLAT_ENTITY.exec(declaration);
    if (!m) return false;
    const refs = (m[1] ?? m[2]).match(/&#x?[0-9a-fA-F]+;/g) || [];
    return refs.every((r) => !ACTIVE.has(referenced(r)));
  }

  /** Characters of internal subset kept at most. */
  const LONGEST_SUBSET = 65536;

  /**
   * XML text without entity declarations that could grow when expanded. The prolog is read as an
   * XML parser reads it; a document type declaration whose internal subset declares anything but
   * short plain-text entities (a parameter entity, an external one, one that refers to another,
   * or a character reference that spells markup) loses its whole internal subset, and one whose
   * text ends inside the subset loses the rest. The parser then meets the references as undefined
   * and the caller falls back as for any markup that is not well formed. Text whose prolog is not
   * one (a style sheet, HTML, markup that is not well formed) keeps no entity declaration anywhere.
   */
  function withoutEntities(text) {
    const s = String(text ?? '');
    if (!s.includes('<!')) return s;
    const p = readProlog(s);
    if (!p) return s.includes('<!ENTITY') ? s.split('<!ENTITY').join('<!-ENTITY') : s;
    const d = p.doctype;
    if (!d || d.open < 0) return s;
    const kept = d.end > 0 && !d.references && d.close - d.open <= LONGEST_SUBSET && d.entities.every(flatEntity);
    if (kept) return s;
    const head = s.slice(0, d.open).trimEnd() + '>';
    return d.end > 0 ? head + s.slice(d.end) : head;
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

  const exported = { SECTION_POLICY, safeDocument, safeCSS, safeMarkup, withoutEntities, readProlog, attributeValue, inBook, allowedLink, srcsetAddresses };
  if (typeof module === 'object' && module && module.exports) module.exports = exported;
  else root.OmbraBookSafety = Object.freeze(exported);
})(typeof window !== 'undefined' ? window : globalThis);
