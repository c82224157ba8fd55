// OmbraDocuments: the open documents in tab order, the one on screen, the tab strip, opening,
// reloading and closing. Each document's events reach the page through here, and only while that
// document is the active one, so a background document never redraws the ribbon.
(function () {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const PASSED_ON = ['page', 'scale', 'rotation', 'history', 'selection', 'failed', 'render-failed'];
  const $ = (id) => document.getElementById(id);

  const listeners = new Map();

  const Docs = {
    list: [],
    active: null,
    invoke: null,
    requestClose: null,
    /** The listeners by event type, in the order they run. */
    get listeners() { return listeners; },
  };

  Docs.on = function on(type, listener) {
    if (!listeners.has(type)) listeners.set(type, []);
    listeners.get(type).push(listener);
  };

  Docs.off = function off(type, listener) {
    const list = listeners.get(type);
    const at = list ? list.indexOf(listener) : -1;
    if (at >= 0) list.splice(at, 1);
  };

  Docs.emit = function emit(type, detail) {
    for (const l of (listeners.get(type) || []).slice()) {
      try { l(detail); } catch (e) { console.error(e); }
    }
  };

  // ---- The active document's state ----
  // Saving and the annotation page report into each document's state; the one "state" event tells
  // every region that shows it (the save status, the window title, the phone layout).

  const states = new WeakMap();
  const savedWord = (modified) => (modified ? { text: 'Unsaved', className: 'unsaved', title: '' } : { text: 'Saved', className: 'saved', title: '' });

  function stateOf(doc) {
    if (!states.has(doc)) {
      const modified = Boolean(doc.modified);
      // `kept`: a refusal's words, shown again while the document stays unsaved.
      states.set(doc, { modified, save: savedWord(modified), kept: null, canUndo: false, canRedo: false });
    }
    return states.get(doc);
  }

  function pageOf(doc) {
    if (typeof doc.page !== 'function' || typeof doc.pageCount !== 'function') return null;
    const count = doc.pageCount();
    return count > 0 ? { number: doc.page(), count } : null;
  }

  /** {document, modified, save {text, className, title}, kept, canUndo, canRedo, page {number, count}}. */
  Docs.state = function state(doc = Docs.active) {
    if (!doc) return { document: null, modified: false, save: null, kept: null, canUndo: false, canRedo: false, page: null };
    const s = stateOf(doc);
    return { document: doc, modified: s.modified, save: Object.assign({}, s.save), kept: s.kept, canUndo: s.canUndo, canRedo: s.canRedo, page: pageOf(doc) };
  };

  /** Merges `patch` into a document's state (`save` field by field); the active one's is told at once. */
  Docs.report = function report(doc, patch) {
    if (!doc) return;
    const s = stateOf(doc);
    const { save, ...rest } = patch || {};
    Object.assign(s, rest);
    if (save) s.save = Object.assign({}, s.save, save);
    if (doc === Docs.active) Docs.emit('state', Docs.state(doc));
  };

  /** The bridge through the list's field, so a test hook set on it reaches every document. */
  const call = (name, args, options) => Docs.invoke(name, args, options);

  Docs.init = function init(record) {
    app = record || {};
    Docs.invoke = app.invoke || null;
    const show = $('password-show');
    if (show) show.addEventListener('change', () => { $('password-input').type = show.checked ? 'text' : 'password'; });
  };

  // ---- The password question ----

  function askPassword(name, again) {
    const dialog = $('password-dialog');
    const form = $('password-form');
    const input = $('password-input');
    $('password-note').textContent = `“${name}” is protected. Type its password to open it.`;
    $('password-error').hidden = !again;
    input.value = '';
    input.type = $('password-show').checked ? 'text' : 'password';
    return new Promise((resolve) => {
      const cancelButton = $('password-cancel');
      const finish = (value) => {
        form.removeEventListener('submit', onSubmit);
        cancelButton.removeEventListener('click', onCancel);
        dialog.removeEventListener('cancel', onEscape);
        if (dialog.open) dialog.close();
        resolve(value);
      };
      const onSubmit = (e) => { e.preventDefault(); finish(input.value); };
      const onCancel = () => finish(null);
      const onEscape = (e) => { e.preventDefault(); finish(null); };
      form.addEventListener('submit', onSubmit);
      cancelButton.addEventListener('click', onCancel);
      dialog.addEventListener('cancel', onEscape);
      dialog.showModal();
      input.focus();
    });
  }

  // ---- Opening ----

  function viewFor(kind) {
    if (!kind || kind === 'pdf') return window.OmbraPdfDocument;
    if (kind === 'xps') return window.OmbraXpsDocument;
    return window.OmbraBookDocument;
  }

  function showOnly(doc) {
    const host = $('viewer-host');
    host.hidden = doc === null;
    for (const d of Docs.list) if (d !== doc) d.hide();
    if (doc) doc.show();
  }

  // A document that did not open lets its id go (unwatched), unless a reload's id is the one the
  // document on screen still reads from.
  async function release(chosen, replacing) {
    if (!replacing) await call('close_pdf', { id: chosen.id }).catch(() => {});
  }

  async function openOne(chosen, replacing) {
    const opened = await call('open_document', { id: chosen.id });
    const View = viewFor(opened.kind);
    if (!View) {
      await release(chosen, replacing);
      throw new Error('Ombra cannot show this kind of document yet.');
    }
    const doc = new View({
      id: chosen.id,
      name: opened.name || chosen.name,
      opened,
      invoke: call,
      host: $('viewer-host'),
      askPassword,
      openExternal: (url) => Docs.emit('external-link', url),
      openLinked: (path) => openLinked(chosen.id, path),
      reading: settings() && settings().values ? settings().values.book : null,
      startAt: settings() && settings().bookPlace && opened.key ? settings().bookPlace(opened.key) : null,
    });
    // A PDF's signature facts come once the back end has read the whole file, while the first
    // page is drawn; the document joins the list only with them.
    const facts = opened.kind === 'pdf' ? call('document_facts', { id: chosen.id }) : Promise.resolve(opened);
    facts.catch(() => {});
    const host = $('viewer-host');
    host.hidden = false;
    // A reload loads over the document it replaces, which stays drawn until the new one is open.
    if (!replacing) for (const d of Docs.list) d.hide();
    try {
      await doc.load();
    } catch (e) {
      await release(chosen, replacing);
      showOnly(Docs.active);
      throw e;
    }
    // What follows the loading (annotations, forms, thumbnails) waits while someone types at the start.
    if (app.launch) await app.launch.typingPause();
    try {
      Object.assign(opened, await facts);
    } catch (e) {
      doc.keepId = Boolean(replacing);
      await doc.destroy();
      showOnly(Docs.active);
      throw e;
    }
    doc.signatureCount = Number(opened.signatures) || 0;
    doc.signed = doc.signatureCount > 0;
    doc.certified = Boolean(opened.certified);
    if (replacing) Docs.list.splice(Docs.list.indexOf(replacing), 1, doc);
    else Docs.list.push(doc);
    Docs.emit('loaded', doc);
    for (const type of PASSED_ON) doc.on(type, (detail) => { if (Docs.active === doc) Docs.emit(type, detail); });
    doc.on('page', () => { if (Docs.active === doc) Docs.emit('state', Docs.state(doc)); });
    return doc;
  }

  Docs.openOne = (chosen) => openOne(chosen, null);

  const settings = () => app.settings || null;

  /** A Markdown file linked from an open one, granted by the native side and opened in a tab. */
  async function openLinked(fromId, path) {
    let problems;
    try {
      problems = await Docs.openChosen([await call('markdown_open_linked', { id: fromId, path })]);
    } catch (e) {
      problems = [(e && e.message) || String(e)];
    }
    if (problems.length > 0) Docs.emit('problems', problems);
  }

  Docs.openChosen = async function openChosen(chosen) {
    // The engine's worker loads while the first document is described and read. The name is only
    // a hint (the kind is told by open_document): a book named .pdf costs a worker, no more.
    const Pdf = window.OmbraPdfDocument;
    if ((chosen || []).some((c) => /\.pdf$/i.test((c && c.name) || '')) && Pdf && Pdf.warm) Pdf.warm();
    const problems = [];
    let last = null;
    for (const c of chosen || []) {
      try {
        last = await openOne(c, null);
      } catch (e) {
        if (!(e && e.cancelled)) problems.push(`${c.name}: ${(e && e.message) || String(e)}`);
      }
    }
    if (last) Docs.activate(last, { focus: !typingInField() });
    return problems;
  };

  /** A person typing into a field while documents open keeps typing there. */
  function typingInField() {
    const a = document.activeElement;
    const text = a && a.tagName === 'INPUT' && /^(text|search|password|number|email|url|tel)$/.test(a.type);
    return Boolean(a && (a.isContentEditable || a.tagName === 'TEXTAREA' || (text && !a.closest('.doc-view'))));
  }

  // ---- Showing, closing, reloading ----

  /** Shows `doc` (or none); it takes the focus unless `focus` is false. */
  Docs.activate = function activate(doc, { focus = true } = {}) {
    Docs.active = doc || null;
    showOnly(Docs.active);
    Docs.drawTabs();
    Docs.emit('active', Docs.active);
    Docs.emit('state', Docs.state());
    if (focus && Docs.active && Docs.active.scroller) Docs.active.scroller.focus({ preventScroll: true });
  };

  Docs.close = async function close(doc) {
    const at = Docs.list.indexOf(doc);
    if (at < 0) return;
    Docs.list.splice(at, 1);
    await doc.destroy();
    if (Docs.active === doc) Docs.activate(Docs.list[Math.min(at, Docs.list.length - 1)] || null);
    else Docs.drawTabs();
    Docs.emit('closed', doc);
  };

  Docs.reload = async function reload(doc) {
    if (!Docs.list.includes(doc)) return undefined;
    const place = typeof doc.location === 'function' ? doc.location() : null;
    if (doc.annotations && doc.annotations.pending) await Promise.resolve(doc.annotations.pending).catch(() => {});
    let fresh;
    try {
      fresh = await openOne({ id: doc.id, name: doc.name }, doc);
    } catch (e) {
      return false;
    }
    doc.keepId = true;
    await doc.destroy();
    Docs.activate(fresh);
    if (place && place.cfi && fresh.goToPlace) fresh.goToPlace(place.cfi);
    else if (place) fresh.goToPage(place.page);
    return true;
  };

  // ---- The tab strip ----

  function tab(doc) {
    const on = doc === Docs.active;
    const t = document.createElement('div');
    t.className = 'doc-tab' + (on ? ' active' : '');
    t.setAttribute('role', 'tab');
    t.setAttribute('aria-selected', String(on));
    t.tabIndex = on ? 0 : -1;
    t.title = doc.name;
    const name = document.createElement('span');
    name.className = 'doc-tab-name';
    name.textContent = doc.name;
    const dot = document.createElement('span');
    dot.className = 'doc-tab-dot';
    dot.title = 'Unsaved changes';
    dot.setAttribute('aria-label', 'Unsaved changes');
    dot.hidden = !doc.modified;
    const x = document.createElement('button');
    x.type = 'button';
    x.className = 'status-btn doc-tab-close';
    x.textContent = '×';
    x.title = `Close ${doc.name}`;
    x.setAttribute('aria-label', `Close ${doc.name}`);
    x.addEventListener('click', (e) => {
      e.stopPropagation();
      if (typeof Docs.requestClose === 'function') Docs.requestClose(doc);
      else Docs.close(doc);
    });
    t.append(name, dot, x);
    t.addEventListener('click', () => Docs.activate(doc));
    t.addEventListener('keydown', (e) => {
      if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
      e.preventDefault();
      const n = Docs.list.length;
      const next = Docs.list[(Docs.list.indexOf(doc) + (e.key === 'ArrowRight' ? 1 : -1) + n) % n];
      Docs.activate(next);
      const focused = $('doc-tabs').querySelector('.doc-tab.active');
      if (focused) focused.focus();
    });
    return t;
  }

  Docs.drawTabs = function drawTabs() {
    const strip = $('doc-tabs');
    strip.hidden = !window.Ombra.showsTabStrip(Docs.list.length);
    strip.replaceChildren(...(strip.hidden ? [] : Docs.list.map(tab)));
  };

  window.OmbraDocuments = Docs;
})();
