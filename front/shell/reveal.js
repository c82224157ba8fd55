// TavoReveal: the File page's "Open containing folder" button. It is enabled only while the
// active document is a file on disk; a disabled button shows no tooltip, so a line beside it says
// why.
(function (root) {
  'use strict';

  const LABEL = 'Open containing folder';
  const WHY = 'Save the document first. It is not a file on disk yet.';
  const READY = 'Show this file in the file manager';

  function mount(options) {
    const o = options || {};
    const doc = (o.nav && o.nav.ownerDocument) || root.document;
    const button = doc.createElement('button');
    button.type = 'button';
    button.className = 'reveal-item';
    button.textContent = LABEL;
    button.disabled = true;
    button.title = WHY;
    const why = doc.createElement('div');
    why.className = 'reveal-why';
    why.id = 'reveal-why';
    why.textContent = 'Needs a saved file';
    button.setAttribute('aria-describedby', why.id);
    // In a list the two go in an item of their own, as a list holds only items.
    if (o.nav && /^(UL|OL)$/.test(o.nav.tagName)) {
      const item = doc.createElement('li');
      item.className = 'reveal-entry';
      item.append(button, why);
      o.nav.prepend(item);
    } else if (o.nav) o.nav.prepend(button, why);

    let turn = 0;
    async function refresh() {
      const mine = ++turn;
      let on = false;
      try { on = Boolean(await (typeof o.enabled === 'function' ? o.enabled() : o.enabled)); } catch (e) { on = false; }
      if (mine !== turn) return; // a newer call decides
      button.disabled = !on;
      why.hidden = on;
      button.title = on ? READY : WHY;
    }

    function say(e) {
      if (typeof o.say !== 'function') return;
      o.say(typeof e === 'string' ? e : (e && e.message) || 'The folder could not be opened.');
    }

    button.addEventListener('click', async () => {
      await refresh();
      if (button.disabled || typeof o.reveal !== 'function') return;
      try { await o.reveal(); } catch (e) { say(e); }
    });

    if (o.panel && root.MutationObserver) {
      new MutationObserver(() => refresh()).observe(o.panel, { attributes: true, attributeFilter: ['class'] });
    }
    refresh();
    return { button, refresh };
  }

  // The module brings its own sheet, ahead of the application's, which stays last.
  const sheet = root.document.createElement('link');
  sheet.rel = 'stylesheet';
  sheet.href = 'shell/reveal.css';
  root.document.head.insertBefore(sheet, root.document.querySelector('link[href="ombra.css"]'));
  root.TavoReveal = Object.freeze({ mount, LABEL });
})(window);
