// The Create signature dialog (and Change, given a style): a signature style typed, drawn on a
// pad or taken from an image, with its details and a preview composed for today. The plain rules
// (names, the image bound, the pad's points, the style as entered) load outside the page too;
// there the file exports them instead of a global.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const KINDS = ['type', 'draw', 'image'];
  const KIND_LABELS = { type: 'Type', draw: 'Draw', image: 'Image' };
  const MAX_IMAGE_BYTES = 10 * 1024 * 1024;
  const STROKE_WIDTH = 2.6;
  const PAD = Object.freeze({ width: 340, height: 150, guideInset: 24, guideAbove: 34 });
  const INK = 'rgb(24, 36, 72)';
  const TEXT_DELAY_MS = 200;
  const NO_IMAGE = 'PNG or JPEG, a signature on a plain background.';

  // ---- Rules ----

  /** The name proposed for a new style when `count` styles exist. */
  const proposedName = (count) => (count > 0 ? `Signature ${count + 1}` : 'My signature');

  /** Why a chosen image file is refused, or ''. */
  const imageRefusal = (size) => (size > MAX_IMAGE_BYTES ? 'This image is larger than 10 MB. Choose a smaller one.' : '');

  /** The kind the dialog opens on: the style's own, else the one asked for, else "type". */
  function firstKind(style, asked) {
    if (style && KINDS.includes(style.kind)) return style.kind;
    return KINDS.includes(asked) ? asked : 'type';
  }

  const tenth = (v) => Math.round(v * 10) / 10;

  /** Adds a pad point (rounded to 0.1) unless it is under 1 pixel from the stroke's last one; answers whether it did. */
  function addPoint(stroke, x, y) {
    const [px, py] = [tenth(x), tenth(y)];
    const n = stroke.length;
    if (n >= 2 && Math.hypot(px - stroke[n - 2], py - stroke[n - 1]) < 1) return false;
    stroke.push(px, py);
    return true;
  }

  /** The tab an arrow key moves to from `kind`, wrapping; null for other keys. */
  function arrowKind(kind, key) {
    const step = key === 'ArrowRight' ? 1 : key === 'ArrowLeft' ? -1 : 0;
    if (!step) return null;
    return KINDS[(KINDS.indexOf(kind) + step + KINDS.length) % KINDS.length];
  }

  /**
   * The style as entered, or throws the message of what is missing. `e` holds the dialog's
   * values: id, name, kind, printedName, reason, the three show flags, layout, created, sync,
   * and by kind: typed {text, font} with outlines; strokes; image with removeWhite and fit.
   * Keys of an older style that the dialog does not show are not carried over, except its sync
   * facts, so a style kept local stays local when it is changed.
   */
  function styleOf(e) {
    const style = {
      id: e.id, name: String(e.name || '').trim(), kind: e.kind,
      printedName: String(e.printedName || '').trim(), reason: String(e.reason || '').trim(),
      showName: Boolean(e.showName), showDate: Boolean(e.showDate), showReason: Boolean(e.showReason),
      layout: e.layout === 'beside' ? 'beside' : 'above',
    };
    if (e.created) style.created = e.created;
    if (e.sync !== undefined) style.sync = e.sync;
    if (e.kind === 'type') {
      const text = String((e.typed && e.typed.text) || '').trim();
      if (!text) throw new Error('Type the name to sign.');
      style.typed = { text, font: e.typed.font || 'handwritten' };
      style.outlines = e.outlines;
    } else if (e.kind === 'draw') {
      if (!e.strokes || e.strokes.length === 0) throw new Error('Draw your signature in the box.');
      style.strokes = e.strokes.map((s) => s.slice());
      style.strokeWidth = STROKE_WIDTH;
    } else {
      if (!e.image) throw new Error('Choose an image of your signature.');
      const { src, width, height, fileName, original } = e.image;
      style.image = { src, width, height, fileName: fileName || '', original: original || null };
      style.removeWhite = Boolean(e.removeWhite);
      style.fit = e.fit === 'whole' ? 'whole' : 'trim';
    }
    return style;
  }

  const Rules = { KINDS, MAX_IMAGE_BYTES, proposedName, imageRefusal, firstKind, addPoint, arrowKind, styleOf };
  if (typeof module === 'object' && module && module.exports) {
    module.exports = Rules;
    return;
  }

  // ---- The dialog ----

  const S = () => app.signatures;
  const el = (...args) => app.signPlace.el(...args);
  const text = (t) => document.createTextNode(t);
  const author = () => (app.annotate && app.annotate.author) || '';
  const messageOf = (e) => String(e && e.message ? e.message : e);

  /** The drawing pad: strokes in pad pixels (y down), Undo, Redo and Clear; `changed` after each. */
  function drawPad(strokes, changed) {
    const ratio = root.devicePixelRatio || 1;
    const canvas = el('canvas', { id: 'sig-pad', class: 'sig-pad', 'aria-label': 'Draw your signature', width: Math.round(PAD.width * ratio), height: Math.round(PAD.height * ratio) });
    Object.assign(canvas.style, { width: `${PAD.width}px`, height: `${PAD.height}px` });
    const pad = { canvas, strokes: strokes.map((s) => s.slice()), undone: [] };
    const ctx = canvas.getContext('2d');
    let current = null;
    pad.paint = () => {
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, PAD.width, PAD.height);
      ctx.save();
      ctx.setLineDash([3, 3]);
      ctx.strokeStyle = 'rgba(0, 0, 0, 0.25)';
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(PAD.guideInset, PAD.height - PAD.guideAbove);
      ctx.lineTo(PAD.width - PAD.guideInset, PAD.height - PAD.guideAbove);
      ctx.stroke();
      ctx.restore();
      Object.assign(ctx, { strokeStyle: INK, lineWidth: STROKE_WIDTH, lineCap: 'round', lineJoin: 'round' });
      for (const s of pad.strokes) {
        ctx.beginPath();
        ctx.moveTo(s[0], s[1]);
        for (let i = 2; i < s.length; i += 2) ctx.lineTo(s[i], s[i + 1]);
        if (s.length === 2) ctx.lineTo(s[0] + 0.01, s[1]);
        ctx.stroke();
      }
    };
    const at = (e) => {
      const r = canvas.getBoundingClientRect();
      return [(e.clientX - r.left) * (PAD.width / (r.width || PAD.width)), (e.clientY - r.top) * (PAD.height / (r.height || PAD.height))];
    };
    canvas.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      canvas.setPointerCapture(e.pointerId);
      current = [];
      addPoint(current, ...at(e));
      pad.strokes.push(current);
      pad.undone = [];
      pad.paint();
    });
    canvas.addEventListener('pointermove', (e) => {
      if (current && addPoint(current, ...at(e))) pad.paint();
    });
    const end = () => {
      if (!current) return;
      current = null;
      changed();
    };
    canvas.addEventListener('pointerup', end);
    canvas.addEventListener('pointercancel', end);
    const step = (from, to) => {
      if (from.length) to.push(from.pop());
      pad.paint();
      changed();
    };
    pad.undo = () => step(pad.strokes, pad.undone);
    pad.redo = () => step(pad.undone, pad.strokes);
    pad.clear = () => {
      pad.strokes = [];
      pad.undone = [];
      pad.paint();
      changed();
    };
    pad.paint();
    return pad;
  }

  function field(label, id, control) {
    return el('div', { class: 'sig-field' }, el('label', { class: 'cs-label', for: id, text: label }), control);
  }

  function check(id, label, on) {
    return el('label', { class: 'cs-check' }, el('input', { type: 'checkbox', id, checked: on }), text(` ${label}`));
  }

  function select(id, entries, value) {
    const s = el('select', { id }, ...Object.entries(entries).map(([k, v]) => el('option', { value: k, text: v })));
    s.value = value;
    return s;
  }

  function tabs(kind) {
    const list = el('div', { class: 'sig-tabs', role: 'tablist', 'aria-label': 'Kind of signature' });
    for (const k of KINDS) {
      list.append(el('button', { type: 'button', role: 'tab', id: `sig-tab-${k}`, class: 'sig-tab', 'aria-controls': `sig-panel-${k}`, 'data-kind': k, text: KIND_LABELS[k], 'aria-selected': String(k === kind) }));
    }
    return list;
  }

  function panels(old, pad) {
    const fonts = Object.fromEntries(Object.entries(S().FONTS).map(([k, f]) => [k, f.label]));
    const typedText = (old && old.typed && old.typed.text) || (old && old.printedName) || author();
    const image = old && old.kind === 'image' && old.image;
    return [
      el('div', { class: 'sig-panel', role: 'tabpanel', id: 'sig-panel-type', 'aria-labelledby': 'sig-tab-type', 'data-kind': 'type' },
        field('Name to sign', 'sig-type-name', el('input', { type: 'text', id: 'sig-type-name', value: typedText })),
        field('Signing style', 'sig-type-font', select('sig-type-font', fonts, (old && old.typed && old.typed.font) || 'handwritten'))),
      el('div', { class: 'sig-panel', role: 'tabpanel', id: 'sig-panel-draw', 'aria-labelledby': 'sig-tab-draw', 'data-kind': 'draw' },
        el('span', { class: 'cs-label', text: 'Draw your signature' }), pad.canvas,
        el('div', { class: 'sig-pad-tools' },
          el('button', { type: 'button', id: 'sig-pad-undo', class: 'ribbon-btn', text: 'Undo' }),
          el('button', { type: 'button', id: 'sig-pad-redo', class: 'ribbon-btn', text: 'Redo' }),
          el('button', { type: 'button', id: 'sig-pad-clear', class: 'ribbon-btn', text: 'Clear' })),
        el('p', { class: 'cs-hint', text: 'Draw with a mouse, touch or a pen.' })),
      el('div', { class: 'sig-panel', role: 'tabpanel', id: 'sig-panel-image', 'aria-labelledby': 'sig-tab-image', 'data-kind': 'image' },
        el('span', { class: 'cs-label', text: 'Signature image' }),
        el('div', { id: 'sig-image-box', class: 'sig-image-box' },
          el('p', { id: 'sig-image-name', text: (image && image.fileName) || NO_IMAGE }),
          el('button', { type: 'button', id: 'sig-image-choose', class: 'ribbon-btn', text: 'Choose image' }),
          el('input', { type: 'file', id: 'sig-image-file', hidden: true, accept: 'image/png,image/jpeg,image/webp,image/gif,image/bmp', 'aria-label': 'Signature image' })),
        check('sig-image-white', 'Remove white background', !image || old.removeWhite !== false),
        field('Image fit', 'sig-image-fit', select('sig-image-fit', { trim: 'Trim to the signature', whole: 'Keep the whole image' }, (old && old.fit) || 'trim'))),
    ];
  }

  function details(old) {
    const count = S().styles.length;
    const isDefault = old ? S().defaultId === old.id : count === 0;
    return el('div', { class: 'sig-details' },
      field('Saved signature name', 'sig-name', el('input', { type: 'text', id: 'sig-name', value: old ? old.name || '' : proposedName(count) })),
      el('div', { class: 'sig-shows' },
        check('sig-show-name', 'Show printed name', old ? Boolean(old.showName) : true),
        check('sig-show-date', 'Show date', old ? Boolean(old.showDate) : true),
        check('sig-show-reason', 'Show reason', old ? Boolean(old.showReason) : false)),
      field('Layout', 'sig-layout', select('sig-layout', S().LAYOUTS, (old && old.layout) || 'above')),
      field('Printed name', 'sig-printed', el('input', { type: 'text', id: 'sig-printed', value: old ? old.printedName || '' : author() })),
      field('Reason', 'sig-reason', el('input', { type: 'text', id: 'sig-reason', placeholder: 'For example, Reviewed and approved', value: (old && old.reason) || '' })),
      check('sig-default', 'Set as my default signature', isDefault),
      el('p', { class: 'cs-hint', text: 'Saved on this device. You can choose to sync it later.' }),
      el('p', { id: 'sig-problem', class: 'sig-problem', role: 'alert', hidden: true }));
  }

  function dataUrlOf(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(new Error('This file could not be read.'));
      reader.readAsDataURL(file);
    });
  }

  /** The Create signature dialog (Change signature, given a style); resolves to the saved style, or null. */
  async function create(old, askedKind) {
    let kind = firstKind(old, askedKind);
    const state = {
      image: old && old.kind === 'image' && old.image ? Object.assign({}, old.image) : null,
      original: old && old.image ? old.image.original || old.image.src : null,
      outlines: old && old.kind === 'type' && old.typed ? { key: `${old.typed.font}\n${old.typed.text}`, value: old.outlines } : null,
      generation: 0,
      timer: null,
    };
    const pad = drawPad(old && old.kind === 'draw' ? old.strokes || [] : [], () => { drawPadTools(); preview(); });
    const previewBox = el('div', { id: 'sig-preview', class: 'sig-preview', 'aria-live': 'polite' });
    const body = el('div', { class: 'sig-create' },
      tabs(kind),
      el('div', { class: 'sig-top' },
        el('div', { class: 'sig-kinds' }, ...panels(old, pad)),
        el('div', { class: 'sig-preview-column' }, el('span', { class: 'cs-label', text: 'Preview' }), previewBox,
          el('p', { class: 'cs-hint', text: 'The date is set when you place the signature.' }))),
      details(old));
    const q = (id) => body.querySelector(`#${id}`);
    // A printed name that differs from the typed one already counts as edited.
    let printedEdited = q('sig-printed').value !== q('sig-type-name').value;

    function drawPadTools() {
      q('sig-pad-undo').disabled = pad.strokes.length === 0;
      q('sig-pad-redo').disabled = pad.undone.length === 0;
      q('sig-pad-clear').disabled = pad.strokes.length === 0 && pad.undone.length === 0;
    }

    function show(k, focus) {
      kind = k;
      for (const p of body.querySelectorAll('.sig-panel')) p.hidden = p.dataset.kind !== k;
      for (const t of body.querySelectorAll('.sig-tab')) {
        const on = t.dataset.kind === k;
        t.setAttribute('aria-selected', String(on));
        t.tabIndex = on ? 0 : -1;
        if (on && focus) t.focus();
      }
      preview();
    }

    async function outlinesOf(typed) {
      const key = `${typed.font}\n${typed.text}`;
      if (!state.outlines || state.outlines.key !== key) state.outlines = { key, value: await S().outlines(typed.text, S().FONTS[typed.font]) };
      return state.outlines.value;
    }

    /** The style as entered; throws what is missing. */
    async function current() {
      const typed = { text: q('sig-type-name').value.trim(), font: q('sig-type-font').value };
      const entered = {
        id: old ? old.id : S().newId(), name: q('sig-name').value, kind,
        printedName: q('sig-printed').value, reason: q('sig-reason').value,
        showName: q('sig-show-name').checked, showDate: q('sig-show-date').checked, showReason: q('sig-show-reason').checked,
        layout: q('sig-layout').value, created: old && old.created, sync: old ? old.sync : undefined,
        typed, strokes: pad.strokes, image: state.image, removeWhite: q('sig-image-white').checked, fit: q('sig-image-fit').value,
      };
      if (kind === 'type' && typed.text) entered.outlines = await outlinesOf(typed);
      return styleOf(entered);
    }

    async function preview() {
      clearTimeout(state.timer);
      const mine = ++state.generation;
      let shown;
      try {
        shown = S().svgElement(S().compose(await current(), new Date()), 300, 120);
      } catch (e) {
        shown = el('p', { class: 'cs-hint', text: messageOf(e) });
      }
      if (mine === state.generation) previewBox.replaceChildren(shown);
    }
    const later = () => {
      clearTimeout(state.timer);
      state.timer = setTimeout(preview, TEXT_DELAY_MS);
    };

    async function prepareImage() {
      const name = q('sig-image-name');
      if (!state.original) return;
      try {
        const picture = await S().readImage(state.original, { removeWhite: q('sig-image-white').checked, trim: q('sig-image-fit').value === 'trim' });
        state.image = Object.assign(picture, { fileName: state.fileName || (state.image && state.image.fileName) || '', original: S().keptOriginal(state.original) });
        name.textContent = state.image.fileName || NO_IMAGE;
      } catch (e) {
        state.image = null;
        name.textContent = messageOf(e);
      }
      preview();
    }

    async function chosen(file) {
      const name = q('sig-image-name');
      const refused = imageRefusal(file.size);
      if (refused) {
        name.textContent = refused;
        return;
      }
      try {
        state.original = await dataUrlOf(file);
      } catch (e) {
        name.textContent = messageOf(e);
        return;
      }
      state.fileName = file.name;
      await prepareImage();
    }

    for (const t of body.querySelectorAll('.sig-tab')) {
      t.addEventListener('click', () => show(t.dataset.kind, false));
      t.addEventListener('keydown', (e) => {
        const to = arrowKind(kind, e.key);
        if (!to) return;
        e.preventDefault();
        show(to, true);
      });
    }
    q('sig-pad-undo').addEventListener('click', pad.undo);
    q('sig-pad-redo').addEventListener('click', pad.redo);
    q('sig-pad-clear').addEventListener('click', pad.clear);
    q('sig-image-choose').addEventListener('click', () => q('sig-image-file').click());
    q('sig-image-file').addEventListener('change', (e) => { if (e.target.files[0]) chosen(e.target.files[0]); });
    for (const id of ['sig-image-white', 'sig-image-fit']) q(id).addEventListener('change', prepareImage);
    q('sig-type-name').addEventListener('input', () => {
      if (!printedEdited) q('sig-printed').value = q('sig-type-name').value;
      later();
    });
    q('sig-printed').addEventListener('input', () => { printedEdited = true; later(); });
    for (const id of ['sig-name', 'sig-reason']) q(id).addEventListener('input', later);
    for (const id of ['sig-type-font', 'sig-show-name', 'sig-show-date', 'sig-show-reason', 'sig-layout']) q(id).addEventListener('change', preview);
    drawPadTools();
    show(kind, false);

    const problem = (message) => {
      const p = q('sig-problem');
      p.textContent = message;
      p.hidden = !message;
    };
    let saved = null;
    const answer = await app.dialog.ask({
      title: old ? 'Change signature' : 'Create signature',
      body,
      className: 'sig-dialog',
      buttons: [
        { label: 'Cancel', value: 'cancel' },
        {
          label: 'Save signature', value: 'save', primary: true,
          act: async () => {
            let style;
            try {
              style = await current();
            } catch (e) {
              problem(messageOf(e));
              return undefined;
            }
            if (!style.name) {
              problem('Give the signature a name.');
              q('sig-name').focus();
              return undefined;
            }
            try {
              saved = S().save(style, q('sig-default').checked);
            } catch (e) {
              problem(messageOf(e));
              return undefined;
            }
            return 'save';
          },
        },
      ],
      cancel: 'cancel',
    });
    clearTimeout(state.timer);
    return answer === 'save' ? saved : null;
  }

  const init = (record) => { app = record || {}; };
  root.OmbraSignCreate = Object.assign({}, Rules, { init, create });
})(typeof window !== 'undefined' ? window : globalThis);
