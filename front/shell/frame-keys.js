// OmbraFrameKeys: the window's key table works while the focus is inside a frame of the page (a
// book's section, a Markdown page). The keys the command layer owns (with Ctrl, Alt or Meta, the
// function keys, Escape) are handed on to the page's document; one the page takes does nothing
// more in the frame. Plain keys stay with the frame, which turns its own pages.
(function (root) {
  'use strict';

  const MODIFIERS = new Set(['Control', 'Alt', 'AltGraph', 'Meta', 'Shift', 'OS']);
  const FUNCTION_KEY = /^F(?:[1-9]|1[0-2])$/;

  /** Whether a key press belongs to the window's key table rather than to the frame. */
  function owned(e) {
    if (MODIFIERS.has(e.key)) return false;
    if (e.ctrlKey || e.metaKey || e.altKey) return true;
    return e.key === 'Escape' || FUNCTION_KEY.test(e.key);
  }

  const editable = (t) => Boolean(t && t.closest && t.closest('input, textarea, select, [contenteditable]:not([contenteditable="false"])'));

  if (typeof module === 'object' && module && module.exports) {
    module.exports = { owned };
    return;
  }

  const wired = new WeakSet();

  /** Hands the owned keys pressed in `doc` (a frame's document) on to the page's document. */
  function forward(doc) {
    const page = root.document;
    if (!doc || doc === page || wired.has(doc)) return;
    wired.add(doc);
    doc.addEventListener('keydown', (e) => {
      if (e.defaultPrevented || !owned(e) || editable(e.target)) return;
      const copy = new KeyboardEvent('keydown', {
        key: e.key, code: e.code, location: e.location, repeat: e.repeat, keyCode: e.keyCode, which: e.which,
        ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey, bubbles: true, cancelable: true,
      });
      if (!page.dispatchEvent(copy)) e.preventDefault();
    });
  }

  root.OmbraFrameKeys = Object.freeze({ forward, owned });
})(typeof window !== 'undefined' ? window : globalThis);
