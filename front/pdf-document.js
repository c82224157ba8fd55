// OmbraPdfDocument: one PDF on screen, pdf.js behind the document interface every view offers.
// Bytes come from the back end by id: a small file in one piece, a large one as a first read and
// then only the ranges pdf.js asks for, so the first page of a large file shows before the rest
// is read. The byte readers are plain functions of `invoke`, exported for the page tests.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const MIB = 1048576;
  /** Class-level so a probe may lower them. */
  const LIMITS = {
    wholeFile: 4 * MIB, // larger files are read in ranges
    firstRead: MIB,
    chunk: 256 * 1024,
    callCap: 16 * MIB, // read_range answers at most this much a call
  };
  const HISTORY_LIMIT = 50;
  const ZOOM_EPSILON = 0.000001;
  /** How long the view rests after drawing before the engine lets go of what it kept to draw. */
  const REST_MS = 5000;
  const IMAGES_PATH = 'vendor/pdfjs/images/';
  const FOCUSABLE_IN_LAYER = 'a, section[tabindex], input, select, textarea, button';

  const asBytes = (b) => (b instanceof Uint8Array ? b : new Uint8Array(b || 0));
  const message = (e) => (e && e.message) || String(e);

  function joined(parts, total) {
    if (parts.length === 1) return parts[0];
    const out = new Uint8Array(total);
    let at = 0;
    for (const p of parts) { out.set(p, at); at += p.length; }
    return out;
  }

  /**
   * Reads `length` bytes from `start` in calls of at most `cap` bytes; stops early where the file
   * ends (an empty or short answer), so the answer may be shorter than asked.
   */
  async function readSpan(invoke, id, start, length, cap = LIMITS.callCap) {
    const parts = [];
    let total = 0;
    while (total < length) {
      const want = Math.min(cap, length - total);
      const got = asBytes(await invoke('read_range', { id, start: start + total, length: want }));
      if (got.length === 0) break;
      parts.push(got);
      total += got.length;
      if (got.length < want) break;
    }
    return parts.length === 0 ? new Uint8Array(0) : joined(parts, total);
  }

  /** The whole file: its known size, or, when the size is 0 or unknown, until the back end answers empty. */
  async function readWhole(invoke, id, size, cap = LIMITS.callCap) {
    if (size > 0) return readSpan(invoke, id, 0, size, cap);
    const parts = [];
    let total = 0;
    for (;;) {
      const got = asBytes(await invoke('read_range', { id, start: total, length: cap }));
      if (got.length === 0) break;
      parts.push(got);
      total += got.length;
    }
    return parts.length === 0 ? new Uint8Array(0) : joined(parts, total);
  }

  /** How a file is fetched: in ranges only when its size is known and above the whole-file limit. */
  function readPlan(size) {
    if (size > LIMITS.wholeFile) return { ranged: true, first: LIMITS.firstRead, chunk: Math.min(LIMITS.chunk, LIMITS.firstRead) };
    return { ranged: false };
  }

  /** What the engine's words about a file it could not read mean, in the program's sentences. */
  const DAMAGE = [
    [/circular reference|loop/i, "This file's page list leads back into itself without reaching a page, so Ombra cannot show it."],
    [/invalid page request|page index \d+ not found|page dictionary|pages tree|\bkids\b/i, "This file's page list does not lead to a page Ombra can show."],
    [/call stack|too much recursion/i, 'This file nests its parts more deeply than Ombra can follow, so it cannot be shown.'],
    [/illegal character|dictionary key|unexpected|unterminated|bad .*xref|invalid (xref|object|stream|header)|end of file|missing/i,
      'This file is damaged: parts of it are not written the way a PDF is, and Ombra cannot read past them.'],
  ];
  const OTHER_DAMAGE = 'This file is damaged in a way Ombra cannot read past, so it cannot be shown.';

  /** The sentence for a failed load, by the pdf.js error. */
  function loadFailure(e) {
    const name = e && e.name;
    if (name === 'InvalidPDFException') return 'This file is damaged or is not a PDF Ombra can read.';
    if (name === 'MissingPDFException' || (name === 'ResponseException' && e.missing)) return 'The file could not be found.';
    if (name === 'PasswordException') return 'This PDF needs a password.';
    if (name === 'TooManyPages') return e.message;
    const said = message(e);
    const known = DAMAGE.find(([words]) => words.test(said));
    return known ? known[1] : OTHER_DAMAGE;
  }

  // The most pages the view lays out; a page list naming more (often one page named over and
  // over) would hold the window for minutes and take gigabytes.
  const MAX_PAGES = 25000;

  /** Why a PDF of `count` pages is not laid out, or null when the view can hold it. */
  function tooManyPages(count) {
    if (!(count > MAX_PAGES)) return null;
    return `This PDF lists ${count.toLocaleString('en-US')} pages, more than the ${MAX_PAGES.toLocaleString('en-US')} Ombra can show, so it was not opened.`;
  }

  /** Rights the PDF itself grants from its permission flags (a set, a list, or none). */
  function permissionsFrom(flags, F) {
    if (!flags) return { restricted: false, copy: true, print: true, annotate: true, fill: true, edit: true };
    const has = (f) => (typeof flags.has === 'function' ? flags.has(f) : Array.from(flags).includes(f));
    return {
      restricted: true,
      copy: has(F.COPY) || has(F.COPY_FOR_ACCESSIBILITY),
      print: has(F.PRINT) || has(F.PRINT_HIGH_QUALITY),
      annotate: has(F.MODIFY_ANNOTATIONS),
      fill: has(F.FILL_INTERACTIVE_FORMS) || has(F.MODIFY_ANNOTATIONS),
      edit: has(F.MODIFY_CONTENTS),
    };
  }

  function cancelled() {
    const e = new Error('The password was not given.');
    e.cancelled = true;
    return e;
  }

  // One engine worker for every document: starting a worker costs more than reading a first page.
  let worker = null;
  /** The worker started as the page began (launch.js), once; after that none. */
  function earlyWorker() {
    const port = app.launch ? app.launch.takeWorker() : null;
    return port ? { port } : {};
  }

  function sharedWorker(pdfjsLib) {
    if (worker === null || worker.destroyed) worker = new pdfjsLib.PDFWorker(earlyWorker());
    return worker;
  }

  /**
   * Where a stretch of a page's search text lies in its text layer: [start, length] in the layer's
   * strings, for the text from `start` to `end`. `map` holds quadruples [text offset, layer offset,
   * text length, layer length] (see tools/pdfjs-texts.js); without one the offsets are the same.
   * Inside an item that normalising lengthened (a ligature), the start rounds down, the end up.
   */
  function layerSpan(map, start, end) {
    if (!map || map.length === 0) return [start, Math.max(0, end - start)];
    const at = (p, up) => {
      let lo = 0;
      let hi = map.length / 4 - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (map[mid * 4] <= p) lo = mid; else hi = mid - 1;
      }
      const q = lo * 4;
      const within = Math.max(0, p - map[q]);
      const [, layer, textLength, layerLength] = [map[q], map[q + 1], map[q + 2], map[q + 3]];
      if (within >= textLength) return layer + layerLength;
      if (textLength === layerLength) return layer + within;
      const scaled = (within * layerLength) / textLength;
      return layer + (up ? Math.ceil(scaled) : Math.floor(scaled));
    };
    const from = at(start, false);
    return [from, Math.max(0, at(end, true) - from)];
  }

  /**
   * The marks of one search result and the other matches of its query in the engine's text
   * layers, from the text the page's search read rather than a second search of the whole file
   * by the engine's find controller: the members of that controller the layers read (named in
   * tools/privates.mjs), for the query last shown. `find` (text, query, options) lists matches.
   */
  class MatchMarks {
    constructor(eventBus, find) {
      this.eventBus = eventBus;
      this.find = find;
      this.onIsPageVisible = null;
      this.reset();
    }

    reset() {
      this.query = null;
      this.key = '';
      this.known = new Set();
      this.starts = [];
      this.lengths = [];
      this.picked = { pageIdx: -1, matchIdx: -1 };
      this.scrollTo = false;
    }

    get highlightMatches() { return this.query !== null; }
    get pageMatches() { return this.starts; }
    get pageMatchesLength() { return this.lengths; }
    get selected() { return this.picked; }
    get state() { return { highlightAll: true }; }

    /** The viewer's new document: nothing is marked. */
    setDocument() { this.reset(); }

    /** Marks the index-th match of the query on page n as the selected one, to be scrolled to once drawn. */
    show(query, options, n, index) {
      const o = { caseSensitive: Boolean(options && options.caseSensitive), wholeWords: Boolean(options && options.wholeWords) };
      const key = JSON.stringify([query, o.caseSensitive, o.wholeWords]);
      if (key !== this.key) {
        this.reset();
        this.key = key;
      }
      this.query = { text: query, options: o };
      this.picked = { pageIdx: n - 1, matchIdx: index };
      this.scrollTo = true;
    }

    /** Page n's text has been read: its matches of the query shown, once, are marked where it is drawn. */
    learn(n, text, map) {
      if (this.query === null || this.known.has(n)) return;
      this.known.add(n);
      const spans = this.find(text, this.query.text, this.query.options).map((m) => layerSpan(map, m.start, m.end));
      if (spans.length === 0) return;
      this.starts[n - 1] = spans.map((s) => s[0]);
      this.lengths[n - 1] = spans.map((s) => s[1]);
      this.update(n - 1);
    }

    /** The text layers of one page (its index), or of all (-1), mark their matches anew. */
    update(pageIndex) {
      this.eventBus.dispatch('updatetextlayermatches', { source: this, pageIndex });
    }

    clear() {
      const shown = this.query !== null;
      this.reset();
      if (shown) this.update(-1);
    }

    /** The text layer drew the selected match: it is brought to the middle of the view, once. */
    scrollMatchIntoView({ element = null, pageIndex = -1, matchIndex = -1 } = {}) {
      if (!this.scrollTo || !element || pageIndex !== this.picked.pageIdx || matchIndex !== this.picked.matchIdx) return;
      this.scrollTo = false;
      element.scrollIntoView({ block: 'center', inline: 'nearest' });
    }
  }

  /** Pages either side of the view whose pictures are asked for ahead, and the most in one list. */
  const PICTURES_AHEAD = 2;
  const MOST_WANTED = 60;

  /**
   * The pages whose pictures the view wants, most urgent first: those in view as the viewer lists
   * them, then those the scrolling reaches next, then the ones behind.
   */
  function wantedPages(seen, down, count) {
    const ids = seen.views.map((v) => v.id);
    const first = Math.min(...ids);
    const last = Math.max(...ids);
    const ahead = [];
    const behind = [];
    for (let d = 1; d <= PICTURES_AHEAD; d++) {
      (down ? ahead : behind).push(last + d);
      (down ? behind : ahead).push(first - d);
    }
    return [...ids, ...ahead, ...behind].filter((n) => n >= 1 && n <= count).slice(0, MOST_WANTED);
  }

  /** What a key scrolls the pages by, in pixels, for a view `height` high: 0 for keys it leaves alone. */
  function scrollStep(key, shift, height) {
    const page = Math.max(height * 0.875, height - 40);
    if (key === 'PageDown' || (key === ' ' && !shift)) return page;
    if (key === 'PageUp' || (key === ' ' && shift)) return -page;
    if (key === 'ArrowDown') return 40;
    if (key === 'ArrowUp') return -40;
    return 0;
  }
  /** Where keys belong to what has the focus, not to the pages. */
  const TYPING = 'input, textarea, select, [contenteditable=""], [contenteditable="true"], .annotationLayer';

  const el = (tag, className) => { const n = document.createElement(tag); if (className) n.className = className; return n; };
  /** Started with this document and someone is typing: the next long step waits for a pause. */
  const typingPause = () => (app.launch ? app.launch.typingPause() : null);

  class OmbraPdfDocument {
    constructor({ id, name, opened, invoke, host, askPassword, openExternal }) {
      this.kind = 'pdf';
      this.id = id;
      this.name = name;
      this.opened = opened || {};
      this.invoke = invoke;
      this.host = host;
      this.askPassword = askPassword || (async () => null);
      this.openExternal = openExternal || (() => {});
      this.signed = false;
      this.certified = false;
      this.modified = false;
      this.history = new root.Ombra.LocationHistory(HISTORY_LIMIT);
      this.labels = null;
      this.rotation = 0;
      this.turned = null;
      this.dimmed = false;
      this.tool = 'select';
      this.layout = { spread: 'none', scroll: 'continuous', direction: 'ltr' };
      this.keepId = false;
      this.listeners = new Map();
      this.texts = new Map();
      /** Page number to {all, read}: how many annotations the page holds and how many are read. */
      this.annotationCounts = new Map();
      this.pdf = null;
      this.viewer = null;
      this.abort = new AbortController();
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

    // ---- Bytes ----

    read(start, length) {
      return readSpan(this.invoke, this.id, start, length);
    }

    fail(sentence) {
      if (this.failed) return;
      this.failed = sentence;
      this.emit('failed', sentence);
    }

    /** The whole file, or its first read when it is read in ranges; needs no engine. */
    async firstBytes() {
      const size = Number(this.opened.size) || 0;
      const plan = readPlan(size);
      const bytes = plan.ranged ? await this.read(0, plan.first) : await readWhole(this.invoke, this.id, size);
      return { size, plan, bytes };
    }

    source(pdfjsLib, { size, plan, bytes }) {
      // Pages are fetched as they come into view, also from a file read whole: a long document
      // does not hold every page's objects from the start.
      if (!plan.ranged) return { data: bytes, disableAutoFetch: true };
      const transport = new pdfjsLib.PDFDataRangeTransport(size, bytes);
      transport.requestDataRange = (begin, end) => {
        this.read(begin, end - begin).then(
          (got) => { if (!this.destroyed) transport.onDataRange(begin, got); },
          (e) => this.fail('The file could not be read: ' + message(e)));
      };
      return { range: transport, length: size, rangeChunkSize: plan.chunk, disableAutoFetch: true, disableStream: true };
    }

    // ---- Loading ----

    buildView() {
      this.view = el('div', 'doc-view');
      this.view.dataset.document = this.id;
      this.scroller = el('div', 'doc-scroller');
      this.scroller.tabIndex = 0;
      this.scroller.setAttribute('role', 'region');
      this.scroller.setAttribute('aria-label', this.name);
      this.pageList = el('div', 'pdfViewer');
      this.scroller.append(this.pageList);
      this.status = el('div', 'doc-loading');
      this.status.setAttribute('role', 'status');
      this.status.textContent = `Opening ${this.name}…`;
      this.view.append(this.scroller, this.status);
      this.host.append(this.view);
    }

    async load() {
      // The bytes are asked for while the engine may still be loading.
      const first = this.firstBytes();
      first.catch(() => {});
      this.buildView();
      this.showPreview();
      let engine;
      try { engine = await root.Ombra.engine(); } catch (e) { this.view.remove(); throw e; }
      this.engine = engine;
      const { pdfjsLib, viewer: V } = engine;
      let refused = false;
      try {
        const params = Object.assign({ worker: sharedWorker(pdfjsLib) }, engine.documentOptions, this.source(pdfjsLib, await first));
        this.task = pdfjsLib.getDocument(params);
        this.task.onPassword = (update, reason) => {
          const again = reason === pdfjsLib.PasswordResponses.INCORRECT_PASSWORD;
          Promise.resolve(this.askPassword(this.name, again)).then((pw) => {
            if (pw === null || pw === undefined) { refused = true; this.task.destroy(); return; }
            // The last one given is the one that opened it: a save reads its bytes back with it.
            this.password = pw;
            update(pw);
          }, () => { refused = true; this.task.destroy(); });
        };
        this.pdf = await this.task.promise;
        const tooMany = tooManyPages(this.pdf.numPages);
        if (tooMany) throw Object.assign(new Error(tooMany), { name: 'TooManyPages' });
      } catch (e) {
        this.view.remove();
        if (this.task && !refused) this.task.destroy().catch(() => {});
        if (refused) throw cancelled();
        console.error(e);
        throw new Error(loadFailure(e));
      }
      try {
        await this.layOut(V, pdfjsLib);
      } catch (e) {
        // The file opened but its pages do not: the engine's words mean nothing to the person.
        console.error(e);
        this.abort.abort();
        try { if (this.viewer) this.viewer.setDocument(null); } catch (ignored) { /* never laid out */ }
        this.task.destroy().catch(() => {});
        this.view.remove();
        throw new Error(loadFailure(e));
      }
    }

    /** Lays the opened document out and waits for its first page. */
    async layOut(V, pdfjsLib) {
      await typingPause();
      this.buildViewer(V, pdfjsLib);
      // The zoom is set as the pages are laid out, before the first is drawn, so it is drawn once.
      // Far pages leave the page before the first layout, so a long document is laid out as a short one.
      this.eventBus.on('pagesinit', () => {
        if (this.preview) this.preview.cover(this.viewer.getPageView(0).div);
        this.pageWindow.active();
        this.viewer.currentScaleValue = 'auto';
      }, { once: true });
      this.viewer.setDocument(this.pdf);
      if (this.preview) this.preview.keep(this.pageList);
      this.linkService.setDocument(this.pdf);
      const labels = this.pdf.getPageLabels().catch(() => null);
      // Pages are fetched as they are shown, so this is the first page drawn (at once for a view
      // that is not shown): what follows the loading comes after it.
      await this.viewer.pagesPromise;
      this.labels = await labels;
      this.status.remove();
    }

    /** The launched document's first page drawn natively, in its place until the engine draws it. */
    showPreview() {
      const asked = root.OmbraPagePreview && root.OmbraPagePreview.ask();
      if (!asked) return;
      asked.then((answer) => {
        if (!answer || this.destroyed || this.drawnFirst) return;
        this.preview = new root.OmbraPagePreview(answer, this.pageList, this.scroller);
        const view = this.viewer && this.viewer.getPageView(0);
        if (view) this.preview.cover(view.div);
      });
    }

    buildViewer(V, pdfjsLib) {
      const signal = this.abort.signal;
      this.eventBus = new V.EventBus();
      this.linkService = new V.PDFLinkService({ eventBus: this.eventBus, externalLinkTarget: V.LinkTarget.NONE });
      this.marks = new MatchMarks(this.eventBus, (text, query, options) => root.Ombra.findInText(text, query, options));
      this.findController = this.marks;
      this.viewer = new V.PDFViewer({
        container: this.scroller,
        viewer: this.pageList,
        eventBus: this.eventBus,
        linkService: this.linkService,
        findController: this.findController,
        textLayerMode: 1,
        annotationMode: pdfjsLib.AnnotationMode.ENABLE_FORMS,
        annotationEditorMode: pdfjsLib.AnnotationEditorType.DISABLE,
        imageResourcesPath: IMAGES_PATH,
        // A page is shown as it is drawn, in its one canvas: by default the engine shows nothing of
        // it for half a second, then copies it from a second canvas twice a second (twice the
        // pixels, and a page drawn slowly on a busy machine stays white).
        minDurationToUpdateCanvas: 0,
        abortSignal: signal,
      });
      this.linkService.setViewer(this.viewer);
      this.pageWindow = new root.OmbraPageWindow(this.viewer, this.pageList, { PageView: this.pictured(V.PDFPageView), cssUnits: pdfjsLib.PixelsPerInch.PDF_TO_CSS_UNITS });
      this.wantPictures();
      // The rendering queue asks its thumbnail viewer for work once the view's pages are drawn:
      // the thumbnails take their turns there.
      this.thumbTurns = [];
      this.viewer.renderingQueue.setThumbnailViewer({ forceRendering: () => this.giveThumbnailTurn() });
      this.viewer.renderingQueue.isThumbnailViewEnabled = true;
      this.wrapNavigation();
      this.wireEvents(signal);
    }

    /**
     * The engine's page view, its page drawn from the native picture (page-pictures.js) unless the
     * document was opened with a password, which the native side is not given.
     */
    pictured(PageView) {
      if (!root.OmbraPagePictures) return PageView;
      const pictures = (this.pictures = new root.OmbraPagePictures(this));
      if (this.password !== undefined) pictures.failedDocument = true;
      return class PicturedPageView extends PageView {
        _renderTask(options) { return pictures.task(this, options); }
      };
    }

    /** Each time the viewer looks at what is in view, the native side hears which pictures it wants. */
    wantPictures() {
      const v = this.viewer;
      const visible = v._getVisiblePages.bind(v);
      v._getVisiblePages = () => {
        const seen = visible();
        if (this.pictures && seen.views.length) this.pictures.want(wantedPages(seen, v.scroll.down, this.pdf.numPages));
        return seen;
      };
    }

    wrapNavigation() {
      const ls = this.linkService;
      const toDest = ls.goToDestination.bind(ls);
      const toPage = ls.goToPage.bind(ls);
      ls.goToDestination = (dest) => { this.recordJump(); return toDest(dest); };
      ls.goToPage = (val) => { this.recordJump(); this.stopJump(); return toPage(val); };
    }

    /**
     * Calls off what a link's or the outline's jump still has to do (its scroll while the
     * destination is read, its focus of the target page's text layer once that is drawn), so a
     * move made meanwhile is not undone by it.
     */
    stopJump() {
      if (this.linkService) this.linkService.stopPendingJump();
    }

    wireEvents(signal) {
      const bus = this.eventBus;
      bus.on('pagechanging', (e) => { this.orderKeys(); this.emit('page', e.pageNumber); });
      bus.on('scalechanging', (e) => this.emit('scale', { scale: e.scale, preset: e.presetValue || null }));
      bus.on('rotationchanging', (e) => this.emit('rotation', e.pagesRotation));
      bus.on('pagesinit', () => { this.sized = this.viewSize(); });
      this.watchSize(signal);
      bus.on('textlayerrendered', () => this.orderKeys());
      bus.on('annotationlayerrendered', () => this.orderKeys());
      let painted;
      /** Settles when the first page is drawn (or fails to be): thumbnails wait for it. */
      this.firstPaint = new Promise((resolve) => { painted = resolve; });
      bus.on('pagerendered', (e) => {
        this.restAfterDrawing();
        this.notePage(e.source, e.error);
        if (e.error) this.emit('render-failed', e.pageNumber);
        if (painted) { painted(); painted = null; performance.mark('ombra-first-page'); }
        if (e.pageNumber === 1 && !this.drawnFirst) { this.drawnFirst = true; if (this.preview) this.preview.done(); }
      });
      const s = this.scroller;
      s.addEventListener('click', (e) => this.onLinkClick(e), { capture: true, signal });
      s.addEventListener('auxclick', (e) => { if (e.button === 1 && this.outsideLink(e.target)) { e.preventDefault(); e.stopPropagation(); } }, { capture: true, signal });
      s.addEventListener('mouseover', (e) => { const a = this.outsideLink(e.target); if (a && !a.title) a.title = a.getAttribute('href'); }, { signal });
      s.addEventListener('pointerdown', (e) => this.onPress(e), { signal });
      s.addEventListener('mousedown', (e) => { if (this.tool === 'select') this.pressInSelection(e); }, { signal });
      s.addEventListener('focusin', (e) => this.ringFor(e.target), { signal });
      s.addEventListener('focusout', () => this.dropRing(), { signal });
      // A focus anywhere before the jump's target is drawn keeps the keys where the reader put them.
      document.addEventListener('focusin', () => this.linkService.dropPendingFocus(), { capture: true, signal });
      document.addEventListener('keydown', (e) => this.onScrollKey(e), { signal });
      s.addEventListener('wheel', (e) => this.onWheel(e), { passive: false, signal });
      document.addEventListener('selectionchange', () => {
        if (this.view.isConnected && !this.view.hidden) this.emit('selection', this.selectedText());
      }, { signal });
    }

    /** The scroller's size with its scroll bars, which a scroll bar coming or going leaves as it is; null while hidden. */
    viewSize() {
      const s = this.scroller;
      return s.offsetWidth > 0 && s.offsetHeight > 0 ? { width: s.offsetWidth, height: s.offsetHeight, ratio: window.devicePixelRatio || 1 } : null;
    }

    /**
     * Follows every change of the view's size (a pane opened, the window resized, the interface
     * size changed, the document shown again): a fit preset is applied anew, pages are drawn again
     * for a new pixel ratio, and the pages now in view are drawn.
     */
    watchSize(signal) {
      if (typeof ResizeObserver !== 'function') return;
      const resizer = new ResizeObserver(() => {
        const now = this.viewSize();
        const before = this.sized;
        if (!now || !before || !this.viewer || this.viewer.pagesCount === 0) return;
        this.sized = now;
        const preset = this.zoomPreset();
        const scale = this.scale;
        if (preset && (now.width !== before.width || now.height !== before.height)) this.refit(preset);
        // Drawn at the zoom they had, the pages would stay at the old ratio's sharpness.
        if (now.ratio !== before.ratio && Math.abs(this.scale - scale) < ZOOM_EPSILON) this.viewer.refresh();
        this.pageWindow.shown();
      });
      resizer.observe(this.scroller);
      signal.addEventListener('abort', () => resizer.disconnect());
    }

    /**
     * Applies a fit preset anew for a new view size, the page shown staying the page shown: the
     * engine keeps the view's top-left point, and a view holding the end of one page and the start
     * of the next would tip to the next as the pages shrink. In one column of continuous pages, the
     * edge of the shown page that is in view (its bottom, else its top) stays where it was.
     */
    refit(preset) {
      const { SpreadMode, ScrollMode } = this.engine.viewer;
      const simple = this.viewer.scrollMode === ScrollMode.VERTICAL && this.viewer.spreadMode === SpreadMode.NONE;
      const edge = simple ? this.shownEdge() : null;
      this.viewer.currentScaleValue = preset;
      if (!edge) return;
      const now = this.edgesOf(edge.page);
      if (now) this.scroller.scrollTop += (edge.bottom ? now.bottom : now.top) - edge.at;
    }

    /** The shown page's edge that lies inside the view: {page, bottom, at (pixels from the view's top)}, or null. */
    shownEdge() {
      const page = this.page();
      const box = this.edgesOf(page);
      if (!box) return null;
      if (box.bottom < this.scroller.clientHeight) return { page, bottom: true, at: box.bottom };
      if (box.top > 0) return { page, bottom: false, at: box.top };
      return null;
    }

    /** Page n's top and bottom edges in pixels from the view's top, or null. */
    edgesOf(n) {
      const box = this.pageBox(n);
      if (!box) return null;
      const top = box.top - (box.cy - this.scroller.clientHeight / 2);
      return { top, bottom: top + box.height };
    }

    /**
     * The page and line keys scroll the pages here rather than by the web view's animated key
     * scrolling, which stalls once the page window moves pages under it.
     */
    onScrollKey(e) {
      if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey || this.view.hidden || !this.viewer) return;
      if (this.layout.scroll === 'paged') return;
      const t = e.target;
      const ours = t === document.body || t === document.documentElement || this.view.contains(t);
      if (!ours || (t.closest && t.closest(TYPING))) return;
      const step = scrollStep(e.key, e.shiftKey, this.scroller.clientHeight);
      if (step === 0) return;
      e.preventDefault();
      this.moveBy(0, step);
    }

    /** The wheel scrolls the pages here too, for the same reason as the keys (Ctrl with it zooms elsewhere). */
    onWheel(e) {
      if (e.defaultPrevented || e.ctrlKey || e.metaKey || !this.viewer || this.layout.scroll === 'paged') return;
      // A field that scrolls its own text scrolls it.
      if (e.target.closest && e.target.closest('textarea, select')) return;
      const unit = e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? this.scroller.clientHeight : 1;
      if (!e.deltaX && !e.deltaY) return;
      e.preventDefault();
      this.moveBy(e.deltaX * unit, e.deltaY * unit);
    }

    /**
     * Scrolls by the sum of what came since the last frame, once a frame: keys and wheel notches
     * that come faster than the window is drawn are taken at once and join the next frame's one
     * move, so none waits in the web view's queue of input (each of which would wait for a frame)
     * and the view stops when they stop.
     */
    moveBy(dx, dy) {
      const m = (this.moving ||= { dx: 0, dy: 0, frame: 0 });
      m.dx += dx;
      m.dy += dy;
      if (m.frame) return;
      m.frame = requestAnimationFrame(() => {
        const { dx: x, dy: y } = m;
        this.moving = null;
        if (x) this.scroller.scrollLeft += x;
        if (y) this.scroller.scrollTop += y;
      });
    }

    outsideLink(target) {
      const a = target && target.closest ? target.closest('a[href]') : null;
      if (!a) return null;
      const href = a.getAttribute('href') || '';
      return href !== '' && !href.startsWith('#') ? a : null;
    }

    onLinkClick(e) {
      const a = this.outsideLink(e.target);
      if (!a) return;
      e.preventDefault();
      e.stopPropagation();
      this.openExternal(a.getAttribute('href'));
    }

    onPress(e) {
      if (this.tool !== 'hand' || e.button !== 0) return;
      e.preventDefault();
      const s = this.scroller;
      const from = { x: e.clientX, y: e.clientY, left: s.scrollLeft, top: s.scrollTop };
      s.classList.add('grabbing');
      const move = (m) => { s.scrollLeft = from.left - (m.clientX - from.x); s.scrollTop = from.top - (m.clientY - from.y); };
      const up = () => { s.classList.remove('grabbing'); window.removeEventListener('pointermove', move); window.removeEventListener('pointerup', up); };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
    }

    /**
     * A press inside the selected text starts a new selection there, as outside it: left alone, the
     * engine would drag the selected text away instead.
     */
    pressInSelection(e) {
      if (e.button !== 0 || e.shiftKey || e.detail > 1) return;
      const sel = document.getSelection();
      if (!sel || sel.isCollapsed || sel.rangeCount === 0) return;
      const range = sel.getRangeAt(0);
      if (!this.scroller.contains(range.commonAncestorContainer)) return;
      const inside = Array.from(range.getClientRects()).some((r) => e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom);
      if (inside) sel.removeAllRanges();
    }

    /** One Tab stop for the document, then only the current page's links and fields. */
    orderKeys() {
      if (!this.viewer) return;
      const current = this.viewer.currentPageNumber;
      for (const t of this.scroller.querySelectorAll('.textLayer')) t.tabIndex = -1;
      for (const page of this.scroller.querySelectorAll('.page[data-page-number]')) {
        const on = Number(page.dataset.pageNumber) === current;
        for (const f of page.querySelectorAll(`.annotationLayer :is(${FOCUSABLE_IN_LAYER})`)) f.tabIndex = on ? 0 : -1;
      }
    }

    ringFor(target) {
      this.dropRing();
      const section = target && target.closest ? target.closest('.annotationLayer > section') : null;
      if (!section || !section.querySelector('svg clipPath, [style*="clip-path"]') && !section.style.clipPath) return;
      const ring = el('div', 'ombra-focus-ring');
      for (const p of ['left', 'top', 'width', 'height', 'transform', 'transformOrigin']) ring.style[p] = section.style[p];
      section.after(ring);
      this.ring = ring;
    }

    dropRing() {
      if (this.ring) { this.ring.remove(); this.ring = null; }
    }

    // ---- Pages and places ----

    pageCount() { return this.pdf ? this.pdf.numPages : 0; }
    page() { return this.viewer ? this.viewer.currentPageNumber : 0; }
    /** The pages whose views are in the page (near the view), in order: the others have no element. */
    placedPages() {
      return [...this.pageList.querySelectorAll('.page[data-page-number]')].map((d) => Number(d.dataset.pageNumber));
    }
    /** Whether page n is in the page and some of it within the view. */
    inView(n) {
      const view = this.viewer && this.viewer.getPageView(n - 1);
      if (!view || !this.placedPages().includes(n)) return false;
      const b = view.div.getBoundingClientRect();
      const s = this.scroller.getBoundingClientRect();
      return b.bottom > s.top && b.top < s.bottom && b.right > s.left && b.left < s.right;
    }

    label(n) { return this.labels && this.labels[n - 1] != null ? this.labels[n - 1] : null; }

    goToPage(n, options) {
      if (!this.viewer) return;
      const count = this.pageCount();
      const page = Math.min(Math.max(1, Math.round(Number(n) || 1)), count);
      if (options && options.jump) this.recordJump();
      this.stopJump();
      this.viewer.currentPageNumber = page;
    }

    nextPage() { if (this.viewer) { this.stopJump(); this.viewer.nextPage(); } }
    previousPage() { if (this.viewer) { this.stopJump(); this.viewer.previousPage(); } }

    location() {
      if (!this.viewer) return null;
      return { page: this.page(), top: this.scroller.scrollTop, left: this.scroller.scrollLeft, scale: this.scale, rotation: this.rotation };
    }

    restore(at) {
      if (!at || !this.viewer) return;
      // Paged, only the page counts: the scroll position belongs to the page shown then.
      const same = Math.abs(at.scale - this.scale) < ZOOM_EPSILON && at.rotation === this.rotation && this.layout.scroll !== 'paged';
      if (same) {
        this.scroller.scrollTop = at.top;
        this.scroller.scrollLeft = at.left;
      } else {
        this.viewer.currentPageNumber = Math.min(Math.max(1, at.page), this.pageCount());
      }
    }

    recordJump() {
      this.history.jumped(this.location());
      this.emit('history');
    }

    back() { this.travel(this.history.goBack(this.location())); }
    forward() { this.travel(this.history.goForward(this.location())); }

    travel(at) {
      if (!at) return;
      this.stopJump();
      this.restore(at);
      this.emit('history');
    }

    // ---- Zoom, layout, rotation, look, tool ----

    get scale() { return this.viewer ? this.viewer.currentScale : 1; }

    zoomPreset() {
      const v = this.viewer ? this.viewer.currentScaleValue : null;
      return typeof v === 'string' && Number.isNaN(Number(v)) ? v : null;
    }

    setZoom(value) {
      if (!this.viewer) return;
      if (typeof value === 'number') this.viewer.currentScale = root.Ombra.clampZoom(value);
      else this.viewer.currentScaleValue = String(value);
    }

    setLayout(fields) {
      this.layout = Object.assign({}, this.layout, fields);
      if (!this.viewer) return;
      const { SpreadMode, ScrollMode } = this.engine.viewer;
      const page = this.page();
      const spreads = { odd: SpreadMode.ODD, even: SpreadMode.EVEN };
      this.viewer.scrollMode = this.layout.scroll === 'paged' ? ScrollMode.PAGE : ScrollMode.VERTICAL;
      this.viewer.spreadMode = spreads[this.layout.spread] ?? SpreadMode.NONE;
      this.scroller.classList.toggle('rtl', this.layout.direction === 'rtl');
      this.viewer.currentPageNumber = page;
    }

    rotate(turn) {
      // The point of the page in view at the view's centre stays there. A turn right after another,
      // the view not moved since, keeps the first turn's point: turning back returns to the same
      // place even where the pages' edge held the view short of it.
      const keep = this.unmovedSinceTurn() ? this.turned.keep : this.centrePoint();
      this.rotation = (((this.rotation + Number(turn)) % 360) + 360) % 360;
      if (this.viewer) this.viewer.pagesRotation = this.rotation;
      if (keep) this.centreOn(keep);
      this.turned = keep ? { keep, top: this.scroller.scrollTop, left: this.scroller.scrollLeft, scale: this.scale } : null;
    }

    /** True while the view is where the last turn left it, at the same zoom. */
    unmovedSinceTurn() {
      const t = this.turned;
      return Boolean(t) && Math.abs(t.top - this.scroller.scrollTop) < 1 && Math.abs(t.left - this.scroller.scrollLeft) < 1
        && Math.abs(t.scale - this.scale) < ZOOM_EPSILON;
    }

    /** Page n's view and content box in client pixels, with the centre of the view. */
    pageBox(n) {
      const pv = this.viewer && this.viewer.getPageView(n - 1);
      if (!pv || !pv.div || !pv.viewport || !pv.div.clientWidth || !pv.div.clientHeight) return null;
      const b = pv.div.getBoundingClientRect();
      const s = this.scroller.getBoundingClientRect();
      return {
        pv, left: b.left + pv.div.clientLeft, top: b.top + pv.div.clientTop, width: pv.div.clientWidth, height: pv.div.clientHeight,
        cx: s.left + this.scroller.clientLeft + this.scroller.clientWidth / 2, cy: s.top + this.scroller.clientTop + this.scroller.clientHeight / 2,
      };
    }

    /** The PDF point of the current page at the view's centre, moved into the page when the centre is off it. */
    centrePoint() {
      const n = this.page();
      const box = n ? this.pageBox(n) : null;
      if (!box) return null;
      const clamp = (v, max) => Math.min(Math.max(v, 0), max);
      const x = clamp(box.cx - box.left, box.width) * (box.pv.viewport.width / box.width);
      const y = clamp(box.cy - box.top, box.height) * (box.pv.viewport.height / box.height);
      return { n, p: box.pv.viewport.convertToPdfPoint(x, y) };
    }

    centreOn({ n, p }) {
      const box = this.pageBox(n);
      if (!box) return;
      const [vx, vy] = box.pv.viewport.convertToViewportPoint(p[0], p[1]);
      this.scroller.scrollLeft += box.left + (vx * box.width) / box.pv.viewport.width - box.cx;
      this.scroller.scrollTop += box.top + (vy * box.height) / box.pv.viewport.height - box.cy;
    }

    setDim(on) {
      this.dimmed = Boolean(on);
      this.scroller.classList.toggle('dim', this.dimmed);
    }

    setTool(tool) {
      this.tool = tool === 'hand' ? 'hand' : 'select';
      this.scroller.classList.toggle('hand', this.tool === 'hand');
    }

    // ---- Outline and destinations ----

    async outline() {
      try { return (await this.pdf.getOutline()) || []; } catch (e) { return []; }
    }

    goToDestination(dest) { return this.linkService.goToDestination(dest); }

    async destinationPage(dest) {
      try {
        const explicit = typeof dest === 'string' ? await this.pdf.getDestination(dest) : await dest;
        const first = Array.isArray(explicit) ? explicit[0] : null;
        if (Number.isInteger(first)) return first + 1;
        if (first && typeof first === 'object') return (await this.pdf.getPageIndex(first)) + 1;
        return null;
      } catch (e) {
        return null;
      }
    }

    // ---- Text and search ----

    /**
     * Page n's search text and its map to the text layer (see layerSpan), made in the engine's
     * worker so that a search of a long file keeps off the page's thread; asked once a page.
     */
    searchText(n) {
      if (!this.texts.has(n)) {
        const asked = this.readSearchText(n);
        this.texts.set(n, asked);
        asked.then((t) => this.marks.learn(n, t.text, t.map), () => this.texts.delete(n));
      }
      return this.texts.get(n);
    }

    async readSearchText(n) {
      const transport = this.pdf._transport;
      if (!this.pdf.isPureXfa && transport && transport.messageHandler) {
        return transport.messageHandler.sendWithPromise('OmbraPageText', { pageIndex: n - 1 });
      }
      // An XFA form's text comes from its own layer, which the worker does not read for this.
      const content = await (await this.pdf.getPage(n)).getTextContent();
      return { text: content.items.map((i) => (i.str || '') + (i.hasEOL ? '\n' : '')).join(''), map: null };
    }

    /**
     * What a drawn page says over itself: the engine's sentence in place of a page past the work
     * one page may cost, or that only the first of its annotations are shown (the rest stay in
     * the file and in its saves). The note goes with the page's drawing and comes back with it.
     */
    notePage(view, error) {
      if (!view || !view.div) return;
      const tooComplex = Boolean(error && error.name === 'OmbraPageTooComplex');
      view.div.classList.toggle('page-too-complex', tooComplex);
      if (tooComplex) { this.putPageNote(view, error.message); return; }
      const n = view.id;
      if (!this.annotationCounts.has(n)) this.annotationCounts.set(n, this.readAnnotationCount(n).catch(() => null));
      this.annotationCounts.get(n).then((count) => {
        if (!count || count.read >= count.all || this.destroyed || view.div.classList.contains('page-too-complex')) return;
        const number = (v) => v.toLocaleString('en-US');
        this.putPageNote(view, `Only the first ${number(count.read)} of this page's ${number(count.all)} annotations are shown.`);
      });
    }

    putPageNote(view, text) {
      let note = view.div.querySelector(':scope > .page-note');
      if (!note) { note = el('div', 'page-note'); view.div.append(note); }
      note.textContent = text;
    }

    async readAnnotationCount(n) {
      const transport = this.pdf._transport;
      return transport && transport.messageHandler ? transport.messageHandler.sendWithPromise('OmbraAnnotationCount', { pageIndex: n - 1 }) : null;
    }

    /** Page n's text: its items' strings, each followed by a line break where a line ends. */
    async pageText(n) {
      return (await this.searchText(n)).text;
    }

    /**
     * Shows the index-th match of the query on a page, found in the text the search read, in the
     * engine's text layers with every match of the pages drawn. Records a jump first.
     */
    async highlightMatch(query, options, page, index) {
      this.recordJump();
      this.marks.show(query, options, page, index);
      for (const [n, asked] of this.texts) asked.then((t) => this.marks.learn(n, t.text, t.map), () => {});
      const t = await this.searchText(page);
      this.marks.learn(page, t.text, t.map);
      // The match is scrolled to once its page's text layer marks it; a page out of view is gone to first.
      if (!this.inView(page)) this.goToPage(page);
      this.marks.update(-1);
    }

    clearHighlight() {
      if (this.marks) this.marks.clear();
    }

    selectedText() {
      const sel = document.getSelection();
      if (!sel || sel.isCollapsed || sel.rangeCount === 0) return '';
      return this.scroller.contains(sel.getRangeAt(0).commonAncestorContainer) ? sel.toString() : '';
    }

    async permissions() {
      let flags = null;
      try { flags = await this.pdf.getPermissions(); } catch (e) { flags = null; }
      return permissionsFrom(flags, this.engine.pdfjsLib.PermissionFlag);
    }

    // ---- Thumbnails ----

    async pageSize(n) {
      const page = await this.pdf.getPage(n);
      const vp = page.getViewport({ scale: 1, rotation: (page.rotate + this.rotation) % 360 });
      return { width: vp.width, height: vp.height };
    }

    /**
     * Settles when the pages in the view are drawn: a thumbnail is drawn in the turn it gives. The
     * rendering queue gives it once it has nothing of the view's to draw; a page of the view drawn
     * (from its picture, or by the engine) gives it too once every page in the view is.
     */
    thumbnailTurn() {
      if (!this.viewer || this.destroyed) return Promise.resolve();
      const turn = new Promise((resolve) => {
        const go = () => {
          const at = this.thumbTurns.indexOf(go);
          if (at >= 0) this.thumbTurns.splice(at, 1);
          this.eventBus.off('pagerendered', drawn);
          resolve();
        };
        const drawn = () => { if (this.viewDrawn()) go(); };
        this.thumbTurns.push(go);
        this.eventBus.on('pagerendered', drawn);
        drawn();
      });
      if (this.thumbTurns.length) this.viewer.renderingQueue.renderHighestPriority();
      return turn;
    }

    /** Whether every page in the view is drawn. */
    viewDrawn() {
      const seen = this.pageWindow && this.pageWindow.seen;
      const FINISHED = this.engine.viewer.RenderingStates.FINISHED;
      return Boolean(seen && seen.views.length) && seen.views.every((v) => v.view.renderingState === FINISHED);
    }

    /** The rendering queue has nothing of the view's to draw: the first thumbnail waiting goes (true if one did). */
    giveThumbnailTurn() {
      const next = this.thumbTurns.shift();
      if (next) next();
      return Boolean(next);
    }

    async renderThumbnail(n, width, canvas) {
      const page = await this.pdf.getPage(n);
      const rotation = (page.rotate + this.rotation) % 360;
      const base = page.getViewport({ scale: 1, rotation });
      const ratio = window.devicePixelRatio || 1;
      const vp = page.getViewport({ scale: (width / base.width) * ratio, rotation });
      const c = canvas || document.createElement('canvas');
      c.width = Math.ceil(vp.width);
      c.height = Math.ceil(vp.height);
      c.style.width = `${width}px`;
      c.style.height = `${Math.round((width * base.height) / base.width)}px`;
      // From poppler's picture at the thumbnail's size; the engine draws a page poppler cannot.
      const picture = this.pictures ? await this.pictures.thumbnail(n, this.rotation, c.width, c.height) : null;
      if (picture) {
        c.getContext('2d').drawImage(picture, 0, 0, c.width, c.height);
        picture.src = '';
        return c;
      }
      await page.render({ canvas: c, canvasContext: c.getContext('2d'), viewport: vp }).promise;
      // What the engine keeps to draw the page again (a scan's decoded picture) goes, unless the
      // view has drawn or is drawing the page too.
      const view = this.viewer && this.viewer.getPageView(n - 1);
      if (!view || view.renderingState === this.engine.viewer.RenderingStates.INITIAL) page.cleanup();
      this.restAfterDrawing();
      return c;
    }

    /**
     * Once nothing has been drawn for REST_MS, the engine lets go of the decoded pictures, fonts
     * and parsed pages it keeps to draw again (a scanned page's picture is 13 MB); a later drawing
     * makes them anew. Put off while a page is still being drawn or a print is under way (its
     * sheets are drawn as the print window asks for them).
     */
    restAfterDrawing() {
      clearTimeout(this.resting);
      this.resting = setTimeout(() => {
        if (this.destroyed || !this.pdf) return;
        if (app.print && app.print.busy) { this.restAfterDrawing(); return; }
        this.pdf.cleanup().catch(() => { if (!this.destroyed) this.restAfterDrawing(); });
      }, REST_MS);
    }

    // ---- Showing and destroying ----

    /** Shows the document; the pages in its view are laid out and drawn (see watchSize too). */
    show() {
      if (!this.view) return;
      this.view.hidden = false;
      if (this.pageWindow) this.pageWindow.shown();
    }
    hide() { if (this.view) this.view.hidden = true; }

    async destroy() {
      this.destroyed = true;
      clearTimeout(this.resting);
      if (this.thumbTurns) for (const go of this.thumbTurns.splice(0)) go();
      this.abort.abort();
      // The engine's viewer drops its page views without ending them; ended, their canvases
      // give back their pixels now rather than when the collector next runs.
      try { if (this.viewer) for (let i = 0; i < this.viewer.pagesCount; i++) this.viewer.getPageView(i)?.destroy(); } catch (e) { /* already let go */ }
      try { if (this.viewer) this.viewer.setDocument(null); } catch (e) { /* already let go */ }
      // The loading task owns the engine's document: ending it ends the document here and in the worker.
      try { if (this.task) await this.task.destroy(); } catch (e) { /* gone either way */ }
      if (this.view) this.view.remove();
      // Opened again under its id, the document's new view keeps the native side's pictures.
      if (this.pictures && !this.keepId) await this.pictures.forget();
      if (!this.keepId) await this.invoke('close_pdf', { id: this.id }).catch(() => {});
    }
  }

  OmbraPdfDocument.LIMITS = LIMITS;
  OmbraPdfDocument.init = (record) => { app = record || {}; };
  /** Starts the engine's worker (once the engine is there) while a document is still being asked for. */
  OmbraPdfDocument.warm = function warm() {
    if (root.Ombra && typeof root.Ombra.engine === 'function') {
      root.Ombra.engine().then((engine) => sharedWorker(engine.pdfjsLib), () => {});
    }
  };
  const exported = { OmbraPdfDocument, MatchMarks, layerSpan, scrollStep, wantedPages, readSpan, readWhole, readPlan, loadFailure, permissionsFrom, LIMITS };
  if (typeof module === 'object' && module && module.exports) module.exports = exported;
  else root.OmbraPdfDocument = OmbraPdfDocument;
})(typeof window !== 'undefined' ? window : globalThis);
