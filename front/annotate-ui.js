// OmbraAnnotateUI: the annotation controls round the pages. It gives each opened document its
// annotation layer, and works on the active one: the Annotate tab's tools and appearance, the
// properties inspector, the Comments view of the navigation pane, Undo and Redo (wired and drawn
// here alone), and the document's saved state, which it reports to the documents' state (shown by
// main.js in the status bar and the window title) and marks on the tab.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const $ = (id) => document.getElementById(id);
  const A = () => root.OmbraAnnotations;

  const OPACITIES = [0.25, 0.4, 0.6, 0.8, 1];
  const WIDTHS = [1, 2, 3, 4, 6];
  const TEXT_SIZES = [8, 10, 12, 14, 18, 24];
  const DASHED = [4, 3];
  const BOOK_TOOLS = new Set(['select', 'annotation', 'highlight', 'underline', 'strike', 'note']);
  const FREE_TOOLS = new Set(['select', 'hand']);
  const STROKED = new Set(['pen', 'line', 'arrow', 'rectangle', 'ellipse']);
  const STYLED = new Set(['line', 'arrow', 'rectangle', 'ellipse']);
  const FILLED = new Set(['rectangle', 'ellipse']);
  const BOOK_DISABLED = ['ann-width', 'ann-fill', 'ann-duplicate'];
  const SEARCH_PAUSE_MS = 150;
  // Words typed into a text box's field show on the page once typing pauses this long.
  const PREVIEW_PAUSE_MS = 250;

  const TOOL_WORDS = { select: 'Select text', hand: 'Hand', annotation: 'Select annotation', eraser: 'Eraser', 'place-signature': 'Placing a signature' };

  const REASONS = {
    unreadable: "Ombra could not read this book's annotations",
    fixed: 'Annotations on fixed-layout pages and comics are not available yet',
    certified: 'This PDF was certified by its author with no changes allowed',
    forbidden: 'This PDF does not allow annotations',
    book: "A book's text reflows, so it takes highlights, underlines, strike-throughs and notes",
  };

  const COMMENT_TYPES = [
    ['', 'All types'], ['highlight', 'Highlights'], ['underline', 'Underlines'], ['strike', 'Strike-throughs'],
    ['note', 'Notes'], ['textbox', 'Text boxes'], ['pen', 'Pen'], ['line', 'Lines'], ['arrow', 'Arrows'],
    ['rectangle', 'Rectangles'], ['ellipse', 'Ellipses'], ['signature', 'Signatures'], ['stamp', 'Stamps'], ['other', 'Other'],
  ];

  const UI = { docs: null, invoke: null, draft: null, draftFrom: null, draftLayer: null, author: '', annotateAllowed: false };
  let commentsRun = 0;
  let previewTimer = null;

  const activeDoc = () => (UI.docs && UI.docs.active) || null;
  const layerOf = (doc) => (doc && doc.annotations) || null;
  const activeLayer = () => layerOf(activeDoc());
  const isBook = (doc) => Boolean(doc) && doc.kind !== 'pdf';
  const isKind = (tool) => Object.prototype.hasOwnProperty.call(A().KINDS, tool);
  const kindLabel = (kind) => (isKind(kind) ? A().KINDS[kind].label : kind);
  const rgbValue = (c) => (c ? c.join(',') : '');
  const parseRgb = (v) => (v ? v.split(',').map(Number) : null);
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

  function el(tag, props, ...kids) {
    const n = document.createElement(tag);
    for (const [k, v] of Object.entries(props || {})) {
      if (k === 'text') n.textContent = v;
      else if (k === 'class') n.className = v;
      else if (v !== undefined && v !== null && v !== false) n.setAttribute(k, v === true ? '' : String(v));
    }
    n.append(...kids.filter(Boolean));
    return n;
  }

  // ---- State: history, saved mark, title ----

  function isModified(doc) {
    const layer = layerOf(doc);
    if (layer && layer.set) return layer.set.isModified();
    return Boolean(doc.modified);
  }

  function canUndo() { const l = activeLayer(); return Boolean(l && l.set.canUndo()); }
  function canRedo() { const l = activeLayer(); return Boolean(l && l.set.canRedo()); }

  function undo() { const l = activeLayer(); return l && UI.annotateAllowed ? l.undo() : null; }
  function redo() { const l = activeLayer(); return l && UI.annotateAllowed ? l.redo() : null; }

  function setButton(id, enabled, title) {
    const b = $(id);
    if (!b) return;
    b.removeAttribute('data-later');
    b.disabled = !enabled;
    if (title) b.title = title;
  }

  /** The Undo and Redo buttons; answers what they allow. */
  function drawHistory() {
    const [u, r] = [canUndo() && UI.annotateAllowed, canRedo() && UI.annotateAllowed];
    for (const id of ['cmd-undo', 'ann-undo']) setButton(id, u, 'Undo (Ctrl+Z)');
    for (const id of ['cmd-redo', 'ann-redo']) setButton(id, r, 'Redo (Ctrl+Y)');
    return { canUndo: u, canRedo: r };
  }

  function drawActions() {
    const layer = activeLayer();
    const r = layer ? layer.selectedRecord() : null;
    const editable = Boolean(r && A().movable(r) && UI.annotateAllowed);
    const book = isBook(activeDoc());
    setButton('ann-duplicate', editable && !book, book ? 'A second mark on the same words would only hide the first'
      : editable ? 'Duplicate (Ctrl+D)' : 'Select an annotation to duplicate it');
    setButton('ann-delete', Boolean(r && r.editable !== false && UI.annotateAllowed), r ? 'Delete (Delete)' : 'Select an annotation to delete it');
    setButton('ann-edit', editable, editable ? 'Edit the note or text' : 'Select an annotation to edit its note or text');
  }

  /** History buttons, actions and the tab's mark; the saved state goes to the documents' state. */
  function drawState() {
    const history = drawHistory();
    drawActions();
    const doc = activeDoc();
    if (!doc) return;
    const modified = isModified(doc);
    doc.modified = modified;
    const layer = layerOf(doc);
    // A refusal's words stay while the document is unsaved; a save under way says so until it ends.
    const state = UI.docs.state(doc);
    const kept = modified && state.kept;
    const saving = Boolean(state.save && state.save.className === 'saving');
    UI.docs.report(doc, Object.assign({ modified }, history, saving ? {} : {
      save: {
        text: kept ? kept.text : modified ? 'Unsaved' : 'Saved',
        className: kept ? kept.className : modified ? 'unsaved' : 'saved',
        title: layer && layer.failed ? `Ombra could not keep this book's annotations: ${layer.failed}` : '',
      },
    }));
    if (typeof UI.docs.drawTabs === 'function') UI.docs.drawTabs();
    drawAppearance();
  }

  // ---- Tools ----

  function setTool(tool) {
    const layer = activeLayer();
    if (!layer) return;
    if (!UI.annotateAllowed && !FREE_TOOLS.has(tool)) return;
    if (isBook(activeDoc()) && !BOOK_TOOLS.has(tool)) return;
    layer.setTool(tool);
    drawTools();
  }

  function drawTools() {
    const layer = activeLayer();
    const tool = layer ? layer.tool : 'select';
    for (const b of document.querySelectorAll('button[data-tool]')) {
      const on = b.dataset.tool === tool;
      b.setAttribute('aria-pressed', String(on));
      b.classList.toggle('active', on);
    }
    const sb = $('sb-tool');
    if (sb) sb.textContent = TOOL_WORDS[tool] || kindLabel(tool);
    drawAppearance();
  }

  /** Shows `value` in a select; a value it does not list gets an extra option of its own. */
  function showValue(select, value, text) {
    if (!select) return;
    let extra = select.querySelector('option[data-extra]');
    if (![...select.options].some((o) => o !== extra && o.value === value)) {
      if (!extra) select.append(extra = el('option', { 'data-extra': true }));
      extra.value = value;
      extra.textContent = text;
    } else if (extra) {
      extra.remove();
    }
    select.value = value;
  }

  /** The ribbon's colour, opacity, width and fill show the selection's, else what the tool draws with. */
  function drawAppearance() {
    const layer = activeLayer();
    if (!layer) return;
    const r = layer.selectedRecord();
    const w = r && A().movable(r) && r.kind !== 'signature' ? r : isKind(layer.tool) ? layer.defaults[layer.tool] : null;
    if (!w) return;
    if (Array.isArray(w.color)) showValue($('ann-colour'), rgbValue(w.color), 'Other colour');
    if (typeof w.opacity === 'number') showValue($('ann-opacity'), String(w.opacity), `${Math.round(w.opacity * 100)}%`);
    if (typeof w.thickness === 'number') showValue($('ann-width'), String(w.thickness), `${w.thickness} pt`);
    if (FILLED.has(r ? r.kind : layer.tool)) showValue($('ann-fill'), rgbValue(w.fill), 'Fill: other colour');
  }

  function onToolClick(e) {
    // Only the tool buttons: the page area carries data-tool too, for its cursors.
    const b = e.target.closest('button[data-tool]');
    if (!b || b.disabled) return;
    const layer = activeLayer();
    const tool = b.dataset.tool;
    // Select and Hand belong to the command layer.
    if (FREE_TOOLS.has(tool)) return;
    setTool(layer && layer.tool === tool && tool !== 'annotation' ? 'annotation' : tool);
  }

  // ---- Permissions ----

  function annotateControls() {
    return Array.from(document.querySelectorAll('[data-annotate]'));
  }

  /** Why annotating is not allowed on this document, or null. */
  async function refusal(doc) {
    const layer = layerOf(doc);
    if (isBook(doc)) {
      if (layer && layer.ready) await Promise.resolve(layer.ready).catch(() => {});
      if (!layer || layer.unreadable) return REASONS.unreadable;
      if (doc.fixedLayout) return REASONS.fixed;
      return null;
    }
    if (doc.certified) return REASONS.certified;
    const perms = typeof doc.permissions === 'function' ? await doc.permissions().catch(() => null) : null;
    return perms && perms.annotate === false ? REASONS.forbidden : null;
  }

  /** Enables the annotate controls; `reason` is shown on each when annotating is refused. */
  function drawPermissions(doc, reason, pending) {
    const book = isBook(doc);
    for (const c of annotateControls()) {
      if (!c.dataset.ownTitle) c.dataset.ownTitle = c.title || '';
      c.removeAttribute('data-later');
      const tool = c.dataset.tool;
      const bookOff = book && ((tool && !BOOK_TOOLS.has(tool)) || BOOK_DISABLED.includes(c.id));
      const off = !doc || pending || Boolean(reason) || bookOff;
      c.disabled = off;
      c.title = doc && reason ? reason : bookOff ? REASONS.book : c.dataset.ownTitle;
    }
  }

  /** A document became active (or none): its tools, rights, inspector and list. */
  async function attach(doc) {
    commitDraft();
    // A popup belongs to the document it was opened on.
    if (root.OmbraAnnotationLayer && root.OmbraAnnotationLayer.closePopups) root.OmbraAnnotationLayer.closePopups();
    UI.annotateAllowed = false;
    drawPermissions(doc, null, true);
    drawAll();
    if (!doc) return;
    const reason = await refusal(doc);
    if (activeDoc() !== doc) return;
    UI.annotateAllowed = !reason;
    const layer = layerOf(doc);
    if (layer) {
      layer.allowed = UI.annotateAllowed;
      if (!UI.annotateAllowed && !FREE_TOOLS.has(layer.tool)) layer.setTool('select');
    }
    drawPermissions(doc, reason);
    const panel = $('panel-inspector-check');
    if (panel) panel.disabled = false;
    const show = $('show-annotations-check');
    if (show && layer) {
      show.removeAttribute('data-later');
      show.disabled = false;
      show.title = 'Show or hide annotations on screen; they stay in the file';
      show.checked = layer.visible;
    }
    drawAll();
  }

  function drawAll() {
    drawTools();
    drawState();
    drawInspector(false);
    if (commentsOpen()) drawComments();
  }

  // ---- Layers ----

  function say(text, problem) {
    if (problem && app.dialog) {
      app.dialog.ask({ title: 'Annotations', text, buttons: [{ label: 'OK', value: true, primary: true }], cancel: true });
    } else if (app.saving && typeof app.saving.say === 'function') {
      app.saving.say(text);
    }
  }

  function onChange(layer, what) {
    const doc = layer.doc;
    if ((what === 'edit' || what === 'typing') && !isBook(doc) && app.saving) app.saving.edited(doc);
    // Typing redraws nothing: the field being typed in stays as it is.
    if (what === 'typing') return;
    const was = doc.modified;
    doc.modified = isModified(doc);
    if (doc !== activeDoc()) {
      // A document behind another still shows its unsaved mark on its tab.
      if (was !== doc.modified && typeof UI.docs.drawTabs === 'function') UI.docs.drawTabs();
      return;
    }
    if (what === 'saved') {
      drawState();
      return;
    }
    if (what === 'select' || what === 'tool') commitDraft();
    if ((what === 'placing' || what === 'tool') && app.signUI && typeof app.signUI.layerChanged === 'function') {
      app.signUI.layerChanged(layer, what);
    }
    if (what === 'placing') return;
    drawTools();
    drawState();
    if (what !== 'loaded') drawInspector(what === 'edit-note');
    if (commentsOpen() && what !== 'tool') drawComments();
  }

  /** A newly opened document gets its layer: a PDF's in the file; a book's or an XPS document's beside it. */
  function adopt(doc) {
    if (!doc || doc.annotations) return;
    const Layer = doc.kind === 'pdf' ? root.OmbraAnnotationLayer : root.OmbraBookAnnotationLayer;
    if (!Layer) return;
    const commitPending = (l) => { if (UI.draftLayer === l) commitDraft(); };
    const pending = (l) => (UI.draftLayer === l ? pendingRecord() : null);
    const layer = new Layer(doc, { author: () => UI.author, onChange, say, commitPending, pending });
    const keep = $('ann-keep');
    layer.keepTool = Boolean(keep && keep.checked);
    doc.annotations = layer;
  }

  // ---- Inspector ----

  function inspectorShown() {
    const pane = $('inspector');
    return Boolean(pane && !pane.hidden);
  }

  function showInspector(on) {
    const pane = $('inspector');
    if (!pane) return;
    pane.hidden = !on;
    const handle = $('inspector-handle');
    if (handle) handle.hidden = !on;
    const check = $('panel-inspector-check');
    if (check) check.checked = Boolean(on);
    if (on) drawInspector(false);
  }

  function fact(label, value) {
    if (!value) return null;
    return el('div', { class: 'inspector-fact' }, el('span', { class: 'inspector-fact-label', text: label }), el('span', { class: 'inspector-fact-value', text: value }));
  }

  const when = (iso) => {
    const d = new Date(iso);
    return iso && Number.isFinite(d.getTime()) ? d.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }) : '';
  };

  function factsOf(r, book) {
    const rows = [fact('Type', r.kind === 'other' ? r.label || 'Annotation' : kindLabel(r.kind))];
    if (book) rows.push(fact('Chapter', r.chapter), fact('Location', r.page ? String(r.page) : ''));
    else {
      rows.push(fact('Page', String(r.page)), fact('Author', r.author || 'Not given'));
      if (r.modified && r.modified !== r.created) rows.push(fact('Modified', when(r.modified)));
      else rows.push(fact('Created', when(r.created)));
    }
    return rows;
  }

  function readOnlyText(label, text) {
    return el('label', { class: 'inspector-field' }, el('span', { text: label }), el('textarea', { rows: 4, readonly: true }, document.createTextNode(text)));
  }

  function swatches(label, current, withNone, onPick) {
    const row = el('div', { class: 'swatches', role: 'radiogroup', 'aria-label': label });
    const options = (withNone ? [{ name: 'No fill', rgb: null }] : []).concat(A().SWATCHES);
    for (const s of options) {
      const chosen = same(s.rgb, current);
      const b = el('button', { type: 'button', class: `swatch${s.rgb ? '' : ' none'}${chosen ? ' chosen' : ''}`, title: s.name, 'aria-label': s.name, role: 'radio', 'aria-checked': String(chosen) });
      if (s.rgb) b.style.background = `rgb(${s.rgb.join(',')})`;
      b.addEventListener('click', () => onPick(s.rgb));
      row.append(b);
    }
    return el('div', { class: 'inspector-field' }, el('span', { text: label }), row);
  }

  function choice(label, values, current, shown, onPick) {
    const select = el('select', { 'aria-label': label });
    for (const v of values) {
      const o = el('option', { value: JSON.stringify(v), text: shown(v) });
      o.selected = same(v, current);
      select.append(o);
    }
    select.addEventListener('change', () => onPick(JSON.parse(select.value)));
    return el('label', { class: 'inspector-field' }, el('span', { text: label }), select);
  }

  function opacityRange(current, onPick) {
    const range = el('input', { type: 'range', min: 10, max: 100, step: 5, 'aria-label': 'Opacity' });
    range.value = String(Math.round((current || 1) * 100));
    const shown = el('span', { class: 'inspector-value', text: `${range.value}%` });
    range.addEventListener('input', () => { shown.textContent = `${range.value}%`; });
    range.addEventListener('change', () => onPick(Number(range.value) / 100));
    return el('label', { class: 'inspector-field' }, el('span', { text: 'Opacity' }), range, shown);
  }

  /** Whether the page draws the words of a kind's text field: a text box's are, a comment never is. */
  const drawsText = (kind) => kind === 'textbox';

  /** The controls of one working object; `change` gets each patch. */
  function controlsOf(w, kind, book, selected, change) {
    const rows = [swatches(kind === 'textbox' ? 'Text colour' : 'Colour', w.color, false, (c) => change({ color: c }))];
    if (kind !== 'textbox' && !(book && kind === 'note')) rows.push(opacityRange(w.opacity, (o) => change({ opacity: o })));
    if (STROKED.has(kind) && !book) rows.push(choice('Line width', WIDTHS, w.thickness, (v) => `${v} pt`, (v) => change({ thickness: v })));
    if (STYLED.has(kind)) {
      rows.push(choice('Line style', [[], DASHED], w.dash || [], (v) => (v.length ? 'Dashed' : 'Solid'), (v) => change({ dash: v })));
    }
    if (FILLED.has(kind)) rows.push(swatches('Fill', w.fill || null, true, (c) => change({ fill: c })));
    if (kind === 'textbox') rows.push(choice('Text size', TEXT_SIZES, w.fontSize, (v) => `${v} pt`, (v) => change({ fontSize: v })));
    if (selected) {
      const field = drawsText(kind) ? 'text' : 'contents';
      const area = el('textarea', { rows: 4, class: 'inspector-text' });
      area.value = w[field] || '';
      area.addEventListener('input', () => change({ [field]: area.value }, true));
      area.addEventListener('keydown', (e) => { if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); cancel(); } });
      rows.push(el('label', { class: 'inspector-field' }, el('span', { text: kind === 'textbox' ? 'Text' : 'Comment text' }), area));
    }
    return rows;
  }

  /** The record as the inspector works on it: the draft of the same record, else a copy. */
  function workingCopy(r) {
    if (!UI.draft || UI.draft.key !== r.key) {
      UI.draft = A().clone(r);
      UI.draftFrom = A().clone(r);
      UI.draftLayer = activeLayer();
    }
    return UI.draft;
  }

  /** The fields the inspector changed, apart from the bounds it recomputes; null for none. */
  function draftPatch() {
    const [w, from] = [UI.draft, UI.draftFrom];
    if (!w || !from) return null;
    const patch = {};
    for (const k of Object.keys(w)) if (k !== 'rect' && !same(w[k], from[k])) patch[k] = w[k];
    return Object.keys(patch).length > 0 ? patch : null;
  }

  /** The inspector's record as it would be applied now, or null when nothing was changed. */
  function pendingRecord() {
    const patch = draftPatch();
    const r = patch && UI.draftLayer && UI.draftLayer.set.records.get(UI.draft.key);
    if (!r) return null;
    const w = Object.assign(A().clone(r), patch);
    w.rect = A().boundsOf(w);
    return w;
  }

  function footerShown(r) {
    const footer = $('inspector-footer');
    if (!footer) return;
    footer.hidden = !(r && draftPatch());
  }

  function dropDraft() {
    clearTimeout(previewTimer);
    previewTimer = null;
    UI.draft = null;
    UI.draftFrom = null;
    UI.draftLayer = null;
  }

  /**
   * What was typed or chosen in the inspector becomes one step when it differs from its record:
   * on Apply, and whenever it is left (the page, another annotation, a tool, a tab, a save).
   * Only Cancel and Escape drop it.
   */
  function commitDraft() {
    const [w, layer, patch] = [UI.draft, UI.draftLayer, draftPatch()];
    dropDraft();
    if (!w || !layer) return;
    const previewed = layer.preview && layer.preview.key === w.key;
    // Onto the record as it is now: a move made meanwhile stays.
    if (patch && layer.set.records.has(w.key)) {
      if (previewed) layer.preview = null;
      layer.update(w.key, patch, 'Change annotation properties');
    } else if (previewed) {
      layer.showPreview(null);
    }
  }

  function drawInspector(focus) {
    const body = $('inspector-body');
    if (!body) return;
    const layer = activeLayer();
    const doc = activeDoc();
    const r = layer ? layer.selectedRecord() : null;
    const tool = layer ? layer.tool : 'select';
    const title = $('inspector-title');
    const footer = $('inspector-footer');
    if (footer) footer.hidden = true;
    if (!r && !isKind(tool)) {
      dropDraft();
      if (title) title.textContent = 'Properties';
      body.replaceChildren(el('p', { class: 'inspector-note', text: 'Select an annotation or an annotation tool to see its properties.' }));
      return;
    }
    if (!r) {
      if (title) title.textContent = `${kindLabel(tool)} defaults`;
      const w = layer.defaults[tool];
      body.replaceChildren(...controlsOf(w, tool, isBook(doc), false, (patch) => {
        Object.assign(w, patch);
        drawInspector(false);
        drawAppearance();
      }));
      return;
    }
    if (title) title.textContent = 'Annotation properties';
    const rows = factsOf(r, isBook(doc));
    const text = r.text || r.contents || '';
    if (r.editable === false) {
      rows.push(el('p', { class: 'inspector-note', text: 'Ombra shows this annotation as it is in the file and keeps it unchanged when saving.' }));
      if (text) rows.push(readOnlyText('Comment text', text));
      body.replaceChildren(...rows.filter(Boolean));
      return;
    }
    if (r.kind === 'signature' || r.kind === 'stamp') {
      rows.push(el('p', {
        class: 'inspector-note',
        text: r.kind === 'signature'
          ? 'A visual signature is a mark on the page, not a certificate signature. Drag it to move it, drag a corner to resize it, or press Delete to remove it.'
          : 'Ombra keeps this stamp as it is in the file. It can be deleted, but not moved.',
      }));
      if (r.alt || r.contents) rows.push(readOnlyText('Text for other readers', r.alt || r.contents));
      body.replaceChildren(...rows.filter(Boolean));
      return;
    }
    if (r.quote) rows.push(readOnlyText('Selected text', `\u201c${r.quote}\u201d`));
    if (layer.lost && layer.lost.has && layer.lost.has(r.key)) {
      rows.push(el('p', { class: 'inspector-note', text: 'Ombra could not find these words in the book as it is now, so this annotation is not shown on the page.' }));
    }
    const w = workingCopy(r);
    const change = (patch, typing) => {
      Object.assign(w, patch);
      w.rect = A().boundsOf(w);
      if (!typing) {
        layer.showPreview(w);
        drawInspector(false);
        return;
      }
      // A key only changes the working copy: redrawing the pages on every key kept typing seconds
      // behind on a page of many annotations. A comment is not drawn on the page at all; a text
      // box's words show once typing pauses, and leaving the field commits them either way.
      footerShown(r);
      layer.changed('typing');
      clearTimeout(previewTimer);
      previewTimer = drawsText(r.kind) ? setTimeout(() => {
        previewTimer = null;
        if (UI.draft === w && UI.draftLayer === layer) layer.showPreview(w);
      }, PREVIEW_PAUSE_MS) : null;
    };
    rows.push(...controlsOf(w, r.kind, isBook(doc), true, change));
    body.replaceChildren(...rows.filter(Boolean));
    footerShown(r);
    if (focus) {
      if (!inspectorShown()) showInspector(true);
      const area = body.querySelector('.inspector-text');
      if (area) area.focus();
    }
  }

  function apply() {
    commitDraft();
  }

  function cancel() {
    const layer = activeLayer();
    dropDraft();
    if (layer) layer.showPreview(null);
    drawInspector(false);
  }

  /** The ribbon's colour, opacity, width and fill: the selection as one step, else the tool's defaults. */
  function applyAppearance(patch) {
    const layer = activeLayer();
    if (!layer || !UI.annotateAllowed) return;
    const r = layer.selectedRecord();
    if (r && A().movable(r) && r.kind !== 'signature') {
      const own = {};
      for (const [k, v] of Object.entries(patch)) if (k in r || k === 'fill' || k === 'dash') own[k] = v;
      if (Object.keys(own).length > 0) layer.update(r.key, own, 'Change appearance');
      return;
    }
    if (isKind(layer.tool) && layer.defaults[layer.tool]) Object.assign(layer.defaults[layer.tool], patch);
    drawInspector(false);
    drawAppearance();
  }

  // ---- Comments ----

  function commentsOpen() {
    const nav = app.nav;
    return Boolean(nav && nav.open && nav.mode === 'comments');
  }

  /** A layer's records for the list: the layer's own list when it offers one. */
  function recordsOf(layer) {
    if (typeof layer.records === 'function') return layer.records();
    return layer.set.list();
  }

  function placeOf(r, book) {
    if (!book) return `page ${r.page}`;
    return r.chapter || `location ${r.page}`;
  }

  function textOf(r) {
    if (r.kind === 'textbox') return r.text || '';
    if (r.kind === 'signature') return r.alt || '';
    if (r.contents) return r.contents;
    return r.quote ? `\u201c${r.quote}\u201d` : '';
  }

  function matches(r, type, author, words) {
    if (type && !(r.kind === type || (type === 'other' && r.editable === false))) return false;
    if (author && r.author !== author) return false;
    if (!words) return true;
    return [r.contents, r.text, r.author].some((t) => typeof t === 'string' && t.toLowerCase().includes(words));
  }

  function drawAuthors(records) {
    const select = $('comments-author');
    if (!select) return '';
    const keep = select.value;
    const names = [...new Set(records.map((r) => r.author).filter(Boolean))].sort();
    select.replaceChildren(el('option', { value: '', text: 'Any author' }), ...names.map((n) => el('option', { value: n, text: n })));
    select.value = names.includes(keep) ? keep : '';
    return select.value;
  }

  /** Goes to a record's place and selects it with the annotation tool. */
  function jump(doc, r) {
    const layer = layerOf(doc);
    if (!layer) return;
    if (typeof layer.jump === 'function') layer.jump(r);
    else if (typeof doc.goToPage === 'function') doc.goToPage(r.page);
    if (UI.annotateAllowed) setTool('annotation');
    layer.select(r.key);
  }

  function commentItem(doc, r) {
    const book = isBook(doc);
    const label = r.editable === false ? r.label || kindLabel(r.kind) : kindLabel(r.kind);
    const head = [label, placeOf(r, book)].concat(r.author ? [r.author] : []).join(' \u00b7 ');
    const button = el('button', { type: 'button', class: 'comment-item', 'data-key': r.key },
      el('span', { class: 'comment-head', text: head }), el('span', { class: 'comment-text', text: textOf(r) }));
    button.addEventListener('click', () => jump(doc, r));
    return el('li', null, button);
  }

  /** The Comments view: only the latest call draws; each waits for every page's annotations. */
  async function drawComments() {
    const run = ++commentsRun;
    const doc = activeDoc();
    const layer = layerOf(doc);
    const list = $('comments-list');
    const empty = $('comments-empty');
    if (!list || !empty) return;
    if (layer && typeof layer.loadAll === 'function') await Promise.resolve(layer.loadAll()).catch(() => {});
    if (run !== commentsRun) return;
    if (!layer) {
      list.replaceChildren();
      empty.hidden = true;
      return;
    }
    const all = recordsOf(layer);
    const author = drawAuthors(all);
    const type = $('comments-type').value;
    const words = $('comments-search').value.trim().toLowerCase();
    let shown = all.filter((r) => matches(r, type, author, words));
    if ($('comments-sort').value === 'date') {
      const t = (r) => r.modified || r.created || '';
      shown = shown.slice().sort((a, b) => (t(a) < t(b) ? 1 : t(a) > t(b) ? -1 : 0));
    }
    list.replaceChildren(...shown.map((r) => commentItem(doc, r)));
    empty.hidden = shown.length > 0;
    if (all.length > 0) empty.textContent = 'No annotation matches.';
    else if (isBook(doc)) empty.textContent = 'This book has no annotations. Select some words and choose Highlight, Underline, Strike through or Add note.';
    else empty.textContent = 'This PDF has no annotations.';
    if (app.nav && typeof app.nav.drawCount === 'function') app.nav.drawCount();
  }

  /** How many annotations the document has, for the pane's count. */
  function count(doc) {
    const layer = layerOf(doc);
    if (!layer) return 0;
    return typeof layer.records === 'function' ? layer.records().length : layer.set.records.size;
  }

  // ---- Keys ----

  function typingTarget(t) {
    return Boolean(t && t.closest && (t.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"], .annotationLayer')));
  }

  function onKey(e) {
    const layer = activeLayer();
    if (!layer || typingTarget(e.target) || document.querySelector('dialog[open]')) return;
    const mod = e.ctrlKey || e.metaKey;
    const r = layer.selectedRecord();
    if (mod && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 'd') {
      if (r && UI.annotateAllowed) { e.preventDefault(); layer.duplicate(r.key); }
    } else if (!mod && (e.key === 'Delete' || e.key === 'Backspace')) {
      if (r && layer.tool === 'annotation' && UI.annotateAllowed) { e.preventDefault(); layer.remove(r.key); }
    } else if (e.key === 'Escape' && !document.body.classList.contains('reading-mode')) {
      if (layer.draft || UI.draft) {
        layer.draft = null;
        cancel();
      } else if (r) {
        layer.select(null);
      } else if (layer.tool !== 'select') {
        setTool('select');
      }
    }
  }

  // ---- Wiring ----

  function fillSelects() {
    const colour = $('ann-colour');
    if (colour) colour.replaceChildren(...A().SWATCHES.map((s) => el('option', { value: rgbValue(s.rgb), text: s.name })));
    const opacity = $('ann-opacity');
    if (opacity) {
      opacity.replaceChildren(...OPACITIES.map((o) => el('option', { value: String(o), text: `${Math.round(o * 100)}%` })));
      opacity.value = '1';
    }
    const width = $('ann-width');
    if (width) {
      width.replaceChildren(...WIDTHS.map((w) => el('option', { value: String(w), text: `${w} pt` })));
      width.value = '2';
    }
    const fill = $('ann-fill');
    if (fill) fill.replaceChildren(el('option', { value: '', text: 'No fill' }), ...A().SWATCHES.map((s) => el('option', { value: rgbValue(s.rgb), text: `Fill: ${s.name.toLowerCase()}` })));
    const type = $('comments-type');
    if (type) type.replaceChildren(...COMMENT_TYPES.map(([v, t]) => el('option', { value: v, text: t })));
  }

  function wire(id, type, fn) {
    const n = $(id);
    if (n) n.addEventListener(type, fn);
  }

  function wireControls() {
    document.addEventListener('click', onToolClick);
    wire('ann-colour', 'change', (e) => applyAppearance({ color: parseRgb(e.target.value) }));
    wire('ann-opacity', 'change', (e) => applyAppearance({ opacity: Number(e.target.value) }));
    wire('ann-width', 'change', (e) => applyAppearance({ thickness: Number(e.target.value) }));
    wire('ann-fill', 'change', (e) => applyAppearance({ fill: parseRgb(e.target.value) }));
    wire('ann-duplicate', 'click', () => { const l = activeLayer(); const r = l && l.selectedRecord(); if (r) l.duplicate(r.key); });
    wire('ann-delete', 'click', () => { const l = activeLayer(); const r = l && l.selectedRecord(); if (r) l.remove(r.key); });
    wire('inspector-delete', 'click', () => { const l = activeLayer(); const r = l && l.selectedRecord(); if (r) l.remove(r.key); });
    wire('ann-edit', 'click', () => {
      const l = activeLayer();
      const r = l && l.selectedRecord();
      if (!r) return;
      if (r.kind === 'textbox' && typeof l.editText === 'function') l.editText(r.key, false);
      else { showInspector(true); drawInspector(true); }
    });
    wire('ann-keep', 'change', (e) => { for (const d of UI.docs.list) if (d.annotations) d.annotations.keepTool = e.target.checked; });
    wire('show-annotations-check', 'change', (e) => { const l = activeLayer(); if (l) l.setVisible(e.target.checked); });
    wire('panel-inspector-check', 'change', (e) => showInspector(e.target.checked));
    wire('inspector-close', 'click', () => showInspector(false));
    wire('inspector-apply', 'click', apply);
    wire('inspector-cancel', 'click', cancel);
    for (const id of ['comments-type', 'comments-author', 'comments-sort']) wire(id, 'change', () => drawComments());
    // Quick typing draws once, for the last text.
    let typing = null;
    wire('comments-search', 'input', () => {
      clearTimeout(typing);
      typing = setTimeout(drawComments, SEARCH_PAUSE_MS);
    });
    document.addEventListener('keydown', onKey);
    // Leaving the inspector keeps what was typed there: a press anywhere else, or the focus moving on.
    document.addEventListener('pointerdown', (e) => {
      const pane = $('inspector');
      if (UI.draft && !(pane && pane.contains(e.target))) commitDraft();
    }, true);
    wire('inspector', 'focusout', (e) => {
      const pane = $('inspector');
      if (UI.draft && e.relatedTarget && !pane.contains(e.relatedTarget)) commitDraft();
    });
    for (const b of document.querySelectorAll('[data-cmd="undo"], [data-cmd="redo"]')) {
      b.addEventListener('click', () => { if (b.dataset.cmd === 'undo') undo(); else redo(); });
    }
  }

  function init(options) {
    app = options || {};
    UI.docs = (options && options.docs) || null;
    UI.invoke = (options && options.invoke) || null;
    if (!UI.docs) return;
    fillSelects();
    wireControls();
    UI.docs.on('loaded', adopt);
    UI.docs.on('active', (doc) => { attach(doc || null); });
    for (const d of UI.docs.list || []) adopt(d);
    attach(activeDoc());
  }

  Object.assign(UI, {
    init, adopt, attach, setTool, drawTools, drawInspector, apply, cancel, showInspector, applyAppearance,
    drawComments, drawState, undo, redo, canUndo, canRedo, count,
  });
  root.OmbraAnnotateUI = UI;
})(window);
