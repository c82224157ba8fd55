// OmbraMenu: this application's right-click menus. It names each command once (the registry),
// finds what is under the pointer in the active document (a link, selected text, an annotation,
// a signature field or the page) and builds that context's menu. `sections` and `items` are plain
// functions of the facts found, which the page tests load.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const REGISTRY = [
    { id: 'copy', label: 'Copy', icon: 'copy', button: 'cmd-copy', contexts: ['text'] },
    { id: 'highlight', label: 'Highlight', icon: 'highlighter', button: 'ann-highlight', contexts: ['text'] },
    { id: 'underline', label: 'Underline', icon: 'underline', button: 'ann-underline', contexts: ['text'] },
    { id: 'strike', label: 'Strike through', icon: 'strike', button: 'ann-strike', contexts: ['text'] },
    { id: 'note', label: 'Add note', icon: 'commentAdd', button: 'ann-note', contexts: ['text'] },
    { id: 'edit', label: 'Edit note or text', icon: 'rename', button: 'ann-edit', contexts: ['annotation'] },
    { id: 'delete', label: 'Delete', icon: 'trash', button: 'ann-delete', contexts: ['annotation'] },
    { id: 'rotate-left', label: 'Rotate left', icon: 'rotateLeft', button: 'rotate-left', contexts: ['page'] },
    { id: 'rotate-right', label: 'Rotate right', icon: 'rotateRight', button: 'rotate-right', contexts: ['page'] },
    { id: 'print', label: 'Print this page\u2026', icon: 'print', button: 'cmd-print', contexts: ['page'] },
  ];
  const SHORT = 28;
  const LEAVES = /^(?:https?|mailto):/i;

  /** White space collapsed; longer than 28 characters cut to 27 and "…". */
  function shortened(text) {
    const t = String(text ?? '').replace(/\s+/g, ' ').trim();
    return t.length > SHORT ? `${t.slice(0, SHORT - 1)}\u2026` : t;
  }

  /**
   * The menu's sections for the facts under the pointer. `own` holds the actions of the
   * application's own items: search, openLink, copyLink, colour(swatch), details, sign, goTo.
   */
  function sections(facts, own) {
    const o = own || {};
    const f = facts || { context: 'page' };
    switch (f.context) {
      case 'text':
        return [
          [{ command: 'copy', shortcut: 'Mod+C' }],
          ['highlight', 'underline', 'strike', 'note'],
          [{ item: { label: `Search for \u201c${shortened(f.text)}\u201d`, icon: 'find', action: () => o.search && o.search(f.text) } }],
        ];
      case 'annotation': {
        const a = f.annotation || {};
        const colours = (f.swatches || []).map((c) => ({ label: c.label || c.colour, swatch: c.colour, checked: c.colour === a.colour, action: () => o.colour && o.colour(c.colour) }));
        return [
          [
            { command: 'edit', disabled: a.editable ? false : 'Ombra shows this annotation as it is in the file.' },
            { item: { label: 'Colour', icon: 'colour', submenu: colours, disabled: a.editable && a.movable && !a.signature ? false : "This annotation's colour is kept as it is in the file." } },
          ],
          [{ command: 'delete', danger: true }],
        ];
      }
      case 'link':
        return [[
          { item: { label: 'Open link', icon: f.leaves ? 'external' : 'link', action: () => o.openLink && o.openLink(f) } },
          { item: { label: 'Copy link address', icon: 'copy', disabled: f.leaves ? false : 'This link goes to a place in the document; it has no address to copy.', action: () => o.copyLink && o.copyLink(f.address) } },
        ]];
      case 'field':
        return [[f.signed
          ? { item: { label: 'Signature details', icon: 'signatures', action: () => o.details && o.details(f) } }
          : { item: { label: 'Sign here\u2026', icon: 'sign', disabled: f.canSign ? false : 'This PDF does not allow a signature to be added.', action: () => o.sign && o.sign(f.field) } }]];
      default:
        return [['rotate-left', 'rotate-right'], [{ item: { label: 'Go to page\u2026', icon: 'pageNext', action: () => o.goTo && o.goTo() } }], ['print']];
    }
  }

  /** The items of a context's menu; `act` is {run, blocked} of the registry commands. */
  function items(facts, own, act, registryMenu) {
    const RM = registryMenu || root.RegistryMenu;
    return RM.build({ registry: REGISTRY, context: (facts && facts.context) || 'page', sections: sections(facts, own), act, all: true });
  }

  const pure = { REGISTRY, shortened, sections, items };
  if (typeof module === 'object' && module && module.exports) {
    module.exports = pure;
    return;
  }

  // ---- In the page ----

  const $ = (id) => document.getElementById(id);
  let docs = null;
  let savedRange = null;
  const active = () => (docs && docs.active) || null;

  function search(text) {
    const q = String(text ?? '').replace(/\s+/g, ' ').trim();
    if (q === '' || !app.nav) return;
    app.nav.show('search', true);
    const box = $('search-query');
    box.value = q;
    box.dispatchEvent(new Event('input', { bubbles: true }));
  }

  function copyFallback(text) {
    const area = document.createElement('textarea');
    area.value = text;
    area.readOnly = true;
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.append(area);
    area.select();
    try { document.execCommand('copy'); } catch (e) { /* nothing more to try */ }
    area.remove();
  }

  async function copyText(text) {
    try { await navigator.clipboard.writeText(String(text)); } catch (e) { copyFallback(String(text)); }
  }

  /** A PDF link's address after "#": "page=N", an explicit destination (JSON) or a named one. */
  function follow(doc, address) {
    const hash = String(address || '').split('#').slice(1).join('#');
    if (!doc || hash === '') return;
    const page = /^page=(\d+)$/.exec(hash);
    if (page) {
      doc.goToPage(Number(page[1]), { jump: true });
      return;
    }
    let dest = decodeURIComponent(hash);
    try { dest = JSON.parse(dest); } catch (e) { /* a named destination */ }
    if (doc.linkService) doc.linkService.goToDestination(dest);
    else if (typeof doc.goToDestination === 'function') doc.goToDestination(dest);
  }

  function goTo() {
    const box = $('page-input');
    box.focus();
    box.select();
  }

  function printPage() {
    const print = $('cmd-print');
    if (!print || print.disabled) return;
    const radio = document.querySelector('input[name="print-pages"][value="current"]');
    if (radio) radio.checked = true;
    if (app.shell) app.shell.showBackstage(true, 'print');
    if (radio) radio.dispatchEvent(new Event('change', { bubbles: true }));
  }

  function reselect() {
    if (!savedRange) return;
    const sel = document.getSelection();
    sel.removeAllRanges();
    sel.addRange(savedRange);
  }

  const ACT = {
    run(id) {
      if (id === 'print') return printPage();
      reselect();
      if (id === 'copy') return app.commands && app.commands.copy();
      const command = REGISTRY.find((c) => c.id === id);
      const button = command && $(command.button);
      if (button && !button.disabled) button.click();
      return undefined;
    },
    blocked(id) {
      if (id === 'copy') return false;
      const command = REGISTRY.find((c) => c.id === id);
      const button = command && $(command.button);
      if (!button) return 'Not available here.';
      if (button.disabled) return button.title || 'Not available for this document.';
      return false;
    },
  };

  function linkFacts(doc, target) {
    const a = target.closest && target.closest('.annotationLayer a[href], .annotationLayer a[data-element-id]');
    if (a) {
      const address = a.getAttribute('href') || '';
      const leaves = LEAVES.test(address);
      const id = a.closest('[data-annotation-id]') ? a.closest('[data-annotation-id]').dataset.annotationId : null;
      return {
        context: 'link', address, leaves,
        open: () => {
          if (!leaves) return follow(doc, address);
          const again = a.isConnected ? a : id && doc.view.querySelector(`[data-annotation-id="${CSS.escape(id)}"] a`);
          if (again) again.click();
          return undefined;
        },
      };
    }
    const xps = target.closest && target.closest('.xps-link');
    if (xps) {
      const title = xps.querySelector('title');
      const address = title ? title.textContent : '';
      return { context: 'link', address, leaves: LEAVES.test(address), open: () => (typeof doc.openExternal === 'function' ? doc.openExternal(address) : undefined) };
    }
    return null;
  }

  function selectedFacts(doc) {
    const sel = document.getSelection();
    if (!sel || sel.isCollapsed || sel.rangeCount === 0) return null;
    const range = sel.getRangeAt(0);
    if (!doc.view.contains(range.commonAncestorContainer)) return null;
    return { context: 'text', text: sel.toString(), range: range.cloneRange() };
  }

  async function annotationFacts(doc, event) {
    const layer = doc.annotations;
    if (!layer || typeof layer.menuFacts !== 'function') return null;
    const hit = layer.menuFacts(event);
    if (!hit) return null;
    if (typeof layer.select === 'function') layer.select(hit.key);
    return { context: 'annotation', annotation: hit, swatches: layer.swatches || [] };
  }

  /** The signature field under the pointer of a PDF page, or null. */
  async function fieldFacts(doc, event) {
    const layer = doc.annotations;
    const ui = app.signUI;
    if (!layer || typeof layer.pageAt !== 'function' || !ui || typeof ui.loadFields !== 'function') return null;
    const n = layer.pageAt(event.clientX, event.clientY);
    if (!n) return null;
    const [x, y] = layer.toPdf(n, event.clientX, event.clientY);
    const fields = (await ui.loadFields(doc, n)) || [];
    const f = fields.find((g) => !g.hidden && x >= g.rect[0] && x <= g.rect[2] && y >= g.rect[1] && y <= g.rect[3]);
    if (!f) return null;
    const annotating = !app.annotate || app.annotate.annotateAllowed !== false;
    return { context: 'field', signed: f.signed, canSign: layer.allowed !== false && annotating, field: { page: n, rect: f.rect, name: f.name, label: f.label } };
  }

  async function factsAt(doc, event, target) {
    const link = linkFacts(doc, target);
    if (link) return link;
    const text = selectedFacts(doc);
    if (!text) {
      const ann = await annotationFacts(doc, event);
      if (ann) return ann;
      const field = await fieldFacts(doc, event);
      if (field) return field;
    }
    return text || { context: 'page' };
  }

  const own = {
    search,
    openLink: (f) => f.open(),
    copyLink: (address) => copyText(address),
    goTo,
    details: () => { if (app.nav) app.nav.show('signatures', true); },
    sign: (field) => { if (app.signUI && typeof app.signUI.signField === 'function') app.signUI.signField(field); },
    colour: (colour) => { const l = active() && active().annotations; if (l && typeof l.setColour === 'function') l.setColour(colour); },
  };

  /** A document tab's menu: close it, or show its file in the file manager. */
  function tabItems(tab) {
    const list = docs ? docs.list : [];
    const doc = list[Array.from(tab.parentElement.children).indexOf(tab)];
    if (!doc) return null;
    return [
      { label: `Close ${doc.name}`, icon: 'clear', shortcut: doc === active() ? 'Mod+W' : '', action: () => (typeof docs.requestClose === 'function' ? docs.requestClose(doc) : docs.close(doc)) },
      { label: 'Open containing folder', icon: 'folderOpen', action: () => app.shell && app.shell.invoke && app.shell.invoke('reveal_in_folder', { id: doc.id }).catch((e) => app.saving && app.saving.say(String(e))) },
    ];
  }

  function startRowItems(tr) {
    const start = app.start;
    const row = start && start.rowOf(tr);
    return row ? start.rowItems(row) : null;
  }

  async function provide(event, target) {
    const tab = target.closest && target.closest('#doc-tabs .doc-tab');
    if (tab) return tabItems(tab);
    const recent = target.closest && target.closest('#recent-rows tr[data-key]');
    if (recent) return startRowItems(recent);
    const doc = active();
    if (!doc || !doc.view || !doc.view.contains(target) || (app.shell && app.shell.backstageOpen())) return null;
    const fromKeys = event.type === 'keydown';
    const facts = fromKeys ? selectedFacts(doc) || { context: 'page' } : await factsAt(doc, event, target);
    savedRange = facts.range || null;
    return items(facts, own, ACT);
  }

  function init(options) {
    app = options || {};
    docs = (options && options.docs) || null;
    if (root.ContextMenu) root.ContextMenu.install({ provide, label: 'Ombra' });
  }

  /** A book's section frame gets the menu once, labelled with the book's name. */
  function watchFrame(book, frameDoc) {
    if (!root.ContextMenu || !frameDoc || frameDoc.__ombraMenu) return;
    frameDoc.__ombraMenu = true;
    const frame = frameDoc.defaultView && frameDoc.defaultView.frameElement;
    root.ContextMenu.install({
      doc: frameDoc, frame, label: book && book.name,
      provide: () => {
        const sel = frameDoc.getSelection();
        const text = sel && !sel.isCollapsed ? sel.toString() : '';
        return items(text ? { context: 'text', text } : { context: 'page' }, own, ACT);
      },
    });
  }

  root.OmbraMenu = Object.freeze(Object.assign({ search, copyText, copyFallback, follow, goTo, printPage, watchFrame, init }, pure));
})(typeof window !== 'undefined' ? window : globalThis);
