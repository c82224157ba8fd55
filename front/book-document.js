// OmbraBookDocument: one EPUB, FictionBook, Kindle, comic or Markdown document on screen,
// foliate-js behind the document interface every view offers. A book is read whole (foliate-js
// unpacks it in memory) in pieces of the largest read; its sections are made inert by the
// sanitiser that foliate-js was changed to call. A "page" is a location of foliate-js (a section
// for a fixed-layout book); the reader's place is an EPUB CFI.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const MIB = 1048576;
  const LIMITS = { largest: 512 * MIB, piece: 16 * MIB };
  const FILE_NAMES = { epub: 'book.epub', fb2: 'book.fb2', fbz: 'book.fbz', mobi: 'book.mobi', cbz: 'book.cbz' };
  const KIND_WORDS = { epub: 'EPUB book', fb2: 'FictionBook', mobi: 'Kindle book', cbz: 'comic book', markdown: 'Markdown file' };
  const MARGINS = { narrow: '4%', normal: '8%', wide: '14%' };
  const PAGES = {
    light: { background: '#ffffff', text: '#1d1d1f', link: '#1a5fb4' },
    sepia: { background: '#f4ecd8', text: '#3b2f1e', link: '#7a4a12' },
    dark: { background: '#1c1c1e', text: '#e3e3e6', link: '#8ab4f8' },
  };
  const READING = { fontScale: 100, lineHeight: 1.5, margin: 'normal', page: 'light', publisherStyles: true };
  const LINKED = '#ombra-md:';
  const COMIC_INFO_LARGEST = MIB;
  const TWO_COLUMNS_WIDTH = 1000;
  const FONT_MIN = 0.5;
  const FONT_MAX = 3;
  // The wheel in a book laid out in pages: how far a stroke goes before it turns one (a mouse
  // notch is about 50 px), and the quiet time that ends a stroke's burst.
  const WHEEL_TURN_PX = 40;
  const WHEEL_BURST_MS = 250;
  const WHEEL_LINE_PX = 16;
  const WHEEL_PAGE_PX = 600;
  /** Matches a search keeps at most; it stops there and says so (`searchCapped`). */
  const SEARCH_KEPT = 1000;

  const message = (e) => (e && e.message) || String(e);
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const asBytes = (b) => (b instanceof Uint8Array ? b : new Uint8Array(b || 0));
  const el = (tag, className) => { const n = document.createElement(tag); if (className) n.className = className; return n; };
  const withoutExtension = (name) => String(name || '').replace(/\.[^./\\]*$/, '');

  /** The sentence for a book that did not open, by what foliate-js threw. */
  function openFailure(kind, e) {
    const what = KIND_WORDS[kind] || 'book';
    const text = message(e);
    const type = e && e.constructor ? e.constructor.name : '';
    if (type === 'UnsupportedTypeError') return `This ${what} is in a form Ombra cannot read.`;
    if (type === 'NotFoundError') return 'The file is empty.';
    if (/encrypt|drm/i.test(text)) return 'This book is protected (DRM), and Ombra cannot read protected books.';
    // a parser's report runs over several lines after its first, which names the part
    return `This ${what} could not be opened: ${text.split('\n')[0].trim()}`;
  }

  /** The file name foliate-js chooses the format by. */
  function fileNameFor(kind, first) {
    if (kind === 'fb2' && first.length >= 2 && first[0] === 0x50 && first[1] === 0x4b) return FILE_NAMES.fbz;
    return FILE_NAMES[kind] || FILE_NAMES.epub;
  }

  const text = (v) => {
    if (v === null || v === undefined) return '';
    if (typeof v === 'string') return v;
    if (Array.isArray(v)) return v.map(text).filter(Boolean).join(', ');
    if (typeof v === 'object') return text(v.name ?? Object.values(v)[0]);
    return String(v);
  };

  const DC = 'http://purl.org/dc/elements/1.1/';
  const DIRECTIONS = new Set(['ltr', 'rtl', 'auto']);

  /**
   * The language and direction of a package's title and first author ({title, author}, each
   * {lang, dir}, empty when unknown): the element's own, else its metadata's, else the package's.
   */
  function packageTexts(opf) {
    const out = {};
    const pkg = opf && opf.documentElement;
    if (!pkg) return out;
    for (const [key, tag] of [['title', 'title'], ['author', 'creator']]) {
      const e = opf.getElementsByTagNameNS(DC, tag)[0];
      if (!e) continue;
      const chain = [e, e.parentElement, pkg].filter(Boolean);
      const first = (name) => (chain.map((n) => n.getAttribute(name)).find((v) => v) || '').trim();
      const dir = first('dir').toLowerCase();
      out[key] = { lang: first('xml:lang'), dir: DIRECTIONS.has(dir) ? dir : '' };
    }
    return out;
  }

  /** Fields of a comic's ComicInfo.xml, or null when there is none (or it does not read). */
  function comicInfo(xml, name) {
    const doc = new root.DOMParser().parseFromString(root.OmbraBookSafety.withoutEntities(xml), 'application/xml');
    if (doc.getElementsByTagName('parsererror').length > 0) return null;
    const field = (tag) => (doc.getElementsByTagName(tag)[0]?.textContent || '').trim();
    const series = field('Series');
    const number = field('Number');
    const day = [field('Year'), field('Month'), field('Day')].filter(Boolean).map((p, i) => (i === 0 ? p : p.padStart(2, '0')));
    return {
      title: field('Title') || (series ? series + (number ? ` ${number}` : '') : withoutExtension(name)),
      author: field('Writer'),
      publisher: field('Publisher'),
      language: field('LanguageISO'),
      description: field('Summary'),
      published: day.join('-'),
    };
  }

  /**
   * A Blob-like view of a granted file: `slice` makes a smaller view and `arrayBuffer` reads its
   * bytes through read_range, at most one piece a call.
   */
  class RangedFile {
    constructor(read, size, name, start = 0, end = size) {
      this.read = read;
      this.total = size;
      this.name = name;
      this.type = '';
      this.start = start;
      this.end = end;
    }

    get size() { return this.end - this.start; }

    slice(from = 0, to = this.size) {
      const at = (v) => clamp(v < 0 ? this.size + v : v, 0, this.size);
      return new RangedFile(this.read, this.total, this.name, this.start + at(from), this.start + Math.max(at(from), at(to)));
    }

    async arrayBuffer() {
      const out = new Uint8Array(this.size);
      let filled = 0;
      while (filled < out.length) {
        const got = asBytes(await this.read(this.start + filled, Math.min(LIMITS.piece, out.length - filled)));
        if (got.length === 0) throw new Error('the file ended before its stated size; it may have changed');
        out.set(got.subarray(0, out.length - filled), filled);
        filled += got.length;
      }
      return out.buffer;
    }

    async text() { return new TextDecoder().decode(await this.arrayBuffer()); }
  }

  class OmbraBookDocument {
    constructor({ id, name, opened, invoke, host, openExternal, openLinked, reading, startAt }) {
      this.id = id;
      this.name = name;
      this.opened = opened || {};
      this.kind = this.opened.kind || 'epub';
      this.invoke = invoke;
      this.host = host;
      this.openExternal = openExternal || (() => {});
      this.openLinked = openLinked || (() => {});
      this.reading = Object.assign({}, READING, reading || {});
      this.startAt = startAt || null;
      this.layout = { spread: 'none', scroll: 'paged', direction: 'ltr' };
      this.loc = null;
      this.book = null;
      this.renderer = null;
      this.foliate = null;
      this.fixed = false;
      this.codeStyles = null;
      this.annotations = null;
      this.keepId = false;
      this.modified = false;
      this.listeners = new Map();
      this.searchTurn = 0;
      this.wired = new WeakSet();
      this.zoomed = new Set();
    }

    // ---- Events ----

    on(type, listener) {
      if (!this.listeners.has(type)) this.listeners.set(type, []);
      this.listeners.get(type).push(listener);
    }

    off(type, listener) {
      const list = this.listeners.get(type);
      const at = list ? list.indexOf(listener) : -1;
      if (at >= 0) list.splice(at, 1);
    }

    emit(type, detail) {
      for (const l of (this.listeners.get(type) || []).slice()) {
        try { l(detail); } catch (e) { console.error(e); }
      }
    }

    // ---- Loading ----

    buildView() {
      this.view = el('div', 'doc-view book-view');
      this.view.dataset.document = this.id;
      this.view.dataset.kind = this.kind;
      this.scroller = el('div', 'doc-scroller book-scroller');
      this.scroller.tabIndex = 0;
      this.scroller.setAttribute('role', 'region');
      this.scroller.setAttribute('aria-label', this.name);
      this.status = el('div', 'doc-loading');
      this.status.setAttribute('role', 'status');
      this.status.textContent = `Opening ${this.name}…`;
      this.view.append(this.scroller, this.status);
      this.host.append(this.view);
    }

    /**
     * The file as foliate-js takes it, named for its kind. Its bytes are read when foliate-js and
     * zip.js ask for them, so a large book shows its first section without being read whole.
     */
    async readFile() {
      const size = Number(this.opened.size) || 0;
      if (size > LIMITS.largest) throw new Error(`This book is larger than Ombra opens (${Math.round(size / MIB)} MB).`);
      const read = (start, length) => this.invoke('read_range', { id: this.id, start, length });
      const first = asBytes(this.kind === 'fb2' ? await read(0, 2) : new Uint8Array(0));
      return new RangedFile(read, size, fileNameFor(this.kind, first));
    }

    async markdownBook() {
      const rendered = await this.invoke('markdown_render', { id: this.id });
      const md = root.OmbraMarkdown;
      const picture = async (path) => asBytes(await this.invoke('markdown_picture', { id: this.id, path }));
      const book = await md.makeMarkdownBook({ rendered, name: this.name, picture });
      this.codeStyles = await md.codeStyles();
      return book;
    }

    async load() {
      this.buildView();
      let file = null;
      try {
        await import('./vendor/foliate-js/view.js');
        const source = this.kind === 'markdown' ? await this.markdownBook() : (file = await this.readFile());
        this.foliate = document.createElement('foliate-view');
        this.foliate.className = 'book-frame';
        this.scroller.append(this.foliate);
        await this.foliate.open(source);
      } catch (e) {
        this.view.remove();
        if (/^This book is larger/.test(message(e))) throw e;
        throw new Error(openFailure(this.kind, e));
      }
      this.book = this.foliate.book;
      this.renderer = this.foliate.renderer;
      this.watchSections();
      if (this.kind === 'cbz') await this.readComicInfo(file);
      this.fixed = Boolean(this.foliate.isFixedLayout);
      // a reflowable book that asks to be scrolled (rendition:flow) is scrolled whatever the view's choice
      this.bookScrolled = !this.fixed && /^scrolled-/.test(String((this.book.rendition && this.book.rendition.flow) || ''));
      this.layout.direction = this.book.dir === 'rtl' ? 'rtl' : 'ltr';
      this.wireEvents();
      this.applyLayout();
      this.applyReading();
      this.resizer = new ResizeObserver(() => this.applyLayout());
      this.resizer.observe(this.scroller);
      try {
        await this.openAtStart();
      } catch (e) {
        this.resizer.disconnect();
        this.view.remove();
        throw new Error(openFailure(this.kind, this.sectionError || e));
      }
      // the first section could not be unpacked: nothing to show
      if (this.sectionError && !this.loc) {
        this.resizer.disconnect();
        this.view.remove();
        throw new Error(openFailure(this.kind, this.sectionError));
      }
      this.status.remove();
    }

    /**
     * A section that cannot be read (a ZIP entry that lies about its size, one past the caps)
     * says so in the view instead of leaving a blank page; the next section shown takes it away.
     */
    watchSections() {
      for (const section of this.book.sections || []) {
        const load = section.load;
        if (typeof load !== 'function') continue;
        section.load = async (...args) => {
          try {
            return await load.apply(section, args);
          } catch (e) {
            this.sectionFailed(e);
            throw e;
          }
        };
      }
    }

    sectionFailed(e) {
      this.sectionError = e;
      const sentence = `This part of the ${KIND_WORDS[this.kind] || 'book'} could not be shown: ${message(e).split('\n')[0].trim()}`;
      if (!this.problem) {
        this.problem = el('div', 'doc-failed');
        this.problem.setAttribute('role', 'alert');
      }
      this.problem.textContent = sentence;
      if (this.view && !this.problem.isConnected) this.view.append(this.problem);
      this.emit('failed', sentence);
    }

    /** Opens at the stored place; a place the book no longer has (it changed since) opens at its start. */
    async openAtStart() {
      try {
        await this.foliate.init({ lastLocation: this.startAt, showTextStart: !this.startAt });
      } catch (e) {
        if (!this.startAt) throw e;
        this.startAt = null;
        await this.foliate.init({ showTextStart: true });
      }
    }

    /** Completes a comic's metadata from its ComicInfo.xml; any failure leaves the file name. */
    async readComicInfo(file) {
      const meta = Object.assign({}, this.book.metadata, { title: withoutExtension(this.name) });
      this.book.metadata = meta;
      try {
        const { ZipReader, BlobReader } = await import('./vendor/foliate-js/vendor/zip.js');
        const reader = new ZipReader(new BlobReader(file));
        const entry = (await reader.getEntries()).find((e) => /(^|\/)comicinfo\.xml$/i.test(e.filename));
        if (!entry || entry.uncompressedSize >= COMIC_INFO_LARGEST) return;
        const info = comicInfo(await root.OmbraBookZip.unpackText(entry), this.name);
        if (info) Object.assign(meta, info);
      } catch (e) {
        // the name stays the title
      }
    }

    wireEvents() {
      const f = this.foliate;
      f.addEventListener('relocate', (e) => {
        this.loc = e.detail;
        if (this.problem) this.problem.remove();
        this.emit('page', this.page());
        if (app.settings && app.settings.notePosition) app.settings.notePosition(this);
      });
      f.addEventListener('external-link', (e) => {
        e.preventDefault();
        const href = String(e.detail.href || '');
        if (this.kind === 'markdown' && href.startsWith(LINKED)) {
          const rest = href.slice(LINKED.length);
          let path = rest;
          try { path = decodeURIComponent(rest); } catch (err) { path = rest; }
          this.openLinked(path);
        } else this.openExternal(href);
      });
      f.addEventListener('link', () => this.emit('history'));
      f.history.addEventListener('index-change', () => this.emit('history'));
      f.addEventListener('load', (e) => this.wireSection(e.detail.doc));
    }

    wireSection(doc) {
      if (this.wired.has(doc)) return;
      this.wired.add(doc);
      doc.addEventListener('selectionchange', () => this.emit('selection', this.selectedText()));
      doc.addEventListener('keydown', (e) => this.onKey(e));
      doc.addEventListener('wheel', (e) => this.onWheel(e), { passive: false });
      if (root.OmbraFrameKeys) root.OmbraFrameKeys.forward(doc);
      const frame = doc.defaultView && doc.defaultView.frameElement;
      if (app.wheelZoom && frame) {
        app.wheelZoom.add(doc, (p) => {
          const box = frame.getBoundingClientRect();
          return { x: p.x + box.left, y: p.y + box.top };
        });
        // the window's wheel zoom keeps the documents it listens to: a section left, or the
        // book closed, is given back, and the book with it (its listeners hold it)
        this.zoomed.add(doc);
        doc.defaultView.addEventListener('pagehide', () => this.unzoom(doc));
      }
    }

    unzoom(doc) {
      if (app.wheelZoom) app.wheelZoom.remove(doc);
      this.zoomed.delete(doc);
    }

    /**
     * Laid out in pages, the wheel turns them: a notch, or a touchpad's stroke of the same length,
     * one page, and one turn at most per stroke's burst. A box that scrolls sideways under the
     * pointer (a wide table) keeps the sideways wheel.
     */
    onWheel(e) {
      if (e.defaultPrevented || e.ctrlKey || e.metaKey || this.scrolled()) return;
      const unit = e.deltaMode === 1 ? WHEEL_LINE_PX : e.deltaMode === 2 ? WHEEL_PAGE_PX : 1;
      const dy = e.deltaY * unit;
      if (Math.abs(e.deltaX) > Math.abs(e.deltaY)) return;
      e.preventDefault();
      const now = Date.now();
      if (now - (this.wheelAt || 0) > WHEEL_BURST_MS) this.wheelSum = 0;
      this.wheelAt = now;
      this.wheelSum = (this.wheelSum || 0) + dy;
      if (Math.abs(this.wheelSum) < WHEEL_TURN_PX || now - (this.turnedAt || 0) < WHEEL_BURST_MS) return;
      const f = this.foliate;
      if (this.wheelSum > 0) f.next(); else f.prev();
      this.wheelSum = 0;
      this.turnedAt = now;
    }

    onKey(e) {
      if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey) return;
      const f = this.foliate;
      let go = null;
      if (e.key === 'ArrowRight') go = () => f.goRight();
      else if (e.key === 'PageDown' || (e.key === ' ' && !e.shiftKey)) go = () => f.next();
      else if (e.key === 'ArrowLeft') go = () => f.goLeft();
      else if (e.key === 'PageUp' || (e.key === ' ' && e.shiftKey)) go = () => f.prev();
      if (!go) return;
      e.preventDefault();
      go();
    }

    // ---- Pages and places ----

    pageCount() {
      if (this.fixed) return Math.max(1, this.book ? this.book.sections.length : 1);
      return Math.max(1, (this.loc && this.loc.location && this.loc.location.total) || 1);
    }

    page() {
      const at = this.fixed ? this.loc?.section?.current : this.loc?.location?.current;
      return clamp((Number(at) || 0) + 1, 1, this.pageCount());
    }

    label() { return null; }

    goToPage(n) {
      if (!this.foliate) return;
      const total = this.pageCount();
      const page = clamp(Math.round(Number(n) || 1), 1, total);
      if (this.fixed) this.foliate.goTo(page - 1);
      else this.foliate.goToFraction(total === 1 ? 0 : (page - 1) / total);
    }

    nextPage() { if (this.foliate) this.foliate.next(); }
    previousPage() { if (this.foliate) this.foliate.prev(); }

    place() { return this.loc ? this.loc.cfi : null; }
    goToPlace(cfi) { if (this.foliate && cfi) return this.foliate.goTo(cfi); return undefined; }
    location() { return this.loc ? { cfi: this.loc.cfi, page: this.page() } : null; }
    restore(at) { if (at && at.cfi) this.goToPlace(at.cfi); }
    recordJump() {}
    back() { if (this.foliate) this.foliate.history.back(); }
    forward() { if (this.foliate) this.foliate.history.forward(); }

    get history() {
      const h = this.foliate ? this.foliate.history : null;
      const canGoBack = Boolean(h && h.canGoBack);
      const canGoForward = Boolean(h && h.canGoForward);
      return { canGoBack, canGoForward, canBack: () => canGoBack, canForward: () => canGoForward };
    }

    positionText() {
      const total = this.pageCount();
      if (this.fixed) return `Page ${this.page()} of ${total}`;
      const percent = Math.round((Number(this.loc?.fraction) || 0) * 100);
      return `Location ${this.page()} of ${total} · ${percent}%`;
    }

    phonePositionText() {
      if (this.fixed) return `${this.page()} of ${this.pageCount()}`;
      const parts = [];
      const chapter = this.loc?.tocItem?.label;
      if (chapter) parts.push(String(chapter).trim());
      const r = this.renderer;
      if (r && r.scrolled === false && r.pages > 2) {
        const pages = r.pages - 2;
        parts.push(`${clamp(Number(r.page) || 1, 1, pages)}/${pages}`);
      }
      if (this.loc) parts.push(`${Math.round((Number(this.loc.fraction) || 0) * 100)}%`);
      return parts.join(' · ');
    }

    // ---- Zoom, layout and reading ----

    get scale() { return this.reading.fontScale / 100; }
    zoomPreset() { return null; }

    setZoom(value) {
      const v = typeof value === 'number' && Number.isFinite(value) ? value : 1;
      this.reading.fontScale = Math.round(clamp(v, FONT_MIN, FONT_MAX) * 100);
      this.applyReading();
      if (app.settings && app.settings.setBook) app.settings.setBook({ fontScale: this.reading.fontScale });
      this.emit('scale', { scale: this.scale, preset: null });
    }

    setLayout(fields) {
      this.layout = Object.assign({}, this.layout, fields);
      this.applyLayout();
    }

    setReading(values) {
      const before = this.reading.fontScale;
      this.reading = Object.assign({}, this.reading, values);
      this.applyReading();
      this.applyLayout();
      if (this.reading.fontScale !== before) this.emit('scale', { scale: this.scale, preset: null });
    }

    /** Whether the text scrolls rather than turns in pages: as the book asks, else as the view says. */
    scrolled() { return this.bookScrolled || this.layout.scroll === 'continuous'; }

    applyLayout() {
      const r = this.renderer;
      if (!r || this.fixed) return;
      const paged = !this.scrolled();
      const box = this.scroller.getBoundingClientRect();
      const two = paged && box.width >= TWO_COLUMNS_WIDTH && box.width > box.height;
      r.setAttribute('flow', paged ? 'paginated' : 'scrolled');
      r.setAttribute('max-column-count', two ? '2' : '1');
      // foliate-js makes as many columns as the inline size fits into the width: two of 700 pixels make the 1400
      r.setAttribute('max-inline-size', two ? '700px' : '760px');
      r.setAttribute('gap', MARGINS[this.reading.margin] || MARGINS.normal);
    }

    /** One style sheet for every section: colours, text size, line height, links. */
    readingStyle() {
      const dark = this.reading.page === 'dark';
      const c = PAGES[this.reading.page] || PAGES.light;
      const mark = this.reading.publisherStyles ? '' : ' !important';
      const lines = [
        `:root { color-scheme: ${dark ? 'dark' : 'light'}; }`,
        `html, body { background: ${c.background}${mark}; color: ${c.text}${mark}; }`,
        `html { font-size: ${this.reading.fontScale}%${mark}; }`,
        `p, li, blockquote, dd, div { line-height: ${Number(this.reading.lineHeight) || READING.lineHeight}${mark}; }`,
        `a:link { color: ${c.link}${mark}; }`,
        // a forced break before the text's first box would open every chapter on an empty page
        'html, body, body > :first-child, body > :first-child > :first-child { break-before: auto !important; page-break-before: auto !important; }',
      ];
      if (dark) lines.push('img, svg { background: #ffffff; }');
      if (this.kind === 'markdown' && this.codeStyles) lines.push(dark ? this.codeStyles.dark : this.codeStyles.light);
      return lines.join('\n');
    }

    applyReading() {
      const r = this.renderer;
      const c = PAGES[this.reading.page] || PAGES.light;
      if (this.scroller) this.scroller.style.background = c.background;
      if (!r || this.kind === 'cbz' || typeof r.setStyles !== 'function') return;
      r.setStyles(this.readingStyle());
    }

    rotate() {}
    setDim() {}
    setTool() {}

    // ---- Contents ----

    async outline() {
      const map = (items) => (items || []).map((t) => ({ title: String(t.label || '').trim(), dest: t.href, items: map(t.subitems) }));
      return map(this.book ? this.book.toc : []);
    }

    goToDestination(href) { return this.foliate ? this.foliate.goTo(href) : undefined; }
    async destinationPage() { return null; }

    // ---- Search and text ----

    /**
     * Reports each group of results as {label, items: [{cfi, excerpt}]}; answers the number of
     * matches. It keeps the first SEARCH_KEPT and stops there, `searchCapped` then being true.
     */
    async search(query, options, onResult, onProgress) {
      const turn = ++this.searchTurn;
      const o = options || {};
      let count = 0;
      this.searchCapped = false;
      const results = this.foliate.search({ query, matchCase: Boolean(o.caseSensitive), matchWholeWords: Boolean(o.wholeWords), ombraLimit: SEARCH_KEPT });
      for await (const r of results) {
        if (turn !== this.searchTurn || r === 'done') break;
        if (r.ombraCapped) this.searchCapped = true;
        else if (r.subitems) {
          count += r.subitems.length;
          onResult({ label: r.label, items: r.subitems.map(({ cfi, excerpt }) => ({ cfi, excerpt })) });
        } else if (typeof r.progress === 'number' && onProgress) onProgress(r.progress);
      }
      return count;
    }

    showMatch(cfi) { return this.goToPlace(cfi); }

    clearHighlight() {
      this.searchTurn++;
      if (this.foliate && this.foliate.clearSearch) this.foliate.clearSearch();
    }

    async pageText() { return ''; }

    selectedText() {
      if (!this.renderer) return '';
      for (const { doc } of this.renderer.getContents()) {
        const sel = doc && doc.getSelection();
        if (sel && !sel.isCollapsed && sel.rangeCount > 0) return sel.toString();
      }
      return '';
    }

    async permissions() { return { copy: true, print: true, annotate: true }; }
    async renderThumbnail() { return null; }

    metadata() {
      const m = (this.book && this.book.metadata) || {};
      const out = {
        title: text(m.title), author: text(m.author), publisher: text(m.publisher), language: text(m.language),
        published: text(m.published), identifier: text(m.identifier), description: text(m.description), tags: text(m.subject),
      };
      if (this.kind === 'markdown') out.frontMatter = this.book.frontMatter || '';
      const texts = packageTexts(this.book && this.book.resources && this.book.resources.opf);
      for (const key of ['title', 'author']) {
        out[`${key}Lang`] = texts[key] ? texts[key].lang : '';
        out[`${key}Dir`] = texts[key] ? texts[key].dir : '';
      }
      return out;
    }

    // ---- Showing and destroying ----

    show() { if (this.view) this.view.hidden = false; }
    hide() { if (this.view) this.view.hidden = true; }

    async destroy() {
      this.destroyed = true;
      this.searchTurn++;
      if (this.annotations && this.annotations.writing) await Promise.resolve(this.annotations.writing).catch(() => {});
      if (this.resizer) this.resizer.disconnect();
      for (const doc of Array.from(this.zoomed)) this.unzoom(doc);
      try { if (this.foliate) this.foliate.close(); } catch (e) { /* closing anyway */ }
      try { if (this.book && this.book.destroy) this.book.destroy(); } catch (e) { /* blobs go with the page */ }
      if (this.view) this.view.remove();
      if (!this.keepId) await this.invoke('close_pdf', { id: this.id }).catch(() => {});
    }
  }

  // ---- The View tab's Reading group ----

  const isBook = (d) => Boolean(d) && d instanceof OmbraBookDocument;

  /** The line spacing, margins, page colour and publisher-styles controls act on the active book. */
  function wireReadingGroup(docs) {
    const $ = (id) => document.getElementById(id);
    const controls = { lineHeight: $('book-spacing'), margin: $('book-margin'), page: $('book-page'), publisherStyles: $('book-publisher') };
    if (!controls.lineHeight) return;
    const valueOf = (key) => {
      const c = controls[key];
      if (key === 'publisherStyles') return c.checked;
      return key === 'lineHeight' ? Number(c.value) : c.value;
    };
    for (const key of Object.keys(controls)) {
      controls[key].addEventListener('change', () => {
        const d = docs.active;
        if (!isBook(d)) return;
        const values = { [key]: valueOf(key) };
        d.setReading(values);
        if (app.settings && app.settings.setBook) app.settings.setBook(values);
      });
    }
    docs.on('active', (d) => {
      if (!isBook(d)) return;
      controls.lineHeight.value = String(d.reading.lineHeight);
      controls.margin.value = d.reading.margin;
      controls.page.value = d.reading.page;
      controls.publisherStyles.checked = Boolean(d.reading.publisherStyles);
    });
  }

  OmbraBookDocument.init = (record) => { app = record || {}; };
  OmbraBookDocument.wireReadingGroup = wireReadingGroup;
  OmbraBookDocument.LIMITS = LIMITS;
  OmbraBookDocument.RangedFile = RangedFile;
  OmbraBookDocument.SEARCH_KEPT = SEARCH_KEPT;
  const exported = { OmbraBookDocument, RangedFile, openFailure, fileNameFor, comicInfo, packageTexts, LIMITS, SEARCH_KEPT };
  if (typeof module === 'object' && module && module.exports) module.exports = exported;
  else root.OmbraBookDocument = OmbraBookDocument;
})(typeof window !== 'undefined' ? window : globalThis);
