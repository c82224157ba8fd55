// OmbraBookAnnotationLayer: a book's highlights, underlines, strike-throughs and notes, kept in a
// Web Annotation collection beside the book (the native side stores it under the book's content
// hash) and written after every change. Marks are found by their CFI; when the words there are not
// the words that were marked, they are looked for by the quote and the text either side.
//
// For the Comments pane: `records` is every mark in reading order, `jump(record)` shows one.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const CONTEXT = 32;
  const SELECTED = '#1a73e8';
  const SVG = 'http://www.w3.org/2000/svg';

  const squash = (s) => String(s || '').replace(/\s+/g, ' ').trim();
  const message = (e) => (e && e.message) || String(e);

  /** How many characters `a` and `b` share at their ends (`fromEnd`) or at their starts. */
  function common(a, b, fromEnd) {
    let n = 0;
    while (n < a.length && n < b.length) {
      const x = fromEnd ? a[a.length - 1 - n] : a[n];
      const y = fromEnd ? b[b.length - 1 - n] : b[n];
      if (x !== y) break;
      n++;
    }
    return n;
  }

  /**
   * Where `quote` occurs in `text` with the context most like the stored prefix and suffix (the
   * first on a tie); -1 when it does not occur.
   */
  function findQuote(text, quote, prefix, suffix) {
    if (!quote) return -1;
    let best = -1;
    let bestScore = -1;
    for (let at = text.indexOf(quote); at >= 0; at = text.indexOf(quote, at + 1)) {
      const before = text.slice(Math.max(0, at - CONTEXT), at);
      const after = text.slice(at + quote.length, at + quote.length + CONTEXT);
      const score = common(before, prefix || '', true) + common(after, suffix || '', false);
      if (score > bestScore) { best = at; bestScore = score; }
    }
    return best;
  }

  /** A range over characters [from, to) of the body's joined text nodes. */
  function rangeAt(doc, from, to) {
    const walker = doc.createTreeWalker(doc.body, 4);
    const range = doc.createRange();
    let seen = 0;
    let started = false;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const len = n.data.length;
      if (!started && from <= seen + len) { range.setStart(n, from - seen); started = true; }
      if (started && to <= seen + len) { range.setEnd(n, to - seen); return range; }
      seen += len;
    }
    return null;
  }

  function bodyText(doc) {
    const walker = doc.createTreeWalker(doc.body, 4);
    let text = '';
    for (let n = walker.nextNode(); n; n = walker.nextNode()) text += n.data;
    return text;
  }

  const css = (rgb) => `rgb(${(rgb || [255, 228, 92]).join(', ')})`;

  class OmbraBookAnnotationLayer {
    constructor(doc, opts) {
      const A = root.OmbraAnnotations;
      this.doc = doc;
      this.opts = opts || {};
      this.set = new A.AnnotationSet();
      this.set.isModified = () => this.failed !== null;
      this.tool = 'select';
      this.keepTool = false;
      this.selected = null;
      this.defaults = A.clone(A.DEFAULTS);
      this.visible = true;
      this.allowed = true;
      this.preview = null;
      this.drawn = new Map();
      this.lost = new Set();
      this.failed = null;
      this.writing = Promise.resolve();
      this.unreadable = null;
      this.moved = false;
      this.notice = null;
      this.watched = new WeakSet();
      this.wire();
      this.ready = this.read();
    }

    get foliate() { return this.doc.foliate || null; }
    get records() { return this.set.list(); }
    /** What a reload waits for: the writes still under way. */
    get pending() { return this.writing; }

    /** Tells the owner what happened: "loaded", "edit", "saved", "tool", "select", "notice", "edit-note". */
    changed(what) {
      this.doc.modified = this.failed !== null;
      if (typeof this.opts.onChange === 'function') this.opts.onChange(this, what);
    }

    author() {
      const a = this.opts.author;
      return String((typeof a === 'function' ? a() : a) || '');
    }

    /** A sentence for the person: kept as the notice; a problem is also shown in a dialog. */
    say(text, problem) {
      this.notice = text;
      if (problem && app.dialog) {
        app.dialog.ask({ title: 'Annotations', text, buttons: [{ label: 'OK', value: true, primary: true }], cancel: true });
      }
      this.changed('notice');
    }

    // ---- Reading and writing ----

    async read() {
      try {
        this.helpers = (await import('./vendor/foliate-js/overlayer.js')).Overlayer;
      } catch (e) {
        this.helpers = null;
      }
      let answer;
      try {
        answer = await this.doc.invoke('book_annotations_read', { id: this.doc.id });
      } catch (e) {
        this.unreadable = message(e);
        this.allowed = false;
        this.say(`Ombra could not read this book's annotations, so new ones cannot be kept: ${this.unreadable}`, true);
        return;
      }
      const records = answer && typeof answer.json === 'string' ? root.OmbraAnnotations.fromCollection(answer.json) : [];
      for (const r of records) this.set.records.set(r.key, r);
      this.moved = Boolean(answer && answer.moved);
      if (this.moved && records.length > 0) this.say('This book was changed since its annotations were made, so they may not be where they were.', false);
      this.drawAll();
      this.changed('loaded');
    }

    loadAll() { return this.ready; }

    collection() {
      return JSON.stringify(root.OmbraAnnotations.toCollection(this.set.list(), this.doc.name));
    }

    /** Writes the whole collection after the writes before it; a failure is said once in a row. */
    persist() {
      if (this.unreadable) return this.writing;
      const json = this.collection();
      this.writing = this.writing.then(() => this.doc.invoke('book_annotations_write', { id: this.doc.id, json })).then(() => {
        if (this.failed !== null) { this.failed = null; this.changed('saved'); }
      }, (e) => {
        const first = this.failed === null;
        this.failed = message(e);
        if (first) this.say(`Ombra could not keep this book's annotations: ${this.failed}. It tries again with the next change.`, true);
        this.changed('saved');
      });
      return this.writing;
    }

    /** File > Export annotations: the written file's name, or null when the person cancelled. */
    exportAll() {
      return this.doc.invoke('book_annotations_export', { id: this.doc.id, json: this.collection() });
    }

    toStorage() {}

    // ---- Changes ----

    afterStep(reason) {
      if (this.selected && !this.set.records.has(this.selected)) this.selected = null;
      this.drawAll();
      this.persist();
      this.changed(reason);
    }

    /** One undoable step; nothing changes for a book whose marks could not be read. */
    commit(changes, label) {
      if (this.unreadable) return;
      const now = new Date().toISOString();
      const list = changes.map((c) => {
        const key = c.key !== undefined ? c.key : c.after && c.after.key;
        if (c.after && this.set.records.has(key)) return { key, after: Object.assign({}, c.after, { modified: now }) };
        return c;
      });
      this.set.apply(list, label);
      this.afterStep('edit');
    }

    update(key, patch, label = 'Change annotation') {
      const r = this.set.records.get(key);
      if (r) this.commit([{ key, after: Object.assign({}, r, patch) }], label);
    }

    remove(key) { if (this.set.records.has(key)) this.commit([{ key, after: null }], 'Delete annotation'); }
    duplicate() {}
    undo() { if (this.set.canUndo()) { this.set.undo(); this.afterStep('edit'); } }
    redo() { if (this.set.canRedo()) { this.set.redo(); this.afterStep('edit'); } }

    select(key) {
      this.selected = key && this.set.records.has(key) ? key : null;
      this.drawAll();
      this.changed('select');
    }

    selectedRecord() { return this.selected ? this.set.records.get(this.selected) || null : null; }

    setVisible(on) {
      this.visible = Boolean(on);
      this.drawAll();
      this.changed('visible');
    }

    setTool(tool) {
      this.tool = tool;
      if (tool !== 'annotation' && tool !== 'select') this.selected = null;
      this.drawAll();
      this.changed('tool');
      if (root.OmbraAnnotations.BOOK_KINDS.includes(tool)) this.fromSelection(tool);
    }

    /** Shows a mark: its place in the book, then the mark selected. */
    async jump(record) {
      if (!record || !this.foliate) return;
      await this.foliate.goTo(record.cfi);
      this.select(record.key);
    }

    showPreview() { this.drawAll(); }

    // ---- Drawing ----

    wire() {
      const f = this.foliate;
      if (!f) return;
      f.addEventListener('draw-annotation', (e) => this.drawOne(e.detail));
      f.addEventListener('show-annotation', (e) => {
        const key = this.drawn.get(e.detail.value);
        if (!key) return;
        if (!root.OmbraAnnotations.BOOK_KINDS.includes(this.tool) && this.tool !== 'annotation') this.tool = 'annotation';
        this.select(key);
      });
      f.addEventListener('create-overlay', () => setTimeout(() => this.drawAll(), 0));
      f.addEventListener('load', (e) => this.watch(e.detail.doc));
      if (this.doc.renderer) for (const { doc } of this.doc.renderer.getContents()) this.watch(doc);
    }

    watch(doc) {
      if (!doc || this.watched.has(doc)) return;
      this.watched.add(doc);
      const marking = () => root.OmbraAnnotations.BOOK_KINDS.includes(this.tool);
      doc.addEventListener('pointerup', () => setTimeout(() => { if (marking()) this.fromSelection(); }, 0));
      doc.addEventListener('keyup', (e) => { if (e.shiftKey && marking()) this.fromSelection(); });
    }

    drawAll() {
      const f = this.foliate;
      if (!f || !this.helpers) return;
      const wanted = new Map();
      if (this.visible) for (const r of this.set.records.values()) wanted.set(r.cfi, r.key);
      for (const cfi of this.drawn.keys()) if (!wanted.has(cfi)) f.deleteAnnotation({ value: cfi }).catch?.(() => {});
      this.drawn = wanted;
      for (const [cfi, key] of wanted) {
        Promise.resolve(f.addAnnotation({ value: cfi, key })).then((placed) => {
          if (placed === undefined || (placed && placed.index < 0)) this.unplaced(cfi, key);
        }, () => this.unplaced(cfi, key));
      }
    }

    drawer(r) {
      const H = this.helpers;
      const base = r.kind === 'underline' ? H.underline : r.kind === 'strike' ? H.strikethrough : H.highlight;
      const opacity = r.kind === 'note' ? Math.min(r.opacity, 0.35) : r.opacity;
      const selected = r.key === this.selected;
      return (rects, options) => {
        const g = document.createElementNS(SVG, 'g');
        const mark = base(rects, Object.assign({}, options, { color: css(r.color), width: 2 }));
        mark.style.opacity = String(opacity);
        g.append(mark);
        const last = rects[rects.length - 1];
        if (r.kind === 'note' && last) {
          const tab = document.createElementNS(SVG, 'rect');
          for (const [k, v] of [['x', last.right - 3], ['y', last.top - 5], ['width', 8], ['height', 8], ['rx', 2], ['fill', css(r.color)]]) tab.setAttribute(k, v);
          g.append(tab);
        }
        if (selected) g.append(H.outline(rects, { color: SELECTED, width: 2, radius: 2 }));
        return g;
      };
    }

    drawOne({ draw, annotation, doc, range }) {
      const key = annotation.key || this.drawn.get(annotation.value);
      const r = (this.preview && this.preview.key === key && this.preview) || this.set.records.get(key);
      if (!r) return;
      if (r.quote && squash(range && range.toString()) !== squash(r.quote)) {
        this.relocate(r, doc);
        return;
      }
      this.lost.delete(r.key);
      draw(this.drawer(r), {});
    }

    /**
     * A mark whose place the view cannot resolve any more (the text before it got shorter): its
     * quote is looked for in the section the place names, as when the place lands on other words.
     */
    unplaced(cfi, key) {
      const r = this.set.records.get(key);
      const doc = r && r.quote ? this.sectionDoc(cfi) : null;
      if (doc) this.relocate(r, doc);
      else this.lost.add(key);
    }

    /** The loaded document of the section a CFI names, or null. */
    sectionDoc(cfi) {
      let index = -1;
      try {
        index = this.foliate.resolveNavigation(cfi).index;
      } catch (e) {
        return null;
      }
      const contents = this.doc.renderer ? this.doc.renderer.getContents().find((c) => c.index === index) : null;
      return contents ? contents.doc : null;
    }

    /** Moves a mark to where its quote now is, in place and not as a step; lost when it is nowhere. */
    relocate(r, doc) {
      const contents = this.doc.renderer ? this.doc.renderer.getContents().find((c) => c.doc === doc) : null;
      const at = doc && doc.body ? findQuote(bodyText(doc), r.quote, r.around && r.around.prefix, r.around && r.around.suffix) : -1;
      const range = at >= 0 ? rangeAt(doc, at, at + r.quote.length) : null;
      if (!contents || !range) {
        if (!this.lost.has(r.key)) { this.lost.add(r.key); this.changed('loaded'); }
        return;
      }
      const moved = Object.assign({}, r, { cfi: this.foliate.getCFI(contents.index, range) });
      this.set.records.set(r.key, moved);
      this.lost.delete(r.key);
      this.persist();
      setTimeout(() => this.drawAll(), 0);
    }

    // ---- Making marks ----

    chapterAt(index, range) {
      try {
        const item = this.foliate.getProgressOf(index, range).tocItem;
        return item && item.label ? String(item.label).trim() : '';
      } catch (e) {
        return '';
      }
    }

    /** A mark of `kind` on the selected words of the first section that has some. */
    fromSelection(kind = this.tool) {
      const A = root.OmbraAnnotations;
      if (!A.BOOK_KINDS.includes(kind) || !this.allowed || this.unreadable || !this.foliate || !this.doc.renderer) return null;
      for (const { doc, index } of this.doc.renderer.getContents()) {
        const sel = doc && doc.getSelection();
        if (!sel || sel.isCollapsed || sel.rangeCount === 0 || !/\S/.test(sel.toString())) continue;
        const range = sel.getRangeAt(0);
        const cfi = this.foliate.getCFI(index, range);
        const same = this.set.list().find((r) => r.kind === kind && r.cfi === cfi);
        sel.removeAllRanges();
        if (same) {
          this.tool = 'annotation';
          this.select(same.key);
          return same;
        }
        const before = doc.createRange();
        before.setStart(doc.body, 0);
        before.setEnd(range.startContainer, range.startOffset);
        const after = doc.createRange();
        after.setStart(range.endContainer, range.endOffset);
        after.setEnd(doc.body, doc.body.childNodes.length);
        const r = A.create(kind, this.doc.page(), Object.assign({}, A.clone(this.defaults[kind]), {
          cfi, quote: range.toString(), around: { prefix: before.toString().slice(-CONTEXT), suffix: after.toString().slice(0, CONTEXT) },
          chapter: this.chapterAt(index, range),
        }), this.author());
        this.commit([{ after: r }], `Add ${A.KINDS[kind].label.toLowerCase()}`);
        if (kind === 'note' || !this.keepTool) {
          this.tool = 'annotation';
          this.select(r.key);
          if (kind === 'note') this.changed('edit-note');
        }
        return r;
      }
      return null;
    }
  }

  OmbraBookAnnotationLayer.init = (record) => { app = record || {}; };
  const exported = { OmbraBookAnnotationLayer, findQuote, common };
  if (typeof module === 'object' && module && module.exports) module.exports = exported;
  else root.OmbraBookAnnotationLayer = OmbraBookAnnotationLayer;
})(typeof window !== 'undefined' ? window : globalThis);
