// OmbraSignSync: the sync parts of the Signatures dialog, drawn from OmbraSync: the banner with
// the account and the way to the sync settings, the locked note, and each row's Sync box and
// Status cell. Without OmbraSync every row reads unticked, disabled, "Local only". A change of
// sync state repaints these parts in place, so a click under way is never lost to a redraw.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const R = root.OmbraSyncRules;
  const sync = () => app.sync || null;
  const styles = () => app.signatures;
  const LOCAL_ONLY = { box: false, enabled: false, text: 'Local only' };

  const el = (tag, attrs, text) => app.signPlace.el(tag, text === undefined ? attrs : Object.assign({}, attrs, { text }));

  /** A button that runs `work` and then redraws the dialog. */
  function action(id, text, work, redraw) {
    const b = el('button', { type: 'button', id, class: 'ribbon-btn' }, text);
    b.addEventListener('click', async () => {
      try { await work(); } catch (e) { console.error(e); }
      redraw();
    });
    return b;
  }

  /** Sets a text only when it changes: a click under way is lost when the node under it is replaced. */
  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  function paintHeader(banner, locked, status) {
    const words = R.banner(status);
    banner.classList.toggle('signed-in', words.signedIn);
    setText(banner.querySelector('.sig-sync-state'), words.text);
    setText(banner.querySelector('#sig-sync'), words.button);
    locked.hidden = !R.lockedNoteShown(status);
  }

  /** The banner (`sig-banner`) and the locked note (`sig-locked`), or none without OmbraSync. */
  function header(redraw) {
    const s = sync();
    if (!s) return [];
    const banner = el('div', { id: 'sig-banner', class: 'sig-banner' });
    banner.append(el('span', { id: 'sig-sync-state', class: 'sig-sync-state' }, ''),
      action('sig-sync', '', () => s.settings(), redraw));
    const locked = el('div', { id: 'sig-locked', class: 'sig-locked' });
    locked.append(el('span', {}, 'Your synced signatures and certificate keys are locked on this device.'),
      action('sig-unlock', 'Unlock', () => s.unlock(), redraw));
    paintHeader(banner, locked, s.status);
    return [banner, locked];
  }

  function paintCells(box, status, style) {
    const s = sync();
    const said = s ? s.describe(style) : LOCAL_ONLY;
    box.checked = said.box;
    box.disabled = !said.enabled;
    box.title = said.enabled ? 'Keep this signature in your account' : 'Turn on sync to keep signatures in your account';
    setText(status, said.text);
  }

  /** A row's Sync box (`sig-sync-box`) and Status cell, as two elements. */
  function cells(style, redraw) {
    const box = el('input', { type: 'checkbox', class: 'sig-sync-box', 'data-id': style.id, 'aria-label': `Sync ${style.name || ''}` });
    const status = el('span', { class: 'sm-sync-status' }, '');
    paintCells(box, status, style);
    box.addEventListener('click', (e) => e.stopPropagation());
    box.addEventListener('change', () => {
      try { sync().setStyle(style.id, box.checked); } catch (e) { console.error(e); }
      redraw();
    });
    const boxCell = el('span', { class: 'sig-sync-cell' });
    boxCell.append(box);
    return [boxCell, status];
  }

  /** Repaints the sync parts of the dialog `view` from the sync state as it is now. */
  function repaint(view) {
    const banner = view.querySelector('#sig-banner');
    const locked = view.querySelector('#sig-locked');
    if (banner && locked) paintHeader(banner, locked, sync().status);
    for (const box of view.querySelectorAll('.sig-sync-box')) {
      const style = styles().get(box.dataset.id);
      const row = box.closest('.sig-row');
      const status = row && row.querySelector('.sm-sync-status');
      if (style && status) paintCells(box, status, style);
    }
  }

  /**
   * While the dialog that holds `part` is open: on every sync change repaints in place, or
   * redraws when the saved styles themselves changed (a run merged what it received); checks
   * the account and runs a pass when sync can run. Answers the function that stops listening.
   */
  function watch(part, redraw) {
    const s = sync();
    if (!s) return () => {};
    const view = () => part.closest('dialog') || part;
    // A name being typed in the dialog is not thrown away; a later change redraws.
    const typing = () => { const f = document.activeElement; return f && f.tagName === 'INPUT' && f.type === 'text' && view().contains(f); };
    const shown = () => R.contentKey(styles().styles);
    let drawn = shown();
    const off = s.on(() => {
      if (!part.isConnected) return;
      const now = shown();
      if (now !== drawn && !typing()) {
        drawn = now;
        redraw();
      } else {
        repaint(view());
      }
    });
    s.refresh(true).then(() => (s.ready() ? s.run() : null)).catch(() => {});
    return off;
  }

  const init = (record) => { app = record || {}; };
  root.OmbraSignSync = Object.freeze({ init, header, cells, watch });
})(window);
