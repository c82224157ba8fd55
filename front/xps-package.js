// OmbraXpsPackage: an XPS package as parts. Entries are named as parts (interleaved pieces
// joined in order), relationships resolve against their part, XML parts are decoded by their byte
// order mark; the structure gives the pages, the core properties and the outline. The ZIP is read
// through OmbraBookZip, so its caps on unpacked sizes hold here too.
(function (root) {
  'use strict';

  const REL = {
    fixed: /(?:xps\/2005\/06|oxps\/v1\.0)\/fixedrepresentation$/i,
    core: /metadata\/core-properties$/i,
    structure: /documentstructure$/i,
  };
  const PAGE = { width: 816, height: 1056 };

  const key = (part) => String(part).toLowerCase();

  /** "/" + the entry name without leading slashes. */
  const partName = (entry) => '/' + String(entry).replace(/^\/+/, '');

  /** An interleaved piece "<part>/[n].piece" or "[n].last.piece" as {part, n, last}, else null. */
  function pieceOf(name) {
    const m = /^(.*)\/\[(\d+)\](\.last)?\.piece$/i.exec(name);
    return m ? { part: m[1], n: Number(m[2]), last: Boolean(m[3]) } : null;
  }

  function decodeSegment(s) {
    try { return decodeURIComponent(s); } catch (e) { return s; }
  }

  /** A relationship target or a URI resolved against the part it appears in; the fragment is dropped. */
  function resolvePart(base, target) {
    const t = String(target ?? '').split('#')[0].trim();
    const from = t.startsWith('/') ? [] : String(base || '/').split('/').slice(0, -1);
    const out = [];
    for (const s of from.concat(t.split('/'))) {
      if (s === '' || s === '.') continue;
      if (s === '..') out.pop();
      else out.push(decodeSegment(s));
    }
    return '/' + out.join('/');
  }

  /** Text of an XML part by its byte order mark. */
  function decodeXml(bytes) {
    const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    if (b[0] === 0xff && b[1] === 0xfe) return new TextDecoder('utf-16le').decode(b.subarray(2));
    if (b[0] === 0xfe && b[1] === 0xff) return new TextDecoder('utf-16be').decode(b.subarray(2));
    return new TextDecoder('utf-8').decode(b);
  }

  /** Where a part's relationships are: "<folder>/_rels/<name>.rels". */
  function relsPartOf(part) {
    const at = part.lastIndexOf('/');
    return `${part.slice(0, at)}/_rels/${part.slice(at + 1)}.rels`;
  }

  /** Elements by local name, so XPS and OpenXPS namespaces read alike. */
  const all = (node, name) => Array.from(node.getElementsByTagNameNS('*', name));
  const attr = (el, name) => (el && el.hasAttribute(name) ? el.getAttribute(name) : null);

  class XpsPackage {
    constructor(parts, zip) {
      this.parts = parts;
      this.zip = zip;
      this.closed = false;
    }

    /** Opens the ZIP of `blob` with zip.js (`zipjs`: its module), after the caps check. */
    static async open(blob, zipjs) {
      const reader = new zipjs.ZipReader(new zipjs.BlobReader(blob), { useWebWorkers: false });
      const entries = (await reader.getEntries()).filter((e) => !e.directory);
      root.OmbraBookZip.checkEntries(entries);
      const parts = new Map();
      const pieces = new Map();
      for (const e of entries) {
        const name = partName(e.filename);
        const piece = pieceOf(name);
        if (piece) {
          if (!pieces.has(key(piece.part))) pieces.set(key(piece.part), []);
          pieces.get(key(piece.part)).push({ n: piece.n, entry: e });
        } else parts.set(key(name), [e]);
      }
      for (const [k, list] of pieces) parts.set(k, list.sort((a, b) => a.n - b.n).map((p) => p.entry));
      return new XpsPackage(parts, reader);
    }

    has(part) { return this.parts.has(key(part)); }

    async blob(part, type) {
      const entries = this.parts.get(key(part));
      if (!entries) throw new Error(`it has no part ${part}`);
      const blobs = [];
      for (const e of entries) blobs.push(await root.OmbraBookZip.unpack(e));
      return new root.Blob(blobs, type ? { type } : undefined);
    }

    async bytes(part) { return new Uint8Array(await (await this.blob(part)).arrayBuffer()); }

    /** The part parsed as XML, or null when it is missing or does not parse. */
    async xml(part) {
      let text;
      try { text = decodeXml(await this.bytes(part)); } catch (e) { return null; }
      const doc = new root.DOMParser().parseFromString(root.OmbraBookSafety.withoutEntities(text), 'application/xml');
      return doc.getElementsByTagName('parsererror').length > 0 ? null : doc;
    }

    /** A part's relationships [{type, target}], targets resolved against the part. */
    async rels(part) {
      const doc = this.has(relsPartOf(part)) ? await this.xml(relsPartOf(part)) : null;
      if (!doc) return [];
      return all(doc, 'Relationship').map((r) => ({ type: attr(r, 'Type') || '', target: resolvePart(part, attr(r, 'Target')) }));
    }

    async close() {
      this.closed = true;
      try { await this.zip.close(); } catch (e) { /* nothing held */ }
    }
  }

  /** Core properties as the document's metadata. */
  function coreProperties(doc) {
    const field = (name) => {
      const el = all(doc, name)[0];
      return el ? el.textContent.trim() : '';
    };
    return {
      title: field('title'),
      author: field('creator'),
      description: field('description') || field('subject'),
      language: field('language'),
      created: field('created').slice(0, 10),
      identifier: field('identifier'),
      keywords: field('keywords'),
    };
  }

  /** Outline entries nested by level, each {title, dest, items}. */
  function outlineOf(doc, structurePart, pages) {
    const byPart = new Map(pages.map((p) => [key(p.part), p.n]));
    const top = [];
    const stack = [];
    for (const e of all(doc, 'OutlineEntry')) {
      const level = Math.max(1, Math.round(Number(attr(e, 'OutlineLevel')) || 1));
      const target = attr(e, 'OutlineTarget');
      const n = target ? byPart.get(key(resolvePart(structurePart, target))) : undefined;
      const item = { title: (attr(e, 'Description') || '').trim(), dest: n ? `xps:page=${n}` : null, items: [] };
      while (stack.length > 0 && stack[stack.length - 1].level >= level) stack.pop();
      (stack.length > 0 ? stack[stack.length - 1].item.items : top).push(item);
      stack.push({ level, item });
    }
    return top;
  }

  /** The size a page record is missing, from its FixedPage or the default. */
  async function completeSize(pkg, page) {
    if (page.width > 0 && page.height > 0) return;
    const doc = await pkg.xml(page.part);
    const fixed = doc ? all(doc, 'FixedPage')[0] : null;
    page.width = page.width || Number(attr(fixed, 'Width')) || PAGE.width;
    page.height = page.height || Number(attr(fixed, 'Height')) || PAGE.height;
  }

  /** {pages: [{n, part, width, height}], meta, toc}; throws the reason when there is no structure. */
  async function readStructure(pkg) {
    const rels = await pkg.rels('/');
    const fixed = rels.find((r) => REL.fixed.test(r.type));
    if (!fixed) throw new Error('it has no fixed document sequence');
    const sequence = await pkg.xml(fixed.target);
    if (!sequence) throw new Error('its document sequence cannot be read');
    const core = rels.find((r) => REL.core.test(r.type));
    const coreDoc = core ? await pkg.xml(core.target) : null;
    const meta = coreDoc ? coreProperties(coreDoc) : {};
    const pages = [];
    const structures = [];
    for (const ref of all(sequence, 'DocumentReference')) {
      const part = resolvePart(fixed.target, attr(ref, 'Source'));
      const doc = await pkg.xml(part);
      if (!doc) continue;
      for (const pc of all(doc, 'PageContent')) {
        const source = attr(pc, 'Source');
        if (!source) continue;
        pages.push({ n: pages.length + 1, part: resolvePart(part, source), width: Number(attr(pc, 'Width')) || 0, height: Number(attr(pc, 'Height')) || 0 });
      }
      const s = (await pkg.rels(part)).find((r) => REL.structure.test(r.type));
      if (s) structures.push(s.target);
    }
    for (const p of pages) await completeSize(pkg, p);
    const toc = [];
    for (const s of structures) {
      const doc = await pkg.xml(s);
      if (doc) toc.push(...outlineOf(doc, s, pages));
    }
    return { pages, meta, toc };
  }

  const exported = { XpsPackage, partName, pieceOf, resolvePart, decodeXml, relsPartOf, coreProperties, outlineOf, readStructure, PAGE };
  if (typeof module === 'object' && module && module.exports) module.exports = exported;
  else root.OmbraXpsPackage = exported;
})(typeof window !== 'undefined' ? window : globalThis);
