// TavoNameInDocuments: the switch "Put my name in documents I save", with a line that says what
// a save records. It mounts itself on the first element marked data-name-in-documents.
(function (root) {
  'use strict';

  const LABEL = 'Put my name in documents I save';
  const OFF_LINE = 'Documents you save record no name. The author you set in a document stays.';
  const NO_NAME_LINE = 'There is no name to record on this computer, so documents you save record none.';

  const textOf = (e) => (e && e.message) || String(e);

  /** Mounts the switch into `into`; answers {input, refresh}, or null when it cannot be read. */
  async function mount({ into, invoke, scope }) {
    let on;
    try {
      on = Boolean(await invoke('name_in_documents_get'));
    } catch (e) {
      return null;
    }
    const doc = into.ownerDocument;
    const label = doc.createElement('label');
    label.className = 'name-in-documents';
    const input = doc.createElement('input');
    input.type = 'checkbox';
    input.checked = on;
    label.append(input, doc.createTextNode(` ${LABEL}`));
    const line = doc.createElement('p');
    line.className = 'backstage-note';
    into.append(label, line);
    if (scope) {
      const note = doc.createElement('p');
      note.className = 'backstage-note';
      note.textContent = scope;
      into.append(note);
    }

    let turn = 0;
    async function refresh() {
      const mine = ++turn;
      let text;
      if (!input.checked) {
        text = OFF_LINE;
      } else {
        try {
          const name = await invoke('name_in_documents_preview');
          text = name ? `Documents you save record ${name} as the last person to save them.` : NO_NAME_LINE;
        } catch (e) {
          text = '';
        }
      }
      if (mine === turn) line.textContent = text; // a later call has the last word
    }

    input.addEventListener('change', async () => {
      const wanted = input.checked;
      try {
        await invoke('name_in_documents_set', { on: wanted });
      } catch (e) {
        input.checked = !wanted;
        ++turn;
        line.textContent = `The setting was not saved: ${textOf(e)}`;
        return;
      }
      refresh();
    });
    await refresh();
    return { input, refresh };
  }

  function mountByItself() {
    const bridge = root.TavoBridge;
    const invoke = bridge && bridge.core && typeof bridge.core.invoke === 'function' ? bridge.core.invoke : null;
    if (!invoke) return;
    const into = root.document.querySelector('[data-name-in-documents]');
    if (!into || into.hasAttribute('data-mounted')) return;
    into.setAttribute('data-mounted', '1');
    const scope = into.getAttribute('data-name-in-documents') || undefined;
    mount({ into, invoke, scope }).then((mounted) => {
      if (!mounted) return;
      // A sign-in or sign-out changes the name a save would record.
      root.document.addEventListener('account-changed', () => mounted.refresh());
      if (typeof root.IntersectionObserver !== 'function') return;
      new root.IntersectionObserver((entries) => {
        if (entries.some((e) => e.isIntersecting)) mounted.refresh();
      }).observe(into);
    });
  }

  const TavoNameInDocuments = { mount, LABEL };
  if (typeof module === 'object' && module && module.exports) {
    module.exports = TavoNameInDocuments;
  } else {
    root.TavoNameInDocuments = TavoNameInDocuments;
    if (root.document.readyState === 'complete') mountByItself();
    else root.addEventListener('load', mountByItself);
  }
})(typeof window !== 'undefined' ? window : globalThis);
