// OmbraXpsDocument: an XPS or OpenXPS document on screen behind the document interface every
// view offers. The file is read whole, its package opened as parts, and its fixed pages shown one
// under another; a page is drawn as SVG (OmbraXpsPainter) when it comes near the view and let go
// when it is far. Search reads the text runs without drawing; thumbnails and printing draw a page
// again into a standalone SVG that carries its own fonts and pictures.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const MIB = 1048576;
  const LIMITS = { largest: 512 * MIB };
  const SVG = 'http://www.w3.org/2000/svg';
  const AROUND = 2;
  const SCROLL_SETTLE_MS = 60;
  const PRESETS = ['page-fit', 'page-width', 'page-actual'];
  const NARROW = 600;

  let fontCount = 0;

  const message = (e) => (e && e.message) || String(e);
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const el = (tag, className) => { const n = document.createElement(tag); if (className) n.className = className; return n; };
  const pageOfPlace = (place) => { const m = /^xps:page=(\d+)/.exec(String(place || '')); return m ? Number(m[1]) : null; };

  /** A Blob's data: address. */
  function dataUrl(blob) {
    return new Promise((resolve, reject) => {
      const r = new FileReader();
      r.onload = () => resolve(String(r.result));
      r.onerror = () => reject(r.error);
      r.readAsDataURL(blob);
    });
  }

  /** A promise made once, on first use. */
  const once = (make) => { let p = null; return () => (p || (p = make())); };

  class OmbraXpsDocument {
    constructor({ id, name, opened, invoke, host, openExternal, startAt }) {
      this.id = id;
      this.name = name;
      this.opened = opened || {};
      this.kind = 'xps';
      this.fixed = true;
      this.invoke = invoke;
      this.host = host;
      this.openExternal = openExternal || (() => {});
      this.startAt = startAt || null;
      this.zoom = { preset: 'page-width', value: 1 };
      this.layout = { spread: 'none', scroll: 'continuous', direction: 'ltr' };
      this.rotation = 0;
      this.tool = 'select';
      this.labels = null;
      this.current = 1;
      this.pages = [];
      this.meta = {};
      this.toc = [];
      this.pkg = null;
      this.painter = null;
      this.mark = null;
      this.keepId = false;
      this.modified = false;
      this.annotations = null;
      this.listeners = new Map();
      this.searchTurn = 0;
      this.drawTurn = 0;
      this.fonts = new Map();
      this.pictures = new Map();
      this.urls = [];
      this.faces = [];
    }

    // ---- Loading ----

    buildView() {
      this.view = el('div', 'doc-view xps-view');
      this.view.dataset.document = this.id;
      this.view.dataset.kind = 'xps';
      this.scroller = el('div', 'doc-scroller xps-scroller');
      this.scroller.tabIndex = 0;
      this.scroller.setAttribute('role', 'region');
      this.scroller.setAttribute('aria-label', this.name);
      this.column = el('div', 'xps-pages');
      this.scroller.append(this.column);
      this.view.append(this.scroller);
      this.host.append(this.view);
    }

    async readFile() {
      const size = Number(this.opened.size) || 0;
      if (size > LIMITS.largest) throw new Error(`This document is larger than Ombra opens (${Math.round(size / MIB)} MB).`);
      const read = (start, length) => this.invoke('read_range', { id: this.id, start, length });
      const bytes = await new root.OmbraBookDocument.RangedFile(read, size, 'document.xps').arrayBuffer();
      return new Blob([bytes]);
    }

    async load() {
      this.buildView();
      let structure;
      try {
        const zipjs = await import('./vendor/foliate-js/vendor/zip.js');
        this.pkg = await root.OmbraXpsPackage.XpsPackage.open(await this.readFile(), zipjs);
        structure = await root.OmbraXpsPackage.readStructure(this.pkg);
      } catch (e) {
        this.view.remove();
        throw new Error(`This XPS document could not be opened: ${message(e)}`);
      }
      if (structure.pages.length === 0) {
        this.view.remove();
        throw new Error('This XPS document has no pages Ombra can read.');
      }
      this.meta = structure.meta;
      this.toc = structure.toc;
      this.painter = new root.OmbraXpsPainter({
        pkg: this.pkg,
        fonts: (part) => this.font(part),
        pictures: (part) => this.picture(part),
        openExternal: (url) => this.openExternal(url),
      });
      this.pages = structure.pages.map((p) => this.pageRecord(p));
      this.commonWidth = root.OmbraXpsValues.commonWidth(this.pages.map((p) => p.width));
      this.wire();
      this.lay();
      // sized before they join the page, so the column is laid out once
      const boxes = document.createDocumentFragment();
      boxes.append(...this.pages.map((p) => p.box));
      this.column.append(boxes);
      const start = pageOfPlace(this.startAt);
      if (start) this.goToPage(start);
      // the pages in view come before thumbnails
      this.firstDrawn = this.drawVisible().catch(() => {});
    }

    pageRecord({ n, part, width, height }) {
      const box = el('div', 'xps-page');
      box.dataset.page = String(n);
      box.setAttribute('role', 'img');
      box.setAttribute('aria-label', `Page ${n}`);
      return { n, part, width, height, box, svg: null, drawn: null, drawing: false, runs: [], textRuns: null };
    }

    wire() {
      let settle = null;
      this.scroller.addEventListener('scroll', () => {
        if (this.view.hidden) return;
        this.noteCurrent();
        clearTimeout(settle);
        settle = setTimeout(() => this.drawVisible(), SCROLL_SETTLE_MS);
      });
      this.resizer = new ResizeObserver(() => {
        if (this.view.hidden) return;
        if (this.zoom.preset) this.lay();
        this.drawVisible();
      });
      this.resizer.observe(this.scroller);
      this.onSelection = () => {
        if (this.view.hidden) return;
        const sel = document.getSelection();
        if (sel && sel.rangeCount > 0 && !this.scroller.contains(sel.getRangeAt(0).commonAncestorContainer)) return;
        this.emit('selection', this.selectedText());
      };
      document.addEventListener('selectionchange', this.onSelection);
    }

    // ---- Fonts and pictures ----

    font(part) {
      if (!this.fonts.has(part)) this.fonts.set(part, this.loadFont(part).catch(() => null));
      return this.fonts.get(part);
    }

    async loadFont(part) {
      const F = root.OmbraXpsFonts;
      let bytes = await this.pkg.bytes(part);
      if (F.needsRestoring(part, bytes)) bytes = F.deobfuscate(part, bytes);
      const family = `ombra-xps-${++fontCount}`;
      const face = new FontFace(family, bytes);
      // Made from bytes, a face is loaded or failed as it is made; its own load promise is not
      // asked for, since the web view keeps a face with that promise as long as the page lives.
      if (face.status === 'error') throw new Error(`The font ${part} could not be read.`);
      document.fonts.add(face);
      this.faces.push(face);
      const blob = new Blob([bytes], { type: 'font/ttf' });
      return { family, metrics: F.fontMetrics(bytes), data: once(() => dataUrl(blob)) };
    }

    picture(part) {
      if (!this.pictures.has(part)) this.pictures.set(part, this.loadPicture(part).catch(() => null));
      return this.pictures.get(part);
    }

    async loadPicture(part) {
      const X = root.OmbraXpsPictures;
      const type = X.pictureType(part);
      if (!type) return null;
      let blob = await this.pkg.blob(part, type);
      let head = new Uint8Array(await blob.slice(0, 65536).arrayBuffer());
      if (type === 'image/tiff') {
        // the web view draws no TIFF: it is decoded here and drawn as a PNG (its directory may come last)
        head = new Uint8Array(await blob.arrayBuffer());
        blob = await X.tiffToPng(head, await import('./vendor/utif/utif.js'));
      }
      const dpi = X.resolution(head);
      const bitmap = await createImageBitmap(blob);
      const size = { w: bitmap.width, h: bitmap.height };
      bitmap.close();
      const url = URL.createObjectURL(blob);
      this.urls.push(url);
      return { url, width: (size.w * 96) / dpi.x, height: (size.h * 96) / dpi.y, data: once(() => dataUrl(blob)) };
    }

    // ---- Layout and zoom ----

    space() {
      const narrow = this.scroller.clientWidth < NARROW;
      return {
        width: Math.max(100, this.scroller.clientWidth - (narrow ? 16 : 48)),
        height: Math.max(100, this.scroller.clientHeight - (narrow ? 16 : 32)),
      };
    }

    /** Sizes the page boxes at the zoom; keeps the current page in view when the scale changed. */
    lay(before = this.zoom.value) {
      if (this.zoom.preset) {
        const p = this.pages[this.current - 1];
        this.zoom.value = root.OmbraXpsValues.presetScale(this.zoom.preset, this.space(), p, this.commonWidth);
      }
      const s = this.zoom.value;
      for (const p of this.pages) {
        p.box.style.width = `${Math.round(p.width * s)}px`;
        p.box.style.height = `${Math.round(p.height * s)}px`;
      }
      if (s !== before) {
        this.goToPage(this.current, { quiet: true });
        this.scroller.scrollLeft = Math.max(0, (this.scroller.scrollWidth - this.scroller.clientWidth) / 2);
        this.emit('scale', { scale: s, preset: this.zoom.preset });
      }
    }

    get scale() { return this.zoom.value; }
    zoomPreset() { return this.zoom.preset; }

    setZoom(value) {
      const v = value === 'auto' ? 'page-width' : value;
      const before = this.zoom.value;
      if (PRESETS.includes(v)) this.zoom.preset = v;
      else this.zoom = { preset: null, value: clamp(typeof v === 'number' && Number.isFinite(v) ? v : 1, 0.1, 8) };
      this.lay(before);
      if (this.zoom.value === before) {
        this.goToPage(this.current, { quiet: true });
        this.emit('scale', { scale: this.zoom.value, preset: this.zoom.preset });
      }
      this.drawVisible();
    }

    setLayout(fields) { this.layout = Object.assign({}, this.layout, fields); }
    setReading() {}
    rotate() {}
    setDim() {}
    setTool() {}

    // ---- Drawing on demand ----

    /** First and last page numbers whose boxes meet the view. */
    visibleRange() {
      const top = this.scroller.scrollTop;
      const bottom = top + this.scroller.clientHeight;
      let first = null;
      let last = null;
      for (const p of this.pages) {
        const y = this.offsetOf(p);
        if (y + p.box.offsetHeight >= top && y <= bottom) {
          if (first === null) first = p.n;
          last = p.n;
        }
      }
      return first === null ? [this.current, this.current] : [first, last];
    }

    /** A box's top within the scrolled content (the column is positioned, so layout is read once). */
    offsetOf(p) {
      return this.column.offsetTop + p.box.offsetTop;
    }

    async drawVisible() {
      if (this.destroyed || this.view.hidden) return;
      const turn = ++this.drawTurn;
      const [first, last] = this.visibleRange();
      const lo = Math.max(1, first - AROUND);
      const hi = Math.min(this.pages.length, last + AROUND);
      this.wanted = { lo, hi };
      for (const p of this.pages) if (!this.isWanted(p) && p.drawn && !p.drawing) this.letGo(p);
      for (let n = lo; n <= hi; n++) {
        if (turn !== this.drawTurn || this.destroyed) return;
        await this.draw(this.pages[n - 1]);
      }
    }

    isWanted(p) { return !this.wanted || (p.n >= this.wanted.lo && p.n <= this.wanted.hi); }

    letGo(p) {
      if (p.svg) p.svg.remove();
      p.svg = null;
      p.drawn = null;
      p.runs = [];
      if (this.mark && this.mark.page === p) this.mark = null;
    }

    /** Draws a page once; answers when it is drawn (or failed). */
    draw(p) {
      if (p.drawn) return p.drawn;
      p.drawing = true;
      p.box.classList.remove('xps-failed');
      p.box.replaceChildren();
      const svg = document.createElementNS(SVG, 'svg');
      svg.setAttribute('class', 'xps-svg');
      svg.setAttribute('preserveAspectRatio', 'none');
      p.svg = svg;
      p.box.append(svg);
      p.drawn = this.painter.paint(p.part, svg, { width: p.width, height: p.height })
        .then((r) => { p.runs = r.runs; })
        .catch(() => this.failed(p))
        .finally(() => {
          p.drawing = false;
          // the view moved on while it was drawn
          if (!this.isWanted(p)) this.letGo(p);
        });
      return p.drawn;
    }

    failed(p) {
      p.box.classList.add('xps-failed');
      p.box.replaceChildren(el('p', 'xps-failed-note'));
      p.box.firstChild.textContent = 'This page could not be drawn.';
      p.runs = [];
      this.emit('render-failed', p.n);
    }

    // ---- Pages and places ----

    pageCount() { return this.pages.length; }
    page() { return this.pages.length ? this.current : 0; }
    label() { return null; }

    /** The current page: the last whose top is above one third of the view. */
    noteCurrent() {
      const line = this.scroller.scrollTop + this.scroller.clientHeight / 3;
      let at = 1;
      for (const p of this.pages) if (this.offsetOf(p) <= line) at = p.n;
      this.setCurrent(at);
    }

    setCurrent(n) {
      if (n === this.current) return;
      this.current = n;
      this.emit('page', n);
      if (app.settings && app.settings.notePosition) app.settings.notePosition(this);
    }

    goToPage(n, options) {
      if (this.pages.length === 0) return;
      const page = clamp(Math.round(Number(n) || 1), 1, this.pages.length);
      const p = this.pages[page - 1];
      this.scroller.scrollTop = Math.max(0, this.offsetOf(p) - 16);
      if (options && options.quiet) this.current = page;
      else this.setCurrent(page);
    }

    nextPage() { this.goToPage(this.current + 1); }
    previousPage() { this.goToPage(this.current - 1); }

    place() { return `xps:page=${this.current}`; }

    goToPlace(place) {
      if (/;run=/.test(String(place))) return this.showMatch(place);
      const n = pageOfPlace(place);
      if (n) this.goToPage(n);
      return undefined;
    }

    location() {
      return { page: this.current, top: this.scroller.scrollTop, left: this.scroller.scrollLeft, scale: this.zoom.value, rotation: 0 };
    }

    restore(at) { if (at && at.page) this.goToPage(at.page); }
    recordJump() {}
    back() {}
    forward() {}

    get history() {
      return { canGoBack: false, canGoForward: false, canBack: () => false, canForward: () => false };
    }

    positionText() { return `Page ${this.page()} of ${this.pageCount()}`; }
    phonePositionText() { return `${this.page()} of ${this.pageCount()}`; }

    // ---- Contents ----

    async outline() { return this.toc; }
    goToDestination(dest) { return this.goToPlace(dest); }
    async destinationPage(dest) { return pageOfPlace(dest); }

    metadata() { return Object.assign({ title: '', author: '', description: '', language: '', created: '', identifier: '', keywords: '' }, this.meta); }

    // ---- Text and search ----

    async runsOf(p) {
      if (!p.textRuns) p.textRuns = await this.painter.textRuns(p.part).catch(() => []);
      return p.textRuns;
    }

    async pageText(n) {
      const p = this.pages[n - 1];
      return p ? (await this.runsOf(p)).map((r) => r.text).join('\n') : '';
    }

    /** Reports each page's matches as {label, items: [{cfi, excerpt}]}; answers the number of matches. */
    async search(query, options, onResult, onProgress) {
      const turn = ++this.searchTurn;
      let count = 0;
      if (String(query || '') === '') return 0;
      for (const p of this.pages) {
        const runs = await this.runsOf(p);
        if (turn !== this.searchTurn) return count;
        const items = [];
        runs.forEach((r, i) => {
          for (const m of root.OmbraXpsValues.findMatches(r.text, query, options)) {
            items.push({
              cfi: `xps:page=${p.n};run=${i};at=${m.at};len=${m.len}`,
              excerpt: { pre: r.text.slice(Math.max(0, m.at - 30), m.at), match: r.text.slice(m.at, m.at + m.len), post: r.text.slice(m.at + m.len, m.at + m.len + 30) },
            });
          }
        });
        count += items.length;
        if (items.length > 0) onResult({ label: `Page ${p.n}`, items });
        if (onProgress) onProgress(p.n / this.pages.length);
        await new Promise((r) => setTimeout(r, 0));
      }
      return count;
    }

    async showMatch(place) {
      const m = /^xps:page=(\d+);run=(\d+);at=(\d+);len=(\d+)$/.exec(String(place));
      if (!m) return;
      const [n, run, at, len] = m.slice(1).map(Number);
      const p = this.pages[n - 1];
      if (!p) return;
      this.goToPage(n);
      this.drawVisible();
      await this.draw(p);
      this.clearMark();
      const r = p.runs[run];
      if (!r || at >= r.xs.length) return;
      const span = root.OmbraXpsValues.matchSpan(r, at, len);
      const rect = document.createElementNS(SVG, 'rect');
      rect.setAttribute('class', 'xps-match');
      rect.setAttribute('x', String(span.x));
      rect.setAttribute('y', String(r.y - 0.9 * r.em));
      rect.setAttribute('width', String(span.width));
      rect.setAttribute('height', String(1.15 * r.em));
      r.node.before(rect);
      this.mark = { page: p, node: rect, place };
      const box = rect.getBoundingClientRect();
      const view = this.scroller.getBoundingClientRect();
      this.scroller.scrollTop += box.top + box.height / 2 - (view.top + view.height / 2);
    }

    clearMark() {
      if (this.mark) this.mark.node.remove();
      this.mark = null;
    }

    clearHighlight() {
      this.searchTurn++;
      this.clearMark();
    }

    selectedText() {
      const sel = document.getSelection();
      if (!sel || sel.isCollapsed || sel.rangeCount === 0) return '';
      return this.scroller.contains(sel.getRangeAt(0).commonAncestorContainer) ? sel.toString() : '';
    }

    async permissions() { return { print: true, copy: true }; }

    // ---- Rasterising ----

    /** Draws a page part into `canvas` at `scale` pixels per unit, with its fonts and pictures inside. */
    async rasterize(part, width, height, scale, canvas) {
      await this.firstDrawn;
      const w = Math.ceil(width * scale);
      const h = Math.ceil(height * scale);
      const svg = document.createElementNS(SVG, 'svg');
      svg.setAttribute('xmlns', SVG);
      svg.setAttribute('width', String(w));
      svg.setAttribute('height', String(h));
      svg.setAttribute('preserveAspectRatio', 'none');
      await this.painter.paint(part, svg, { standalone: true, width, height });
      const faces = [];
      for (const f of this.fonts.values()) {
        const font = await f;
        if (font) faces.push(`@font-face { font-family: "${font.family}"; src: url("${await font.data()}"); }`);
      }
      const style = document.createElementNS(SVG, 'style');
      style.textContent = `${faces.join('\n')}\n.xps-text { white-space: pre; }`;
      svg.prepend(style);
      const url = URL.createObjectURL(new Blob([new XMLSerializer().serializeToString(svg)], { type: 'image/svg+xml' }));
      try {
        const img = new Image();
        img.src = url;
        await img.decode();
        canvas.width = w;
        canvas.height = h;
        const c = canvas.getContext('2d');
        c.fillStyle = '#ffffff';
        c.fillRect(0, 0, w, h);
        c.drawImage(img, 0, 0, w, h);
      } finally {
        URL.revokeObjectURL(url);
      }
      return canvas;
    }

    async renderThumbnail(n, width, canvas) {
      const p = this.pages[n - 1];
      if (!p) return null;
      const c = canvas || document.createElement('canvas');
      await this.rasterize(p.part, p.width, p.height, (width / p.width) * (root.devicePixelRatio || 1), c);
      c.style.width = `${width}px`;
      c.style.height = `${Math.round((width * p.height) / p.width)}px`;
      return c;
    }

    async renderPage(n, scale) {
      const p = this.pages[n - 1];
      if (!p) return null;
      const canvas = await this.rasterize(p.part, p.width, p.height, scale * 0.75, document.createElement('canvas'));
      return { canvas, width: p.width * 0.75, height: p.height * 0.75 };
    }

    /** Answered once the pages in view are drawn, so that thumbnails wait for them. */
    async pageSize(n) {
      await this.firstDrawn;
      const p = this.pages[n - 1];
      return p ? { width: p.width * 0.75, height: p.height * 0.75 } : null;
    }

    // ---- Showing and destroying ----

    /** Shown again where it was: a hidden scroller forgets its offsets. */
    show() {
      if (!this.view) return;
      this.view.hidden = false;
      if (this.kept) {
        this.scroller.scrollTop = this.kept.top;
        this.scroller.scrollLeft = this.kept.left;
        this.kept = null;
      }
      if (this.pages.length) this.drawVisible();
    }

    hide() {
      if (!this.view || this.view.hidden) return;
      if (this.scroller) this.kept = { top: this.scroller.scrollTop, left: this.scroller.scrollLeft };
      this.view.hidden = true;
    }

    async destroy() {
      this.destroyed = true;
      this.searchTurn++;
      if (this.annotations && this.annotations.writing) await Promise.resolve(this.annotations.writing).catch(() => {});
      if (this.resizer) this.resizer.disconnect();
      if (this.onSelection) document.removeEventListener('selectionchange', this.onSelection);
      for (const u of this.urls) URL.revokeObjectURL(u);
      for (const f of this.faces) document.fonts.delete(f);
      if (this.pkg) await this.pkg.close();
      if (this.view) this.view.remove();
      if (!this.keepId) await this.invoke('close_pdf', { id: this.id }).catch(() => {});
    }
  }

  // "on" and "emit": the event list every view keeps, as the book view has it.
  for (const m of ['on', 'off', 'emit']) OmbraXpsDocument.prototype[m] = root.OmbraBookDocument.prototype[m];
  OmbraXpsDocument.LIMITS = LIMITS;
  OmbraXpsDocument.init = (record) => { app = record || {}; };
  root.OmbraXpsDocument = OmbraXpsDocument;
  root.OmbraXps = {
    resolvePart: root.OmbraXpsPackage.resolvePart,
    deobfuscate: root.OmbraXpsFonts.deobfuscate,
    fontMetrics: root.OmbraXpsFonts.fontMetrics,
    colour: root.OmbraXpsValues.colour,
    abbreviated: root.OmbraXpsValues.abbreviated,
  };
})(window);
