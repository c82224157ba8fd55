// OmbraSignSync: the sync parts of the Signatures dialog, drawn from OmbraSync: the banner with
// the account and the way to the sync settings, the locked note, and each row's Sync box and
// Status cell. Without OmbraSync every row reads unticked, disabled, "Local only".
(function (root) {
  'use strict';

  const R = root.OmbraSyncRules;
  const sync = () => root.OmbraSync || null;
  const LOCAL_ONLY = { box: false, enabled: false, text: 'Local only' };

  const el = (tag, attrs, text) => root.OmbraSignPlace.el(tag, text === undefined ? attrs : Object.assign({}, attrs, { text }));

  /** A button that runs `work` and then redraws the dialog. */
  function action(id, text, work, redraw) {
    const b = el('button', { type: 'button', id, class: 'ribbon-btn' }, text);
    b.addEventListener('click', async () => {
      try { await work(); } catch (e) { console.error(e); }
      redraw();
    });
    return b;
  }

  /** The banner (`sig-banner`) and the locked note (`sig-locked`), or none without OmbraSync. */
  function header(redraw) {
    const s = sync();
    if (!s) return [];
    const words = R.banner(s.status);
    const banner = el('div', { id: 'sig-banner', class: words.signedIn ? 'sig-banner signed-in' : 'sig-banner' });
    banner.append(el('span', { id: 'sig-sync-state', class: 'sig-sync-state' }, words.text),
      action('sig-sync', words.button, () => s.settings(), redraw));
    const locked = el('div', { id: 'sig-locked', class: 'sig-locked' });
    locked.append(el('span', {}, 'Your synced signatures and certificate keys are locked on this device.'),
      action('sig-unlock', 'Unlock', () => s.unlock(), redraw));
    locked.hidden = !R.lockedNoteShown(s.status);
    return [banner, locked];
  }

  /** A row's Sync box (`sig-sync-box`) and Status cell, as two elements. */
  function cells(style, redraw) {
    const s = sync();
    const said = s ? s.describe(style) : LOCAL_ONLY;
    const box = el('input', { type: 'checkbox', class: 'sig-sync-box', 'aria-label': `Sync ${style.name || ''}` });
    box.checked = said.box;
    box.disabled = !said.enabled;
    box.title = said.enabled ? 'Keep this signature in your account' : 'Turn on sync to keep signatures in your account';
    box.addEventListener('click', (e) => e.stopPropagation());
    box.addEventListener('change', () => {
      try { s.setStyle(style.id, box.checked); } catch (e) { console.error(e); }
      redraw();
    });
    const boxCell = el('span', { class: 'sig-sync-cell' });
    boxCell.append(box);
    return [boxCell, el('span', { class: 'sm-sync-status' }, said.text)];
  }

  /** The Delete question's first line: synced styles go from the account and the other devices too. */
  function deleteLine(style) {
    const s = sync();
    return s && R.deletesEverywhere(style, s.status)
      ? `Delete “${style.name}”? It is also removed from your TavoStudio account and your other devices.`
      : `Delete “${style.name}” from this device?`;
  }

  /**
   * While the dialog whose body is `view` is open: redraws on every sync change, checks the
   * account and runs a pass when sync can run. Answers the function that stops listening.
   */
  function watch(view, redraw) {
    const s = sync();
    if (!s) return () => {};
    // A name being typed in the dialog is not thrown away; a later change redraws.
    const typing = () => { const f = document.activeElement; return f && f.tagName === 'INPUT' && f.type === 'text' && view.contains(f); };
    const off = s.on(() => { if (view.isConnected && !typing()) redraw(); });
    s.refresh(true).then(() => (s.ready() ? s.run() : null)).catch(() => {});
    return off;
  }

  root.OmbraSignSync = Object.freeze({ header, cells, deleteLine, watch });
})(window);
