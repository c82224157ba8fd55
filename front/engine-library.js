// pdf.js itself, set as the global pdfjsLib that the viewer components read as they are
// evaluated. engine.js imports this module before them, so it is evaluated first while all of
// them are fetched at once.
import * as pdfjsLib from './vendor/pdfjs/pdf.mjs';

globalThis.pdfjsLib = pdfjsLib;
pdfjsLib.GlobalWorkerOptions.workerSrc = 'vendor/pdfjs/pdf.worker.mjs';

export { pdfjsLib };
