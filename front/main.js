// The page's start: the one place that wires the page's modules together, in the order of the
// page's start. It runs last of the classic scripts, builds the page record (the bridge's invoke,
// the modules and the services) and hands it to every module's init; no other module finds another
// by its global. A module missing at start stops the start with a sentence on screen.
(function () {
  'use strict';

  /** The maker's online help, opened in the browser. */
  const HELP_ADDRESS = 'https://tavostudio.com/help/ombra/';
  const OUTSIDE_LINK = /^(?:https?|mailto):/i;
  const APP_ID = 'ombra';
  const APP_NAME = 'Ombra';
  const NO_DOCUMENT_TAB_TIP = 'Open a document first';
  /** A book's zoom is its text size, in a narrower range than a page's. */
  const BOOK_ZOOM_MIN = 0.5;
  const BOOK_ZOOM_MAX = 3;
  const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta']);

  const bridge = window.TavoBridge || null;
  /** The bridge's command function, or null when the page runs outside the application. */
  const invoke = bridge && bridge.core && typeof bridge.core.invoke === 'function' ? bridge.core.invoke : null;

  /** The page's modules by their name in the page record, and the global each one publishes. */
  const MODULES = {
    layout: 'OmbraLayout', launch: 'OmbraLaunch', titlebar: 'TavoTitlebar', icons: 'ShellIcons', ribbonCollapse: 'TavoRibbonCollapse',
    panes: 'Panes', about: 'TavoAbout', account: 'Account', reveal: 'TavoReveal', wheelZooms: 'TavoWheelZoom',
    pdfDocument: 'OmbraPdfDocument', pagePreview: 'OmbraPagePreview', bookDocument: 'OmbraBookDocument',
    xpsDocument: 'OmbraXpsDocument', bookAnnotationLayer: 'OmbraBookAnnotationLayer', annotate: 'OmbraAnnotateUI',
    forms: 'OmbraForms', dialog: 'OmbraDialog', saving: 'OmbraSaving', docs: 'OmbraDocuments', start: 'OmbraStart',
    nav: 'OmbraNav', commands: 'OmbraCommands', print: 'OmbraPrint',
    properties: 'OmbraProperties', settings: 'OmbraSettings', signatures: 'OmbraSignatures',
    certificates: 'OmbraCertificates', sync: 'OmbraSync', signUI: 'OmbraSignUI', signPlace: 'OmbraSignPlace',
    signFields: 'OmbraSignFields', signSync: 'OmbraSignSync', signCreate: 'OmbraSignCreate',
    signaturesPane: 'OmbraSignaturesPane', menu: 'OmbraMenu', phone: 'OmbraPhone', textSelect: 'OmbraTextSelect',
  };

  /** The page record handed to every module; set at the start of start(). */
  let app = null;

  const $ = (id) => document.getElementById(id);
  const root = document.documentElement;
  const backstage = $('backstage');
  const backButton = $('backstage-back');
  const tabStrip = $('ribbon-tabs');
  const fileTab = tabStrip.querySelector('[data-tab="file"]');
  const tabs = () => Array.from(tabStrip.querySelectorAll('[data-tab]'));

  /** The tab that was current when the File page took over. */
  let rememberedTab = 'home';

  const activeDocument = () => app.docs.active || null;

  const dialogOpen = () => document.querySelector('dialog[open]') !== null;

  // ---- Icons on the controls ----

  function drawIcons() {
    const icons = app.icons;
    for (const el of document.querySelectorAll('[data-icon]')) {
      const name = el.dataset.icon;
      if (!Object.prototype.hasOwnProperty.call(icons.ICONS, name)) continue;
      const words = el.textContent.trim();
      const label = el.getAttribute('title') || words;
      if (label && !el.hasAttribute('aria-label')) el.setAttribute('aria-label', words || label);
      if (label && !el.hasAttribute('title')) el.setAttribute('title', label);
      const iconOnly = el.classList.contains('icon-only') || el.classList.contains('status-btn') || words === '';
      el.replaceChildren(icons.iconNode(document, name));
      if (!iconOnly) {
        const span = document.createElement('span');
        span.textContent = words;
        el.append(span);
      }
    }
  }

  // ---- The ribbon tabs ----

  function highlightTab(name) {
    for (const el of document.querySelectorAll('.ribbon-tab[data-tab], .ribbon-panel[data-tab]')) {
      const on = el.dataset.tab === name;
      el.classList.toggle('active', on);
      if (el.classList.contains('ribbon-tab') && el !== fileTab) el.setAttribute('aria-selected', String(on));
    }
  }

  function drawTabs() {
    const open = activeDocument() !== null;
    for (const t of tabs()) {
      if (t === fileTab) continue;
      t.setAttribute('aria-disabled', String(!open));
      if (open) t.removeAttribute('title');
      else t.title = NO_DOCUMENT_TAB_TIP;
    }
  }

  function onTabClick(event) {
    const tab = event.target.closest('.ribbon-tab[data-tab]');
    if (!tab) return;
    if (tab === fileTab) {
      showBackstage(true);
      return;
    }
    if (activeDocument() === null) return;
    rememberedTab = tab.dataset.tab;
    if (backstageOpen()) showBackstage(false);
    highlightTab(rememberedTab);
  }

  // ---- The File page ----

  function backstageOpen() {
    return !backstage.classList.contains('hidden');
  }

  /** The File page's top edge follows the tab strip, which stays visible above it. */
  function placeBackstage() {
    root.style.setProperty('--qm-tabs-height', `${Math.round(tabStrip.getBoundingClientRect().height)}px`);
  }

  const pageButton = (name) => backstage.querySelector(`.backstage-item[data-page="${CSS.escape(String(name))}"]`);

  function showBackstagePage(name) {
    const button = pageButton(name);
    const page = button && !button.disabled ? name : 'open';
    for (const b of backstage.querySelectorAll('.backstage-item[data-page]')) {
      const on = b.dataset.page === page;
      b.classList.toggle('active', on);
      if (on) b.setAttribute('aria-current', 'page');
      else b.removeAttribute('aria-current');
    }
    for (const s of backstage.querySelectorAll('.backstage-page[data-page]')) s.classList.toggle('active', s.dataset.page === page);
    if (page === 'account') drawAccount();
    if (page === 'about') app.about.fill($('about-body'));
    document.dispatchEvent(new CustomEvent('backstage-page', { detail: page }));
  }

  /** The File page, when no document is on screen and it is not open (a start that opened none). */
  function showStartPage() {
    if (activeDocument() === null && !backstageOpen()) showBackstage(true, 'open');
  }

  function showBackstage(show, page) {
    const active = activeDocument();
    if (!show && active === null) return; // nothing to go back to
    backstage.classList.toggle('hidden', !show);
    backButton.hidden = active === null;
    if (show) {
      placeBackstage();
      showBackstagePage(page || (active !== null ? 'info' : 'open'));
      const current = tabs().find((t) => t !== fileTab && t.classList.contains('active'));
      if (current) rememberedTab = current.dataset.tab;
      for (const t of tabs()) {
        t.classList.remove('active');
        if (t !== fileTab) t.setAttribute('aria-selected', 'false');
      }
      fileTab.setAttribute('aria-current', 'page');
      app.start.refresh();
    } else {
      fileTab.removeAttribute('aria-current');
      highlightTab(rememberedTab || 'home');
    }
  }

  /** The File page's "Open containing folder", for the active document. */
  function installReveal() {
    app.reveal.mount({
      nav: $('backstage-pages'),
      panel: backstage,
      enabled: () => activeDocument() !== null && invoke !== null,
      reveal: () => invoke('reveal_in_folder', { id: activeDocument().id }),
      say: (text) => app.saving.say(text),
    });
  }

  function installBackstage() {
    installReveal();
    backButton.addEventListener('click', () => showBackstage(false));
    for (const b of backstage.querySelectorAll('.backstage-item[data-page]')) {
      b.addEventListener('click', () => showBackstagePage(b.dataset.page));
    }
    document.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      if (backstageOpen() && activeDocument() !== null && !dialogOpen()) {
        e.preventDefault();
        showBackstage(false);
      }
    });
  }

  // ---- Outside links ----

  /** Hands an http, https or mailto address to the browser; anything else is dropped. */
  function openExternal(url) {
    const address = String(url ?? '');
    if (!invoke || !OUTSIDE_LINK.test(address)) return;
    invoke('open_in_browser', { url: address }).catch(() => {});
  }

  // ---- The account page ----

  let accountTurn = 0;

  async function drawAccount() {
    const turn = ++accountTurn;
    const summary = $('account-summary');
    const signIn = $('btn-sign-in');
    const signOut = $('btn-sign-out');
    const account = app.account;
    let s;
    try {
      s = await account.summary();
    } catch (e) {
      if (turn === accountTurn) summary.textContent = 'The account could not be read on this machine.';
      return;
    }
    if (turn !== accountTurn) return; // a later drawing is under way
    signIn.hidden = Boolean(s.signedIn);
    signOut.hidden = !s.signedIn;
    if (s.signedIn) {
      summary.textContent = `Signed in as ${s.name || s.username}.`;
      return;
    }
    const ended = typeof account.sessionEnded === 'function' ? account.sessionEnded() : null;
    summary.textContent = ended
      ? `${ended.reason} You have been signed out on this machine. Signing in again is all that is needed.`
      : 'Not signed in. Everything in Ombra works without an account.';
  }

  function installAccount() {
    $('btn-sign-in').addEventListener('click', async () => {
      const account = app.account;
      const summary = $('account-summary');
      summary.textContent = 'Waiting for the browser…';
      try {
        await account.signIn(APP_ID, APP_NAME);
      } catch (e) {
        summary.textContent = (e && e.message) || String(e);
        return;
      }
      await drawAccount();
      document.dispatchEvent(new CustomEvent('account-changed'));
    });
    $('btn-sign-out').addEventListener('click', async () => {
      const account = app.account;
      let failure = null;
      try {
        await account.signOut();
      } catch (e) {
        failure = (e && e.message) || String(e); // the keyring kept the token, or the settings file
      }
      await drawAccount();
      document.dispatchEvent(new CustomEvent('account-changed'));
      if (failure) $('account-summary').textContent = failure;
    });
  }

  // ---- The certificates, reached from the account page ----

  function installCertificates() {
    const certificates = app.certificates;
    const button = $('btn-certificates');
    certificates.init(app);
    button.addEventListener('click', () => certificates.manage({}).catch((e) => console.error(e)));
  }

  // ---- The Help page ----

  function installHelp() {
    $('help-about-page').addEventListener('click', () => showBackstagePage('about'));
    $('help-online').addEventListener('click', () => openExternal(HELP_ADDRESS));
    for (const link of document.querySelectorAll('.help-topics a[href^="#"]')) {
      link.addEventListener('click', (e) => {
        e.preventDefault();
        const topic = $(link.getAttribute('href').slice(1));
        if (!topic) return;
        topic.scrollIntoView({ block: 'start' });
        const heading = topic.querySelector('h3');
        if (heading) {
          heading.tabIndex = -1;
          heading.focus({ preventScroll: true });
        }
      });
    }
  }

  // ---- The ribbon's collapse, the panes and the right-click menus ----

  /** The panes; the navigation pane's key, limits and default are the launch layout's (launch-layout.js). */
  const panes = () => [
    Object.assign({ handle: 'nav-handle', variable: '--pane-nav' }, app.layout.nav),
    { handle: 'inspector-handle', variable: '--pane-inspector', key: 'ombra.inspector', min: 220, max: 520, initial: 280, edge: 'end' },
  ];

  function installRibbonAndPanes() {
    app.ribbonCollapse.init({ storageKey: app.layout.ribbonFoldedKey });
    for (const p of panes()) app.panes.resizable(Object.assign({}, p, { handle: $(p.handle) }));
    app.menu.init(app);
  }

  // ---- Ctrl and the wheel zoom the active document ----

  /** Every kind but PDF and XPS is laid out as a book. */
  const isBook = (doc) => doc !== null && doc.kind !== 'pdf' && doc.kind !== 'xps';

  function attachWheelZoom() {
    return app.wheelZooms.attach({
      get: () => { const d = activeDocument(); return d ? d.scale : 0; },
      set: (value) => { const d = activeDocument(); if (d) d.setZoom(value); },
      min: () => (isBook(activeDocument()) ? BOOK_ZOOM_MIN : window.Ombra.ZOOM_MIN),
      max: () => (isBook(activeDocument()) ? BOOK_ZOOM_MAX : window.Ombra.ZOOM_MAX),
      scroller: () => { const d = activeDocument(); return d && !isBook(d) ? d.scroller : null; },
      enabled: () => activeDocument() !== null && !backstageOpen() && !dialogOpen(),
    });
  }

  // ---- Saving ----

  /** Saving opens restored drafts the way the Open page opens chosen files. */
  function initSaving() {
    app.saving.init(Object.assign({}, app, { openChosen: (chosen) => app.start.take({ opened: chosen, refused: [] }) }));
  }

  // ---- Settings ----

  /** Applied before the launch documents open, so they open where they were left. */
  async function initSettings() {
    await app.settings.init(app);
  }

  // ---- The documents, the navigation pane and the changed-outside bar ----

  /** Opens chosen documents; the File page closes once one of them is on screen. */
  async function openChosen(chosen, options) {
    const docs = app.docs;
    const before = new Set(docs.list);
    const problems = await docs.openChosen(chosen, options);
    const added = docs.list.filter((d) => !before.has(d));
    for (const d of added) app.commands.applyRememberedView(d);
    // A file that was open already is shown in its tab, as a new one would be.
    if (added.length > 0 || docs.lastShown) showBackstage(false);
    else showStartPage();
    return problems;
  }

  /** Problem lines, through the Open page. */
  function showProblems(lines) {
    const list = [].concat(lines || []).filter(Boolean);
    if (list.length > 0) app.start.problem(list);
  }

  /** The documents' modules, in the order of the page's scripts; each keeps the page record. */
  function installDocuments() {
    for (const key of ['pdfDocument', 'pagePreview', 'bookDocument', 'xpsDocument', 'bookAnnotationLayer',
      'signPlace', 'signFields', 'signSync', 'signCreate']) app[key].init(app);
    app.docs.init(app);
    app.textSelect.init(app);
    app.start.init(Object.assign({}, app, { openChosen }));
    app.nav.init(Object.assign({}, app, {
      openExternal,
      onChange: (mode, open) => {
        $('panel-nav-check').checked = open;
        $('nav-mode-select').value = mode;
      },
    }));
    app.commands.init(app);
    app.annotate.init(app);
    app.forms.init(app);
    app.print.init(app);
    app.signatures.init(app);
    app.sync.init(app);
    app.signUI.init(app);
    app.signaturesPane.init(app);
    app.bookDocument.wireReadingGroup(app.docs);
  }

  // ---- The active document's state: the save status and the window title ----

  /** The window's title as the bridge last took it. */
  let windowTitle = null;

  /** The one writer of the save status `sb-save` and of the window title (the caption's and the window's). */
  function paintState(state) {
    const doc = state.document;
    const save = $('sb-save');
    save.hidden = doc === null;
    if (doc) {
      save.textContent = state.save.text;
      save.className = state.save.className;
      save.title = state.save.title;
    }
    const title = doc ? `${state.modified ? '\u2022 ' : ''}${doc.name} \u00b7 ${APP_NAME}` : APP_NAME;
    document.title = title;
    app.titlebar.setTitle(title);
    const w = app.window;
    if (title !== windowTitle && w && typeof w.setTitle === 'function') {
      windowTitle = title;
      Promise.resolve(w.setTitle(title)).catch(() => {});
    }
  }

  function wireDocumentEvents() {
    const { docs, nav } = app;
    docs.requestClose = (doc) => app.saving.close(doc);
    docs.on('external-link', openExternal);
    docs.on('problems', showProblems);
    docs.on('active', (doc) => {
      nav.setDocument(doc);
      drawTabs();
      if (doc === null) showBackstage(true, 'open');
    });
    docs.on('rotation', () => nav.drawThumbs());
    docs.on('state', paintState);
    paintState(docs.state());
  }

  // ---- Documents named at launch, then the recovery drafts ----

  /** `asked`: the answer of launch_pdfs, asked for while the rest of the page was set up. */
  async function openLaunchDocuments(asked) {
    if (!asked) return;
    try {
      const choice = await asked;
      const opened = (choice && choice.opened) || [];
      const refused = (choice && choice.refused) || [];
      if (opened.length === 0) showStartPage();
      // The first is shown as it opens; the others wait in background tabs.
      if (opened.length + refused.length > 0) await app.start.take(choice, { background: true });
    } catch (e) {
      // A refusal leaves the start page as it is; the drafts are offered all the same.
    }
  }

  /** One question per recovery draft, after the launch documents; the page is ready meanwhile. */
  function offerDrafts() {
    if (!invoke) return;
    app.saving.offerDrafts().catch((e) => console.error(e));
  }

  function installInputMarker() {
    root.dataset.input = 'none';
    document.addEventListener('keydown', (e) => {
      if (!MODIFIER_KEYS.has(e.key)) root.dataset.input = 'keys';
    }, true);
    document.addEventListener('pointerdown', () => { root.dataset.input = 'pointer'; }, true);
  }

  /**
   * The page record: the bridge's invoke, the bridge and its window, every module by its role and
   * the File page's controls (shell). Null when a module is missing; the start then stops.
   */
  function pageRecord() {
    const missing = Object.values(MODULES).filter((name) => !window[name]);
    if (missing.length > 0) {
      const note = document.createElement('p');
      note.className = 'start-failed';
      note.setAttribute('role', 'alert');
      note.textContent = `Ombra could not start: part of its window is missing (${missing.join(', ')}). Installing Ombra again should mend it.`;
      document.body.prepend(note);
      console.error(`the page cannot start without ${missing.join(', ')}`);
      return null;
    }
    const record = { invoke, bridge, window: (bridge && bridge.window) || null };
    for (const [key, name] of Object.entries(MODULES)) record[key] = window[name];
    record.shell = Object.freeze({ invoke, showBackstage, showBackstagePage, highlightTab, backstageOpen });
    return record;
  }

  async function start() {
    const record = pageRecord();
    if (!record) return;
    app = record;
    // Asked for first, answered while the page is set up; its documents still open after that.
    const launch = invoke ? invoke('launch_pdfs') : null;
    if (launch) launch.catch(() => {});
    // The caption first: it does not wait for the rest of the page.
    app.titlebar.start({ invoke });
    // Book frames join the wheel zoom as they open.
    app.wheelZoom = attachWheelZoom();
    Object.freeze(app);
    window.OmbraWheelZoom = app.wheelZoom;
    drawIcons();
    installBackstage();
    installAccount();
    tabStrip.addEventListener('click', onTabClick);
    installRibbonAndPanes();
    installDocuments();
    installHelp();
    wireDocumentEvents();
    window.addEventListener('resize', placeBackstage);
    drawTabs();
    // Started to open a document: the File page is drawn only if nothing opens.
    if (app.launch.opening) highlightTab('home');
    else showBackstage(true, 'open');
    initSaving();
    installCertificates();
    window.OmbraFileWatch = app.saving.fileWatch;
    // The page's own set-up is done; bench/peers/profile.mjs shows this mark among the others.
    performance.mark('ombra-set-up');
    await initSettings();
    app.properties.init(app);
    await openLaunchDocuments(launch);
    app.launch.settle();
    app.pagePreview.report();
    showStartPage();
    installInputMarker();
    window.OmbraWindow = app.shell;
    app.phone.init(app);
    // The very last step: tests and the shell wait for it.
    root.dataset.ready = 'true';
    // The start-up benchmark measures to this mark.
    if (window.performance && performance.mark) performance.mark('ombra-ready');
    offerDrafts();
  }

  start();
})();
