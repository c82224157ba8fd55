// OmbraPagePictures: the pages of a PDF's view shown from pictures the native side draws with
// poppler, loaded by address as images (decoded off the page's thread) and laid where the engine
// lays its canvas; the engine keeps the text, links, annotation and form layers. A page poppler
// cannot draw, or a document it cannot open, is drawn by the engine's canvas as before.
(function (root) {
  'use strict';

  const ROUTE = 'page-picture';
  /** Asked again at most this often when a picture was dropped while the view still drew its page. */
  const RETRIES = 4;
  /** How long a dropped picture waits for the view to want its page again before it is asked again. */
  const WANT_WAIT_MS = 1000;
  /** How the engine names a file annotation: its object number, "R", and a generation above 0. */
  const REF = /^\d+R(\d+)?$/;

  /** An error the engine's page view takes for a drawing called off. */
  function cancelledError(pdfjsLib) {
    const E = pdfjsLib && pdfjsLib.RenderingCancelledException;
    return E ? new E('The picture was not needed any more.', 'picture') : Object.assign(new Error('cancelled'), { name: 'RenderingCancelledException' });
  }

  /**
   * Revisions are counted across the page's documents: a document opened again under its id (a
   * reload) never names a picture of the one before.
   */
  let revisions = 0;

  const sameList = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

  class PagePictures {
    /** `doc` gives `id`, `invoke` and `engine` (its pdfjsLib). */
    constructor(doc) {
      this.doc = doc;
      this.revision = ++revisions;
      this.wanted = [];
      /**
       * Settles once the native side knows what the current revision leaves out; first, that it
       * holds nothing of a document opened before under this id (a reload).
       */
      this.ready = Promise.resolve(doc.invoke('page_pictures_forget', { id: doc.id })).catch(() => {});
      this.leftOut = '';
      this.failedDocument = false;
      /** Settles once the native side has the last list told. */
      this.told = Promise.resolve();
      this.waiters = [];
    }

    address(view, width, height) {
      return `${ROUTE}/${this.doc.id}/${this.revision}/${view.id}/${view.rotation % 360}/${width}x${height}`;
    }

    /**
     * The pages in and near the view, most urgent first: the native side draws them in that
     * order and drops what is no longer among them.
     */
    want(pages) {
      if (sameList(pages, this.wanted) || this.doc.destroyed) return;
      this.wanted = pages.slice();
      this.told = Promise.resolve(this.doc.invoke('page_pictures_want', { id: this.doc.id, revision: this.revision, pages: this.wanted })).catch(() => {});
      for (const check of this.waiters.splice(0)) check();
    }

    /**
     * The file annotations the page draws itself (changed, moved or deleted ones): from a new
     * revision on, poppler leaves them out and the pages are drawn again.
     */
    leave(refs) {
      const key = refs.slice().sort().join(',');
      if (key === this.leftOut) return false;
      this.leftOut = key;
      this.renew(refs);
      return true;
    }

    /** The file changed (a save): every picture is drawn again from it. */
    renew(refs = this.leftOut ? this.leftOut.split(',') : []) {
      this.revision = ++revisions;
      const revision = this.revision;
      const pages = this.wanted;
      this.wanted = [];
      this.ready = Promise.resolve(this.doc.invoke('page_pictures_leave', { id: this.doc.id, revision, objects: refs }))
        .catch(() => {}).then(() => { if (revision === this.revision) this.want(pages); });
    }

    /**
     * The view's drawing as a render task: its picture, or the engine's drawing where poppler
     * cannot draw the page. `options` is what the view would give the engine (its canvas sized).
     */
    task(view, options) {
      const { canvas } = options;
      const { pdfjsLib } = this.doc.engine;
      if (this.failedDocument || !canvas || !canvas.width || !canvas.height) return view.pdfPage.render(options);
      let engineTask = null;
      let cancelled = false;
      const task = {
        onContinue: null,
        onError: null,
        separateAnnots: false,
        // The view is told at once, as the engine tells it: it clears the canvas it gave this
        // drawing before it starts the next one, which would otherwise lose its own.
        cancel: (extra) => {
          if (cancelled) return;
          cancelled = true;
          if (engineTask) engineTask.cancel(extra);
          if (task.onError) task.onError(cancelledError(pdfjsLib));
        },
      };
      const stop = () => { throw cancelledError(pdfjsLib); };
      const { width, height } = canvas;
      const byEngine = () => {
        engineTask = view.pdfPage.render(options);
        engineTask.onContinue = task.onContinue;
        // Called off, the drawing leaves what the view shows to the drawing that follows it.
        return engineTask.promise.then(() => this.shownByEngine(view, canvas))
          .finally(() => { task.separateAnnots = engineTask.separateAnnots; });
      };
      task.promise = (async () => {
        // Annotations the engine draws on canvases of their own (check boxes, buttons, fields
        // that cannot be typed in) come from its drawing of the page: the page is the engine's.
        // Asked of the engine's worker while the picture comes, not before it.
        const owned = this.ownCanvases(view);
        this.followChanges();
        for (let attempt = 0; ; attempt++) {
          await this.ready;
          if (cancelled) stop();
          const revision = this.revision;
          const picture = await this.load(this.address(view, width, height));
          if (cancelled) stop();
          if (await owned) return byEngine();
          if (cancelled) stop();
          if (picture) return this.place(view, canvas, picture);
          if (revision !== this.revision && attempt < RETRIES) continue;
          const failed = await Promise.resolve(this.doc.invoke('page_picture_failed', { id: this.doc.id, revision, page: view.id })).catch(() => true);
          if (cancelled) stop();
          if (failed || attempt >= RETRIES) return byEngine();
          await this.wantedAgain(view.id);
          if (cancelled) stop();
        }
      })();
      return task;
    }

    async ownCanvases(view) {
      try {
        const annotations = await view.pdfPage.getAnnotations({ intent: 'display' });
        return annotations.some((a) => a.hasOwnCanvas);
      } catch (e) {
        return false;
      }
    }

    /** What the engine leaves off its canvas (its storage's changed annotations), poppler leaves out. */
    followChanges() {
      const storage = this.doc.pdf && this.doc.pdf.annotationStorage;
      const changed = storage && storage.modifiedIds;
      const refs = changed && changed.ids ? [...changed.ids].filter((r) => REF.test(r)) : [];
      this.leave(refs);
    }

    /** Page n's picture for the navigation pane, turned by `rotation`, or null where there is none. */
    async thumbnail(n, rotation, width, height) {
      if (this.failedDocument || !width || !height) return null;
      await this.ready;
      return this.load(`${ROUTE}/${this.doc.id}/${this.revision}/${n}/${rotation % 360}/${width}x${height}/thumbnail`);
    }

    /** The decoded picture at `address`, or null where none came. */
    async load(address) {
      const img = new Image();
      img.alt = '';
      img.decoding = 'async';
      img.className = 'page-picture';
      img.setAttribute('aria-hidden', 'true');
      img.draggable = false;
      img.src = address;
      try {
        await img.decode();
        return img;
      } catch (e) {
        img.src = '';
        return null;
      }
    }

    /**
     * The picture takes the canvas's place in the view's canvas wrapper: the canvas, never drawn
     * on, holds no pixels and stays hidden, and the pictures shown before (another zoom) go.
     */
    place(view, canvas, picture) {
      canvas.hidden = true;
      const wrapper = view.div && view.div.querySelector('.canvasWrapper');
      if (!wrapper) return;
      for (const old of wrapper.querySelectorAll(':scope > img.page-picture')) old.remove();
      wrapper.prepend(picture);
    }

    /**
     * The engine drew the page: its canvas is shown (the view puts a new canvas in place of the one
     * before, which a picture left out of the page) and a picture shown before goes.
     */
    shownByEngine(view, canvas) {
      const wrapper = view.div && view.div.querySelector('.canvasWrapper');
      if (!wrapper) return;
      if (view.canvas === canvas && !canvas.isConnected) wrapper.prepend(canvas);
      for (const old of wrapper.querySelectorAll(':scope > img.page-picture')) old.remove();
    }

    /**
     * A picture was dropped: the native side had not heard that the view wants the page, or the
     * view moved on. Settles once the native side has the view's list with the page in it, or
     * after a moment (the view calls the drawing off when it no longer wants the page).
     */
    wantedAgain(n) {
      return new Promise((resolve) => {
        const done = () => { clearTimeout(timer); resolve(); };
        const timer = setTimeout(done, WANT_WAIT_MS);
        const check = () => (this.wanted.includes(n) ? this.told.then(done) : this.waiters.push(check));
        check();
      });
    }

    /** The document is closed: the native side lets its pictures go. */
    forget() {
      return Promise.resolve(this.doc.invoke('page_pictures_forget', { id: this.doc.id })).catch(() => {});
    }
  }

  if (typeof module === 'object' && module && module.exports) module.exports = { PagePictures };
  else root.OmbraPagePictures = PagePictures;
})(typeof window !== 'undefined' ? window : globalThis);
