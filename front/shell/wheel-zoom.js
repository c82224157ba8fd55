// TavoWheelZoom: Ctrl with the mouse wheel, and a touchpad pinch, become the application's own zoom
// instead of the engine's page zoom, keeping the point under the pointer in place. The page zoom is
// refused for every such event, even when the application has nothing to zoom.
(function (root) {
  'use strict';

  const LINE_PIXELS = 16;
  const PAGE_PIXELS = 800;
  const NOTCH_PIXELS = 100;
  const MOUSE_EVENT_PIXELS = 50; // one event this long is a mouse wheel, not a touchpad
  const MAX_NOTCHES = 3;
  const DEFAULT_NOTCH = 1.1;
  const PINCH_RATE = 0.01;
  const NO_CHANGE = 1e-9;

  /** A wheel event with Ctrl held asks for zoom. */
  function wants(event) {
    return Boolean(event && event.ctrlKey);
  }

  /** The zoom factor of one wheel event: below 1 zooms out (the wheel moved down). */
  function factorFor(event, notch) {
    const mode = event.deltaMode || 0;
    const travel = (event.deltaY || 0) * (mode === 1 ? LINE_PIXELS : mode === 2 ? PAGE_PIXELS : 1);
    if (travel === 0) return 1;
    if (mode !== 0 || Math.abs(travel) >= MOUSE_EVENT_PIXELS) {
      const base = notch > 1 ? notch : DEFAULT_NOTCH;
      const n = Math.max(-MAX_NOTCHES, Math.min(MAX_NOTCHES, travel / NOTCH_PIXELS));
      return Math.pow(base, -n);
    }
    return Math.exp(-travel * PINCH_RATE);
  }

  const valueOf = (option) => (typeof option === 'function' ? option() : option);

  /**
   * Listens for zoom requests on `target` (default: the page's document) and on every document
   * added later. Options: get, set (value, point), min, max, scroller (each a value or a function
   * of nothing), zoomBy (factor, point) in place of get and set, notch, enabled (event).
   */
  function attach(options) {
    const o = options || {};
    const listening = new Map(); // document -> its listener

    function zoom(factor, point) {
      if (typeof o.zoomBy === 'function') {
        o.zoomBy(factor, point);
        return;
      }
      const current = Number(valueOf(o.get));
      if (!(current > 0)) return;
      const next = Math.min(Number(valueOf(o.max)), Math.max(Number(valueOf(o.min)), current * factor));
      if (!(Math.abs(next - current) >= NO_CHANGE)) return;
      const scroller = valueOf(o.scroller) || null;
      let offsetX = 0;
      let offsetY = 0;
      let left = 0;
      let top = 0;
      if (scroller) {
        const box = scroller.getBoundingClientRect();
        offsetX = point.x - box.left;
        offsetY = point.y - box.top;
        left = scroller.scrollLeft;
        top = scroller.scrollTop;
      }
      o.set(next, point);
      if (scroller) {
        const ratio = next / current;
        scroller.scrollLeft = (left + offsetX) * ratio - offsetX;
        scroller.scrollTop = (top + offsetY) * ratio - offsetY;
      }
    }

    /** One wheel event, from this page or from a frame whose points `map` turns into the page's. */
    function handle(event, map) {
      if (!wants(event)) return;
      event.preventDefault();
      if (typeof o.enabled === 'function' && !o.enabled(event)) return;
      const factor = factorFor(event, o.notch);
      if (factor === 1) return;
      event.stopPropagation();
      const own = { x: event.clientX, y: event.clientY };
      zoom(factor, typeof map === 'function' ? map(own) : own);
    }

    function add(doc, map) {
      if (!doc || listening.has(doc)) return;
      const listener = (event) => handle(event, map);
      // Captured and not passive: ahead of the page's own handlers, and able to refuse the page zoom.
      doc.addEventListener('wheel', listener, { capture: true, passive: false });
      listening.set(doc, listener);
    }

    function remove(doc) {
      const listener = listening.get(doc);
      if (!listener) return;
      doc.removeEventListener('wheel', listener, { capture: true });
      listening.delete(doc);
    }

    function detach() {
      for (const doc of Array.from(listening.keys())) remove(doc);
    }

    add(o.target || root.document);
    return { add, remove, detach, handle };
  }

  const TavoWheelZoom = Object.freeze({ attach, factorFor, wants });
  if (typeof module === 'object' && module && module.exports) module.exports = TavoWheelZoom;
  else root.TavoWheelZoom = TavoWheelZoom;
})(typeof window !== 'undefined' ? window : globalThis);
