// OmbraSignFields: the signature fields of a PDF. The PDF engine draws nothing for them, so a
// button goes over each one: an unsigned field signs with a certificate when clicked, a signed
// one opens the Signatures pane. Which fields are signed comes from the file's signature check.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  /** The fields of each page, by document id and page number; geometry only. */
  const cache = new Map();
  const pane = () => app.signaturesPane || null;

  function normalised(r) {
    return [Math.min(r[0], r[2]), Math.min(r[1], r[3]), Math.max(r[0], r[2]), Math.max(r[1], r[3])];
  }

  /** The signature fields of page n: {id, name, label, page, rect, hidden}. */
  function loadFields(doc, n) {
    const key = `${doc.id}:${n}`;
    if (!cache.has(key)) {
      cache.set(key, (async () => {
        try {
          const annotations = await (await doc.pdf.getPage(n)).getAnnotations();
          return annotations.filter((a) => a.subtype === 'Widget' && a.fieldType === 'Sig').map((a) => ({
            id: a.id, name: a.fieldName || '', label: a.alternativeText || a.fieldName || 'Signature',
            page: n, rect: normalised(a.rect), hidden: Boolean(a.hidden),
          }));
        } catch (e) {
          return [];
        }
      })());
    }
    return cache.get(key);
  }

  /** The names of the signed fields; after a failed check every field counts as signed. */
  async function signedOf(doc) {
    if (!doc.signed || !pane()) return { has: () => false, unchecked: false };
    const check = await pane().check(doc);
    if (check.error) return { has: () => true, unchecked: true };
    const names = new Set(check.signatures.map((s) => s.field).filter(Boolean));
    return { has: (name) => names.has(name), unchecked: false };
  }

  const marked = (fields, signed) => fields.map((f) => Object.assign({}, f, { signed: signed.has(f.name), unchecked: signed.unchecked }));

  /** The signature fields of page n with `signed` and `unchecked`. */
  async function pageFields(doc, n) {
    if (!doc.pdf) return [];
    return marked(await loadFields(doc, n), await signedOf(doc));
  }

  /** Every signature field of the document, with `signed` and `unchecked`. */
  async function allFields(doc) {
    if (!doc.pdf) return [];
    const signed = await signedOf(doc);
    const out = [];
    for (let n = 1; n <= doc.pdf.numPages; n++) out.push(...marked(await loadFields(doc, n), signed));
    return out;
  }

  /** A field button's label and title: check failed, signed, or open for signing. */
  function slotWords(f) {
    if (f.unchecked) return [`Not checked: ${f.label}. Show the signatures`, "Ombra could not check this file's signatures. Click for the Signatures pane"];
    if (f.signed) return [`Signed: ${f.label}. Show the signature's details`, "Signed. Click for the signature's details"];
    return [`Sign: ${f.label}`, 'Signature field. Click to sign here'];
  }

  function slot(doc, f, view) {
    const [bx1, by1, bx2, by2] = view;
    const [w, h] = [bx2 - bx1, by2 - by1];
    const b = document.createElement('button');
    b.type = 'button';
    b.className = f.signed ? 'sig-field-slot signed' : 'sig-field-slot';
    Object.assign(b.style, {
      left: `${((f.rect[0] - bx1) / w) * 100}%`, top: `${((by2 - f.rect[3]) / h) * 100}%`,
      width: `${((f.rect[2] - f.rect[0]) / w) * 100}%`, height: `${((f.rect[3] - f.rect[1]) / h) * 100}%`,
    });
    b.dataset.annotationId = f.id;
    // The forms' required-field check marks a field by its element id.
    b.dataset.elementId = f.id;
    if (doc.missingFields && doc.missingFields.has(f.id)) b.classList.add('field-missing');
    b.dataset.field = f.name;
    const [label, title] = slotWords(f);
    b.setAttribute('aria-label', label);
    b.title = title;
    b.addEventListener('click', (e) => {
      // Only the primary button signs; a right-click is the field's menu.
      if (e.button !== 0) return;
      e.stopPropagation();
      if (f.signed) {
        if (app.nav) app.nav.show('signatures', true);
      } else {
        app.signUI.signField(f);
      }
    });
    return b;
  }

  /** Puts the buttons over the fields of page n, into the page's annotation layer. */
  async function drawFields(doc, n, layerDiv) {
    if (!layerDiv) return;
    const fields = (await pageFields(doc, n)).filter((f) => !f.hidden);
    let view = [0, 0, 612, 792];
    try { view = (await doc.pdf.getPage(n)).view; } catch (e) { /* a letter page */ }
    for (const old of layerDiv.querySelectorAll('.sig-field-slot')) old.remove();
    layerDiv.append(...fields.map((f) => slot(doc, f, view)));
  }

  /** Follows a document's pages: each drawn annotation layer gets its field buttons. */
  function watch(doc) {
    if (!doc || !doc.eventBus || doc.kind !== 'pdf') return;
    doc.eventBus.on('annotationlayerrendered', (e) => {
      const div = e.source && e.source.div ? e.source.div.querySelector('.annotationLayer') : null;
      drawFields(doc, e.pageNumber, div);
    });
    redraw(doc);
  }

  /** Draws the buttons of every drawn page again (the signed state may have changed). */
  function redraw(doc) {
    if (!doc || !doc.pdf || !doc.viewer) return;
    for (const n of doc.placedPages()) {
      const view = doc.viewer.getPageView(n - 1);
      const div = view && view.div ? view.div.querySelector('.annotationLayer') : null;
      if (div) drawFields(doc, n, div);
    }
  }

  const init = (record) => { app = record || {}; };
  root.OmbraSignFields = { init, loadFields, pageFields, allFields, drawFields, watch, redraw };
})(window);
