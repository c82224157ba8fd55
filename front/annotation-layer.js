// OmbraAnnotationLayer: the annotations of one open PDF. The file's own annotations are read into
// the document's AnnotationSet page by page; every change is one undoable step of that set; before
// a save the set's entries go into pdf.js's annotation storage, from which pdf.js writes the PDF
// objects. pdf.js keeps painting the file's unchanged annotations; a changed or deleted one is
// left out of its canvas.
(function (root) {
  'use strict';

  /** pdf.js writes every storage value whose key starts with its editor prefix; ours add a word. */
  const STORAGE_PREFIX = 'pdfjs_internal_editor_ombra';
  const HASH_PREFIX = 'ombra:';

  const A = () => root.OmbraAnnotations;
  const nowText = () => new Date().toISOString();

  class OmbraAnnotationLayer {
    constructor(doc, opts) {
      this.doc = doc;
      this.opts = opts || {};
      this.set = new (A().AnnotationSet)();
      this.visible = true;
      this.loadedPages = new Map(); // page -> the promise of its reading
      this.hookStorage();
      if (doc.eventBus) doc.eventBus.on('pagerendered', (e) => { this.loadPage(e.pageNumber).catch(() => {}); });
    }

    author() {
      const a = this.opts.author;
      return String((typeof a === 'function' ? a() : a) || '');
    }

    /** Tells the owner what happened: "loaded", "edit", "saved", "unsaved". */
    changed(what) {
      if (typeof this.opts.onChange === 'function') this.opts.onChange(this, what);
    }

    // ---- What pdf.js leaves off its canvas ----

    hookStorage() {
      const storage = this.doc.pdf && this.doc.pdf.annotationStorage;
      if (!storage) return;
      Object.defineProperty(storage, 'modifiedIds', { configurable: true, get: () => this.hiddenIds() });
    }

    /** Changed and deleted file annotations; every file annotation while annotations are hidden. */
    hiddenIds() {
      const set = this.set;
      const ids = this.visible
        ? set.hiddenRefs()
        : [...set.records.values(), ...set.deleted.values()].filter((r) => r.ref).map((r) => r.ref);
      const sorted = [...new Set(ids)].sort();
      return { ids: new Set(sorted), hash: sorted.length > 0 ? HASH_PREFIX + sorted.join(',') : '' };
    }

    /** Redraws the pages' canvases, so a change to a file annotation shows. */
    rerender() {
      try {
        if (this.doc.viewer) this.doc.viewer.refresh();
      } catch (e) {
        // The next render of the page shows it.
      }
    }

    // ---- Reading the file's annotations ----

    /** Reads one page's annotations once; a failure is forgotten so a later call tries again. */
    loadPage(n) {
      if (!this.loadedPages.has(n)) {
        const reading = this.readPage(n).catch((e) => {
          this.loadedPages.delete(n);
          throw e;
        });
        this.loadedPages.set(n, reading);
      }
      return this.loadedPages.get(n);
    }

    async readPage(n) {
      const page = await this.doc.pdf.getPage(n);
      const found = await page.getAnnotations();
      this.set.addFromFile(found.map((a) => A().fromPdf(a, n)).filter(Boolean));
      this.changed('loaded');
    }

    async loadAll() {
      const count = typeof this.doc.pageCount === 'function' ? this.doc.pageCount() : 0;
      for (let n = 1; n <= count; n += 1) await this.loadPage(n);
    }

    // ---- Changes ----

    isFileRecord(key) {
      return this.set.fileKeys.has(key);
    }

    /** A file record's new version carries the marks that say it differs from the file. */
    marked(change, now) {
      if (!change.after || !this.isFileRecord(change.key)) return change;
      const present = this.set.records.get(change.key);
      const after = Object.assign(A().clone(change.after), { changedFromFile: true, modified: now });
      if (present && (present.contents || '') !== (after.contents || '')) after.contentsChanged = true;
      return { key: change.key, after };
    }

    /** One undoable step of changes [{key, after}] (after null deletes). */
    commit(changes, label) {
      const now = nowText();
      const step = this.set.apply(changes.map((c) => this.marked(c, now)), label);
      if (step.changes.some((c) => this.isFileRecord(c.key))) this.rerender();
      this.changed('edit');
      return step;
    }

    add(record) {
      const kind = A().KINDS[record.kind];
      const label = kind ? kind.label.toLowerCase() : 'annotation';
      return this.commit([{ key: record.key, after: record }], `Add ${label}`);
    }

    update(key, patch, label) {
      const present = this.set.records.get(key);
      if (!present || !A().movable(present)) return null;
      const after = Object.assign(A().clone(present), patch);
      after.rect = A().boundsOf(after);
      return this.commit([{ key, after }], label || 'Change annotation');
    }

    remove(key) {
      const present = this.set.records.get(key);
      if (!present || present.editable === false) return null;
      return this.commit([{ key, after: null }], 'Delete annotation');
    }

    undo() { return this.travel(this.set.undo()); }
    redo() { return this.travel(this.set.redo()); }

    travel(step) {
      if (!step) return null;
      if (step.changes.some((c) => this.isFileRecord(c.key))) this.rerender();
      this.changed('edit');
      return step;
    }

    // ---- Saving and printing ----

    /** Puts exactly the set's current entries into pdf.js's annotation storage. */
    toStorage() {
      const storage = this.doc.pdf.annotationStorage;
      const old = [...storage].map(([key]) => key).filter((key) => key.startsWith(STORAGE_PREFIX));
      for (const key of old) storage.remove(key);
      this.set.storageEntries(new Date()).forEach((entry, i) => storage.setValue(STORAGE_PREFIX + i, entry));
    }
  }

  OmbraAnnotationLayer.STORAGE_PREFIX = STORAGE_PREFIX;
  root.OmbraAnnotationLayer = OmbraAnnotationLayer;
})(window);
