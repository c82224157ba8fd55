// OmbraForms: filling the form fields a PDF already has. pdf.js draws the fields as inputs and keeps
// what is typed in its annotation storage, which its writer saves; this module adds the form's
// order for Previous, Next and Tab, the highlight, the required-field check, Clear and Reset, one
// history step per field change, locked fields, and a note when a form has scripts or XFA content
// (scripts never run). The rules that need no window are exported for the page tests.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const EDITOR_PREFIX = 'pdfjs_internal_editor_';
  const WAIT_STEP_MS = 50;
  const WAIT_TRIES = 60;
  const LISTED = 4;
  const LOCK_CERTIFIED = 'This PDF was certified by its author with no changes allowed';
  const LOCK_FILL = 'This PDF does not allow filling its form';
  const NOTE_XFA = 'This is a dynamic (XFA) form. Ombra cannot show or fill it.';
  const NOTE_SCRIPTS = 'This form has scripts for calculations or checks. Ombra does not run them, so totals and checks are not updated as you type.';
  const NOTE_SIGNED = 'This PDF is signed. Changes you save are added after its signatures, and readers will show them as changes made after signing.';
  const NOT_RUN = " Ombra does not run this form's scripts, so the checks they make were not run.";
  const BUTTONS = ['form-highlight', 'form-prev', 'form-next', 'form-check', 'form-reset'];
  const FILLABLE_KINDS = new Set(['text', 'choice', 'checkbox', 'radio']);
  const INPUTS = 'input, textarea, select';

  // ---- Rules ----

  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  const hasActions = (a) => Boolean(a) && (a instanceof Map ? a.size > 0 : Object.keys(a).length > 0);

  function kindOf(a) {
    if (a.fieldType === 'Tx') return 'text';
    if (a.fieldType === 'Ch') return 'choice';
    if (a.fieldType === 'Sig') return 'signature';
    if (a.checkBox) return 'checkbox';
    if (a.radioButton) return 'radio';
    if (a.pushButton) return 'button';
    return 'other';
  }

  /** The field record of one widget annotation of page `page`, or null for any other annotation. */
  function fieldRecord(a, page) {
    if (!a || a.subtype !== 'Widget' || !a.fieldType) return null;
    const name = a.fieldName || '';
    return {
      id: a.id,
      name,
      page,
      type: a.fieldType,
      kind: kindOf(a),
      required: Boolean(a.required),
      readOnly: Boolean(a.readOnly),
      hidden: Boolean(a.hidden),
      fieldValue: a.fieldValue,
      defaultValue: a.defaultFieldValue,
      exportValue: a.exportValue !== undefined && a.exportValue !== null ? a.exportValue : a.buttonValue,
      options: Array.isArray(a.options) ? a.options : [],
      multiple: Boolean(a.multiSelect),
      scripted: hasActions(a.actions),
      label: a.alternativeText || name || '',
      signed: false,
    };
  }

  const everyPage = (count) => Array.from({ length: count }, (_, i) => i + 1);

  /**
   * The pages whose annotations hold the form's fields, from the engine's field objects by name (a
   * map, or null when the file has no form): each names its page's index, or less than 0 when the
   * engine could not tell, and then every page is read.
   */
  function fieldPages(objects, count) {
    if (!objects) return [];
    const pages = new Set();
    for (const widgets of objects instanceof Map ? objects.values() : Object.values(objects)) {
      for (const w of widgets || []) {
        if (Array.isArray(w.kidIds)) continue; // a parent of widgets, on no page of its own
        if (!Number.isInteger(w.page) || w.page < 0 || w.page >= count) return everyPage(count);
        pages.add(w.page + 1);
      }
    }
    return [...pages].sort((a, b) => a - b);
  }

  const isFillable = (f) => FILLABLE_KINDS.has(f.kind) && !f.readOnly && !f.hidden;
  const inOrder = (f) => isFillable(f) || f.kind === 'signature';
  const isBox = (f) => f.kind === 'checkbox' || f.kind === 'radio';
  const boxOn = (f, v) => v !== undefined && v !== null && v !== '' && v !== 'Off' && v === f.exportValue;

  /** The field's value as it stands: the stored raw value's, else the file's. */
  function currentValue(f, raw) {
    if (raw && typeof raw === 'object' && 'value' in raw) return raw.value;
    if (isBox(f)) return boxOn(f, f.fieldValue);
    return f.fieldValue;
  }

  /** The value Reset puts back. */
  function defaultOf(f) {
    if (isBox(f)) return boxOn(f, f.defaultValue);
    return f.defaultValue !== undefined && f.defaultValue !== null ? f.defaultValue : '';
  }

  const blank = (v) => v === undefined || v === null || String(v).trim() === '';

  /** Whether a field counts as empty; `valueOf` gives any field's current value. */
  function isEmpty(f, valueOf, fields) {
    if (f.kind === 'signature') return !f.signed;
    if (f.kind === 'radio') return !fields.some((g) => g.kind === 'radio' && g.name === f.name && valueOf(g) === true);
    const v = valueOf(f);
    if (f.kind === 'checkbox') return v !== true;
    if (Array.isArray(v)) return v.length === 0 || v.every(blank);
    return blank(v);
  }

  /** The required fields to check: in order, one per radio group. */
  function requiredOnes(fields) {
    const groups = new Set();
    return fields.filter(inOrder).filter((f) => {
      if (!f.required) return false;
      if (f.kind !== 'radio') return true;
      if (groups.has(f.name)) return false;
      groups.add(f.name);
      return true;
    });
  }

  /** The sentence of a required-field check. */
  function requiredMessage(required, empty, scripted) {
    const tail = scripted ? NOT_RUN : '';
    if (required.length === 0) return 'This form marks no fields as required.' + tail;
    if (empty.length === 0) return 'Every required field has a value.' + tail;
    const entries = empty.slice(0, LISTED).map((f) => `\u201c${f.label || f.name || 'unnamed'}\u201d on page ${f.page}`);
    const more = empty.length > LISTED ? `, and ${empty.length - LISTED} more.` : '.';
    const count = `${empty.length}${empty.length === 1 ? ' required field is' : ' required fields are'}`;
    return `${count} empty: ${entries.join(', ')}${more}${tail}`;
  }

  /** The position Previous or Next goes to from `at` (-1 for none), wrapping at both ends. */
  function stepIndex(count, at, direction) {
    if (count === 0) return -1;
    if (at < 0) return direction > 0 ? 0 : count - 1;
    return (at + direction + count) % count;
  }

  /** The note of a document, its parts in order. */
  function noteOf({ pureXfa, fillable, scripted, locked, signed, certified }) {
    const parts = [];
    if (pureXfa) parts.push(NOTE_XFA);
    else if (fillable && scripted) parts.push(NOTE_SCRIPTS);
    if (locked && fillable) parts.push(locked + '.');
    if (signed && !certified) parts.push(NOTE_SIGNED);
    return parts.join(' ');
  }

  function lockOf(doc, permissions) {
    if (doc.certified) return LOCK_CERTIFIED;
    if (permissions && permissions.fill === false) return LOCK_FILL;
    return null;
  }

  /** A value in the form Reset compares: a box's bool, a list's chosen values, else text. */
  function comparable(f, v) {
    if (isBox(f)) return v === true;
    if (f.kind === 'choice') return [].concat(v === undefined || v === null ? [] : v).map(String).filter((x) => x !== '');
    return v === undefined || v === null ? '' : String(v);
  }

  /** A default as pdf.js stores it: a single-choice list holds one value, not a list. */
  function storedDefault(f, def) {
    if (f.kind !== 'choice' || !Array.isArray(def) || f.multiple) return def;
    return def.length > 0 ? def[0] : '';
  }

  /** What Reset changes: {id, before, after} for each fillable field not at its default. */
  function resetChanges(fields, rawOf) {
    const changes = [];
    for (const f of fields.filter(isFillable)) {
      const def = defaultOf(f);
      const stored = rawOf(f.id);
      const now = stored !== undefined && stored !== null ? stored.value : currentValue(f, undefined);
      if (same(comparable(f, now), comparable(f, def))) continue;
      changes.push({ id: f.id, before: copy(stored), after: { value: storedDefault(f, def) } });
    }
    return changes;
  }

  const rules = { fieldRecord, fieldPages, currentValue, defaultOf, isEmpty, requiredOnes, requiredMessage, stepIndex, noteOf, lockOf, resetChanges, isFillable, inOrder };

  if (typeof document === 'undefined') {
    if (typeof module === 'object' && module && module.exports) module.exports = rules;
    return;
  }

  // ---- The page ----

  const $ = (id) => document.getElementById(id);
  const F = {
    docs: null,
    lastField: null,
    typingPause: 1000,
    highlighted: true,
    names: new Map(),
  };

  const list = () => (F.docs ? F.docs.list || [] : []);
  const active = () => (F.docs ? F.docs.active || null : null);
  const isPdf = (doc) => Boolean(doc && doc.kind === 'pdf' && doc.pdf);
  const storageOf = (doc) => doc.pdf.annotationStorage;
  const setOf = (doc) => (doc.annotations && doc.annotations.set) || null;
  const signUI = () => app.signUI || null;
  const ordered = (doc) => (doc && Array.isArray(doc.formFields) ? doc.formFields.filter(inOrder) : []);
  const inputOf = (doc, id) => (doc.scroller ? doc.scroller.querySelector(`[data-element-id="${CSS.escape(String(id))}"]`) : null);
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));

  function valueOf(doc, f) {
    return currentValue(f, storageOf(doc).getRawValue(f.id));
  }

  // ---- Fields ----

  async function readFields(doc) {
    if (doc.formFields) return doc.formFields;
    if (doc.formFieldsReading) return doc.formFieldsReading;
    doc.formFieldsReading = (async () => {
      const fields = [];
      // Only the pages that hold fields are read: a page read stays in the engine's memory.
      let pages;
      try { pages = fieldPages(await doc.pdf.getFieldObjects(), doc.pageCount()); } catch (e) { pages = everyPage(doc.pageCount()); }
      for (const n of pages) {
        let annotations = [];
        try {
          annotations = await (await doc.pdf.getPage(n)).getAnnotations();
        } catch (e) {
          annotations = [];
        }
        for (const a of annotations) {
          const f = fieldRecord(a, n);
          if (f) fields.push(f);
        }
      }
      const ui = signUI();
      if (fields.some((f) => f.kind === 'signature') && ui && typeof ui.signedFields === 'function') {
        let signed = [];
        try { signed = (await ui.signedFields(doc)) || []; } catch (e) { signed = []; }
        const names = new Set(signed);
        for (const f of fields) if (f.kind === 'signature') f.signed = names.has(f.name);
      }
      doc.formFields = fields;
      return fields;
    })();
    return doc.formFieldsReading;
  }

  async function scriptedDocument(doc) {
    try {
      const actions = await doc.pdf.getJSActions();
      return hasActions(actions);
    } catch (e) {
      return false;
    }
  }

  // ---- Adopting a document ----

  function adopt(doc) {
    if (!isPdf(doc) || doc.flushFields) return;
    const storage = storageOf(doc);
    const before = new Map();
    let replaying = false;
    const setValue = storage.setValue.bind(storage);
    storage.setValue = (key, value) => {
      if (!replaying && !String(key).startsWith(EDITOR_PREFIX) && !before.has(key)) before.set(key, copy(storage.getRawValue(key)));
      return setValue(key, value);
    };
    const set = setOf(doc);
    if (set) {
      set.onField = (id, value) => {
        replaying = true;
        try {
          if (value === undefined) storage.remove(id);
          else storage.setValue(id, copy(value));
        } finally {
          replaying = false;
        }
        showValue(doc, id);
      };
    }
    let timer = null;
    const flush = () => {
      clearTimeout(timer);
      const changes = [];
      for (const [id, was] of before) {
        const now = copy(storage.getRawValue(id));
        if (!same(was, now)) changes.push({ id, before: was, after: now });
      }
      before.clear();
      const s = setOf(doc);
      if (changes.length === 0 || !s) return;
      s.applyFields(changes, 'Fill field');
      if (doc.annotations && typeof doc.annotations.changed === 'function') doc.annotations.changed('edit');
    };
    doc.flushFields = flush;
    doc.missingFields = new Set();
    doc.formsLocked = null;
    doc.formsScripted = false;
    const inLayer = (t) => Boolean(t && t.closest && t.closest('.annotationLayer'));
    const s = doc.scroller;
    // Gone when the document closes, so nothing left of its view keeps the document.
    const signal = doc.abort ? doc.abort.signal : undefined;
    s.addEventListener('change', (e) => {
      if (!inLayer(e.target)) return;
      clearTimeout(timer);
      setTimeout(flush, 0);
    }, { capture: true, signal });
    s.addEventListener('input', (e) => {
      if (!inLayer(e.target)) return;
      clearTimeout(timer);
      timer = setTimeout(flush, F.typingPause);
    }, { capture: true, signal });
    s.addEventListener('focusin', (e) => {
      const t = e.target;
      if (!inLayer(t) || !t.closest('[data-element-id]')) return;
      F.lastField = { doc, id: t.closest('[data-element-id]').dataset.elementId };
      drawState();
    }, { signal });
    if (doc.eventBus) doc.eventBus.on('annotationlayerrendered', (e) => decorate(doc, e.pageNumber));
    s.classList.toggle('fields-plain', !F.highlighted);
    readFields(doc).then(() => { if (active() === doc) attach(doc); }, () => {});
  }

  function showValue(doc, id) {
    const input = inputOf(doc, id);
    if (!input || !input.matches(INPUTS)) return;
    const f = (doc.formFields || []).find((x) => x.id === id);
    const raw = storageOf(doc).getRawValue(id);
    const value = raw !== undefined ? raw.value : f ? currentValue(f, undefined) : undefined;
    if (input.type === 'checkbox' || input.type === 'radio') {
      input.checked = value === true;
    } else if (input.tagName === 'SELECT') {
      showChoice(input, value);
    } else {
      input.value = value === undefined || value === null ? '' : String(value);
    }
  }

  function showChoice(select, value) {
    const wanted = new Set([].concat(value === undefined || value === null ? [] : value).map(String));
    let any = false;
    for (const o of select.options) {
      o.selected = !o.dataset.ombraBlank && wanted.has(o.value);
      any = any || o.selected;
    }
    if (any || select.multiple) return;
    let empty = select.querySelector('option[data-ombra-blank]');
    if (!empty) {
      empty = document.createElement('option');
      empty.value = ' ';
      empty.textContent = '';
      empty.hidden = true;
      empty.dataset.ombraBlank = '';
      select.prepend(empty);
    }
    empty.selected = true;
  }

  // ---- Drawing the pages' fields ----

  function mark(doc, page) {
    const layer = doc.scroller && doc.scroller.querySelector(`.page[data-page-number="${page}"] .annotationLayer`);
    if (!layer) return;
    for (const el of layer.querySelectorAll('[data-element-id]')) {
      el.classList.toggle('field-missing', doc.missingFields.has(el.dataset.elementId));
    }
    if (!doc.formsLocked) return;
    for (const el of layer.querySelectorAll(INPUTS)) {
      el.disabled = true;
      el.title = doc.formsLocked;
    }
  }

  function decorate(doc, page) {
    const ui = signUI();
    const drawn = ui && typeof ui.drawFields === 'function' ? ui.drawFields(doc, page) : null;
    mark(doc, page);
    if (drawn && typeof drawn.then === 'function') drawn.then(() => mark(doc, page), () => {});
  }

  function decorateAll(doc) {
    for (let n = 1; n <= doc.pageCount(); n++) decorate(doc, n);
  }

  // ---- The active document ----

  function say(text) {
    const note = $('form-note');
    const words = $('form-note-text');
    if (!note || !words) return;
    words.textContent = String(text || '');
    note.hidden = !text;
  }

  async function attach(doc) {
    say('');
    drawState();
    if (!isPdf(doc) || !doc.flushFields) return;
    const fields = await readFields(doc);
    if (active() !== doc) return;
    let permissions = null;
    try { permissions = await doc.permissions(); } catch (e) { permissions = null; }
    doc.formsLocked = lockOf(doc, permissions);
    doc.formsScripted = fields.some((f) => f.scripted) || (await scriptedDocument(doc));
    if (active() !== doc) return;
    say(noteOf({
      pureXfa: Boolean(doc.pdf.isPureXfa),
      fillable: fields.some(isFillable),
      scripted: doc.formsScripted,
      locked: doc.formsLocked,
      signed: doc.signed,
      certified: doc.certified,
    }));
    drawState();
    decorateAll(doc);
  }

  // ---- Moving between fields ----

  async function focusField(doc, f) {
    if (doc.page() !== f.page) doc.goToPage(f.page, { jump: true });
    let input = null;
    for (let i = 0; i < WAIT_TRIES && !input; i++) {
      input = inputOf(doc, f.id);
      if (!input) await pause(WAIT_STEP_MS);
    }
    if (!input) return false;
    input.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    input.focus({ preventScroll: true });
    F.lastField = { doc, id: f.id };
    drawState();
    return true;
  }

  async function step(direction, byTab) {
    const doc = active();
    const fields = ordered(doc);
    if (fields.length === 0) return;
    const last = F.lastField && F.lastField.doc === doc ? fields.findIndex((f) => f.id === F.lastField.id) : -1;
    const target = fields[stepIndex(fields.length, last, direction)];
    F.lastField = { doc, id: target.id };
    const focused = await focusField(doc, target);
    const ui = signUI();
    if (!focused || byTab || target.kind !== 'signature' || target.signed || !ui || typeof ui.loadFields !== 'function') return;
    const onPage = (await ui.loadFields(doc, target.page)) || [];
    const field = onPage.find((x) => x.name === target.name);
    if (field && !field.signed && typeof ui.signField === 'function') ui.signField({ page: target.page, rect: field.rect, name: field.name, label: field.label || target.label });
  }

  function onKey(e) {
    const tab = e.key === 'Tab' || e.keyCode === 9;
    if (!tab || e.ctrlKey || e.altKey || e.metaKey) return;
    const doc = active();
    const t = e.target;
    if (!doc || !doc.scroller || !t || !t.closest || !doc.scroller.contains(t) || !t.closest('.annotationLayer')) return;
    const holder = t.closest('[data-element-id]');
    const fields = ordered(doc);
    const at = holder ? fields.findIndex((f) => f.id === holder.dataset.elementId) : -1;
    const direction = e.shiftKey ? -1 : 1;
    if (at < 0 || at + direction < 0 || at + direction >= fields.length) return;
    e.preventDefault();
    F.lastField = { doc, id: fields[at].id };
    step(direction, true);
  }

  // ---- Check, Clear, Reset ----

  function checkRequired() {
    const doc = active();
    if (!isPdf(doc) || !doc.formFields) return;
    doc.flushFields();
    const fields = doc.formFields;
    const required = requiredOnes(fields);
    const empty = required.filter((f) => isEmpty(f, (g) => valueOf(doc, g), fields));
    doc.missingFields = new Set(empty.map((f) => f.id));
    decorateAll(doc);
    say(requiredMessage(required, empty, doc.formsScripted));
    if (empty.length > 0) focusField(doc, empty[0]);
  }

  function clearField() {
    const doc = active();
    if (!F.lastField || F.lastField.doc !== doc || doc.formsLocked) return;
    const input = inputOf(doc, F.lastField.id);
    if (!input || !input.matches(INPUTS) || input.disabled || input.readOnly) return;
    const fire = (...types) => { for (const t of types) input.dispatchEvent(new Event(t, { bubbles: true })); };
    if (input.type === 'checkbox' || input.type === 'radio') {
      input.checked = false;
      fire('change');
    } else if (input.tagName === 'SELECT') {
      for (const o of input.options) o.selected = false;
      fire('input', 'change');
    } else {
      input.value = '';
      fire('input', 'change');
    }
    input.focus({ preventScroll: true });
  }

  async function reset() {
    const doc = active();
    if (!isPdf(doc) || !doc.formFields || doc.formsLocked) return;
    doc.flushFields();
    const answer = await app.dialog.ask({
      title: 'Reset form',
      text: `Put every field of \u201c${doc.name}\u201d back to its default value? You can undo this.`,
      buttons: [{ label: 'Reset', value: 'reset', primary: true }, { label: 'Cancel', value: 'cancel' }],
      cancel: 'cancel',
    });
    if (answer !== 'reset') return;
    const storage = storageOf(doc);
    const changes = resetChanges(doc.formFields, (id) => storage.getRawValue(id));
    const set = setOf(doc);
    if (changes.length === 0 || !set) {
      say('Every field already has its default value.');
      return;
    }
    for (const c of changes) set.onField(c.id, c.after);
    set.applyFields(changes, 'Reset form');
    doc.annotations.changed('edit');
  }

  // ---- The Forms tab ----

  function highlight(on) {
    F.highlighted = Boolean(on);
    for (const d of list()) if (d.scroller) d.scroller.classList.toggle('fields-plain', !F.highlighted);
    const b = $('form-highlight');
    if (b) {
      b.setAttribute('aria-pressed', String(F.highlighted));
      b.classList.toggle('active', F.highlighted);
    }
  }

  function tip(button, reason) {
    button.title = reason || F.names.get(button.id) || '';
  }

  function drawState() {
    const doc = active();
    const fields = ordered(isPdf(doc) ? doc : null);
    const locked = isPdf(doc) ? doc.formsLocked : null;
    let reason = null;
    if (!doc) reason = 'Open a PDF first';
    else if (fields.length === 0) reason = 'No supported form fields found';
    else if (locked) reason = locked;
    for (const id of BUTTONS) {
      const b = $(id);
      if (!b) continue;
      b.disabled = !doc || fields.length === 0 || (id !== 'form-highlight' && Boolean(locked));
      tip(b, reason);
    }
    const clear = $('form-clear');
    if (!clear) return;
    const last = F.lastField && F.lastField.doc === doc ? fields.find((f) => f.id === F.lastField.id) : null;
    const usable = fields.length > 0 && !locked && last && last.kind !== 'signature';
    clear.disabled = !usable;
    tip(clear, usable ? null : reason || 'Click in a field to clear it');
  }

  function init(options) {
    app = options || {};
    F.docs = (options && options.docs) || null;
    if (!F.docs) return;
    for (const id of BUTTONS.concat('form-clear')) {
      const b = $(id);
      if (b) F.names.set(id, b.getAttribute('aria-label') || b.textContent.trim());
    }
    const wire = (id, fn) => { const b = $(id); if (b) b.addEventListener('click', fn); };
    wire('form-highlight', () => highlight(!F.highlighted));
    wire('form-prev', () => step(-1, false));
    wire('form-next', () => step(1, false));
    wire('form-check', checkRequired);
    wire('form-clear', clearField);
    wire('form-reset', () => { reset().catch((e) => console.error(e)); });
    wire('form-note-close', () => say(''));
    // Clear must not take the focus from the field it clears.
    const clear = $('form-clear');
    if (clear) clear.addEventListener('mousedown', (e) => e.preventDefault());
    document.addEventListener('keydown', onKey);
    F.docs.on('loaded', adopt);
    F.docs.on('active', (doc) => { attach(doc || null); });
    F.docs.on('closed', (doc) => { if (F.lastField && F.lastField.doc === doc) F.lastField = null; });
    for (const d of list()) adopt(d);
    highlight(true);
    attach(active());
  }

  Object.assign(F, {
    init, adopt, attach, showValue, decorate, decorateAll, highlight, focusField, step, checkRequired, clearField, reset, say, drawState, rules,
  });
  root.OmbraForms = F;
})(typeof window !== 'undefined' ? window : globalThis);
