// OmbraDialog: the page's one modal question. Every module asks through it, so every dialog looks,
// takes focus, answers Escape and gives focus back the same way.
(function () {
  'use strict';

  const TITLE_ID = 'ombra-ask-title';

  /** The heading's id: the usual one, unless a dialog asked from inside another holds it. */
  function titleId() {
    if (!document.getElementById(TITLE_ID)) return TITLE_ID;
    let n = 2;
    while (document.getElementById(`${TITLE_ID}-${n}`)) n++;
    return `${TITLE_ID}-${n}`;
  }

  function button(entry, onClick) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'ribbon-btn';
    if (entry.primary) b.classList.add('brand-action');
    if (entry.danger) b.classList.add('danger-action');
    b.textContent = String(entry.label ?? '');
    b.dataset.value = String(entry.value);
    b.addEventListener('click', () => onClick(entry, b));
    return b;
  }

  /**
   * Shows a modal dialog and answers a promise of the chosen value.
   * options: title, text (one line or a list of lines, set as text), body (an element after the
   * text), buttons [{label, value, primary, danger, act}], cancel (the value of Escape),
   * className. A button with `act` runs it with the button; the dialog closes only when its
   * answer is not undefined, and with that answer.
   */
  function ask(options) {
    const o = options || {};
    return new Promise((resolve) => {
      const dialog = document.createElement('dialog');
      dialog.className = 'ombra-dialog';
      if (o.className) dialog.classList.add(...String(o.className).split(/\s+/).filter(Boolean));
      const heading = document.createElement('h2');
      heading.id = titleId();
      heading.textContent = String(o.title ?? '');
      dialog.setAttribute('aria-labelledby', heading.id);
      dialog.append(heading);
      const lines = Array.isArray(o.text) ? o.text : o.text === undefined || o.text === null ? [] : [o.text];
      for (const line of lines) {
        const p = document.createElement('p');
        p.textContent = String(line);
        dialog.append(p);
      }
      if (o.body) dialog.append(o.body);

      const opener = document.activeElement;
      let finished = false;
      let busy = false;
      const finish = (value) => {
        if (finished) return;
        finished = true;
        if (dialog.open) dialog.close();
        dialog.remove();
        if (opener && opener !== document.body && opener.isConnected && typeof opener.focus === 'function') {
          opener.focus({ preventScroll: true });
        }
        resolve(value);
      };

      const chosen = async (entry, b) => {
        if (typeof entry.act !== 'function') {
          finish(entry.value);
          return;
        }
        if (busy) return;
        busy = true;
        try {
          const answer = await entry.act(b);
          if (answer !== undefined) finish(answer);
        } catch (e) {
          // The dialog stays open so the person can try again or cancel.
          console.error(e);
        } finally {
          busy = false;
        }
      };

      const actions = document.createElement('div');
      actions.className = 'dialog-actions';
      for (const entry of o.buttons || []) actions.append(button(entry, chosen));
      dialog.append(actions);

      // Only the dialog's own cancel: a file chooser or another control inside it that is
      // cancelled sends a cancel event of its own, which bubbles up here.
      dialog.addEventListener('cancel', (e) => {
        if (e.target !== dialog) return;
        e.preventDefault();
        finish(o.cancel);
      });
      // The engine may close a dialog on a second Escape despite the refused cancel.
      dialog.addEventListener('close', (e) => { if (e.target === dialog) finish(o.cancel); });

      document.body.append(dialog);
      dialog.showModal();
      const first = actions.querySelector('.brand-action') || actions.querySelector('button');
      if (first) first.focus();
    });
  }

  window.OmbraDialog = Object.freeze({ ask });
})();
