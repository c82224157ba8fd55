// OmbraPrint: the File page's Print page. It chooses the pages, whether comments and markup print,
// the paper, orientation and size; previews the first pages as they will print; and hands the job
// to the system's print window, which chooses printer, copies and two-sided printing. A PDF or an
// XPS document prints as sheets: the print window asks for each one as it draws it, and each is
// drawn then at 150 dpi (a PDF with pdf.js's print intent, so filled fields and unsaved
// annotations print as they would save), handed over and let go of, so a long job holds one sheet
// at a time. Books do not print. Nothing is written to disk. The sheet rules are exported for the
// page tests.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const EDITOR_PREFIX = 'pdfjs_internal_editor_';
  const NO_MARKUP_HASH = '|ombra-no-markup';
  const MARGIN_PT = 18;
  const PREVIEW_SIDE_PX = 170;
  const RANGE_PAUSE_MS = 300;
  const PDF_DPI = 72;
  const WIDGET = 'Widget';
  const LINK = 'Link';

  // ---- Rules ----

  /** Where a page's image sits on a sheet: the box (paper × scale) and the image's size in it. */
  function sheetLayout(paper, page, fit, scale) {
    const width = paper.width * scale;
    const height = paper.height * scale;
    let factor = scale;
    const m = 2 * MARGIN_PT * scale;
    // A paper no larger than its margins (a page the size of a stamp, on paper of its size) takes
    // the page at its own size.
    if (fit && width > m && height > m) {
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

  /**
   * The radio buttons that print other than the engine would draw them: a group (the buttons of
   * one field name, which the engine may not know as one when the file lists only the first)
   * in which a button was chosen prints that one on and every other off. `fields` are the
   * form's records ({id, name, kind}); `valueOf` (id) the stored value; `lastChosen` (name) the
   * id chosen last on screen, if known. Answers id → on.
   */
  function chosenButtons(fields, valueOf, lastChosen) {
    const groups = new Map();
    for (const f of fields || []) {
      if (!f || f.kind !== 'radio' || !f.name) continue;
      if (!groups.has(f.name)) groups.set(f.name, []);
      groups.get(f.name).push(f);
    }
    const states = new Map();
    for (const [name, buttons] of groups) {
      const on = buttons.filter((f) => valueOf(f.id) === true);
      if (on.length === 0) continue;
      const last = lastChosen(name);
      const pick = on.find((f) => f.id === last) || on[on.length - 1];
      for (const f of buttons) states.set(f.id, f === pick);
    }
    return states;
  }

  /** The print storage's serializable form with the buttons' states set ({id → on}). */
  function withButtons(serializable, states) {
    if (!states || states.size === 0) return serializable;
    const map = new Map((serializable && serializable.map) || []);
    const said = [];
    for (const [id, on] of states) {
      map.set(id, Object.assign({}, map.get(id), { value: on }));
      said.push(`${id}=${on ? 1 : 0}`);
    }
    return {
      map,
      hash: `${(serializable && serializable.hash) || ''}|ombra-buttons:${said.join(',')}`,
      transfer: (serializable && serializable.transfer) || [],
    };
  }

  /** The pages of a choice: "current", "all" or "range" with its text. */
  function pagesOf(choice, current, count, rangeText, parseRange) {
    if (choice === 'current') return { pages: [current] };
    if (choice === 'range') return parseRange(rangeText, count);
    return { pages: Array.from({ length: count }, (_, i) => i + 1) };
  }

  /** Where a sheet's image goes on the paper: the box x, y, w, h in points, centred. */
  function sheetBox(paper, page, fit) {
    const at = sheetLayout(paper, page, fit, 1);
    return { x: (paper.width - at.imageWidth) / 2, y: (paper.height - at.imageHeight) / 2, w: at.imageWidth, h: at.imageHeight };
  }

  /** The status line for how a print job ended ({status, error}, as the window reports it). */
  function ending(end) {
    if (end.status === 'done') return 'Sent to the printer.';
    if (end.status === 'failed') return `The pages could not be prepared for printing: ${end.error || 'the print failed'}`;
    return 'Printing cancelled. Nothing was sent.';
  }

  const rules = { sheetLayout, withoutMarkup, chosenButtons, withButtons, pagesOf, sheetBox, ending, MARGIN_PT };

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
    stopJob: null,
    printed: 0,
    rules,
  };

  const O = () => root.Ombra;
  const active = () => (P.docs ? P.docs.active || null : null);
  const isPdf = (doc) => Boolean(doc && doc.kind === 'pdf' && doc.pdf);
  const isXps = (doc) => Boolean(doc && doc.kind === 'xps');
  const message = (e) => (e && e.message) || String(e);
  const bridge = () => app.bridge || null;

  /** Whether a document can print here: a PDF, or an XPS document that draws its pages. */
  const available = (doc) => isPdf(doc) || (isXps(doc) && typeof doc.renderPage === 'function');
  /** Whether the document has comments and markup that may be left out. */
  const hasMarkup = isPdf;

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
      current: Boolean(choice && choice.value === 'current'),
      markup: hasMarkup(doc) && $('print-markup').checked,
      paper: $('print-paper').value,
      orientation: $('print-orientation').value,
      fit: $('print-fit').value === 'fit',
    };
  }

  // ---- What is drawn ----

  /** The last radio button chosen on screen in each group of a document, by field name. */
  const chosenOnScreen = new WeakMap();

  function watchButtons(doc) {
    if (!isPdf(doc) || !doc.scroller || chosenOnScreen.has(doc)) return;
    const last = new Map();
    chosenOnScreen.set(doc, last);
    doc.scroller.addEventListener('change', (e) => {
      const input = e.target;
      if (input && input.type === 'radio' && input.checked && input.dataset.elementId && input.name) last.set(input.name, input.dataset.elementId);
    }, true);
  }

  /** The buttons' states as the person left them, over what the file says. */
  function buttonStates(doc, storage) {
    const last = chosenOnScreen.get(doc);
    const valueOf = (id) => {
      const raw = storage.getRawValue(id);
      return raw && typeof raw === 'object' ? raw.value : undefined;
    };
    return chosenButtons(doc.formFields, valueOf, (name) => (last ? last.get(name) : undefined));
  }

  /** The storage pdf.js prints from, taken once per preview or print. */
  async function printStorage(doc, markup) {
    if (!isPdf(doc)) return null;
    const storage = doc.pdf.annotationStorage;
    const buttons = buttonStates(doc, storage);
    if (markup) {
      if (doc.annotations && typeof doc.annotations.toStorage === 'function') doc.annotations.toStorage();
      const marked = storage.print;
      if (buttons.size > 0) Object.defineProperty(marked, 'serializable', { value: withButtons(marked.serializable, buttons), configurable: true });
      return marked;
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
    Object.defineProperty(snapshot, 'serializable', { value: withButtons(withoutMarkup(snapshot.serializable, annotations), buttons), configurable: true });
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

  /** A preview sheet: a box of the paper's size holding the page's image, centred and cut at the edges. */
  function sheet(paper, page, fit, scale, image) {
    const at = sheetLayout(paper, page, fit, scale);
    const box = document.createElement('div');
    box.className = 'print-sheet';
    box.style.width = `${at.width}px`;
    box.style.height = `${at.height}px`;
    image.style.width = `${at.imageWidth}px`;
    image.style.height = `${at.imageHeight}px`;
    box.append(image);
    return box;
  }

  function thumb(n, content) {
    const figure = document.createElement('figure');
    figure.className = 'print-thumb';
    figure.dataset.page = String(n);
    const caption = document.createElement('figcaption');
    caption.textContent = `Page ${n}`;
    figure.append(content, caption);
    return figure;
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
      figures.push(thumb(n, sheet(own, drawn, o.fit, scale, drawn.canvas)));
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

  function clear() {
    $('print-root').replaceChildren();
    document.body.classList.remove('printing');
  }

  /** Waits for the end of the window's print job: {status, error}. */
  async function whenFinished() {
    let stop = null;
    const end = await new Promise((resolve) => {
      bridge().event.listen('tavo://print-finished', (e) => resolve((e && e.payload) || {})).then((s) => { stop = s; });
    });
    if (stop) stop();
    return end;
  }

  /**
   * Sheets through the window's print: it asks for each sheet as it draws it; the page is drawn
   * then at 150 dpi, handed over as pixels and let go of.
   */
  async function printSheets(doc, o, paper) {
    const view = bridge() && bridge().webview;
    if (!view || typeof view.printSheets !== 'function') throw new Error('printing needs the application window');
    const storage = await printStorage(doc, o.markup);
    const sendSheet = async (index) => {
      try {
        status(`Preparing page ${index + 1} of ${o.pages.length}\u2026`);
        const drawn = await render(doc, o.pages[index], P.dpi / PDF_DPI, storage);
        const { canvas } = drawn;
        const size = { pixelsWide: canvas.width, pixelsHigh: canvas.height };
        const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        release(canvas);
        await view.printSheet(Object.assign({ index }, size, sheetBox(paper, drawn, o.fit)), pixels);
      } catch (e) {
        view.stopPrint(message(e)).catch(() => {});
      }
    };
    const asked = await bridge().event.listen('tavo://print-sheet', (e) => sendSheet(Number(e.payload && e.payload.index)));
    const finished = whenFinished();
    P.stopJob = () => view.stopPrint('').catch(() => {});
    try {
      status('Sent to the print window. Choose the printer, copies and two-sided printing there.');
      await view.printSheets({ count: o.pages.length, width: paper.width, height: paper.height });
      return await finished;
    } finally {
      P.stopJob = null;
      asked();
    }
  }

  async function print() {
    const doc = active();
    if (!doc || P.busy || !P.allowed) return;
    const o = options();
    if (o.error) return;
    P.busy = true;
    $('print-go').disabled = true;
    $('print-stop').hidden = false;
    clear();
    try {
      const paper = O().printPaper(o.paper, o.orientation, await pageSizeOf(doc, o.pages[0]));
      const end = await printSheets(doc, o, paper);
      if (end.status !== 'cancelled') P.printed += 1;
      status(ending(end));
    } catch (e) {
      status(`The pages could not be prepared for printing: ${message(e)}`);
    } finally {
      clear();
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
    $('print-markup-row').hidden = !hasMarkup(doc);
    $('print-markup-note').hidden = !isPdf(doc);
    let permissions = null;
    try { permissions = await doc.permissions(); } catch (e) { permissions = null; }
    P.allowed = !isPdf(doc) || !permissions || permissions.print !== false;
    $('print-blocked').hidden = P.allowed;
    status('');
    await preview();
  }

  function open() {
    const win = app.shell;
    if (win && available(active())) win.showBackstage(true, 'print');
  }

  /** The File page's Print item follows the active document. */
  function drawItem() {
    const item = document.querySelector('.backstage-item[data-page="print"]');
    if (item) item.disabled = !available(active());
  }

  function init(o) {
    app = o || {};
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
    $('print-stop').addEventListener('click', () => {
      if (P.stopJob) P.stopJob();
    });
    $('print-cancel').addEventListener('click', () => { if (app.shell) app.shell.showBackstage(false); });
    document.addEventListener('backstage-page', (e) => { if (e.detail === 'print') show().catch((err) => console.error(err)); });
    P.docs.on('active', drawItem);
    P.docs.on('loaded', drawItem);
    P.docs.on('loaded', watchButtons);
    drawItem();
  }

  Object.assign(P, { init, show, options, preview, print, clear, status, render, open, available });
  root.OmbraPrint = P;
})(typeof window !== 'undefined' ? window : globalThis);
