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
    /** The document the last openChosen showed, newly opened or already open; null when none. */
    lastShown: null,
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
    wireStrip();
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

  /** The file a description names: its path's key, or null when the back end gives none. */
  const fileKey = (opened) => (opened && typeof opened.key === 'string' && opened.key !== '' ? opened.key : null);

  /** The open document of that file, or null. */
  const openAlready = (key) => (key === null ? null : Docs.list.find((d) => fileKey(d.opened) === key) || null);

  // The openings under way by file, so that the same file picked twice in a row opens one tab.
  const opening = new Map();

  /** A file opened again shows the tab it is in: the new grant goes, the document is the one open. */
  async function sameFile(chosen, opened) {
    const key = fileKey(opened);
    const open = openAlready(key);
    const under = key !== null ? opening.get(key) : null;
    if (!open && !under) return null;
    await release(chosen, null);
    return open || under;
  }

  async function openOne(chosen, replacing) {
    const opened = await call('open_document', { id: chosen.id });
    const same = replacing ? null : await sameFile(chosen, opened);
    if (same) return same;
    const key = fileKey(opened);
    if (key === null || replacing) return build(chosen, opened, replacing);
    const made = build(chosen, opened, replacing);
    opening.set(key, made);
    made.catch(() => {}).then(() => { if (opening.get(key) === made) opening.delete(key); });
    return made;
  }

  /** `taking`: the background tab whose place the document takes once it is open. */
  async function build(chosen, opened, replacing, taking = null) {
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
    if (taking && !Docs.list.includes(taking)) {
      // Its tab was closed while it opened.
      await doc.destroy();
      showOnly(Docs.active);
      throw Object.assign(new Error('closed'), { cancelled: true });
    }
    if (replacing || taking) Docs.list.splice(Docs.list.indexOf(replacing || taking), 1, doc);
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

  // ---- Documents in background tabs ----
  // Of many documents opened at once, the first is shown as it opens; each of the others waits
  // in a tab of its own with no more than its description and its id, until it is first shown.

  class Waiting {
    constructor(chosen, opened) {
      this.id = chosen.id;
      this.name = opened.name || chosen.name;
      this.kind = opened.kind;
      this.opened = opened;
      this.waiting = true;
      this.modified = false;
      this.keepId = false;
      this.opening = null;
    }

    show() {}

    hide() {}

    on() {}

    async destroy() {
      if (!this.keepId) await call('close_pdf', { id: this.id }).catch(() => {});
    }
  }

  /** A document described and put in a tab of its own, not read; null for a file open already. */
  async function waitIn(chosen) {
    const opened = await call('open_document', { id: chosen.id });
    if (await sameFile(chosen, opened)) return null;
    const doc = new Waiting(chosen, opened);
    Docs.list.push(doc);
    return doc;
  }

  /** Opens a waiting document in its tab and shows it; a failure closes the tab and is said. */
  function showWaiting(waiting, options) {
    if (!waiting.opening) {
      waiting.opening = build({ id: waiting.id, name: waiting.name }, waiting.opened, null, waiting).then((doc) => {
        if (app.commands && typeof app.commands.applyRememberedView === 'function') app.commands.applyRememberedView(doc);
        Docs.activate(doc, options);
      }, (e) => {
        // A tab closed while its document opened is not a problem.
        const at = Docs.list.indexOf(waiting);
        if (at < 0) return;
        Docs.list.splice(at, 1);
        if (!Docs.list.includes(Docs.active)) Docs.activate(Docs.list[Math.min(at, Docs.list.length - 1)] || null);
        else Docs.drawTabs();
        if (!(e && e.cancelled)) Docs.emit('problems', [`${waiting.name}: ${(e && e.message) || String(e)}`]);
      });
    }
    // The document that was shown may have just closed: none is active until this one is open.
    if (Docs.active && !Docs.list.includes(Docs.active)) Docs.active = null;
    Docs.drawTabs();
    return waiting.opening;
  }

  /**
   * "Opening 12 of 50…" in the status bar, with a button that stops the opening; `stopped`
   * turns true when it is pressed.
   */
  function backgroundProgress(total) {
    const place = $('sb-background');
    const progress = { stopped: false, at() {}, done() {} };
    if (!place) return progress;
    const words = document.createElement('span');
    const stop = document.createElement('button');
    stop.type = 'button';
    stop.className = 'status-btn sb-stop';
    stop.textContent = 'Stop';
    stop.title = 'Stop opening the other documents';
    stop.addEventListener('click', () => { progress.stopped = true; });
    place.replaceChildren(words, stop);
    progress.at = (n) => { words.textContent = `Opening ${n} of ${total}\u2026`; };
    progress.done = () => place.replaceChildren();
    return progress;
  }

  /** The documents after the one shown, each into a background tab, while that one is in use. */
  async function openBehind(chosen, before, total) {
    const problems = [];
    const progress = backgroundProgress(total);
    for (let i = 0; i < chosen.length; i++) {
      if (progress.stopped) {
        await Promise.all(chosen.slice(i).map((c) => release(c, null)));
        break;
      }
      progress.at(before + i + 1);
      try {
        if (await waitIn(chosen[i])) Docs.drawTabs();
      } catch (e) {
        await release(chosen[i], null);
        problems.push(`${chosen[i].name}: ${(e && e.message) || String(e)}`);
      }
    }
    progress.done();
    if (problems.length > 0) Docs.emit('problems', problems);
  }

  /**
   * Opens chosen documents in tabs and shows the last. With `background`, the first is opened
   * and shown at once and the others wait in background tabs, opened behind it (`Docs.behind`
   * settles when they are in); the problems answered are the first one's.
   */
  Docs.openChosen = async function openChosen(chosen, { background = false } = {}) {
    const list = chosen || [];
    if (!background || list.length < 2) return openShown(list);
    // The first that opens is the one shown.
    const problems = [];
    let at = 0;
    do {
      problems.push(...await openShown(list.slice(at, at + 1)));
      at += 1;
    } while (!Docs.lastShown && at < list.length);
    if (at < list.length) Docs.behind = openBehind(list.slice(at), at, list.length).catch((e) => console.error(e));
    return problems;
  };

  /** Settles once the documents opened behind the one shown are in their tabs. */
  Docs.behind = Promise.resolve();

  async function openShown(chosen) {
    // The engine's worker loads while the first document is described and read. The name is only
    // a hint (the kind is told by open_document): a book named .pdf costs a worker, no more.
    const Pdf = window.OmbraPdfDocument;
    if ((chosen || []).some((c) => /\.pdf$/i.test((c && c.name) || '')) && Pdf && Pdf.warm) Pdf.warm();
    const problems = [];
    let last = null;
    for (const c of chosen || []) {
      const note = openingNote(c.name);
      try {
        last = await openOne(c, null);
      } catch (e) {
        if (!(e && e.cancelled)) problems.push(`${c.name}: ${(e && e.message) || String(e)}`);
      } finally {
        note.remove();
      }
    }
    Docs.lastShown = last;
    if (last) Docs.activate(last, { focus: !typingInField() });
    return problems;
  }

  /**
   * "Opening name…" from the moment a file is chosen. The File page covers the documents until one
   * has opened, so there it is said above the page; a view says it itself once it is built.
   */
  function openingNote(name) {
    const shell = app.shell;
    if (!shell || typeof shell.backstageOpen !== 'function' || !shell.backstageOpen()) return { remove() {} };
    const note = document.createElement('div');
    note.className = 'doc-loading doc-opening';
    note.setAttribute('role', 'status');
    note.textContent = `Opening ${name}\u2026`;
    document.body.append(note);
    return note;
  }

  /** A person typing into a field while documents open keeps typing there. */
  function typingInField() {
    const a = document.activeElement;
    const text = a && a.tagName === 'INPUT' && /^(text|search|password|number|email|url|tel)$/.test(a.type);
    return Boolean(a && (a.isContentEditable || a.tagName === 'TEXTAREA' || (text && !a.closest('.doc-view'))));
  }

  // ---- Showing, closing, reloading ----

  /** Shows `doc` (or none); it takes the focus unless `focus` is false. */
  Docs.activate = function activate(doc, { focus = true } = {}) {
    if (doc && doc.waiting) {
      showWaiting(doc, { focus });
      return;
    }
    Docs.active = doc || null;
    showOnly(Docs.active);
    Docs.drawTabs();
    Docs.emit('active', Docs.active);
    Docs.emit('state', Docs.state());
    if (focus && Docs.active && Docs.active.scroller) Docs.active.scroller.focus({ preventScroll: true });
  };

  /** Ends a document and what was made for it: its view and engine, then its annotation layer. */
  async function letGo(doc) {
    if (Docs.lastShown === doc) Docs.lastShown = null;
    try {
      await doc.destroy();
    } finally {
      const layer = doc.annotations;
      if (layer && typeof layer.destroy === 'function') layer.destroy();
    }
  }

  Docs.close = async function close(doc) {
    const at = Docs.list.indexOf(doc);
    if (at < 0) return;
    Docs.list.splice(at, 1);
    // The window moves on at once; the engine lets go of the document in its own time.
    const released = letGo(doc);
    if (Docs.active === doc) Docs.activate(Docs.list[Math.min(at, Docs.list.length - 1)] || null);
    else Docs.drawTabs();
    await released;
    Docs.emit('closed', doc);
  };

  Docs.reload = async function reload(doc) {
    if (!Docs.list.includes(doc)) return undefined;
    // Nothing of it is read yet: its description is made again.
    if (doc.waiting) {
      try {
        doc.opened = await call('open_document', { id: doc.id });
      } catch (e) {
        return false;
      }
      return true;
    }
    const place = typeof doc.location === 'function' ? doc.location() : null;
    if (doc.annotations && doc.annotations.pending) await Promise.resolve(doc.annotations.pending).catch(() => {});
    let fresh;
    try {
      fresh = await openOne({ id: doc.id, name: doc.name }, doc);
    } catch (e) {
      return false;
    }
    doc.keepId = true;
    await letGo(doc);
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
      Docs.activate(next, { focus: false });
      focusActiveTab();
    });
    return t;
  }

  function focusActiveTab() {
    const on = $('doc-tabs').querySelector('.doc-tab.active');
    if (on) on.focus();
  }

  /** Redraws the strip; the focus stays on the strip's active tab when it was in the strip. */
  Docs.drawTabs = function drawTabs() {
    const strip = $('doc-tabs');
    const bar = $('doc-tabs-bar');
    const focused = strip.contains(document.activeElement);
    strip.hidden = !window.Ombra.showsTabStrip(Docs.list.length);
    if (bar) bar.hidden = strip.hidden;
    strip.replaceChildren(...(strip.hidden ? [] : Docs.list.map(tab)));
    closeMenu();
    fitStrip();
    if (focused) focusActiveTab();
  };

  // ---- Tabs beyond the strip's width ----
  // The active tab is always scrolled into the strip; the wheel scrolls it sideways, and while
  // some tabs are out of sight a button lists every open document.

  /** Brings the active tab into the strip by the least scroll, and offers the list when tabs are hidden. */
  function fitStrip() {
    const strip = $('doc-tabs');
    const all = $('doc-tabs-all');
    if (!strip || strip.hidden) return;
    const on = strip.querySelector('.doc-tab.active');
    if (on) {
      const left = on.offsetLeft - strip.offsetLeft;
      const right = left + on.offsetWidth;
      if (left < strip.scrollLeft) strip.scrollLeft = left;
      else if (right > strip.scrollLeft + strip.clientWidth) strip.scrollLeft = right - strip.clientWidth;
    }
    if (all) all.hidden = strip.scrollWidth <= strip.clientWidth + 1;
  }

  function closeMenu() {
    const menu = $('doc-tabs-menu');
    const all = $('doc-tabs-all');
    if (!menu || menu.hidden) return;
    menu.hidden = true;
    menu.replaceChildren();
    if (all) all.setAttribute('aria-expanded', 'false');
  }

  function openMenu() {
    const menu = $('doc-tabs-menu');
    const all = $('doc-tabs-all');
    const items = Docs.list.map((doc) => {
      const item = document.createElement('button');
      item.type = 'button';
      item.className = 'doc-tabs-item';
      item.setAttribute('role', 'menuitemradio');
      item.setAttribute('aria-checked', String(doc === Docs.active));
      item.tabIndex = -1;
      item.textContent = doc.name + (doc.modified ? ' \u2022' : '');
      item.title = doc.name;
      item.addEventListener('click', () => {
        closeMenu();
        Docs.activate(doc);
      });
      return item;
    });
    menu.replaceChildren(...items);
    menu.hidden = false;
    all.setAttribute('aria-expanded', 'true');
    const current = items[Math.max(0, Docs.list.indexOf(Docs.active))];
    if (current) current.focus();
  }

  function wireStrip() {
    const strip = $('doc-tabs');
    const all = $('doc-tabs-all');
    const menu = $('doc-tabs-menu');
    if (!strip || !all || !menu) return;
    strip.addEventListener('wheel', (e) => {
      const by = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
      if (!by || strip.scrollWidth <= strip.clientWidth) return;
      e.preventDefault();
      strip.scrollLeft += e.deltaMode === 1 ? by * 16 : by;
    }, { passive: false });
    all.addEventListener('click', () => (menu.hidden ? openMenu() : closeMenu()));
    menu.addEventListener('keydown', (e) => {
      const items = [...menu.querySelectorAll('.doc-tabs-item')];
      const at = items.indexOf(document.activeElement);
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        closeMenu();
        all.focus();
      } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const next = items[(at + (e.key === 'ArrowDown' ? 1 : -1) + items.length) % items.length];
        if (next) next.focus();
      }
    });
    document.addEventListener('pointerdown', (e) => {
      if (!menu.hidden && !menu.contains(e.target) && e.target !== all) closeMenu();
    }, true);
    window.addEventListener('resize', fitStrip);
  }

  window.OmbraDocuments = Docs;
})();
