// OmbraPageWindow: a long PDF keeps only the page views near the view. The engine's viewer lists a
// view for every page; the window fills that list with light stand-ins (OmbraPageStandIn) and keeps
// in the page only the blocks (a page, or a spread of pages) within REACH of the view, as the
// engine's real views, with a spacer above and below standing in for the rest, and moves with
// scrolling. A block that leaves lets go of its drawing, and its views become stand-ins again.
(function (root) {
  'use strict';

  /** Blocks kept on each side of the block in the middle of the view. */
  const REACH = 6;
  /** How far the middle may move from the window's centre before the window follows. */
  const SLACK = 3;
  /** The viewer's scroll mode this window works in (vertical); the paged mode shows one spread itself. */
  const VERTICAL = 0;
  const PAGED = 3;
  /** The viewer's spread mode without spreads: with spreads it draws two pages ahead, not one. */
  const NO_SPREADS = 0;
  /** A page view's rendering states: before it is drawn, being drawn, and drawing paused for another page. */
  const INITIAL = 0;
  const RUNNING = 1;
  const PAUSED = 2;
  /** Space between blocks before one has been measured (the engine's page border and margin). */
  const CHROME = 11;

  const StandIn = root.OmbraPageStandIn;
  /** What the viewer sees of a document that is not shown: no page in view. */
  const noneVisible = () => ({ first: null, last: null, views: [], ids: new Set() });

  const spacer = () => {
    const s = document.createElement('div');
    s.className = 'page-spacer';
    s.setAttribute('aria-hidden', 'true');
    return s;
  };

  class PageWindow {
    /** `engine` gives the engine's page view class (`PageView`) and its CSS pixels per PDF unit (`cssUnits`). */
    constructor(viewer, list, engine) {
      this.viewer = viewer;
      this.list = list;
      this.engine = engine;
      this.kind = null;
      this.pages = null;
      this.parity = -1; // the first page of each spread, as the viewer's spread mode minus one; -1 without spreads
      this.length = 0;
      this.spreads = new Map(); // the element of each spread in the window, by its block
      this.from = 0;
      this.to = -1;
      this.strides = new Map(); // measured distance to the next block, by the block's height
      this.chrome = CHROME;
      this.top = spacer();
      this.bottom = spacer();
      this.asked = 0; // a page gone to while the document was not shown
      this.seen = null; // the pages the viewer last found in the view
      this.wrap();
    }

    /** Whether the document is shown: a hidden one has no layout to measure or scroll. */
    laidOut() {
      return this.viewer.container.clientHeight > 0;
    }

    /** The document is shown again: a page asked for meanwhile is scrolled to, and what is in view is drawn. */
    shown() {
      if (!this.laidOut() || this.viewer.pagesCount === 0) return;
      if (this.asked) {
        const n = this.asked;
        this.asked = 0;
        this.viewer.scrollPageIntoView({ pageNumber: n });
      }
      this.viewer.update();
    }

    /** The viewer's own methods, wrapped so that it only ever sees the views in the page (the members
     * pdf.js does not publish are checked at build by tools/privates.mjs). */
    wrap() {
      const v = this.viewer;
      const visible = v._getVisiblePages.bind(v);
      const setPage = v._setCurrentPageNumber.bind(v);
      const scrollTo = v.scrollPageIntoView.bind(v);
      v._getVisiblePages = () => {
        if (!this.laidOut()) return noneVisible();
        if (!this.active()) return visible();
        this.follow();
        const all = v._pages;
        v._pages = this.shownViews();
        let seen;
        try { seen = visible(); } finally { v._pages = all; }
        this.stopLeft(seen);
        this.seen = seen;
        return seen;
      };
      v._setCurrentPageNumber = (n, reset) => {
        if (reset && !this.laidOut()) this.asked = n;
        if (reset && this.active()) this.reveal(n);
        const done = setPage(n, reset);
        if (v.scrollMode === PAGED) this.trim(v.currentPageNumber);
        return done;
      };
      v.scrollPageIntoView = (params) => {
        if (params && !this.laidOut()) this.asked = params.pageNumber;
        if (params && this.active()) this.reveal(params.pageNumber);
        return scrollTo(params);
      };
      v._newPageView = (options) => this.standIn(options);
      v._layOutPages = () => this.layOut();
      // A view is drawn once its page has come from the engine; by then it may have left the window.
      const queue = v.renderingQueue;
      const render = queue.renderView.bind(queue);
      queue.renderView = (view) => (this.gone(view.pageView || view) || this.waits(view) ? false : render(view));
    }

    /**
     * A page not yet drawn waits while another page in the view is being drawn: started, it would
     * pause that drawing, and with the view moving fast each page coming in would pause the last
     * one and none would be finished. The queue asks again as that drawing ends.
     */
    waits(view) {
      if (view.renderingState !== INITIAL || !this.seen || !this.active()) return false;
      return this.seen.views.some((seen) => seen.view !== view && seen.view.renderingState === RUNNING);
    }

    /**
     * Pages out of the view stop being drawn, all but those the engine draws ahead (on the side the
     * view moves to, as it picks that side): the engine's worker and the page turn to the pages
     * coming into view (a paused drawing would otherwise keep the worker reading its page). A page
     * the engine draws ahead is left alone, or its drawing would be stopped and started again
     * without end.
     */
    stopLeft(seen) {
      if (!seen.first) return;
      const ahead = this.viewer.spreadMode === NO_SPREADS ? 1 : 2;
      const down = seen.first.id === 1 || (seen.last.id !== this.pages.length && this.viewer.scroll.down);
      const [low, high] = down ? [seen.first.id, seen.last.id + ahead] : [seen.first.id - ahead, seen.last.id];
      for (const view of this.shownViews()) {
        if (view instanceof StandIn || (view.id >= low && view.id <= high)) continue;
        if (view.renderingState === RUNNING || view.renderingState === PAUSED) view.reset();
      }
    }

    /** Whether a view has given its place in the viewer's list to another (it left the window). */
    gone(view) {
      return this.kind !== null && this.kind.list[view.id - 1] !== view;
    }

    /** The viewer makes its document's page views: each is a stand-in until it comes near the view. */
    standIn(options) {
      if (options.id === 1 || !this.kind) {
        this.kind = { viewer: this.viewer, list: this.viewer._pages, View: this.engine.PageView, cssUnits: this.engine.cssUnits, options };
      }
      return new StandIn(this.kind, options.id, options.defaultViewport);
    }

    active() {
      return this.viewer.scrollMode === VERTICAL && this.viewer._pages.length > 0 && this.ensure();
    }

    /** The viewer's spreads changed, or it left the paged mode: the window lays the list out anew. */
    layOut() {
      if (this.viewer.scrollMode !== VERTICAL) return false;
      this.pages = null;
      this.ensure();
      return true;
    }

    /** Lays the list out when the viewer has a new one or has emptied the page; false when it has no pages. */
    ensure() {
      const v = this.viewer;
      if (this.pages === v._pages && this.top.parentNode === this.list) return true;
      if (v._pages.length === 0) return false;
      this.pages = v._pages;
      this.parity = v.spreadMode - 1;
      this.length = this.blockIndex(this.pages.length) + 1;
      this.spreads.clear();
      // All leave at once, before anything measures the list: it is never laid out whole.
      this.list.replaceChildren(this.top, this.bottom);
      this.from = 0;
      this.to = -1;
      this.place(this.blockOfPage(v.currentPageNumber || 1));
      for (const view of this.pages) if (!(view instanceof StandIn) && !this.holds(view.id)) this.release(view);
      return true;
    }

    // ---- Blocks ----

    /** The block that holds page n (spreads begin at the viewer's parity, as it lays them out itself). */
    blockIndex(n) {
      return this.parity < 0 ? n - 1 : this.parity === 0 ? Math.floor((n - 1) / 2) : Math.floor(n / 2);
    }

    /** The block of page n, within the list. */
    blockOfPage(n) {
      return Math.min(Math.max(this.blockIndex(n), 0), Math.max(this.length - 1, 0));
    }

    /** The page numbers of block i. */
    pagesOf(i) {
      if (this.parity < 0) return [i + 1];
      const first = this.parity === 0 ? 2 * i + 1 : Math.max(1, 2 * i);
      const last = Math.min(this.parity === 0 ? 2 * i + 2 : 2 * i + 1, this.pages.length);
      const out = [];
      for (let n = first; n <= last; n++) out.push(n);
      return out;
    }

    viewOf(n) {
      return this.pages[n - 1];
    }

    /** Block i's element: its page's, or a spread holding its pages' (made as it enters the window). */
    elementOf(i) {
      if (this.parity < 0) return this.viewOf(i + 1).div;
      let el = this.spreads.get(i);
      if (!el) {
        el = document.createElement('div');
        el.className = 'spread';
        el.append(...this.pagesOf(i).map((n) => this.viewOf(n).div));
        this.spreads.set(i, el);
      }
      return el;
    }

    holds(n) {
      const i = this.blockOfPage(n);
      return i >= this.from && i <= this.to;
    }

    shownViews() {
      const out = [];
      for (let i = this.from; i <= this.to; i++) for (const n of this.pagesOf(i)) out.push(this.viewOf(n));
      return out;
    }

    // ---- Geometry ----

    heightOf(i) {
      let h = 0;
      for (const n of this.pagesOf(i)) h = Math.max(h, Math.round(this.viewOf(n).viewport.height));
      return h;
    }

    strideOf(i) {
      const h = this.heightOf(i);
      return this.strides.get(h) ?? h + this.chrome;
    }

    span(from, to) {
      let sum = 0;
      for (let i = from; i <= to; i++) sum += this.strideOf(i);
      return sum;
    }

    /** Learns the distance from each shown block to the next, by the block's height. */
    measure() {
      for (let i = this.from; i < this.to; i++) {
        const stride = this.elementOf(i + 1).offsetTop - this.elementOf(i).offsetTop;
        if (stride <= 0) continue;
        const h = this.heightOf(i);
        this.strides.set(h, stride);
        this.chrome = stride - h;
      }
    }

    /** The block at the height y of the list: among the shown by their places, elsewhere by the strides. */
    blockAt(y) {
      const first = this.elementOf(this.from).offsetTop;
      if (y < first) return this.walk(0, y - this.top.offsetTop);
      const end = this.bottom.offsetTop;
      if (y >= end) return this.walk(this.to + 1, y - end);
      for (let i = this.to; i > this.from; i--) if (this.elementOf(i).offsetTop <= y) return i;
      return this.from;
    }

    walk(start, offset) {
      let i = start;
      let at = 0;
      while (i < this.length - 1) {
        at += this.strideOf(i);
        if (at > offset) break;
        i++;
      }
      return Math.min(i, this.length - 1);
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
      const i = this.blockOfPage(n);
      if (!this.covers(i)) this.place(i);
      else this.fitSpacers();
    }

    /** Whether the window reaches far enough on both sides of block i. */
    covers(i) {
      const last = this.length - 1;
      return this.from <= Math.max(0, i - REACH + SLACK) && this.to >= Math.min(last, i + REACH - SLACK);
    }

    /** Shows the blocks within REACH of block `centre`; what stays keeps its place on screen. */
    place(centre) {
      const last = this.length - 1;
      const from = Math.max(0, centre - REACH);
      const to = Math.min(last, centre + REACH);
      const s = this.viewer.container;
      const keep = Math.max(from, this.from) <= Math.min(to, this.to);
      const anchor = keep ? this.elementOf(Math.min(Math.max(this.blockAt(s.scrollTop), from, this.from), to, this.to)) : null;
      const before = anchor ? anchor.offsetTop : 0;
      for (let i = this.from; i <= this.to; i++) if (i < from || i > to) this.leave(i);
      const elements = (a, b) => { const out = []; for (let i = a; i <= b; i++) out.push(this.elementOf(i)); return out; };
      if (keep) {
        this.top.after(...elements(from, this.from - 1));
        this.bottom.before(...elements(this.to + 1, to));
      } else {
        this.top.after(...elements(from, to));
      }
      this.from = from;
      this.to = to;
      this.fitSpacers();
      this.measure();
      this.fitSpacers();
      if (anchor) s.scrollTop += anchor.offsetTop - before;
    }

    fitSpacers() {
      const set = (el, px) => { if (el.style.height !== px) el.style.height = px; };
      set(this.top, `${this.span(0, this.from - 1)}px`);
      set(this.bottom, `${this.span(this.to + 1, this.length - 1)}px`);
    }

    /** A block out of the window leaves the page, and its views become stand-ins again. */
    leave(i) {
      this.elementOf(i).remove();
      this.spreads.delete(i);
      for (const n of this.pagesOf(i)) {
        const view = this.viewOf(n);
        if (!(view instanceof StandIn)) this.release(view);
      }
    }

    /** A real view far from the view lets go of its drawing and gives its place to a stand-in. */
    release(view) {
      if (view.renderingState !== INITIAL) view.destroy();
      view.div.remove();
      const { list } = this.kind;
      if (list[view.id - 1] === view) list[view.id - 1] = StandIn.of(view, this.kind);
    }

    /** In the paged mode the viewer shows page n's spread itself: the views far from it become stand-ins. */
    trim(n) {
      if (!this.kind) return;
      for (const view of this.kind.list) if (!(view instanceof StandIn) && Math.abs(view.id - n) > REACH) this.release(view);
    }
  }

  PageWindow.REACH = REACH;
  if (typeof module === 'object' && module && module.exports) module.exports = { PageWindow };
  else root.OmbraPageWindow = PageWindow;
})(typeof window !== 'undefined' ? window : globalThis);
