// OmbraPhone: the page below 600 CSS pixels wide. The ribbon, status bar, pane handles and tab
// strip give way to a top bar, a row of the chosen task's tools, a bottom task strip, an editing
// row, a page badge, a More menu and bottom sheets. Every phone control presses the ribbon
// control that does the same, so a command behaves alike in both layouts.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const WIDE = 600;
  const FIT_AFTER_LOAD_MS = 50;
  const FOCUS_AFTER_KEYBOARD_MS = 50;
  const BELOW_DEFAULT = 58;

  const TASKS = [
    { task: 'read', label: 'Read', icon: 'readingMode', tab: 'home' },
    { task: 'annotate', label: 'Annotate', icon: 'pen', tab: 'annotate' },
    { task: 'forms', label: 'Forms', icon: 'formFields', tab: 'forms' },
    { task: 'view', label: 'View', icon: 'singlePage', tab: 'view' },
  ];

  const nav = (mode) => () => { if (app.nav) app.nav.show(mode, true); };

  // only: 'pdf' (hidden for books), 'pdf-xps' (hidden for books but XPS), 'book' (hidden for PDFs).
  const TOOLS = {
    read: [
      { label: 'Pages', icon: 'thumbnails', act: nav('thumbnails'), only: 'pdf-xps' },
      { label: 'Bookmarks', icon: 'bookmark', act: nav('bookmarks'), book: { label: 'Contents', icon: 'toc' } },
      { label: 'Search', icon: 'find', act: nav('search') },
      { label: 'Comments', icon: 'comments', act: nav('comments') },
      { label: 'Signatures', icon: 'signatures', act: nav('signatures'), only: 'pdf' },
    ],
    annotate: [
      { label: 'Highlight', icon: 'highlighter', press: 'ann-highlight' },
      { label: 'Underline', icon: 'underline', press: 'ann-underline' },
      { label: 'Strike', icon: 'strike', press: 'ann-strike' },
      { label: 'Note', icon: 'commentAdd', press: 'ann-note' },
      { label: 'More', icon: 'shapes', act: () => moreTools(), only: 'pdf' },
    ],
    forms: [
      { label: 'Previous', icon: 'fieldPrevious', press: 'form-prev' },
      { label: 'Next', icon: 'fieldNext', press: 'form-next' },
      { label: 'Fields', icon: 'formFields', press: 'form-highlight' },
      { label: 'Sign', icon: 'sign', press: 'sign-place' },
      { label: 'Check', icon: 'requiredCheck', press: 'form-check' },
    ],
    view: [
      { label: 'Reading', icon: 'spacing', act: () => readingSheet(), only: 'book' },
      { label: 'Fit width', icon: 'fitWidth', press: 'view-fit-width', only: 'pdf' },
      { label: 'Fit page', icon: 'fitPage', press: 'view-fit-page', only: 'pdf' },
      { label: 'Zoom out', icon: 'zoomOut', press: 'view-zoom-out' },
      { label: 'Zoom in', icon: 'zoomIn', press: 'view-zoom-in' },
      { label: 'Actual size', icon: 'actualSize', press: 'view-actual-size' },
    ],
  };

  const MORE_TOOLS = [
    ['Text box', 'textBox', 'ann-textbox'], ['Pen', 'pen', 'ann-pen'], ['Eraser', 'eraser', 'ann-eraser'],
    ['Line', 'line', 'ann-line'], ['Arrow', 'arrow', 'ann-arrow'], ['Rectangle', 'rectangle', 'ann-rect'],
    ['Ellipse', 'ellipse', 'ann-ellipse'], ['Signature', 'sign', 'sign-place'], ['Select', 'selectAnnotation', 'ann-select'],
  ];

  // needs: 'pdf', 'pdf-xps', 'document'; book: shown only for a book.
  const MENU = [
    { label: 'Open', act: () => press('cmd-open') },
    { label: 'Save', needs: 'pdf', act: () => press('cmd-save') },
    { label: 'Save a copy', needs: 'document', act: () => saving('saveCopy') },
    { label: 'Export annotations', needs: 'document', book: true, act: () => saving('exportAnnotations') },
    { label: 'Share', needs: 'document', act: () => filePage('share') },
    { label: 'Print', needs: 'pdf-xps', act: () => press('cmd-print') },
    { label: 'Properties', needs: 'document', act: () => filePage('info') },
    { label: 'Settings', act: () => filePage('settings') },
    { label: 'Help', act: () => filePage('help') },
    { label: 'Close', needs: 'document', act: () => closeActive() },
  ];

  const READING_CONTROLS = ['book-spacing', 'book-margin', 'book-page', 'scroll-select'];

  const $ = (id) => document.getElementById(id);
  const rootEl = document.documentElement;

  const Phone = { task: 'read', wide: WIDE, navWasOpen: false };

  // ---- Small helpers ----

  function icon(name) {
    const table = root.Icons || root.ShellIcons;
    if (!table || !Object.prototype.hasOwnProperty.call(table.ICONS, name)) return null;
    return table.iconNode(document, name);
  }

  function el(tag, className, attrs) {
    const n = document.createElement(tag);
    if (className) n.className = className;
    for (const [k, v] of Object.entries(attrs || {})) n.setAttribute(k, v);
    return n;
  }

  function button(className, label, iconName, attrs) {
    const b = el('button', className, Object.assign({ type: 'button' }, attrs || {}));
    const i = iconName ? icon(iconName) : null;
    if (i) b.append(i);
    const span = el('span');
    span.textContent = label;
    b.append(span);
    return b;
  }

  function activeDoc() {
    const docs = app.docs;
    if (!docs) return null;
    return (typeof docs.active === 'function' ? docs.active() : docs.active) || null;
  }

  const isBook = (doc) => Boolean(doc) && doc.kind !== undefined && doc.kind !== 'pdf';
  const phone = () => rootEl.dataset.layout === 'phone';

  /** Clicks a ribbon control, only when it is there and enabled; answers whether it did. */
  function press(id) {
    const target = $(id);
    if (!target || target.disabled) return false;
    target.click();
    return true;
  }

  function saving(method) {
    const s = app.saving;
    const doc = activeDoc();
    if (s && doc && typeof s[method] === 'function') Promise.resolve(s[method](doc)).catch((e) => console.error(e));
  }

  function filePage(page) {
    if (app.shell) app.shell.showBackstage(true, page);
  }

  function closeActive() {
    const docs = app.docs;
    const doc = activeDoc();
    if (!docs || !doc) return;
    if (typeof docs.requestClose === 'function') docs.requestClose(doc);
    else docs.close(doc);
  }

  // ---- The markup ----

  function build() {
    const editor = $('editor');
    if (!editor || $('phone-top')) return;
    const top = el('header', 'phone-top', { id: 'phone-top' });
    const back = button('phone-icon', 'Back', 'locationBack', { id: 'phone-back', 'aria-label': 'Back' });
    const title = el('div', 'phone-title');
    const mark = el('img', 'phone-mark', { src: 'ombra-mark.png', alt: '', width: '24', height: '24' });
    const name = el('span', 'phone-name', { id: 'phone-name' });
    const dot = el('span', 'phone-dot', { id: 'phone-dot', 'aria-label': 'Unsaved changes', title: 'Unsaved changes' });
    dot.textContent = '\u2022';
    dot.hidden = true;
    title.append(mark, name, dot);
    const search = button('phone-icon', 'Search', 'find', { id: 'phone-search', 'aria-label': 'Search' });
    const more = button('phone-icon', 'More', 'chevronDown', { id: 'phone-more', 'aria-label': 'More', 'aria-haspopup': 'menu', 'aria-expanded': 'false' });
    top.append(back, title, search, more);
    const tools = el('div', 'phone-tools', { id: 'phone-tools', role: 'toolbar', 'aria-label': 'Tools' });
    editor.prepend(top, tools);

    const edit = el('div', 'phone-edit', { id: 'phone-edit', role: 'toolbar', 'aria-label': 'Editing' });
    edit.append(button('phone-edit-btn', 'Undo', 'undo', { id: 'phone-undo' }), button('phone-edit-btn', 'Redo', 'redo', { id: 'phone-redo' }),
      button('phone-edit-btn brand-action', 'Done', null, { id: 'phone-done' }));
    const tasks = el('nav', 'phone-tasks', { id: 'phone-tasks', 'aria-label': 'Tasks' });
    for (const t of TASKS) {
      const b = button('phone-task', t.label, t.icon, { 'data-task': t.task, 'aria-pressed': 'false' });
      b.addEventListener('click', () => Phone.choose(t.task));
      tasks.append(b);
    }
    const status = $('statusbar');
    if (status) status.before(edit, tasks);
    else editor.append(edit, tasks);

    const badge = el('div', 'phone-page', { id: 'phone-page', 'aria-label': 'Pages' });
    badge.hidden = true;
    const area = $('doc-area');
    if (area) area.append(badge);

    const scrim = el('div', 'phone-scrim', { id: 'phone-scrim' });
    scrim.hidden = true;
    const menu = el('div', 'phone-menu', { id: 'phone-menu', role: 'menu', 'aria-label': 'More' });
    menu.hidden = true;
    for (const item of MENU) {
      const b = el('button', 'phone-menu-item', { type: 'button', role: 'menuitem' });
      b.textContent = item.label;
      b.addEventListener('click', () => {
        closeMenu();
        item.act();
        Phone.refresh();
      });
      item.el = b;
      menu.append(b);
    }
    const sheet = el('div', 'phone-sheet', { id: 'phone-sheet', role: 'dialog', 'aria-modal': 'true' });
    sheet.hidden = true;
    document.body.append(scrim, menu, sheet);

    back.addEventListener('click', () => { Phone.back(); });
    search.addEventListener('click', () => { nav('search')(); Phone.refresh(); });
    more.addEventListener('click', () => (menu.hidden ? openMenu() : closeMenu()));
    scrim.addEventListener('click', () => { closeMenu(); closeSheet(); });
    $('phone-undo').addEventListener('click', () => undoRedo('undo'));
    $('phone-redo').addEventListener('click', () => undoRedo('redo'));
    $('phone-done').addEventListener('click', () => Phone.done());
  }

  // ---- Tools ----

  function shown(tool, doc) {
    if (!tool.only) return true;
    const book = isBook(doc);
    if (tool.only === 'book') return book;
    if (tool.only === 'pdf-xps') return !book || doc.kind === 'xps';
    return !book;
  }

  function fillTools() {
    const row = $('phone-tools');
    if (!row) return;
    row.replaceChildren();
    for (const tool of TOOLS[Phone.task] || []) {
      const b = button('phone-tool', tool.label, tool.icon);
      b.addEventListener('click', () => runTool(tool, b));
      tool.el = b;
      row.append(b);
    }
  }

  function runTool(tool, b) {
    if (tool.press) press(tool.press);
    else if (tool.act) tool.act();
    if (b && b.closest('#phone-sheet')) closeSheet();
    Phone.refresh();
  }

  function drawTool(tool, doc) {
    const b = tool.el;
    if (!b) return;
    b.hidden = !shown(tool, doc);
    const swap = tool.book && isBook(doc) ? tool.book : tool;
    const span = b.querySelector('span');
    if (span && span.textContent !== swap.label) {
      span.textContent = swap.label;
      const old = b.querySelector('svg');
      const fresh = icon(swap.icon);
      if (old && fresh) old.replaceWith(fresh);
    }
    if (!tool.press) {
      b.disabled = !doc;
      return;
    }
    const target = $(tool.press);
    b.disabled = !doc || !target || target.disabled;
    const on = Boolean(target) && (target.getAttribute('aria-pressed') === 'true' || target.classList.contains('active'));
    b.classList.toggle('pressed', on);
    b.setAttribute('aria-pressed', String(on));
  }

  function undoRedo(which) {
    const first = Phone.task === 'annotate' ? `ann-${which}` : `cmd-${which}`;
    if (!press(first)) press(`cmd-${which}`);
    Phone.refresh();
  }

  // ---- Tasks ----

  Phone.choose = function choose(task) {
    const t = TASKS.find((x) => x.task === task) || TASKS[0];
    Phone.task = t.task;
    const tab = document.querySelector(`.ribbon-tab[data-tab="${t.tab}"]`);
    if (tab) tab.click();
    fillTools();
    Phone.refresh();
  };

  // ---- Menu and sheets ----

  function openMenu() {
    const menu = $('phone-menu');
    const doc = activeDoc();
    for (const item of MENU) {
      item.el.hidden = Boolean(item.book) && !isBook(doc);
      const pdf = doc && !isBook(doc);
      const need = item.needs;
      item.el.disabled = (need === 'document' && !doc) || (need === 'pdf' && !pdf) || (need === 'pdf-xps' && !(pdf || (doc && doc.kind === 'xps')));
    }
    menu.hidden = false;
    $('phone-scrim').hidden = false;
    $('phone-more').setAttribute('aria-expanded', 'true');
    const first = MENU.find((i) => !i.el.hidden && !i.el.disabled);
    if (first) first.el.focus();
  }

  function closeMenu() {
    const menu = $('phone-menu');
    if (!menu || menu.hidden) return false;
    menu.hidden = true;
    $('phone-more').setAttribute('aria-expanded', 'false');
    if ($('phone-sheet').hidden) $('phone-scrim').hidden = true;
    return true;
  }

  function openSheet(title, body, className) {
    const sheet = $('phone-sheet');
    const grab = el('div', 'phone-grab', { 'aria-hidden': 'true' });
    const h = el('h2', 'phone-sheet-title', { id: 'phone-sheet-title' });
    h.textContent = title;
    sheet.setAttribute('aria-labelledby', 'phone-sheet-title');
    sheet.className = 'phone-sheet' + (className ? ` ${className}` : '');
    sheet.replaceChildren(grab, h, body);
    sheet.hidden = false;
    $('phone-scrim').hidden = false;
  }

  function closeSheet() {
    const sheet = $('phone-sheet');
    if (!sheet || sheet.hidden) return false;
    sheet.hidden = true;
    sheet.replaceChildren();
    if ($('phone-menu').hidden) $('phone-scrim').hidden = true;
    return true;
  }

  function moreTools() {
    const grid = el('div', 'phone-more-grid');
    for (const [label, iconName, target] of MORE_TOOLS) {
      const b = button('phone-tool', label, iconName);
      const t = $(target);
      b.disabled = !t || t.disabled;
      b.addEventListener('click', () => runTool({ press: target }, b));
      grid.append(b);
    }
    openSheet('More tools', grid);
  }

  /** Copies of the ribbon's book controls; a change goes back to the ribbon as a change event. */
  function readingSheet() {
    const body = el('div', 'phone-reading');
    for (const id of READING_CONTROLS) {
      const source = $(id);
      if (!source) continue;
      const label = el('label', 'phone-field');
      const text = el('span');
      text.textContent = source.getAttribute('aria-label') || id;
      const copy = el('select', 'ribbon-select');
      for (const o of source.options) {
        const option = el('option');
        option.value = o.value;
        option.textContent = o.textContent;
        copy.append(option);
      }
      copy.value = source.value;
      copy.addEventListener('change', () => {
        source.value = copy.value;
        source.dispatchEvent(new Event('change', { bubbles: true }));
      });
      label.append(text, copy);
      body.append(label);
    }
    const publisher = $('book-publisher');
    if (publisher) {
      const label = el('label', 'phone-field phone-check');
      const copy = el('input', null, { type: 'checkbox' });
      copy.checked = publisher.checked;
      copy.addEventListener('change', () => {
        publisher.checked = copy.checked;
        publisher.dispatchEvent(new Event('change', { bubbles: true }));
      });
      const text = el('span');
      text.textContent = "Book's own styles";
      label.append(copy, text);
      body.append(label);
    }
    openSheet('Reading', body);
  }

  // ---- Done and Back ----

  Phone.done = function done() {
    press('sign-cancel');
    press('inspector-close');
    press('ann-select');
    closeSheet();
    Phone.refresh();
  };

  function cancelDialog() {
    const dialog = document.querySelector('dialog[open]');
    if (!dialog) return false;
    dialog.dispatchEvent(new Event('cancel', { cancelable: true }));
    if (dialog.open) dialog.close();
    return true;
  }

  function closePane() {
    for (const id of ['sign-pane', 'sigdetail', 'inspector', 'nav-pane']) {
      const pane = $(id);
      if (!pane || pane.hidden) continue;
      const close = pane.querySelector('[id$="-close"], .nav-close, [data-close]');
      if (close) close.click();
      else pane.hidden = true;
      return true;
    }
    return false;
  }

  function toolInHand() {
    if (Phone.task !== 'annotate') return false;
    const pressed = document.querySelector('.ribbon-panel[data-tab="annotate"] [aria-pressed="true"]');
    return Boolean(pressed) && pressed.id !== 'ann-select';
  }

  /** Closes the innermost thing open; false when nothing was left to close. */
  Phone.back = function back() {
    let did = closeMenu() || closeSheet() || cancelDialog() || closePane();
    if (!did && toolInHand()) {
      Phone.done();
      did = true;
    }
    const doc = activeDoc();
    if (!did && doc && app.shell && app.shell.backstageOpen()) {
      app.shell.showBackstage(false);
      did = true;
    }
    if (!did && doc) {
      closeActive();
      did = true;
    }
    Phone.refresh();
    return did;
  };

  // ---- Refresh ----

  function badgeText(doc) {
    if (!doc) return '';
    if (typeof doc.phonePositionText === 'function') return doc.phonePositionText() || '';
    const { page } = app.docs.state(doc);
    return page ? `${page.number} / ${page.count}` : '';
  }

  Phone.refresh = function refresh() {
    if (!$('phone-top')) return;
    const doc = activeDoc();
    $('phone-name').textContent = doc ? doc.name : 'Ombra';
    const state = app.docs.state(doc);
    // The document's own modified state: "Saving…", "Save failed" and "Not saved" leave it modified.
    $('phone-dot').hidden = !(doc && state.modified);
    $('phone-search').disabled = !doc;
    const formsTab = document.querySelector('.ribbon-tab[data-tab="forms"]');
    const formsHidden = Boolean(formsTab && formsTab.hidden) || isBook(doc);
    const formsTask = document.querySelector('.phone-task[data-task="forms"]');
    if (formsTask) formsTask.hidden = formsHidden;
    if (formsHidden && Phone.task === 'forms') {
      Phone.choose('read');
      return;
    }
    for (const t of document.querySelectorAll('.phone-task')) t.setAttribute('aria-pressed', String(t.dataset.task === Phone.task));
    for (const tool of TOOLS[Phone.task] || []) drawTool(tool, doc);
    const edit = $('phone-edit');
    edit.hidden = !(doc && (Phone.task === 'annotate' || Phone.task === 'forms'));
    if (!edit.hidden) {
      $('phone-undo').disabled = !state.canUndo;
      $('phone-redo').disabled = !state.canRedo;
    }
    const strip = $('phone-tasks');
    const below = phone() ? Math.round(strip.getBoundingClientRect().height + (edit.hidden ? 0 : edit.getBoundingClientRect().height)) : BELOW_DEFAULT;
    rootEl.style.setProperty('--phone-below', `${below || BELOW_DEFAULT}px`);
    const text = badgeText(doc);
    const badge = $('phone-page');
    badge.textContent = text;
    badge.hidden = !doc || text === '';
  };

  // ---- Layout ----

  // Whether the pane is set to be open, also while no document shows it: else a document opened
  // in the phone layout would bring it up as a sheet by itself.
  function navOpen() {
    if (app.nav && typeof app.nav.open === 'boolean') return app.nav.open;
    const pane = $('nav-pane');
    return Boolean(pane && !pane.hidden);
  }

  Phone.layout = function layout() {
    const narrow = root.innerWidth < Phone.wide;
    if (narrow && !phone()) {
      rootEl.dataset.layout = 'phone';
      Phone.choose(Phone.task);
      Phone.navWasOpen = navOpen();
      if (Phone.navWasOpen && app.nav) app.nav.show(null, false);
    } else if (!narrow && phone()) {
      delete rootEl.dataset.layout;
      closeMenu();
      closeSheet();
      if (Phone.navWasOpen && app.nav) app.nav.show(null, true);
    }
    Phone.refresh();
  };

  Phone.insets = function insets(values) {
    const v = values || {};
    const px = (n) => `${Math.max(0, typeof n === 'number' && Number.isFinite(n) ? n : 0)}px`;
    rootEl.style.setProperty('--safe-top', px(v.top));
    rootEl.style.setProperty('--safe-bottom', px(v.bottom));
    rootEl.style.setProperty('--safe-left', px(v.left));
    rootEl.style.setProperty('--safe-right', px(v.right));
    rootEl.style.setProperty('--ime-bottom', px(v.ime));
    Phone.refresh();
    if (typeof v.ime === 'number' && v.ime > 0) {
      setTimeout(() => {
        const f = document.activeElement;
        if (f && f.closest && f.closest('.annotation-layer, #backstage, dialog, .inspector, .nav-pane')) f.scrollIntoView({ block: 'center' });
      }, FOCUS_AFTER_KEYBOARD_MS);
    }
  };

  function follow() {
    const watch = new MutationObserver(() => Phone.refresh());
    const ribbon = document.querySelector('.ribbon');
    if (ribbon) watch.observe(ribbon, { attributes: true, subtree: true, attributeFilter: ['aria-pressed', 'class', 'disabled', 'hidden'] });
    const docs = app.docs;
    if (docs && typeof docs.on === 'function') {
      docs.on('loaded', () => {
        if (phone()) setTimeout(() => press('view-fit-width'), FIT_AFTER_LOAD_MS);
      });
      docs.on('active', () => Phone.refresh());
      docs.on('closed', () => Phone.refresh());
      docs.on('state', () => Phone.refresh());
    }
    root.addEventListener('resize', () => Phone.layout());
  }

  Phone.init = function init(options) {
    app = options || {};
    build();
    fillTools();
    follow();
    Phone.layout();
    const bridge = app.bridge;
    if (/Android/.test(navigator.userAgent) && bridge && bridge.core) {
      bridge.core.invoke('phone_insets').then((v) => { if (v) Phone.insets(v); }).catch(() => {});
    }
  };

  root.OmbraPhone = Phone;
})(window);
