// OmbraSignPlace: the Signatures dialog and placing a composed signature on a page through the
// annotation layer, with the placement pane. A placed visual
// signature becomes a signature annotation; a certificate signature takes the placed bounds
// as its appearance.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const $ = (id) => document.getElementById(id);
  const S = () => app.signatures;

  /** An element with attributes (`text` sets its text, `class` its classes) and children. */
  function el(tag, attrs, ...kids) {
    const n = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === 'text') n.textContent = v;
      else if (k === 'class') n.className = v;
      else if (v !== false && v !== null && v !== undefined) n.setAttribute(k, v === true ? '' : v);
    }
    n.append(...kids.filter(Boolean));
    return n;
  }

  /** The Create signature dialog (Change, given a style); resolves to the saved style, or null. */
  const createStyle = (old, kind) => app.signCreate.create(old || null, kind || null);

  // ---- The Signatures dialog ----

  /** Asks before a style is deleted, saying where else it goes from; answers true once deleted. */
  async function confirmDelete(style) {
    const sync = app.sync;
    const synced = Boolean(style.sync && style.sync.rev && !style.sync.off && sync && sync.status && sync.status.on);
    const answer = await app.dialog.ask({
      title: 'Delete signature',
      text: [synced ? `Delete “${style.name}”? It is also removed from your TavoStudio account and your other devices.` : `Delete “${style.name}” from this device?`,
        'Signatures already placed in documents stay as they are.'],
      buttons: [{ label: 'Delete', value: 'delete', danger: true }, { label: 'Cancel', value: 'cancel', primary: true }],
      cancel: 'cancel',
    });
    if (answer !== 'delete') return false;
    S().remove(style.id);
    return true;
  }

  /** Asks for a new name; answers the trimmed name, or null when cancelled. */
  function askName(style) {
    const input = el('input', { type: 'text', id: 'sig-rename-input', class: 'sig-rename-input', value: style.name });
    const body = el('div', { class: 'sig-rename' }, el('label', { for: 'sig-rename-input', text: 'Name' }), input);
    const name = () => input.value.trim();
    const answer = app.dialog.ask({
      title: 'Rename signature',
      body,
      className: 'sig-rename-dialog',
      buttons: [{ label: 'Cancel', value: null }, { label: 'Rename', value: 'rename', primary: true, act: () => name() || undefined }],
      cancel: null,
    });
    const rename = body.closest('dialog').querySelector('.dialog-actions [data-value="rename"]');
    input.addEventListener('input', () => { rename.disabled = !name(); });
    input.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      if (!rename.disabled) rename.click();
    });
    input.focus();
    input.select();
    return answer;
  }

  const HEADINGS = ['Name and style', 'Appearance', 'Sync', 'Status'];

  /** One style's row: name, badge and description; its look for today; its sync box and status. */
  function managerRow(style, redraw) {
    const appearance = el('td', { class: 'sig-appearance' });
    try { appearance.append(S().svgElement(S().compose(style, new Date()), 220, 44)); } catch (e) { appearance.textContent = 'Cannot be shown'; }
    const [box, status] = app.signSync.cells(style, redraw);
    const isDefault = S().defaultId === style.id;
    return el('tr', { class: 'sig-row', 'data-id': style.id },
      el('td', { class: 'sig-who' },
        el('div', { class: 'sig-title' }, el('span', { class: 'sig-row-name', text: style.name }), isDefault ? el('span', { class: 'sig-badge', text: 'Default' }) : null),
        el('div', { class: 'sig-describe', text: S().describe(style) })),
      appearance, el('td', {}, box), el('td', { class: 'sig-state' }, status));
  }

  const button = (id, text, cls) => el('button', { type: 'button', id, class: cls || 'ribbon-btn', text });

  /** The parts of the Signatures dialog that its actions and redraws reach. */
  function managerParts() {
    const rows = el('tbody');
    const parts = {
      sync: el('div', { class: 'sig-sync-parts' }),
      create: button('sig-create', 'Create signature', 'ribbon-btn brand-action'),
      count: el('span', { id: 'sig-count', class: 'sig-count' }),
      rows,
      table: el('table', { id: 'sig-table', class: 'sig-table', role: 'grid', 'aria-label': 'Saved signatures' },
        el('thead', {}, el('tr', {}, ...HEADINGS.map((h) => el('th', { text: h })))), rows),
      empty: el('p', { id: 'sig-empty', class: 'sig-empty', text: 'No saved signatures yet. Create one to place it on documents.' }),
      selected: el('span', { id: 'sig-selected', class: 'sig-selected' }),
      edit: button('sig-edit', 'Change'),
      setDefault: button('sig-set-default', 'Set default'),
      rename: button('sig-rename', 'Rename'),
      remove: button('sig-delete', 'Delete'),
    };
    parts.body = el('div', { class: 'sig-manage' }, parts.sync,
      el('div', { class: 'sig-manage-top' }, parts.create, parts.count),
      parts.table, parts.empty,
      el('div', { class: 'sig-manage-foot' }, parts.selected, el('span', { class: 'cert-gap' }), parts.edit, parts.setDefault, parts.rename, parts.remove),
      el('p', { id: 'sig-hint', class: 'sig-hint', text: 'Create, place and save signatures without an account. Signing in lets you keep them in your account, encrypted.' }));
    return parts;
  }

  /** The Signatures dialog: every saved style, to create, change, rename, delete, make the default or place. */
  async function manage() {
    S().load();
    let selected = S().defaultId;
    const p = managerParts();
    const answer = app.dialog.ask({
      title: 'Signatures',
      body: p.body,
      className: 'sig-manage-dialog',
      buttons: [{ label: 'Close', value: 'close' }, { label: 'Place selected signature', value: 'place', primary: true }],
      cancel: 'close',
    });
    const place = p.body.closest('dialog').querySelector('.dialog-actions [data-value="place"]');

    /** The selection shown: the row marked and in the tab order, the foot, the place button. */
    function mark() {
      if (!S().get(selected)) selected = S().defaultId;
      for (const tr of p.rows.children) {
        const on = tr.dataset.id === selected;
        tr.tabIndex = on ? 0 : -1;
        tr.setAttribute('aria-selected', String(on));
      }
      const style = S().get(selected);
      p.selected.textContent = style ? `Selected: ${style.name}` : '';
      for (const b of [p.edit, p.rename, p.remove]) b.disabled = !style;
      p.setDefault.disabled = !style || selected === S().defaultId;
      const blocked = app.signUI.placeBlocked();
      place.disabled = !style || Boolean(blocked);
      if (blocked) place.title = blocked;
      else place.removeAttribute('title');
    }
    function redraw() {
      const n = S().styles.length;
      p.sync.replaceChildren(...app.signSync.header(redraw));
      p.count.textContent = n === 1 ? '1 saved signature' : `${n} saved signatures`;
      p.rows.replaceChildren(...S().styles.map((st) => managerRow(st, redraw)));
      p.table.hidden = n === 0;
      p.empty.hidden = n > 0;
      mark();
    }
    function select(id) {
      selected = id;
      mark();
      const tr = p.rows.querySelector(`tr[data-id="${CSS.escape(id)}"]`);
      if (tr) tr.focus();
    }
    // The sync box changes the sync choice only: it neither selects nor places.
    const rowOf = (e) => (e.target.closest('input') ? null : e.target.closest('tr[data-id]'));
    p.rows.addEventListener('click', (e) => { if (rowOf(e)) select(rowOf(e).dataset.id); });
    p.rows.addEventListener('dblclick', (e) => {
      if (!rowOf(e)) return;
      select(rowOf(e).dataset.id);
      if (!place.disabled) place.click();
    });
    p.rows.addEventListener('keydown', (e) => {
      if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
      e.preventDefault();
      const id = root.OmbraCertificatesRules.stepSelection(S().styles, selected, e.key === 'ArrowDown' ? 1 : -1);
      if (id) select(id);
    });

    /** Runs an action on the selected style, then shows the list again with `selected` selected. */
    const on = (b, work) => b.addEventListener('click', async () => {
      try { await work(S().get(selected)); } catch (e) { console.error(e); }
      redraw();
      if (S().get(selected)) select(selected);
    });
    on(p.create, async () => { const made = await createStyle(); if (made) selected = made.id; });
    on(p.edit, (style) => createStyle(style));
    on(p.setDefault, (style) => S().setDefault(style.id));
    on(p.rename, async (style) => { const name = await askName(style); if (name) S().rename(style.id, name); });
    on(p.remove, async (style) => { if (await confirmDelete(style)) selected = S().defaultId; });

    redraw();
    const unwatch = app.signSync.watch(p.sync, redraw);
    if (S().get(selected)) select(selected);
    const chosen = await answer;
    unwatch();
    if (chosen === 'place' && S().get(selected)) {
      app.signUI.place(selected, null).catch((e) => {
        if (app.saving) app.saving.say(`This signature could not be placed: ${e && e.message ? e.message : e}`);
      });
    }
  }

  // ---- Placing ----

  /** A box of the composed size centred on a PDF point. */
  function centredOn(bbox, [x, y]) {
    const [, , w, h] = bbox;
    return [x - w / 2, y - h / 2, x + w / 2, y + h / 2];
  }

  const pane = () => $('sign-pane');
  const R = () => root.OmbraSignatureRules;
  /**
   * What the pane shows: the document, its unsigned fields, whether a certificate signature
   * waits, what the main button runs, the style being placed and the page's upright box.
   */
  const state = { doc: null, fields: [], certificate: false, onMain: null, styleId: null, box: [0, 0, 612, 792], styleIds: '', turns: new Map() };

  /** The file's own turn of every page (its /Rotate), so a placing can follow it at once. */
  async function loadTurns(doc) {
    state.turns = new Map();
    const n = (doc.pdf && doc.pdf.numPages) || 0;
    for (let i = 1; i <= n; i++) {
      try { state.turns.set(i, R().quarterTurn((await doc.pdf.getPage(i)).rotate)); } catch (e) { /* upright */ }
    }
  }
  const turnOf = (page) => state.turns.get(page) || 0;

  /**
   * The record's drawing stood upright on its page: `upright` is the drawing as composed,
   * `sig` the same turned against the page's /Rotate, which is what the page shows and writes.
   */
  function standUp(record, upright, turn) {
    const sig = R().turnedDrawing(upright, turn);
    Object.assign(record, { sig, turn, alt: upright.alt });
    // Kept apart only when it differs, so an upright page's record holds the drawing once.
    if (sig !== upright) record.upright = upright;
    else delete record.upright;
    return record;
  }
  const uprightOf = (r) => r.upright || r.sig;

  /** Moved onto a page turned otherwise: the drawing turns with it, at the same scale, about its centre. */
  function followTurn(layer) {
    const r = layer && layer.placing;
    if (!r || !r.sig || (r.turn || 0) === turnOf(r.page)) return;
    const scale = (r.rect[2] - r.rect[0]) / Math.max(r.sig.bbox[2], 0.01);
    standUp(r, uprightOf(r), turnOf(r.page));
    const [cx, cy] = [(r.rect[0] + r.rect[2]) / 2, (r.rect[1] + r.rect[3]) / 2];
    const [w, h] = [r.sig.bbox[2] * scale, r.sig.bbox[3] * scale];
    layer.movePlacing(r.page, [cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2]);
  }

  function hidePane() {
    pane().hidden = true;
    pane().replaceChildren();
    state.doc = null;
    const sign = $('sign-place');
    if (sign) { sign.classList.remove('active'); sign.setAttribute('aria-pressed', 'false'); }
  }

  function mmField(id, label) {
    return el('label', { class: 'sp-mm' }, el('input', { type: 'text', id, inputmode: 'decimal', 'aria-label': label }), document.createTextNode(' mm'));
  }

  function fact(term, value) {
    return [el('dt', { text: term }), el('dd', {}, typeof value === 'string' ? document.createTextNode(value) : value)];
  }

  function paneBody() {
    const cert = state.certificate;
    const close = el('button', { type: 'button', id: 'sign-pane-close', class: 'bs-btn icon-close', title: 'Cancel placing', 'aria-label': 'Cancel placing', text: '×' });
    return [
      el('header', { class: 'inspector-head' }, el('h2', { id: 'sign-pane-title', text: cert ? 'Certificate signature' : 'Signature placement' }), close),
      el('div', { class: 'inspector-body' },
        el('dl', { class: 'inspector-facts' },
          ...fact('Type', cert ? 'Certificate signature' : 'Visual signature'),
          ...fact('Appearance', el('select', { id: 'sign-style', 'aria-label': 'Appearance' })),
          ...fact('Storage', 'This device'),
          ...fact('Placement', el('span', { id: 'sign-where' }))),
        el('p', { class: 'inspector-note', text: 'Drag to move. Drag a corner to resize. Click elsewhere on a page to bring it there.' }),
        el('fieldset', { class: 'sp-numbers' }, el('legend', { text: 'Position and size' }),
          mmField('sign-x', 'Distance from the left edge, in millimetres'), mmField('sign-y', 'Distance from the top edge, in millimetres'),
          mmField('sign-w', 'Width, in millimetres'), mmField('sign-h', 'Height, in millimetres')),
        el('label', { class: 'cs-check' }, el('input', { type: 'checkbox', id: 'sign-keep', checked: true }), document.createTextNode(' Keep proportions')),
        el('label', { class: 'cs-check' }, el('input', { type: 'checkbox', id: 'sign-snap', checked: true }), document.createTextNode(' Snap to fields')),
        el('p', { class: 'inspector-note', text: 'Drag it out of a field to place it anywhere on the page.' }),
        el('p', { class: 'inspector-note', id: 'sign-field-note', hidden: true }),
        cert ? null : el('p', { class: 'inspector-note', text: 'A visual signature is a mark on the page. It is not a certificate signature, and it does not prove who placed it. Use Sign with certificate when you need a digital signature.' })),
      el('footer', { class: 'inspector-footer' },
        el('button', { type: 'button', id: 'sign-cancel', class: 'bs-btn', text: 'Cancel' }),
        el('button', { type: 'button', id: 'sign-cert', class: 'bs-btn', text: 'Sign with certificate…', title: 'Sign the document with a certificate, with this signature as its appearance', hidden: cert }),
        el('button', { type: 'button', id: 'sign-done', class: 'bs-btn primary', text: cert ? 'Sign and save a copy…' : 'Place signature' })),
    ];
  }

  /** The style list holds the saved styles by name; it is rebuilt only when their ids changed. */
  function drawStyles() {
    const select = $('sign-style');
    const ids = S().styles.map((st) => st.id).join(' ');
    if (ids !== state.styleIds || select.options.length !== S().styles.length) {
      select.replaceChildren(...S().styles.map((st) => el('option', { value: st.id, text: st.name })));
      state.styleIds = ids;
    }
    if (state.styleId) select.value = state.styleId;
  }

  /** Redraws where the placing is: the place line, the four numbers, the field note. */
  function drawPane() {
    const doc = state.doc;
    const r = doc && doc.annotations && doc.annotations.placing;
    if (!r || pane().hidden) return;
    followTurn(doc.annotations);
    drawStyles();
    const exact = R().exactField(r, state.fields);
    $('sign-where').textContent = exact ? `${exact.label} field, page ${r.page}` : `Page ${r.page}, anywhere on the page`;
    const numbers = R().paneNumbers(r.rect, state.box);
    // A number being typed is not overwritten; a focused field left as it was follows the drag.
    for (const k of ['x', 'y', 'w', 'h']) {
      const input = $(`sign-${k}`);
      if (!(document.activeElement === input && input.dataset.typing)) input.value = numbers[k];
    }
    const note = $('sign-field-note');
    const blocked = Boolean(exact) && !state.certificate;
    note.hidden = !blocked;
    note.textContent = blocked ? `A signature field is signed with a certificate: use Sign with certificate to sign “${exact.label}”. To place the signature as a picture only, drag it out of the field.` : '';
    const done = $('sign-done');
    done.disabled = blocked;
    done.title = blocked ? 'A signature field is signed with a certificate' : '';
    $('sign-cert').classList.toggle('primary', blocked);
    done.classList.toggle('primary', !blocked);
  }

  /** Moves the placing to the numbers typed in the pane. */
  function fromPane(changed) {
    const doc = state.doc;
    const r = doc && doc.annotations && doc.annotations.placing;
    if (!r) return;
    const values = Object.fromEntries(['x', 'y', 'w', 'h'].map((k) => [k, $(`sign-${k}`).value]));
    const ratio = (r.rect[2] - r.rect[0]) / (r.rect[3] - r.rect[1]);
    const rect = R().fromPane(values, state.box, $('sign-keep').checked, ratio, changed);
    if (rect) doc.annotations.movePlacing(r.page, rect);
  }

  function wirePane() {
    const doc = state.doc;
    $('sign-done').addEventListener('click', () => state.onMain());
    $('sign-cert').addEventListener('click', () => { app.signUI.certSign({ placing: placed(doc) }); });
    for (const id of ['sign-cancel', 'sign-pane-close']) $(id).addEventListener('click', () => { cancelPlacing(doc); });
    for (const k of ['x', 'y', 'w', 'h']) {
      const input = $(`sign-${k}`);
      const typed = () => { delete input.dataset.typing; fromPane(k); };
      input.addEventListener('input', () => { input.dataset.typing = '1'; });
      input.addEventListener('change', typed);
      input.addEventListener('blur', () => { delete input.dataset.typing; });
      input.addEventListener('keydown', (e) => { if (e.key === 'Enter') typed(); });
    }
    $('sign-style').addEventListener('change', (e) => { restyle(doc, e.target.value); });
    $('sign-keep').addEventListener('change', (e) => { doc.annotations.keepProportions = e.target.checked; });
    $('sign-snap').addEventListener('change', (e) => {
      doc.annotations.snapPlacing = e.target.checked ? snapper : null;
      const r = doc.annotations.placing;
      if (e.target.checked && r) doc.annotations.movePlacing(r.page, r.rect);
      else drawPane();
    });
  }

  const snapper = (placing) => {
    const rect = R().snap(placing, state.fields);
    return rect ? { rect } : null;
  };

  /** Shows the placement pane; its main button runs `onMain`; `certificate`: a certificate signature waits. */
  async function showPane(doc, onMain, certificate) {
    state.doc = doc;
    state.certificate = Boolean(certificate);
    state.onMain = onMain;
    state.styleIds = '';
    const r = doc.annotations.placing;
    try { state.box = (await doc.pdf.getPage(r ? r.page : 1)).view; } catch (e) { state.box = [0, 0, 612, 792]; }
    pane().replaceChildren(...paneBody());
    pane().hidden = false;
    const sign = $('sign-place');
    if (sign) { sign.classList.add('active'); sign.setAttribute('aria-pressed', 'true'); }
    const inspector = $('inspector');
    if (inspector) inspector.hidden = true;
    wirePane();
    doc.annotations.keepProportions = true;
    doc.annotations.snapPlacing = snapper;
    drawPane();
    $('sign-x').focus();
  }

  function cancelPlacing(doc) {
    if (doc && doc.annotations && doc.annotations.placing) doc.annotations.cancelPlacing();
    hidePane();
  }

  /** The page and that point on it under the middle of the document view, else the centre of the page. */
  function viewCentre(doc, page, size) {
    const layer = doc.annotations;
    const view = doc.scroller || (doc.viewer && doc.viewer.container);
    if (view && typeof layer.pageAt === 'function') {
      const b = view.getBoundingClientRect();
      const [x, y] = [(b.left + b.right) / 2, (b.top + b.bottom) / 2];
      const n = layer.pageAt(x, y);
      if (n) return { page: n, point: layer.toPdf(n, x, y) };
    }
    return { page, point: [size.width / 2, size.height / 2] };
  }

  /** Where a new signature goes first: an empty field for a certificate signature, else the middle of the view. */
  function firstPlace(doc, bbox, page, size, certificate) {
    if (certificate) {
      const field = state.fields.find((f) => f.page === page && !f.signed && !f.hidden);
      if (field) return { page, rect: R().fitTo([0, 0, bbox[2], bbox[3]], field.rect) };
    }
    const at = viewCentre(doc, page, size);
    return { page: at.page, rect: centredOn(bbox, at.point) };
  }

  /**
   * Starts placing a style, fitted in `field` ({page, rect}) when given, else where it goes first;
   * `certificate`: a certificate signature waits for it. Answers the record being placed.
   */
  async function place(doc, style, field, certificate) {
    const page = field ? field.page : Math.max(1, typeof doc.page === 'function' ? doc.page() : 1);
    const composed = S().compose(style, new Date());
    await S().prepare(composed);
    let size = { width: 612, height: 792 };
    try { size = await doc.pageSize(page); } catch (e) { /* a letter page */ }
    state.fields = (await app.signFields.allFields(doc)).filter((f) => !f.signed);
    await loadTurns(doc);
    state.styleId = style.id;
    const drawn = R().turnedDrawing(composed, turnOf(page));
    const where = field ? { page, rect: R().fitTo([0, 0, drawn.bbox[2], drawn.bbox[3]], field.rect) } : firstPlace(doc, drawn.bbox, page, size, certificate);
    const record = root.OmbraAnnotations.create('signature', where.page, { rect: where.rect, sig: drawn, alt: composed.alt });
    Object.assign(standUp(record, composed, turnOf(page)), { rect: where.rect, styleName: style.name });
    doc.annotations.snapPlacing = $('sign-snap') && !$('sign-snap').checked ? null : snapper;
    doc.annotations.startPlacing(record);
    return record;
  }

  /**
   * Another style for the signature being placed: the page, the top and bottom edges and the
   * horizontal centre stay; the width follows the new proportions; a field under it snaps.
   */
  function restyle(doc, styleId) {
    const layer = doc && doc.annotations;
    const r = layer && layer.placing;
    const style = S().get(styleId);
    if (!r || !style) return;
    let composed;
    try {
      composed = S().compose(style, new Date());
    } catch (e) {
      if (app.saving) app.saving.say(`This signature could not be placed: ${e && e.message ? e.message : e}`);
      drawStyles();
      return;
    }
    state.styleId = style.id;
    Object.assign(standUp(r, composed, turnOf(r.page)), { styleName: style.name });
    S().prepare(composed).catch(() => {});
    layer.movePlacing(r.page, R().restyled(r.rect, r.sig.bbox, r.turn));
  }

  /**
   * The placed signature: {page, bounds, sig}, with the drawing as composed: the signer turns it
   * against the page's /Rotate itself.
   */
  function placed(doc) {
    const r = doc.annotations && doc.annotations.placing;
    if (!r) return null;
    const bounds = r.rect.map((v) => Math.round(v * 100) / 100);
    return { page: r.page, bounds, sig: uprightOf(r), styleName: r.styleName };
  }

  /** Places the default style (or a new one) as a visual signature. */
  async function visualSign(doc, styleId, field) {
    const style = (styleId && S().get(styleId)) || S().defaultStyle() || (await createStyle());
    if (!style) return;
    try {
      await place(doc, style, field || null, false);
    } catch (e) {
      if (app.saving) app.saving.say(`This signature could not be placed: ${e && e.message ? e.message : e}`);
      return;
    }
    await showPane(doc, () => {
      if (!$('sign-field-note').hidden) return;
      doc.annotations.finishPlacing();
      hidePane();
      if (app.saving) app.saving.say('Signature placed. It is written into the PDF when you save.');
    }, false);
  }

  const init = (record) => { app = record || {}; };
  root.OmbraSignPlace = { init, el, createStyle, manage, drawPane, place, placed, restyle, showPane, hidePane, cancelPlacing, visualSign, state };
})(window);
