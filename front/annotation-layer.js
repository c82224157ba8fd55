// OmbraAnnotationLayer: the annotations of one open PDF. The file's own annotations are read into
// the document's AnnotationSet page by page; every change is one undoable step of that set; before
// a save the set's entries go into pdf.js's annotation storage, from which pdf.js writes the PDF
// objects. pdf.js keeps painting the file's unchanged annotations; a changed or deleted one is
// left out of its canvas, and an SVG overlay over each page draws the new and changed ones, the
// selection and what is being drawn.
(function (root) {
  'use strict';

  /** pdf.js writes every storage value whose key starts with its editor prefix; ours add a word. */
  const STORAGE_PREFIX = 'pdfjs_internal_editor_ombra';
  const HASH_PREFIX = 'ombra:';
  const SVG = 'http://www.w3.org/2000/svg';
  const XHTML = 'http://www.w3.org/1999/xhtml';

  const MARKUP_TOOLS = new Set(['highlight', 'underline', 'strike']);
  const PASSIVE_TOOLS = new Set(['select', 'hand', ...MARKUP_TOOLS]);
  const DRAG_TOOLS = new Set(['textbox', 'line', 'arrow', 'rectangle', 'ellipse']);
  const HIT_PX = 4;
  const PEN_STEP = 0.75;
  const MIN_DRAFT = 4;
  const CLICK_BOX = [160, 40];
  const DUPLICATE_SHIFT = 12;
  const SECOND_PRESS_MS = 500;
  const SECOND_PRESS_PX = 6;
  const HANDLE = 8;
  const OUTSET = 3;
  const MERGE_GAP = 2;
  const ERASING_OPACITY = 0.2;
  const SIGNATURE_MIN = 8;
  const BACKDROP_GRID = 8;
  const POPUP_GAP = 5;

  const A = () => root.OmbraAnnotations;
  const nowText = () => new Date().toISOString();
  const rgb = (c) => `rgb(${(c || [0, 0, 0]).join(',')})`;

  function svgNode(tag, attrs, parent) {
    const n = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attrs || {})) if (v !== undefined && v !== null) n.setAttribute(k, String(v));
    if (parent) parent.append(n);
    return n;
  }

  /** Distance from (px, py) to the segment (x1, y1)-(x2, y2). */
  function segmentDistance(px, py, x1, y1, x2, y2) {
    const dx = x2 - x1;
    const dy = y2 - y1;
    const len = dx * dx + dy * dy;
    const t = len === 0 ? 0 : Math.max(0, Math.min(1, ((px - x1) * dx + (py - y1) * dy) / len));
    return Math.hypot(px - (x1 + t * dx), py - (y1 + t * dy));
  }

  const inBox = (x, y, [x1, y1, x2, y2], pad) => x >= x1 - pad && x <= x2 + pad && y >= y1 - pad && y <= y2 + pad;

  /** A quad's box [x1, y1, x2, y2] (corners in QuadPoints order). */
  function quadBox(q) {
    return [Math.min(q[0], q[4]), Math.min(q[5], q[7]), Math.max(q[2], q[6]), Math.max(q[1], q[3])];
  }

  /** The note icon's square in PDF space: NOTE_SIZE at the rect's top left. */
  function noteBox(r) {
    const size = A().NOTE_SIZE;
    return [r.rect[0], r.rect[3] - size, r.rect[0] + size, r.rect[3]];
  }

  /** A line's end moved so the angle is a multiple of 45 degrees, its length kept. */
  function snapped(x1, y1, x2, y2) {
    const len = Math.hypot(x2 - x1, y2 - y1);
    const angle = Math.round(Math.atan2(y2 - y1, x2 - x1) / (Math.PI / 4)) * (Math.PI / 4);
    return [x1 + len * Math.cos(angle), y1 + len * Math.sin(angle)];
  }

  /** A box's far corner made square: side = the larger extent, in the drag's direction. */
  function squared(x1, y1, x2, y2) {
    const side = Math.max(Math.abs(x2 - x1), Math.abs(y2 - y1));
    const sign = (v) => (v < 0 ? -1 : 1);
    return [x1 + sign(x2 - x1) * side, y1 + sign(y2 - y1) * side];
  }

  /** Quads of one page merged into lines: near tops and bottoms, a left edge at most 2 points past. */
  function mergedQuads(boxes) {
    const sorted = boxes.slice().sort((a, b) => (b[3] - a[3]) || (a[0] - b[0]));
    const lines = [];
    for (const b of sorted) {
      const last = lines[lines.length - 1];
      if (last && Math.abs(last[3] - b[3]) < MERGE_GAP && Math.abs(last[1] - b[1]) < MERGE_GAP && b[0] <= last[2] + MERGE_GAP) {
        // The line grows both ways, so no selected word is left outside it.
        last[0] = Math.min(last[0], b[0]);
        last[2] = Math.max(last[2], b[2]);
      } else {
        lines.push(b.slice());
      }
    }
    return lines.map(([x1, y1, x2, y2]) => [x1, y2, x2, y2, x1, y1, x2, y1]);
  }

  /** The most frequent fully opaque colour of an 8 x 8 sample of `canvas` over css box v. */
  function commonColour(canvas, v, cssWidth, cssHeight) {
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    const sx = canvas.width / Math.max(1, cssWidth);
    const sy = canvas.height / Math.max(1, cssHeight);
    const counts = new Map();
    let best = null;
    let bestCount = 0;
    for (let i = 0; i < BACKDROP_GRID; i += 1) {
      for (let j = 0; j < BACKDROP_GRID; j += 1) {
        const x = Math.min(canvas.width - 1, Math.max(0, Math.floor((v.x + ((i + 0.5) * v.w) / BACKDROP_GRID) * sx)));
        const y = Math.min(canvas.height - 1, Math.max(0, Math.floor((v.y + ((j + 0.5) * v.h) / BACKDROP_GRID) * sy)));
        const [r, g, b, a] = ctx.getImageData(x, y, 1, 1).data;
        if (a !== 255) continue;
        const key = `rgb(${r},${g},${b})`;
        const n = (counts.get(key) || 0) + 1;
        counts.set(key, n);
        if (n > bestCount) { best = key; bestCount = n; }
      }
    }
    return best || '#fff';
  }

  // ---- pdf.js's note popups ----

  /**
   * Moves a shown popup in so it stays inside the view: one that would cross the right edge goes
   * to the left of its note instead, so it never covers the note that shows it.
   */
  function fitPopup(popup, scroller) {
    popup.style.translate = '';
    const b = popup.getBoundingClientRect();
    if (b.width === 0 && b.height === 0) return;
    const s = scroller.getBoundingClientRect();
    const [left, top] = [s.left + scroller.clientLeft, s.top + scroller.clientTop];
    const [right, bottom] = [left + scroller.clientWidth, top + scroller.clientHeight];
    const note = document.getElementById(popup.getAttribute('aria-controls') || '');
    let dx = 0;
    if (b.right > right) {
      const beside = note ? note.getBoundingClientRect().left - POPUP_GAP - b.width : right - b.width;
      dx = Math.max(left, Math.min(beside, right - b.width)) - b.left;
    } else if (b.left < left) {
      dx = left - b.left;
    }
    const dy = b.bottom > bottom ? Math.max(top - b.top, bottom - b.bottom) : Math.max(0, top - b.top);
    if (dx || dy) popup.style.translate = `${Math.round(dx)}px ${Math.round(dy)}px`;
  }

  /** Closes every popup on screen: pdf.js's own toggle for a pinned one, else it is hidden. */
  function closePopups() {
    for (const popup of document.querySelectorAll('.annotationLayer .popupAnnotation:not([hidden])')) {
      popup.click();
      if (!popup.hidden) popup.hidden = true;
    }
  }

  /**
   * Popups fit into the view as they open, and close when the File page, a dialog or another
   * window comes up. Answers the scroller's observer, for its document's end.
   */
  function watchPopups(scroller) {
    const fitting = new MutationObserver((changes) => {
      for (const c of changes) {
        const t = c.target;
        if (t.classList && t.classList.contains('popupAnnotation') && !t.hidden) fitPopup(t, scroller);
      }
    });
    fitting.observe(scroller, { subtree: true, attributes: true, attributeFilter: ['hidden'] });
    if (watchPopups.closing) return fitting;
    watchPopups.closing = true;
    document.addEventListener('backstage-page', closePopups);
    window.addEventListener('blur', closePopups);
    new MutationObserver((changes) => {
      if (changes.some((c) => c.target.localName === 'dialog' && c.target.open)) closePopups();
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['open'] });
    return fitting;
  }

  class OmbraAnnotationLayer {
    constructor(doc, opts) {
      this.doc = doc;
      this.opts = opts || {};
      this.set = new (A().AnnotationSet)();
      this.tool = 'select';
      this.keepTool = false;
      this.selected = null;
      this.defaults = A().clone(A().DEFAULTS);
      this.visible = true;
      this.allowed = true;
      this.fingerDraws = false;
      this.stylusInks = true;
      this.keepProportions = true;
      this.snapPlacing = null;
      this.loadedPages = new Map(); // page -> the promise of its reading
      this.editing = null;
      this.draft = null;
      this.preview = null;
      this.placing = null;
      this.lastPress = null;
      this.gesture = null;
      // Every listener and observer this layer sets up outside its own nodes ends with it.
      this.ending = new AbortController();
      this.unwire = [];
      this.hookStorage();
      this.wire();
      // The first pages are drawn before the layer is made: their annotations are read now.
      for (const n of this.drawnPages()) this.loadPage(n).then(() => this.drawPage(n), () => {});
    }

    /**
     * Lets go of what the layer set up (its listeners on the page and the engine's bus, its
     * observer): a closed document must leave nothing that keeps it, or its engine, alive.
     */
    destroy() {
      if (this.destroyed) return;
      this.destroyed = true;
      this.ending.abort();
      for (const undo of this.unwire.splice(0)) undo();
      this.editing = null;
      this.preview = null;
      this.placing = null;
      this.gesture = null;
      this.loadedPages.clear();
    }

    author() {
      const a = this.opts.author;
      return String((typeof a === 'function' ? a() : a) || '');
    }

    /**
     * Tells the owner what happened: "loaded", "edit", "select", "tool", "placing", "edit-note",
     * "saved", and "typing" for words typed that are not yet a step.
     */
    changed(what) {
      if (typeof this.opts.onChange === 'function') this.opts.onChange(this, what);
    }

    // ---- What pdf.js leaves off its canvas ----

    hookStorage() {
      const storage = this.doc.pdf && this.doc.pdf.annotationStorage;
      if (!storage) return;
      Object.defineProperty(storage, 'modifiedIds', { configurable: true, get: () => this.hiddenIds() });
    }

    /** Changed and deleted file annotations; every file annotation while annotations are hidden. */
    hiddenIds() {
      const set = this.set;
      const ids = this.visible
        ? set.hiddenRefs()
        : [...set.records.values(), ...set.deleted.values()].filter((r) => r.ref).map((r) => r.ref);
      const sorted = [...new Set(ids)].sort();
      return { ids: new Set(sorted), hash: sorted.length > 0 ? HASH_PREFIX + sorted.join(',') : '' };
    }

    /** Redraws the pages' canvases, so a change to a file annotation shows. */
    rerender() {
      try {
        if (this.doc.viewer) this.doc.viewer.refresh();
      } catch (e) {
        // The next render of the page shows it.
      }
    }

    // ---- Events ----

    wire() {
      const bus = this.doc.eventBus;
      const on = (name, fn) => {
        bus.on(name, fn);
        if (typeof bus.off === 'function') this.unwire.push(() => bus.off(name, fn));
      };
      if (bus) {
        on('pagerendered', (e) => {
          this.drawPage(e.pageNumber);
          this.loadPage(e.pageNumber).then(() => this.drawPage(e.pageNumber), () => {});
        });
        const later = () => setTimeout(() => { if (!this.destroyed) this.drawAll(); }, 0);
        on('scalechanging', later);
        on('rotationchanging', later);
      }
      const s = this.doc.scroller;
      if (!s) return;
      const fitting = watchPopups(s);
      this.unwire.push(() => fitting.disconnect());
      const signal = this.ending.signal;
      s.addEventListener('pointerdown', (e) => this.onDown(e), { signal });
      s.addEventListener('pointermove', (e) => this.onMove(e), { signal });
      s.addEventListener('pointerup', (e) => this.onUp(e), { signal });
      s.addEventListener('pointercancel', () => this.cancelGesture(), { signal });
      s.addEventListener('dblclick', (e) => this.onDoubleClick(e), { signal });
      // A selection made with a markup tool becomes marks when the button is let go (anywhere).
      const markLater = () => {
        const kind = this.tool;
        if (MARKUP_TOOLS.has(kind)) setTimeout(() => { if (!this.destroyed) this.markupFromSelection(kind); }, 0);
      };
      document.addEventListener('mouseup', markLater, { signal });
      document.addEventListener('pointerup', markLater, { signal });
    }

    // ---- Reading the file's annotations ----

    /** Reads one page's annotations once; a failure is forgotten so a later call tries again. */
    loadPage(n) {
      if (!this.loadedPages.has(n)) {
        const reading = this.readPage(n).catch((e) => {
          this.loadedPages.delete(n);
          throw e;
        });
        this.loadedPages.set(n, reading);
      }
      return this.loadedPages.get(n);
    }

    async readPage(n) {
      const page = await this.doc.pdf.getPage(n);
      const found = (await page.getAnnotations()).map((a) => A().fromPdf(a, n)).filter(Boolean);
      this.set.addFromFile(found);
      // A page painted before its annotations were known shows them; hidden ones must go.
      if (!this.visible && found.some((r) => r.ref)) this.rerender();
      this.changed('loaded');
    }

    async loadAll() {
      const count = typeof this.doc.pageCount === 'function' ? this.doc.pageCount() : 0;
      for (let n = 1; n <= count; n += 1) await this.loadPage(n);
    }

    // ---- Coordinates ----

    pageView(n) {
      const v = this.doc.viewer;
      return v && typeof v.getPageView === 'function' ? v.getPageView(n - 1) || null : null;
    }

    viewport(n) {
      const pv = this.pageView(n);
      return pv && pv.viewport ? pv.viewport : null;
    }

    /** A PDF point as viewport pixels. */
    toView(n, x, y) {
      const vp = this.viewport(n);
      return vp ? vp.convertToViewportPoint(x, y) : [x, y];
    }

    /** The page element's content box in client pixels (pdf.js draws a border round it). */
    contentBox(n) {
      const pv = this.pageView(n);
      if (!pv || !pv.div) return null;
      const b = pv.div.getBoundingClientRect();
      return { left: b.left + pv.div.clientLeft, top: b.top + pv.div.clientTop, width: pv.div.clientWidth, height: pv.div.clientHeight };
    }

    /** A client point as a PDF point of page n. */
    toPdf(n, clientX, clientY) {
      const vp = this.viewport(n);
      const box = this.contentBox(n);
      if (!vp || !box) return [0, 0];
      const sx = box.width ? vp.width / box.width : 1;
      const sy = box.height ? vp.height / box.height : 1;
      return vp.convertToPdfPoint((clientX - box.left) * sx, (clientY - box.top) * sy);
    }

    /** A PDF rect as a viewport box {x, y, w, h}. */
    viewRect(n, rect) {
      const [ax, ay] = this.toView(n, rect[0], rect[1]);
      const [bx, by] = this.toView(n, rect[2], rect[3]);
      return { x: Math.min(ax, bx), y: Math.min(ay, by), w: Math.abs(bx - ax), h: Math.abs(by - ay) };
    }

    /** The page number under a client point, or 0. */
    pageAt(x, y) {
      for (const n of this.doc.placedPages()) {
        const pv = this.pageView(n);
        if (!pv || !pv.div) continue;
        const b = pv.div.getBoundingClientRect();
        if (x >= b.left && x <= b.right && y >= b.top && y <= b.bottom) return n;
      }
      return 0;
    }

    scale(n) {
      const vp = this.viewport(n);
      return vp ? vp.scale : 1;
    }

    /** The key of the record under a PDF point of page n, last added first; null for none. */
    hit(n, x, y) {
      const tol = HIT_PX / this.scale(n);
      const records = Array.from(this.set.records.values()).filter((r) => r.page === n).reverse();
      const near = (r) => {
        const reach = (r.thickness || 1) / 2 + tol;
        if (r.kind === 'pen') {
          return (r.paths || []).some((p) => (p.length === 2 ? Math.hypot(x - p[0], y - p[1]) <= reach
            : p.some((_, i) => i % 2 === 0 && i + 3 < p.length && segmentDistance(x, y, p[i], p[i + 1], p[i + 2], p[i + 3]) <= reach)));
        }
        if ((r.kind === 'line' || r.kind === 'arrow') && Array.isArray(r.line)) return segmentDistance(x, y, ...r.line) <= reach;
        if (Array.isArray(r.quads) && r.quads.length > 0) return r.quads.some((q) => inBox(x, y, quadBox(q), tol));
        if (r.kind === 'note') return inBox(x, y, noteBox(r), 0);
        return inBox(x, y, A().boundsOf(r), tol);
      };
      const found = records.find(near);
      return found ? found.key : null;
    }

    /** What the context menu shows of the record under a pointer event; null for none. */
    menuFacts(e) {
      const at = this.pressPoint(e);
      const key = at ? this.hit(at.n, at.p[0], at.p[1]) : null;
      const r = key ? this.set.records.get(key) : null;
      if (!r) return null;
      return {
        key,
        colour: Array.isArray(r.color) ? `rgb(${r.color.join(',')})` : null,
        editable: r.editable !== false,
        movable: A().movable(r),
        signature: r.kind === 'signature' || r.kind === 'stamp',
      };
    }

    /** The swatches the context menu offers, as CSS colours. */
    get swatches() {
      return A().SWATCHES.map((s) => ({ label: s.name, colour: `rgb(${s.rgb.join(',')})` }));
    }

    /** Gives the selected record the swatch of CSS colour `colour` as one step. */
    setColour(colour) {
      const swatch = A().SWATCHES.find((s) => `rgb(${s.rgb.join(',')})` === colour);
      return swatch && this.selected ? this.update(this.selected, { color: swatch.rgb.slice() }, 'Change colour') : null;
    }

    /** The colour most of the page canvas shows under viewport box v; white when unknown. */
    backdrop(n, v) {
      try {
        const pv = this.pageView(n);
        const canvas = pv && pv.div ? pv.div.querySelector('canvas') : null;
        const vp = this.viewport(n);
        if (!canvas || !vp) return '#fff';
        return commonColour(canvas, v, vp.width, vp.height);
      } catch (e) {
        return '#fff';
      }
    }

    // ---- Drawing ----

    overlay(n) {
      const pv = this.pageView(n);
      if (!pv || !pv.div) return null;
      let svg = pv.div.querySelector(':scope > svg.ombra-annots');
      if (!svg) {
        svg = svgNode('svg', { class: 'ombra-annots', 'data-page': n });
        pv.div.append(svg);
      }
      return svg;
    }

    /** The pages in the page whose canvas is drawn. */
    drawnPages() {
      return this.doc.placedPages().filter((n) => {
        const pv = this.pageView(n);
        return Boolean(pv && pv.div && pv.div.querySelector('canvas'));
      });
    }

    drawAll() {
      for (const n of this.drawnPages()) this.drawPage(n);
    }

    drawPage(n) {
      const svg = this.overlay(n);
      const vp = this.viewport(n);
      if (!svg || !vp) return;
      // Set only when it changes: a new view box lays out and paints the whole page again.
      const box = `0 0 ${vp.width} ${vp.height}`;
      if (svg.getAttribute('viewBox') !== box) svg.setAttribute('viewBox', box);
      svg.replaceChildren();
      const typing = this.editing && this.editing.page === n;
      // The annotation tool takes presses on annotations only, so the page's links stay clickable.
      const active = !PASSIVE_TOOLS.has(this.tool) && !typing;
      svg.classList.toggle('interactive', active && this.tool !== 'annotation');
      svg.classList.toggle('picking', active && this.tool === 'annotation');
      svg.style.display = this.visible ? '' : 'none';
      const shown = this.set.drawnOn(n).filter((r) => !(this.preview && this.preview.key === r.key));
      if (this.preview && this.preview.page === n) shown.push(this.preview);
      if (typing && !shown.some((r) => r.key === this.editing.key)) {
        const r = this.set.records.get(this.editing.key);
        if (r) shown.push(r);
      }
      // Drawn apart from the page and put in at once: one layout, however many records.
      const all = document.createDocumentFragment();
      for (const r of shown) this.drawRecord(all, n, r, false);
      this.drawSelection(all, n);
      if (this.draft && this.draft.page === n) this.drawRecord(all, n, this.draft, true);
      if (this.placing && this.placing.page === n) this.drawPlacing(all, n);
      svg.append(all);
      if (typing) this.focusEditor(svg);
    }

    drawRecord(svg, n, r, isDraft) {
      const g = svgNode('g', { class: `ombra-annot kind-${r.kind}${isDraft ? ' draft' : ''}`, 'data-key': r.key }, svg);
      const s = this.scale(n);
      const width = Math.max(1, (r.thickness || 1) * s);
      const common = { stroke: rgb(r.color), 'stroke-width': width, opacity: r.opacity, fill: 'none' };
      if (Array.isArray(r.dash) && r.dash.length > 0) common['stroke-dasharray'] = r.dash.map((d) => d * s).join(' ');
      const draw = SHAPES[r.kind] || SHAPES.box;
      draw.call(this, g, n, r, common, width, s);
      return g;
    }

    drawSelection(svg, n) {
      const r = this.selectedRecord();
      if (!r || r.page !== n) return;
      const bounds = r.kind === 'note' ? noteBox(r) : A().boundsOf(r);
      const v = this.viewRect(n, bounds);
      const typing = this.editing && this.editing.key === r.key;
      svgNode('rect', {
        class: 'ombra-selection', x: v.x - OUTSET, y: v.y - OUTSET, width: v.w + 2 * OUTSET, height: v.h + 2 * OUTSET,
        'pointer-events': typing ? 'none' : null,
      }, svg);
      if (typing || !A().resizable(r) || !A().movable(r)) return;
      this.drawHandles(svg, v);
    }

    drawHandles(svg, v) {
      const corners = { nw: [v.x, v.y], ne: [v.x + v.w, v.y], sw: [v.x, v.y + v.h], se: [v.x + v.w, v.y + v.h] };
      for (const [name, [x, y]] of Object.entries(corners)) {
        const dx = name.endsWith('w') ? -OUTSET : OUTSET;
        const dy = name.startsWith('n') ? -OUTSET : OUTSET;
        svgNode('rect', { class: 'ombra-handle', 'data-handle': name, x: x + dx - HANDLE / 2, y: y + dy - HANDLE / 2, width: HANDLE, height: HANDLE }, svg);
      }
    }

    drawPlacing(svg, n) {
      const g = this.drawRecord(svg, n, this.placing, true);
      g.classList.add('placing');
      this.drawHandles(svg, this.viewRect(n, this.placing.rect));
    }

    focusEditor(svg) {
      const area = svg.querySelector('textarea.ombra-textbox-edit');
      if (!area || document.activeElement === area) return;
      area.focus({ preventScroll: true });
      const { start, end } = this.editing;
      area.setSelectionRange(start, end);
    }

    // ---- Changes ----

    isFileRecord(key) {
      return this.set.fileKeys.has(key);
    }

    /** A file record's new version carries the marks that say it differs from the file. */
    marked(change, now) {
      if (!change.after || !this.isFileRecord(change.key)) return change;
      const present = this.set.records.get(change.key);
      const after = Object.assign(A().clone(change.after), { changedFromFile: true, modified: now });
      if (present && (present.contents || '') !== (after.contents || '')) after.contentsChanged = true;
      return { key: change.key, after };
    }

    /** One undoable step of changes [{key, after}] (after null deletes). */
    commit(changes, label) {
      const now = nowText();
      const step = this.set.apply(changes.map((c) => this.marked(c, now)), label);
      if (step.changes.some((c) => this.isFileRecord(c.key))) this.rerender();
      this.afterStep();
      return step;
    }

    /** A selection or edit whose record is gone is dropped; everything is drawn again. */
    afterStep() {
      if (this.selected && !this.set.records.has(this.selected)) this.selected = null;
      if (this.editing && !this.set.records.has(this.editing.key)) this.editing = null;
      this.preview = null;
      this.drawAll();
      this.changed('edit');
    }

    add(record) {
      const kind = A().KINDS[record.kind];
      const label = kind ? kind.label.toLowerCase() : 'annotation';
      const step = this.commit([{ key: record.key, after: record }], `Add ${label}`);
      this.afterAdding(record.key);
      return step;
    }

    /** The tool stays with keep-tool on; otherwise the new record is selected for the annotation tool. */
    afterAdding(key) {
      if (this.keepTool) {
        this.select(null);
        return;
      }
      if (this.tool !== 'annotation') this.setTool('annotation');
      this.select(key);
    }

    update(key, patch, label) {
      const present = this.set.records.get(key);
      if (!present || !A().movable(present)) return null;
      const after = Object.assign(A().clone(present), patch);
      after.rect = A().boundsOf(after);
      return this.commit([{ key, after }], label || 'Change annotation');
    }

    remove(key) {
      const present = this.set.records.get(key);
      if (!present || present.editable === false) return null;
      return this.commit([{ key, after: null }], 'Delete annotation');
    }

    duplicate(key) {
      const present = this.set.records.get(key);
      if (!present || !A().movable(present)) return null;
      const now = nowText();
      const copy = Object.assign(A().moved(present, DUPLICATE_SHIFT, -DUPLICATE_SHIFT), {
        key: A().newKey(), ref: null, popupRef: null, created: now, modified: now, author: this.author(),
      });
      for (const mark of ['changedFromFile', 'contentsChanged', 'subtype']) delete copy[mark];
      const step = this.commit([{ key: copy.key, after: copy }], 'Duplicate annotation');
      this.select(copy.key);
      return step;
    }

    undo() { return this.travel(this.set.undo()); }
    redo() { return this.travel(this.set.redo()); }

    travel(step) {
      if (!step) return null;
      if (step.changes.some((c) => this.isFileRecord(c.key))) this.rerender();
      this.afterStep();
      return step;
    }

    // ---- Selection, tools and visibility ----

    select(key) {
      const next = key && this.set.records.has(key) ? key : null;
      if (next === this.selected) return;
      this.selected = next;
      this.preview = null;
      this.drawAll();
      this.changed('select');
    }

    selectedRecord() {
      return this.selected ? this.set.records.get(this.selected) || null : null;
    }

    /** Shows a working copy of a record in place of the record (the inspector's preview). */
    showPreview(record) {
      this.preview = record ? A().clone(record) : null;
      this.drawAll();
    }

    setVisible(on) {
      this.visible = Boolean(on);
      if (this.doc.scroller) this.doc.scroller.classList.toggle('annotations-hidden', !this.visible);
      this.rerender();
      this.drawAll();
    }

    setTool(tool) {
      this.finishEdit(true);
      const dropped = this.tool === 'place-signature' && tool !== 'place-signature' && this.placing;
      if (dropped) this.placing = null;
      this.draft = null;
      this.tool = tool;
      if (this.doc.scroller) this.doc.scroller.dataset.tool = tool;
      if (typeof this.doc.setTool === 'function') this.doc.setTool(tool === 'hand' ? 'hand' : 'select');
      if (tool !== 'select' && tool !== 'annotation') this.selected = null;
      this.drawAll();
      this.changed('tool');
      if (dropped) this.changed('placing');
      if (MARKUP_TOOLS.has(tool)) this.markupFromSelection(tool);
    }

    // ---- Typing in a text box ----

    editText(key, isNew) {
      const r = this.set.records.get(key);
      if (!r || r.kind !== 'textbox' || !A().movable(r)) return;
      if (this.editing && this.editing.key !== key) this.finishEdit(true);
      const text = r.text || '';
      this.editing = { key, page: r.page, text, isNew: Boolean(isNew), start: text.length, end: text.length };
      this.selected = key;
      this.drawAll();
      this.changed('select');
    }

    /**
     * The records as the screen shows them while words are still being typed and not yet a step:
     * a text box's, and the owner's pending ones (the inspector's). A draft holds these too.
     */
    typedRecords() {
      const out = [];
      const e = this.editing;
      const r = e && this.set.records.get(e.key);
      if (r && e.text !== (r.text || '')) out.push(Object.assign(A().clone(r), { text: e.text }));
      const pending = typeof this.opts.pending === 'function' ? this.opts.pending(this) : null;
      if (pending && this.set.records.has(pending.key) && !out.some((o) => o.key === pending.key)) out.push(pending);
      return out;
    }

    /** Keeps words being typed: in a text box, and the owner's pending ones (the inspector's). */
    commitEdit() {
      this.finishEdit(true);
      if (typeof this.opts.commitPending === 'function') this.opts.commitPending(this);
    }

    finishEdit(keep) {
      const e = this.editing;
      if (!e) return;
      this.editing = null;
      const r = this.set.records.get(e.key);
      if (keep && r && e.text !== (r.text || '')) this.update(e.key, { text: e.text }, 'Edit text');
      // A new box left empty, right after it was added, goes with its step: a stray drag leaves nothing.
      const now = this.set.records.get(e.key);
      const top = this.set.top();
      const onlyAdded = top && top.changes.length === 1 && top.changes[0].key === e.key && top.changes[0].before === null;
      if (e.isNew && now && !now.text && onlyAdded) {
        this.set.undo();
        this.set.future = [];
        this.afterStep();
        return;
      }
      this.drawAll();
    }

    // ---- Markup from a text selection ----

    /** Client boxes of the selected words, across the line from pdf.js's text spans. */
    selectionBoxes(range) {
      const boxes = [];
      const walker = document.createTreeWalker(range.commonAncestorContainer, NodeFilter.SHOW_TEXT);
      const nodes = range.commonAncestorContainer.nodeType === Node.TEXT_NODE ? [range.commonAncestorContainer] : [];
      while (walker.nextNode()) if (range.intersectsNode(walker.currentNode)) nodes.push(walker.currentNode);
      for (const node of nodes) {
        const part = document.createRange();
        part.selectNodeContents(node);
        if (node === range.startContainer) part.setStart(node, range.startOffset);
        if (node === range.endContainer) part.setEnd(node, range.endOffset);
        if (part.collapsed) continue;
        const span = node.parentElement;
        const layer = span && span.closest('.textLayer');
        const upright = layer && this.upright(span);
        const turned = layer && [90, 270].includes(Number(layer.dataset.mainRotation));
        const across = upright ? span.getBoundingClientRect() : null;
        for (const r of part.getClientRects()) {
          if (!across) boxes.push({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
          else if (turned) boxes.push({ left: across.left, right: across.right, top: r.top, bottom: r.bottom });
          else boxes.push({ left: r.left, right: r.right, top: across.top, bottom: across.bottom });
        }
      }
      if (nodes.length === 0) for (const r of range.getClientRects()) boxes.push({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
      return boxes;
    }

    upright(span) {
      const t = getComputedStyle(span).transform;
      if (!t || t === 'none') return true;
      const m = /matrix\(([^)]+)\)/.exec(t);
      if (!m) return false;
      const [, b, c] = m[1].split(',').map(Number);
      return Math.abs(b) < 1e-6 && Math.abs(c) < 1e-6;
    }

    markupFromSelection(kind) {
      const sel = window.getSelection();
      if (!MARKUP_TOOLS.has(kind) || !this.allowed || !sel || sel.rangeCount === 0 || sel.isCollapsed) return [];
      const range = sel.getRangeAt(0);
      if (!this.doc.scroller || !this.doc.scroller.contains(range.commonAncestorContainer)) return [];
      const byPage = new Map();
      for (const b of this.selectionBoxes(range)) {
        if (b.right - b.left < 1 || b.bottom - b.top < 1) continue;
        const n = this.pageAt((b.left + b.right) / 2, (b.top + b.bottom) / 2);
        if (!n) continue;
        const corners = [[b.left, b.top], [b.right, b.top], [b.left, b.bottom], [b.right, b.bottom]].map(([x, y]) => this.toPdf(n, x, y));
        const xs = corners.map((p) => p[0]);
        const ys = corners.map((p) => p[1]);
        if (!byPage.has(n)) byPage.set(n, []);
        byPage.get(n).push([Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)]);
      }
      if (byPage.size === 0) return [];
      const quote = byPage.size === 1 ? sel.toString().replace(/\s+/g, ' ').trim() : '';
      const records = [...byPage].map(([n, boxes]) => A().create(kind, n,
        Object.assign(A().clone(this.defaults[kind]), { quads: mergedQuads(boxes) }, quote ? { quote } : {}), this.author()));
      sel.removeAllRanges();
      const label = A().KINDS[kind].label.toLowerCase();
      this.commit(records.map((r) => ({ key: r.key, after: r })), `Add ${label}`);
      if (!this.keepTool) this.afterAdding(records[records.length - 1].key);
      return records;
    }

    // ---- Pointer gestures ----

    pressPoint(e) {
      const n = this.pageAt(e.clientX, e.clientY);
      return n ? { n, p: this.toPdf(n, e.clientX, e.clientY) } : null;
    }

    onDown(e) {
      if (this.editing) {
        if (e.target.closest && e.target.closest('.ombra-textbox-edit')) return;
        this.finishEdit(true);
      }
      const at = this.pressPoint(e);
      if (!at) return;
      const stylus = e.pointerType === 'pen' && e.button === 0 && this.stylusInks && this.allowed
        && ['select', 'hand', 'annotation'].includes(this.tool) && !(e.target.closest && e.target.closest('input, textarea, select, .annotationLayer section'));
      if (stylus) {
        this.begin(e, { type: 'pen', n: at.n, points: [...at.p], stylus: true });
        return;
      }
      if (e.button !== 0 || PASSIVE_TOOLS.has(this.tool) || !this.allowed) return;
      if (e.pointerType === 'touch' && this.tool === 'pen' && !this.fingerDraws) return;
      const handler = PRESS[this.tool];
      if (handler) handler.call(this, e, at);
    }

    begin(e, gesture) {
      this.gesture = gesture;
      e.preventDefault();
      try { e.target.setPointerCapture(e.pointerId); } catch (err) { /* not every target can capture */ }
    }

    onMove(e) {
      const g = this.gesture;
      if (!g) return;
      const p = this.toPdf(g.n, e.clientX, e.clientY);
      const step = MOVE[g.type];
      if (step) step.call(this, g, p, e);
      this.drawPage(g.n);
    }

    onUp(e) {
      const g = this.gesture;
      if (!g) return;
      this.gesture = null;
      const p = this.toPdf(g.n, e.clientX, e.clientY);
      const end = UP[g.type];
      if (end) end.call(this, g, p, e);
      this.drawAll();
    }

    cancelGesture() {
      this.gesture = null;
      this.draft = null;
      this.preview = null;
      this.drawAll();
    }

    onDoubleClick(e) {
      if (this.tool !== 'annotation') return;
      const at = this.pressPoint(e);
      const key = at ? this.hit(at.n, at.p[0], at.p[1]) : null;
      const r = key ? this.set.records.get(key) : null;
      if (!r || !A().movable(r)) return;
      if (r.kind === 'textbox') this.editText(key, false);
      else this.changed('edit-note');
    }

    // ---- Placing a visual signature ----

    startPlacing(record) {
      this.setTool('place-signature');
      this.placing = A().clone(record);
      this.drawAll();
      this.changed('placing');
    }

    movePlacing(page, rect) {
      if (!this.placing) return;
      this.placing.page = page;
      this.placing.rect = rect.slice();
      if (typeof this.snapPlacing === 'function') {
        const snapped = this.snapPlacing(this.placing);
        if (snapped) Object.assign(this.placing, snapped);
      }
      this.drawAll();
      this.changed('placing');
    }

    finishPlacing() {
      const r = this.placing;
      if (!r) return null;
      const now = nowText();
      Object.assign(r, { created: now, modified: now });
      this.placing = null;
      this.commit([{ key: r.key, after: r }], 'Add signature');
      this.setTool('annotation');
      this.select(r.key);
      return r;
    }

    cancelPlacing() {
      this.placing = null;
      this.setTool('select');
    }

    // ---- Saving and printing ----

    /** Puts exactly the set's current entries into pdf.js's annotation storage. */
    toStorage() {
      this.commitEdit();
      const storage = this.doc.pdf.annotationStorage;
      const entries = this.set.storageEntries(new Date());
      const old = [...storage].map(([key]) => key).filter((key) => key.startsWith(STORAGE_PREFIX));
      for (const key of old) storage.remove(key);
      entries.forEach((entry, i) => storage.setValue(STORAGE_PREFIX + i, entry));
    }
  }

  // ---- What a press does with each tool ----

  /** A box of a resize: the dragged corner at the point, the opposite corner kept. */
  function resizedBox(bounds, handle, [x, y]) {
    let [x1, y1, x2, y2] = bounds;
    if (handle.endsWith('w')) x1 = x; else x2 = x;
    if (handle.startsWith('n')) y2 = y; else y1 = y;
    return [x1, y1, x2, y2];
  }

  /** A box keeping `ratio` (width / height), the corner opposite `handle` fixed. */
  function keptRatio(bounds, handle, box, ratio) {
    const [bx1, by1, bx2, by2] = bounds;
    const fixedX = handle.endsWith('w') ? bx2 : bx1;
    const fixedY = handle.startsWith('n') ? by1 : by2;
    const w0 = bx2 - bx1 || 1;
    const h0 = by2 - by1 || 1;
    const f = Math.max(Math.abs(box[2] - box[0]) / w0, Math.abs(box[3] - box[1]) / h0);
    const w = Math.max(SIGNATURE_MIN, w0 * f);
    const h = Math.max(SIGNATURE_MIN / ratio, w / ratio);
    const x1 = handle.endsWith('w') ? fixedX - w : fixedX;
    const y1 = handle.startsWith('n') ? fixedY : fixedY - h;
    return [x1, y1, x1 + w, y1 + h];
  }

  function ratioOf(r) {
    const [x1, y1, x2, y2] = r.rect;
    return (x2 - x1) / Math.max(1e-6, y2 - y1) || 1;
  }

  const PRESS = {
    annotation(e, { n, p }) {
      const handle = e.target.dataset && e.target.dataset.handle;
      const current = this.selectedRecord();
      if (handle && current) {
        this.begin(e, { type: 'resize', n, handle, key: current.key, bounds: A().boundsOf(current) });
        return;
      }
      const key = this.hit(n, p[0], p[1]);
      const last = this.lastPress;
      this.lastPress = { key, time: Date.now(), x: e.clientX, y: e.clientY };
      const r = key ? this.set.records.get(key) : null;
      if (r && r.kind === 'textbox' && A().movable(r) && last && last.key === key && Date.now() - last.time < SECOND_PRESS_MS
          && Math.hypot(e.clientX - last.x, e.clientY - last.y) < SECOND_PRESS_PX) {
        e.preventDefault();
        this.editText(key, false);
        return;
      }
      this.select(key);
      if (r && A().movable(r)) this.begin(e, { type: 'move', n, key, from: p, moved: false });
    },
    note(e, { n, p }) {
      e.preventDefault();
      const size = A().NOTE_SIZE;
      const r = A().create('note', n, Object.assign(A().clone(this.defaults.note), { rect: [p[0], p[1] - size, p[0] + size, p[1]] }), this.author());
      this.add(r);
      this.changed('edit-note');
    },
    pen(e, { n, p }) {
      this.begin(e, { type: 'pen', n, points: [...p] });
      this.draft = A().create('pen', n, Object.assign(A().clone(this.defaults.pen), { paths: [[...p]] }), this.author());
    },
    eraser(e, { n, p }) {
      this.begin(e, { type: 'erase', n, keys: new Set() });
      MOVE.erase.call(this, this.gesture, p);
    },
    'place-signature'(e, { n, p }) {
      const r = this.placing;
      if (!r) return;
      const handle = e.target.dataset && e.target.dataset.handle;
      if (handle) {
        this.begin(e, { type: 'place-resize', n, handle, bounds: r.rect.slice() });
        return;
      }
      if (r.page !== n || !inBox(p[0], p[1], r.rect, 0)) {
        const [w, h] = [r.rect[2] - r.rect[0], r.rect[3] - r.rect[1]];
        this.movePlacing(n, [p[0] - w / 2, p[1] - h / 2, p[0] + w / 2, p[1] + h / 2]);
      }
      this.begin(e, { type: 'place-move', n, from: p, rect: this.placing.rect.slice() });
    },
  };
  for (const tool of DRAG_TOOLS) {
    PRESS[tool] = function pressDrag(e, { n, p }) {
      this.begin(e, { type: 'draft', n, from: p, kind: tool });
      this.draft = draftOf.call(this, tool, n, p, p, false);
    };
  }

  /** The record a drag from `a` to `b` makes with a drag tool. */
  function draftOf(kind, n, a, b, shift) {
    const fields = A().clone(this.defaults[kind]);
    if (kind === 'line' || kind === 'arrow') {
      const end = shift ? snapped(a[0], a[1], b[0], b[1]) : b;
      fields.line = [a[0], a[1], end[0], end[1]];
    } else {
      const end = shift ? squared(a[0], a[1], b[0], b[1]) : b;
      fields.rect = [a[0], a[1], end[0], end[1]];
      if (kind === 'textbox') fields.text = '';
    }
    return A().create(kind, n, fields, this.author());
  }

  const MOVE = {
    draft(g, p, e) {
      this.draft = draftOf.call(this, g.kind, g.n, g.from, p, e.shiftKey);
    },
    pen(g, p) {
      const pts = g.points;
      if (Math.hypot(p[0] - pts[pts.length - 2], p[1] - pts[pts.length - 1]) < PEN_STEP) return;
      pts.push(p[0], p[1]);
      this.draft = A().create('pen', g.n, Object.assign(A().clone(this.defaults.pen), { paths: [pts.slice()] }), this.author());
    },
    move(g, p) {
      const r = this.set.records.get(g.key);
      if (!r) return;
      const [dx, dy] = [p[0] - g.from[0], p[1] - g.from[1]];
      g.moved = g.moved || dx !== 0 || dy !== 0;
      this.preview = A().moved(r, dx, dy);
    },
    resize(g, p) {
      const r = this.set.records.get(g.key);
      if (!r) return;
      let box = resizedBox(g.bounds, g.handle, p);
      if (r.kind === 'signature') box = keptRatio(g.bounds, g.handle, box, ratioOf(r));
      this.preview = A().resized(r, box);
    },
    erase(g, p) {
      const key = this.hit(g.n, p[0], p[1]);
      const r = key ? this.set.records.get(key) : null;
      if (!r || r.kind !== 'pen' || r.editable === false || g.keys.has(key)) return;
      g.keys.add(key);
      const svgGroup = this.overlay(g.n).querySelector(`[data-key="${CSS.escape(key)}"]`);
      if (svgGroup) svgGroup.style.opacity = ERASING_OPACITY;
    },
    'place-move'(g, p) {
      const [dx, dy] = [p[0] - g.from[0], p[1] - g.from[1]];
      this.movePlacing(g.n, [g.rect[0] + dx, g.rect[1] + dy, g.rect[2] + dx, g.rect[3] + dy]);
    },
    'place-resize'(g, p) {
      let box = resizedBox(g.bounds, g.handle, p);
      if (this.keepProportions) box = keptRatio(g.bounds, g.handle, box, ratioOf({ rect: g.bounds }));
      this.movePlacing(g.n, box);
    },
  };

  const UP = {
    draft(g) {
      const d = this.draft;
      this.draft = null;
      if (!d) return;
      // The drag's own extent: padded bounds would let a click make a dot of a line.
      const [x1, y1, x2, y2] = Array.isArray(d.line) ? d.line : d.rect;
      const big = Math.abs(x2 - x1) > MIN_DRAFT || Math.abs(y2 - y1) > MIN_DRAFT;
      if (!big && d.kind === 'textbox') {
        const [w, h] = CLICK_BOX;
        const box = A().create('textbox', g.n, Object.assign(A().clone(this.defaults.textbox), {
          rect: [g.from[0], g.from[1] - h, g.from[0] + w, g.from[1]], text: '',
        }), this.author());
        this.add(box);
        this.editText(box.key, true);
        return;
      }
      if (!big) return;
      this.add(d);
      if (d.kind === 'textbox') this.editText(d.key, true);
    },
    pen(g) {
      this.draft = null;
      if (g.points.length < 4) return;
      const r = A().create('pen', g.n, Object.assign(A().clone(this.defaults.pen), { paths: [g.points.slice()] }), this.author());
      if (g.stylus) this.commit([{ key: r.key, after: r }], 'Add ink');
      else this.add(r);
    },
    move(g) {
      const preview = this.preview;
      this.preview = null;
      if (!g.moved || !preview) return;
      this.commit([{ key: g.key, after: preview }], 'Move annotation');
    },
    resize(g) {
      const preview = this.preview;
      this.preview = null;
      if (!preview) return;
      this.commit([{ key: g.key, after: preview }], 'Resize annotation');
    },
    erase(g) {
      if (g.keys.size === 0) return;
      this.commit([...g.keys].map((key) => ({ key, after: null })), 'Erase');
    },
  };

  // ---- How each kind is drawn (viewport units) ----

  const hitArea = (tag, attrs, g) => svgNode(tag, Object.assign({ fill: 'transparent', stroke: 'none' }, attrs), g);

  function quadRects(layer, n, r) {
    return (r.quads || []).map((q) => layer.viewRect(n, quadBox(q)));
  }

  function textLine(at) {
    return function drawLine(g, n, r) {
      for (const v of quadRects(this, n, r)) {
        const y = v.y + v.h - at * v.h;
        svgNode('line', { x1: v.x, x2: v.x + v.w, y1: y, y2: y, stroke: rgb(r.color), 'stroke-width': Math.max(1, v.h / 14), opacity: r.opacity }, g);
        hitArea('rect', { x: v.x, y: v.y, width: v.w, height: v.h }, g);
      }
    };
  }

  function lineShape(g, n, r, common, width, s) {
    if (!Array.isArray(r.line)) return;
    const [x1, y1] = this.toView(n, r.line[0], r.line[1]);
    const [x2, y2] = this.toView(n, r.line[2], r.line[3]);
    svgNode('line', Object.assign({ x1, y1, x2, y2, 'stroke-linecap': 'round' }, common), g);
    if (r.kind === 'arrow') {
      const len = Math.max(6, (r.thickness || 1) * 4) * s;
      const back = Math.atan2(y1 - y2, x1 - x2);
      const side = (a) => `${x2 + len * Math.cos(a)},${y2 + len * Math.sin(a)}`;
      svgNode('polyline', Object.assign({ points: `${side(back + 0.45)} ${x2},${y2} ${side(back - 0.45)}`, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }, common, { 'stroke-dasharray': null }), g);
    }
    hitArea('line', { x1, y1, x2, y2, stroke: 'transparent', 'stroke-width': width + 10 }, g);
  }

  function filledShape(ellipse) {
    return function drawShape(g, n, r, common, width) {
      const v = this.viewRect(n, r.rect);
      const attrs = Object.assign({}, common, { fill: r.fill ? rgb(r.fill) : 'none', 'fill-opacity': r.opacity, opacity: null, 'stroke-opacity': r.opacity });
      const [w, h] = [Math.max(0, v.w - width), Math.max(0, v.h - width)];
      const shape = ellipse
        ? svgNode('ellipse', Object.assign({ cx: v.x + v.w / 2, cy: v.y + v.h / 2, rx: w / 2, ry: h / 2 }, attrs), g)
        : svgNode('rect', Object.assign({ x: v.x + width / 2, y: v.y + width / 2, width: w, height: h }, attrs), g);
      if (!r.fill) {
        const edge = shape.cloneNode();
        for (const [k, val] of Object.entries({ stroke: 'transparent', 'stroke-width': 8, fill: 'none', 'stroke-dasharray': '' })) edge.setAttribute(k, val);
        g.append(edge);
      }
    };
  }

  const SHAPES = {
    highlight(g, n, r) {
      for (const v of quadRects(this, n, r)) svgNode('rect', { class: 'markup', x: v.x, y: v.y, width: v.w, height: v.h, fill: rgb(r.color), opacity: r.opacity }, g);
    },
    underline: textLine(0.1),
    strike: textLine(0.42),
    pen(g, n, r, common) {
      for (const stroke of r.paths || []) {
        const pts = [];
        for (let i = 0; i + 1 < stroke.length; i += 2) pts.push(this.toView(n, stroke[i], stroke[i + 1]).join(','));
        if (pts.length === 1) pts.push(pts[0]);
        svgNode('polyline', Object.assign({ points: pts.join(' '), 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }, common), g);
      }
    },
    line: lineShape,
    arrow: lineShape,
    rectangle: filledShape(false),
    ellipse: filledShape(true),
    note(g, n, r) {
      const v = this.viewRect(n, noteBox(r));
      const [x, y, w, h] = [v.x, v.y, v.w, v.h];
      svgNode('rect', { x, y: y + 0.04 * h, width: w, height: 0.74 * h, rx: 2, fill: rgb(r.color), stroke: '#403820', opacity: r.opacity }, g);
      svgNode('path', { d: `M${x + 0.3 * w},${y + 0.78 * h} L${x + 0.22 * w},${y + h} L${x + 0.5 * w},${y + 0.78 * h} Z`, fill: rgb(r.color), stroke: '#403820', opacity: r.opacity }, g);
      for (const at of [0.24, 0.4, 0.56]) svgNode('line', { x1: x + 0.2 * w, x2: x + 0.8 * w, y1: y + at * h, y2: y + at * h, stroke: '#403820' }, g);
    },
    textbox(g, n, r, common, width, s) {
      const v = this.viewRect(n, r.rect);
      const fo = svgNode('foreignObject', { x: v.x, y: v.y, width: Math.max(4, v.w), height: Math.max(4, v.h) }, g);
      const style = `color:${rgb(r.color)};opacity:${r.opacity};font-size:${(r.fontSize || 12) * s}px`;
      if (this.editing && this.editing.key === r.key) {
        const area = document.createElementNS(XHTML, 'textarea');
        area.className = 'ombra-textbox-edit';
        area.setAttribute('aria-label', 'Text box text');
        area.setAttribute('style', style);
        area.style.background = this.isFileRecord(r.key) ? this.backdrop(n, v) : 'transparent';
        area.value = this.editing.text;
        wireEditor(this, area);
        fo.append(area);
        return;
      }
      const box = document.createElementNS(XHTML, 'div');
      box.className = 'ombra-textbox';
      box.setAttribute('style', style);
      box.textContent = r.text || '';
      fo.append(box);
    },
    signature(g, n, r) {
      const [bw, bh] = [(r.sig && r.sig.bbox && r.sig.bbox[2]) || 1, (r.sig && r.sig.bbox && r.sig.bbox[3]) || 1];
      const [x1, y1, x2, y2] = r.rect;
      const tl = this.toView(n, x1, y2);
      const tr = this.toView(n, x2, y2);
      const bl = this.toView(n, x1, y1);
      const m = [(tr[0] - tl[0]) / bw, (tr[1] - tl[1]) / bw, (bl[0] - tl[0]) / bh, (bl[1] - tl[1]) / bh, tl[0], tl[1]];
      const drawing = r.sig && r.sig.svg ? safeDrawing(r.sig.svg) : null;
      if (drawing) {
        const inner = svgNode('g', { transform: `matrix(${m.join(' ')})` }, g);
        inner.append(...Array.from(drawing.childNodes).map((c) => document.importNode(c, true)));
      }
      const v = this.viewRect(n, r.rect);
      hitArea('rect', { x: v.x, y: v.y, width: v.w, height: v.h }, g);
    },
    box(g, n, r) {
      const v = this.viewRect(n, r.rect);
      svgNode('rect', { x: v.x, y: v.y, width: v.w, height: v.h, fill: 'none', stroke: rgb(r.color), 'stroke-dasharray': '3 2' }, g);
    },
  };

  const DRAWING_ELEMENTS = new Set(['g', 'path', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon', 'text', 'tspan', 'image', 'defs', 'clipPath', 'title']);
  const SAFE_HREF = /^(?:#|data:image\/(?:png|jpeg|gif|webp);)/i;

  /** A signature's drawing with only shapes, text and embedded pictures left: no scripts, handlers or links out. */
  function safeDrawing(text) {
    const drawing = new DOMParser().parseFromString(text, 'image/svg+xml').documentElement;
    if (!drawing || drawing.namespaceURI !== SVG || drawing.localName !== 'svg') return null;
    for (const node of Array.from(drawing.querySelectorAll('*'))) {
      if (node.namespaceURI !== SVG || !DRAWING_ELEMENTS.has(node.localName)) {
        node.remove();
        continue;
      }
      for (const attr of Array.from(node.attributes)) {
        const name = attr.name.toLowerCase();
        const href = name === 'href' || name.endsWith(':href');
        if (name.startsWith('on') || (href && !SAFE_HREF.test(attr.value.trim())) || /url\(\s*['"]?(?!#)/i.test(attr.value)) node.removeAttribute(attr.name);
      }
    }
    return drawing;
  }

  const isSaveKey = (e) => (e.ctrlKey || e.metaKey) && !e.altKey && String(e.key).toLowerCase() === 's';

  /** The text box field: Escape drops the words, Ctrl+Enter and leaving keep them. */
  function wireEditor(layer, area) {
    area.addEventListener('input', () => {
      if (!layer.editing) return;
      layer.editing.text = area.value;
      layer.editing.start = area.selectionStart;
      layer.editing.end = area.selectionEnd;
      layer.changed('typing');
    });
    area.addEventListener('keydown', (e) => {
      // The window's save keys still reach the saving controls, which keep the words first.
      if (isSaveKey(e)) return;
      e.stopPropagation();
      if (e.key === 'Escape') { e.preventDefault(); layer.finishEdit(false); }
      else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); layer.finishEdit(true); }
    });
    area.addEventListener('blur', () => {
      // A redraw that replaces the field is not leaving it.
      if (!area.isConnected || !layer.editing) return;
      setTimeout(() => { if (area.isConnected && document.activeElement !== area) layer.finishEdit(true); }, 0);
    });
  }

  OmbraAnnotationLayer.STORAGE_PREFIX = STORAGE_PREFIX;
  /** The pure geometry of the gestures, for the tests. */
  OmbraAnnotationLayer.geometry = { mergedQuads, snapped, squared, resizedBox, keptRatio, segmentDistance };
  OmbraAnnotationLayer.safeDrawing = safeDrawing;
  OmbraAnnotationLayer.closePopups = closePopups;
  if (typeof module === 'object' && module && module.exports) module.exports = OmbraAnnotationLayer;
  else root.OmbraAnnotationLayer = OmbraAnnotationLayer;
})(typeof window !== 'undefined' ? window : globalThis);
