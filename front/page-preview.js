// OmbraPagePreview: the launched PDF's first page as the native side drew it while the page and
// the engine loaded, shown in the first page's place at the size the view's automatic zoom will
// give it, and left over the engine's own page 1 until the engine has drawn it. Nothing on it
// answers the pointer: the picture covers the page until then.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  /** The view's automatic zoom (pdf.js): fit the width, at most 125 %, and a landscape page whole. */
  const zoom = () => root.OmbraLayout.autoZoom;

  /** The CSS size of a page of w × h points at the automatic zoom in a scroller of this size. */
  function autoSize(w, h, clientWidth, clientHeight) {
    const z = zoom();
    const byWidth = (clientWidth - z.sidePadding) / (w * z.cssPerPoint);
    const byHeight = (clientHeight - z.footPadding) / (h * z.cssPerPoint);
    const scale = Math.min(z.maxScale, w <= h ? byWidth : Math.min(byWidth, byHeight));
    return { width: Math.floor(scale * z.cssPerPoint * w), height: Math.floor(scale * z.cssPerPoint * h) };
  }

  // ---- The layout report: where the chrome and page 1 are, kept natively for the next start ----

  /** A colour as [r, g, b] of 255 (what an element shows: the first opaque background up its parents). */
  function shownColour(el) {
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
      const m = /rgba?\(([^)]+)\)/.exec(getComputedStyle(e).backgroundColor);
      if (!m) continue;
      const [r, g, b, a = 1] = m[1].split(/[,\s/]+/).filter(Boolean).map(Number);
      if (a > 0.5) return [r, g, b];
    }
    return [255, 255, 255];
  }

  const shown = (el) => el && el.getClientRects().length > 0 && el.getBoundingClientRect().height > 0;
  const band = (size, el) => ({ size: Math.round(size * 100) / 100, colour: shownColour(el) });

  /**
   * The chrome around the active PDF view as launch lays it out: bands across the top and the
   * bottom and down the left, and the scroller's client area in the document area; null while the window shows more than one PDF's view (tabs, a pane on the right).
   */
  function measure(doc) {
    const area = document.getElementById('doc-area');
    const tabs = document.getElementById('doc-tabs');
    const page = doc && doc.viewer && doc.viewer.getPageView(0);
    if (!area || !page || !page.div.isConnected || !doc.scroller || (tabs && shown(tabs))) return null;
    const a = area.getBoundingClientRect();
    if (Math.abs(a.right - root.innerWidth) > 0.5 || a.width < 1 || a.height < 1) return null;
    const top = [];
    for (const el of document.querySelectorAll('#update-bar, .ribbon-tabs, .ribbon-content')) {
      const r = el.getBoundingClientRect();
      if (shown(el) && r.bottom <= a.top + 0.5) top.push(band(r.height, el));
    }
    const bottom = [];
    const status = document.getElementById('statusbar');
    if (shown(status)) bottom.push(band(root.innerHeight - a.bottom, status));
    const left = [];
    for (const id of ['nav-pane', 'nav-handle']) {
      const el = document.getElementById(id);
      if (shown(el) && el.getBoundingClientRect().right <= a.left + 0.5) left.push(band(el.getBoundingClientRect().width, el));
    }
    // What the bands leave out (a border, a rounding) goes to the band beside the document area.
    const fit = (list, want) => {
      const sum = list.reduce((n, b) => n + b.size, 0);
      if (list.length) list[list.length - 1].size += want - sum;
      return list.length > 0 || Math.abs(want) < 0.5;
    };
    if (!fit(top, a.top) || !fit(bottom, root.innerHeight - a.bottom) || !fit(left, a.left)) return null;
    const s = doc.scroller;
    const sr = s.getBoundingClientRect();
    const x = sr.left + s.clientLeft;
    const y = sr.top + s.clientTop;
    // The scroll bar's room is kept as the view keeps it for a long document.
    const bar = s.offsetWidth - s.clientLeft * 2 - s.clientWidth > 0 ? 0 : gutter();
    return {
      top, bottom, left, doc: shownColour(s),
      insetLeft: x - a.left, insetTop: y - a.top, insetRight: a.right - (x + s.clientWidth - bar),
      insetBottom: a.bottom - (y + s.clientHeight),
    };
  }

  /** The width a scroll bar takes beside a scroller (none for scroll bars drawn over it). */
  function gutter() {
    const probe = document.createElement('div');
    probe.style.cssText = 'position:absolute;visibility:hidden;overflow:scroll;width:100px;height:100px;top:0;left:0';
    document.body.append(probe);
    const w = probe.offsetWidth - probe.clientWidth;
    probe.remove();
    return w;
  }

  const REPORT_PAUSE_MS = 400;
  let reported = '';
  let reportTimer = 0;

  /** Tells the native side the layout once it has been still for a moment and differs from the last told. */
  function reportSoon() {
    root.clearTimeout(reportTimer);
    reportTimer = root.setTimeout(report, REPORT_PAUSE_MS);
  }

  function report() {
    const general = (app.settings && app.settings.values && app.settings.values.general) || {};
    const docs = app.docs;
    const doc = docs && docs.active;
    if (!app.invoke || !doc || doc.kind !== 'pdf') return;
    const chrome = measure(doc);
    if (!chrome) return;
    const r = { view: { width: root.innerWidth, height: root.innerHeight }, scale: Number(general.scale) || 100,
      theme: String(general.theme || 'light'), chrome };
    const text = JSON.stringify(r);
    if (text === reported) return;
    reported = text;
    Promise.resolve(app.invoke('first_page_layout', { report: r })).catch(() => { reported = ''; });
  }

  /** Watches what moves the chrome: the window's size, the theme, the panes and the ribbon. */
  function watchLayout() {
    if (typeof root.ResizeObserver !== 'function' || !root.document) return;
    const sizes = new root.ResizeObserver(reportSoon);
    for (const sel of ['#doc-area', '#nav-pane', '.ribbon', '#statusbar']) {
      const el = document.querySelector(sel);
      if (el) sizes.observe(el);
    }
    new root.MutationObserver(reportSoon).observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme', 'class', 'style'] });
    root.addEventListener('resize', reportSoon);
  }

  class PagePreview {
    /** The launched PDF's picture for the first PDF the page opens; else null. */
    static init(record) {
      app = record || {};
      if (app.invoke) watchLayout();
    }

    /** Tells the layout as it is now, when it is one to tell (a PDF's view has drawn page 1). */
    static report() { reportSoon(); }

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
        if (this.picture.isConnected) requestAnimationFrame(() => requestAnimationFrame(() => { performance.mark('ombra-preview'); this.tellShown(); }));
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
      requestAnimationFrame(() => requestAnimationFrame(() => { this.tellShown(); this.remove(); reportSoon(); }));
    }

    tellShown() {
      if (app.launch && typeof app.launch.shown === 'function') app.launch.shown();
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
