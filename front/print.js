// OmbraPrint: the File page's Print page. It chooses the pages, whether comments and markup print,
// the paper, orientation and size; previews the first pages as they will print; draws each page at
// 150 dpi with pdf.js's print intent (filled fields and unsaved annotations print as they would
// save) and hands the sheets to the web view's print window, which chooses printer, copies and
// two-sided printing. Nothing is written to disk. The sheet rules are exported for the page tests.
(function (root) {
  'use strict';

  const EDITOR_PREFIX = 'pdfjs_internal_editor_';
  const NO_MARKUP_HASH = '|ombra-no-markup';
  const MARGIN_PT = 18;
  const PREVIEW_SIDE_PX = 170;
  const RANGE_PAUSE_MS = 300;
  const PDF_DPI = 72;
  const PX_PER_PT = 96 / 72;
  const SHEET_FILL = 0.97;
  /** Pages drawn between two pauses, so a long job lets go of what it drew. */
  const BATCH = 8;
  const WIDGET = 'Widget';
  const LINK = 'Link';

  // ---- Rules ----

  /** Where a page's image sits on a sheet: the box (paper × scale) and the image's size in it. */
  function sheetLayout(paper, page, fit, scale) {
    const width = paper.width * scale;
    const height = paper.height * scale;
    let factor = scale;
    if (fit) {
      const m = 2 * MARGIN_PT * scale;
      factor = Math.min((width - m) / page.width, (height - m) / page.height);
    }
    return { width, height, imageWidth: page.width * factor, imageHeight: page.height * factor };
  }

  /**
   * The print storage's serialisable form without markup: the annotations this program wrote are
   * left out, and every file annotation but widgets and links is marked not to print.
   */
  function withoutMarkup(serializable, annotations) {
    const map = new Map();
    const source = serializable && serializable.map;
    if (source) for (const [key, value] of source) if (!String(key).startsWith(EDITOR_PREFIX)) map.set(key, value);
    for (const a of annotations) {
      if (!a || a.subtype === WIDGET || a.subtype === LINK) continue;
      map.set(a.id, Object.assign({}, map.get(a.id), { noPrint: true }));
    }
    return {
      map: map.size > 0 ? map : null,
      hash: `${(serializable && serializable.hash) || ''}${NO_MARKUP_HASH}`,
      transfer: (serializable && serializable.transfer) || [],
    };
  }

  /** The pages of a choice: "current", "all" or "range" with its text. */
  function pagesOf(choice, current, count, rangeText, parseRange) {
    if (choice === 'current') return { pages: [current] };
    if (choice === 'range') return parseRange(rangeText, count);
    return { pages: Array.from({ length: count }, (_, i) => i + 1) };
  }

  /** The page rule that sets the printed page to the paper, without margins. */
  const pageRule = (paper) => `@page { size: ${paper.width}pt ${paper.height}pt; margin: 0; }`;

  const rules = { sheetLayout, withoutMarkup, pagesOf, pageRule, MARGIN_PT, BATCH };

  if (typeof document === 'undefined') {
    if (typeof module === 'object' && module && module.exports) module.exports = rules;
    return;
  }

  // ---- The page ----

  const $ = (id) => document.getElementById(id);
  const P = {
    docs: null,
    dpi: 150,
    previewLimit: 8,
    job: 0,
    busy: false,
    allowed: true,
    cancelled: false,
    printed: 0,
    rules,
  };

  const O = () => root.Ombra;
  const active = () => (P.docs ? P.docs.active || null : null);
  const isPdf = (doc) => Boolean(doc && doc.kind === 'pdf' && doc.pdf);
  const isXps = (doc) => Boolean(doc && doc.kind === 'xps');
  const frame = () => new Promise((r) => setTimeout(r, 0));
  let urls = [];

  /** Whether a document can print here (the command layer asks before it opens the page). */
  function available(doc) {
    return isPdf(doc) || (isXps(doc) && typeof doc.renderPage === 'function');
  }

  function status(text) {
    const s = $('print-status');
    if (s) s.textContent = String(text || '');
  }

  function options() {
    const doc = active();
    if (!doc) return { error: 'Open a document first.' };
    const form = $('print-options');
    const choice = form.querySelector('input[name="print-pages"]:checked');
    const found = pagesOf(choice ? choice.value : 'all', doc.page(), doc.pageCount(), $('print-range').value, O().parsePageRange);
    if (found.error) return { error: found.error };
    return {
      pages: found.pages,
      markup: isPdf(doc) && $('print-markup').checked,
      paper: $('print-paper').value,
      orientation: $('print-orientation').value,
      fit: $('print-fit').value === 'fit',
    };
  }

  // ---- What is drawn ----

  /** The storage pdf.js prints from, taken once per preview or print. */
  async function printStorage(doc, markup) {
    if (!isPdf(doc)) return null;
    const storage = doc.pdf.annotationStorage;
    if (markup) {
      if (doc.annotations && typeof doc.annotations.toStorage === 'function') doc.annotations.toStorage();
      return storage.print;
    }
    const snapshot = storage.print;
    const annotations = [];
    for (let n = 1; n <= doc.pageCount(); n++) {
      try {
        annotations.push(...await (await doc.pdf.getPage(n)).getAnnotations({ intent: 'print' }));
      } catch (e) {
        // A page that cannot be read keeps its annotations as the file has them.
      }
    }
    Object.defineProperty(snapshot, 'serializable', { value: withoutMarkup(snapshot.serializable, annotations), configurable: true });
    return snapshot;
  }

  async function pageSizeOf(doc, n) {
    if (isPdf(doc)) {
      const page = await doc.pdf.getPage(n);
      const vp = page.getViewport({ scale: 1 });
      return { width: vp.width, height: vp.height };
    }
    return doc.pageSize(n);
  }

  /** Page n as it prints, drawn at `scale` (CSS pixels per point); {canvas, width, height} in points. */
  async function render(doc, n, scale, storage) {
    if (!isPdf(doc)) {
      // A view answers its page as {canvas, width, height}, sizes in points.
      const drawn = await doc.renderPage(n, scale);
      if (!drawn || !drawn.canvas) throw new Error(`page ${n} could not be drawn`);
      return drawn;
    }
    const { pdfjsLib } = await O().engine();
    const page = await doc.pdf.getPage(n);
    const vp = page.getViewport({ scale });
    const base = page.getViewport({ scale: 1 });
    const canvas = document.createElement('canvas');
    canvas.width = Math.ceil(vp.width);
    canvas.height = Math.ceil(vp.height);
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    await page.render({
      canvas, canvasContext: ctx, viewport: vp, intent: 'print',
      annotationMode: pdfjsLib.AnnotationMode.ENABLE_STORAGE, printAnnotationStorage: storage,
    }).promise;
    return { canvas, width: base.width, height: base.height };
  }

  function release(canvas) {
    canvas.width = 0;
    canvas.height = 0;
  }

  /** A sheet: a box of the paper's size holding the page's image, centred and cut at the edges. */
  function sheet(paper, page, fit, scale, image, unit) {
    const at = sheetLayout(paper, page, fit, scale);
    const box = document.createElement('div');
    box.className = 'print-sheet';
    // A printed sheet is as wide as the paper (the web view scales what it prints to the widest
    // box) and a little shorter: a sheet taller than its page would spill onto the next. The
    // image stays centred; a fitted page's margin takes the cut.
    const side = (v, fill) => (unit === 'pt' ? `${Math.floor(v * PX_PER_PT * fill)}px` : `${v}${unit}`);
    box.style.width = side(at.width, 1);
    box.style.height = side(at.height, SHEET_FILL);
    image.style.width = `${at.imageWidth}${unit}`;
    image.style.height = `${at.imageHeight}${unit}`;
    box.append(image);
    return box;
  }

  // ---- Preview ----

  async function preview() {
    const job = ++P.job;
    const doc = active();
    if (!doc) return;
    const o = options();
    const error = $('print-range-error');
    error.textContent = o.error || '';
    error.hidden = !o.error;
    $('print-range').setAttribute('aria-invalid', String(Boolean(o.error)));
    $('print-go').disabled = Boolean(o.error) || !P.allowed || P.busy;
    if (o.error) return;
    const first = await pageSizeOf(doc, o.pages[0]);
    if (job !== P.job) return;
    const paper = O().printPaper(o.paper, o.orientation, first);
    $('print-summary').textContent = `${O().plural(o.pages.length, 'page', 'pages')} · ${paper.name}`;
    const storage = await printStorage(doc, o.markup);
    const figures = [];
    const ratio = window.devicePixelRatio || 1;
    for (const n of o.pages.slice(0, P.previewLimit)) {
      const size = await pageSizeOf(doc, n);
      if (job !== P.job) return;
      const own = O().printPaper(o.paper, o.orientation, size);
      const scale = PREVIEW_SIDE_PX / Math.max(own.width, own.height);
      const drawn = await render(doc, n, scale * ratio, storage);
      if (job !== P.job) return;
      drawn.canvas.className = 'print-thumb-page';
      const figure = document.createElement('figure');
      figure.className = 'print-thumb';
      figure.dataset.page = String(n);
      figure.append(sheet(own, drawn, o.fit, scale, drawn.canvas, 'px'));
      const caption = document.createElement('figcaption');
      caption.textContent = `Page ${n}`;
      figure.append(caption);
      figures.push(figure);
    }
    const rest = o.pages.length - P.previewLimit;
    if (rest > 0) {
      const more = document.createElement('p');
      more.className = 'print-more';
      more.textContent = `and ${O().plural(rest, 'more page', 'more pages')}`;
      figures.push(more);
    }
    $('print-preview').replaceChildren(...figures);
  }

  // ---- Printing ----

  function imageOf(canvas) {
    return new Promise((resolve, reject) => {
      canvas.toBlob((blob) => {
        release(canvas);
        if (!blob) { reject(new Error('the page image could not be made')); return; }
        const url = URL.createObjectURL(blob);
        urls.push(url);
        const img = new Image();
        img.alt = '';
        img.src = url;
        img.decode().catch(() => {}).then(() => resolve(img));
      }, 'image/png');
    });
  }

  function clear() {
    for (const url of urls) URL.revokeObjectURL(url);
    urls = [];
    $('print-root').replaceChildren();
    document.body.classList.remove('printing');
  }

  /**
   * Opens the system's print window. The application's web view prints on the paper it is told
   * (its print does not follow the page rule) and says when the sheets may go; a plain browser
   * prints by the page rule and says so with "afterprint".
   */
  async function hand(paper) {
    const bridge = root.TavoBridge;
    const view = bridge && bridge.webview;
    if (!view || typeof view.print !== 'function') {
      window.addEventListener('afterprint', clear, { once: true });
      window.print();
      return;
    }
    let stop = null;
    stop = await bridge.event.listen('tavo://print-finished', () => {
      stop();
      clear();
    });
    await view.print({ width: paper.width, height: paper.height });
  }

  async function print() {
    const doc = active();
    if (!doc || P.busy || !P.allowed) return;
    const o = options();
    if (o.error) return;
    P.busy = true;
    P.cancelled = false;
    $('print-go').disabled = true;
    $('print-stop').hidden = false;
    clear();
    try {
      const storage = await printStorage(doc, o.markup);
      const paper = O().printPaper(o.paper, o.orientation, await pageSizeOf(doc, o.pages[0]));
      const sheets = $('print-root');
      for (const [i, n] of o.pages.entries()) {
        if (P.cancelled) {
          status('Printing cancelled. Nothing was sent.');
          clear();
          return;
        }
        status(`Preparing page ${i + 1} of ${o.pages.length}\u2026`);
        const drawn = await render(doc, n, P.dpi / PDF_DPI, storage);
        const img = await imageOf(drawn.canvas);
        sheets.append(sheet(paper, drawn, o.fit, 1, img, 'pt'));
        // Every batch the event loop turns, so the canvases let go of are collected.
        if ((i + 1) % BATCH === 0) await frame();
      }
      $('print-page-style').textContent = pageRule(paper);
      status('Sent to the print window. Choose the printer, copies and two-sided printing there.');
      P.printed += 1;
      document.body.classList.add('printing');
      await hand(paper);
    } catch (e) {
      status(`The pages could not be prepared for printing: ${(e && e.message) || String(e)}`);
      clear();
    } finally {
      P.busy = false;
      $('print-stop').hidden = true;
      $('print-go').disabled = !P.allowed;
    }
  }

  // ---- The page opens ----

  async function show() {
    const doc = active();
    if (!doc) return;
    $('print-current-label').textContent = `Current page (${doc.page()})`;
    $('print-all-label').textContent = `All pages (${doc.pageCount()})`;
    $('print-markup-row').hidden = !isPdf(doc);
    $('print-markup-note').hidden = !isPdf(doc);
    let permissions = null;
    try { permissions = await doc.permissions(); } catch (e) { permissions = null; }
    P.allowed = !isPdf(doc) || !permissions || permissions.print !== false;
    $('print-blocked').hidden = P.allowed;
    status('');
    await preview();
  }

  function open() {
    const win = root.OmbraWindow;
    if (win && available(active())) win.showBackstage(true, 'print');
  }

  /** The File page's Print item follows the active document. */
  function drawItem() {
    const item = document.querySelector('.backstage-item[data-page="print"]');
    if (item) item.disabled = !available(active());
  }

  function init(o) {
    P.docs = (o && o.docs) || null;
    if (!P.docs) return;
    const form = $('print-options');
    let typing = null;
    form.addEventListener('change', (e) => {
      if (e.target.id === 'print-range') return;
      if (e.target.name === 'print-pages' && e.target.value === 'range') $('print-range').focus();
      preview();
    });
    $('print-range').addEventListener('input', () => {
      const range = form.querySelector('input[name="print-pages"][value="range"]');
      range.checked = true;
      clearTimeout(typing);
      typing = setTimeout(preview, RANGE_PAUSE_MS);
    });
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      print();
    });
    $('print-stop').addEventListener('click', () => { P.cancelled = true; });
    $('print-cancel').addEventListener('click', () => { if (root.OmbraWindow) root.OmbraWindow.showBackstage(false); });
    document.addEventListener('backstage-page', (e) => { if (e.detail === 'print') show().catch((err) => console.error(err)); });
    P.docs.on('active', drawItem);
    P.docs.on('loaded', drawItem);
    drawItem();
  }

  Object.assign(P, { init, show, options, preview, print, clear, status, render, open, available });
  root.OmbraPrint = P;
})(typeof window !== 'undefined' ? window : globalThis);
