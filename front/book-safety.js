// OmbraBookSafety: makes a book's sections inert and bounded before they become blob documents.
// Scripts, frames, plug-ins, event handlers, base and meta refreshes go; every reference that is
// not the book's own resource (a blob, a fragment, a picture as a data URL) is dropped, in markup
// and in style sheets alike; and each section carries a content policy of its own in its head.
// Every XML part's prolog is read as XML reads it, so that no entity declaration that could grow
// reaches a parser; and a section too long or too deep for the window to lay out at once is cut
// into parts and let go of below a depth, its places keeping their CFIs.
(function (root) {
  'use strict';

  const SECTION_POLICY = ["default-src 'none'", "script-src 'none'", 'img-src blob: data:', "style-src blob: 'unsafe-inline'",
    'font-src blob: data:', 'media-src blob:', "form-action 'none'", "base-uri 'none'"].join('; ');

  const REMOVED = new Set(['script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'base', 'portal', 'noscript', 'template']);
  /** Removed elements whose content is the fallback a book gives for them: it stays in their place. */
  const FALLBACK = new Set(['object', 'applet', 'noscript']);
  /** Parts of a removed element that are no fallback. */
  const PARAMETERS = new Set(['param']);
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

  const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;
  const decodePath = (s) => {
    try { return decodeURI(s); } catch (e) { return s; }
  };

  /**
   * The path inside the book that a relative reference of the part at `base` (a path inside the
   * book) names, without its query and fragment; null when it has a scheme, names a host, or
   * climbs above the book's root.
   */
  function bookPath(ref, base) {
    const r = String(ref ?? '').trim();
    if (r === '' || r.startsWith('#') || SCHEME.test(r) || r.startsWith('//') || r.includes('\\')) return null;
    const steps = r.startsWith('/') ? [] : String(base ?? '').split('#')[0].split('/').slice(0, -1);
    for (const step of r.split(/[?#]/)[0].split('/')) {
      if (step === '..') {
        if (steps.length === 0) return null;
        steps.pop();
      } else if (step !== '.' && step !== '') steps.push(step);
    }
    return decodePath(steps.join('/'));
  }

  /**
   * Where a link may point: the book, a web or mail address (for the browser), a Kindle position;
   * and, for a part of a packaged book (`place`: {base, has}, its path and a test of the book's
   * items), another of its items named relatively. foliate-js follows all these on the click; the
   * frame never loads them.
   */
  function allowedLink(ref, place = null) {
    const r = String(ref ?? '').trim();
    if (inBook(r) || OUTSIDE_LINK.test(r) || MOBI_LINK.test(r) || KF8_LINK.test(r)) return true;
    if (!place || typeof place.has !== 'function') return false;
    const target = bookPath(r, place.base);
    return target !== null && Boolean(place.has(target));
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
  function attributeValue(element, name, namespace, value, place = null) {
    if (name.startsWith('on') || name === 'srcdoc') return null;
    if (name === 'srcset') return srcsetAddresses(value).every(inBook) ? value : null;
    if (name === 'href') {
      if (namespace === XLINK) return inBook(value) ? value : null;
      return (LINKING.has(element) ? allowedLink(value, place) : inBook(value)) ? value : null;
    }
    if (RESOURCE.has(name)) return inBook(value) ? value : null;
    if (name === 'style' || fetchesAsStyle(value)) return safeCSS(value);
    return value;
  }

  function cleanAttributes(element, place) {
    for (const attr of Array.from(element.attributes)) {
      const name = String(attr.localName || attr.name).toLowerCase();
      const value = attributeValue(local(element), name, attr.namespaceURI, attr.value, place);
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

  /** Removed elements that carry a fallback give way to it: their children take their place. */
  function keepFallbacks(doc) {
    const carriers = everyElement(doc).filter((e) => FALLBACK.has(local(e)));
    removeAll(carriers.flatMap((e) => Array.from(e.children).filter((c) => PARAMETERS.has(local(c)))));
    for (const e of carriers) e.replaceWith(...Array.from(e.childNodes));
  }

  /**
   * Makes a parsed section safe in place and puts the policy first in its head. `place` ({base,
   * has}: the section's path in a packaged book and a test of its items) lets links to the book's
   * other items stand.
   */
  function safeDocument(doc, place = null) {
    removeAll(everyElement(doc).filter((e) => REMOVED.has(local(e)) && !FALLBACK.has(local(e))));
    keepFallbacks(doc);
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
      cleanAttributes(e, place);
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
    if (i >= s.length) return d;
    if (!isBlank(s[i])) return null;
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

  /**
   * XML text to be read as HTML (it is not well formed): its prolog (the XML declaration,
   * instructions, comments, the document type declaration) gives way to an HTML document type,
   * since an HTML parser ends each of those at its first ">" and would show the rest as text.
   */
  function asHtml(text) {
    const s = String(text ?? '');
    const p = readProlog(s);
    return p && p.root > 0 ? '<!DOCTYPE html>' + s.slice(p.root) : s;
  }

  // ---- Bounds of a section ----

  const MIB = 1048576;

  /**
   * How much of a section the window lays out at once. Elements more than `deepest` levels below
   * the body are let go of, their text, pictures and breaks kept in order. A section whose markup
   * is longer than `examined` characters is read as a stream and cut into parts of about `part`
   * (characters of text, each element counting `element` more) between blocks, and inside a
   * paragraph only past twice that; a text longer than `part` is split at blanks into spans. A
   * section longer than `largest` characters is not opened.
   */
  const BOUNDS = { deepest: 64, part: 16384, element: 48, examined: 65536, largest: 64 * MIB };

  /** Elements kept below the deepest level: they have no content, only a place. */
  const LEAVES = new Set(['img', 'br', 'hr', 'wbr', 'input', 'image', 'empty-line']);
  /** Elements inside which a cut would split a line of text. */
  const INLINE = new Set(['a', 'abbr', 'b', 'bdi', 'bdo', 'big', 'cite', 'code', 'data', 'del', 'dfn', 'em', 'font', 'i', 'ins',
    'kbd', 'label', 'mark', 'q', 'rp', 'rt', 'ruby', 's', 'samp', 'small', 'span', 'strike', 'strong', 'sub', 'sup', 'time',
    'tt', 'u', 'var']);
  /** Elements that hold lines of text: a cut inside one splits a paragraph. */
  const TEXTUAL = new Set([...INLINE, 'p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'li', 'dt', 'dd', 'pre', 'td', 'th', 'caption',
    'figcaption', 'address', 'summary', 'legend']);
  /** Elements whose text is not markup, or not shown: never split. */
  const RAW = new Set(['style', 'script', 'title', 'textarea', 'option', 'select', 'noscript', 'template']);
  /** Elements of other vocabularies, inside which nothing is cut. */
  const FOREIGN = new Set(['svg', 'math']);
  /** The element that stands for siblings of earlier parts (see the CFI change in foliate-js). */
  const GAP = 'ombra-gap';

  const localName = (name) => name.slice(name.indexOf(':') + 1).toLowerCase();
  const escapeText = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const escapeValue = (s) => escapeText(s).replace(/"/g, '&quot;');
  const gap = (n, more = '') => `<${GAP} data-ombra-gap="${n}"${more} style="display: none !important"></${GAP}>`;

  /** A function that waits for a turn of the event loop once `ms` milliseconds of work went by since the last. */
  function pauses(ms = 30) {
    let since = performance.now();
    return async () => {
      if (performance.now() - since < ms) return;
      await new Promise((resolve) => setTimeout(resolve, 0));
      since = performance.now();
    };
  }

  /** A text cut at blanks (at the limit where it has none, never inside a character) into pieces of at most `limit`. */
  function cutText(text, limit) {
    const out = [];
    let at = 0;
    while (text.length - at > limit) {
      let end = at + limit;
      const from = at + Math.floor(limit * 3 / 4);
      const blank = text.slice(from, end).search(/\s(?=\S*$)/);
      if (blank >= 0) end = from + blank + 1;
      else if (/[\uD800-\uDBFF]/.test(text[end - 1])) end--;
      // an entity or character reference stays whole
      const amp = text.lastIndexOf('&', end - 1);
      if (amp >= at && amp > end - 12 && !text.slice(amp, end).includes(';')) end = amp > at ? amp : end;
      out.push(text.slice(at, end));
      at = end;
    }
    out.push(text.slice(at));
    return out;
  }

  /**
   * The state of a section being cut, fed one node at a time in document order (`open`, `close`,
   * `text`, `other`). Every part is a whole document: the prolog, the start tags of the elements
   * it lies in, the head, and for the elements of earlier parts before it, one gap element each
   * place that counts them, so that a place in a part has the same CFI as in the whole section.
   * Each part records `first` (the CFI steps of its first node) and the ids it holds.
   */
  class Cutter {
    constructor({ prolog = '', limit = BOUNDS.part, deepest = BOUNDS.deepest, marked = [] } = {}) {
      Object.assign(this, { prolog, limit, deepest, marked: new Set(marked) });
      this.kept = []; // the open elements that are written
      this.dropped = []; // the names of the open elements below them that are let go of
      this.parts = [];
      this.changed = false;
      this.first = [];
      this.start();
      this.out.push(prolog);
    }

    start() {
      this.out = [];
      this.weight = 0;
      this.ids = [];
      this.markAt = -1;
      this.afterText = false;
      this.fresh = false; // nothing written yet inside the innermost element
    }

    get top() { return this.kept[this.kept.length - 1] || null; }

    /** How deep a new element would be below the body (below the root when there is none). */
    depth() {
      const body = this.kept.length > 1 && this.kept[1].name === 'body' ? 1 : 0;
      return this.kept.length + this.dropped.length - body;
    }

    note(tag) {
      const id = /\sid\s*=\s*(?:"([^"]*)"|'([^']*)')/.exec(tag);
      if (id) this.ids.push(id[1] ?? id[2]);
    }

    /**
     * Cuts before the next node when the part is full: between blocks, or past twice the limit
     * inside a paragraph; never right inside an element's start tag, nor between two texts.
     */
    boundary(isText) {
      const top = this.top;
      if (this.weight < this.limit || this.kept.length < 2 || this.fresh || (isText && this.afterText)) return;
      if (top.head || top.foreign || top.raw) return;
      if ((isText || TEXTUAL.has(top.name)) && this.weight < 2 * this.limit) return;
      this.cut(isText);
    }

    cut(isText) {
      this.finishPart();
      this.start();
      const kept = this.kept;
      const first = [];
      this.out.push(this.prolog);
      kept.forEach((e, level) => {
        const inner = level < kept.length - 1;
        this.out.push(level === 0 ? e.tag.replace(/^<[^\s/>]+/, (m) => `${m} data-ombra-part="${this.parts.length}"`) : e.tag);
        if (level === 1 && e.name === 'body') this.markAt = this.out.length;
        let before = e.children - (inner ? 1 : 0);
        if (level === 0 && e.headText && before > 0) {
          this.out.push(e.headText);
          before--;
        }
        if (before > 0) this.out.push(gap(before));
        if (inner) first.push(2 * e.children);
      });
      const top = this.top;
      first.push(isText ? 2 * top.children + 1 : 2 * (top.children + 1));
      this.first = first;
    }

    finishPart() {
      for (let i = this.kept.length - 1; i >= 0; i--) {
        if (i === 0 && this.markAt >= 0) this.out.push(gap(0, ' data-ombra-after=""'));
        this.out.push(`</${this.kept[i].qname}>`);
      }
      this.record();
    }

    record() {
      this.parts.push({ chunks: this.out, markAt: this.markAt, weight: this.weight, first: this.first, ids: this.ids });
    }

    /** A start tag as written (`<name ...>`), `empty` when it closes itself. */
    open(qname, tag, empty) {
      const name = localName(qname);
      const parent = this.top;
      if (!parent && this.parts.length > 0) throw new Error('the markup is not well formed');
      if (this.dropped.length > 0 || (parent && !parent.head && this.depth() > this.deepest)) {
        this.changed = true;
        if (!empty) this.dropped.push(name);
        if (!LEAVES.has(name)) return;
        this.boundary(false);
        this.top.children++;
        this.out.push(tag.replace(/\s*\/?>$/, '/>'));
        this.weight += BOUNDS.element;
        this.afterText = false;
        this.fresh = false;
        return;
      }
      this.boundary(false);
      if (parent) parent.children++;
      this.note(tag);
      const entry = {
        name, qname, tag: empty ? tag.replace(/\s*\/>$/, '>') : tag, children: 0,
        head: (name === 'head' && this.kept.length === 1) || Boolean(parent && parent.head),
        foreign: FOREIGN.has(name) || Boolean(parent && parent.foreign),
        raw: RAW.has(name) || Boolean(parent && parent.raw),
      };
      if (name === 'head' && this.kept.length === 1) this.headFrom = this.out.length;
      if (!parent) this.rootAt = this.out.length;
      this.out.push(tag);
      if (name === 'body' && this.kept.length === 1) this.markAt = this.out.length;
      this.weight += BOUNDS.element;
      this.afterText = false;
      this.fresh = !empty;
      if (!empty) this.kept.push(entry);
      else this.closed(entry);
    }

    /** An end tag of `qname`; a name that does not close the open element means the markup is not well formed. */
    close(qname) {
      const name = localName(qname);
      if (this.dropped.length > 0) {
        if (this.dropped.pop() !== name) throw new Error('the markup is not well formed');
        return;
      }
      const e = this.kept.pop();
      if (!e || e.name !== name) throw new Error('the markup is not well formed');
      this.out.push(`</${qname}>`);
      this.closed(e);
    }

    closed(e) {
      this.afterText = false;
      this.fresh = false;
      if (e.name === 'head' && this.kept.length === 1) this.kept[0].headText = this.out.slice(this.headFrom).join('');
      if (this.kept.length === 0) this.record();
    }

    /** Text as written (entities and all); a long one outside raw and foreign elements becomes spans. */
    text(raw, cdata = false) {
      const top = this.top;
      if (!top) return;
      if (cdata || raw.length <= this.limit || top.raw || top.foreign || top.head) {
        if (/\S/.test(raw)) this.boundary(true);
        this.out.push(raw);
        this.weight += raw.length;
        this.afterText = true;
        if (/\S/.test(raw)) this.fresh = false;
        return;
      }
      this.changed = true;
      for (const piece of cutText(raw, Math.floor(this.limit / 2))) {
        this.boundary(false);
        this.top.children++;
        this.out.push(`<span>${piece}</span>`);
        this.weight += piece.length + BOUNDS.element;
        this.afterText = false;
        this.fresh = false;
      }
    }

    /** Markup that is no node of its own for a CFI (an instruction). */
    other(raw) {
      if (this.top) this.out.push(raw);
    }

    /**
     * The parts as documents: each part's text, its CFI start, its ids, its weight; the ids marked
     * (those a contents list points to) that lie in earlier and later parts are written into the
     * part's first and last gap, where a contents list finds them.
     */
    async finish(pause) {
      if (this.kept.length > 0 || this.parts.length === 0) throw new Error('the markup ends before its elements do');
      const marked = this.parts.map((p) => p.ids.filter((id) => this.marked.has(id)));
      const after = gap(0, ' data-ombra-after=""');
      const out = [];
      for (const [k, p] of this.parts.entries()) {
        await pause();
        const chunks = p.chunks;
        if (k === 0 && this.parts.length > 1) chunks[this.rootAt] = chunks[this.rootAt].replace(/^<[^\s/>]+/, (m) => `${m} data-ombra-part="0"`);
        const end = chunks.lastIndexOf(after);
        if (end >= 0) chunks[end] = gap(0, ` data-ombra-after="${escapeValue(marked.slice(k + 1).flat().join(' '))}"`);
        if (p.markAt >= 0 && k > 0) chunks.splice(p.markAt, 0, gap(0, ` data-ombra-before="${escapeValue(marked.slice(0, k).flat().join(' '))}"`));
        out.push({ text: chunks.join(''), weight: p.weight, first: p.first, ids: p.ids });
        p.chunks = null;
      }
      return out;
    }
  }

  /**
   * Feeds the Cutter the nodes of XML text (after its prolog) read as a stream; throws when the
   * markup is not well formed as far as tags go.
   */
  async function readXml(s, at, cutter, pause) {
    let i = at;
    let n = 0;
    while (i < s.length) {
      if (++n % 256 === 0) await pause();
      if (s[i] !== '<') {
        const end = s.indexOf('<', i);
        const stop = end < 0 ? s.length : end;
        cutter.text(s.slice(i, stop));
        i = stop;
      } else if (s.startsWith('</', i)) {
        const end = s.indexOf('>', i);
        if (end < 0) break;
        cutter.close(s.slice(i + 2, end).trim());
        i = end + 1;
      } else if (s.startsWith('<!--', i)) {
        const end = s.indexOf('-->', i + 4);
        if (end < 0) break;
        i = end + 3;
      } else if (s.startsWith('<![CDATA[', i)) {
        const end = s.indexOf(']]>', i);
        if (end < 0) break;
        cutter.text(s.slice(i, end + 3), true);
        i = end + 3;
      } else if (s.startsWith('<?', i)) {
        const end = s.indexOf('?>', i);
        if (end < 0) break;
        cutter.other(s.slice(i, end + 2));
        i = end + 2;
      } else if (s[i + 1] === '!') {
        throw new Error('the markup is not well formed');
      } else {
        let j = i + 1;
        while (j < s.length && s[j] !== '>') {
          if (s[j] === '"' || s[j] === "'") {
            const q = s.indexOf(s[j], j + 1);
            if (q < 0) throw new Error('the markup is not well formed');
            j = q + 1;
          } else j++;
        }
        if (j >= s.length) break;
        const tag = s.slice(i, j + 1);
        const name = /^<([^\s/>]+)/.exec(tag);
        if (!name) throw new Error('the markup is not well formed');
        cutter.open(name[1], tag, tag.endsWith('/>'));
        i = j + 1;
      }
    }
  }

  /**
   * A section's markup (XML text) bounded: deep elements let go of, long text in spans, cut into
   * parts when it is long. Answers {parts: [{text, weight, first, ids}], changed} — one part with
   * `changed` false means the text may be used as it is — or null when it cannot be read as a
   * stream (its tags are not well formed), when the caller reads it as HTML instead. `marked`:
   * the ids a contents list points to. Waits for turns of the event loop as it goes.
   */
  async function cutXml(text, { limit = BOUNDS.part, deepest = BOUNDS.deepest, marked = [] } = {}) {
    const s = String(text ?? '');
    const prolog = readProlog(s);
    if (!prolog || prolog.root < 0) return null;
    const cutter = new Cutter({ prolog: s.slice(0, prolog.root), limit, deepest, marked });
    try {
      const pause = pauses();
      await readXml(s, prolog.root, cutter, pause);
      const parts = await cutter.finish(pause);
      return { parts, changed: cutter.changed || parts.length > 1 };
    } catch (e) {
      return null;
    }
  }

  /** Where a block of tag soup begins: a cut there leaves whole paragraphs on both sides. */
  const BLOCK_START = /<(?:p|div|h[1-6]|blockquote|li|ul|ol|table|pre|hr|br)[\s/>]/gi;

  /**
   * More starts for the sections of one long text of tag soup that begin at `starts` (a Kindle
   * book's text between its page breaks): a section longer than `longest` characters gets a start
   * at the first block after every `longest` characters.
   */
  function blockStarts(text, starts, longest = 2 * BOUNDS.part) {
    const out = [];
    starts.forEach((from, i) => {
      out.push(from);
      const to = i + 1 < starts.length ? starts[i + 1] : text.length;
      const re = new RegExp(BLOCK_START.source, 'gi');
      for (let at = from + longest; at < to; at += longest) {
        re.lastIndex = at;
        const m = re.exec(text);
        if (!m || m.index >= to) break;
        if (m.index - out[out.length - 1] >= longest / 2) out.push(m.index);
        at = m.index;
      }
    });
    return out;
  }

  /** A start tag for an element of a parsed HTML document, its attributes escaped. */
  function startTag(e) {
    let tag = `<${e.localName}`;
    for (const a of e.attributes) tag += ` ${a.name}="${escapeValue(a.value)}"`;
    return tag + '>';
  }

  const VOID = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr']);

  /** The same for a parsed HTML document: its nodes fed to a Cutter, the parts written as HTML. */
  async function cutHtml(doc, { limit = BOUNDS.part, deepest = BOUNDS.deepest, marked = [] } = {}) {
    const cutter = new Cutter({ prolog: '<!DOCTYPE html>', limit, deepest, marked });
    const pause = pauses();
    const walk = async (node) => {
      await pause();
      for (let c = node.firstChild; c; c = c.nextSibling) {
        if (c.nodeType === 3) cutter.text(RAW.has(c.parentNode.localName) ? c.data : escapeText(c.data));
        else if (c.nodeType !== 1) continue;
        else if (VOID.has(c.localName)) cutter.open(c.localName, startTag(c), true);
        else {
          cutter.open(c.localName, startTag(c), false);
          await walk(c);
          cutter.close(c.localName);
        }
      }
    };
    const root = doc.documentElement;
    cutter.open(root.localName, startTag(root), false);
    await walk(root);
    cutter.close(root.localName);
    const parts = await cutter.finish(pause);
    return { parts, changed: true };
  }

  /** HTML parsed into an inert document piece by piece, a turn between pieces (no script runs, nothing loads). */
  async function parseHtml(html, piece = 65536) {
    const doc = document.implementation.createHTMLDocument('');
    doc.open();
    for (let at = 0; at < html.length; at += piece) {
      doc.write(html.slice(at, at + piece));
      if (at + piece < html.length) await new Promise((resolve) => setTimeout(resolve, 0));
    }
    doc.close();
    return doc;
  }

  /**
   * A section's markup bounded as `cutXml` does, read as HTML where it is not XML (or not well
   * formed): {parts, changed, html} (html: the parts are HTML). Throws with a sentence past the
   * largest section.
   */
  async function cutSection(text, { type = 'application/xhtml+xml', marked = [], limit, deepest } = {}) {
    const s = String(text ?? '');
    if (s.length > BOUNDS.largest) throw new Error(`a part of it is longer than Ombra lays out (${Math.round(s.length / MIB)} MB)`);
    const options = { marked, limit, deepest };
    if (type !== 'text/html') {
      const xml = await cutXml(s, options);
      if (xml) return Object.assign(xml, { html: false });
    }
    const doc = await parseHtml(type === 'text/html' ? s : asHtml(s));
    return Object.assign(await cutHtml(doc, options), { html: true });
  }

  /**
   * Which of a cut section's parts holds a place: `firsts` are the parts' CFI steps of their first
   * node (the first part's are empty), `path` the place's steps below the section's root element.
   */
  function partAt(firsts, path) {
    let at = 0;
    firsts.forEach((first, k) => {
      const i = first.findIndex((n, j) => n !== path[j]);
      if (k > 0 && (i < 0 || (path[i] !== undefined && path[i] > first[i]))) at = k;
    });
    return at;
  }

  /** The CFI foliate-js gives a section of a book without its own: by the section's index in the uncut book. */
  const sectionCFI = (index) => `epubcfi(/6/${(index + 1) * 2})`;

  /** Below `deepest` levels of a parsed section's body, only the text and the pictures, breaks and boxes are kept, in their order. */
  function flattenDeep(doc, deepest = BOUNDS.deepest) {
    const top = doc.body || doc.documentElement;
    if (!top) return doc;
    const stack = [[top, 0]];
    while (stack.length > 0) {
      const [e, depth] = stack.pop();
      if (depth < deepest) {
        for (const c of e.children) stack.push([c, depth + 1]);
        continue;
      }
      if (!e.firstElementChild) continue;
      const kept = [];
      const walker = e.ownerDocument.createTreeWalker(e, 13); // elements, texts and character data
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (n.nodeType !== 1 || LEAVES.has(n.localName)) kept.push(n);
      }
      e.replaceChildren(...kept);
    }
    return doc;
  }

  const broken = (doc) => !doc.documentElement || !doc.documentElement.namespaceURI || doc.getElementsByTagName('parsererror').length > 0;

  /** Parses markup (XHTML unless told; HTML when it is not well formed), makes it safe, gives it back as text. */
  function safeMarkup(text, type = 'application/xhtml+xml') {
    const parser = new root.DOMParser();
    const markup = withoutEntities(text);
    let doc = parser.parseFromString(markup, type);
    if (type !== 'text/html' && !broken(doc)) return new root.XMLSerializer().serializeToString(safeDocument(doc));
    doc = parser.parseFromString(type === 'text/html' ? markup : asHtml(markup), 'text/html');
    return '<!DOCTYPE html>' + safeDocument(doc).documentElement.outerHTML;
  }

  const exported = {
    SECTION_POLICY, safeDocument, safeCSS, plainCSS: unescapeCSS, safeMarkup, withoutEntities, asHtml, readProlog, attributeValue, inBook, allowedLink, bookPath,
    srcsetAddresses, BOUNDS, GAP, cutSection, cutXml, cutText, blockStarts, flattenDeep, parseHtml, pauses, partAt, sectionCFI,
  };
  if (typeof module === 'object' && module && module.exports) module.exports = exported;
  else root.OmbraBookSafety = Object.freeze(exported);
})(typeof window !== 'undefined' ? window : globalThis);
