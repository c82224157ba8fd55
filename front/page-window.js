// OmbraPageWindow: a long PDF keeps in the page only the page views near the view. The engine's
// viewer holds a view object for every page; the window keeps in its list only the blocks (a page,
// or a spread of pages) within REACH of the view, with a spacer above and below standing in for
// the rest, and moves with scrolling. A block that leaves lets go of its drawing.
(function (root) {
  'use strict';

  /** Blocks kept on each side of the block in the middle of the view. */
  const REACH = 6;
  /** How far the middle may move from the window's centre before the window follows. */
  const SLACK = 3;
  /** The viewer's scroll mode this window works in (vertical); the paged mode shows one spread itself. */
  const VERTICAL = 0;
  /** A page view's rendering state before it is drawn. */
  const INITIAL = 0;
  /** Space between blocks before one has been measured (the engine's page border and margin). */
  const CHROME = 11;

  const spacer = () => {
    const s = document.createElement('div');
    s.className = 'page-spacer';
    s.setAttribute('aria-hidden', 'true');
    return s;
  };

  class PageWindow {
    constructor(viewer, list) {
      this.viewer = viewer;
      this.list = list;
      this.blocks = null;
      this.from = 0;
      this.to = -1;
      this.strides = new Map(); // measured distance to the next block, by the block's height
      this.chrome = CHROME;
      this.top = spacer();
      this.bottom = spacer();
      this.wrap();
    }

    /** The viewer's own methods, wrapped so that it only ever sees the views in the page. */
    wrap() {
      const v = this.viewer;
      const visible = v._getVisiblePages.bind(v);
      const setPage = v._setCurrentPageNumber.bind(v);
      const scrollTo = v.scrollPageIntoView.bind(v);
      v._getVisiblePages = () => {
        if (!this.active()) return visible();
        this.follow();
        const all = v._pages;
        v._pages = this.shownViews();
        try { return visible(); } finally { v._pages = all; }
      };
      v._setCurrentPageNumber = (n, reset) => {
        if (reset && this.active()) this.reveal(n);
        return setPage(n, reset);
      };
      v.scrollPageIntoView = (params) => {
        if (params && this.active()) this.reveal(params.pageNumber);
        return scrollTo(params);
      };
    }

    active() {
      return this.viewer._scrollMode === VERTICAL && this.viewer._pages.length > 0 && this.ensure();
    }

    /** Takes the blocks from the list when the viewer has laid it out anew; false when it has none. */
    ensure() {
      if (this.blocks && this.pages === this.viewer._pages && this.top.parentNode === this.list) return true;
      const byDiv = new Map(this.viewer._pages.map((view) => [view.div, view]));
      const blocks = [];
      for (const el of [...this.list.children]) {
        if (el === this.top || el === this.bottom) continue;
        const views = byDiv.has(el) ? [byDiv.get(el)] : [...el.querySelectorAll('.page')].map((d) => byDiv.get(d)).filter(Boolean);
        if (views.length > 0) blocks.push({ el, views });
      }
      if (blocks.length === 0) return false;
      this.pages = this.viewer._pages;
      this.blocks = blocks;
      // All leave at once, before anything measures the list: it is never laid out whole.
      this.list.replaceChildren(this.top, this.bottom);
      this.from = 0;
      this.to = -1;
      this.place(this.indexOfPage(this.viewer._currentPageNumber || 1));
      return true;
    }

    indexOfPage(n) {
      const i = this.blocks.findIndex((b) => b.views.some((view) => view.id === n));
      return i < 0 ? 0 : i;
    }

    shownViews() {
      const out = [];
      for (let i = this.from; i <= this.to; i++) out.push(...this.blocks[i].views);
      return out;
    }

    // ---- Geometry ----

    heightOf(block) {
      let h = 0;
      for (const view of block.views) h = Math.max(h, Math.round(view.viewport.height));
      return h;
    }

    strideOf(block) {
      const h = this.heightOf(block);
      return this.strides.get(h) ?? h + this.chrome;
    }

    span(from, to) {
      let sum = 0;
      for (let i = from; i <= to; i++) sum += this.strideOf(this.blocks[i]);
      return sum;
    }

    /** Learns the distance from each shown block to the next, by the block's height. */
    measure() {
      for (let i = this.from; i < this.to; i++) {
        const b = this.blocks[i];
        const stride = this.blocks[i + 1].el.offsetTop - b.el.offsetTop;
        if (stride <= 0) continue;
        const h = this.heightOf(b);
        this.strides.set(h, stride);
        this.chrome = stride - h;
      }
    }

    /** The block at the height y of the list: among the shown by their places, elsewhere by the strides. */
    blockAt(y) {
      const first = this.blocks[this.from].el.offsetTop;
      if (y < first) return this.walk(0, y - this.top.offsetTop);
      const end = this.bottom.offsetTop;
      if (y >= end) return this.walk(this.to + 1, y - end);
      for (let i = this.to; i > this.from; i--) if (this.blocks[i].el.offsetTop <= y) return i;
      return this.from;
    }

    walk(start, offset) {
      let i = start;
      let at = 0;
      while (i < this.blocks.length - 1) {
        at += this.strideOf(this.blocks[i]);
        if (at > offset) break;
        i++;
      }
      return Math.min(i, this.blocks.length - 1);
    }

    // ---- Moving ----

    /** Moves the window when the middle of the view has come near its edge. */
    follow() {
      const s = this.viewer.container;
      const middle = this.blockAt(s.scrollTop + s.clientHeight / 2);
      if (!this.covers(middle)) this.place(middle);
      else this.fitSpacers();
    }

    /** Puts page n's block in the window (before the viewer scrolls to it). */
    reveal(n) {
      const i = this.indexOfPage(n);
      if (!this.covers(i)) this.place(i);
      else this.fitSpacers();
    }

    /** Whether the window reaches far enough on both sides of block i. */
    covers(i) {
      const last = this.blocks.length - 1;
      return this.from <= Math.max(0, i - REACH + SLACK) && this.to >= Math.min(last, i + REACH - SLACK);
    }

    /** Shows the blocks within REACH of block `centre`; what stays keeps its place on screen. */
    place(centre) {
      const last = this.blocks.length - 1;
      const from = Math.max(0, centre - REACH);
      const to = Math.min(last, centre + REACH);
      const s = this.viewer.container;
      const keep = Math.max(from, this.from) <= Math.min(to, this.to);
      const anchor = keep ? this.blocks[Math.min(Math.max(this.blockAt(s.scrollTop), from, this.from), to, this.to)] : null;
      const before = anchor ? anchor.el.offsetTop : 0;
      for (let i = this.from; i <= this.to; i++) if (i < from || i > to) this.leave(this.blocks[i]);
      if (keep) {
        this.top.after(...this.blocks.slice(from, this.from).map((b) => b.el));
        this.bottom.before(...this.blocks.slice(this.to + 1, to + 1).map((b) => b.el));
      } else {
        this.top.after(...this.blocks.slice(from, to + 1).map((b) => b.el));
      }
      this.from = from;
      this.to = to;
      this.fitSpacers();
      this.measure();
      this.fitSpacers();
      if (anchor) s.scrollTop += anchor.el.offsetTop - before;
    }

    fitSpacers() {
      const set = (el, px) => { if (el.style.height !== px) el.style.height = px; };
      set(this.top, `${this.span(0, this.from - 1)}px`);
      set(this.bottom, `${this.span(this.to + 1, this.blocks.length - 1)}px`);
    }

    /** A block out of the window lets go of its drawing and leaves the page. */
    leave(block) {
      for (const view of block.views) if (view.renderingState !== INITIAL) view.destroy();
      block.el.remove();
    }

    /** How many page views are in the page (for the tests and the benchmark). */
    count() {
      return this.list.querySelectorAll('.page').length;
    }
  }

  PageWindow.REACH = REACH;
  if (typeof module === 'object' && module && module.exports) module.exports = { PageWindow };
  else root.OmbraPageWindow = PageWindow;
})(typeof window !== 'undefined' ? window : globalThis);
