// What the page knows as it begins: whether the program was started with a PDF to open (its
// address then says open=pdf). If so, the PDF engine's worker starts at once, so its 2 MB script
// loads beside the page's own instead of after them (pdf-document.js hands it to the engine), and
// the File page is not drawn before the document.
(function (root) {
  'use strict';

  const pdf = /(?:^\?|&)open=pdf(?:&|$)/.test(root.location.search);
  let worker = null;
  if (pdf && typeof root.Worker === 'function') {
    try {
      worker = new root.Worker('vendor/pdfjs/pdf.worker.mjs', { type: 'module' });
      // One that failed to load is not handed on: the engine then makes its own.
      worker.addEventListener('error', () => { if (worker) worker.terminate(); worker = null; }, { once: true });
    } catch (e) {
      // The engine makes its own worker, as without a PDF.
    }
  }

  // The launched PDF's first page, drawn natively while this page loads (page-preview.js).
  const bridge = root.TavoBridge && root.TavoBridge.core;
  let preview = pdf && bridge ? Promise.resolve(bridge.invoke('first_page_preview', {})).catch(() => null) : null;

  root.OmbraLaunch = Object.freeze({
    pdf,
    /** The first page's picture asked for as the page began, once; null after that or when none. */
    takePreview() {
      const p = preview;
      preview = null;
      return p;
    },
    /** The worker started here, once; null after that or when none was started. */
    takeWorker() {
      const w = worker;
      worker = null;
      return w;
    },
  });
})(window);
