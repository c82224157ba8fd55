// The window's caption drawn in the page when the window has none of its own: Minimise,
// Maximise/Restore and Close in the desktop's order and look, dragging and double-clicking the
// empty part of the caption row, resize edges and a thin rounded outline. The look comes from
// the native side (titlebar_appearance), which also prepares the window (titlebar_install).
(function (root) {
  'use strict';

  const DEFAULT_LAYOUT = ':minimize,maximize,close';
  const BUTTONS = ['minimize', 'maximize', 'close'];
  const MODES = ['system', 'integrated'];
  const PNG_ADDRESS = /^data:image\/png;base64,[A-Za-z0-9+/=]+$/;
  const MAX_RADIUS = 16;
  const EDGES = ['top', 'top-left', 'top-right', 'bottom', 'left', 'right', 'bottom-left', 'bottom-right'];
  /** What a press on the caption leaves to the control under it. */
  const CONTROLS = ['button', 'a[href]', 'input', 'select', 'textarea', 'label', 'summary', 'details',
    '[role="button"]', '[role="textbox"]', '[role="tab"]', '[role="checkbox"]', '[role="menuitem"]',
    '[contenteditable]:not([contenteditable="false"])', '[data-tq-no-drag]', '.tq-caption-buttons'].join(',');
  const LABELS = { minimize: 'Minimise', maximize: 'Maximise', close: 'Close' };
  const CLASSES = { minimize: 'tq-caption-min', maximize: 'tq-caption-max', close: 'tq-caption-close' };
  const ICON_KEYS = { minimize: 'minimise', maximize: 'maximise', restore: 'restore', close: 'close' };
  /** Line drawings: [grid, stroke width, path data or rectangles]. */
  const GLYPHS = {
    breeze: {
      grid: 16, stroke: 1.5,
      minimize: ['M4 6.5l4 4 4-4'],
      maximize: ['M4 10l4-4 4 4'],
      restore: ['M5.5 6.5h6v6h-6z', 'M7.5 4.5h5v5'],
      close: ['M4.5 4.5l7 7', 'M11.5 4.5l-7 7'],
    },
    adwaita: {
      grid: 10, stroke: 1,
      minimize: ['M1.5 5h7'],
      maximize: ['M1.5 1.5h7v7h-7z'],
      restore: ['M1.5 3.5h5v5h-5z', 'M3.5 1.5h5v5'],
      close: ['M1.5 1.5l7 7', 'M8.5 1.5l-7 7'],
    },
  };

  // ---- Pure parts ----

  /** The layout's names as {leading, trailing}: known names only, each placed once. */
  function arrange(layout) {
    const text = typeof layout === 'string' ? layout : DEFAULT_LAYOUT;
    const colon = text.indexOf(':');
    const sides = colon < 0 ? [text, ''] : [text.slice(0, colon), text.slice(colon + 1)];
    const seen = new Set();
    const [leading, trailing] = sides.map((side) => side.split(',').map((n) => n.trim())
      .filter((n) => BUTTONS.includes(n) && !seen.has(n) && seen.add(n)));
    return { leading, trailing };
  }

  /** The corner radius in pixels: the given number within 0..16, else by style. */
  function cornerRadius(appearance) {
    const r = appearance && appearance.cornerRadius;
    if (typeof r === 'number' && Number.isFinite(r)) return Math.min(MAX_RADIUS, Math.max(0, r));
    return appearance && appearance.style === 'adwaita' ? 12 : 8;
  }

  /** The icon's data address when it is base64 PNG data, else null. */
  function usableIcon(icons, name) {
    const v = icons && Object.prototype.hasOwnProperty.call(icons, name) ? icons[name] : null;
    return typeof v === 'string' && PNG_ADDRESS.test(v) ? v : null;
  }

  /** The stored mode when it is one, else the native default's. */
  function chooseMode(stored, available) {
    if (MODES.includes(stored)) return stored;
    return available ? 'integrated' : 'system';
  }

  // ---- State ----

  const state = {
    mode: 'system',
    available: false,
    bar: null,
    appearance: { platform: 'linux', style: 'adwaita', layout: DEFAULT_LAYOUT, icons: {} },
    win: null,
  };
  let invoke = null;
  let started = null;

  const docRoot = () => document.documentElement;
  const warn = (what, e) => console.warn(`[titlebar] ${what}`, e);

  async function quietly(what, call, fallback) {
    try {
      return await call();
    } catch (e) {
      warn(what, e);
      return fallback;
    }
  }

  // ---- Building ----

  const SVG = 'http://www.w3.org/2000/svg';

  function glyph(name) {
    const icon = usableIcon(state.appearance.icons, ICON_KEYS[name]);
    if (icon) {
      const mask = document.createElement('span');
      mask.className = 'tq-caption-glyph tq-caption-mask';
      mask.style.webkitMaskImage = `url("${icon}")`;
      mask.style.maskImage = `url("${icon}")`;
      return mask;
    }
    const set = state.appearance.style === 'breeze' ? GLYPHS.breeze : GLYPHS.adwaita;
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('class', 'tq-caption-glyph');
    svg.setAttribute('viewBox', `0 0 ${set.grid} ${set.grid}`);
    svg.setAttribute('aria-hidden', 'true');
    for (const d of set[name]) {
      const path = document.createElementNS(SVG, 'path');
      path.setAttribute('d', d);
      path.setAttribute('fill', 'none');
      path.setAttribute('stroke', 'currentColor');
      path.setAttribute('stroke-width', String(set.stroke));
      svg.append(path);
    }
    return svg;
  }

  function findBar() {
    const host = document.querySelector('[data-tq-caption-host]');
    if (host) return { bar: host, mount: 'host' };
    const existing = document.querySelector('.tq-titlebar');
    if (existing) return { bar: existing, mount: 'standalone' };
    const bar = document.createElement('div');
    bar.className = 'tq-titlebar';
    const drag = document.createElement('div');
    drag.className = 'tq-titlebar-drag';
    const title = document.createElement('span');
    title.className = 'tq-titlebar-title';
    title.textContent = document.title;
    drag.append(title);
    bar.append(drag);
    document.body.prepend(bar);
    return { bar, mount: 'standalone' };
  }

  function makeButton(name) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = `tq-caption-btn ${CLASSES[name]}`;
    b.dataset.caption = name;
    b.setAttribute('aria-label', LABELS[name]);
    b.title = LABELS[name];
    b.append(glyph(name));
    return b;
  }

  function group(names, leading) {
    const g = document.createElement('div');
    g.className = leading ? 'tq-caption-buttons tq-caption-leading' : 'tq-caption-buttons';
    g.setAttribute('data-tq-no-drag', '');
    for (const n of names) g.append(makeButton(n));
    return g;
  }

  function build() {
    const { bar, mount } = findBar();
    state.bar = bar;
    docRoot().dataset.titlebarMount = mount;
    if (bar.querySelector('.tq-caption-buttons')) return;
    const { leading, trailing } = arrange(state.appearance.layout);
    if (leading.length > 0) bar.prepend(group(leading, true));
    bar.append(group(trailing, false));
  }

  function removeButtons() {
    for (const g of document.querySelectorAll('.tq-caption-buttons')) g.remove();
  }

  // ---- Wiring ----

  /** A press on the empty caption that may become a move once the pointer leaves its spot. */
  let pressed = null;
  const DRAG_SLOP = 3;

  function onBarPress(event) {
    pressed = null;
    if (event.button !== 0 || !event.target.closest) return;
    const inside = state.bar.contains(event.target) || event.target.closest('[data-tq-caption-drag]');
    if (!inside || event.target.closest(CONTROLS)) return;
    event.preventDefault();
    if (event.detail === 2) Promise.resolve(state.win.toggleMaximize()).catch((e) => warn('toggle maximise', e));
    else if (event.detail === 1) pressed = { x: event.screenX, y: event.screenY };
  }

  // The move starts at the first motion, so the window manager's grab never takes the second
  // press of a double-click.
  function onPointerMove(event) {
    if (!pressed) return;
    if (!(event.buttons & 1)) {
      pressed = null;
      return;
    }
    if (Math.abs(event.screenX - pressed.x) < DRAG_SLOP && Math.abs(event.screenY - pressed.y) < DRAG_SLOP) return;
    pressed = null;
    Promise.resolve(state.win.startDragging()).catch((e) => warn('drag', e));
  }

  function edges() {
    for (const edge of EDGES) {
      if (document.querySelector(`.tq-resize-edge[data-edge="${edge}"]`)) continue;
      const el = document.createElement('div');
      el.className = 'tq-resize-edge';
      el.dataset.edge = edge;
      el.setAttribute('aria-hidden', 'true');
      el.addEventListener('pointerdown', (e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.stopPropagation();
        const sel = window.getSelection && window.getSelection();
        if (sel) sel.removeAllRanges();
      });
      document.body.append(el);
    }
  }

  function onButton(event) {
    const b = event.target.closest('.tq-caption-btn');
    if (!b) return;
    const w = state.win;
    const act = { minimize: () => w.minimize(), maximize: () => w.toggleMaximize(), close: () => w.close() }[b.dataset.caption];
    if (act) Promise.resolve(act()).catch((e) => warn(b.dataset.caption, e));
  }

  function publishSize() {
    const h = Math.round(state.bar.getBoundingClientRect().height);
    if (h > 0) docRoot().style.setProperty('--tq-caption-height', `${h}px`);
    docRoot().style.setProperty('--tq-caption-buttons-width', `${width()}px`);
  }

  function drawMaximized(on) {
    docRoot().dataset.windowMaximized = String(on);
    const b = document.querySelector('.tq-caption-max');
    if (b) {
      const label = on ? 'Restore' : 'Maximise';
      b.setAttribute('aria-label', label);
      b.title = label;
      b.replaceChildren(glyph(on ? 'restore' : 'maximize'));
    }
  }

  let asking = 0;
  async function refresh() {
    const turn = ++asking;
    const on = await Promise.resolve().then(() => state.win.isMaximized()).then(Boolean, () => false);
    if (turn !== asking) return; // a later question is under way
    drawMaximized(on);
    publishSize();
  }

  function wire() {
    const w = state.win;
    if (!w || typeof w.startDragging !== 'function') throw new Error('the window cannot be controlled from this page');
    document.addEventListener('mousedown', onBarPress);
    document.addEventListener('mousemove', onPointerMove);
    document.addEventListener('mouseup', () => { pressed = null; });
    edges();
    document.addEventListener('click', (e) => { if (e.target.closest && e.target.closest('.tq-caption-btn')) onButton(e); });
    if (typeof w.onResized === 'function') w.onResized(() => refresh());
    window.addEventListener('resize', () => refresh());
    if (typeof w.onFocusChanged === 'function') {
      w.onFocusChanged((e) => { docRoot().dataset.windowActive = String(Boolean(e && e.payload)); });
    }
    docRoot().dataset.windowActive = String(document.hasFocus());
  }

  // ---- Start ----

  async function run(options) {
    const bridge = root.TavoBridge || null;
    invoke = (options && options.invoke) || (bridge && bridge.core && bridge.core.invoke) || null;
    state.win = (options && options.window) || (bridge && bridge.window) || null;
    const el = docRoot();
    el.dataset.captionSuppressed = 'false';
    const stored = invoke ? await quietly('stored mode', () => invoke('get_setting', { key: 'titlebar' }), null) : null;
    state.available = invoke ? (await quietly('default', () => invoke('titlebar_default'), false)) === true : false;
    state.mode = chooseMode(stored, state.available);
    el.dataset.titlebar = state.mode;
    adoptSelector();
    if (state.mode === 'system') return state.mode;
    const appearance = await quietly('appearance', () => invoke('titlebar_appearance'), null);
    if (appearance && typeof appearance === 'object') Object.assign(state.appearance, appearance);
    el.dataset.captionPlatform = String(state.appearance.platform || 'linux');
    el.dataset.captionStyle = state.appearance.style === 'breeze' ? 'breeze' : 'adwaita';
    el.style.setProperty('--tq-window-radius', `${cornerRadius(state.appearance)}px`);
    el.style.setProperty('--tq-caption-inset', '0px');
    try {
      build();
      wire();
      await invoke('titlebar_install');
    } catch (e) {
      state.mode = 'system';
      el.dataset.titlebar = 'system';
      removeButtons();
      warn('the desktop draws the caption instead', e);
      return state.mode;
    }
    window.addEventListener('tq-titlebar-layout', () => window.dispatchEvent(new Event('resize')));
    await refresh();
    return state.mode;
  }

  function adoptSelector() {
    const select = document.getElementById('titlebar-mode');
    if (!select) return;
    select.hidden = !state.available;
    select.value = state.mode;
    select.addEventListener('change', () => setMode(select.value));
  }

  /** Builds the caption once; later calls answer the first start. */
  function start(options) {
    if (!started) started = run(options);
    return started;
  }

  function setMode(mode) {
    if (!MODES.includes(mode) || !invoke) return Promise.resolve(false);
    return quietly('storing the mode', () => invoke('set_setting', { key: 'titlebar', value: mode }).then(() => true), false);
  }

  function setTitle(text) {
    const bar = state.bar || document.querySelector('[data-tq-caption-host], .tq-titlebar');
    const title = bar && bar.querySelector('.tq-titlebar-title');
    if (title) title.textContent = String(text);
  }

  function suppress(on) {
    docRoot().dataset.captionSuppressed = String(Boolean(on));
    window.dispatchEvent(new Event('tq-titlebar-layout'));
  }

  /** The room the caption buttons take in the caption row, in CSS pixels. */
  function width() {
    let total = 0;
    for (const g of document.querySelectorAll('.tq-caption-buttons')) total += g.getBoundingClientRect().width;
    return Math.round(total);
  }

  root.TavoTitlebar = Object.freeze({
    start,
    mode: () => state.mode,
    setTitle,
    suppress,
    setMode,
    available: () => state.available,
    width,
    arrange,
    cornerRadius,
    usableIcon,
    chooseMode,
  });
})(typeof window !== 'undefined' ? window : globalThis);
