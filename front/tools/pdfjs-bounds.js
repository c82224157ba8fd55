
// ---- TavoOmbra: the work one page may cost ----
// Pasted into pdf.worker.mjs, where the bounds are kept, and into pdf.mjs, where a page's drawing
// that passed them ends with the sentence; every class and helper of each file is in scope.

/** The most content operators one page is drawn from: its content, its forms, its annotations' appearances. */
const OMBRA_PAGE_OPERATORS = 2000000;
/** The most of a page's annotations that are read to be drawn, listed and shown; a save keeps them all. */
const OMBRA_PAGE_ANNOTATIONS = 1000;
/** How many of a page's annotations its annotation layer makes in one task of the page's thread. */
const OMBRA_LAYER_SLICE = 50;
/** What a page past OMBRA_PAGE_OPERATORS shows in place of its picture. */
const OMBRA_TOO_COMPLEX = 'This page is too complex to draw.';

/** Thrown in the worker when a page's drawing passes its bound; no "ignore errors" swallows it. */
class OmbraPageTooComplex extends Error {
  constructor() {
    super(OMBRA_TOO_COMPLEX);
    this.name = 'OmbraPageTooComplex';
  }
}

/**
 * Counts one content operator read for the drawing `task` (one page's, its forms and annotations
 * included) and throws once the page has passed its bound. A 60 MB content stream of strokes
 * held the worker for minutes, and the page's thread drew for as long.
 */
function ombraCountOperator(task) {
  task.ombraOperators = (task.ombraOperators || 0) + 1;
  if (task.ombraOperators > OMBRA_PAGE_OPERATORS) throw new OmbraPageTooComplex();
}

/** Throws when the drawing `task` passed its bound, whatever caught the throw while it was read. */
function ombraWithinBound(task) {
  if ((task.ombraOperators || 0) > OMBRA_PAGE_OPERATORS) throw new OmbraPageTooComplex();
}

/**
 * The page's annotations that are read: the first OMBRA_PAGE_ANNOTATIONS of /Annots. Reading a
 * page of 100,000 took the worker minutes and built as many elements on the page's thread.
 */
function ombraAnnotationsRead(annots) {
  return annots.length > OMBRA_PAGE_ANNOTATIONS ? annots.slice(0, OMBRA_PAGE_ANNOTATIONS) : annots;
}

/**
 * Answers "OmbraAnnotationCount" {pageIndex} with {all, read}: how many annotations the page
 * holds and how many of them are read.
 */
function ombraAnswerAnnotationCount(handler, manager) {
  handler.on("OmbraAnnotationCount", async function ({ pageIndex }) {
    const page = await manager().getPage(pageIndex);
    const all = (await manager().ensure(page, "annotations")).length;
    return { all, read: Math.min(all, OMBRA_PAGE_ANNOTATIONS) };
  });
}

/**
 * On the page's side: the error a drawing ends with when the worker's answer says the page
 * passed its bound (its name tells the program), else null.
 */
function ombraTooComplexDrawing(reason) {
  if (!reason || reason.message !== OMBRA_TOO_COMPLEX) return null;
  const error = new Error(OMBRA_TOO_COMPLEX);
  error.name = 'OmbraPageTooComplex';
  return error;
}
