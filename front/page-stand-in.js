// OmbraPageStandIn: a page far from the view, in the engine viewer's list of page views in place of
// the engine's own view. It keeps what the viewer sets on every page (zoom, rotation, label, the
// engine's page once fetched) and answers the viewer's walks over all pages without an element or
// a drawing; anything that needs the page's element or drawing makes the real view (`real()`),
// which takes the stand-in's place in the list.
(function (root) {
  'use strict';

  /** A page view's rendering state before it is drawn. */
  const INITIAL = 0;

  class PageStandIn {
    /**
     * `kind` is what a document's stand-ins share: its viewer and the viewer's list of page views,
     * the engine's page view class, the options the viewer gave its first page view, and the
     * engine's CSS pixels per PDF unit.
     */
    constructor(kind, id, viewport) {
      this.kind = kind;
      this.id = id;
      this.viewport = viewport;
      this.scale = kind.options.scale;
      this.rotation = 0;
      this.pdfPageRotate = viewport.rotation;
      this.pdfPage = null;
      this.pageLabel = null;
      this.optionalContent = kind.options.optionalContentConfigPromise || null;
    }

    /** A stand-in keeping a real view's state, for when that view goes. */
    static of(view, kind) {
      const s = new PageStandIn(kind, view.id, view.viewport);
      s.scale = view.scale;
      s.rotation = view.rotation;
      s.pdfPageRotate = view.pdfPageRotate;
      s.pdfPage = view.pdfPage;
      s.pageLabel = view.pageLabel;
      s.optionalContent = view._optionalContentConfigPromise || s.optionalContent;
      return s;
    }

    get renderingId() { return `page${this.id}`; }
    get renderingState() { return INITIAL; }
    get width() { return this.viewport.width; }
    get height() { return this.viewport.height; }
    get div() { return this.real().div; }

    /** Draws the page as the real view; a page fetched for the stand-in after that view was made goes with it. */
    draw() {
      const view = this.real();
      if (!view.pdfPage && this.pdfPage) view.setPdfPage(this.pdfPage);
      return view.draw();
    }

    setPdfPage(pdfPage) {
      this.pdfPage = pdfPage;
      this.pdfPageRotate = pdfPage.rotate;
      this.viewport = pdfPage.getViewport({ scale: this.scale * this.kind.cssUnits, rotation: this.totalRotation() });
    }

    update({ scale = 0, rotation = null, optionalContentConfigPromise = null } = {}) {
      this.scale = scale || this.scale;
      if (typeof rotation === 'number') this.rotation = rotation;
      if (optionalContentConfigPromise instanceof Promise) this.optionalContent = optionalContentConfigPromise;
      this.viewport = this.viewport.clone({ scale: this.scale * this.kind.cssUnits, rotation: this.totalRotation() });
    }

    totalRotation() { return (this.rotation + this.pdfPageRotate) % 360; }

    setPageLabel(label) { this.pageLabel = typeof label === 'string' ? label : null; }

    // Nothing drawn, nothing to let go of but the engine's page.
    reset() {}
    cancelRendering() {}
    toggleEditingMode() {}
    destroy() { if (this.pdfPage) this.pdfPage.cleanup(); }

    /** The engine's view of this page, made now with the stand-in's state, in its place in the list. */
    real() {
      const { viewer, list, View, options } = this.kind;
      const current = list[this.id - 1];
      if (current && current !== this) return current instanceof PageStandIn ? current.real() : current;
      const view = new View(Object.assign({}, options, {
        container: null,
        id: this.id,
        scale: this.scale,
        defaultViewport: this.viewport,
        optionalContentConfigPromise: this.optionalContent,
      }));
      view.rotation = this.rotation;
      view.pdfPageRotate = this.pdfPageRotate;
      if (this.pdfPage) view.setPdfPage(this.pdfPage);
      if (this.pageLabel !== null) view.setPageLabel(this.pageLabel);
      if (viewer.annotationEditorMode > 0) view.toggleEditingMode(true);
      if (current === this) list[this.id - 1] = view;
      return view;
    }
  }

  if (typeof module === 'object' && module && module.exports) module.exports = { PageStandIn };
  else root.OmbraPageStandIn = PageStandIn;
})(typeof window !== 'undefined' ? window : globalThis);
