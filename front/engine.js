// The one place that imports pdf.js. A module, so it runs after every classic script; it hands the
// engine to them by resolving Ombra.engine(). The viewer components read pdf.js from the global
// pdfjsLib, which engine-library.js sets: imported first, it is evaluated before them. If an
// import fails the promise never resolves and no PDF opens.
import { pdfjsLib } from './engine-library.js';
import * as viewer from './vendor/pdfjs/pdf_viewer.mjs';

/** Passed to every document load: no generated code, no XFA forms, the engine's own data files. */
const documentOptions = Object.freeze({
  cMapUrl: 'vendor/pdfjs/cmaps/',
  cMapPacked: true,
  standardFontDataUrl: 'vendor/pdfjs/standard_fonts/',
  wasmUrl: 'vendor/pdfjs/wasm/',
  isEvalSupported: false,
  enableXfa: false,
});

performance.mark('ombra-engine');
window.Ombra.engineLoaded({ pdfjsLib, viewer, documentOptions });
