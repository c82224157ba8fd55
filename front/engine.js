// The one place that imports pdf.js. A module, so it runs after every classic script; it hands the
// engine to them by resolving Ombra.engine(). The viewer components read pdf.js from the global
// pdfjsLib, which is why they are imported only once that global is set. If either import fails
// the promise never resolves and no PDF opens.
import * as pdfjsLib from './vendor/pdfjs/pdf.mjs';

globalThis.pdfjsLib = pdfjsLib;
pdfjsLib.GlobalWorkerOptions.workerSrc = 'vendor/pdfjs/pdf.worker.mjs';

const viewer = await import('./vendor/pdfjs/pdf_viewer.mjs');

/** Passed to every document load: no generated code, no XFA forms, the engine's own data files. */
const documentOptions = Object.freeze({
  cMapUrl: 'vendor/pdfjs/cmaps/',
  cMapPacked: true,
  standardFontDataUrl: 'vendor/pdfjs/standard_fonts/',
  wasmUrl: 'vendor/pdfjs/wasm/',
  isEvalSupported: false,
  enableXfa: false,
});

window.Ombra.engineLoaded({ pdfjsLib, viewer, documentOptions });
