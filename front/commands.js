// OmbraCommands: every action of the ribbon, the status bar and the keyboard, one implementation
// each, named by the controls' data-cmd; and the ribbon kept in step with the active document:
// enabled controls, zoom lists and slider, page box, permission badge, Copy, layout selectors,
// title and theme. View changes never mark a document modified. The pure rules (zoom mapping and
// the key table) load outside the page too, where the file exports them.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  // ---- Pure rules ----

  const ZOOM_PRESETS = [['page-fit', 'Fit page'], ['page-width', 'Fit width'], ['page-actual', 'Actual size']];
  const ZOOM_PERCENTS = [50, 75, 100, 125, 150, 200, 300, 400];
  const SLIDER_LOW = 0.1;
  const SLIDER_HIGH = 8;
  const SAME_PERCENT = 0.0001; // 0.01 percent of the listed scale

  /** The slider's place (0 to 100) for a scale, logarithmic over 0.1 to 8. */
  function sliderValue(scale) {
    const v = Math.round((100 * Math.log(Number(scale) / SLIDER_LOW)) / Math.log(SLIDER_HIGH / SLIDER_LOW));
    return Math.min(100, Math.max(0, Number.isFinite(v) ? v : 0));
  }

  /** The scale for a slider place, rounded to two decimals. */
  function sliderScale(value) {
    return Math.round(SLIDER_LOW * Math.pow(SLIDER_HIGH / SLIDER_LOW, Number(value) / 100) * 100) / 100;
  }

  /** What a zoom list shows: {value} of a listed entry, or {value: "custom", text: "137%"}. */
  function zoomChoice(scale, preset, presets) {
    if (preset && preset !== 'auto' && (presets || ZOOM_PRESETS.map((p) => p[0])).includes(preset)) return { value: preset };
    const pct = Math.round(Number(scale) * 100);
    const listed = ZOOM_PERCENTS.find((p) => p === pct && Math.abs(Number(scale) - p / 100) <= (p / 100) * SAME_PERCENT);
    if (listed !== undefined) return { value: String(listed / 100) };
    return { value: 'custom', text: `${pct}%` };
  }

  const lower = (key) => String(key || '').toLowerCase();

  /**
   * The key table. `s` tells the state: open (a document), count (open documents), paged,
   * inPages (focus in the pages or on the body), inText (focus in a text field), reading,
   * copyForbidden, selected. Answers null (not ours) or {run, prevent, next, reading, swallow}.
   */
  function keyAction(e, s) {
    const ctrl = Boolean(e.ctrlKey || e.metaKey);
    const k = lower(e.key);
    const isTab = e.key === 'Tab' || e.keyCode === 9;
    if (ctrl && isTab) return s.count > 1 ? { next: e.shiftKey ? -1 : 1, prevent: true } : null;
    if (ctrl && !e.altKey) {
      if (k === 'o') return { run: 'open', prevent: true };
      if (k === 'p' && !e.shiftKey) return { run: s.open ? 'print' : null, prevent: true };
      if (!s.open) return null;
      if (k === 'f') return { run: 'find', prevent: true };
      if (k === 'g') return { run: e.shiftKey ? 'find-previous' : 'find-next', prevent: true };
      if (k === 'w') return { run: 'close', prevent: true };
      if (k === '+' || k === '=') return { run: 'zoom-in', prevent: true };
      if (k === '-' || k === '_') return { run: 'zoom-out', prevent: true };
      if (k === '0') return { run: 'actual-size', prevent: true };
      if (k === 'c' && !s.inText && s.copyForbidden && s.selected) return { swallow: true, prevent: true };
      if (!s.inText && (k === 'y' || (k === 'z' && e.shiftKey))) return { run: 'redo', prevent: true };
      if (!s.inText && k === 'z') return { run: 'undo', prevent: true };
      return null;
    }
    if (e.altKey && !ctrl && s.open) {
      if (e.key === 'ArrowLeft') return { run: 'location-back', prevent: true };
      if (e.key === 'ArrowRight') return { run: 'location-forward', prevent: true };
      return null;
    }
    if (e.key === 'F11') return { run: 'full-screen', prevent: true };
    if (e.key === 'F3' && !e.altKey) return s.open ? { run: e.shiftKey ? 'find-previous' : 'find-next', prevent: true } : null;
    if (e.key === 'Escape') return s.reading ? { reading: false, prevent: true } : null;
    if (ctrl || e.altKey || e.shiftKey || !s.open || !s.inPages || s.inText) return null;
    if (e.key === 'Home') return { run: 'page-first', prevent: true };
    if (e.key === 'End') return { run: 'page-last', prevent: true };
    if (!s.paged) return null;
    if (['PageDown', 'ArrowRight', 'ArrowDown', ' '].includes(e.key)) return { run: 'page-next', prevent: true };
    if (['PageUp', 'ArrowLeft', 'ArrowUp'].includes(e.key)) return { run: 'page-previous', prevent: true };
    return null;
  }

  /** The spread of a layout choice: none for single pages, else by the cover box. */
  const spreadFor = (layout, cover) => (layout === 'single' ? 'none' : cover ? 'even' : 'odd');

  /** The permission badge's text and tooltip. */
  function badge(doc, p) {
    if (doc.certified) return ['Certified: read-only', 'This PDF was certified by its author with no changes allowed. Open the Signatures pane to see who certified it.'];
    const count = Number(doc.opened && doc.opened.signatures) || (doc.signed ? 1 : 0);
    if (count > 0) {
      const what = count === 1 ? 'a signature' : `${count} signatures`;
      return ['Signed', `This PDF has ${what}. Open the Signatures pane to see who signed it and whether it changed since.`];
    }
    const forbidden = [['copying', p.copy], ['printing', p.print], ['annotating', p.annotate]].filter((f) => !f[1]).map((f) => f[0]);
    if (forbidden.length) return ['Restricted', `This PDF does not allow ${forbidden.join(', ')}.`];
    if (doc.opened && doc.opened.read_only) {
      const why = doc.opened.read_only_reason || 'This file cannot be written.';
      return ['Read-only file', `${why} Changes must be saved to a copy.`];
    }
    return ['Editing allowed', 'This PDF allows copying, printing and annotating.'];
  }

  const Rules = { ZOOM_PRESETS, ZOOM_PERCENTS, sliderValue, sliderScale, zoomChoice, keyAction, spreadFor, badge };
  if (typeof module === 'object' && module && module.exports) {
    module.exports = Rules;
    return;
  }

  // ---- The page ----

  /** Undo and Redo are wired and drawn by the annotation page alone. */
  const NOT_HISTORY = ':not([data-cmd="undo"]):not([data-cmd="redo"])';
  const VIEW_KEY = 'ombra.view';
  const NO_DOC_TIP = 'Open a document first';
  const WITHOUT_DOCUMENT = new Set(['open', 'full-screen', 'reading-mode', 'settings', 'help']);
  const TOOL_NAMES = { select: 'Select text', hand: 'Hand', annotation: 'Select annotation' };
  const TEXT_FIELD = 'input, textarea, select, [contenteditable="true"], [contenteditable=""], .ombra-annotation-layer';
  const $ = (id) => document.getElementById(id);

  const C = {
    docs: null,
    nav: null,
    invoke: null,
    tool: 'select',
    copyAllowed: true,
  };

  const active = () => (C.docs && C.docs.active) || null;
  const isPdf = (d) => d !== null && d.kind === 'pdf';
  const call = (name, args) => (C.invoke ? C.invoke(name, args) : Promise.reject(new Error('no bridge')));
  const ignore = () => {};
  const shell = () => app.shell || null;

  function showFilePage(page) {
    const w = shell();
    if (w) w.showBackstage(true, page);
  }

  // ---- Remembered view ----

  function rememberedView() {
    try {
      const v = JSON.parse(localStorage.getItem(VIEW_KEY));
      return { dim: Boolean(v && v.dim === true) };
    } catch (e) {
      return { dim: false };
    }
  }

  function rememberView(doc) {
    try { localStorage.setItem(VIEW_KEY, JSON.stringify({ dim: Boolean(doc && doc.dimmed) })); } catch (e) { /* this session only */ }
  }

  // ---- The commands ----

  function zoomBy(direction) {
    const doc = active();
    doc.setZoom(root.Ombra.zoomStep(doc.scale, direction));
  }

  function rotate(turn) {
    const doc = active();
    if (typeof doc.rotate !== 'function') return;
    // The documents' "rotation" event redraws the thumbnails.
    doc.rotate(turn);
    drawPage();
  }

  function jump(page) {
    const doc = active();
    doc.goToPage(page, { jump: true });
  }

  const COMMANDS = {
    open: () => { if (app.start) app.start.pick(); },
    close: () => {
      const doc = active();
      if (app.saving) return app.saving.close(doc);
      return C.docs.close(doc);
    },
    save: () => app.saving && app.saving.save(active()),
    'save-copy': () => app.saving && app.saving.saveCopy(active()),
    'page-previous': () => active().previousPage(),
    'page-next': () => active().nextPage(),
    'page-first': () => jump(1),
    'page-last': () => jump(active().pageCount()),
    'location-back': () => active().back(),
    'location-forward': () => active().forward(),
    'zoom-in': () => zoomBy(1),
    'zoom-out': () => zoomBy(-1),
    'fit-page': () => active().setZoom('page-fit'),
    'fit-width': () => active().setZoom('page-width'),
    'actual-size': () => active().setZoom('page-actual'),
    'rotate-left': () => rotate(-90),
    'rotate-right': () => rotate(90),
    find: () => { if (C.nav) C.nav.find(); },
    'find-next': () => { if (C.nav) C.nav.search.again(1); },
    'find-previous': () => { if (C.nav) C.nav.search.again(-1); },
    copy: () => copy(),
    'reading-mode': () => readingMode(!document.body.classList.contains('reading-mode')),
    'full-screen': () => fullScreen(),
    // A book has no Print page: the command opens it only for a document that prints.
    print: () => { if (!app.print || app.print.available(active())) showFilePage('print'); },
    properties: () => { if (app.properties) app.properties.show(); },
    settings: () => showFilePage('settings'),
    help: () => showFilePage('help'),
  };

  /** Runs a command by name; unknown names, and most names without a document, do nothing. */
  function run(name) {
    const action = Object.prototype.hasOwnProperty.call(COMMANDS, name) ? COMMANDS[name] : null;
    if (!action) return undefined;
    if (active() === null && !WITHOUT_DOCUMENT.has(name)) return undefined;
    try {
      return Promise.resolve(action()).catch((e) => console.error(e));
    } catch (e) {
      console.error(e);
      return undefined;
    }
  }

  // ---- Copy ----

  async function copy() {
    const doc = active();
    const text = doc && typeof doc.selectedText === 'function' ? doc.selectedText() : '';
    if (!text || !C.copyAllowed) return;
    try {
      await navigator.clipboard.writeText(text);
    } catch (e) {
      // The selection is still there: the page's own copy command takes it.
      try { document.execCommand('copy'); } catch (err) { /* nothing more to try */ }
    }
  }

  // ---- Tools, reading mode, full screen, theme ----

  function setTool(tool) {
    C.tool = tool;
    const doc = active();
    if (doc) {
      if (doc.annotations && typeof doc.annotations.setTool === 'function') doc.annotations.setTool(tool);
      else if (typeof doc.setTool === 'function') doc.setTool(tool);
    }
    // Tool buttons only: the pages' scroller carries data-tool too, for its cursor.
    for (const b of document.querySelectorAll('button[data-tool]')) b.setAttribute('aria-pressed', String(b.dataset.tool === tool));
    const button = document.querySelector(`button[data-tool="${CSS.escape(tool)}"]`);
    $('sb-tool').textContent = TOOL_NAMES[tool] || (button && button.title) || tool;
  }

  function focusPages() {
    const doc = active();
    if (doc && doc.scroller) doc.scroller.focus({ preventScroll: true });
  }

  function readingMode(on) {
    document.body.classList.toggle('reading-mode', Boolean(on));
    $('reading-mode').setAttribute('aria-pressed', String(Boolean(on)));
    if (on) $('exit-reading').focus();
    else focusPages();
    if (root.RibbonFit) root.RibbonFit.relayout();
  }

  async function fullScreen() {
    const w = app.bridge && app.bridge.window;
    const button = $('full-screen');
    try {
      if (w && typeof w.isFullscreen === 'function') {
        const on = !(await w.isFullscreen());
        await w.setFullscreen(on);
        button.setAttribute('aria-pressed', String(on));
      } else if (document.fullscreenElement) {
        await document.exitFullscreen();
        button.setAttribute('aria-pressed', 'false');
      } else {
        await document.documentElement.requestFullscreen();
        button.setAttribute('aria-pressed', 'true');
      }
    } catch (e) {
      // Refused: everything stays as it was.
    }
  }

  const darkScheme = () => root.matchMedia && root.matchMedia('(prefers-color-scheme: dark)');

  function applyTheme(choice) {
    const theme = choice === 'dark' || choice === 'system' ? choice : 'light';
    const scheme = darkScheme();
    const dark = theme === 'dark' || (theme === 'system' && scheme && scheme.matches);
    if (dark) document.documentElement.setAttribute('data-theme', 'dark');
    else document.documentElement.removeAttribute('data-theme');
    $('theme-select').value = theme;
  }

  async function readTheme() {
    let stored = null;
    try { stored = await call('get_setting', { key: 'uiTheme' }); } catch (e) { stored = null; }
    applyTheme(stored);
  }

  function wireTheme() {
    const select = $('theme-select');
    select.addEventListener('change', () => {
      applyTheme(select.value);
      call('set_setting', { key: 'uiTheme', value: select.value }).catch(ignore);
    });
    const scheme = darkScheme();
    if (scheme && typeof scheme.addEventListener === 'function') {
      scheme.addEventListener('change', () => { if (select.value === 'system') applyTheme('system'); });
    }
  }

  // ---- Drawing ----

  const zoomLists = () => Array.from(document.querySelectorAll('.zoom-select'));

  function fillZoomList(select) {
    const options = ZOOM_PRESETS.map(([value, text]) => new Option(text, value))
      .concat(ZOOM_PERCENTS.map((p) => new Option(`${p}%`, String(p / 100))));
    select.replaceChildren(...options);
  }

  /**
   * The entry of an unlisted zoom, there only while the zoom is unlisted: the engine's own list
   * shows hidden options too.
   */
  function showCustomZoom(select, text) {
    let custom = select.querySelector('option[value="custom"]');
    if (text === null) {
      if (custom) custom.remove();
      return;
    }
    if (!custom) custom = select.appendChild(new Option('', 'custom'));
    custom.textContent = text;
  }

  function drawZoom() {
    const doc = active();
    if (!doc) return;
    const scale = doc.scale;
    const preset = typeof doc.zoomPreset === 'function' ? doc.zoomPreset() : null;
    const pct = Math.round(scale * 100);
    for (const select of zoomLists()) {
      const values = Array.from(select.options).map((o) => o.value);
      const choice = zoomChoice(scale, preset, values);
      showCustomZoom(select, choice.value === 'custom' ? choice.text : null);
      select.value = choice.value;
    }
    $('zoom-label').textContent = `${pct}%`;
    const slider = $('sb-zoom');
    slider.value = String(sliderValue(scale));
    slider.setAttribute('aria-valuetext', `${pct}%`);
  }

  function positionText(doc) {
    if (typeof doc.positionText === 'function') {
      const own = doc.positionText();
      if (own) return own;
    }
    const page = doc.page();
    return 'Page ' + root.Ombra.pagePosition(page, doc.pageCount(), typeof doc.label === 'function' ? doc.label(page) : null);
  }

  function drawPage() {
    const doc = active();
    if (!doc) return;
    const page = doc.page();
    const count = doc.pageCount();
    const box = $('page-input');
    if (document.activeElement !== box) box.value = String(page || '');
    $('page-total').textContent = `/ ${count}`;
    $('sb-page').textContent = positionText(doc);
    const first = page <= 1;
    const last = page >= count;
    $('nav-prev').disabled = first;
    $('nav-first').disabled = first;
    $('nav-next').disabled = last;
    $('nav-last').disabled = last;
    if (C.nav && typeof C.nav.markPage === 'function') C.nav.markPage(page);
  }

  function drawHistory() {
    const doc = active();
    const h = doc && doc.history;
    $('nav-back').disabled = !(h && h.canBack());
    $('nav-forward').disabled = !(h && h.canForward());
  }

  function drawSelection() {
    const doc = active();
    const button = $('cmd-copy');
    const selected = Boolean(doc && typeof doc.selectedText === 'function' && doc.selectedText());
    let tip = 'Copy selected text (Ctrl+C)';
    if (!doc) tip = NO_DOC_TIP;
    else if (!C.copyAllowed) tip = 'This PDF does not allow copying its text';
    else if (!selected) tip = 'Select some text to copy it';
    button.disabled = !doc || !C.copyAllowed || !selected;
    button.title = tip;
  }

  let permissionTurn = 0;

  async function drawPermissions() {
    const doc = active();
    const turn = ++permissionTurn;
    let p = { copy: true, print: true, annotate: true };
    if (doc && typeof doc.permissions === 'function') {
      try { p = await doc.permissions(); } catch (e) { /* as allowed */ }
    }
    if (turn !== permissionTurn || doc !== active()) return;
    C.copyAllowed = p.copy !== false;
    const print = $('cmd-print');
    if (doc && !print.hasAttribute('data-later') && !bookBlocks(print, doc) && (isPdf(doc) || p.print !== false)) {
      if (p.print === false) print.disabled = true;
      print.title = p.print === false ? 'This PDF does not allow printing' : 'Print (Ctrl+P)';
    }
    const sb = $('sb-permission');
    sb.hidden = !isPdf(doc);
    if (isPdf(doc)) {
      const [text, tip] = badge(doc, p);
      sb.textContent = text;
      sb.title = tip;
      if (doc.signed && app.signaturesPane && typeof app.signaturesPane.drawStatus === 'function') app.signaturesPane.drawStatus();
    }
    drawSelection();
  }

  /** A control's own tooltip, kept while another reason shows. */
  function keepTitle(el) {
    if (!el.hasAttribute('data-ready-title')) el.dataset.readyTitle = el.getAttribute('title') || '';
  }

  function giveTitleBack(el) {
    if (!el.hasAttribute('data-ready-title')) return;
    if (el.dataset.readyTitle) el.title = el.dataset.readyTitle;
    else el.removeAttribute('title');
    delete el.dataset.readyTitle;
  }

  function markLater() {
    for (const el of document.querySelectorAll(`[data-later]${NOT_HISTORY}`)) {
      keepTitle(el);
      el.title = el.dataset.later;
      el.disabled = true;
    }
  }

  /** Whether a data-pdf-only control is off for this document: a book, or XPS without data-xps-too. */
  const bookBlocks = (el, doc) => !isPdf(doc) && !(doc.kind === 'xps' && el.hasAttribute('data-xps-too'));

  function drawAvailability(doc) {
    const open = doc !== null;
    const book = open && !isPdf(doc);
    for (const el of document.querySelectorAll('[data-ready-title]:not([data-later]):not([data-pdf-only])')) giveTitleBack(el);
    for (const el of document.querySelectorAll(`[data-needs="document"]${NOT_HISTORY}`)) {
      el.disabled = !open || el.hasAttribute('data-later');
    }
    for (const el of document.querySelectorAll('[data-with="document"]')) el.hidden = !open || (el.id === 'sb-permission' && !isPdf(doc));
    for (const el of document.querySelectorAll('[data-book-only]')) el.hidden = !book;
    for (const el of document.querySelectorAll('[data-pdf-only]')) {
      const blocked = book && bookBlocks(el, doc);
      if (el.classList.contains('ribbon-tab')) {
        el.hidden = blocked;
        if (blocked && el.classList.contains('active') && shell()) shell().highlightTab('home');
        continue;
      }
      if (el.hasAttribute('data-later')) continue;
      if (blocked) {
        keepTitle(el);
        el.title = el.dataset.pdfOnly;
        el.disabled = true;
      } else giveTitleBack(el);
    }
  }

  function drawLayout(doc) {
    const layout = doc.layout || {};
    const spread = layout.spread || 'none';
    $('layout-select').value = spread === 'none' ? 'single' : 'spread';
    const cover = $('cover-check');
    cover.checked = spread === 'even';
    cover.disabled = spread === 'none';
    $('scroll-select').value = layout.scroll === 'paged' ? 'paged' : 'continuous';
    $('direction-select').value = layout.direction === 'rtl' ? 'rtl' : 'ltr';
    $('page-look-select').value = doc.dimmed ? 'dim' : 'original';
  }

  /** The enabled state of every control, as the active document and the modules allow. */
  function drawControls() {
    const doc = active();
    drawAvailability(doc);
    if (doc) {
      drawPage();
      drawHistory();
      drawPermissions();
    } else drawSelection();
  }

  function drawDocument() {
    const doc = active();
    drawAvailability(doc);
    if (!doc) {
      $('sb-page').textContent = 'No document open';
      $('page-input').value = '';
      $('page-total').textContent = '/ 0';
      $('page-error').hidden = true;
      if (document.body.classList.contains('reading-mode')) readingMode(false);
      C.copyAllowed = true;
      drawSelection();
      return;
    }
    drawLayout(doc);
    setTool(C.tool === 'hand' && !isPdf(doc) ? 'select' : C.tool);
    drawPage();
    drawZoom();
    drawHistory();
    drawPermissions();
  }

  // ---- A newly opened document ----

  const READING_DEFAULTS = { layout: 'single', cover: false, scroll: 'continuous', direction: 'ltr', zoom: 'auto' };

  /** The settings page's reading defaults for a document (with the page it was left at when it
   * remembers positions), else single page, continuous, left to right. */
  function readingDefaults(doc) {
    const s = app.settings;
    const own = s && typeof s.readingDefaults === 'function' ? s.readingDefaults(doc) : null;
    return Object.assign({}, READING_DEFAULTS, own || {});
  }

  function applyRememberedView(doc) {
    if (!doc || typeof doc.setLayout !== 'function') return;
    if (!isPdf(doc)) {
      const s = app.settings;
      const flow = (s && s.book && s.book.flow) || 'paged';
      doc.setLayout({ scroll: flow === 'scrolled' ? 'continuous' : 'paged' });
      return;
    }
    const r = readingDefaults(doc);
    doc.setLayout({ spread: spreadFor(r.layout, r.cover), scroll: r.scroll === 'paged' ? 'paged' : 'continuous', direction: r.direction === 'rtl' ? 'rtl' : 'ltr' });
    if (r.zoom && r.zoom !== 'auto') doc.setZoom(/^[\d.]+$/.test(String(r.zoom)) ? Number(r.zoom) : String(r.zoom));
    if (typeof doc.setDim === 'function') doc.setDim(rememberedView().dim);
    if (r.page) doc.goToPage(r.page, { jump: true });
    if (doc === active()) drawDocument();
  }

  // ---- Wiring ----

  function wireCommands() {
    document.addEventListener('click', (e) => {
      const el = e.target.closest && e.target.closest('[data-cmd]');
      if (!el || el.disabled || el.getAttribute('aria-disabled') === 'true') return;
      run(el.dataset.cmd);
    });
    for (const b of document.querySelectorAll('#tool-select, #tool-hand')) {
      b.addEventListener('click', () => { if (!b.disabled) setTool(b.dataset.tool); });
    }
  }

  function wireZoom() {
    for (const select of zoomLists()) {
      fillZoomList(select);
      select.addEventListener('change', () => {
        const doc = active();
        if (!doc || select.value === 'custom') return;
        const n = Number(select.value);
        doc.setZoom(Number.isNaN(n) ? select.value : n);
      });
    }
    const slider = $('sb-zoom');
    slider.addEventListener('input', () => {
      const doc = active();
      if (doc) doc.setZoom(sliderScale(slider.value));
    });
  }

  function wirePageBox() {
    const box = $('page-input');
    const error = $('page-error');
    const restore = () => {
      error.textContent = '';
      error.hidden = true;
      const doc = active();
      box.value = doc ? String(doc.page()) : '';
    };
    box.addEventListener('focus', () => box.select());
    // A click that brings the focus selects the number too: its own mouse-up would put the caret
    // where it was released, so that typed digits joined the old number.
    let pressed = false;
    box.addEventListener('mousedown', () => { pressed = document.activeElement !== box; });
    box.addEventListener('mouseup', (e) => {
      if (!pressed) return;
      pressed = false;
      e.preventDefault();
      box.select();
    });
    box.addEventListener('blur', restore);
    box.addEventListener('keydown', (e) => {
      const doc = active();
      if (!doc) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        restore();
        box.blur();
        return;
      }
      if (e.key !== 'Enter') return;
      e.preventDefault();
      const r = root.Ombra.parsePageInput(box.value, doc.pageCount(), doc.labels || null);
      if (r.error) {
        error.textContent = r.error;
        error.hidden = false;
        return;
      }
      error.hidden = true;
      doc.goToPage(r.page, { jump: true });
      focusPages();
    });
  }

  function storeBookFlow(flow) {
    const s = app.settings;
    if (s && typeof s.setBook === 'function') s.setBook({ flow });
  }

  function wireSelectors() {
    const layout = $('layout-select');
    const cover = $('cover-check');
    layout.addEventListener('change', () => {
      const doc = active();
      if (!doc) return;
      doc.setLayout({ spread: spreadFor(layout.value, cover.checked) });
      cover.disabled = layout.value === 'single';
      rememberView(doc);
    });
    cover.addEventListener('change', () => {
      const doc = active();
      if (doc) doc.setLayout({ spread: cover.checked ? 'even' : 'odd' });
    });
    $('scroll-select').addEventListener('change', (e) => {
      const doc = active();
      if (!doc) return;
      const scroll = e.target.value === 'paged' ? 'paged' : 'continuous';
      doc.setLayout({ scroll });
      if (isPdf(doc)) rememberView(doc);
      else storeBookFlow(scroll === 'continuous' ? 'scrolled' : 'paged');
    });
    $('direction-select').addEventListener('change', (e) => {
      const doc = active();
      if (!doc) return;
      doc.setLayout({ direction: e.target.value === 'rtl' ? 'rtl' : 'ltr' });
      rememberView(doc);
    });
    $('page-look-select').addEventListener('change', (e) => {
      const doc = active();
      if (!doc || typeof doc.setDim !== 'function') return;
      doc.setDim(e.target.value === 'dim');
      rememberView(doc);
    });
  }

  function showInspector(on) {
    $('inspector').hidden = !on;
    $('inspector-handle').hidden = !on;
    $('panel-inspector-check').checked = Boolean(on);
  }

  function wirePanels() {
    $('panel-nav-check').addEventListener('change', (e) => { if (C.nav) C.nav.show(null, e.target.checked); });
    $('nav-mode-select').addEventListener('change', (e) => { if (C.nav) C.nav.show(e.target.value, true); });
    $('panel-inspector-check').addEventListener('change', (e) => showInspector(e.target.checked));
    // However the properties pane is closed (its own close button too), its handle and box follow.
    const inspector = $('inspector');
    if (root.MutationObserver) {
      new MutationObserver(() => {
        $('inspector-handle').hidden = inspector.hidden;
        $('panel-inspector-check').checked = !inspector.hidden;
      }).observe(inspector, { attributes: true, attributeFilter: ['hidden'] });
    }
  }

  function inTextField(el) {
    return Boolean(el && el.closest && el.closest(TEXT_FIELD));
  }

  function inPages(el) {
    const doc = active();
    if (!el || el === document.body || el === document.documentElement) return true;
    return Boolean(doc && doc.view && doc.view.contains(el));
  }

  function cycle(step) {
    const list = C.docs.list;
    const at = list.indexOf(active());
    C.docs.activate(list[(at + step + list.length) % list.length]);
  }

  function onKey(e) {
    if (e.defaultPrevented) return;
    const doc = active();
    const focus = document.activeElement;
    const state = {
      open: doc !== null,
      count: C.docs ? C.docs.list.length : 0,
      paged: Boolean(doc && doc.layout && doc.layout.scroll === 'paged'),
      inPages: inPages(focus),
      inText: inTextField(focus),
      reading: document.body.classList.contains('reading-mode'),
      copyForbidden: !C.copyAllowed,
      selected: Boolean(doc && typeof doc.selectedText === 'function' && doc.selectedText()),
    };
    const a = keyAction(e, state);
    if (!a) return;
    if (a.prevent) e.preventDefault();
    if (a.next) cycle(a.next);
    else if (a.reading === false) readingMode(false);
    // Undo and Redo are the annotation page's.
    else if (a.run === 'undo' || a.run === 'redo') app.annotate[a.run]();
    else if (a.run) run(a.run);
  }

  function onCopy(e) {
    const doc = active();
    if (doc && !C.copyAllowed && typeof doc.selectedText === 'function' && doc.selectedText()) e.preventDefault();
  }

  function init(options) {
    app = options || {};
    const o = options || {};
    C.docs = o.docs || null;
    C.nav = o.nav || null;
    C.invoke = o.invoke || null;
    markLater();
    wireCommands();
    wireZoom();
    wirePageBox();
    wireSelectors();
    wirePanels();
    wireTheme();
    readTheme();
    document.addEventListener('keydown', onKey);
    document.addEventListener('copy', onCopy);
    // A module that wires its controls takes their data-later off, at start or later.
    if (root.MutationObserver) {
      new MutationObserver(drawControls).observe(document.body, { subtree: true, attributeFilter: ['data-later'] });
    }
    if (C.docs) {
      C.docs.on('active', drawDocument);
      C.docs.on('page', drawPage);
      C.docs.on('rotation', drawPage);
      C.docs.on('scale', drawZoom);
      C.docs.on('history', drawHistory);
      C.docs.on('selection', drawSelection);
    }
    drawDocument();
  }

  root.OmbraCommands = {
    run, copy, setTool, readingMode, fullScreen, applyTheme,
    drawZoom, drawPage, drawHistory, drawPermissions, drawSelection, drawDocument,
    applyRememberedView, init,
    get tool() { return C.tool; },
    get copyAllowed() { return C.copyAllowed; },
    rules: Rules,
  };
})(typeof window !== 'undefined' ? window : globalThis);
