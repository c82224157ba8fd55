// Panes: a draggable boundary beside a side pane, with its width kept in local storage under
// "tavostudio.pane." and the pane's key, clamped so a width from a wider screen never hides the
// pane beside it.
(function (root) {
  'use strict';

  const PREFIX = root.OmbraLayout.paneKeyPrefix;
  const KEY_STEP = 16;
  const KEY_STEP_LARGE = 48;

  function remembered(key) {
    let raw = null;
    try { raw = root.localStorage.getItem(PREFIX + key); } catch (e) { raw = null; }
    if (raw === null || raw === '') return null;
    const n = Number(raw);
    return Number.isFinite(n) ? n : null;
  }

  function forget(key) {
    try { root.localStorage.removeItem(PREFIX + key); } catch (e) { /* nothing kept */ }
  }

  function store(key, width) {
    try { root.localStorage.setItem(PREFIX + key, String(Math.round(width))); } catch (e) { /* this session only */ }
  }

  function resizable(options) {
    const o = options || {};
    const handle = typeof o.handle === 'string' ? root.document.getElementById(o.handle) : o.handle;
    if (!handle) return null;
    const min = o.min ?? 120;
    const max = Math.max(min, o.max ?? 640);
    const clamp = (w) => Math.min(max, Math.max(min, Number(w)));
    const initial = clamp(o.initial ?? min);
    const target = o.target || root.document.documentElement;
    const sign = o.edge === 'end' ? -1 : 1;
    let width = clamp(o.key ? remembered(o.key) ?? initial : initial);

    function apply(w, keep) {
      width = clamp(w);
      target.style.setProperty(o.variable, `${width}px`);
      handle.setAttribute('aria-valuenow', String(Math.round(width)));
      if (keep && o.key) store(o.key, width);
      if (typeof o.onChange === 'function') o.onChange(width);
    }

    handle.setAttribute('role', 'separator');
    handle.setAttribute('aria-orientation', 'vertical');
    handle.setAttribute('aria-valuemin', String(min));
    handle.setAttribute('aria-valuemax', String(max));
    if (!handle.hasAttribute('tabindex')) handle.tabIndex = 0;
    if (!handle.hasAttribute('aria-label')) handle.setAttribute('aria-label', 'Resize panel');

    const ac = new AbortController();
    const signal = ac.signal;
    handle.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      const startX = e.clientX;
      const startWidth = width;
      handle.setPointerCapture(e.pointerId);
      root.document.documentElement.classList.add('pane-resizing');
      const move = (m) => apply(startWidth + sign * (m.clientX - startX), false);
      const end = () => {
        handle.removeEventListener('pointermove', move);
        handle.removeEventListener('pointerup', end);
        handle.removeEventListener('pointercancel', end);
        root.document.documentElement.classList.remove('pane-resizing');
        apply(width, true);
      };
      handle.addEventListener('pointermove', move);
      handle.addEventListener('pointerup', end);
      handle.addEventListener('pointercancel', end);
    }, { signal });
    handle.addEventListener('keydown', (e) => {
      const stepBy = (e.shiftKey ? KEY_STEP_LARGE : KEY_STEP) * sign;
      let next = null;
      if (e.key === 'ArrowLeft') next = width - stepBy;
      else if (e.key === 'ArrowRight') next = width + stepBy;
      else if (e.key === 'Home') next = min;
      else if (e.key === 'End') next = max;
      else if (e.key === 'Enter' || e.key === ' ') next = initial;
      if (next === null) return;
      e.preventDefault();
      apply(next, true);
    }, { signal });
    handle.addEventListener('dblclick', () => reset(), { signal });

    function reset() {
      if (o.key) forget(o.key);
      apply(initial, false);
    }

    apply(width, false);
    return {
      set: (w) => apply(w, true),
      reset,
      width: () => width,
      destroy: () => ac.abort(),
    };
  }

  root.Panes = Object.freeze({ resizable, remembered, forget });
})(typeof window !== 'undefined' ? window : globalThis);
