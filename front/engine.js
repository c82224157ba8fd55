// The one place that imports pdf.js. A module, so it runs after every classic script; it hands the
// engine to them by resolving Ombra.engine(). The viewer components read pdf.js from the global
// pdfjsLib, which engine-library.js sets: imported first, it is evaluated before them. If an
// import fails the promise never resolves and no PDF opens.
import { pdfjsLib } from './engine-library.js';
import * as viewer from './vendor/pdfjs/pdf_viewer.mjs';

/**
 * A folder of the engine's data files as a whole address. The worker fetches and imports them
 * itself, and resolves a relative address against its own script, not the page.
 */
const engineFolder = (name) => new URL(`vendor/pdfjs/${name}/`, document.baseURI).href;

/** Passed to every document load: no generated code, no XFA forms, the engine's own data files. */
const documentOptions = Object.freeze({
  cMapUrl: engineFolder('cmaps'),
  cMapPacked: true,
  standardFontDataUrl: engineFolder('standard_fonts'),
  wasmUrl: engineFolder('wasm'),
  iccUrl: engineFolder('iccs'),
  // pdf.js lets the worker fetch only from http addresses and otherwise goes without ICC colour
  // and fetches the rest through the page: this scheme serves the worker as well.
  useWorkerFetch: true,
  isEvalSupported: false,
  enableXfa: false,
});

performance.mark('ombra-engine');
window.Ombra.engineLoaded({ pdfjsLib, viewer, documentOptions });
