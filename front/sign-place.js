// OmbraSignPlace: the Create signature dialog (Type, Draw) and placing a composed signature on
// a page through the annotation layer, with the placement pane's buttons. A placed visual
// signature becomes a signature annotation; a certificate signature takes the placed bounds
// as its appearance.
(function (root) {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const S = () => root.OmbraSignatures;
  const STROKE_WIDTH = 2.6;
  const PAD_W = 420;
  const PAD_H = 140;
  /** What each kind of style keeps of its mark; a style of another kind drops them. */
  const KIND_KEYS = { type: ['typed', 'outlines'], draw: ['strokes', 'strokeWidth'], image: ['image', 'removeWhite', 'fit'] };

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

  // ---- The drawing pad ----

  /** A canvas that records strokes as flat point lists in pad pixels. */
  function drawPad() {
    const canvas = el('canvas', { id: 'sd-pad', class: 'sd-pad', width: PAD_W, height: PAD_H, 'aria-label': 'Draw your signature here' });
    const strokes = [];
    const ctx = canvas.getContext('2d');
    let current = null;
    const at = (e) => {
      const r = canvas.getBoundingClientRect();
      return [(e.clientX - r.left) * (PAD_W / r.width), (e.clientY - r.top) * (PAD_H / r.height)];
    };
    const redraw = () => {
      ctx.clearRect(0, 0, PAD_W, PAD_H);
      ctx.lineWidth = STROKE_WIDTH;
      ctx.lineCap = 'round';
      ctx.lineJoin = 'round';
      ctx.strokeStyle = 'rgb(24,36,72)';
      for (const s of strokes) {
        ctx.beginPath();
        ctx.moveTo(s[0], s[1]);
        for (let i = 2; i < s.length; i += 2) ctx.lineTo(s[i], s[i + 1]);
        if (s.length === 2) ctx.lineTo(s[0] + 0.01, s[1]);
        ctx.stroke();
      }
    };
    canvas.addEventListener('pointerdown', (e) => {
      canvas.setPointerCapture(e.pointerId);
      current = at(e);
      strokes.push(current);
      redraw();
    });
    canvas.addEventListener('pointermove', (e) => {
      if (!current) return;
      current.push(...at(e));
      redraw();
    });
    const end = () => { current = null; };
    canvas.addEventListener('pointerup', end);
    canvas.addEventListener('pointercancel', end);
    const clear = () => { strokes.length = 0; redraw(); };
    const load = (list) => { strokes.length = 0; strokes.push(...list.map((x) => x.slice())); redraw(); };
    return { canvas, strokes, clear, load };
  }

  // ---- Create signature ----

  function createBody(pad) {
    const fonts = Object.entries(S().FONTS).map(([key, f]) => el('option', { value: key, text: f.label }));
    const tab = (kind, text) => el('button', { type: 'button', class: 'ribbon-btn sd-tab', 'data-kind': kind, role: 'tab', text });
    return el('div', { class: 'sign-create' },
      el('div', { class: 'sd-tabs', role: 'tablist' }, tab('type', 'Type'), tab('draw', 'Draw'), tab('image', 'Image')),
      el('div', { class: 'sd-panel', 'data-kind': 'type' },
        el('label', { class: 'cs-label', for: 'sd-typed', text: 'Your name' }), el('input', { type: 'text', id: 'sd-typed' }),
        el('label', { class: 'cs-label', for: 'sd-font', text: 'Style' }), el('select', { id: 'sd-font' }, ...fonts)),
      el('div', { class: 'sd-panel', 'data-kind': 'draw', hidden: true }, pad.canvas,
        el('button', { type: 'button', id: 'sd-clear', class: 'ribbon-btn', text: 'Clear' })),
      el('div', { class: 'sd-panel', 'data-kind': 'image', hidden: true },
        el('input', { type: 'file', id: 'sd-file', accept: 'image/png,image/jpeg,image/gif,image/webp', 'aria-label': 'Picture of your signature' }),
        el('label', { class: 'cs-check' }, el('input', { type: 'checkbox', id: 'sd-white', checked: true }), document.createTextNode(' Make white clear')),
        el('label', { class: 'cs-check' }, el('input', { type: 'checkbox', id: 'sd-trim', checked: true }), document.createTextNode(' Trim to the ink'))),
      el('label', { class: 'cs-label', for: 'sd-name', text: 'Name of this signature' }), el('input', { type: 'text', id: 'sd-name', value: 'My signature' }),
      el('label', { class: 'cs-check' }, el('input', { type: 'checkbox', id: 'sd-show-name' }), document.createTextNode(' Printed name ')),
      el('input', { type: 'text', id: 'sd-printed', 'aria-label': 'Printed name' }),
      el('label', { class: 'cs-check' }, el('input', { type: 'checkbox', id: 'sd-show-date', checked: true }), document.createTextNode(' Date')),
      el('label', { class: 'cs-check' }, el('input', { type: 'checkbox', id: 'sd-show-reason' }), document.createTextNode(' Reason ')),
      el('input', { type: 'text', id: 'sd-reason', 'aria-label': 'Reason' }),
      el('p', { id: 'sd-problem', class: 'cs-problem', role: 'alert' }));
  }

  function dataUrlOf(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(new Error('This file is not an image Ombra can read'));
      reader.readAsDataURL(file);
    });
  }

  /** The style the dialog describes, or throws the reason it cannot be made. */
  async function styleFrom(body, kind, pad, old) {
    const q = (id) => body.querySelector(`#${id}`);
    const style = Object.assign({}, old || {}, {
      id: old ? old.id : S().newId(),
      name: q('sd-name').value.trim() || 'My signature',
      kind,
      printedName: q('sd-printed').value.trim(),
      reason: q('sd-reason').value.trim(),
      showName: q('sd-show-name').checked,
      showDate: q('sd-show-date').checked,
      showReason: q('sd-show-reason').checked,
      layout: 'above',
    });
    if (kind === 'image' && !q('sd-file').files[0] && old && old.image) {
      // Changing a picture style without a new file keeps its picture.
    } else if (kind === 'image') {
      const file = q('sd-file').files[0];
      if (!file) throw new Error('Choose a picture first.');
      const original = await dataUrlOf(file);
      const removeWhite = q('sd-white').checked;
      const trim = q('sd-trim').checked;
      const picture = await S().readImage(original, { removeWhite, trim });
      style.image = Object.assign(picture, { fileName: file.name, original: S().keptOriginal(original) });
      style.removeWhite = removeWhite;
      style.fit = trim ? 'trim' : 'whole';
    } else if (kind === 'type') {
      const text = q('sd-typed').value.trim();
      if (!text) throw new Error('Type your name first.');
      style.typed = { text, font: q('sd-font').value };
      style.outlines = await S().outlines(text, S().FONTS[style.typed.font]);
    } else {
      if (pad.strokes.length === 0) throw new Error('Draw your signature first.');
      style.strokes = pad.strokes.map((s) => s.map((v) => Math.round(v * 100) / 100));
      style.strokeWidth = STROKE_WIDTH;
    }
    for (const [k, keys] of Object.entries(KIND_KEYS)) if (k !== kind) for (const key of keys) delete style[key];
    S().compose(style, new Date());
    return style;
  }

  /** Puts a style's facts into the dialog, to change it. */
  function fill(body, pad, old) {
    const q = (id) => body.querySelector(`#${id}`);
    q('sd-name').value = old.name || '';
    q('sd-printed').value = old.printedName || '';
    q('sd-reason').value = old.reason || '';
    q('sd-show-name').checked = Boolean(old.showName);
    q('sd-show-date').checked = Boolean(old.showDate);
    q('sd-show-reason').checked = Boolean(old.showReason);
    if (old.typed) {
      q('sd-typed').value = old.typed.text || '';
      q('sd-font').value = old.typed.font || 'handwritten';
    }
    if (Array.isArray(old.strokes)) pad.load(old.strokes);
    if (old.kind === 'image') {
      q('sd-white').checked = Boolean(old.removeWhite);
      q('sd-trim').checked = old.fit !== 'whole';
    }
  }

  /** The Create (or, given a style, Change) signature dialog; resolves to the saved style, or null. */
  async function createStyle(old) {
    const pad = drawPad();
    const body = createBody(pad);
    if (old) fill(body, pad, old);
    let kind = old && old.kind ? old.kind : 'type';
    const show = (k) => {
      kind = k;
      for (const p of body.querySelectorAll('.sd-panel')) p.hidden = p.dataset.kind !== k;
      for (const t of body.querySelectorAll('.sd-tab')) t.setAttribute('aria-selected', String(t.dataset.kind === k));
    };
    for (const t of body.querySelectorAll('.sd-tab')) t.addEventListener('click', () => show(t.dataset.kind));
    body.querySelector('#sd-clear').addEventListener('click', pad.clear);
    show(kind);
    let saved = null;
    const answer = await root.OmbraDialog.ask({
      title: old ? 'Change signature' : 'Create signature',
      body,
      className: 'sign-create-dialog',
      buttons: [
        { label: 'Cancel', value: 'cancel' },
        {
          label: 'Save signature', value: 'save', primary: true,
          act: async () => {
            try {
              saved = S().save(await styleFrom(body, kind, pad, old || null), false);
              return 'save';
            } catch (e) {
              body.querySelector('#sd-problem').textContent = String(e && e.message ? e.message : e);
              return undefined;
            }
          },
        },
      ],
      cancel: 'cancel',
    });
    return answer === 'save' ? saved : null;
  }

  // ---- The Signatures manager ----

  /** Asks before a style is deleted, saying where else it goes from; deletes it on Delete. */
  async function confirmDelete(style) {
    const sync = root.OmbraSync;
    const synced = Boolean(style.sync && style.sync.rev && !style.sync.off && sync && sync.status && sync.status.on);
    const answer = await root.OmbraDialog.ask({
      title: 'Delete signature',
      text: [synced ? `Delete “${style.name}”? It is also removed from your TavoStudio account and your other devices.` : `Delete “${style.name}” from this device?`,
        'Signatures already placed in documents stay as they are.'],
      buttons: [{ label: 'Delete', value: 'delete', danger: true }, { label: 'Cancel', value: 'cancel', primary: true }],
      cancel: 'cancel',
    });
    if (answer === 'delete') S().remove(style.id);
  }

  function managerRow(style, redraw) {
    const preview = el('span', { class: 'sm-preview' });
    try { preview.append(S().svgElement(S().compose(style, new Date()), 120, 44)); } catch (e) { preview.textContent = '–'; }
    const isDefault = S().defaultId === style.id;
    const act = (text, f) => {
      const b = el('button', { type: 'button', class: 'ribbon-btn', text });
      b.addEventListener('click', async () => { await f(); redraw(); });
      return b;
    };
    const name = el('input', { type: 'text', class: 'sm-name', value: style.name, 'aria-label': 'Name of this signature' });
    name.addEventListener('change', () => { S().rename(style.id, name.value); redraw(); });
    return el('li', { class: isDefault ? 'sm-row default' : 'sm-row', 'data-id': style.id }, preview,
      el('div', { class: 'sm-facts' }, name, el('span', { class: 'sm-describe', text: S().describe(style) + (isDefault ? ' · Default' : '') })),
      el('div', { class: 'sm-sync' }, ...root.OmbraSignSync.cells(style, redraw)),
      el('div', { class: 'sig-actions' },
        isDefault ? null : act('Make default', () => S().setDefault(style.id)),
        act('Change…', () => createStyle(style)),
        act('Delete', () => confirmDelete(style))));
  }

  /** The Signatures manager: every saved style, to rename, change, delete or make the default. */
  async function manage() {
    S().load();
    const top = el('div', { class: 'sm-top' });
    const list = el('ul', { id: 'sm-list', class: 'sm-list', 'aria-label': 'Saved signatures' });
    const empty = el('p', { class: 'bs-note', text: 'No saved signature yet.' });
    const redraw = () => {
      top.replaceChildren(...root.OmbraSignSync.header(redraw));
      list.replaceChildren(...S().styles.map((st) => managerRow(st, redraw)));
      empty.hidden = S().styles.length > 0;
    };
    redraw();
    const unwatch = root.OmbraSignSync.watch(top, redraw);
    await root.OmbraDialog.ask({
      title: 'Signatures',
      body: el('div', { class: 'sign-manager' }, top, list, empty,
        el('p', { class: 'bs-note', text: 'Create, place and save signatures without an account. Signing in lets you keep them in your account, encrypted.' })),
      className: 'sign-create-dialog sign-manage-dialog',
      buttons: [
        { label: 'New signature…', value: 'new', act: async () => { await createStyle(); redraw(); } },
        { label: 'Close', value: 'close', primary: true },
      ],
      cancel: 'close',
    });
    unwatch();
  }

  // ---- Placing ----

  /** A composed box fitted and centred in a rectangle [x1, y1, x2, y2]. */
  function fitInto(bbox, rect) {
    const [, , w, h] = bbox;
    const [x1, y1, x2, y2] = [Math.min(rect[0], rect[2]), Math.min(rect[1], rect[3]), Math.max(rect[0], rect[2]), Math.max(rect[1], rect[3])];
    const k = Math.min((x2 - x1) / w, (y2 - y1) / h);
    const [fw, fh] = [w * k, h * k];
    const left = x1 + (x2 - x1 - fw) / 2;
    const bottom = y1 + (y2 - y1 - fh) / 2;
    return [left, bottom, left + fw, bottom + fh];
  }

  /** Bounds of a composed box centred on a page of the given size. */
  function centred(bbox, size) {
    const [, , w, h] = bbox;
    const x = (size.width - w) / 2;
    const y = (size.height - h) / 2;
    return [x, y, x + w, y + h];
  }

  const pane = () => $('sign-pane');
  const R = () => root.OmbraSignatureRules;
  /** What the pane shows: the document, its unsigned fields, whether a certificate waits. */
  const state = { doc: null, fields: [], certificate: false, onMain: null, box: [0, 0, 612, 792] };

  function hidePane() {
    pane().hidden = true;
    pane().replaceChildren();
    state.doc = null;
  }

  function mmField(id, label) {
    return el('label', { class: 'sp-mm' }, el('input', { type: 'text', id, inputmode: 'decimal', 'aria-label': label }), document.createTextNode(' mm'));
  }

  function paneBody(title, main) {
    const close = el('button', { type: 'button', id: 'sign-pane-close', class: 'bs-btn icon-close', title: 'Cancel placing', 'aria-label': 'Cancel placing', text: '×' });
    return [
      el('header', { class: 'inspector-head' }, el('h2', { id: 'sign-pane-title', text: title }), close),
      el('div', { class: 'inspector-body' },
        el('p', { class: 'inspector-note', id: 'sign-where' }),
        el('p', { class: 'inspector-note', text: 'Drag to move. Drag a corner to resize. Click elsewhere on a page to bring it there.' }),
        el('fieldset', { class: 'sp-numbers' }, el('legend', { text: 'Position and size' }),
          mmField('sign-x', 'Distance from the left edge, in millimetres'), mmField('sign-y', 'Distance from the top edge, in millimetres'),
          mmField('sign-w', 'Width, in millimetres'), mmField('sign-h', 'Height, in millimetres')),
        el('label', { class: 'cs-check' }, el('input', { type: 'checkbox', id: 'sign-keep', checked: true }), document.createTextNode(' Keep proportions')),
        el('label', { class: 'cs-check' }, el('input', { type: 'checkbox', id: 'sign-snap', checked: true }), document.createTextNode(' Snap to fields')),
        el('p', { class: 'inspector-note', text: 'Drag it out of a field to place it anywhere on the page.' }),
        el('p', { class: 'inspector-note', id: 'sign-field-note', hidden: true }),
        state.certificate ? null : el('p', { class: 'inspector-note', text: 'A visual signature is a mark on the page. It is not a certificate signature, and it does not prove who placed it. Use Sign with certificate when you need a digital signature.' })),
      el('footer', { class: 'inspector-footer' },
        el('button', { type: 'button', id: 'sign-done', class: 'bs-btn primary', text: main }),
        el('button', { type: 'button', id: 'sign-cancel', class: 'bs-btn', text: 'Cancel' })),
    ];
  }

  /** Redraws where the placing is: the place line, the four numbers, the field note. */
  function drawPane() {
    const doc = state.doc;
    const r = doc && doc.annotations && doc.annotations.placing;
    if (!r || pane().hidden) return;
    const exact = R().exactField(r, state.fields);
    $('sign-where').textContent = exact ? `${exact.label} field, page ${r.page}` : `Page ${r.page}, anywhere on the page`;
    const numbers = R().paneNumbers(r.rect, state.box);
    for (const k of ['x', 'y', 'w', 'h']) {
      const input = $(`sign-${k}`);
      if (document.activeElement !== input) input.value = numbers[k];
    }
    const note = $('sign-field-note');
    const blocked = Boolean(exact) && !state.certificate;
    note.hidden = !blocked;
    note.textContent = blocked ? `A signature field is signed with a certificate: use Sign with certificate to sign “${exact.label}”. To place the signature as a picture only, drag it out of the field.` : '';
    const done = $('sign-done');
    done.disabled = blocked;
    done.title = blocked ? 'A signature field is signed with a certificate' : '';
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
    for (const id of ['sign-cancel', 'sign-pane-close']) $(id).addEventListener('click', () => { cancelPlacing(doc); });
    for (const k of ['x', 'y', 'w', 'h']) {
      const input = $(`sign-${k}`);
      input.addEventListener('change', () => fromPane(k));
      input.addEventListener('keydown', (e) => { if (e.key === 'Enter') fromPane(k); });
    }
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

  /** Shows the placement pane; its main button (text) runs `onMain`. */
  async function showPane(doc, title, main, onMain, certificate) {
    state.doc = doc;
    state.certificate = Boolean(certificate);
    state.onMain = onMain;
    state.fields = (await root.OmbraSignFields.allFields(doc)).filter((f) => !f.signed);
    const r = doc.annotations.placing;
    try { state.box = (await doc.pdf.getPage(r ? r.page : 1)).view; } catch (e) { state.box = [0, 0, 612, 792]; }
    pane().replaceChildren(...paneBody(title, main));
    pane().hidden = false;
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

  /** Starts placing a style on the current page; answers the record being placed. */
  async function place(doc, style) {
    const page = Math.max(1, typeof doc.page === 'function' ? doc.page() : 1);
    const composed = S().compose(style, new Date());
    let size = { width: 612, height: 792 };
    try { size = await doc.pageSize(page); } catch (e) { /* a letter page */ }
    const record = root.OmbraAnnotations.create('signature', page, { rect: centred(composed.bbox, size), sig: composed, alt: composed.alt });
    record.rect = centred(composed.bbox, size);
    doc.annotations.startPlacing(record);
    return record;
  }

  /** The placed signature: {page, bounds, sig} (the composed drawing). */
  function placed(doc) {
    const r = doc.annotations && doc.annotations.placing;
    if (!r) return null;
    const bounds = r.rect.map((v) => Math.round(v * 100) / 100);
    return { page: r.page, bounds, sig: r.sig };
  }

  /** Places the default style (or a new one) as a visual signature. */
  async function visualSign(doc) {
    const style = S().defaultStyle() || (await createStyle());
    if (!style) return;
    await place(doc, style);
    await showPane(doc, 'Signature placement', 'Place signature', () => {
      if (!$('sign-field-note').hidden) return;
      doc.annotations.finishPlacing();
      hidePane();
      if (root.OmbraSaving) root.OmbraSaving.say('Signature placed. It is written into the PDF when you save.');
    }, false);
  }

  root.OmbraSignPlace = { el, createStyle, manage, drawPane, place, placed, fitInto, centred, showPane, hidePane, cancelPlacing, visualSign };
})(window);
