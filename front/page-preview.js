// OmbraPagePreview: the launched PDF's first page as the native side drew it while the page and
// the engine loaded, shown in the first page's place at the size the view's automatic zoom will
// give it, and left over the engine's own page 1 until the engine has drawn it. Nothing on it
// answers the pointer: the picture covers the page until then.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  // The view's automatic zoom (pdf.js): fit the width, at most 125 %, and a landscape page
  // whole; its padding beside and below the page.
  const CSS_PER_POINT = 96 / 72;
  const MAX_AUTO = 1.25;
  const SIDE_PADDING = 40;
  const FOOT_PADDING = 5;

  /** The CSS size of a page of w × h points at the automatic zoom in a scroller of this size. */
  function autoSize(w, h, clientWidth, clientHeight) {
    const byWidth = (clientWidth - SIDE_PADDING) / (w * CSS_PER_POINT);
    const byHeight = (clientHeight - FOOT_PADDING) / (h * CSS_PER_POINT);
    const scale = Math.min(MAX_AUTO, w <= h ? byWidth : Math.min(byWidth, byHeight));
    return { width: Math.floor(scale * CSS_PER_POINT * w), height: Math.floor(scale * CSS_PER_POINT * h) };
  }

  class PagePreview {
    /** The launched PDF's picture for the first PDF the page opens; else null. */
    static init(record) { app = record || {}; }

    static ask() {
      return app.launch ? app.launch.takePreview() : null;
    }

    /**
     * Shows `answer` ({width, height, type, picture}) as the first page of `list` in `scroller`; one that the
     * page already shows in its first layout (its `place`, launch.js) moves there as it is.
     */
    constructor(answer, list, scroller) {
      if (answer.place) this.adopt(answer.place, list);
      else this.draw(answer, list, scroller);
    }

    draw(answer, list, scroller) {
      const size = autoSize(answer.width, answer.height, scroller.clientWidth, scroller.clientHeight);
      this.place = document.createElement('div');
      this.place.className = 'page page-preview';
      this.place.style.width = `${size.width}px`;
      this.place.style.height = `${size.height}px`;
      this.picture = new Image();
      this.picture.className = 'page-preview-picture';
      this.picture.alt = '';
      this.picture.src = `data:${answer.type};base64,${answer.picture}`;
      this.place.append(this.picture);
      this.placeIn(list);
      this.picture.decode().then(() => {
        if (this.picture.isConnected) requestAnimationFrame(() => performance.mark('ombra-preview'));
      }, () => this.remove());
    }

    /** The page's own early picture: its size is fixed as drawn, then it joins the view's list. */
    adopt(place, list) {
      const shown = place.getBoundingClientRect();
      const view = place.closest('.launch-view');
      this.place = place;
      this.place.removeAttribute('id');
      this.place.style.width = `${shown.width}px`;
      this.place.style.height = `${shown.height}px`;
      this.picture = place.querySelector('img');
      this.picture.removeAttribute('id');
      this.picture.className = 'page-preview-picture';
      this.placeIn(list);
      if (view) view.remove();
    }

    /** First in the list, its top at the top of the scroller, as the view puts page 1 when it lays it out. */
    placeIn(list) {
      list.prepend(this.place);
      list.parentElement.scrollTop = this.place.offsetTop;
    }

    /** The view has emptied its list for a new document: the picture keeps its place until the pages come. */
    keep(list) {
      if (this.place && !this.place.isConnected) this.placeIn(list);
    }

    /**
     * The engine's page 1 has taken the place: the picture moves over it, and back over it each
     * time the engine empties the page (a new scale) before it has drawn it.
     */
    cover(pageDiv) {
      if (!this.place) return;
      this.place.remove();
      this.place = null;
      const stay = () => { if (this.covering && this.picture.parentNode !== pageDiv) pageDiv.append(this.picture); };
      this.covering = new MutationObserver(stay);
      this.covering.observe(pageDiv, { childList: true });
      stay();
    }

    /** The engine has drawn page 1: the picture goes once that drawing is on screen. */
    done() {
      requestAnimationFrame(() => requestAnimationFrame(() => this.remove()));
    }

    remove() {
      if (this.covering) this.covering.disconnect();
      this.covering = null;
      if (this.place) this.place.remove();
      this.place = null;
      this.picture.remove();
    }
  }

  PagePreview.autoSize = autoSize;
  if (typeof module === 'object' && module && module.exports) module.exports = { PagePreview, autoSize };
  else root.OmbraPagePreview = PagePreview;
})(typeof window !== 'undefined' ? window : globalThis);
