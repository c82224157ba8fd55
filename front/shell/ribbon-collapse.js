// TavoRibbonCollapse: the ribbon folds down to its tab strip; folded, a tab click drops that tab's
// panel over the document as an overlay, which closes again after a command, outside presses
// and Escape. Ctrl+F1 folds and unfolds. The state is kept in local storage.
(function (root) {
  'use strict';

  const KEY_HINT = ' (Ctrl+F1)';
  const CHOOSER = 'summary, select, textarea, [aria-haspopup]:not([aria-haspopup="false"]), [data-keep-ribbon]';
  const COMMAND = 'button, [role="button"], label, input, a, .ribbon-btn';
  const FOCUSABLE = 'button, select, input, textarea, a[href], [tabindex]:not([tabindex="-1"])';
  const done = new Map(); // ribbon element -> its controller

  const pick = (value, fallback) => (typeof value === 'string' ? document.querySelector(value) : value || document.querySelector(fallback));

  function init(options) {
    const o = options || {};
    const ribbon = pick(o.ribbon, '.ribbon');
    if (!ribbon) return null;
    if (done.has(ribbon)) return done.get(ribbon);
    const tabs = typeof o.tabs === 'string' || !o.tabs ? ribbon.querySelector(o.tabs || '.ribbon-tabs') : o.tabs;
    const content = typeof o.content === 'string' || !o.content ? ribbon.querySelector(o.content || '.ribbon-content') : o.content;
    if (!tabs || !content) return null;
    const destination = o.destination || '[data-destination], [data-tab="file"]';
    const state = { collapsed: false, open: false, before: null };

    if (!content.id) content.id = 'ribbon-content';
    const toggleButton = document.createElement('button');
    toggleButton.type = 'button';
    toggleButton.className = 'ribbon-collapse-btn';
    toggleButton.setAttribute('aria-controls', content.id);
    content.append(toggleButton);

    const activeTab = () => tabs.querySelector('.ribbon-tab.active:not(' + destination + ')') || tabs.querySelector('.ribbon-tab:not(' + destination + ')');

    function store() {
      if (!o.storageKey) return;
      try { root.localStorage.setItem(o.storageKey, state.collapsed ? '1' : '0'); } catch (e) { /* this session only */ }
    }

    function draw() {
      ribbon.classList.toggle('is-collapsed', state.collapsed);
      ribbon.classList.toggle('is-open', state.collapsed && state.open);
      toggleButton.setAttribute('aria-expanded', String(!state.collapsed));
      toggleButton.setAttribute('aria-label', state.collapsed ? 'Expand the ribbon' : 'Collapse the ribbon');
      toggleButton.title = (state.collapsed ? 'Keep the ribbon open' : 'Collapse the ribbon') + KEY_HINT;
      const away = state.collapsed && !state.open;
      content.inert = away;
      if (away) content.setAttribute('aria-hidden', 'true');
      else content.removeAttribute('aria-hidden');
    }

    function changed() {
      draw();
      if (typeof o.onChange === 'function') o.onChange({ collapsed: state.collapsed, open: state.open });
      if (root.RibbonFit) root.RibbonFit.relayout();
    }

    function closeDetails() {
      for (const d of content.querySelectorAll('details[open]')) d.open = false;
    }

    function close(giveFocus) {
      if (!state.open) return;
      const focusInside = ribbon.contains(document.activeElement) && document.activeElement !== toggleButton;
      state.open = false;
      closeDetails();
      if (giveFocus !== false && focusInside) {
        const back = state.before && state.before.isConnected ? state.before : activeTab();
        if (back) back.focus({ preventScroll: true });
      }
      state.before = null;
      changed();
    }

    function open() {
      if (!state.collapsed || state.open) return;
      const f = document.activeElement;
      state.before = f && !ribbon.contains(f) ? f : null;
      state.open = true;
      changed();
    }

    function set(collapsed) {
      if (state.collapsed === collapsed) return;
      const hadFocus = document.activeElement === toggleButton;
      if (state.open) close(true);
      state.collapsed = collapsed;
      store();
      changed();
      if (hadFocus && collapsed) { const t = activeTab(); if (t) t.focus(); }
    }

    const collapse = () => set(true);
    const expand = () => set(false);
    const toggle = () => set(!state.collapsed);

    toggleButton.addEventListener('click', toggle);

    tabs.addEventListener('click', (e) => {
      const tab = e.target.closest('.ribbon-tab');
      if (!tab || !state.collapsed) return;
      if (tab.matches(destination)) { close(false); return; }
      if (tab.getAttribute('aria-disabled') === 'true') return;
      if (state.open && tab.classList.contains('active') && tab === state.lastTab) { state.lastTab = null; close(true); return; }
      state.lastTab = tab;
      open();
      if (e.detail === 0) {
        const panel = content.querySelector('.ribbon-panel.active');
        const first = panel && Array.from(panel.querySelectorAll(FOCUSABLE)).find((c) => !c.disabled && c.getClientRects().length > 0);
        if (first) first.focus();
      }
    });
    tabs.addEventListener('dblclick', (e) => {
      const tab = e.target.closest('.ribbon-tab');
      if (tab && !tab.matches(destination)) toggle();
    });

    function otherPopupOpen() {
      return content.querySelector('details[open]') !== null
        || content.querySelector('[aria-haspopup][aria-expanded="true"]') !== null;
    }

    content.addEventListener('click', (e) => {
      if (!state.open) return;
      const control = e.target.closest(COMMAND);
      if (!control || control === toggleButton || control.matches(CHOOSER) || control.closest(CHOOSER)) return;
      if (control.matches('input') && !/^(checkbox|radio|button|submit)$/.test(control.type)) return;
      setTimeout(() => {
        const more = control.closest('details.group-more');
        if (more) more.open = false;
        if (!otherPopupOpen()) close(true);
      }, 0);
    });
    content.addEventListener('change', (e) => {
      if (!state.open) return;
      const t = e.target;
      if (t.matches('select, input[type="color"]')) setTimeout(() => close(true), 0);
    });

    document.addEventListener('pointerdown', (e) => {
      if (!state.open || ribbon.contains(e.target)) return;
      if (o.keep && e.target.closest && e.target.closest(o.keep)) return;
      close(false);
    }, true);
    root.addEventListener('blur', () => {
      setTimeout(() => { if (document.activeElement && document.activeElement.tagName === 'IFRAME') close(false); }, 0);
    });

    function handleKey(e) {
      if (e.key === 'F1' && (e.ctrlKey) && !e.altKey && !e.shiftKey && !e.metaKey) {
        e.preventDefault();
        toggle();
        return true;
      }
      if (e.key === 'Escape' && state.open) {
        const details = Array.from(content.querySelectorAll('details[open]'));
        e.preventDefault();
        e.stopPropagation();
        if (details.length) {
          const d = details[details.length - 1];
          d.open = false;
          const s = d.querySelector('summary');
          if (s) s.focus();
        } else close(true);
        return true;
      }
      return false;
    }
    document.addEventListener('keydown', handleKey, true);

    let stored = null;
    try { stored = o.storageKey ? root.localStorage.getItem(o.storageKey) : null; } catch (e) { stored = null; }
    state.collapsed = stored === '1' ? true : stored === '0' ? false : Boolean(o.collapsed);
    changed();

    const controller = Object.freeze({
      toggle, collapse, expand, open, close,
      isCollapsed: () => state.collapsed,
      isOpen: () => state.open,
      handleKey,
    });
    done.set(ribbon, controller);
    return controller;
  }

  root.TavoRibbonCollapse = Object.freeze({ init });
})(window);
