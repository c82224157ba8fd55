// The page's start: the one place that wires the shell's modules together, in the order of the
// page's start. It runs last of the classic scripts. A module that a later part of the program
// brings joins here when it exists; until then its step is skipped and its controls stay marked
// with data-later.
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

  const $ = (id) => document.getElementById(id);
  const root = document.documentElement;
  const backstage = $('backstage');
  const backButton = $('backstage-back');
  const tabStrip = $('ribbon-tabs');
  const fileTab = tabStrip.querySelector('[data-tab="file"]');
  const tabs = () => Array.from(tabStrip.querySelectorAll('[data-tab]'));

  /** The tab that was current when the File page took over. */
  let rememberedTab = 'home';

  function activeDocument() {
    const docs = window.OmbraDocuments;
    if (!docs) return null;
    return typeof docs.active === 'function' ? docs.active() : docs.active || null;
  }

  const dialogOpen = () => document.querySelector('dialog[open]') !== null;

  // ---- Icons on the controls ----

  function drawIcons() {
    const icons = window.ShellIcons;
    if (!icons) return;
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
    if (page === 'about' && window.TavoAbout) window.TavoAbout.fill($('about-body'));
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
      if (window.OmbraStart) window.OmbraStart.refresh();
    } else {
      fileTab.removeAttribute('aria-current');
      highlightTab(rememberedTab || 'home');
    }
  }

  /** The File page's "Open containing folder", for the active document. */
  function installReveal() {
    if (!window.TavoReveal) return;
    window.TavoReveal.mount({
      nav: $('backstage-pages'),
      panel: backstage,
      enabled: () => activeDocument() !== null && invoke !== null,
      reveal: () => invoke('reveal_in_folder', { id: activeDocument().id }),
      say: (text) => { if (window.OmbraSaving) window.OmbraSaving.say(text); },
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
    const account = window.Account;
    if (!account) {
      summary.textContent = 'Signing in is not available in this window.';
      signIn.hidden = true;
      signOut.hidden = true;
      return;
    }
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
      const account = window.Account;
      if (!account) return;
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
      const account = window.Account;
      if (!account) return;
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
    const certificates = window.OmbraCertificates;
    const button = $('btn-certificates');
    if (!certificates) {
      button.hidden = true;
      return;
    }
    certificates.init({ invoke });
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

  const RIBBON_KEY = 'tavoombra.ribbonCollapsed';
  const PANES = [
    { handle: 'nav-handle', variable: '--pane-nav', key: 'ombra.nav', min: 160, max: 480, initial: 232 },
    { handle: 'inspector-handle', variable: '--pane-inspector', key: 'ombra.inspector', min: 220, max: 520, initial: 280, edge: 'end' },
  ];

  function installRibbonAndPanes() {
    if (window.TavoRibbonCollapse) window.TavoRibbonCollapse.init({ storageKey: RIBBON_KEY });
    if (window.Panes) for (const p of PANES) window.Panes.resizable(Object.assign({}, p, { handle: $(p.handle) }));
    if (window.OmbraMenu && window.OmbraDocuments) window.OmbraMenu.init({ docs: window.OmbraDocuments });
  }

  // ---- Ctrl and the wheel zoom the active document ----

  /** Every kind but PDF and XPS is laid out as a book. */
  const isBook = (doc) => doc !== null && doc.kind !== 'pdf' && doc.kind !== 'xps';

  function attachWheelZoom() {
    if (!window.TavoWheelZoom) return;
    window.OmbraWheelZoom = window.TavoWheelZoom.attach({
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
    const saving = window.OmbraSaving;
    if (!saving) return;
    const start = window.OmbraStart;
    saving.init({
      docs: window.OmbraDocuments || null,
      invoke,
      openChosen: start
        ? (chosen) => start.take({ opened: chosen, refused: [] })
        : (chosen) => (window.OmbraDocuments ? openChosen(chosen) : []),
    });
  }

  // ---- Settings ----

  /** Applied before the launch documents open, so they open where they were left. */
  async function initSettings() {
    if (!window.OmbraSettings) return;
    await window.OmbraSettings.init({ docs: window.OmbraDocuments || null, invoke });
  }

  // ---- The documents, the navigation pane and the changed-outside bar ----

  /** Opens chosen documents; the File page closes once one of them is on screen. */
  async function openChosen(chosen) {
    const docs = window.OmbraDocuments;
    const before = new Set(docs.list);
    const problems = await docs.openChosen(chosen);
    const added = docs.list.filter((d) => !before.has(d));
    if (window.OmbraCommands) for (const d of added) window.OmbraCommands.applyRememberedView(d);
    if (added.length > 0) showBackstage(false);
    else showStartPage();
    return problems;
  }

  /** Problem lines through the Open page when it exists, else in a dialog of their own. */
  function showProblems(lines) {
    const list = [].concat(lines || []).filter(Boolean);
    if (list.length === 0) return;
    if (window.OmbraStart) window.OmbraStart.problem(list);
    else if (window.OmbraDialog) window.OmbraDialog.ask({ title: 'Could not open', text: list, buttons: [{ label: 'OK', value: true, primary: true }], cancel: true });
  }

  function installDocuments() {
    const docs = window.OmbraDocuments;
    if (!docs) return;
    docs.init(invoke);
    if (window.OmbraStart) window.OmbraStart.init({ invoke, openChosen });
    const nav = window.OmbraNav;
    if (nav) {
      nav.init({
        openExternal,
        onChange: (mode, open) => {
          $('panel-nav-check').checked = open;
          $('nav-mode-select').value = mode;
        },
      });
    }
    if (window.OmbraCommands) window.OmbraCommands.init({ docs, nav, invoke });
    if (window.OmbraAnnotateUI) window.OmbraAnnotateUI.init({ docs, invoke });
    if (window.OmbraForms) window.OmbraForms.init({ docs });
    if (window.OmbraPrint) window.OmbraPrint.init({ docs });
    if (window.OmbraSignatures) window.OmbraSignatures.init();
    if (window.OmbraSync) window.OmbraSync.init({ invoke });
    if (window.OmbraSignUI) window.OmbraSignUI.init({ docs, invoke });
    if (window.OmbraSignaturesPane) window.OmbraSignaturesPane.init({ docs, invoke });
    if (window.OmbraBookDocument) window.OmbraBookDocument.wireReadingGroup(docs);
  }

  function wireDocumentEvents() {
    const docs = window.OmbraDocuments;
    if (!docs) return;
    const nav = window.OmbraNav;
    docs.requestClose = (doc) => (window.OmbraSaving ? window.OmbraSaving.close(doc) : docs.close(doc));
    docs.on('external-link', openExternal);
    docs.on('problems', showProblems);
    docs.on('active', (doc) => {
      if (nav) nav.setDocument(doc);
      drawTabs();
      if (doc === null) showBackstage(true, 'open');
    });
    docs.on('rotation', () => { if (nav) nav.drawThumbs(); });
    // The command layer marks the page once it is here.
    docs.on('page', (page) => { if (nav && !window.OmbraCommands) nav.markPage(page); });
  }

  /** The saving module installs the bar when it is there; until then it is installed here. */
  function installFileWatch() {
    const docs = window.OmbraDocuments;
    if (window.OmbraSaving || !window.TavoFileWatch || !docs || !invoke) return;
    const byId = (id) => docs.list.find((d) => d.id === id) || null;
    window.OmbraFileWatch = window.TavoFileWatch.install({
      invoke: (name, args, options) => docs.invoke(name, args, options),
      after: document.querySelector('.ribbon'),
      ids: () => docs.list.map((d) => d.id),
      doc: (id) => {
        const d = byId(id);
        if (!d) return null;
        return {
          name: d.name,
          dirty: () => Boolean(d.modified),
          reload: () => docs.reload(byId(id) || d),
          markDirty: () => { if (d.kind === 'pdf' || d.kind === 'xps') { d.modified = true; docs.drawTabs(); } },
          cannotSave: d.kind !== 'pdf',
        };
      },
    });
    if (window.OmbraFileWatch) docs.on('closed', (d) => window.OmbraFileWatch.forget(d.id));
  }

  // ---- Documents named at launch, then the recovery drafts ----

  /** `asked`: the answer of launch_pdfs, asked for while the rest of the page was set up. */
  async function openLaunchDocuments(asked) {
    if (!asked) return;
    const start = window.OmbraStart;
    try {
      const choice = await asked;
      const opened = (choice && choice.opened) || [];
      const refused = (choice && choice.refused) || [];
      if (opened.length === 0) showStartPage();
      if (start && opened.length + refused.length > 0) await start.take(choice);
      else if (!start) showProblems(refused.map((r) => `${r.name}: ${r.reason}`).concat(await openChosen(opened)));
    } catch (e) {
      // A refusal leaves the start page as it is; the drafts are offered all the same.
    }
  }

  /** One question per recovery draft, after the launch documents; the page is ready meanwhile. */
  function offerDrafts() {
    if (!invoke || !window.OmbraSaving) return;
    window.OmbraSaving.offerDrafts().catch((e) => console.error(e));
  }

  function installInputMarker() {
    root.dataset.input = 'none';
    document.addEventListener('keydown', (e) => {
      if (!MODIFIER_KEYS.has(e.key)) root.dataset.input = 'keys';
    }, true);
    document.addEventListener('pointerdown', () => { root.dataset.input = 'pointer'; }, true);
  }

  async function start() {
    // Asked for first, answered while the page is set up; its documents still open after that.
    const launch = invoke ? invoke('launch_pdfs') : null;
    if (launch) launch.catch(() => {});
    // The caption first: it does not wait for the rest of the page.
    if (window.TavoTitlebar) window.TavoTitlebar.start({ invoke });
    drawIcons();
    installBackstage();
    installAccount();
    tabStrip.addEventListener('click', onTabClick);
    installRibbonAndPanes();
    installDocuments();
    attachWheelZoom();
    installHelp();
    wireDocumentEvents();
    installFileWatch();
    window.addEventListener('resize', placeBackstage);
    drawTabs();
    // Started to open a document: the File page is drawn only if nothing opens.
    const opening = Boolean(window.OmbraLaunch && window.OmbraLaunch.opening);
    if (opening) highlightTab('home');
    else showBackstage(true, 'open');
    initSaving();
    installCertificates();
    if (window.OmbraSaving && window.OmbraSaving.fileWatch) window.OmbraFileWatch = window.OmbraSaving.fileWatch;
    // The page's own set-up is done; bench/peers/profile.mjs shows this mark among the others.
    performance.mark('ombra-set-up');
    await initSettings();
    if (window.OmbraProperties) window.OmbraProperties.init({ docs: window.OmbraDocuments || null });
    await openLaunchDocuments(launch);
    if (window.OmbraLaunch) window.OmbraLaunch.settle();
    showStartPage();
    installInputMarker();
    window.OmbraWindow = Object.freeze({ invoke, showBackstage, showBackstagePage, highlightTab, backstageOpen });
    if (window.OmbraPhone) window.OmbraPhone.init();
    // The very last step: tests and the shell wait for it.
    root.dataset.ready = 'true';
    // The start-up benchmark measures to this mark.
    if (window.performance && performance.mark) performance.mark('ombra-ready');
    offerDrafts();
  }

  start();
})();
