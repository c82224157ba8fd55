// TavoFileWatch: the bar that says an open file was changed or removed by another program, and
// does what the person answers. Questions queue oldest first, one per file; a later change of
// the same file updates its question instead of asking twice. The controller is plain logic
// over a bar object, so the page tests drive it without a page.
(function (root) {
  'use strict';

  const CHANGES = new Set(['changed', 'removed']);

  /** The bar's words and buttons for a change of a document. */
  function describe(change, doc) {
    const name = `“${doc.name}”`;
    if (change === 'removed') {
      const text = doc.cannotSave
        ? `${name} was deleted or moved. This window shows what it has already read.`
        : `${name} was deleted or moved. Your version is still open; Save writes it back.`;
      return { text, buttons: [{ label: 'OK', action: 'dismiss' }] };
    }
    const dirty = Boolean(doc.dirty && doc.dirty());
    const buttons = [{ label: 'Reload', action: 'reload' }, { label: 'Keep this version', action: 'keep' }];
    if (dirty && typeof doc.saveCopy === 'function') buttons.push({ label: 'Save a copy…', action: 'copy' });
    return { text: `${name} was changed by another program.` + (dirty ? ' Reload discards your unsaved changes.' : ''), buttons };
  }

  /**
   * The queue of questions. options: invoke, ids (the open ids), doc (id → document or null),
   * changed (optional listener), bar {show(question, words), hide()}.
   */
  function controller(options) {
    const o = options;
    const pending = new Map();
    const c = { pending, current: null };
    const quiet = (p) => Promise.resolve(p).catch(() => {});
    const isOpen = (id) => o.ids().includes(id) && o.doc(id) !== null;

    function showNext() {
      c.current = null;
      for (const [id, change] of pending) {
        if (!isOpen(id)) { pending.delete(id); continue; }
        c.current = { id, change };
        o.bar.show(c.current, describe(change, o.doc(id)));
        return;
      }
      o.bar.hide();
    }

    c.changed = function changed(id, change) {
      if (!CHANGES.has(change) || !isOpen(id)) return;
      if (change === 'removed') {
        try { o.doc(id).markDirty(); } catch (e) { /* the bar shows all the same */ }
      }
      pending.set(id, change);
      if (o.changed) o.changed(id, change);
      if (c.current === null || c.current.id === id) showNext();
    };

    async function reload(id, doc) {
      let read = false;
      try { read = (await doc.reload()) !== false; } catch (e) { read = false; }
      // The file becomes the new base only once the window shows it: a failed read keeps the old one.
      if (read) await quiet(o.invoke('file_keep', { id }));
      else if (isOpen(id) && !pending.has(id)) pending.set(id, 'changed');
    }

    c.answer = async function answer(action) {
      if (c.current === null) return;
      const { id } = c.current;
      pending.delete(id);
      c.current = null;
      o.bar.hide();
      const doc = isOpen(id) ? o.doc(id) : null;
      if (doc) {
        if (action === 'reload') await reload(id, doc);
        // The window's version is the one to save: the back end keeps the other program's file
        // as a kept original and takes it as the base, so the next save writes over it. When it
        // cannot keep that file it refuses, and the save stays refused as changed outside.
        else if (action === 'keep') {
          await quiet(o.invoke('file_keep', { id }));
          doc.markDirty();
        }
        else if (action === 'copy' && typeof doc.saveCopy === 'function') await quiet(doc.saveCopy());
      }
      if (c.current === null) showNext();
    };

    c.checkAll = function checkAll() {
      return Promise.all(o.ids().map((id) => quiet(o.invoke('file_check', { id }))));
    };

    c.forget = function forget(id) {
      pending.delete(id);
      if (c.current && c.current.id === id) showNext();
    };

    return c;
  }

  function buildBar(after) {
    const bar = document.createElement('div');
    bar.className = 'tq-file-bar';
    bar.setAttribute('role', 'status');
    bar.hidden = true;
    const text = document.createElement('span');
    text.className = 'tq-file-bar-text';
    const actions = document.createElement('span');
    actions.className = 'tq-file-bar-actions';
    bar.append(text, actions);
    if (after && after.parentNode) after.after(bar);
    else document.body.prepend(bar);
    return { bar, text, actions };
  }

  /** Builds the bar and its controller and listens for "file-changed"; null without a bridge. */
  function install(options) {
    const o = options || {};
    const bridge = root.TavoBridge;
    const listen = o.listen || (bridge && bridge.event && bridge.event.listen);
    if (!o.invoke || !listen) return null;
    const { bar, text, actions } = buildBar(o.after);
    let c = null;
    const view = {
      show(question, words) {
        bar.dataset.id = question.id;
        bar.dataset.change = question.change;
        text.textContent = words.text;
        actions.replaceChildren(...words.buttons.map((b) => {
          const button = document.createElement('button');
          button.type = 'button';
          button.textContent = b.label;
          button.dataset.action = b.action;
          button.addEventListener('click', () => c.answer(b.action));
          return button;
        }));
        bar.hidden = false;
      },
      hide() {
        bar.hidden = true;
        delete bar.dataset.id;
        delete bar.dataset.change;
        actions.replaceChildren();
      },
    };
    c = controller({ invoke: o.invoke, ids: o.ids || (() => []), doc: o.doc || (() => null), changed: o.changed, bar: view });
    c.element = bar;
    bar.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || c.current === null) return;
      e.preventDefault();
      e.stopPropagation();
      c.answer(c.current.change === 'removed' ? 'dismiss' : 'keep');
    });
    Promise.resolve(listen('file-changed', (event) => {
      const p = event && event.payload !== undefined ? event.payload : event;
      if (p) c.changed(p.id, p.change);
    })).catch(() => {});
    root.addEventListener('focus', () => c.checkAll());
    document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') c.checkAll(); });
    return c;
  }

  const TavoFileWatch = { install, describe, controller };
  if (typeof module === 'object' && module && module.exports) module.exports = TavoFileWatch;
  else root.TavoFileWatch = TavoFileWatch;
})(typeof window !== 'undefined' ? window : globalThis);
