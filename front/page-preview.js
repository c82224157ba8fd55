// OmbraPagePreview: the launched PDF's first page as the native side drew it while the page and
// the engine loaded, shown in the first page's place at the size the view's automatic zoom will
// give it, and left over the engine's own page 1 until the engine has drawn it. Nothing on it
// answers the pointer: the picture covers the page until then.
(function (root) {
  'use strict';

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
    static ask() {
      return root.OmbraLaunch ? root.OmbraLaunch.takePreview() : null;
    }

    /** Shows `answer` ({width, height, png}) as the first page of `list` in `scroller`. */
    constructor(answer, list, scroller) {
      const size = autoSize(answer.width, answer.height, scroller.clientWidth, scroller.clientHeight);
      this.place = document.createElement('div');
      this.place.className = 'page page-preview';
      this.place.style.width = `${size.width}px`;
      this.place.style.height = `${size.height}px`;
      this.picture = new Image();
      this.picture.className = 'page-preview-picture';
      this.picture.alt = '';
      this.picture.src = `data:image/png;base64,${answer.png}`;
      this.place.append(this.picture);
      list.prepend(this.place);
      this.picture.decode().then(() => {
        if (this.picture.isConnected) requestAnimationFrame(() => performance.mark('ombra-preview'));
      }, () => this.remove());
    }

    /** The engine's page 1 has taken the place: the picture moves over it. */
    cover(pageDiv) {
      if (!this.place) return;
      pageDiv.append(this.picture);
      this.place.remove();
      this.place = null;
    }

    /** The engine has drawn page 1: the picture goes once that drawing is on screen. */
    done() {
      requestAnimationFrame(() => requestAnimationFrame(() => this.remove()));
    }

    remove() {
      if (this.place) this.place.remove();
      this.place = null;
      this.picture.remove();
    }
  }

  PagePreview.autoSize = autoSize;
  if (typeof module === 'object' && module && module.exports) module.exports = { PagePreview, autoSize };
  else root.OmbraPagePreview = PagePreview;
})(typeof window !== 'undefined' ? window : globalThis);
