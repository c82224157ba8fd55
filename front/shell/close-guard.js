// TavoCloseGuard: holds the window's close request while there is unsaved work and asks about it
// first. The application says what is dirty, how to ask, and how to save or discard; the guard
// only keeps the order: ask, carry out the answer, and close the window only when nothing was
// cancelled. Outside the application (no window bridge) nothing is installed.
(function (root) {
  'use strict';

  /** The framework's window object, or null when the page runs outside the application. */
  function frameworkWindow() {
    const bridge = root.TavoBridge;
    const win = bridge && bridge.window;
    return win && typeof win.onCloseRequested === 'function' && typeof win.destroy === 'function' ? win : null;
  }

  function dirty(isDirty) {
    try {
      return Boolean(isDirty());
    } catch (e) {
      console.error(e);
      return false;
    }
  }

  /**
   * options: what (the word for the unsaved work), isDirty (), ask (what) -> "save" | "discard" |
   * "cancel", save () -> true when saved, discard (). `win` stands for the framework's window.
   * Answers {leaving, request (event)} or null when there is no window to guard.
   */
  function install(options, win) {
    const o = options || {};
    const target = win || frameworkWindow();
    if (!target) return null;
    let leaving = false;
    let asking = false;

    async function settle() {
      const answer = await o.ask(o.what);
      if (answer === 'cancel' || answer === undefined || answer === null) return false;
      if (answer === 'save') {
        try {
          return Boolean(await o.save());
        } catch (e) {
          console.error(e);
          return false;
        }
      }
      if (answer === 'discard' && typeof o.discard === 'function') {
        try {
          await o.discard();
        } catch (e) {
          // What could not be discarded is left behind; the person asked to leave.
          console.error(e);
        }
      }
      return true;
    }

    async function request(event) {
      if (leaving) return;
      // A second request while the question is up is the same request.
      if (asking) {
        event.preventDefault();
        return;
      }
      if (!dirty(o.isDirty)) return;
      event.preventDefault();
      asking = true;
      let go = false;
      try {
        go = await settle();
      } catch (e) {
        console.error(e);
      } finally {
        asking = false;
      }
      if (!go) return;
      leaving = true;
      await target.destroy();
    }

    target.onCloseRequested(request);
    return { get leaving() { return leaving; }, request };
  }

  const TavoCloseGuard = { install };

  if (typeof module === 'object' && module && module.exports) module.exports = TavoCloseGuard;
  else root.TavoCloseGuard = TavoCloseGuard;
})(typeof window !== 'undefined' ? window : globalThis);
