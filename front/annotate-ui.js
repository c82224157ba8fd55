// OmbraAnnotateUI: gives each opened PDF its annotation layer and shows the state of the document
// on screen: the save status, the tab's unsaved mark and the window title. Edits reach the saving
// module, which keeps the recovery drafts.
(function (root) {
  'use strict';

  const APP_NAME = 'Ombra';
  const $ = (id) => document.getElementById(id);

  let docs = null;

  const activeDoc = () => (docs && docs.active) || null;

  function isModified(doc) {
    const layer = doc.annotations;
    if (layer && layer.set) return layer.set.isModified();
    return Boolean(doc.modified);
  }

  function setTitle(text) {
    document.title = text;
    const caption = $('tq-titlebar-title');
    if (caption) caption.textContent = text;
    const w = root.TavoBridge && root.TavoBridge.window;
    if (w && typeof w.setTitle === 'function') Promise.resolve(w.setTitle(text)).catch(() => {});
  }

  /** The save status, the unsaved mark and the title follow the history of the document on screen. */
  function drawState() {
    const doc = activeDoc();
    const status = $('sb-save');
    if (!doc) {
      if (status) status.hidden = true;
      setTitle(APP_NAME);
      return;
    }
    const modified = isModified(doc);
    doc.modified = modified;
    if (status) {
      status.hidden = false;
      status.textContent = modified ? 'Unsaved' : 'Saved';
      status.className = modified ? 'unsaved' : 'saved';
    }
    if (typeof docs.drawTabs === 'function') docs.drawTabs();
    setTitle(`${modified ? '\u2022 ' : ''}${doc.name} \u00b7 ${APP_NAME}`);
  }

  function onChange(layer, what) {
    const doc = layer.doc;
    if (what === 'edit' && root.OmbraSaving) root.OmbraSaving.edited(doc);
    // A document in the background keeps its mark for when it is shown.
    doc.modified = isModified(doc);
    if (doc === activeDoc()) drawState();
  }

  /** A newly opened document gets its layer; an XPS document keeps its marks beside it, as a book does. */
  function adopt(doc) {
    if (!doc) return;
    const Layer = doc.kind === 'pdf' ? root.OmbraAnnotationLayer : root.OmbraBookAnnotationLayer;
    if (Layer) doc.annotations = new Layer(doc, { author: () => UI.author, onChange });
  }

  function attach() {
    drawState();
  }

  function init(options) {
    docs = (options && options.docs) || null;
    if (!docs) return;
    docs.on('loaded', adopt);
    docs.on('active', attach);
  }

  const UI = { author: '', init, adopt, attach, drawState };
  root.OmbraAnnotateUI = UI;
})(window);
